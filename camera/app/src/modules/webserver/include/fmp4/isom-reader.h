// Reader of ISO base media files, plain or fragmented: parses the box tree
// into the track and sample records the writers use, and delivers the samples
// of every track in decode order, with seeking to a time. Reads through the
// caller's I/O table (read, seek and tell; write is not used).
#ifndef FMP4_ISOM_READER_H
#define FMP4_ISOM_READER_H

#include "fmp4/isom-io.h"

#include <cstddef>
#include <cstdint>

struct isom_reader_t;

#define ISOM_READER_ENOMEM 12  // out of memory while parsing
#define ISOM_READER_ESMALL 12  // the buffer is smaller than the next sample

// One sample: pts and dts in milliseconds (rounded towards zero), flags bit 0
// marks a key sample.
typedef void (*isom_reader_onread)(void *param, uint32_t track, const void *buffer, size_t bytes, int64_t pts,
                                   int64_t dts, int flags);

struct isom_reader_trackinfo_t {
    void (*onvideo)(void *param, uint32_t track, uint8_t object, int width, int height, const void *extra,
                    size_t bytes);
    void (*onaudio)(void *param, uint32_t track, uint8_t object, int channels, int bits_per_sample,
                    int sample_rate, const void *extra, size_t bytes);
    void (*onsubtitle)(void *param, uint32_t track, uint8_t object, const void *extra, size_t bytes);
};

// None when the file cannot be parsed or memory runs out (nothing is left allocated).
isom_reader_t *isom_index_build(const isom_io *io, void *param);
void isom_reader_free(isom_reader_t *reader);

// 1 after delivering one sample, 0 at the end, ISOM_READER_ESMALL when the
// buffer cannot hold the next sample (nothing consumed), or the I/O error.
int isom_reader_read(isom_reader_t *reader, void *buffer, size_t bytes, isom_reader_onread onread,
                     void *param);
// Positions the video tracks on the key sample nearest *timestamp (ms), then
// the other tracks on the sample nearest the time sought; *timestamp becomes
// that time. 0.
int isom_stss_seek(isom_reader_t *reader, int64_t *timestamp);
// One callback per track with a sample description, in track order; a
// missing callback is skipped. 0.
int isom_reader_track_info(isom_reader_t *reader, const isom_reader_trackinfo_t *info, void *param);
// Movie duration in milliseconds.
uint64_t isom_reader_duration(isom_reader_t *reader);

#endif
