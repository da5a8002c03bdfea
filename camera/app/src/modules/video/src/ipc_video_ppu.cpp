// Post-processing channels: the channel table of both groups, binds to the
// ISP channels, frames handed out with a count of those held, and lens
// correction with rotation.
#include "ipc_video_ppu.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "ipc_dbg_log.h"
#include "ipc_video_isp.h"
#include "vxi_ppu.h"
#include "vxi_sys.h"

namespace {

// How long a frame request waits for the channel's next picture.
constexpr int32_t kFrameWaitMs = 1000;
// One step of the wait in Drain. With kStopWaitPolls at 300 the wait lasts about 3 s at most,
// longer than kFrameWaitMs, so a request that gets no picture times out and leaves the count
// before the stop gives up.
constexpr useconds_t kStopPollUs = 10000;
// A stop gives a holder this long to give its frames back: the callers run
// under the configuration store's lock, which no frame holder may pin.
constexpr int kStopWaitPolls = 300;

// State of one channel. The atomic members are shared between the frame takers and the calls that
// start and stop the channel; the others are plain settings. Width and height of 0 mean the
// channel takes the size of its source.
struct PpuChn {
    uint8_t srcSns = 0, srcIsp = 0, enabled = 0;
    std::atomic<uint8_t> started{0}; /* read by the frame takers */
    int rotate = 0;                  /* 0 none, 1 90, 2 180, 3 270 degrees */
    int parent = 0;                  /* extended channels */
    unsigned int width = 0, height = 0, format = 0, srcFps = 0, dstFps = 0;
    // Frames handed out and not yet released, plus requests still waiting in IPC_PPU_GetFrame.
    std::atomic<int> held{0};
    // Set by Drain and left set after a successful stop, so new requests are refused until
    // IPC_PPU_Start clears it.
    std::atomic<int> stop{0};
    std::atomic<bool> absentLogged{false}; /* "not create" said once until the next start */
};

// init turns true only once every enabled channel has started, and IPC_PPU_Init fills the table
// from scratch before that.
struct PpuTable {
    bool init = false;
    PpuChn chn[IPC_PPU_GRP_NUM][IPC_PPU_CHN_NUM];
};

PpuTable g_ppu;

// Extended channels take their picture from a parent channel of the same group and have no bind of
// their own, so most calls branch on this.
bool IsExt(int c) {
    return c >= VXI_PPU_MAX_PHY_CHN;
}

// Range check and lookup only: the slot comes back even when the channel is disabled or stopped,
// so callers test those flags themselves.
PpuChn *Chn(int g, int c) {
    if (g < 0 || g >= IPC_PPU_GRP_NUM) {
        IPC_LOG_ERR(VIDEO, "ppu grp (%d) is error\n", g);
        return nullptr;
    }
    if (c < 0 || c >= IPC_PPU_CHN_NUM) {
        IPC_LOG_ERR(VIDEO, "ppu chn (%d) is error\n", c);
        return nullptr;
    }
    return &g_ppu.chn[g][c];
}

// "ppu chn not create", once until the channel starts: idle frame takers
// poll a missing channel every few milliseconds.
void LogAbsent(PpuChn &ch) {
    // The exchange sets the flag and reads the old value in one step, so of several takers
    // arriving together just one writes the line.
    if (!ch.absentLogged.exchange(true))
        IPC_LOG_ERR(VIDEO, "ppu chn not create\n");
}

// A started channel, or null with "ppu chn not create".
PpuChn *Started(int g, int c) {
    PpuChn *ch = Chn(g, c);
    if (ch && !ch->started) {
        LogAbsent(*ch);
        return nullptr;
    }
    return ch;
}

// Sets the stop flag and waits for the frames held to come back, at most
// kStopWaitPolls steps; false (flag cleared, frames keep flowing) when they
// did not.
bool Drain(int g, int c, PpuChn &ch) {
    ch.stop = 1;
    // The count is tested before the first sleep, so a channel with no frames out stops at once.
    // The limit is tested after the count, so a frame returned during the last sleep still lets
    // the stop succeed.
    for (int i = 0; ch.held.load() > 0; i++) {
        if (i == kStopWaitPolls) {
            // Without this a failed stop would leave the channel started but refusing every
            // request.
            ch.stop = 0;
            IPC_LOG_ERR(VIDEO, "ppugrp(%d) ppuchn(%d) stop failed: %d frames held\n", g, c, ch.held.load());
            return false;
        }
        usleep(kStopPollUs);
    }
    return true;
}

// Cleared member by member because the atomics make the struct non-assignable. The held count is
// zeroed as well, which drops frames still counted after a forced stop.
void Reset(PpuChn &ch) {
    ch.srcSns = ch.srcIsp = ch.enabled = 0;
    ch.started = 0;
    ch.rotate = ch.parent = 0;
    ch.width = ch.height = ch.format = ch.srcFps = ch.dstFps = 0;
    ch.held = 0;
    ch.stop = 0;
    ch.absentLogged = false;
}

// The source is named by sensor and by channel within that sensor, not by the flat 3 * g + c index
// that the IPC_ISP calls take.
void Endpoints(int g, int c, const PpuChn &ch, VXI_CHN_S *src, VXI_CHN_S *dst) {
    *src = {VXI_ID_ISP, ch.srcSns, ch.srcIsp};
    *dst = {VXI_ID_PPU, g, c};
}

// The size is passed apart from ch so that IPC_PPU_SetChnSize can hand the library swapped sides
// while ch keeps the unturned ones.
VXI_PPU_EXT_CHN_ATTR_S ExtAttr(int g, int c, const PpuChn &ch, unsigned int w, unsigned int h) {
    return {g, c, ch.parent, w, h, ch.format, ch.srcFps, ch.dstFps};
}

// A group is used when its bit in u8SnsEnable is set, except group 1 when u8TOFSns is nonzero.
// With u8SnsEnable 3 and u8TOFSns 1, only group 0 gets channels.
bool InUse(const IPC_CFG_CAPABILITY_S *cap, int s) {
    return ((cap->u8SnsEnable >> s) & 1) && !(s == 1 && cap->u8TOFSns);
}

// Stops one channel. With force (the shut-down) a frame still held after
// the wait does not keep the channel bound; its late release is ignored.
int StopChn(int g, int c, bool force) {
    PpuChn *ch = Chn(g, c);
    if (ch == nullptr)
        return -1;
    if (!ch->started || !ch->enabled) {
        IPC_LOG_WRN(VIDEO, "ppugrp(%d) ppuchn(%d) not create or not enable\n", g, c);
        return 0;
    }
    // Frames are drained before the unbind. Without force, a timeout returns -1 with the channel
    // still started and bound, so the caller can try again.
    if (!Drain(g, c, *ch) && !force)
        return -1;
    if (!IsExt(c)) {
        VXI_CHN_S src, dst;
        Endpoints(g, c, *ch, &src, &dst);
        if (VXI_SYS_UnBind(&src, &dst) != 0)
            IPC_LOG_ERR(VIDEO, "VXI_SYS_UnBind(ISP-PPU) failed!\n");
    }
    // Cleared after the drain, because IPC_PPU_ReleaseFrame turns away calls on a channel that is
    // not started and the count could then never fall.
    ch->started = 0;
    IPC_LOG_PRI(VIDEO, "ppugrp(%d) ppuchn(%d) stop success\n", g, c);
    return 0;
}

// Lens calibration of one input size: fx, fy, cx, cy, then the distortion
// coefficients in the order the library takes them.
struct Calib {
    unsigned int w, h;
    int count;
    double v[12];
};

// Matched by exact input size, with no scaling between entries. The count differs: three sizes
// carry 9 values and 2560 x 1440 carries 12.
const Calib kCalib[] = {
    {1920,
     1080,
     9,
     {2624.78632, 2578.78726, 992.713622, 451.927511, -0.65921034, 0.46230114, 0.40636996, 0.01072656,
      0.00228178}},
    {1280,
     720,
     9,
     {1759.31407, 1732.83727, 667.715164, 294.52042, -0.672242229, 0.531622998, -0.0370704806, 0.0121662533,
      3.60954944e-05}},
    {640,
     360,
     9,
     {806.32873751, 805.87914298, 331.98888267, 163.19721724, -0.60139505, 0.80256037, -1.58043617, 0.0018202,
      -0.00384855}},
    {2560,
     1440,
     12,
     {3210.55665, 3207.86953, 1275.9238, 717.769761, -18.4385669, 89.2665634, -3.5290732, -0.00113909274,
      0.00156643871, -17.8794803, 78.9906458, 45.8303326}},
};

// The record is filled as an array of 32-bit words and copied over the library's struct, so the
// assertion below must hold for the copy to cover it exactly.
constexpr int kLdcWords = 272;
static_assert(sizeof(VXI_PPU_LDC_ATTR_S) == kLdcWords * 4, "correction record is 272 words");

// Stores the bit pattern of the float; a plain assignment would convert 1.0f to the integer 1.
void PutFloat(uint32_t *words, int i, float f) {
    memcpy(&words[i], &f, sizeof(f));
}

// The correction record of one channel (input w x h, output W x H).
VXI_PPU_LDC_ATTR_S LdcRecord(int ldc, int level, int rotate, unsigned int w, unsigned int h, unsigned int W,
                             unsigned int H) {
    uint32_t r[kLdcWords] = {};
    // Rotation goes through the same record as the lens correction, so either one switches it on.
    r[0] = (rotate || ldc) ? 1 : 0;
    r[2] = 1;
    r[3] = w;
    r[4] = h;
    r[8] = 1;
    r[9] = W;
    r[10] = H;
    r[11] = 4;
    r[14] = rotate == 1 ? 90 : rotate == 3 ? 270 : rotate == 2 ? 180 : 0;
    PutFloat(r, 15, 1.0f);
    PutFloat(r, 16, 1.0f);
    PutFloat(r, 17, 1.0f);
    if (ldc != 0) {
        r[11] = 0;
        r[7] = 120;
        // Mode 2 derives both factors from the level: level 2 gives 1.4 + 0.2 = 1.6. Mode 1 leaves
        // them at 1.0 and sets word 242 instead.
        if (ldc == 2) {
            PutFloat(r, 16, 1.4f + 0.1f * static_cast<float>(level));
            PutFloat(r, 17, 1.4f + 0.1f * static_cast<float>(level));
        } else if (ldc == 1) {
            r[242] = 1;
        }
        const Calib *cal = nullptr;
        for (const Calib &k : kCalib)
            if (k.w == w && k.h == h)
                cal = &k;
        if (cal) {
            // The values are doubles and take two words each: 9 of them fill words 40 to 57, 12
            // fill words 40 to 63.
            memcpy(&r[40], cal->v, sizeof(double) * cal->count);
        } else {
            IPC_LOG_ERR(VIDEO, "ppu resolution (%d, %d) not support\n", w, h);
            // An input size without calibration gets word 11 back to the value used when ldc is 0,
            // and the mode 1 word is cleared.
            r[242] = 0;
            r[11] = 4;
        }
    }
    const uint32_t region[10] = {0, W - 1, 0, H - 1, 0, W - 1, 0, H - 1, 32, 32};
    memcpy(&r[190], region, sizeof(region));
    r[243] = r[244] = 16;
    VXI_PPU_LDC_ATTR_S attr;
    memcpy(&attr, r, sizeof(attr));
    return attr;
}

}  // namespace

