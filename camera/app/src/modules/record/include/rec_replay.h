/* Replay of SD-card recordings by time range: two slots, each reading the
 * frames of one range of recordings in order. */
#ifndef REC_REPLAY_H
#define REC_REPLAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REC_REPLAY_SLOT_NUM 2

#define REC_REPLAY_KIND_NORMAL 0
#define REC_REPLAY_KIND_EVENT 1
#define REC_REPLAY_MODE_TIME 1

/* Video codecs of a recording. */
#define REC_VIDEO_CODEC_H264 1
#define REC_VIDEO_CODEC_H265 2
#define REC_VIDEO_CODEC_MJPEG 3
/* Audio codecs of a recording; 0 or below: no audio. */
#define REC_AUDIO_CODEC_G711A 4
#define REC_AUDIO_CODEC_G711U 5
#define REC_AUDIO_CODEC_AAC 6

/* Frame types of REC_FRAME_INFO_S. */
#define REC_FRAME_KEY 0
#define REC_FRAME_VIDEO 1
#define REC_FRAME_JPEG 2
#define REC_FRAME_AUDIO 3

typedef struct {
    uint32_t u32Kind; /* REC_REPLAY_KIND_* */
    uint32_t u32Mode; /* REC_REPLAY_MODE_TIME */
    uint32_t u32Chn;
    uint32_t u32Start; /* local calendar seconds; written back narrowed to the recordings */
    uint32_t u32Stop;
} REC_REPLAY_REQ_S;

typedef struct {
    int32_t s32AudioCodec; /* REC_AUDIO_CODEC_*, 0 or below none */
    int32_t s32AudioChn;
    int32_t s32BitWidth;
    int32_t s32SampleRate; /* Hz */
    int32_t s32VideoCodec; /* REC_VIDEO_CODEC_* */
    uint16_t u16Width;
    uint16_t u16Height;
    int32_t s32FrameRate;
} REC_REPLAY_INFO_S;

typedef struct {
    uint32_t u32Type; /* REC_FRAME_* */
    union {
        struct {
            uint16_t u16Width;
            uint16_t u16Height;
        } stVideo;
        uint32_t u32SampleRate; /* audio */
    };
    uint8_t u8FrameRate;
    uint8_t u8Codec; /* video or audio codec as in REC_REPLAY_INFO_S */
    uint8_t au8Reserved[2];
    uint32_t u32Len;
    uint64_t u64Pts; /* microseconds */
} REC_FRAME_INFO_S;

/* Opens a replay of the request's range; slot 0 or 1, or -1. */
int REC_REPLAY_Open(REC_REPLAY_REQ_S *pstReq, REC_REPLAY_INFO_S *pstInfo);
/* Next frame into the buffer; 0, or -1 (at the end of the range the slot is
 * closed by the replay itself). */
int REC_REPLAY_GetData(int s32Slot, void *pBuf, uint32_t u32BufSize, REC_FRAME_INFO_S *pstFrame);
/* Reads on from u32Sec seconds after the replay's start; 0 or -1. */
int REC_REPLAY_Seek(int s32Slot, uint32_t u32Sec);
int REC_REPLAY_Close(int s32Slot);

#ifdef __cplusplus
}
#endif

#endif
