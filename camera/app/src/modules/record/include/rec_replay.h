/* Replay of SD-card recordings by file name or time range: two slots, each
 * reading the frames of one recording, or of one range of recordings in
 * order. */
#ifndef REC_REPLAY_H
#define REC_REPLAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REC_REPLAY_SLOT_NUM 2
#define REC_REPLAY_NAME_LEN 128

/* Folders of a request. */
#define REC_REPLAY_KIND_NORMAL 0
#define REC_REPLAY_KIND_EVENT 1
/* Modes of a request. */
#define REC_REPLAY_MODE_NAME 0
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
    int32_t s32Kind;  /* REC_REPLAY_KIND_*; any other value fails */
    uint32_t u32Mode; /* REC_REPLAY_MODE_* */
    union {
        char szName[REC_REPLAY_NAME_LEN]; /* by name: file name inside the folder */
        struct {
            uint32_t u32Chn;
            uint32_t au32Unused[2];
            uint32_t u32Start; /* local calendar seconds; written back narrowed to the recordings */
            uint32_t u32Stop;
        } stTime;
    };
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
    union {
        uint8_t u8FrameRate; /* video */
        uint8_t u8BitWidth;  /* audio: bits per sample */
    };
    uint8_t u8Codec; /* video or audio codec as in REC_REPLAY_INFO_S */
    uint8_t u8Chns;  /* audio: channels */
    uint8_t u8Reserved;
    uint32_t u32Len;
    uint64_t u64Pts; /* microseconds (whole milliseconds) from the start of the current file */
} REC_FRAME_INFO_S;

/* Starts the replay part (a second call gives 0); after the record lists. */
int REC_REPLAY_Init(void);
/* Closes both slots and stops the replay part; before the record lists stop. */
void REC_REPLAY_Deinit(void);
/* Opens a replay by name or time range (mode 1: the range is written back
 * narrowed to the recordings); slot 0 or 1, or -1. */
int REC_REPLAY_Open(REC_REPLAY_REQ_S *pstReq, REC_REPLAY_INFO_S *pstInfo);
/* Next frame into the buffer; 0, or -1 (at the end of the replay and on any
 * failure the slot is closed by the replay itself). */
int REC_REPLAY_GetData(int s32Slot, void *pBuf, uint32_t u32BufSize, REC_FRAME_INFO_S *pstFrame);
/* Reads on from s32Sec seconds after the start Open wrote back; 0 or -1 (the
 * slot is then closed). */
int REC_REPLAY_Seek(int s32Slot, int s32Sec);
int REC_REPLAY_Close(int s32Slot);

#ifdef __cplusplus
}
#endif

#endif