extern "C" int IPC_PPU_Init(const IPC_CFG_CAPABILITY_S *cap, const IPC_CFG_VIDEO_S *video) {
    if (cap == nullptr || video == nullptr) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    if (g_ppu.init) {
        IPC_LOG_ERR(VIDEO, "ppu chn is initialized !\n");
        return 0;
    }
    for (auto &grp : g_ppu.chn)
        for (PpuChn &ch : grp)
            Reset(ch);
    // Fills in the settings only; nothing reaches the library until the start loop below.
    for (int g = 0; g < IPC_PPU_GRP_NUM; g++) {
        if (!InUse(cap, g))
            continue;
        PpuChn *chn = g_ppu.chn[g];
        auto sns = static_cast<uint8_t>(g);
        if (cap->u32AlarmViDev == static_cast<unsigned int>(g)) {
            chn[0].enabled = 1;
            chn[0].srcSns = sns;
            chn[0].srcIsp = 0;  // size, format and rates 0: those of its source
        }
        // Flat ISP index of the group's channel 2: 2 for group 0, 5 for group 1.
        int mainIsp = 3 * g + 2;
        int fps = IPC_ISP_ChnGetFps(mainIsp);
        unsigned int ispFps = fps > 0 ? static_cast<unsigned int>(fps) : 0;
        PpuChn &main = chn[2];
        main.enabled = 1;
        main.srcSns = sns;
        main.srcIsp = 2;
        IPC_ISP_ChnGetSize(mainIsp, &main.width, &main.height);
        main.format = IPC_PIXEL_FORMAT_YUV_SP420;
        main.srcFps = main.dstFps = ispFps;
        if (cap->u8VoutEnable) {
            PpuChn &vo = chn[3];
            vo.enabled = 1;
            vo.srcSns = sns;
            vo.parent = 2;
            vo.width = video->stVout.u16ImageWidth;
            vo.height = video->stVout.u16ImageHeight;
            vo.format = IPC_PIXEL_FORMAT_YUV_SP420;
            vo.srcFps = ispFps;
            // The output rate never exceeds what the ISP delivers: a configured 30 with an ISP
            // rate of 25 gives 25.
            vo.dstFps = video->stVout.u32FrameRate < ispFps ? video->stVout.u32FrameRate : ispFps;
        }
    }
    // Walks the whole table, since starting a disabled channel only warns and returns 0. Ascending
    // order starts channel 2 before channel 3, which names it as parent.
    for (int g = 0; g < IPC_PPU_GRP_NUM; g++)
        for (int c = 0; c < IPC_PPU_CHN_NUM; c++)
            if (IPC_PPU_Start(g, c) != 0) {
                IPC_LOG_ERR(VIDEO, "vi(%d) ppu(%d) start failed\n", g, c);
                // No channel stays bound behind a failed start.
                for (int k = g * IPC_PPU_CHN_NUM + c - 1; k >= 0; k--)
                    IPC_PPU_Stop(k / IPC_PPU_CHN_NUM, k % IPC_PPU_CHN_NUM);
                return -1;
            }
    g_ppu.init = true;
    IPC_LOG_PRI(VIDEO, "ppu chn init success\n");
    return 0;
}

