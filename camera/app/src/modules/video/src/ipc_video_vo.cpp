// Local display and the two picture-in-picture composers. The display shows
// post-processing channel 3 of one group, bound directly or composed with an
// inset of the other sensor (or of the depth sensor's picture); the encoder
// composer feeds stream 0 with an inset or a stitched picture of both inputs.
// Each composer has one grabber thread per input picture; the grabbers hand
// their frames over through a ready pair (see Composer).
#include "ipc_video_vo.h"

#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_ge2d.h"
#include "ipc_video_ppu.h"
#include "ipc_video_tof.h"
#include "ipc_video_venc.h"
#include "vxi_sys.h"
#include "vxi_venc.h"
#include "vxi_vo.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kPanelGpio = 507;
constexpr int kVoPpuChn = 3;
constexpr int kVencPpuChn = 2;
constexpr uint32_t kIntfSync = 13;
constexpr uint32_t kLayerFormat = IPC_PIXEL_FORMAT_YVU_SP420;

struct GrabSpec;

// The depth sensor's pictures of one composer: the colour picture the depth
// path paints and its YUV conversion, which is the inset. A picture whose
// memory could not be had stays absent and its grabber waits.
struct DepthPictures {
    static constexpr uint32_t kW = IPC_TOF_WIDTH, kH = IPC_TOF_HEIGHT;
    static constexpr uint32_t kColourBytes = kW * kH * 3, kYuvBytes = kW * kH * 3 / 2;
    static constexpr uint32_t kBytes[2] = {kColourBytes, kYuvBytes};
    uint64_t phys[2] = {};
    void *virt[2] = {};
    IPC_TOF_COLOR_S colour{};
    IPC_VIDEO_FRAME_S yuv{};

    bool Complete() const { return virt[0] && virt[1]; }
    void Alloc() {
        for (int i = 0; i < 2; i++)
            if (int32_t ret = VXI_SYS_PmzAlloc(&phys[i], &virt[i], "ipc_video_tof", kBytes[i])) {
                IPC_LOG_ERR(VIDEO, "VXI_SYS_PmzAlloc fail with %#x\n", ret);
                phys[i] = 0;
                virt[i] = nullptr;
            }
        colour = {kW, kH, kW * 3, reinterpret_cast<uintptr_t>(virt[0]), phys[0]};
        yuv = IPC_VIDEO_FRAME_S{};
        yuv.u32Width = kW;
        yuv.u32Height = kH;
        yuv.enPixelFormat = IPC_PIXEL_FORMAT_YVU_SP420;
        yuv.u32Stride[0] = yuv.u32Stride[1] = kW;
        yuv.u64PhyAddr[0] = phys[1];
        yuv.u64PhyAddr[1] = phys[1] ? phys[1] + uint64_t(kW) * kH : 0;
        yuv.u64VirAddr = reinterpret_cast<uintptr_t>(virt[1]);
        yuv.s32PoolId = -1;
    }
    void Free() {
        for (int i = 0; i < 2; i++)
            if (virt[i])
                VXI_SYS_PmzFree(phys[i], virt[i]);
        *this = DepthPictures{};
    }
};

// Three threads share frame[0] (inset) and frame[1] (background). The
// composer raises both ready bytes; a grabber that holds a fresh frame clears
// its byte and waits until the composer raises it again; the composer works
// only while both bytes are clear, so each side owns the frames in turn.
struct Composer {
    // A frame whose partner has not come for this long goes back to its
    // grabber: an absent partner must not pin it (a post-processing stop
    // waits for every frame held).
    static constexpr milliseconds kLoneWait{300};

    std::atomic<bool> run{false};
    std::atomic<bool> grabRun{false};
    std::atomic<uint8_t> ready[2] = {{1}, {1}};
    IPC_VIDEO_FRAME_S frame[2] = {};
    std::thread composer, grabber[2];
    // Owned by the starting and stopping thread; grabber 0 reads it between.
    DepthPictures depth;

    int lone = -1; /* composer thread only */
    std::chrono::steady_clock::time_point loneSince;

    // Composer side: true when both frames are in; hands a lone frame back
    // after kLoneWait.
    bool BothIn() {
        const bool in0 = !ready[0], in1 = !ready[1];
        if (in0 == in1) {
            lone = -1;
            return in0;
        }
        const int k = in0 ? 0 : 1;
        const auto now = std::chrono::steady_clock::now();
        if (lone != k) {
            lone = k;
            loneSince = now;
        } else if (now - loneSince > kLoneWait) {
            ready[k] = 1;
            lone = -1;
        }
        return false;
    }

