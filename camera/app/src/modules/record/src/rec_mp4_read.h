/* Read side of the MP4 file adapter: recordings opened through the replay
 * demuxer, one frame per call, and the record module's codec numbers. */
#ifndef REC_MP4_READ_H
#define REC_MP4_READ_H

#include <stdint.h>

#include "rec_replay.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of the read handle (from the demuxer's four-character codes). */
#define REC_MP4_RCODEC_H264 1
#define REC_MP4_RCODEC_H265 2
#define REC_MP4_RCODEC_MJPEG 7
#define REC_MP4_RCODEC_OTHER_AUDIO 3 /* A-law and any audio not named below */
#define REC_MP4_RCODEC_MULAW 4
#define REC_MP4_RCODEC_AAC 5
#define REC_MP4_RCODEC_AMRWB 6

/* Kinds of REC_MP4_Read. */
#define REC_MP4_READ_KEY 1
#define REC_MP4_READ_VIDEO 2
#define REC_MP4_READ_OTHER 3

typedef struct {
    int32_t s32Codec; /* REC_MP4_RCODEC_* */
    uint32_t u32Width, u32Height, u32FrameRate;
} REC_MP4_READ_VIDEO_S;

typedef struct {
    int32_t s32Codec; /* REC_MP4_RCODEC_*, 0 without audio */
    uint32_t u32Channels, u32BitsPerSample, u32SampleRate, u32FrameLength;
} REC_MP4_READ_AUDIO_S;

typedef struct REC_MP4_READER REC_MP4_READER;

REC_MP4_READER *REC_MP4_ReadOpen(const char *pszPath, REC_MP4_READ_VIDEO_S *pstVideo,
                                 REC_MP4_READ_AUDIO_S *pstAudio);
/* 1 with a frame (a length of 0: an empty sample or one larger than the
 * buffer, passed over), 0 at the end, negative on failure (-22: a missing
 * argument). *pu32Len is the capacity on entry. */
int REC_MP4_Read(REC_MP4_READER *pstReader, uint8_t *pu8Buf, uint32_t *pu32Len, int64_t *ps64TimeMs,
                 int *ps32Kind);
/* The movie's duration in milliseconds; 0 or -1. */
int REC_MP4_GetDuration(REC_MP4_READER *pstReader, uint64_t *pu64FileSize, uint32_t *pu32DurationMs);
int REC_MP4_Seek(REC_MP4_READER *pstReader, int64_t s64Ms);
void REC_MP4_ReadClose(REC_MP4_READER *pstReader);

/* Recordings of folder 0 ("video") or 1 ("event") by file name. */
REC_MP4_READER *REC_FILE_ReadOpen(int s32Folder, const char *pszName, REC_REPLAY_INFO_S *pstInfo);
/* The REC_MP4_Read result; kind, length and timestamp of the frame info. */
int REC_FILE_Read(int s32Folder, REC_MP4_READER *pstReader, void *pBuf, uint32_t u32BufSize,
                  REC_FRAME_INFO_S *pstFrame);
int REC_FILE_Seek(REC_MP4_READER *pstReader, uint32_t u32Sec);
void REC_FILE_ReadClose(int s32Folder, REC_MP4_READER *pstReader);

#ifdef __cplusplus
}
#endif

#endif