extern "C" int IPC_PPU_UnInit(void) {
    if (!g_ppu.init) {
        IPC_LOG_ERR(VIDEO, "ppu chn is not init !\n");
        return 0;
    }
    for (int g = 0; g < IPC_PPU_GRP_NUM; g++)
        for (int c = 0; c < IPC_PPU_CHN_NUM; c++)
            if (g_ppu.chn[g][c].enabled) {
                StopChn(g, c, true);
                // Cleared after StopChn, which skips a channel that is not enabled.
                g_ppu.chn[g][c].enabled = 0;
            }
    g_ppu.init = false;
    IPC_LOG_PRI(VIDEO, "ppu chn uninit success\n");
    return 0;
}

extern "C" int IPC_PPU_Start(int g, int c) {
    PpuChn *ch = Chn(g, c);
    if (ch == nullptr)
        return -1;
    if (ch->started || !ch->enabled) {
        IPC_LOG_WRN(VIDEO, "ppugrp(%d) ppuchn(%d) already create or not enable\n", g, c);
        return 0;
    }
    // Clears the flag left by the last successful stop; otherwise every frame request after a
    // restart would be refused.
    ch->stop = 0;
    int32_t ret;
    if (!IsExt(c)) {
        VXI_PPU_CHN_ATTR_S attr = {ch->width, ch->height, ch->format, ch->srcFps, ch->dstFps};
        if ((ret = VXI_PPU_SetChnAttr(g, c, &attr)) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_PPU_SetChnAttr error failed with %#x\n", ret);
            return -1;
        }
        VXI_CHN_S src, dst;
        Endpoints(g, c, *ch, &src, &dst);
        if (VXI_SYS_Bind(&src, &dst) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_Bind(ISP-PPU) failed!\n");
            return -1;
        }
    } else {
        VXI_PPU_EXT_CHN_ATTR_S attr = ExtAttr(g, c, *ch, ch->width, ch->height);
        if ((ret = VXI_PPU_SetExtChnAttr(g, c, &attr)) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_PPU_SetExtChnAttr error failed with %#x\n", ret);
            return -1;
        }
    }
    ch->absentLogged = false;
    // Set last, so a frame taker is let in only once the channel is configured and, if physical,
    // bound.
    ch->started = 1;
    IPC_LOG_PRI(VIDEO, "ppugrp(%d) ppuchn(%d) start success\n", g, c);
    return 0;
}