    bool Running() const { return composer.joinable() || grabber[0].joinable() || grabber[1].joinable(); }
    // Starts the composer, the depth pictures (withDepth) and both grabbers;
    // false (everything joined and freed) when a thread cannot be started,
    // with the message of the one that failed.
    bool Start(void (*compose)(), bool withDepth, const GrabSpec &inset, const GrabSpec &back,
               const char *const failMsg[3]);
    // The depth pictures go only once the composer is joined too: it may be
    // copying the inset while grabber 0 leaves.
    void Stop() {
        run = false;
        grabRun = false;
        if (grabber[0].joinable())
            grabber[0].join();
        if (grabber[1].joinable())
            grabber[1].join();
        if (composer.joinable())
            composer.join();
        depth.Free();
    }
};

// How a grabber gets its pictures.
struct GrabSpec {
    const char *name;
    int chn;
    std::function<int()> grp;      // read at every frame: a layer change takes effect at once
    std::function<bool()> active;  // false: sleep idle and retry
    milliseconds failPause, idle, step;
    const char *exitMsg;
    bool depth = false;             // the depth sensor's picture instead of a post-processing frame
    microseconds depthFailPause{};  // after a depth frame that failed
};

constexpr int kTofPipe = 1, kTofChn = 0;
constexpr milliseconds kDepthMissingPause{2};

// One grabber: fetches a frame into its descriptor, hands it to the
// composer and returns it once the composer is done with it.
void Grab(Composer &c, int k, const GrabSpec &spec) {
    pthread_setname_np(pthread_self(), spec.name);
    int failing = -1;  // the group that failed last: said once until that changes
    // Hands the frame to the composer and waits until it is done with it.
    auto handOver = [&] {
        c.ready[k] = 0;
        while (!c.ready[k] && c.grabRun)
            std::this_thread::sleep_for(spec.step);
    };
    while (c.grabRun) {
        if (!spec.active()) {
            std::this_thread::sleep_for(spec.idle);
            continue;
        }
        if (spec.depth) {
            DepthPictures &d = c.depth;
            if (!d.Complete()) {
                std::this_thread::sleep_for(kDepthMissingPause);
                continue;
            }
            if (IPC_TOF_GetFrame(kTofPipe, kTofChn, &d.colour, &d.yuv) < 0) {
                std::this_thread::sleep_for(spec.depthFailPause);
                continue;
            }
            c.frame[k] = d.yuv;
            handOver();  // the picture stays ours: nothing to give back
            continue;
        }
        const int grp = spec.grp();
        if (IPC_PPU_GetFrame(grp, spec.chn, &c.frame[k]) == 0) {
            if (failing != grp)
                IPC_LOG_ERR(VIDEO, "ppugrp %d ppuchn %d dump error with %d\n", grp, spec.chn, 0);
            failing = grp;
            std::this_thread::sleep_for(spec.failPause);
            continue;
        }
        failing = -1;
        handOver();
        IPC_PPU_ReleaseFrame(grp, spec.chn, &c.frame[k]);
    }
    IPC_LOG_PRI(VIDEO, "%s", spec.exitMsg);
}

bool Composer::Start(void (*compose)(), bool withDepth, const GrabSpec &inset, const GrabSpec &back,
                     const char *const failMsg[3]) {
    run = grabRun = true;
    int stage = 0;
    try {
        composer = std::thread(compose);
        if (withDepth)
            depth.Alloc();
        stage = 1;
        grabber[0] = std::thread(Grab, std::ref(*this), 0, inset);
        stage = 2;
        grabber[1] = std::thread(Grab, std::ref(*this), 1, back);
    } catch (const std::system_error &) {
        IPC_LOG_ERR(VIDEO, "%s", failMsg[stage]);
        Stop();
        return false;
    }
    return true;
}

unsigned Down(unsigned v, unsigned m) {
    return v / m * m;
}

/* ---------------- display ---------------- */

struct VoState {
    bool init = false, enabled = false, chnStarted = false;
    int dev = 0, layer = 0, chn = 0;
    int boundGrp = -1;  // the group bound to the display, unbound by the stop
    IPC_CFG_VOUT_S cfg{};
    bool pip = false, tof = false;
    std::atomic<uint8_t> pipLayer{0};
    std::atomic<unsigned> insetW{0}, insetH{0};
    Composer comp;
};

VoState g_vo;

