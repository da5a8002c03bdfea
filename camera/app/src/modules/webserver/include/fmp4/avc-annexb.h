// H.264 access units from Annex B (start codes) to MP4 samples (4-byte
// big-endian NAL lengths), collecting the SPS and PPS on the way.
#ifndef FMP4_AVC_ANNEXB_H
#define FMP4_AVC_ANNEXB_H

#include "fmp4/avc-record.h"

#include <cstddef>
#include <cstdint>

// Converts one access unit; every NAL unit is kept. Returns the output length,
// or 0 when the input holds no NAL unit, a NAL unit does not fit the output or
// a parameter set does not fit the record. Resets the record's parameter sets
// and IDR mark first.
int h264_stream(avc_t *avc, const void *h264, size_t bytes, void *out, size_t size);
// Stores an SPS or PPS (replacing one with the same id); returns the NAL unit
// type, or -1 when the record has no room or the id is out of range.
int h264_update_avc(avc_t *avc, const uint8_t *nalu, size_t bytes);
// The ue(v) value at the start of the bytes, truncated to 8 bits.
uint8_t h264_read_ue(const uint8_t *data, size_t bytes);
// Moves the parameter sets stored behind `at` by `diff` bytes (a replaced one
// changes length); 0, or -1 when the store would overflow.
int avc_update_spspps(avc_t *avc, const uint8_t *at, int diff);

#endif
