// Generic frame ring. Frames lie in at most two runs: the older lap from the
// oldest frame up to the wrap end, and the newer one from 0 up to the write
// end. A writer drops the oldest frames to make room and never waits for a
// reader; readers copy under the same lock, so they never see a torn frame.
#include "media_buffer.h"

#include "ipc_dbg_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int kLenBytes = 4;
constexpr int kDefaultTimeoutMs = 1000;
// How long a reader or a writer waits on the spot, for a frame or for the
// lock, before it sleeps: about the copy of a key frame under the lock.
constexpr int64_t kSpinNs = 50000;

int32_t LoadLen(const MBUFFER_DESC_S *ring, int32_t off) {
    int32_t len;
    memcpy(&len, ring->pu8Data + off, sizeof len);
    return len;
}

void StoreFrame(MBUFFER_DESC_S *ring, int32_t off, const MEDIA_BUFFER_RECORD_S *recs, int count) {
    for (int i = 0; i < count; ++i) {
        int32_t len = recs[i].s32Len;
        memcpy(ring->pu8Data + off, &len, sizeof len);
        off += kLenBytes;
        if (len > 0)
            memcpy(ring->pu8Data + off, recs[i].pData, static_cast<size_t>(len));
        off += len;
    }
}

// Drops the oldest frame; its size is found by walking its records.
void DropOldest(MBUFFER_DESC_S *ring, int count) {
    int32_t off = ring->s32OldestOffset;
    for (int i = 0; i < count; ++i)
        off += kLenBytes + LoadLen(ring, off);
    ring->s32OldestOffset = off;
    ring->s64OldestIndex += 1;
}

// The newest index is also read without the lock by readers looking for
// their next frame (SpinForFrame), so it is stored atomically.
void PublishNewest(MBUFFER_DESC_S *ring, int64_t index) {
    __atomic_store_n(&ring->s64NewestIndex, index, __ATOMIC_RELEASE);
}

void StoreNewest(MBUFFER_DESC_S *ring, int32_t off, const MEDIA_BUFFER_RECORD_S *recs, int count) {
    StoreFrame(ring, off, recs, count);
    PublishNewest(ring, ring->s64NewestIndex + 1);
    ring->s32NewestOffset = off;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    asm volatile("yield");
#endif
}

int64_t MonoNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Spins until done() holds or kSpinNs have passed; whether it holds. Only
// where another core can be making progress meanwhile: on one core the
// thread waited for cannot run while we spin.
template <typename Done>
bool SpinFor(Done done) {
    static const bool otherCores = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    if (!otherCores)
        return false;
    const int64_t end = MonoNs() + kSpinNs;
    for (int i = 1;; ++i) {
        if (done())
            return true;
        CpuRelax();
        if (i % 32 == 0 && MonoNs() > end)
            return false;
    }
}

// Whether this thread's last wait for a frame was short. A reader that has
// caught up with a writer streaming frames back to back (the frames after a
// key frame, audio between video) looks for its next frame for a moment
// before it sleeps on the condition, which is quicker than a sleep and a
// wake-up; a reader of a live stream, whose frames come tens of
// milliseconds apart, goes straight to sleep and spends nothing on spinning.
thread_local bool t_shortWaits = true;

void SpinForFrame(const MBUFFER_DESC_S *ring, int64_t index) {
    auto ready = [ring, index] { return __atomic_load_n(&ring->s64NewestIndex, __ATOMIC_ACQUIRE) >= index; };
    if (t_shortWaits && !ready() && !SpinFor(ready))
        t_shortWaits = false;
}