const char *const kPanelOn[] = {
    "echo 1 >/sys/class/cvx_lcd/lcd0/enable",
    "echo wp a1 1f >/sys/class/cvx_lcd/lcd0/reg",
    "echo panel > /sys/class/display/mode",
    "fbset -fb /dev/fb0 -g 1920 1080 1920 1080 32",
    "echo 1 > /sys/class/graphics/fb0/freescale_mode",
    "echo 0 0 1023 599 > /sys/class/graphics/fb0/window_axis",
    "echo 0 0 1023 599 > /sys/class/graphics/fb0/free_scale_axis",
    "echo 0x10001 > /sys/class/graphics/fb0/free_scale",
    "echo 1 > /sys/class/graphics/fb0/blank",
    "echo 1 > /sys/class/video/video_global_output",
    "echo 0 > /sys/class/video/disable_video",
};

// Layer and inset of a display record; an inset larger than the display is
// half the display.
void TakeInset(const IPC_CFG_VOUT_S &v) {
    g_vo.pipLayer = v.u8PicInPicLayer;
    const unsigned w = v.stPicInPicSize.u16Width, h = v.stPicInPicSize.u16Height;
    g_vo.insetW = w > v.u16DispWidth ? v.u16DispWidth / 2u : w;
    g_vo.insetH = h > v.u16DispHeight ? v.u16DispHeight / 2u : h;
}

void VoCompose() {
    pthread_setname_np(pthread_self(), "VO_PInP");
    Composer &c = g_vo.comp;
    c.ready[0] = c.ready[1] = 1;
    while (c.run) {
        std::this_thread::sleep_for(milliseconds(2));
        if (!c.BothIn())
            continue;
        IPC_VIDEO_RECT_S src{0, 0, c.frame[0].u32Width, c.frame[0].u32Height};
        IPC_VIDEO_RECT_S dst{0, 0, Down(g_vo.insetW, 8), Down(g_vo.insetH, 2)};
        if (g_vo.tof)
            src = dst = IPC_VIDEO_RECT_S{0, 0, IPC_TOF_WIDTH, IPC_TOF_HEIGHT};
        if (IPC_GE2D_Copy(&c.frame[0], &c.frame[1], &src, &dst) != 0)
            IPC_LOG_ERR(VIDEO, "IPC_GE2D_Copy failed\n");
        else if (int32_t ret = VXI_VO_SendFrame(g_vo.layer, g_vo.chn, &c.frame[1], 0))
            IPC_LOG_ERR(VIDEO, "VXI_VO_SendFrame fail with %#x\n", ret);
        c.ready[0] = c.ready[1] = 1;
    }
    IPC_LOG_PRI(VIDEO, "Pic in Pic thread exit!\n");
}

// The display composer and its grabbers; false (everything joined) when a
// thread cannot be started.
bool StartVoPip() {
    Composer &c = g_vo.comp;
    const bool tof = g_vo.tof;
    GrabSpec inset{"VO_PInP_Get0",
                   kVoPpuChn,
                   [] { return g_vo.pipLayer == 0 ? 1 : 0; },
                   [] { return true; },
                   milliseconds(2),
                   milliseconds(2),
                   milliseconds(1),
                   "VO GetFrame0 thread exit!\n",
                   tof,
                   milliseconds(2)};
    GrabSpec back{"VO_PInP_Get1",
                  kVoPpuChn,
                  [tof] { return tof ? 0 : int(g_vo.pipLayer); },
                  [] { return true; },
                  milliseconds(2),
                  milliseconds(2),
                  milliseconds(1),
                  "VO GetFrame1 thread exit!\n"};
    static const char *const kFail[3] = {"Picture in Picture creat fail\n", "Picture 0 creat fail\n",
                                         "Picture 1 creat fail\n"};
    return c.Start(VoCompose, tof, inset, back, kFail);
}

void PanelPower(bool on) {
    if (on) {
        IPC_COMM_GpioExport(kPanelGpio);
        IPC_COMM_GpioSetDir(kPanelGpio, 1);
        IPC_COMM_GpioSetValue(kPanelGpio, 1);
    } else {
        IPC_COMM_GpioSetValue(kPanelGpio, 0);
        IPC_COMM_GpioSetDir(kPanelGpio, 0);
        IPC_COMM_GpioUnexport(kPanelGpio);
    }
}

/* ---------------- encoder composer ---------------- */

struct VencPip {
    std::atomic<uint8_t> layer{0};
    std::atomic<int> x{0}, y{0};
    std::atomic<unsigned> w{0}, h{0};
    int tof = 0, stitch = 0;
    std::atomic<bool> active{false};
    Composer comp;
};

