/* MP4 recording writer: one growing, always playable MP4 file per recording. */
#ifndef REC_MP4_H
#define REC_MP4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writer codes of REC_MP4_AddVideo / REC_MP4_AddAudio. */
#define REC_MP4_VCODEC_H264 1
#define REC_MP4_VCODEC_H265 2
#define REC_MP4_VCODEC_MJPEG 3
#define REC_MP4_ACODEC_ALAW 3
#define REC_MP4_ACODEC_MULAW 4
#define REC_MP4_ACODEC_AAC 5
#define REC_MP4_ACODEC_AMRWB 6

/* Kinds of REC_MP4_Write. */
#define REC_MP4_FRAME_VIDEO_KEY 1
#define REC_MP4_FRAME_VIDEO 2
#define REC_MP4_FRAME_AUDIO 3

typedef struct {
    int s32Codec;
    uint32_t u32Width, u32Height;
    uint32_t u32FrameRate;
    uint32_t u32ExtraLen;
    const uint8_t *pu8Extra; /* the first recorded frame, four-byte start codes */
} REC_MP4_VIDEO_INFO_S;

typedef struct {
    int s32Codec;
    uint32_t u32Channels;
    uint32_t u32BitsPerSample; /* 0: unknown */
    uint32_t u32SampleRate;
    uint32_t u32FrameLength;
} REC_MP4_AUDIO_INFO_S;

typedef struct REC_MP4_WRITER REC_MP4_WRITER;

REC_MP4_WRITER *REC_MP4_Open(const char *pszPath);
int REC_MP4_AddVideo(REC_MP4_WRITER *pstWriter, const REC_MP4_VIDEO_INFO_S *pstInfo);
int REC_MP4_AddAudio(REC_MP4_WRITER *pstWriter, const REC_MP4_AUDIO_INFO_S *pstInfo);
/* The file's preallocated end (0 before any), 0 for unknown kinds, -1 when the
 * frame could not be recorded. */
int64_t REC_MP4_Write(REC_MP4_WRITER *pstWriter, const uint8_t *pu8Data, uint32_t u32Len, int64_t s64TimeMs,
                      int s32Kind);
/* The file's length on disk (0 when nothing was preallocated). */
uint32_t REC_MP4_Close(REC_MP4_WRITER *pstWriter);

/* Four-character code of a writer's audio code ("alaw" for unknown codes). */
uint32_t REC_MP4_AudioFourcc(int s32Codec);
/* Four-character code of a writer's video code ("MJPG" for unknown codes). */
uint32_t REC_MP4_VideoFourcc(int s32Codec);
/* The writer's audio code of a record-module audio codec (4 A-law, 5 µ-law,
 * 6 AAC), or -1. */
int REC_MP4_AudioCodeOfRecord(int s32RecordCodec);

#ifdef __cplusplus
}
#endif

#endif