extern "C" int IPC_PPU_Stop(int g, int c) {
    return StopChn(g, c, false);
}

// Returns the frame's size in bytes, or 0 when there is none. Each nonzero return leaves the held
// count raised by one, and the caller must give the frame back through IPC_PPU_ReleaseFrame or a
// later stop waits in vain.
extern "C" unsigned int IPC_PPU_GetFrame(int g, int c, IPC_VIDEO_FRAME_S *frame) {
    PpuChn *ch = Chn(g, c);
    if (ch == nullptr || frame == nullptr)
        return 0;
    if (!ch->started) {
        LogAbsent(*ch);
        return 0;
    }
    // Counted before the stop flag is looked at: a stop either sees this
    // request in the count and waits for it, or this request sees the flag.
    ch->held++;
    if (ch->stop.load()) {
        ch->held--;
        IPC_LOG_ERR(VIDEO, "ppu chn stop\n");
        return 0;
    }
    int32_t ret = VXI_PPU_GetChnFrame(g, c, frame, kFrameWaitMs);
    if (ret != 0) {
        ch->held--;
        IPC_LOG_ERR(VIDEO, "VXI_PPU_GetChnFrame failed with %#x\n", ret);
        return 0;
    }
    // Computed from the library's own dimensions, before they are overwritten below.
    unsigned int size = IPC_VIDEO_CalcFrameSize(frame->u32Width, frame->u32Height, frame->enPixelFormat);
    if (ch->width != 0 && ch->height != 0) {  // a channel of size 0 follows its source
        // An extended channel of a turned parent delivers its picture turned.
        const PpuChn &parent = g_ppu.chn[g][ch->parent];
        // A physical channel needs no swap here, as its stored size is already the turned one. An
        // extended channel keeps its unturned size: 1280 x 720 under a parent turned by 90 degrees
        // is reported as 720 x 1280.
        bool turned = IsExt(c) && (parent.rotate == 1 || parent.rotate == 3);
        frame->u32Width = turned ? ch->height : ch->width;
        frame->u32Height = turned ? ch->width : ch->height;
        frame->u32Stride[0] = frame->u32Width;
    }
    return size;
}