timespec Deadline(int timeoutMs) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Size the records take in a ring, or -1 for bad records.
int64_t FrameSize(const MEDIA_BUFFER_RECORD_S *pstRecords, int s32Count) {
    if (pstRecords == nullptr || s32Count < 1 || s32Count > MEDIA_BUFFER_MAX_RECORDS)
        return -1;
    int64_t total = 0;
    for (int i = 0; i < s32Count; ++i) {
        const MEDIA_BUFFER_RECORD_S &rec = pstRecords[i];
        if (rec.s32Len < 0 || (rec.s32Len > 0 && rec.pData == nullptr))
            return -1;
        total += kLenBytes + static_cast<int64_t>(rec.s32Len);
    }
    return total;
}

class RingLock {
public:
    // The lock is held for one frame's copy, microseconds: a contender waits
    // that long on the spot instead of sleeping and being woken for each frame.
    explicit RingLock(MBUFFER_DESC_S *ring) : ring_(ring) {
        // A few pauses between tries keep the lock's cache line with its holder.
        auto tryLock = [ring] {
            for (int i = 0; i < 8; ++i)
                CpuRelax();
            return pthread_mutex_trylock(&ring->mutex) == 0;
        };
        if (!SpinFor(tryLock))
            pthread_mutex_lock(&ring_->mutex);
    }
    ~RingLock() { pthread_mutex_unlock(&ring_->mutex); }
    RingLock(const RingLock &) = delete;
    RingLock &operator=(const RingLock &) = delete;

private:
    MBUFFER_DESC_S *ring_;
};

}  // namespace

// One record of the handle's next frame at *off: 0, -1 when the record would
// run past the ring (checked before anything is copied), -2 on no memory.
static int MEDIA_BUFFER_ReadNode(const MBUFFER_DESC_S *ring, int32_t *off, MEDIA_BUFFER_RECORD_S *rec) {
    if (*off < 0 || *off > ring->s32Size - kLenBytes)
        return -1;
    int32_t len = LoadLen(ring, *off);
    if (len < 0 || len > ring->s32Size - *off - kLenBytes) {
        *off += kLenBytes;
        return -1;
    }
    if (rec->pData == nullptr || rec->s32Len < len) {
        void *bigger = malloc(len > 0 ? static_cast<size_t>(len) : 1);
        if (bigger == nullptr) {
            IPC_LOG_ERR(MBUFFER, "malloc %d error src buf size:%d\n", len, rec->s32Len);
            return -2;
        }
        rec->pData = bigger;
    }
    if (len > 0)
        memcpy(rec->pData, ring->pu8Data + *off + kLenBytes, static_cast<size_t>(len));
    rec->s32Len = len;
    *off += kLenBytes + len;
    return 0;
}

extern "C" MBUFFER_DESC_S *MEDIA_BUFFER_Init(const char *pszName, int32_t s32Size) {
    if (pszName == nullptr || s32Size < 1) {
        IPC_LOG_ERR(MBUFFER, "input param error name:%p, size:%d\n", static_cast<const void *>(pszName),
                    s32Size);
        return nullptr;
    }
    auto *ring = static_cast<MBUFFER_DESC_S *>(calloc(1, sizeof(MBUFFER_DESC_S)));
    if (ring == nullptr) {
        IPC_LOG_ERR(MBUFFER, "malloc media buffer failed\n");
        return nullptr;
    }
    ring->pszName = strdup(pszName);
    if (ring->pszName == nullptr) {
        IPC_LOG_ERR(MBUFFER, "malloc buffer name failed\n");
        free(ring);
        return nullptr;
    }
    ring->pu8Data = static_cast<unsigned char *>(calloc(1, static_cast<size_t>(s32Size)));
    if (ring->pu8Data == nullptr) {
        IPC_LOG_ERR(MBUFFER, "malloc buffer buf failed\n");
        free(ring->pszName);
        free(ring);
        return nullptr;
    }
    ring->s32Size = s32Size;

    // Time-outs run on the monotonic clock: the SNTP client may step the wall clock.
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&ring->cond, &condAttr);
    pthread_condattr_destroy(&condAttr);
    // Copies under the lock take microseconds: a contender spins briefly
    // rather than sleeping and waking for each frame.
    pthread_mutexattr_t mutexAttr;
    pthread_mutexattr_init(&mutexAttr);
    pthread_mutexattr_settype(&mutexAttr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&ring->mutex, &mutexAttr);
    pthread_mutexattr_destroy(&mutexAttr);

    IPC_LOG_DBG(MBUFFER, "Media buffer:%p, data:%p, size:%d init success\n", static_cast<void *>(ring),
                static_cast<void *>(ring->pu8Data), s32Size);
    return ring;
}