VencPip g_vpip;

// The composed picture of frame 0 and frame 1 into out; false on a failed copy.
bool VencComposeOnce(IPC_VIDEO_FRAME_S *combined, const IPC_VIDEO_FRAME_S **out) {
    Composer &c = g_vpip.comp;
    const IPC_VIDEO_FRAME_S &f0 = c.frame[0], &f1 = c.frame[1];
    if (!combined) {
        IPC_VIDEO_RECT_S src{0, 0, f0.u32Width, f0.u32Height};
        const unsigned dw = Down(g_vpip.w * f0.u32Width / 1920, 8);
        const unsigned dh = Down(g_vpip.h * f0.u32Height / 1080, 2);
        IPC_VIDEO_RECT_S dst{int(f0.u32Width - dw), int(f0.u32Height - dh), dw, dh};
        if (g_vpip.tof) {
            src = IPC_VIDEO_RECT_S{0, 0, IPC_TOF_WIDTH, IPC_TOF_HEIGHT};
            dst = IPC_VIDEO_RECT_S{int(f1.u32Width - IPC_TOF_WIDTH), int(f1.u32Height - IPC_TOF_HEIGHT),
                                   IPC_TOF_WIDTH, IPC_TOF_HEIGHT};
        }
        if (IPC_GE2D_Copy(&f0, &f1, &src, &dst) != 0) {
            IPC_LOG_ERR(VIDEO, "IPC_GE2D_Copy failed\n");
            return false;
        }
        *out = &f1;
        return true;
    }
    const unsigned w0 = Down(f0.u32Width, 8), h0 = Down(f0.u32Height, 2);
    IPC_VIDEO_RECT_S src0{0, 0, f0.u32Width, f0.u32Height}, dst0{0, 0, w0, h0};
    if (IPC_GE2D_Copy(&f0, combined, &src0, &dst0) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_GE2D_Copy frame1 failed\n");
        return false;
    }
    IPC_VIDEO_RECT_S src1{0, 0, f1.u32Width, f1.u32Height};
    IPC_VIDEO_RECT_S dst1{g_vpip.stitch == 1 ? int(w0) : 0, g_vpip.stitch == 1 ? 0 : int(h0),
                          Down(f1.u32Width, 8), Down(f1.u32Height, 2)};
    if (IPC_GE2D_Copy(&f1, combined, &src1, &dst1) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_GE2D_Copy frame2 failed\n");
        return false;
    }
    *out = combined;
    return true;
}

void VencCompose() {
    pthread_setname_np(pthread_self(), "VENC_PInP");
    Composer &c = g_vpip.comp;
    IPC_VIDEO_FRAME_S *combined = nullptr;
    if (g_vpip.stitch) {
        unsigned w = 0, h = 0;
        // Stream 0's encoded picture is already the stitched size.
        if (IPC_VENC_GetResolution(0, &w, &h) == 0)
            combined = IPC_VIDEO_CreateFrame(w, h, IPC_PIXEL_FORMAT_YUV_SP420, 0, 0);
        if (!combined) {
            IPC_LOG_ERR(VIDEO, "IPC_VIDEO_CreateFrame failed\n");
            return;
        }
    }
    c.ready[0] = c.ready[1] = 1;
    while (c.run) {
        if (!g_vpip.active) {
            std::this_thread::sleep_for(milliseconds(200));
            continue;
        }
        if (!c.BothIn()) {
            std::this_thread::sleep_for(milliseconds(1));
            continue;
        }
        const IPC_VIDEO_FRAME_S *result = nullptr;
        if (VencComposeOnce(combined, &result) && IPC_VENC_GetActiveByChn(0))
            if (int32_t ret = VXI_VENC_SendFrame(0, result, 0))
                IPC_LOG_ERR(VIDEO, "VXI_VENC_SendFrame Fail with %#x\n", ret);
        c.ready[0] = c.ready[1] = 1;
    }
    if (combined)
        IPC_VIDEO_DestroyFrame(combined);
    IPC_LOG_PRI(VIDEO, "VENC Pic in Pic thread exit!\n");
}

}  // namespace

