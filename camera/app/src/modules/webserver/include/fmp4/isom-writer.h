// Writer of ordinary (non-fragmented) MP4 files: samples go straight into one
// mdat; the moov with complete sample tables is written when the file is
// finished, and with ISOM_WRITER_FASTSTART moved in front of the mdat. The
// I/O table needs read (for the move), write, seek and tell.
#ifndef FMP4_ISOM_WRITER_H
#define FMP4_ISOM_WRITER_H

#include "fmp4/isom-io.h"

#include <cstddef>
#include <cstdint>

struct isom_writer_t;

#define ISOM_WRITER_FASTSTART 1

#define ISOM_WRITER_ENOENT (-2)
#define ISOM_WRITER_ENOMEM (-12)

// Writes ftyp, an 8-byte free box and an mdat header; none when memory runs
// out or the table lacks write, seek or tell.
isom_writer_t *isom_writer_create(const isom_io *io, void *param, int flags);
// Finishes the file (mdat size, moov, fast start) and frees the writer.
void isom_writer_destroy(isom_writer_t *writer);

// Track index (0, 1, ...), -1 when the object type has no sample-entry tag,
// ISOM_WRITER_ENOMEM. Times are kept in milliseconds.
int isom_writer_add_video(isom_writer_t *writer, uint8_t object, int width, int height, const void *extra,
                          size_t bytes);
int isom_writer_add_audio(isom_writer_t *writer, uint8_t object, int channels, int bits_per_sample,
                          int sample_rate, const void *extra, size_t bytes);
int isom_writer_add_subtitle(isom_writer_t *writer, uint8_t object, const void *extra, size_t bytes);

// Writes one sample at once; pts and dts in milliseconds, flags bit 0 marks a
// key sample. The write's result (0 or its error), ISOM_WRITER_ENOENT,
// ISOM_WRITER_ENOMEM.
int isom_writer_put(isom_writer_t *writer, int track, const void *data, size_t bytes, int64_t pts,
                    int64_t dts, int flags);

#endif