extern "C" void MEDIA_BUFFER_UnInit(MBUFFER_DESC_S *pstMBuffer) {
    if (pstMBuffer == nullptr) {
        IPC_LOG_ERR(MBUFFER, "pstMBuffer is null\n");
        return;
    }
    pthread_cond_destroy(&pstMBuffer->cond);
    pthread_mutex_destroy(&pstMBuffer->mutex);
    free(pstMBuffer->pu8Data);
    free(pstMBuffer->pszName);
    free(pstMBuffer);
}

extern "C" MBUFFER_READER_S *MEDIA_BUFFER_Open(MBUFFER_DESC_S *pstMBuffer) {
    if (pstMBuffer == nullptr) {
        IPC_LOG_ERR(MBUFFER, "pstMBuffer is null\n");
        return nullptr;
    }
    auto *desc = static_cast<MBUFFER_READER_S *>(calloc(1, sizeof(MBUFFER_READER_S)));
    if (desc == nullptr) {
        IPC_LOG_ERR(MBUFFER, "malloc buffer describe failed\n");
        return nullptr;
    }
    desc->pstRing = pstMBuffer;
    desc->s64NextIndex = 1;
    desc->s32NextOffset = 0;
    return desc;
}

extern "C" void MEDIA_BUFFER_Close(MBUFFER_READER_S *pstMBufferDesc) {
    free(pstMBufferDesc);
}

