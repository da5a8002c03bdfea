// Recorder: the module's start and stop, continuous recording ("NormalRec",
// one thread per channel) and the frame reading, saving and file cutting
// that continuous and event recording share.
#include <pthread.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "ipc_comm.h"
#include "rec_clock.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "rec_log.h"
#include "rec_replay.h"
#include "rec_work_internal.h"

namespace recwork {

// Records each channel on its own thread into files of about u8PackTime minutes: wait for the
// card, open a reader, start a file at a key frame, then read and save frame by frame. The
// channel's u32State steers this: REC_WORK_SetRecState requests start or stop, and the thread
// itself moves on to recording or idle. REC_WORK_GetFrame leaves a frame in the context and
// REC_WORK_SaveFrame checks and writes it, so they are called in pairs. REC_WORK_Init comes first,
// since the threads use the callbacks it copies. Where both are needed, lifeMu is taken before
// g_startMu.
State g_work;

namespace {

// Longer than any pause of a working encoder: a time stamp further ahead
// (or behind the last one) would give the file a wrong duration.
constexpr uint64_t kMaxGapUs = 60ull * 1000000;

// Module open for REC_WORK_Start: set by the init before its first start,
// cleared first by the deinit, so that the card manager's thread cannot
// start recording while the module goes down.
std::atomic<bool> g_bOpen{false};
std::mutex g_startMu;  // REC_WORK_Start and REC_WORK_Stop

// The frames a file may begin with: they decode without any earlier frame, as a JPEG picture does
// by nature.
bool IsKey(uint32_t kind) {
    return kind == REC_WORK_KIND_KEY || kind == REC_WORK_KIND_JPEG;
}

void SetState(Channel &c, uint32_t state) {
    std::lock_guard<std::mutex> lock(c.mu);
    c.u32State = state;
}

// Moves from `from` to `to` unless another thread changed the state meanwhile.
void SwapState(Channel &c, uint32_t from, uint32_t to) {
    // If REC_WORK_SetRecState asks for a stop while a file is being opened, the later swap from
    // start to recording does nothing, and the thread closes the file on its next pass.
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.u32State == from)
        c.u32State = to;
}

// Rounds down, so 1999999 microseconds are 1 second. Stamps that run backwards give 0 instead of a
// wrapped difference.
uint32_t Seconds(uint64_t from, uint64_t to) {
    return to > from ? static_cast<uint32_t>((to - from) / 1000000) : 0;
}

// State 1: opens a reader and starts the file at the first key frame.
void StartRecording(Channel &c) {
    Context &ctx = c.ctx;
    // Something is still open from an earlier attempt. Going through the stop state lets
    // REC_WORK_CloseFile release it before the context is overwritten.
    if (ctx.pReader != nullptr || ctx.pWriter != nullptr) {
        SwapState(c, REC_WORK_STATE_START, REC_WORK_STATE_STOP);
        return;
    }
    ctx = Context{};
    c.stReq = REC_LIST_REQ_S{};
    const REC_WORK_OPS_S &ops = g_work.stOps;
    ctx.pReader = ops.funcGetFrameOpen(static_cast<int>(c.u32Chn));
    if (ctx.pReader == nullptr) {
        // The state stays at start, so NormalProc tries again after this pause.
        SleepMs(100);
        return;
    }
    // The first recording after the start keeps what the buffer still holds.
    if (c.bFirstOpen) {
        if (ops.funcSetOldest != nullptr)
            ops.funcSetOldest(ctx.pReader);
        c.bFirstOpen = false;
    } else if (ops.funcSetNewest != nullptr) {
        ops.funcSetNewest(ctx.pReader);
    }
    // Failed reads and frames that are not key frames both use up the 100 tries. When they run
    // out, the reader is still open in the start state, so the next call turns to stop and the
    // channel ends idle until it is started again.
    for (int i = 0; i < 100 && c.bRunning; i++) {
        if (REC_WORK_GetFrame(&ctx) <= 0 || ctx.stFrame.u32Len == 0) {
            REC_LOG_ERR("get frame size error\n");
            SleepMs(10);
            continue;
        }
        if (!IsKey(ctx.stFrame.u32Kind)) {
            // The file's formats are those of its first frame.
            ctx.bVideoSeen = ctx.bAudioSeen = false;
            continue;
        }
        // REC_WORK_GetFrame may have noted the format of an earlier frame, so it is taken afresh
        // from this key frame. Audio counts as unseen, and the next audio frame sets its format.
        ctx.bVideoSeen = false;
        ctx.bAudioSeen = false;
        ctx.u32VCodec = ctx.stFrame.u32Codec;
        ctx.u32Width = ctx.stFrame.u16Width;
        ctx.u32Height = ctx.stFrame.u16Height;
        ctx.u32Fps = ctx.stFrame.u32Rate;
        ctx.bVideoSeen = true;
        c.stReq.u32Chn = c.u32Chn;
        c.stReq.u32Type = 0;
        // The list works in clock time, while length and cutting use the encoder's time stamps
        // from u64StartPts.
        c.stReq.u32StartTime = static_cast<uint32_t>(REC_CLOCK_Now());
        if (REC_FILE_WriteOpen(REC_LIST_VIDEO, &ctx, &c.stReq) != 0) {
            REC_LOG_ERR("open mp4 fd error\n");
            SwapState(c, REC_WORK_STATE_START, REC_WORK_STATE_STOP);
            return;
        }
        // Entered only once the file is open. Length and size follow through REC_LIST_Set when it
        // is closed.
        REC_LIST_Add(REC_LIST_VIDEO, &c.stReq);
        ctx.u64StartPts = ctx.stFrame.u64Pts;
        // The key frame just read must be saved here, as the next read replaces it. A pack time of
        // 5 minutes is passed as 300 seconds.
        if (REC_WORK_SaveFrame(REC_LIST_VIDEO, &ctx, &c.stReq, g_work.u8PackTime * 60u) < 0) {
            REC_LOG_ERR("rec save frame error\n");
            SwapState(c, REC_WORK_STATE_START, REC_WORK_STATE_STOP);
            return;
        }
        SwapState(c, REC_WORK_STATE_START, REC_WORK_STATE_RECORDING);
        return;
    }
}

void NormalProc(Channel *pc) {
    Channel &c = *pc;
    pthread_setname_np(pthread_self(), "NormalRec");
    // REC_WORK_Start creates a thread for each possible channel; those beyond the configured
    // number end here.
    if (c.u32Chn >= g_work.stDesc.u8ChnNum)
        return;
    c.bFirstOpen = true;
    while (c.bRunning) {
        if (!CardReady()) {
            SleepMs(100);
            continue;
        }
        // Read once, so that all the branches of a pass judge the same value; a change by another
        // thread takes effect on the next pass.
        uint32_t state = c.u32State;
        if (state == REC_WORK_STATE_RECORDING) {
            // A failed or empty read leaves the file open and is tried again, whereas a failed
            // save ends the recording.
            if (REC_WORK_GetFrame(&c.ctx) <= 0 || c.ctx.stFrame.u32Len == 0) {
                REC_LOG_ERR("get frame size error\n");
            } else if (REC_WORK_SaveFrame(REC_LIST_VIDEO, &c.ctx, &c.stReq, g_work.u8PackTime * 60u) < 0) {
                SwapState(c, REC_WORK_STATE_RECORDING, REC_WORK_STATE_STOP);
                REC_LOG_ERR("rec save frame error\n");
            }
        } else if (state == REC_WORK_STATE_STOP) {
            REC_WORK_CloseFile(REC_LIST_VIDEO, &c.ctx, &c.stReq);
            // REC_WORK_SetRecState does not touch a channel in the stop state, so no request is
            // overwritten here.
            SetState(c, REC_WORK_STATE_IDLE);
        } else if (state == REC_WORK_STATE_START) {
            if (g_work.stOps.funcGetFrameOpen == nullptr) {
                REC_LOG_ERR("funcGetFrameOpen is null\n");
                break;
            }
            StartRecording(c);
        } else {
            SleepMs(100);
        }
    }
    // REC_WORK_Stop only clears bRunning, so a file may still be open here. Closing it completes
    // its list entry with length and size.
    if (c.u32State != REC_WORK_STATE_IDLE || c.ctx.pReader != nullptr || c.ctx.pWriter != nullptr) {
        REC_WORK_CloseFile(REC_LIST_VIDEO, &c.ctx, &c.stReq);
        SetState(c, REC_WORK_STATE_IDLE);
    }
}

// Waits for every event thread to close its file and end.
void WaitEvents() {
    std::unique_lock<std::mutex> lock(g_work.runMu);
    // Whoever lowers u32EventThreads must do it under runMu and then notify runCv, or this wait
    // may not end.
    g_work.runCv.wait(lock, [] { return g_work.u32EventThreads == 0; });
}

}  // namespace

