/* MP4 demuxer of replay: opens a recording, reads it one sample at a time in
 * decoding-time order, seeks by time. Trusts no size or count of the file. */
#ifndef MP4_DEMUX_H
#define MP4_DEMUX_H

#include <stdint.h>

typedef struct {
    uint32_t codec, width, height, frame_rate;
} Mp4DemuxVideoInfo;

typedef struct {
    uint32_t codec, channels, bits_per_sample, sample_rate, frame_length;
} Mp4DemuxAudioInfo;

typedef struct DemuxContext DemuxContext;

int Open(DemuxContext **pp, int fd, Mp4DemuxVideoInfo *pVideo, Mp4DemuxAudioInfo *pAudio);
/* 1: a frame was handed over (or an empty sample passed over), 0: the end. */
int Demux(DemuxContext *p, uint8_t *pData, uint32_t *pLen, int64_t *pTimestamp, uint32_t *pFlags, int *pCat);
int DemuxSeekTime(DemuxContext *p, int64_t timeUs);
int DemuxGetLength(DemuxContext *p, uint64_t *pFileSize, uint32_t *pTimescale, uint32_t *pDuration);
void Close(DemuxContext *p);

#endif