extern "C" int MEDIA_BUFFER_Write(MBUFFER_READER_S *pstMBufferDesc, const MEDIA_BUFFER_RECORD_S *pstRecords,
                                  int s32Count, int bKey) {
    if (pstMBufferDesc == nullptr || pstMBufferDesc->pstRing == nullptr) {
        IPC_LOG_ERR(MBUFFER, "pstMBufferDesc is null\n");
        return -1;
    }
    MBUFFER_DESC_S *ring = pstMBufferDesc->pstRing;
    int64_t frameLen = FrameSize(pstRecords, s32Count);
    if (frameLen < 0) {
        IPC_LOG_ERR(MBUFFER, "input param error records:%p, count:%d\n",
                    static_cast<const void *>(pstRecords), s32Count);
        return -1;
    }
    if (frameLen > ring->s32Size) {
        IPC_LOG_ERR(MBUFFER, "buf is too small, all_len:%lld, buf size:%d\n",
                    static_cast<long long>(frameLen), ring->s32Size);
        return -1;
    }
    const int32_t len = static_cast<int32_t>(frameLen);

    {
        RingLock lock(ring);
        if (ring->s32WriteEnd == 0) {
            StoreFrame(ring, 0, pstRecords, s32Count);
            ring->s64OldestIndex = 1;
            PublishNewest(ring, 1);
            ring->s32OldestOffset = ring->s32NewestOffset = 0;
            ring->s32WriteEnd = len;
            ring->s32WrapEnd = -1;
        } else if (ring->s32OldestOffset < ring->s32WriteEnd) {
            // One run from the oldest frame up to the write end.
            if (ring->s32WriteEnd <= ring->s32Size - len) {
                StoreNewest(ring, ring->s32WriteEnd, pstRecords, s32Count);
                ring->s32WriteEnd += len;
                ring->s32WrapEnd = std::max(ring->s32WrapEnd, ring->s32WriteEnd);
            } else {
                int32_t need = std::min(len, ring->s32WriteEnd);
                ring->s32WrapEnd = ring->s32WriteEnd;
                while (ring->s32OldestOffset < need)
                    DropOldest(ring, s32Count);
                if (ring->s32OldestOffset == ring->s32WrapEnd)
                    ring->s32OldestOffset = 0;
                StoreNewest(ring, 0, pstRecords, s32Count);
                ring->s32WriteEnd = len;
            }
        } else {
            // Wrapped: the older lap ends at the wrap end, the newer one at the write end.
            if (ring->s32WriteEnd <= ring->s32Size - len) {
                while (ring->s32OldestOffset < ring->s32WrapEnd &&
                       ring->s32OldestOffset - ring->s32WriteEnd < len) {
                    DropOldest(ring, s32Count);
                }
                int32_t at = ring->s32WriteEnd;
                if (ring->s32OldestOffset == ring->s32WrapEnd) {
                    ring->s32OldestOffset = 0;
                    ring->s32WrapEnd = std::max(ring->s32WrapEnd, at + len);
                }
                StoreNewest(ring, at, pstRecords, s32Count);
                ring->s32WriteEnd = at + len;
            } else {
                while (ring->s32OldestOffset < ring->s32WrapEnd)
                    DropOldest(ring, s32Count);
                ring->s32WrapEnd = ring->s32WriteEnd;
                ring->s32OldestOffset = 0;
                int32_t need = std::min(len, ring->s32WriteEnd);
                while (ring->s32OldestOffset < need)
                    DropOldest(ring, s32Count);
                if (ring->s32OldestOffset == ring->s32WrapEnd)
                    ring->s32OldestOffset = 0;
                StoreNewest(ring, 0, pstRecords, s32Count);
                ring->s32WriteEnd = len;
            }
        }
        if (bKey) {
            ring->s64KeyIndex = ring->s64NewestIndex;
            ring->s32KeyOffset = ring->s32NewestOffset;
        }
    }
    // Woken after the unlock, a reader finds the lock free instead of going
    // back to sleep on it until the writer lets go.
    pthread_cond_broadcast(&ring->cond);
    return len;
}

extern "C" int MEDIA_BUFFER_Pending(MBUFFER_READER_S *pstMBufferDesc) {
    if (pstMBufferDesc == nullptr || pstMBufferDesc->pstRing == nullptr)
        return 0;
    MBUFFER_DESC_S *ring = pstMBufferDesc->pstRing;
    RingLock lock(ring);
    return ring->s32WriteEnd != 0 && ring->s64NewestIndex >= pstMBufferDesc->s64NextIndex ? 1 : 0;
}

