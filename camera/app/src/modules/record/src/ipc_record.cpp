// Recording service: starts the recorder with the media frame buffers as its
// frame source, switches continuous recording by the weekly schedule
// ("RecCheck") and takes changes of the record configuration.
#include "ipc_record.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_dbg_log.h"
#include "ipc_mbuffer.h"
#include "ipc_video.h"
#include "rec_clock.h"

namespace {

// Connects the recorder to the camera's buffers, video capture and stored configuration. The init
// hands the recorder a table of callbacks for opening, reading and closing frame readers and for
// taking photos, then starts the "RecCheck" thread. Each round, that thread copies the enable bits
// and weekly timing out of g_svc and switches the channels by local time. A configuration change
// replaces the values in g_svc, so the thread picks it up on a later round. On shutdown the thread
// is joined before the recorder is taken down.
constexpr uint32_t kLogLevel = 3;
constexpr char kStorage[] = "mmcblk0";

struct Service {
    // The enable bits and the timing: written by the store's set path,
    // read by "RecCheck" every round; one lock so a round never sees half
    // a new schedule.
    std::mutex mu;
    // Bit n enables channel n: 1 is channel 0 alone, 2 is channel 1 alone, 3 is both.
    uint32_t u32Enable = 0;
    // Indexed by tm_wday, so entry 0 is Sunday.
    IPC_CFG_TIME_S astTiming[IPC_CFG_RECORD_TIMING_NUM]{};

    std::atomic<bool> bRunning{false};
    pthread_t thread{};
    std::mutex waitMu;  // lets the deinit cut a round's sleep short
    std::condition_variable waitCv;
};

Service g_svc;

int SetNewest(void *pReader) {
    return IPC_MBUFFER_SetNewestFrame(static_cast<MBUFFER_READER_S *>(pReader));
}

int SetOldest(void *pReader) {
    return IPC_MBUFFER_SetOldestFrame(static_cast<MBUFFER_READER_S *>(pReader));
}

// Channel count of the recorder: the second sensor only when it is a
// picture sensor, not the depth sensor.
uint8_t ChannelCount(const IPC_CFG_CAPABILITY_S &cap) {
    // A value of 0 also gives one channel, so the recorder is never set up with none.
    if (cap.u8SnsEnable <= 1)
        return 1;
    return cap.u8TOFSns == 0 ? 2 : 1;
}

// Whether the slot asks for recording at s seconds after local midnight.
bool SlotOn(const IPC_CFG_TIME_S &slot, uint32_t s) {
    if (slot.u32Enable == 0)
        return false;
    // The start is included and the end is not: 28800 to 64800 records from 08:00:00 through
    // 17:59:59.
    if (slot.u32Start < slot.u32End)
        return slot.u32Start <= s && s < slot.u32End;
    // Wraps past midnight within the same weekday; start == end is the whole day.
    return !(slot.u32End <= s && s < slot.u32Start);
}

// Sleeps ms unless the deinit wakes it; false once stopping.
bool Pause(int ms) {
    std::unique_lock<std::mutex> lock(g_svc.waitMu);
    // wait_for returns the value of the predicate, which is checked before sleeping too, so a stop
    // requested earlier ends the pause at once.
    return !g_svc.waitCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return !g_svc.bRunning.load(); });
}

// One round: disabled channels are forced off first, then the enabled ones follow today's slot.
// The states are set again every round, so a changed schedule needs no extra signal.
void CheckRound() {
    uint32_t enable;
    IPC_CFG_TIME_S timing[IPC_CFG_RECORD_TIMING_NUM];
    {
        // Copy under the lock and work on the copy, so a configuration change never waits for the
        // recorder calls or the sleep below.
        std::lock_guard<std::mutex> lock(g_svc.mu);
        enable = g_svc.u32Enable;
        memcpy(timing, g_svc.astTiming, sizeof timing);
    }
    if ((enable & 1u) == 0) {
        REC_WORK_SetRecState(0, 0);
        if ((enable & 2u) == 0) {
            REC_WORK_SetRecState(1, 0);
            // With both channels off the clock is not consulted, and the shorter sleep notices a
            // newly enabled channel sooner.
            Pause(500);
            return;
        }
    } else if ((enable & 2u) == 0) {
        REC_WORK_SetRecState(1, 0);
    }
    time_t now = REC_CLOCK_Now();
    struct tm tm {};
    localtime_r(&now, &tm);
    // Seconds since local midnight by the wall clock: 13:30:05 gives 13 * 3600 + 30 * 60 + 5 =
    // 48605.
    uint32_t s = static_cast<uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    // The weekday is range-checked before it indexes the table; outside the table the schedule
    // counts as off.
    bool on = tm.tm_wday >= 0 && tm.tm_wday < IPC_CFG_RECORD_TIMING_NUM && SlotOn(timing[tm.tm_wday], s);
    for (int chn = 0; chn < REC_WORK_CHN_MAX; ++chn)
        if ((enable & (1u << chn)) != 0)
            REC_WORK_SetRecState(chn, on ? 1 : 0);
    Pause(1000);
}

