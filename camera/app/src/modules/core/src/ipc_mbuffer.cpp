// Media frame buffers: the four named rings and frames of two records, the
// 32-byte frame header and the payload.
#include "ipc_mbuffer.h"

#include "ipc_dbg_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The slots change only at encoder start and stop, but the audio thread and
// the readers look them up from their own threads.
std::mutex g_slotMutex;
// Indexed by buffer id; null marks a free slot. Both reading and changing a slot need g_slotMutex.
MBUFFER_DESC_S *g_rings[IPC_MBUFFER_MAX_NUM] = {};

// Does no range check of its own: the open calls test the id before they come here. A free slot
// gives null, which they pass on to MEDIA_BUFFER_Open as it is.
MBUFFER_DESC_S *RingOf(int id) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    return g_rings[id];
}

// The kind byte counts only in a video frame; a frame of another type that happens to carry the
// same value is not a key frame.
bool IsKeyFrame(const MBUFFER_FRAME_HEAD_S &head) {
    return head.u32FrameType == MBUFFER_FRAME_TYPE_VIDEO && head.u8FrameKind == MBUFFER_VIDEO_KIND_IDR;
}

}  // namespace

// Returns 0 both for a new ring and for an id that already has one. In the second case the
// existing ring stays as it is and s32Size has no effect.
extern "C" int IPC_MBUFFER_Init(int s32BufId, int s32Size) {
    if (s32BufId < 0 || s32BufId >= IPC_MBUFFER_MAX_NUM || s32Size < 1) {
        IPC_LOG_ERR(MBUFFER, "Buffer id or size error\n");
        return -1;
    }
    // Held from the test of the slot to its filling, so two starts with the same id cannot both
    // create a ring.
    std::lock_guard<std::mutex> lock(g_slotMutex);
    if (g_rings[s32BufId] != nullptr) {
        IPC_LOG_ERR(MBUFFER, "Buffer %d already init\n", s32BufId);
        return 0;
    }
    char name[16];
    snprintf(name, sizeof name, "Stream%d", s32BufId);
    MBUFFER_DESC_S *ring = MEDIA_BUFFER_Init(name, s32Size);
    if (ring == nullptr) {
        IPC_LOG_ERR(MBUFFER, "MEDIA_BUFFER_Init %s failed\n", name);
        return -1;
    }
    // Filled only after success: a failed start leaves the slot free and can be tried again.
    g_rings[s32BufId] = ring;
    IPC_LOG_PRI(MBUFFER, "Media buffer %d init success\n", s32BufId);
    return 0;
}

