/* Generic frame ring: one writer side, any number of readers, frames of
 * length-prefixed records, the oldest frames overwritten as needed. */
#ifndef MEDIA_BUFFER_H
#define MEDIA_BUFFER_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One ring. Every field below the lock is guarded by it. Frame numbers start
 * at 1; 64-bit so that a camera that runs for years never wraps them. */
typedef struct {
    char *pszName;
    unsigned char *pu8Data; /* zero-filled at creation */
    int32_t s32Size;

    pthread_mutex_t mutex;
    pthread_cond_t cond; /* broadcast after each write */

    int64_t s64OldestIndex;
    int32_t s32OldestOffset;
    int64_t s64NewestIndex;
    int32_t s32NewestOffset;
    int64_t s64KeyIndex; /* latest key frame written; 0: none */
    int32_t s32KeyOffset;
    int32_t s32WriteEnd; /* where the next frame would go; 0 only while empty */
    int32_t s32WrapEnd;  /* end of the older lap; a reader reaching it goes on at 0 */
} MBUFFER_DESC_S;

/* A handle on one ring, used by writers and readers alike. The ring layer
 * owns the position; the copy buffer belongs to the media layer. */
typedef struct {
    MBUFFER_DESC_S *pstRing;
    int bResyncOldest; /* overtaken: resume at the oldest frame, not the key frame */
    int64_t s64NextIndex;
    int32_t s32NextOffset;
    unsigned char *pu8CopyBuf;
    int32_t s32CopyBufSize;
} MBUFFER_READER_S;

#define MEDIA_BUFFER_MAX_RECORDS 16 /* records per frame */

/* One record of a frame. On reading, s32Len is the caller's buffer size on
 * entry and the record's length on return; when the record is larger than
 * the buffer, pData is replaced by a buffer of the record's length that the
 * caller frees. */
typedef struct {
    void *pData;
    int32_t s32Len;
} MEDIA_BUFFER_RECORD_S;

MBUFFER_DESC_S *MEDIA_BUFFER_Init(const char *pszName, int32_t s32Size);
void MEDIA_BUFFER_UnInit(MBUFFER_DESC_S *pstMBuffer);

/* A fresh handle is placed by its first read: on the latest key frame held,
 * or on the oldest frame when none is held. */
MBUFFER_READER_S *MEDIA_BUFFER_Open(MBUFFER_DESC_S *pstMBuffer);
void MEDIA_BUFFER_Close(MBUFFER_READER_S *pstMBufferDesc);

/* Stores one frame (every frame of a ring has the same number of records),
 * dropping the oldest frames as needed. Bytes stored or -1. */
int MEDIA_BUFFER_Write(MBUFFER_READER_S *pstMBufferDesc, const MEDIA_BUFFER_RECORD_S *pstRecords,
                       int s32Count, int bKey);
/* Reads the handle's next frame, waiting at most s32TimeoutMs (0: 1000 ms).
 * Bytes consumed, 0 on time-out, -1 on error. */
int MEDIA_BUFFER_Read(MBUFFER_READER_S *pstMBufferDesc, MEDIA_BUFFER_RECORD_S *pstRecords, int s32Count,
                      int s32TimeoutMs);

/* 1 when a read would return a frame without waiting. */
int MEDIA_BUFFER_Pending(MBUFFER_READER_S *pstMBufferDesc);
/* The next read returns the newest frame. Clears the ring's key mark, so that
 * overtaken readers resume at the oldest frame until the next key frame. */
int MEDIA_BUFFER_SetNewestFrame(MBUFFER_READER_S *pstMBufferDesc);
/* The next read returns the oldest frame; the handle keeps resuming at the
 * oldest frame when overtaken. */
int MEDIA_BUFFER_SetOldestFrame(MBUFFER_READER_S *pstMBufferDesc);

#ifdef __cplusplus
}
#endif

#endif
