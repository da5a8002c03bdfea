// Event recording: one detached thread per running event type, recording
// from the oldest frame the buffer holds for the seconds asked.
#include <pthread.h>

#include <system_error>
#include <thread>

#include "rec_clock.h"
#include "rec_log.h"
#include "rec_work_internal.h"

using namespace recwork;

namespace {

// Moves from `from` to `to` unless the stop changed the state meanwhile.
void SwapState(Event &e, uint32_t from, uint32_t to) {
    uint32_t expected = from;
    e.u32State.compare_exchange_strong(expected, to);
}

// State 1: reader at the oldest frame held, the file from its first key
// frame. False when the thread is to end.
bool StartEvent(Event &e) {
    Context &ctx = e.ctx;
    const REC_WORK_OPS_S &ops = g_work.stOps;
    if (ctx.pReader == nullptr) {
        ctx = Context{};
        e.stReq = REC_LIST_REQ_S{};
        ctx.pReader = ops.funcGetFrameOpen(static_cast<int>(e.u32Chn));
        if (ctx.pReader == nullptr) {
            SleepMs(100);
            return true;
        }
        if (ops.funcSetOldest != nullptr)
            ops.funcSetOldest(ctx.pReader);
    }
    for (int i = 0; i < 100 && e.u32State == REC_WORK_STATE_START; i++) {
        if (REC_WORK_GetFrame(&ctx) <= 0 || ctx.stFrame.u32Len == 0) {
            REC_LOG_ERR("get frame size error\n");
            SwapState(e, REC_WORK_STATE_START, REC_WORK_STATE_STOP);
            return false;
        }
        uint32_t kind = ctx.stFrame.u32Kind;
        if (kind != REC_WORK_KIND_KEY && kind != REC_WORK_KIND_JPEG) {
            ctx.bVideoSeen = ctx.bAudioSeen = false;
            continue;
        }
        ctx.bAudioSeen = false;
        ctx.u32VCodec = ctx.stFrame.u32Codec;
        ctx.u32Width = ctx.stFrame.u16Width;
        ctx.u32Height = ctx.stFrame.u16Height;
        ctx.u32Fps = ctx.stFrame.u32Rate;
        ctx.bVideoSeen = true;
        e.stReq.u32Chn = e.u32Chn;
        e.stReq.u32Type = e.u32Type + 1;
        e.stReq.u32StartTime = static_cast<uint32_t>(REC_CLOCK_Now());
        if (REC_FILE_WriteOpen(REC_LIST_EVENT, &ctx, &e.stReq) != 0) {
            REC_LOG_ERR("open mp4 fd error\n");
            SwapState(e, REC_WORK_STATE_START, REC_WORK_STATE_STOP);
            return true;
        }
        REC_LIST_Add(REC_LIST_EVENT, &e.stReq);
        ctx.u64StartPts = ctx.stFrame.u64Pts;
        if (REC_WORK_SaveFrame(REC_LIST_EVENT, &ctx, &e.stReq, g_work.u8PackTime * 60u) < 0) {
            REC_LOG_ERR("rec save frame error\n");
            SwapState(e, REC_WORK_STATE_START, REC_WORK_STATE_STOP);
            return true;
        }
        SwapState(e, REC_WORK_STATE_START, REC_WORK_STATE_RECORDING);
        return true;
    }
    // No key frame within 100 frames (or stopped meanwhile).
    return e.u32State != REC_WORK_STATE_START ? true : false;
}

void EventProc(Event *pe) {
    Event &e = *pe;
    pthread_setname_np(pthread_self(), "EventRec");
    if (e.u32Type < g_work.stDesc.u8EventNum && e.u32Chn < g_work.stDesc.u8ChnNum) {
        bool run = true;
        while (run && g_work.bInit) {
            uint32_t state = e.u32State;
            if (state == REC_WORK_STATE_START) {
                if (g_work.stOps.funcGetFrameOpen == nullptr) {
                    REC_LOG_ERR("funcGetFrameOpen is null\n");
                    break;
                }
                run = StartEvent(e);
            } else if (state == REC_WORK_STATE_RECORDING) {
                Context &ctx = e.ctx;
                if (REC_WORK_GetFrame(&ctx) <= 0 || ctx.stFrame.u32Len == 0) {
                    REC_LOG_ERR("get frame size error\n");
                    continue;
                }
                if (ctx.stFrame.u64Pts > ctx.u64StartPts)
                    e.u32RecSec = static_cast<uint32_t>((ctx.stFrame.u64Pts - ctx.u64StartPts) / 1000000);
                if (e.u32RecSec > e.u32TotalSec ||
                    REC_WORK_SaveFrame(REC_LIST_EVENT, &ctx, &e.stReq, g_work.u8PackTime * 60u) < 0) {
                    SwapState(e, REC_WORK_STATE_RECORDING, REC_WORK_STATE_STOP);
                    run = false;
                }
            } else if (state == REC_WORK_STATE_STOP) {
                run = false;
            } else {
                SleepMs(100);
            }
        }
    }
    REC_WORK_CloseFile(REC_LIST_EVENT, &e.ctx, &e.stReq);
    {
        // Idle even after a stop: the stop sets its own state again once
        // every event thread has ended.
        std::lock_guard<std::mutex> lock(g_work.eventMu);
        e.u32RecSec = 0;
        e.u32TotalSec = 0;
        e.u32State = REC_WORK_STATE_IDLE;
    }
    std::lock_guard<std::mutex> lock(g_work.runMu);
    g_work.u32EventThreads--;
    g_work.runCv.notify_all();
}

}  // namespace

extern "C" int REC_WORK_CtrlEvent(int s32Chn, int s32Type, int s32Sec) {
    if (!g_work.bInit || s32Chn < 0 || s32Chn >= g_work.stDesc.u8ChnNum || s32Type < 0 ||
        s32Type >= g_work.stDesc.u8EventNum)
        return -1;
    std::lock_guard<std::mutex> lock(g_work.eventMu);
    Event &e = g_work.event[s32Type];
    if (e.u32State != REC_WORK_STATE_IDLE) {
        // An event of this type is under way: lengthened only near its end.
        if (static_cast<uint32_t>(e.u32TotalSec - e.u32RecSec) <= 9)
            e.u32TotalSec += static_cast<uint32_t>(s32Sec);
        return 0;
    }
    e.u32State = REC_WORK_STATE_START;
    if (!CardReady()) {
        e.u32State = REC_WORK_STATE_IDLE;
        return -1;
    }
    REC_LOG_PRI("start event rec type: %d, rectime: %d\n", s32Type, s32Sec);
    e.u32TotalSec = static_cast<uint32_t>(s32Sec);
    e.u32RecSec = 0;
    e.u32Chn = static_cast<uint32_t>(s32Chn);
    e.u32Type = static_cast<uint32_t>(s32Type);
    {
        std::lock_guard<std::mutex> run(g_work.runMu);
        g_work.u32EventThreads++;
    }
    try {
        std::thread(EventProc, &e).detach();
    } catch (const std::system_error &) {
        e.u32State = REC_WORK_STATE_IDLE;
        REC_LOG_ERR("create event rec fail\n");
        std::lock_guard<std::mutex> run(g_work.runMu);
        g_work.u32EventThreads--;
        g_work.runCv.notify_all();
        return -1;
    }
    return 0;
}
