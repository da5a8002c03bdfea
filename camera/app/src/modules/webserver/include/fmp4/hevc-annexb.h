// H.265 access units from Annex B (start codes) to MP4 samples (4-byte
// big-endian NAL lengths), collecting the VPS, SPS and PPS on the way.
#ifndef FMP4_HEVC_ANNEXB_H
#define FMP4_HEVC_ANNEXB_H

#include "fmp4/hevc-record.h"

#include <cstddef>

// Converts one access unit; every NAL unit is kept. Returns the output length,
// or 0 when the input holds no NAL unit, a NAL unit does not fit the output or
// a parameter set does not fit the record. Resets the record first.
int hevc_stream(hevc_t *hevc, const void *h265, size_t bytes, void *out, size_t size);

#endif
