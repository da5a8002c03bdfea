/* Media frame buffers: up to four named rings ("Stream%d") that carry encoded
 * video and audio frames from the encoder threads to their readers. Every
 * frame is a 32-byte frame header followed by its payload. */
#ifndef IPC_MBUFFER_H
#define IPC_MBUFFER_H

#include "media_buffer.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_MBUFFER_MAX_NUM 4
#define IPC_MBUFFER_MAGIC 0x2022d417u
#define IPC_MBUFFER_READ_TIMEOUT_MS 1000
/* Headroom a reader's own buffer grows by, so slightly larger key frames do not reallocate. */
#define IPC_MBUFFER_COPY_HEADROOM 30000
/* Ring bytes a frame takes beyond its payload: two record lengths and the header. */
#define IPC_MBUFFER_FRAME_OVERHEAD 40

#define MBUFFER_FRAME_TYPE_AUDIO 0
#define MBUFFER_FRAME_TYPE_VIDEO 1

#define MBUFFER_VIDEO_KIND_IDR 0
#define MBUFFER_VIDEO_KIND_OTHER 1
#define MBUFFER_VIDEO_KIND_JPEG 2

#define MBUFFER_VIDEO_CODEC_H264 1
#define MBUFFER_VIDEO_CODEC_H265 2
#define MBUFFER_VIDEO_CODEC_MJPEG 3

#define MBUFFER_AUDIO_CODEC_G711A 1
#define MBUFFER_AUDIO_CODEC_G711U 2
#define MBUFFER_AUDIO_CODEC_AAC 3

/* The frame header, stored in the ring in front of every payload
 * (little-endian). Bytes 8 to 14 mean different things for video and audio. */
typedef struct {
    uint32_t u32Magic;     /* IPC_MBUFFER_MAGIC, stamped by IPC_MBUFFER_WriteFrame */
    uint32_t u32FrameType; /* MBUFFER_FRAME_TYPE_* */
    union {
        uint32_t u32PicSize; /* video: width << 16 | height */
        uint32_t u32SampleRate;
    };
    union {
        uint8_t u8FrameKind; /* video: MBUFFER_VIDEO_KIND_* */
        uint8_t u8BitWidth;  /* audio: 8, 16, 24 or 32 */
    };
    union {
        uint8_t u8FrameRate;
        uint8_t u8AudioCodec; /* MBUFFER_AUDIO_CODEC_* */
    };
    union {
        uint8_t u8VideoCodec; /* MBUFFER_VIDEO_CODEC_* */
        uint8_t u8Channels;
    };
    uint8_t u8Reserved;
    uint32_t u32PayloadLen;
    uint32_t u32Reserved;
    uint64_t u64Pts; /* presentation time stamp of the media library, microseconds */
} MBUFFER_FRAME_HEAD_S;

#ifdef __cplusplus
static_assert(sizeof(MBUFFER_FRAME_HEAD_S) == 32, "frame header is a 32-byte record");
static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u32PicSize) == 8, "size word at 8");
static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u8FrameKind) == 12, "frame kind at 12");
static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u8FrameRate) == 13, "frame rate at 13");
static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u8VideoCodec) == 14, "codec at 14");
static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u32PayloadLen) == 16, "payload length at 16");
static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u64Pts) == 24, "time stamp at 24");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frame headers are stored little-endian");
#else
_Static_assert(sizeof(MBUFFER_FRAME_HEAD_S) == 32, "frame header is a 32-byte record");
_Static_assert(offsetof(MBUFFER_FRAME_HEAD_S, u64Pts) == 24, "time stamp at 24");
#endif

int IPC_MBUFFER_Init(int s32BufId, int s32Size);
int IPC_MBUFFER_UnInit(int s32BufId);
/* Number of rings that exist (0 to 4). */
int IPC_MBUFFER_GetCount(void);

MBUFFER_READER_S *IPC_MBUFFER_OpenWrite(int s32BufId);
void IPC_MBUFFER_CloseWrite(MBUFFER_READER_S *pstWriter);
/* Stores header and payload; the caller fills every header field but the
 * magic. Bytes stored (payload length + 40) or -1. Never waits for readers. */
int IPC_MBUFFER_WriteFrame(MBUFFER_READER_S *pstWriter, const void *pData, int s32Len,
                           MBUFFER_FRAME_HEAD_S *pstHead);

MBUFFER_READER_S *IPC_MBUFFER_OpenRead(int s32BufId);
void IPC_MBUFFER_CloseRead(MBUFFER_READER_S *pstReader);
/* Reads the next frame, waiting at most 1000 ms. With *ppData set, the
 * payload goes to that buffer of *ps32Len bytes (cut to fit, *ps32Len left
 * alone); with *ppData null, to the reader's own buffer, which *ppData then
 * points to until the next read or the close. Bytes consumed, 0 when no frame
 * came (*ps32Len = 0), -1 on error. */
int IPC_MBUFFER_ReadFrame(MBUFFER_READER_S *pstReader, char **ppData, int *ps32Len,
                          MBUFFER_FRAME_HEAD_S *pstHead);
/* As IPC_MBUFFER_ReadFrame, waiting at most s32TimeoutMs; 0 does not wait. */
int IPC_MBUFFER_ReadFrameWait(MBUFFER_READER_S *pstReader, char **ppData, int *ps32Len,
                              MBUFFER_FRAME_HEAD_S *pstHead, int s32TimeoutMs);
/* Moves the reader to the newest frame and clears the ring's key mark. */
int IPC_MBUFFER_SetNewestFrame(MBUFFER_READER_S *pstReader);
/* Moves the reader to the oldest frame held; overtaken, it resumes there too. */
int IPC_MBUFFER_SetOldestFrame(MBUFFER_READER_S *pstReader);

#ifdef __cplusplus
}
#endif

#endif