extern "C" int IPC_VO_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg) {
    if (!pstCapability || !pstVideoCfg) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    if (!pstCapability->u8VoutEnable)
        return 0;
    if (g_vo.init) {
        IPC_LOG_WRN(VIDEO, "vo is initialized !\n");
        return 0;
    }
    g_vo.enabled = g_vo.chnStarted = false;
    PanelPower(true);
    // A failed start leaves the panel unpowered, as before it.
    auto fail = [] {
        g_vo.enabled = false;
        PanelPower(false);
        return -1;
    };
    g_vo.cfg = pstVideoCfg->stVout;
    g_vo.pip = pstCapability->u8VoutPicInPic != 0;
    g_vo.tof = pstCapability->u8TOFSns != 0;
    g_vo.dev = g_vo.layer = g_vo.chn = 0;
    TakeInset(g_vo.cfg);
    g_vo.enabled = true;
    for (const char *cmd : kPanelOn)
        IPC_COMM_ExecCmd(cmd);

    const IPC_CFG_VOUT_S &v = g_vo.cfg;
    VXI_VO_PUB_ATTR_S pub{v.u32IntfType, kIntfSync, 0, {0, 0, 0, 0}};
    if (int32_t ret = VXI_VO_SetPubAttr(g_vo.dev, &pub)) {
        IPC_LOG_ERR(VIDEO, "VXI_VO_SetPubAttr failed with %#x!\n", ret);
        return fail();
    }
    if (int32_t ret = VXI_VO_Enable(g_vo.dev)) {
        IPC_LOG_ERR(VIDEO, "VXI_VO_Enable failed with %#x\n", ret);
        return fail();
    }
    VXI_VO_LAYER_ATTR_S la{0,
                           0,
                           v.u16DispWidth,
                           v.u16DispHeight,
                           v.u16ImageWidth,
                           v.u16ImageHeight,
                           v.u32FrameRate,
                           kLayerFormat,
                           0};
    if (int32_t ret = VXI_VO_SetVideoLayerAttr(g_vo.layer, &la)) {
        IPC_LOG_ERR(VIDEO, "VXI_VO_SetVideoLayerAttr failed with %#x\n", ret);
        VXI_VO_Disable(g_vo.dev);
        return fail();
    }
    if (int32_t ret = VXI_VO_EnableVideoLayer(g_vo.layer)) {
        IPC_LOG_ERR(VIDEO, "VXI_VO_EnableVideoLayer failed with %#x\n", ret);
        VXI_VO_Disable(g_vo.dev);
        return fail();
    }
    if (IPC_VO_StartChn() != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VO_StartChn failed\n");
        VXI_VO_DisableVideoLayer(g_vo.layer);
        VXI_VO_Disable(g_vo.dev);
        return fail();
    }
    if (g_vo.pip && !StartVoPip()) {
        IPC_VO_StopChn();
        VXI_VO_DisableVideoLayer(g_vo.layer);
        VXI_VO_Disable(g_vo.dev);
        return fail();
    }
    g_vo.init = true;
    IPC_LOG_PRI(VIDEO, "vo init success\n");
    return 0;
}

extern "C" void IPC_VO_UnInit(void) {
    if (!g_vo.init) {
        IPC_LOG_WRN(VIDEO, "vo not init !\n");
        return;
    }
    if (g_vo.comp.Running())
        g_vo.comp.Stop();
    IPC_VO_StopChn();
    if (int32_t ret = VXI_VO_DisableVideoLayer(g_vo.layer))
        IPC_LOG_ERR(VIDEO, "VXI_VO_DisableVideoLayer failed with %#x!\n", ret);
    if (int32_t ret = VXI_VO_Disable(g_vo.dev))
        IPC_LOG_ERR(VIDEO, "VXI_VO_Disable failed with %#x!\n", ret);
    PanelPower(false);
    g_vo.init = g_vo.enabled = false;
    IPC_LOG_PRI(VIDEO, "vo uninit success\n");
}

