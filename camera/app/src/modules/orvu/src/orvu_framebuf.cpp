// Frame slots: the grabber keeps the newest frames nobody is using; a
// borrowed slot is never overwritten, so a borrower's frame stays valid
// until it releases the slot.
#include "orvu_framebuf.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vxi_ppu.h"

namespace {

// Bounded, so that a stopped channel cannot keep the grabber from seeing
// that it is to stop.
constexpr int32_t kGetFrameWaitMs = 100;

// State shared by the grabber thread and the borrowers. The thread puts channel frames into slots,
// ORVU_FrameBufferGet lends out the newest and ORVU_FrameBufferRelease hands it back. In a slot,
// u64Time 0 means that it holds no frame, and s32Refs counts its borrowers.
struct Grabber {
    uint8_t u8Init = 0;
    // Read by the thread without the mutex, hence the atomic access.
    uint8_t u8Running = 0; /* atomic */
    uint8_t u8Grp = 0;
    uint8_t u8Chn = 0;
    pthread_t thread{};
    int32_t s32SlotNum = 0;
    ORVU_FRAME_SLOT_S *pstSlots = nullptr;
    // Guards the slots' times, counts and frames; it is not held while waiting for the channel.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

Grabber g_stGrab;

bool Running() {
    return __atomic_load_n(&g_stGrab.u8Running, __ATOMIC_ACQUIRE) != 0;
}

// Among the slots nobody borrowed, the one with the oldest frame (an empty
// slot first; ties to the lower slot). Mutex held.
ORVU_FRAME_SLOT_S *FreeSlot() {
    ORVU_FRAME_SLOT_S *best = nullptr;
    for (int i = 0; i < g_stGrab.s32SlotNum; i++) {
        ORVU_FRAME_SLOT_S *s = &g_stGrab.pstSlots[i];
        // An empty slot has time 0 and so wins over any filled one. With times 900, 500 and 300
        // and the last one borrowed, the slot with 500 is chosen.
        if (s->s32Refs == 0 && (best == nullptr || s->u64Time < best->u64Time))
            best = s;
    }
    return best;
}

// The monotonic clock keeps frame ages in order even when the wall clock is set. 12 s and
// 345678901 ns give 12345.
uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void *Process(void *) {
    pthread_setname_np(pthread_self(), "OrvuFrameBuf");
    while (Running()) {
        pthread_mutex_lock(&g_stGrab.mutex);
        // Only asks whether there is room before a frame is taken. The choice is not binding,
        // since the mutex is dropped for the wait of up to 100 ms so that borrowers are not
        // blocked.
        ORVU_FRAME_SLOT_S *slot = FreeSlot();
        pthread_mutex_unlock(&g_stGrab.mutex);
        if (slot == nullptr) {
            usleep(10 * 1000);
            continue;
        }
        VXI_VIDEO_FRAME_S frame;
        memset(&frame, 0, sizeof(frame));
        int32_t ret = VXI_PPU_GetChnFrame(g_stGrab.u8Grp, g_stGrab.u8Chn, &frame, kGetFrameWaitMs);
        if (ret != 0) {
            printf("[ERROR]%s:%d ppu chn get frame error:%d\n", __FUNCTION__, __LINE__, ret);
            continue;
        }
        uint32_t bytes = ORVU_CalcFrameSize(frame.u32Width, frame.u32Height, frame.enPixelFormat);
        pthread_mutex_lock(&g_stGrab.mutex);
        slot = FreeSlot();  // a worker may have borrowed the first choice meanwhile
        if (slot == nullptr) {
            // Nowhere to keep the frame, so it goes straight back to the channel that lent it.
            VXI_PPU_ReleaseChnFrame(g_stGrab.u8Grp, g_stGrab.u8Chn, &frame);
        } else {
            uint64_t now = NowMs();
            // The old frame must be returned before slot->stFrame is overwritten, as that struct
            // is what the release call needs. Time 0 means there is none to return.
            if (slot->u64Time != 0)
                VXI_PPU_ReleaseChnFrame(g_stGrab.u8Grp, g_stGrab.u8Chn, &slot->stFrame);
            slot->u32Bytes = bytes;
            slot->s32Refs = 0;
            slot->u64Time = now;
            slot->stFrame = frame;
        }
        pthread_mutex_unlock(&g_stGrab.mutex);
        usleep(10 * 1000);
    }
    return nullptr;
}

}  // namespace

// Bytes for one picture: 1920 x 1080 gives 6220800 for RGB, 4147200 for 16-bit raw and 3110400 for
// the 4:2:0 formats. An unknown format gives 0, and the grabber still stores such a frame, with
// u32Bytes 0.
extern "C" uint32_t ORVU_CalcFrameSize(uint32_t w, uint32_t h, uint32_t fmt) {
    switch (fmt) {
        case IPC_PIXEL_FORMAT_RGB_888:
            return w * h * 3;
        case IPC_PIXEL_FORMAT_RAW_16:
            return w * h * 2;
        case IPC_PIXEL_FORMAT_YUV_SP420:
        case IPC_PIXEL_FORMAT_YVU_SP420:
            return w * h * 3 / 2;
        default:
            printf("[ERROR]%s:%d Error to support format: %u\n", __FUNCTION__, __LINE__, fmt);
            return 0;
    }
}

// A second call returns 0 but changes nothing: the group, channel and slot number of the first
// stay in force.
extern "C" int ORVU_FrameBufferInit(uint8_t u8Grp, uint8_t u8Chn, int32_t s32SlotNum) {
    if (g_stGrab.u8Init) {
        printf("[INFO]%s:%d frame buffer already init\n", __FUNCTION__, __LINE__);
        return 0;
    }
    // The zeroed memory makes each slot start out empty and unborrowed. A slot number of zero or
    // less ends in the same error as failed memory.
    auto *slots =
        s32SlotNum > 0
            ? static_cast<ORVU_FRAME_SLOT_S *>(calloc(size_t(s32SlotNum), sizeof(ORVU_FRAME_SLOT_S)))
            : nullptr;
    if (slots == nullptr) {
        printf("[ERROR]%s:%d malloc fail\n", __FUNCTION__, __LINE__);
        return -1;
    }
    g_stGrab.u8Grp = u8Grp;
    g_stGrab.u8Chn = u8Chn;
    g_stGrab.pstSlots = slots;
    g_stGrab.s32SlotNum = s32SlotNum;
    pthread_mutex_init(&g_stGrab.mutex, nullptr);
    // Set before the thread is created, which would otherwise find 0 and end at once; the slots
    // are in place before that too.
    __atomic_store_n(&g_stGrab.u8Running, 1, __ATOMIC_RELEASE);
    if (pthread_create(&g_stGrab.thread, nullptr, Process, nullptr) != 0) {
        __atomic_store_n(&g_stGrab.u8Running, 0, __ATOMIC_RELEASE);
        g_stGrab.s32SlotNum = 0;
        g_stGrab.pstSlots = nullptr;
        free(slots);
        pthread_mutex_destroy(&g_stGrab.mutex);
        printf("[ERROR]%s:%d create frame buffer proc error\n", __FUNCTION__, __LINE__);
        return -1;
    }
    // Set last, so that ORVU_FrameBufferGet and ORVU_FrameBufferRelease turn callers away until
    // everything is ready.
    g_stGrab.u8Init = 1;
    printf("[INFO]%s:%d orvu frame buffer init success,sensor:%d,ppu_chn:%d:%d\n", __FUNCTION__, __LINE__,
           u8Grp, u8Chn, s32SlotNum);
    return 0;
}

// Borrowers must be done before this call: every held frame is returned and the slot array freed
// whatever the counts say, so slot pointers are dead afterwards.
extern "C" void ORVU_FrameBufferDeinit(void) {
    if (!g_stGrab.u8Init)
        return;
    if (Running()) {
        __atomic_store_n(&g_stGrab.u8Running, 0, __ATOMIC_RELEASE);
        // The thread must have ended before the slots go, as it uses them. It sees the flag after
        // its current wait.
        pthread_join(g_stGrab.thread, nullptr);
    }
    pthread_mutex_lock(&g_stGrab.mutex);
    for (int i = 0; i < g_stGrab.s32SlotNum; i++) {
        ORVU_FRAME_SLOT_S &s = g_stGrab.pstSlots[i];
        if (s.u64Time != 0)
            VXI_PPU_ReleaseChnFrame(g_stGrab.u8Grp, g_stGrab.u8Chn, &s.stFrame);
        s.u64Time = 0;
    }
    g_stGrab.s32SlotNum = 0;
    free(g_stGrab.pstSlots);
    g_stGrab.pstSlots = nullptr;
    pthread_mutex_unlock(&g_stGrab.mutex);
    pthread_mutex_destroy(&g_stGrab.mutex);
    g_stGrab.u8Init = 0;
}

// Lends the newest frame, even if others have it already, so several borrowers can share a slot.
// With times 500 and 900, the slot with 900 is lent and its count goes up by one. Null before init
// or while no frame has arrived; each slot obtained needs one release.
extern "C" ORVU_FRAME_SLOT_S *ORVU_FrameBufferGet(void) {
    if (!g_stGrab.u8Init)
        return nullptr;
    pthread_mutex_lock(&g_stGrab.mutex);
    ORVU_FRAME_SLOT_S *best = nullptr;
    for (int i = 0; i < g_stGrab.s32SlotNum; i++) {
        ORVU_FRAME_SLOT_S *s = &g_stGrab.pstSlots[i];
        if (s->u64Time != 0 && (best == nullptr || s->u64Time > best->u64Time))
            best = s;
    }
    if (best != nullptr)
        best->s32Refs++;
    pthread_mutex_unlock(&g_stGrab.mutex);
    return best;
}

extern "C" int ORVU_FrameBufferRelease(ORVU_FRAME_SLOT_S *pstSlot) {
    if (pstSlot == nullptr || !g_stGrab.u8Init)
        return -1;
    pthread_mutex_lock(&g_stGrab.mutex);
    // The count never falls below zero, and a surplus release still returns 0. At zero the frame
    // stays in the slot and can be lent again until the grabber replaces it.
    if (pstSlot->s32Refs > 0)
        pstSlot->s32Refs--;
    pthread_mutex_unlock(&g_stGrab.mutex);
    return 0;
}
