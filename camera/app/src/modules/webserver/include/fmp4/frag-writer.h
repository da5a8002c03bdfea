// Fragmented MP4 writer: an initialisation segment (ftyp, moov with empty
// sample tables and mvex) followed by one media fragment per video sample,
// written through the caller's I/O table. Sizes known only afterwards are
// patched with seek and tell; nothing written is read back.
//
// Each video sample closes the fragment of the samples queued before it, so
// the first sample produces no output and the last is written only by
// frag_writer_save_segment. A writer is used by one thread at a time.
#ifndef FMP4_FRAG_WRITER_H
#define FMP4_FRAG_WRITER_H

#include "fmp4/isom-io.h"

#include <cstddef>
#include <cstdint>

struct frag_writer_t;

#define FRAG_WRITER_SEGMENT 2  // styp and sidx in front of every fragment, no mfra

#define FRAG_WRITER_ENOENT (-2)   // no such track
#define FRAG_WRITER_EINVAL (-22)  // sample bytes missing
#define FRAG_WRITER_ENOMEM (-12)

// None when memory runs out or the table lacks write, seek or tell.
frag_writer_t *frag_writer_create(const isom_io *io, void *param, int flags);
// Queued samples are dropped without being written.
void frag_writer_destroy(frag_writer_t *writer);

// Track index (0, 1, ...), -1 when the object type has no sample-entry tag,
// FRAG_WRITER_ENOMEM. Times are kept in milliseconds.
int frag_writer_add_video(frag_writer_t *writer, uint8_t object, int width, int height, const void *extra,
                          size_t bytes);
int frag_writer_add_audio(frag_writer_t *writer, uint8_t object, int channels, int bits_per_sample,
                          int sample_rate, const void *extra, size_t bytes);
int frag_writer_add_subtitle(frag_writer_t *writer, uint8_t object, const void *extra, size_t bytes);

// Queues one sample (copied); pts and dts in milliseconds, flags bit 0 marks a
// key frame. A video sample first writes the pending fragment. 0, or
// FRAG_WRITER_ENOENT / FRAG_WRITER_EINVAL / FRAG_WRITER_ENOMEM.
int frag_writer_write(frag_writer_t *writer, int track, const void *data, size_t bytes, int64_t pts,
                      int64_t dts, int flags);

// The same without the copy: a buffer of at least `bytes` for the next
// sample, to fill in place (an Annex-B conversion, say) and queue with
// frag_writer_commit. Valid until the next call on the writer; none when
// memory runs out. Buffers of written samples are reused.
uint8_t *frag_writer_sample_buffer(frag_writer_t *writer, size_t bytes);
// Reserves `bytes` in front of every sample buffer handed out from now on:
// the writer never touches them, so an I/O that receives a payload write of
// such a buffer may put the fragment's boxes directly in front of the payload
// instead of copying the payload behind them. Only before the first sample
// buffer; FRAG_WRITER_EINVAL after it.
int frag_writer_set_headroom(frag_writer_t *writer, size_t bytes);
// Queues the first `bytes` of that buffer as frag_writer_write does; also
// FRAG_WRITER_EINVAL when more than the buffer holds or no buffer was taken.
int frag_writer_commit(frag_writer_t *writer, int track, size_t bytes, int64_t pts, int64_t dts, int flags);

// Writes the pending fragment; the next fragment starts with ftyp and moov
// again; outside segment mode appends mfra. Returns the I/O error met since
// the last save or init (0 for none).
int frag_writer_save_segment(frag_writer_t *writer);
// Writes ftyp and moov now; returns as save.
int frag_writer_init_segment(frag_writer_t *writer);

#endif