extern "C" int IPC_PPU_ReleaseFrame(int g, int c, IPC_VIDEO_FRAME_S *frame) {
    PpuChn *ch = Chn(g, c);
    if (ch == nullptr)
        return -1;
    if (!ch->started) {
        IPC_LOG_ERR(VIDEO, "ppu chn not create\n");
        return -1;
    }
    if (frame == nullptr)
        return 0;
    int32_t ret = VXI_PPU_ReleaseChnFrame(g, c, frame);
    if (ret != 0)
        IPC_LOG_ERR(VIDEO, "VXI_PPU_ReleaseChnFrame failed with %#x\n", ret);
    // The count falls even when the library call failed, so that a stop is not held up. The
    // exchange retries if another thread changed the count and never takes it below zero.
    int held = ch->held.load();
    while (held > 0 && !ch->held.compare_exchange_weak(held, held - 1)) {
    }
    return ret == 0 ? 0 : -1;
}

extern "C" int IPC_PPU_GetChnStatus(int g, int c) {
    if (!g_ppu.init) {
        IPC_LOG_ERR(VIDEO, "ppu chn not init\n");
        return -1;
    }
    PpuChn *ch = Chn(g, c);
    return ch ? static_cast<int>(ch->started) : -1;
}

// Gives the code 0 to 3, not degrees. Before initialization the answer is 0, as for an unturned
// channel; an index out of range gives -1.
extern "C" int IPC_PPU_GetChnRotate(int g, int c) {
    if (!g_ppu.init) {
        IPC_LOG_ERR(VIDEO, "ppu chn not init\n");
        return 0;
    }
    PpuChn *ch = Chn(g, c);
    return ch ? ch->rotate : -1;
}