extern "C" int IPC_VO_StartChn(void) {
    if (!g_vo.enabled) {
        IPC_LOG_WRN(VIDEO, "vo not enable\n");
        return 0;
    }
    if (g_vo.chnStarted) {
        IPC_LOG_WRN(VIDEO, "vo already start chn\n");
        return 0;
    }
    VXI_VO_CHN_ATTR_S ca{0, 2, 0, g_vo.cfg.u16ImageWidth, g_vo.cfg.u16ImageHeight};
    if (int32_t ret = VXI_VO_SetChnAttr(g_vo.layer, g_vo.chn, &ca)) {
        IPC_LOG_ERR(VIDEO, "VXI_VO_SetChnAttr failed with %#x\n", ret);
        return -1;
    }
    if (int32_t ret = VXI_VO_EnableChn(g_vo.layer, g_vo.chn)) {
        IPC_LOG_ERR(VIDEO, "VXI_VO_EnableChn failed! with %#x\n", ret);
        return -1;
    }
    if (!g_vo.pip) {
        VXI_CHN_S src{VXI_ID_PPU, g_vo.cfg.s32PpuGrp, kVoPpuChn}, dst{VXI_ID_VO, 0, g_vo.chn};
        if (VXI_SYS_Bind(&src, &dst) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_Bind(PPU[%d-%d]-VO[%d]) failed!\n", g_vo.cfg.s32PpuGrp, kVoPpuChn,
                        g_vo.chn);
            IPC_LOG_ERR(VIDEO, "vo bind ppu failed\n");
            VXI_VO_DisableChn(g_vo.layer, g_vo.chn);
            return -1;
        }
        g_vo.boundGrp = g_vo.cfg.s32PpuGrp;
    }
    g_vo.chnStarted = true;
    IPC_LOG_PRI(VIDEO, "start vo chn success\n");
    return 0;
}

extern "C" int IPC_VO_StopChn(void) {
    if (!g_vo.chnStarted) {
        IPC_LOG_WRN(VIDEO, "vo not start chn\n");
        return 0;
    }
    if (!g_vo.pip) {
        VXI_CHN_S src{VXI_ID_PPU, g_vo.boundGrp, kVoPpuChn}, dst{VXI_ID_VO, 0, g_vo.chn};
        if (VXI_SYS_UnBind(&src, &dst) != 0) {
            IPC_LOG_ERR(VIDEO, "VXI_SYS_UnBind(PPU-VO) failed!\n");
            IPC_LOG_ERR(VIDEO, "vo unbind ppu failed\n");
        }
        g_vo.boundGrp = -1;
    }
    if (int32_t ret = VXI_VO_DisableChn(g_vo.layer, g_vo.chn))
        IPC_LOG_ERR(VIDEO, "VXI_VO_DisableChn failed with %#x!\n", ret);
    g_vo.chnStarted = false;
    IPC_LOG_PRI(VIDEO, "stop vo chn success\n");
    return 0;
}

extern "C" int IPC_VO_SetCfg(const IPC_CFG_VOUT_S *pstVout) {
    if (!g_vo.enabled) {
        IPC_LOG_ERR(VIDEO, "vo not enable\n");
        return -1;
    }
    if (!pstVout)
        return -1;
    TakeInset(*pstVout);
    return 0;
}

extern "C" int IPC_VO_SetPpuGrp(int s32PpuGrp) {
    if (!g_vo.enabled) {
        IPC_LOG_ERR(VIDEO, "vo not enable\n");
        return -1;
    }
    g_vo.cfg.s32PpuGrp = s32PpuGrp;
    return 0;
}

extern "C" int IPC_VENC_SetPicInPic(unsigned char u8Layer, const IPC_CFG_RECT_S *pstSize) {
    g_vpip.layer = u8Layer;
    if (pstSize) {
        g_vpip.x = pstSize->s32X;
        g_vpip.y = pstSize->s32Y;
        g_vpip.w = pstSize->u16Width;
        g_vpip.h = pstSize->u16Height;
    }
    return 0;
}

extern "C" int IPC_VENC_StartPicInPic(int s32Tof, int s32Stitch) {
    Composer &c = g_vpip.comp;
    if (c.Running())
        return 0;
    g_vpip.tof = s32Tof;
    g_vpip.stitch = s32Stitch;
    g_vpip.active = true;
    auto active = [] { return g_vpip.active.load(); };
    const bool tof = s32Tof != 0;
    GrabSpec inset{
        "PicInPic_Get0",   kVencPpuChn,     [] { return 1 - int(g_vpip.layer); }, active, milliseconds(30),
        milliseconds(200), milliseconds(2), "VENC GetFrame0 thread exit!\n",      tof,    microseconds(200)};
    GrabSpec back{
        "PicInPic_Get1",   kVencPpuChn,     [] { return int(g_vpip.layer); }, active, milliseconds(30),
        milliseconds(200), milliseconds(2), "VENC GetFrame1 thread exit!\n"};
    static const char *const kFail[3] = {"Picture in Picture creat fail\n", "Picture 0 fail\n",
                                         "Picture 1 fail\n"};
    if (!c.Start(VencCompose, tof, inset, back, kFail)) {
        g_vpip.active = false;
        return -1;
    }
    return 0;
}

extern "C" void IPC_VENC_StopPicInPic(void) {
    g_vpip.comp.Stop();
    g_vpip.active = false;
}