// Both are needed, as every file written to the card is also entered in a list.
bool CardReady() {
    return REC_DISK_GetStatus() == REC_DISK_STATUS_READY && REC_LIST_IsReady() != 0;
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace recwork

using namespace recwork;

int REC_WORK_GetFrame(Context *ctx) {
    // Cleared first, so that a failed read leaves length 0 and no data instead of the previous
    // frame.
    ctx->stFrame = REC_WORK_FRAME_S{};
    ctx->pu8Data = nullptr;
    if (g_work.stOps.funcGetFrame == nullptr || ctx->pReader == nullptr)
        return -1;
    uint32_t len = 0;
    int rc = g_work.stOps.funcGetFrame(ctx->pReader, &ctx->pu8Data, &len, &ctx->stFrame);
    if (rc <= 0)
        return rc;
    REC_WORK_FRAME_S &f = ctx->stFrame;
    // The length in the frame wins when it is set. With 0 there and 1200 from the callback the
    // result is 1200; without a data pointer it is 0, whatever was reported.
    if (f.u32Len == 0 || ctx->pu8Data == nullptr)
        f.u32Len = ctx->pu8Data != nullptr ? len : 0;
    if (f.u32Kind != REC_WORK_KIND_AUDIO && !ctx->bVideoSeen) {
        ctx->u32VCodec = f.u32Codec;
        ctx->u32Width = f.u16Width;
        ctx->u32Height = f.u16Height;
        ctx->u32Fps = f.u32Rate;
        // Audio is noted only after a picture, and only once, so the formats in the context stay
        // fixed for the later comparisons.
        ctx->bVideoSeen = true;
    } else if (f.u32Kind == REC_WORK_KIND_AUDIO && ctx->bVideoSeen && !ctx->bAudioSeen) {
        ctx->u32ACodec = f.u32Codec;
        ctx->u32ARate = f.u32Rate;
        ctx->bAudioSeen = true;
    }
    return rc;
}

// Returns 0 for a frame that was left out on purpose as well as for one written. After -1 the
// caller is expected to stop and close the file.
int REC_WORK_SaveFrame(uint32_t u32List, Context *ctx, REC_LIST_REQ_S *req, uint32_t u32PackSec) {
    const REC_WORK_FRAME_S &f = ctx->stFrame;
    const bool audio = f.u32Kind == REC_WORK_KIND_AUDIO;
    if (audio) {
        if (!g_work.u8Audio)
            return 0;
        // A file keeps one audio format, so a change ends the recording instead of mixing the two.
        if (ctx->bAudioSeen && (f.u32Codec != ctx->u32ACodec || f.u32Rate != ctx->u32ARate)) {
            REC_LOG_ERR("audio format changed: codec %u rate %u\n", f.u32Codec, f.u32Rate);
            return -1;
        }
        // Before the file's first picture there is nothing to go with.
        if (!ctx->bLastPts)
            return 0;
    } else {
        // The tests rely on the numbering: the video kinds end with JPEG, and the codecs run
        // without a gap from H264 to MJPEG.
        if (f.u32Kind > REC_WORK_KIND_JPEG || f.u32Codec < REC_WORK_VCODEC_H264 ||
            f.u32Codec > REC_WORK_VCODEC_MJPEG) {
            REC_LOG_ERR("unknown video frame: codec %u kind %u\n", f.u32Codec, f.u32Kind);
            return -1;
        }
        if (f.u32Codec != ctx->u32VCodec || f.u16Width != ctx->u32Width || f.u16Height != ctx->u32Height ||
            f.u32Rate != ctx->u32Fps) {
            REC_LOG_ERR("video format changed: codec %u %ux%u %u fps\n", f.u32Codec, f.u16Width, f.u16Height,
                        f.u32Rate);
            return -1;
        }
        // The comparison comes first because the unsigned difference would wrap for an earlier
        // stamp. Equal stamps and a gap of exactly 60 seconds pass.
        if (ctx->bLastPts && (f.u64Pts < ctx->u64LastPts || f.u64Pts - ctx->u64LastPts > kMaxGapUs)) {
            REC_LOG_ERR("frame time stamp jump: %llu after %llu\n", static_cast<unsigned long long>(f.u64Pts),
                        static_cast<unsigned long long>(ctx->u64LastPts));
            return -1;
        }
        // A file must begin with a key frame, so other pictures are dropped until one has been
        // written.
        if (!ctx->bLastPts && f.u32Kind == REC_WORK_KIND_OTHER)
            return 0;
        uint32_t elapsed = Seconds(ctx->u64StartPts, f.u64Pts);
        // Cuts only at a key frame: with 60 seconds set, one at 59.9 counts as 59 and stays, and
        // one at 61.2 ends the file with a length of 61. The last condition keeps a pack time of 0
        // from closing a file that has no picture yet.
        if (elapsed >= u32PackSec && IsKey(f.u32Kind) && ctx->bLastPts) {
            // Measured up to the present frame, although it goes into the next file, because the
            // old file's last picture lasts until then.
            req->u32TimeLen = elapsed;
            req->u32Size = REC_FILE_Close(u32List, ctx);
            // The finished entry must be stored before req is reused for the new file below.
            REC_LIST_Set(u32List, req);
            req->u32Size = 0;
            req->u32TimeLen = 0;
            memset(req->szName, 0, sizeof req->szName);
            req->u32StartTime = static_cast<uint32_t>(REC_CLOCK_Now());
            // Cleared before the open, so that after a failure REC_WORK_CloseFile finds no stamp
            // of the old file to compute a length from.
            ctx->bLastPts = false;
            if (REC_FILE_WriteOpen(u32List, ctx, req) != 0) {
                REC_LOG_ERR("open mp4 fd error\n");
                return -1;
            }
            ctx->u64StartPts = f.u64Pts;
            ctx->bVideoAdded = ctx->bAudioAdded = false;
            REC_LIST_Add(u32List, req);
        }
    }
    if (REC_FILE_Write(u32List, ctx) < 0)
        return -1;
    // Only pictures move the last stamp, so audio affects neither the jump check nor the recorded
    // length.
    if (!audio) {
        ctx->u64LastPts = f.u64Pts;
        ctx->bLastPts = true;
    }
    return 0;
}

void REC_WORK_CloseFile(uint32_t u32List, Context *ctx, REC_LIST_REQ_S *req) {
    // The reader is released even when no file was opened, as happens when no key frame came.
    if (ctx->pReader != nullptr && g_work.stOps.funcGetFrameClose != nullptr)
        g_work.stOps.funcGetFrameClose(ctx->pReader);
    ctx->pReader = nullptr;
    ctx->pu8Data = nullptr;
    if (ctx->pWriter == nullptr && ctx->fd < 0)
        return;
    // The last frame written, not the last read: a failed read clears it.
    req->u32TimeLen = ctx->bLastPts ? Seconds(ctx->u64StartPts, ctx->u64LastPts) : 0;
    req->u32Size = REC_FILE_Close(u32List, ctx);
    REC_LIST_Set(u32List, req);
    ctx->bLastPts = false;
}

extern "C" int REC_WORK_Start(void) {
    std::lock_guard<std::mutex> lock(g_startMu);
    // The card manager may call this while the module is closed; that counts as success and starts
    // nothing.
    if (!g_bOpen)
        return 0;
    // The event states are reset to idle below, which must not happen while an event thread is
    // still closing its file.
    WaitEvents();
    int rc = 0;
    for (uint32_t i = 0; i < REC_WORK_CHN_MAX; i++) {
        Channel &c = g_work.chn[i];
        if (c.bRunning)
            continue;
        // A thread that has ended still has to be joined: assigning to a joinable std::thread
        // terminates the process.
        if (c.thread.joinable())
            c.thread.join();
        c.u32Chn = i;
        // Set before the thread exists, because its loop ends as soon as it reads false.
        c.bRunning = true;
        try {
            c.thread = std::thread(NormalProc, &c);
        } catch (const std::system_error &e) {
            REC_LOG_ERR("create rec process error with %s\n", e.what());
            // Taken back so that a later start tries this channel again; the other channels are
            // started all the same.
            c.bRunning = false;
            rc = -1;
        }
    }
    for (Event &e : g_work.event)
        e.u32State = REC_WORK_STATE_IDLE;
    if (rc == 0)
        REC_LOG_PRI("record start success\n");
    return rc;
}

extern "C" int REC_WORK_Stop(void) {
    std::lock_guard<std::mutex> lock(g_startMu);
    for (Channel &c : g_work.chn) {
        if (!c.thread.joinable())
            continue;
        c.bRunning = false;
        // Returns only after the thread has closed its file, so stopping takes as long as the
        // slowest read or write under way.
        c.thread.join();
    }
    for (Event &e : g_work.event)
        e.u32State = REC_WORK_STATE_STOP;
    // Event threads close their files before the lists may go; they leave
    // their type idle, which must read "stopped" until the next start.
    WaitEvents();
    for (Event &e : g_work.event)
        e.u32State = REC_WORK_STATE_STOP;
    REC_LOG_PRI("record stop success\n");
    return 0;
}

extern "C" int REC_WORK_Init(const REC_WORK_DESC_S *pstDesc, const REC_WORK_OPS_S *pstOps) {
    if (pstDesc == nullptr || pstOps == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_work.lifeMu);
    if (g_work.bInit)
        return 0;
    g_work.stDesc = *pstDesc;
    g_work.stDesc.szStorage[sizeof g_work.stDesc.szStorage - 1] = '\0';
    // The count bounds the indexes into the fixed channel array, so a larger one is cut to its
    // size; the event count likewise.
    if (g_work.stDesc.u8ChnNum > REC_WORK_CHN_MAX)
        g_work.stDesc.u8ChnNum = REC_WORK_CHN_MAX;
    if (g_work.stDesc.u8EventNum > REC_WORK_EVENT_MAX)
        g_work.stDesc.u8EventNum = REC_WORK_EVENT_MAX;
    g_work.stOps = *pstOps;
    g_work.u8Audio = g_work.stDesc.u8Audio;
    g_work.u8PackTime = g_work.stDesc.u8PackTime;
    for (Event &e : g_work.event) {
        e.u32State = REC_WORK_STATE_IDLE;
        e.u32RecSec = e.u32TotalSec = 0;
    }
    if (REC_DISK_Init(g_work.stDesc.szStorage) != 0) {
        REC_LOG_ERR("disk init failed\n");
        // bInit is still false here, so the init can be called again.
        return -1;
    }
    for (Channel &c : g_work.chn)
        SetState(c, REC_WORK_STATE_IDLE);
    REC_LOG_SetLevel(static_cast<int>(g_work.stDesc.u32LogLevel));
    REC_LIST_Init();
    REC_REPLAY_Init();
    // Must precede the call below, which otherwise returns at once. The lists and the replay are
    // ready by then, as the new threads may use the lists immediately.
    g_bOpen = true;
    REC_WORK_Start();
    g_work.bInit = true;
    REC_LOG_PRI("record init success\n");
    return 0;
}

extern "C" void REC_WORK_Deinit(void) {
    std::lock_guard<std::mutex> lock(g_work.lifeMu);
    if (!g_work.bInit)
        return;
    g_bOpen = false;
    // Recording ends before the lists and the disk go, because closing files still updates both.
    // The replay goes before the lists, which it queries.
    REC_WORK_Stop();
    REC_REPLAY_Deinit();
    REC_LIST_Deinit();
    IPC_COMM_ExecCmd("sync");
    REC_DISK_Deinit();
    g_work.bInit = false;
}

extern "C" int REC_WORK_SetCfg(const REC_WORK_DESC_S *pstDesc) {
    if (pstDesc == nullptr || !g_work.bInit)
        return -1;
    // Only these three settings change while running; channel count and storage stay as given to
    // the init. The pack time is read again for every frame: lowering it from 10 to 5 minutes cuts
    // a file that is already 7 minutes long at its next key frame.
    g_work.stDesc.u32LogLevel = pstDesc->u32LogLevel;
    g_work.u8Audio = pstDesc->u8Audio;
    g_work.u8PackTime = pstDesc->u8PackTime;
    return 0;
}

extern "C" int REC_WORK_SetRecState(int s32Chn, int s32On) {
    if (!CardReady() || s32Chn < 0 || s32Chn >= g_work.stDesc.u8ChnNum)
        return -1;
    Channel &c = g_work.chn[s32Chn];
    std::lock_guard<std::mutex> lock(c.mu);
    uint32_t state = c.u32State;
    // A start is taken only from idle. While the thread is still closing the last file the request
    // has no effect, although 0 is returned.
    if (s32On && state == REC_WORK_STATE_IDLE)
        c.u32State = REC_WORK_STATE_START;
    else if (!s32On && (state == REC_WORK_STATE_START || state == REC_WORK_STATE_RECORDING))
        c.u32State = REC_WORK_STATE_STOP;
    return 0;
}