extern "C" int MEDIA_BUFFER_Read(MBUFFER_READER_S *pstMBufferDesc, MEDIA_BUFFER_RECORD_S *pstRecords,
                                 int s32Count, int s32TimeoutMs) {
    if (pstMBufferDesc == nullptr || pstMBufferDesc->pstRing == nullptr) {
        IPC_LOG_ERR(MBUFFER, "pstMBufferDesc is null\n");
        return -1;
    }
    if (pstRecords == nullptr || s32Count < 1 || s32Count > MEDIA_BUFFER_MAX_RECORDS) {
        IPC_LOG_ERR(MBUFFER, "input param error records:%p, count:%d\n", static_cast<void *>(pstRecords),
                    s32Count);
        return -1;
    }
    MBUFFER_READER_S *desc = pstMBufferDesc;
    MBUFFER_DESC_S *ring = desc->pstRing;
    const timespec deadline = Deadline(s32TimeoutMs > 0 ? s32TimeoutMs : kDefaultTimeoutMs);

    SpinForFrame(ring, desc->s64NextIndex);
    RingLock lock(ring);
    if (ring->s64NewestIndex < desc->s64NextIndex) {
        const int64_t sleptFrom = MonoNs();
        while (ring->s64NewestIndex < desc->s64NextIndex) {
            if (pthread_cond_timedwait(&ring->cond, &ring->mutex, &deadline) == ETIMEDOUT) {
                IPC_LOG_WRN(MBUFFER, "Read timeout, desc:%p, addr:%p\n", static_cast<void *>(desc),
                            static_cast<void *>(ring->pu8Data));
                return 0;
            }
        }
        if (MonoNs() - sleptFrom < kSpinNs)
            t_shortWaits = true;
    }

    // Overtaken (or at the oldest frame, about to go): resume at a frame still held.
    if (ring->s64OldestIndex >= desc->s64NextIndex) {
        if (ring->s64KeyIndex < ring->s64OldestIndex || desc->bResyncOldest) {
            desc->s64NextIndex = ring->s64OldestIndex;
            desc->s32NextOffset = ring->s32OldestOffset;
        } else {
            desc->s64NextIndex = ring->s64KeyIndex;
            desc->s32NextOffset = ring->s32KeyOffset;
        }
    }

    int32_t off = desc->s32NextOffset == ring->s32WrapEnd ? 0 : desc->s32NextOffset;
    const int32_t start = off;
    void *given[MEDIA_BUFFER_MAX_RECORDS];
    for (int i = 0; i < s32Count; ++i) {
        given[i] = pstRecords[i].pData;
        int rc = MEDIA_BUFFER_ReadNode(ring, &off, &pstRecords[i]);
        if (rc != 0) {
            if (rc == -1) {
                IPC_LOG_ERR(MBUFFER, "read offset:%d, deadline:%d buf size:%d read desc:%p\n", start, off,
                            ring->s32Size, static_cast<void *>(desc));
                IPC_LOG_ERR(MBUFFER, "read index:%lld, first index:%lld, last_index:%lld read desc:%p\n",
                            static_cast<long long>(desc->s64NextIndex),
                            static_cast<long long>(ring->s64OldestIndex),
                            static_cast<long long>(ring->s64NewestIndex), static_cast<void *>(desc));
            }
            // Hand back nothing half-done: free what this read allocated.
            for (int j = 0; j < i; ++j) {
                if (pstRecords[j].pData != given[j])
                    free(pstRecords[j].pData);
                pstRecords[j].pData = given[j];
            }
            return -1;
        }
    }
    desc->s64NextIndex += 1;
    desc->s32NextOffset = off;
    return off - start;
}

extern "C" int MEDIA_BUFFER_SetNewestFrame(MBUFFER_READER_S *pstMBufferDesc) {
    if (pstMBufferDesc == nullptr || pstMBufferDesc->pstRing == nullptr) {
        IPC_LOG_ERR(MBUFFER, "pstMBufferDesc is null\n");
        return -1;
    }
    MBUFFER_DESC_S *ring = pstMBufferDesc->pstRing;
    RingLock lock(ring);
    ring->s64KeyIndex = 0;
    ring->s32KeyOffset = 0;
    if (ring->s64NewestIndex > 0) {
        pstMBufferDesc->s64NextIndex = ring->s64NewestIndex;
        pstMBufferDesc->s32NextOffset = ring->s32NewestOffset;
    }
    return 0;
}

extern "C" int MEDIA_BUFFER_SetOldestFrame(MBUFFER_READER_S *pstMBufferDesc) {
    if (pstMBufferDesc == nullptr || pstMBufferDesc->pstRing == nullptr) {
        IPC_LOG_ERR(MBUFFER, "pstMBufferDesc is null\n");
        return -1;
    }
    MBUFFER_DESC_S *ring = pstMBufferDesc->pstRing;
    RingLock lock(ring);
    if (ring->s64NewestIndex > 0) {
        pstMBufferDesc->s64NextIndex = ring->s64OldestIndex;
        pstMBufferDesc->s32NextOffset = ring->s32OldestOffset;
        pstMBufferDesc->bResyncOldest = 1;
    }
    return 0;
}