void *CheckTask(void *) {
    pthread_setname_np(pthread_self(), "RecCheck");
    while (g_svc.bRunning)
        CheckRound();
    return nullptr;
}

void KeepSchedule(const IPC_CFG_RECORD_S &rec) {
    std::lock_guard<std::mutex> lock(g_svc.mu);
    g_svc.u32Enable = rec.u32Enable;
    memcpy(g_svc.astTiming, rec.astTiming, sizeof g_svc.astTiming);
}

}  // namespace

// Both configurations are read before anything starts, so a -1 leaves neither the recorder nor the
// thread running.
extern "C" int IPC_RECORD_Init(void) {
    IPC_CFG_RECORD_S rec{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec) != 0) {
        IPC_LOG_ERR(SYSTEM, "get storage config failed!\n");
        return -1;
    }
    IPC_CFG_CAPABILITY_S cap{};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(SYSTEM, "get capability config failed!\n");
        return -1;
    }
    REC_WORK_DESC_S desc{};
    desc.u32LogLevel = kLogLevel;
    desc.u8ChnNum = ChannelCount(cap);
    desc.u8EventNum = REC_WORK_EVENT_MAX;
    desc.u8Audio = rec.u8AudioRec;
    desc.u8PackTime = rec.u8PackTime;
    snprintf(desc.szStorage, sizeof desc.szStorage, "%s", kStorage);
    REC_WORK_OPS_S ops{};
    ops.funcGetFrameOpen = IPC_RECORD_OpenReader;
    ops.funcGetFrameClose = IPC_RECORD_CloseReader;
    ops.funcGetFrame = IPC_RECORD_ReadFrame;
    ops.funcSetNewest = SetNewest;
    ops.funcSetOldest = SetOldest;
    ops.funcCapturePic = IPC_RECORD_CapturePic;
    // No card yet is no failure: the card manager waits for one.
    REC_WORK_Init(&desc, &ops);
    // Must come before the thread starts: the first round would otherwise see zeroed enable bits
    // and switch both channels off.
    KeepSchedule(rec);
    // The exchange lets only one caller create the thread; a repeated init just renews the
    // schedule.
    if (!g_svc.bRunning.exchange(true)) {
        int err = pthread_create(&g_svc.thread, nullptr, CheckTask, nullptr);
        if (err != 0) {
            // Cleared again so that the deinit does not join a thread that was never created.
            g_svc.bRunning = false;
            IPC_LOG_ERR(SYSTEM, "create rec check timer error with %s\n", strerror(err));
        }
    }
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_RECORD, 0, IPC_RECORD_Refresh);
    return 0;
}

extern "C" void IPC_RECORD_Deinit(void) {
    if (g_svc.bRunning) {
        {
            // The flag changes under waitMu so it cannot slip in between the sleeper's predicate
            // check and its wait, where the notify would be lost and the sleep run to its end.
            std::lock_guard<std::mutex> lock(g_svc.waitMu);
            g_svc.bRunning = false;
        }
        g_svc.waitCv.notify_all();
        // After the join no round can call into the recorder, which the next step shuts down.
        pthread_join(g_svc.thread, nullptr);
    }
    REC_WORK_Deinit();
}

extern "C" int IPC_RECORD_Refresh(int s32Chn, const void *pParam) {
    if (pParam == nullptr) {
        IPC_LOG_ERR(SYSTEM, "refresh rec failed with config is null\n");
        return -1;
    }
    IPC_CFG_RECORD_S cur{};
    // The comparison below relies on the store still returning the previous values while this
    // callback runs. An unchanged configuration ends with -2 and leaves the recorder and schedule
    // alone.
    if (IPC_CFG_GetParam(s32Chn, IPC_CFG_PARAM_RECORD, 0, &cur) != 0) {
        IPC_LOG_ERR(SYSTEM, "get record config failed!\n");
        return -1;
    }
    IPC_CFG_RECORD_S rec;
    // pParam is untyped, so the caller must pass a complete IPC_CFG_RECORD_S.
    memcpy(&rec, pParam, sizeof rec);
    if (memcmp(&cur, &rec, sizeof rec) == 0) {
        IPC_LOG_WRN(SYSTEM, "record config not change\n");
        return -2;
    }
    // Only log level, audio and pack time are filled in; channel count, event count and storage
    // stay zero in this descriptor.
    REC_WORK_DESC_S desc{};
    desc.u32LogLevel = kLogLevel;
    desc.u8Audio = rec.u8AudioRec;
    desc.u8PackTime = rec.u8PackTime;
    REC_WORK_SetCfg(&desc);
    KeepSchedule(rec);
    return 0;
}