extern "C" int IPC_PPU_GetChnSize(int g, int c, unsigned int *w, unsigned int *h) {
    PpuChn *ch = Started(g, c);
    if (ch == nullptr || w == nullptr || h == nullptr)
        return -1;
    *w = ch->width;
    *h = ch->height;
    // The stored size of an extended channel stays unturned, so the library is asked for the one
    // in force. If that fails, the stored size is returned and the call still succeeds.
    if (IsExt(c)) {
        VXI_PPU_EXT_CHN_ATTR_S attr;
        int32_t ret = VXI_PPU_GetExtChnAttr(g, c, &attr);
        if (ret != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_PPU_GetExtChnAttr failed with %#x\n", ret);
        } else {
            *w = attr.u32Width;
            *h = attr.u32Height;
        }
    }
    return 0;
}

// For physical channels only. The parent's rotate must be up to date before the call, because it
// decides whether the extended channels get their sides swapped: a stored 640 x 360 is sent as 360
// x 640.
extern "C" int IPC_PPU_SetChnSize(int g, int c, unsigned int w, unsigned int h) {
    if (IsExt(c)) {
        IPC_LOG_ERR(VIDEO, "ppu chn (%d) is error\n", c);
        return -1;
    }
    PpuChn *ch = Started(g, c);
    if (ch == nullptr)
        return -1;
    VXI_PPU_CHN_ATTR_S attr = {w, h, ch->format, ch->srcFps, ch->dstFps};
    int32_t ret = VXI_PPU_SetChnAttr(g, c, &attr);
    if (ret != 0) {
        IPC_LOG_ERR(VIDEO, "VXI_PPU_SetChnAttr error failed with %#x\n", ret);
        return -1;
    }
    // Extended channels of this parent keep their size, turned with the parent.
    bool turned = ch->rotate == 1 || ch->rotate == 3;
    for (int e = VXI_PPU_MAX_PHY_CHN; e < IPC_PPU_CHN_NUM; e++) {
        const PpuChn &ext = g_ppu.chn[g][e];
        if (!ext.started || ext.parent != c)
            continue;
        VXI_PPU_EXT_CHN_ATTR_S ea =
            ExtAttr(g, e, ext, turned ? ext.height : ext.width, turned ? ext.width : ext.height);
        if ((ret = VXI_PPU_SetExtChnAttr(g, e, &ea)) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_PPU_SetExtChnAttr failed with %#x\n", ret);
            break;
        }
    }
    // Stored only after the library accepted the size, so a refused change leaves the old one in
    // place.
    ch->width = w;
    ch->height = h;
    return 0;
}

