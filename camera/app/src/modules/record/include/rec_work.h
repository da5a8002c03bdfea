/* Recorder: continuous recording per channel, event recording per event type
 * and photos into the SD card's folders, and the start and stop of the whole
 * record module (card manager, record lists, replay). */
#ifndef REC_WORK_H
#define REC_WORK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REC_WORK_CHN_MAX 2
#define REC_WORK_EVENT_MAX 17
#define REC_WORK_PHOTO_MAX 0x200000 /* bytes of the capture buffer */

/* Codecs of REC_WORK_FRAME_S. */
#define REC_WORK_VCODEC_H264 1
#define REC_WORK_VCODEC_H265 2
#define REC_WORK_VCODEC_MJPEG 3
#define REC_WORK_ACODEC_G711A 4
#define REC_WORK_ACODEC_G711U 5
#define REC_WORK_ACODEC_AAC 6

/* Kinds of REC_WORK_FRAME_S. */
#define REC_WORK_KIND_KEY 0
#define REC_WORK_KIND_OTHER 1
#define REC_WORK_KIND_JPEG 2 /* written as a key frame */
#define REC_WORK_KIND_AUDIO 3

/* Record states of channels and event types. */
#define REC_WORK_STATE_IDLE 0
#define REC_WORK_STATE_START 1
#define REC_WORK_STATE_RECORDING 2
#define REC_WORK_STATE_STOP 3

typedef struct {
    uint32_t u32LogLevel;
    uint8_t u8ChnNum;   /* above 2: 2 */
    uint8_t u8EventNum; /* above 17: 17 */
    uint8_t u8Audio;    /* 1: audio frames recorded with the video */
    uint8_t u8PackTime; /* minutes per file */
    char szStorage[32]; /* block device of the card ("mmcblk0") */
} REC_WORK_DESC_S;

typedef struct {
    uint32_t u32Codec;
    uint32_t u32Kind;
    uint32_t u32Len;
    uint16_t u16Width;  /* audio: bits per sample */
    uint16_t u16Height; /* audio: channels */
    uint32_t u32Rate;   /* frames or samples per second */
    uint64_t u64Pts;    /* microseconds */
} REC_WORK_FRAME_S;

/* Frame-source callbacks; a reader is the source's own handle. */
typedef struct {
    void *(*funcGetFrameOpen)(int s32Chn);
    void (*funcGetFrameClose)(void *pReader);
    /* Positive when a frame was read; *ppu8Data stays owned by the reader. */
    int (*funcGetFrame)(void *pReader, uint8_t **ppu8Data, uint32_t *pu32Len, REC_WORK_FRAME_S *pstFrame);
    int (*funcSetNewest)(void *pReader);
    int (*funcSetOldest)(void *pReader);
    /* One JPEG of at most REC_WORK_PHOTO_MAX bytes into the buffer. */
    int (*funcCapturePic)(int s32Chn, uint8_t *pu8Buf, int32_t *ps32Size);
} REC_WORK_OPS_S;

#ifdef __cplusplus
static_assert(sizeof(REC_WORK_DESC_S) == 40, "descriptor");
static_assert(offsetof(REC_WORK_DESC_S, szStorage) == 8, "storage name at 8");
static_assert(sizeof(REC_WORK_FRAME_S) == 32, "frame description");
static_assert(offsetof(REC_WORK_FRAME_S, u16Width) == 12, "width at 12");
static_assert(offsetof(REC_WORK_FRAME_S, u32Rate) == 16, "rate at 16");
static_assert(offsetof(REC_WORK_FRAME_S, u64Pts) == 24, "time stamp at 24");
#endif

/* Starts the card manager, the record lists, the replay part and the
 * recording threads; 0, or -1 (a second call gives 0). */
int REC_WORK_Init(const REC_WORK_DESC_S *pstDesc, const REC_WORK_OPS_S *pstOps);
/* Stops them in reverse order, after every recording has closed its file. */
void REC_WORK_Deinit(void);
/* Stopped and started again by the SD-card manager around every card change. */
int REC_WORK_Start(void);
int REC_WORK_Stop(void);
/* Audio flag and pack time of a new configuration. */
int REC_WORK_SetCfg(const REC_WORK_DESC_S *pstDesc);
/* Continuous recording of a channel on (1) or off (0); -1 without a ready card. */
int REC_WORK_SetRecState(int s32Chn, int s32On);
/* Records s32Sec seconds of event type s32Type from the oldest frame held, or
 * extends the running event of that type when it is about to end. */
int REC_WORK_CtrlEvent(int s32Chn, int s32Type, int s32Sec);
/* One JPEG picture of the sensor into the card's photo folder: 0, or -1
 * (no card ready, no such sensor, or a failed picture or write). */
int REC_WORK_Capture(int s32Sensor);

#ifdef __cplusplus
}
#endif

#endif