extern "C" int IPC_RECORD_CapturePicCb(const unsigned char *pu8Data, unsigned int u32Len, void *pUser) {
    REC_RECORD_PIC_CTX *ctx = static_cast<REC_RECORD_PIC_CTX *>(pUser);
    // The size limit is the only bound on the copy, so pu8Buf must have room for
    // REC_WORK_PHOTO_MAX bytes. A rejected picture leaves size 0, not a stale length.
    if (pu8Data == nullptr || u32Len == 0 || ctx == nullptr || ctx->pu8Buf == nullptr ||
        u32Len > REC_WORK_PHOTO_MAX) {
        if (ctx != nullptr)
            ctx->s32Size = 0;
        return -1;
    }
    memcpy(ctx->pu8Buf, pu8Data, u32Len);
    ctx->s32Size = static_cast<int32_t>(u32Len);
    return 0;
}

extern "C" int IPC_RECORD_CapturePic(int s32Chn, uint8_t *pu8Buf, int32_t *ps32Size) {
    if (pu8Buf == nullptr || ps32Size == nullptr) {
        IPC_LOG_ERR(SYSTEM, "param error\n");
        return -1;
    }
    // The context lives on this stack frame and its size is read right after the call, so the
    // callback has to run before IPC_VIDEO_Capture returns.
    REC_RECORD_PIC_CTX ctx{pu8Buf, 0};
    if (IPC_VIDEO_Capture(s32Chn, &ctx, IPC_RECORD_CapturePicCb) < 0) {
        IPC_LOG_ERR(SYSTEM, "video capture photo error\n");
        *ps32Size = ctx.s32Size;
        return -1;
    }
    *ps32Size = ctx.s32Size;
    return 0;
}

extern "C" void *IPC_RECORD_OpenReader(int s32Chn) {
    // Channel 0 reads buffer 0 and channel 1 reads buffer 2.
    return IPC_MBUFFER_OpenRead(s32Chn * 2);
}

extern "C" void IPC_RECORD_CloseReader(void *pReader) {
    IPC_MBUFFER_CloseRead(static_cast<MBUFFER_READER_S *>(pReader));
}

extern "C" int IPC_RECORD_ReadFrame(void *pReader, uint8_t **ppu8Data, uint32_t *pu32Len,
                                    REC_WORK_FRAME_S *pstFrame) {
    if (pstFrame == nullptr || ppu8Data == nullptr || pu32Len == nullptr)
        return 0;
    // A null buffer: the reader hands out its own, no copy.
    char *data = nullptr;
    int len = 0;
    MBUFFER_FRAME_HEAD_S head{};
    int ret = IPC_MBUFFER_ReadFrame(static_cast<MBUFFER_READER_S *>(pReader), &data, &len, &head);
    // Zero and negative results pass through and the caller's outputs stay untouched.
    if (ret <= 0)
        return ret;
    REC_WORK_FRAME_S f{};
    if (head.u32FrameType == MBUFFER_FRAME_TYPE_VIDEO) {
        // A codec outside the known range leaves u32Codec at 0 and the frame is still delivered.
        if (head.u8VideoCodec >= MBUFFER_VIDEO_CODEC_H264 && head.u8VideoCodec <= MBUFFER_VIDEO_CODEC_MJPEG)
            f.u32Codec = head.u8VideoCodec;
        if (head.u8FrameKind <= MBUFFER_VIDEO_KIND_JPEG)
            f.u32Kind = head.u8FrameKind;
        // Width sits in the upper half and height in the lower: 0x07800438 is 1920 by 1080.
        f.u16Width = static_cast<uint16_t>(head.u32PicSize >> 16);
        f.u16Height = static_cast<uint16_t>(head.u32PicSize & 0xffffu);
        f.u32Rate = head.u8FrameRate;
    } else {
        // Audio codecs are shifted to the recorder's own numbering, keeping their order from G711A
        // on; video codec numbers pass unchanged.
        if (head.u8AudioCodec >= MBUFFER_AUDIO_CODEC_G711A && head.u8AudioCodec <= MBUFFER_AUDIO_CODEC_AAC)
            f.u32Codec = REC_WORK_ACODEC_G711A + (head.u8AudioCodec - MBUFFER_AUDIO_CODEC_G711A);
        f.u32Kind = REC_WORK_KIND_AUDIO;
        // Audio frames reuse the picture fields: width carries the bit width, height the channel
        // count and rate the sample rate.
        f.u16Width = head.u8BitWidth;
        f.u16Height = head.u8Channels;
        f.u32Rate = head.u32SampleRate;
    }
    // The length comes from the frame head, not from len, and the same value is the return value.
    f.u32Len = head.u32PayloadLen;
    f.u64Pts = head.u64Pts;
    *pstFrame = f;
    *ppu8Data = reinterpret_cast<uint8_t *>(data);
    *pu32Len = head.u32PayloadLen;
    return static_cast<int>(head.u32PayloadLen);
}