// A slot that is already free is logged but still returns 0, so a repeated stop is no failure for
// the caller.
extern "C" int IPC_MBUFFER_UnInit(int s32BufId) {
    if (s32BufId < 0 || s32BufId >= IPC_MBUFFER_MAX_NUM) {
        IPC_LOG_ERR(MBUFFER, "Buffer id error\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_slotMutex);
    if (g_rings[s32BufId] == nullptr) {
        IPC_LOG_ERR(MBUFFER, "Buffer %d not init\n", s32BufId);
        return 0;
    }
    MEDIA_BUFFER_UnInit(g_rings[s32BufId]);
    // Cleared under the same lock as the release, so a later lookup cannot find the released ring
    // and the id can be used again.
    g_rings[s32BufId] = nullptr;
    IPC_LOG_PRI(MBUFFER, "Media buffer %d uninit success\n", s32BufId);
    return 0;
}

extern "C" int IPC_MBUFFER_GetCount(void) {
    std::lock_guard<std::mutex> lock(g_slotMutex);
    int count = 0;
    for (MBUFFER_DESC_S *ring : g_rings)
        count += ring != nullptr ? 1 : 0;
    return count;
}

// Writers and readers are the same handle type from the same open call. What differs is the
// closing: this one goes to IPC_MBUFFER_CloseWrite, which does not touch the copy buffer that only
// reads use.
extern "C" MBUFFER_READER_S *IPC_MBUFFER_OpenWrite(int s32BufId) {
    if (s32BufId < 0 || s32BufId >= IPC_MBUFFER_MAX_NUM) {
        IPC_LOG_ERR(MBUFFER, "param error\n");
        return nullptr;
    }
    MBUFFER_READER_S *writer = MEDIA_BUFFER_Open(RingOf(s32BufId));
    if (writer == nullptr)
        IPC_LOG_ERR(MBUFFER, "MEDIA_BUFFER_Open buffer %d failed\n", s32BufId);
    return writer;
}

extern "C" void IPC_MBUFFER_CloseWrite(MBUFFER_READER_S *pstWriter) {
    if (pstWriter == nullptr) {
        IPC_LOG_ERR(MBUFFER, "Write handle error\n");
        return;
    }
    MEDIA_BUFFER_Close(pstWriter);
}

// Returns the non-negative result of MEDIA_BUFFER_Write, or -1. The caller fills u32FrameType and
// u8FrameKind beforehand, because the key-frame mark is taken from them; the magic is written into
// the caller's own header here.
extern "C" int IPC_MBUFFER_WriteFrame(MBUFFER_READER_S *pstWriter, const void *pData, int s32Len,
                                      MBUFFER_FRAME_HEAD_S *pstHead) {
    if (pstWriter == nullptr || pData == nullptr || pstHead == nullptr) {
        IPC_LOG_ERR(MBUFFER, "input param error head:%p,data:%p,writeid:%p\n", static_cast<void *>(pstHead),
                    pData, static_cast<void *>(pstWriter));
        return -1;
    }
    pstHead->u32Magic = IPC_MBUFFER_MAGIC;
    // Header first, payload second: IPC_MBUFFER_ReadFrameWait takes the records apart in this
    // order. The cast is needed because the record type, also used for reading, has a non-const
    // pointer.
    MEDIA_BUFFER_RECORD_S records[2] = {
        {pstHead, static_cast<int32_t>(sizeof(MBUFFER_FRAME_HEAD_S))},
        {const_cast<void *>(pData), s32Len},
    };
    int stored = MEDIA_BUFFER_Write(pstWriter, records, 2, IsKeyFrame(*pstHead) ? 1 : 0);
    if (stored < 0) {
        IPC_LOG_ERR(MBUFFER, "MEDIA_BUFFER_Write error\n");
        return -1;
    }
    return stored;
}

extern "C" MBUFFER_READER_S *IPC_MBUFFER_OpenRead(int s32BufId) {
    if (s32BufId < 0 || s32BufId >= IPC_MBUFFER_MAX_NUM) {
        IPC_LOG_ERR(MBUFFER, "Buffer id error\n");
        return nullptr;
    }
    MBUFFER_READER_S *reader = MEDIA_BUFFER_Open(RingOf(s32BufId));
    if (reader == nullptr)
        IPC_LOG_ERR(MBUFFER, "MEDIA_BUFFER_Open buffer %d failed\n", s32BufId);
    return reader;
}

extern "C" void IPC_MBUFFER_CloseRead(MBUFFER_READER_S *pstReader) {
    if (pstReader == nullptr) {
        IPC_LOG_ERR(MBUFFER, "Read handle error\n");
        return;
    }
    // Freed while the handle can still be read. A data pointer that an earlier read gave out from
    // this buffer ends here too.
    free(pstReader->pu8CopyBuf);
    MEDIA_BUFFER_Close(pstReader);
}

extern "C" int IPC_MBUFFER_ReadFrame(MBUFFER_READER_S *pstReader, char **ppData, int *ps32Len,
                                     MBUFFER_FRAME_HEAD_S *pstHead) {
    return IPC_MBUFFER_ReadFrameWait(pstReader, ppData, ps32Len, pstHead, IPC_MBUFFER_READ_TIMEOUT_MS);
}

// Returns a positive value for a frame, 0 for none and -1 on error. With *ppData null or at the
// reader's own buffer, the payload lands in that buffer, which grows as needed. Any other pointer
// is the caller's buffer with *ps32Len as its capacity; set that again before each call, since a
// shorter frame or an empty read overwrites it.
extern "C" int IPC_MBUFFER_ReadFrameWait(MBUFFER_READER_S *pstReader, char **ppData, int *ps32Len,
                                         MBUFFER_FRAME_HEAD_S *pstHead, int s32TimeoutMs) {
    if (pstReader == nullptr || ppData == nullptr || ps32Len == nullptr || pstHead == nullptr) {
        IPC_LOG_ERR(MBUFFER, "input param error\n");
        return -1;
    }
    // A caller looping with the pointer of the previous read hands back the
    // reader's own buffer: that is still the reader's buffer, not one of
    // the previous frame's length.
    if (s32TimeoutMs <= 0 && MEDIA_BUFFER_Pending(pstReader) == 0) {
        *ps32Len = 0;
        return 0;
    }
    const bool callerBuf = *ppData != nullptr && *ppData != reinterpret_cast<char *>(pstReader->pu8CopyBuf);
    void *const dest = callerBuf ? static_cast<void *>(*ppData) : static_cast<void *>(pstReader->pu8CopyBuf);
    const int32_t destSize = callerBuf ? *ps32Len : pstReader->s32CopyBufSize;
    MEDIA_BUFFER_RECORD_S records[2] = {
        {pstHead, static_cast<int32_t>(sizeof(MBUFFER_FRAME_HEAD_S))},
        {dest, destSize},
    };

    // A timeout of zero or less gets here only with something pending, so 1 ms takes its place and
    // the read has no need to wait for a writer.
    int consumed = MEDIA_BUFFER_Read(pstReader, records, 2, s32TimeoutMs > 0 ? s32TimeoutMs : 1);
    if (consumed < 0) {
        IPC_LOG_ERR(MBUFFER, "MEDIA_BUFFER_Read error\n");
        return -1;
    }
    if (consumed == 0) {
        *ps32Len = 0;
        return 0;
    }
    // A payload larger than the buffer came back in a buffer of its own.
    void *const spill = records[1].pData != dest ? records[1].pData : nullptr;
    const int32_t frameLen = records[1].s32Len;

    // The header has to arrive in pstHead at its exact size. If it came back in another buffer,
    // that buffer is freed below and the frame is refused.
    bool headOk = records[0].pData == pstHead && records[0].s32Len == static_cast<int32_t>(sizeof *pstHead);
    if (records[0].pData != pstHead)
        free(records[0].pData);
    // headOk is tested first, because pstHead may hold no header of this frame when it is false.
    if (!headOk || pstHead->u32Magic != IPC_MBUFFER_MAGIC) {
        free(spill);
        IPC_LOG_ERR(MBUFFER, "mbuffer read magic error\n");
        return -1;
    }

    if (callerBuf) {
        // The frame is cut to the caller's capacity and *ps32Len stays as it was: with 1000 bytes
        // of room and a frame of 1500, the first 1000 are copied, *ps32Len remains 1000 and the
        // read still counts as a success.
        if (spill != nullptr) {
            IPC_LOG_WRN(MBUFFER, "data buf size is too small\n");
            if (*ps32Len > 0)
                memcpy(*ppData, spill, static_cast<size_t>(*ps32Len));
            free(spill);
            return consumed;
        }
        *ps32Len = frameLen;
        return consumed;
    }

    if (spill != nullptr) {
        // The headroom lets somewhat larger frames that follow fit without another allocation.
        const int32_t grown = frameLen + IPC_MBUFFER_COPY_HEADROOM;
        IPC_LOG_WRN(MBUFFER, "%s data buf size %d is too small, so to realloc %d len\n",
                    pstReader->pstRing->pszName, pstReader->s32CopyBufSize, frameLen);
        // The old contents are not needed, so a fresh buffer saves realloc's copy.
        free(pstReader->pu8CopyBuf);
        pstReader->pu8CopyBuf = static_cast<unsigned char *>(malloc(static_cast<size_t>(grown)));
        if (pstReader->pu8CopyBuf == nullptr) {
            pstReader->s32CopyBufSize = 0;
            free(spill);
            IPC_LOG_ERR(MBUFFER, "realloc %d error\n", grown);
            return -1;
        }
        pstReader->s32CopyBufSize = grown;
        if (frameLen > 0)
            memcpy(pstReader->pu8CopyBuf, spill, static_cast<size_t>(frameLen));
        free(spill);
    }
    *ppData = reinterpret_cast<char *>(pstReader->pu8CopyBuf);
    *ps32Len = frameLen;
    // The pointer handed out still belongs to the reader: the caller must not free it, and the
    // next read into this buffer overwrites its contents.
    return consumed;
}

extern "C" int IPC_MBUFFER_SetNewestFrame(MBUFFER_READER_S *pstReader) {
    if (pstReader == nullptr) {
        IPC_LOG_ERR(MBUFFER, "ReaderHandle is null\n");
        return -1;
    }
    return MEDIA_BUFFER_SetNewestFrame(pstReader);
}

extern "C" int IPC_MBUFFER_SetOldestFrame(MBUFFER_READER_S *pstReader) {
    if (pstReader == nullptr) {
        IPC_LOG_ERR(MBUFFER, "ReaderHandle is null\n");
        return -1;
    }
    return MEDIA_BUFFER_SetOldestFrame(pstReader);
}