// Sets the source and target rate to the same value and keeps both, so a later size change does
// not bring back the old rate.
extern "C" int IPC_PPU_SetFrameRate(int g, int c, unsigned int fps) {
    PpuChn *ch = Started(g, c);
    if (ch == nullptr)
        return -1;
    int32_t ret;
    if (!IsExt(c)) {
        VXI_PPU_CHN_ATTR_S attr = {ch->width, ch->height, ch->format, fps, fps};
        if ((ret = VXI_PPU_SetChnAttr(g, c, &attr)) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_PPU_SetChnAttr error failed with %#x\n", ret);
            return -1;
        }
    } else {
        VXI_PPU_EXT_CHN_ATTR_S attr = {g, c, ch->parent, ch->width, ch->height, ch->format, fps, fps};
        if ((ret = VXI_PPU_SetExtChnAttr(g, c, &attr)) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_PPU_SetExtChnAttr error failed with %#x\n", ret);
            return -1;
        }
    }
    ch->srcFps = ch->dstFps = fps;
    return 0;
}

// Works in two passes: the first settles one rotation that suits all started physical channels,
// the second applies it with the lens correction. Errors are only logged and the result is 0 in
// every case.
extern "C" int IPC_PPU_SetDewarpAttr(int g, int ldc, int level, int rotate) {
    if (g < 0 || g >= IPC_PPU_GRP_NUM) {
        IPC_LOG_ERR(VIDEO, "ppu grp (%d) is error\n", g);
        return 0;
    }
    // A turn needs the turned side in whole blocks of 16 lines on every channel.
    for (int c = 0; c < VXI_PPU_MAX_PHY_CHN; c++) {
        if (!g_ppu.chn[g][c].started) {
            IPC_LOG_WRN(VIDEO, "ppu (%d, %d) not create\n", g, c);
            continue;
        }
        unsigned int w = 0, h = 0;
        IPC_ISP_ChnGetSize(3 * g + c, &w, &h);
        // One unsuitable channel cancels the turn for the group. A height of 1080 leaves 8 over
        // 16, so 90 and 270 degrees are dropped, while 720 divides evenly and is turned. For 180
        // degrees the width counts.
        if (((rotate == 1 || rotate == 3) && h % 16 != 0) || (rotate == 2 && w % 16 != 0))
            rotate = 0;
    }
    for (int c = 0; c < VXI_PPU_MAX_PHY_CHN; c++) {
        PpuChn &ch = g_ppu.chn[g][c];
        if (!ch.started)
            continue;
        unsigned int w = 0, h = 0;
        // Read from the ISP because ch.width and ch.height may already be turned by an earlier
        // call; using them would swap the sides twice.
        IPC_ISP_ChnGetSize(3 * g + c, &w, &h);
        bool turned = rotate == 1 || rotate == 3;
        unsigned int W = turned ? h : w, H = turned ? w : h;
        // Stored before IPC_PPU_SetChnSize below, which reads it to turn the extended channels.
        ch.rotate = rotate;
        VXI_PPU_LDC_ATTR_S rec = LdcRecord(ldc, level, rotate, w, h, W, H);
        int32_t ret = VXI_PPU_SetChnLDCAttr(g, c, &rec);
        if (ret != 0) {
            ch.rotate = 0;
            IPC_LOG_ERR(VIDEO, "VXI_PPU_SetChnLDCAttr failed with %#x\n", ret);
        } else {
            IPC_PPU_SetChnSize(g, c, W, H);
        }
    }
    return 0;
}
