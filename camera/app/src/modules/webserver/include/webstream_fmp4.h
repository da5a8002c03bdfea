// Live-view adapter: video frames of a media frame buffer to fragmented MP4
// in memory, handed to a send callback as one message per flush. One adapter
// per session, used by one thread.
#ifndef WEBSTREAM_FMP4_H
#define WEBSTREAM_FMP4_H

#include "ipc_mbuffer.h"

#include <stdint.h>

struct frag_writer_t;

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*webstream_send_fn)(void *pArg, void *pData, int s32Len);

// The output memory; start..cursor is what the writer produced since the last
// flush. A fragment whose payload was converted in place is sent from the
// writer's sample buffer: start then points there, just before the payload,
// until the flush.
typedef struct {
    uint8_t *pu8Alloc; /* head + capacity bytes */
    uint8_t *pu8Start; /* pu8Alloc + head, or in the writer's sample buffer */
    uint8_t *pu8Cursor;
    uint8_t *pu8End; /* pu8Alloc + head + capacity - 1 */
    uint32_t u32Capacity;
    webstream_send_fn pfnSend;
    void *pArg;
} fmp4_membuf;

typedef struct {
    fmp4_membuf *pstOut;
    int s32VideoTrack; /* -1 until the first usable key frame */
    int s32SpareTrack;
    frag_writer_t *pstWriter;
    /* The queued sample's payload, converted in the writer's sample buffer
       (none before the first): when its fragment goes out, the boxes are put
       in front of it rather than the payload copied behind them. */
    uint32_t u32ConvSize;
    uint8_t *pu8Conv;
} webstream_fmp4;

#define WEBSTREAM_FMP4_BUF_SIZE 1048576
// The output grows for a larger fragment up to this, so a fragment always leaves whole.
#define WEBSTREAM_FMP4_BUF_MAX (64u * 1024 * 1024)

webstream_fmp4 *webstream_fmp4_open(int s32Head, webstream_send_fn pfnSend);
// >= 0 when accepted (or waiting for a key frame); < 0 when refused.
int webstream_fmp4_write(webstream_fmp4 *pHandle, const void *pData, int s32Len, const MBUFFER_FRAME_HEAD_S *pstHead);
int webstream_fmp4_flush(webstream_fmp4 *pHandle, void *pArg);
int webstream_fmp4_close(webstream_fmp4 *pHandle);

int fmp4_membuf_write(void *pBuf, const void *pData, uint64_t u64Len);
int fmp4_membuf_seek(void *pBuf, int64_t s64Offset);
int64_t fmp4_membuf_tell(void *pBuf);

#ifdef __cplusplus
}
#endif

#endif
