// vxi_encode_bench [seconds]: encodes the default stream pair of video.json
// (main 1920x1080 at 30 fps H.264 VBR 4096 kbit/s, GOP 30; sub 640x360 scaled
// from the main encoder's input, 30 fps VBR 2048 kbit/s) from moving pictures,
// with the whole process on one core, and prints how many times faster than
// real time the pair encodes.
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "vxi.h"

namespace {

constexpr uint32_t kW = 1920, kH = 1080, kSw = 640, kSh = 360, kFps = 30, kLoop = 30;

VXI_VENC_CHN_ATTR_S Vbr(uint32_t w, uint32_t h, uint32_t kbps) {
    VXI_VENC_CHN_ATTR_S a{};
    a.enType = VXI_PT_H264;
    a.u32MaxPicWidth = a.u32PicWidth = w;
    a.u32MaxPicHeight = a.u32PicHeight = h;
    a.u32Profile = 1;
    a.enRcMode = VXI_VENC_RC_H264VBR;
    a.unRc.stBr = {30, 1, kFps, kFps, kbps * 1000, 30, 51, 30, 51, 10, 0};
    a.s32IPQpDelta = 2;
    return a;
}

// Frames drained from a channel until it has given `want`, or the deadline.
uint32_t Drain(int chn, uint32_t want, std::chrono::steady_clock::time_point deadline, uint64_t *bytes) {
    VXI_VENC_PACK_S packs[6];
    uint32_t frames = 0;
    while (frames < want && std::chrono::steady_clock::now() < deadline) {
        VXI_VENC_STREAM_S st{packs, 6, 0};
        if (VXI_VENC_GetStream(chn, &st, 100) != 0)
            continue;
        for (uint32_t i = 0; i < st.u32PackCount; i++) {
            *bytes += packs[i].u32Len;
            frames += packs[i].bFrameEnd ? 1 : 0;
        }
        VXI_VENC_ReleaseStream(chn, &st);
    }
    return frames;
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const uint32_t total = static_cast<uint32_t>(seconds * kFps);
    // One core: every thread of the process, the encoders' included.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        perror("sched_setaffinity");

    VXI_VBP_CONFIG_S vb{};
    vb.u32MaxPoolCnt = 1;
    vb.astCommPool[0] = {uint64_t(kW) * kH * 3 / 2, kLoop, 1, {0, 0, 0, 0}};
    if (VXI_VBP_SetConfig(&vb) || VXI_VBP_Init() || VXI_SYS_Init())
        return 1;

    // One second of moving pictures: a bright band sweeping across a gradient.
    std::vector<VXI_VIDEO_FRAME_S> frames(kLoop);
    for (uint32_t i = 0; i < kLoop; i++) {
        VXI_VB_BLK b = VXI_VBP_GetVb(-1, uint64_t(kW) * kH * 3 / 2);
        uint64_t phys = VXI_VBP_VbHandleToPhysAddr(b);
        auto *p = static_cast<uint8_t *>(VXI_SYS_Mmap(phys, kW * kH * 3 / 2));
        if (!p)
            return 1;
        for (uint32_t y = 0; y < kH; y++)
            for (uint32_t x = 0; x < kW; x++)
                p[y * kW + x] = static_cast<uint8_t>((x + y) / 12 + ((x / 64 + i * 2) % 30 < 4 ? 120 : 0));
        for (uint32_t k = 0; k < kW * kH / 2; k++)
            p[kW * kH + k] = static_cast<uint8_t>(128 + ((k / 97 + i) % 40));
        VXI_VIDEO_FRAME_S &f = frames[i];
        memset(&f, 0, sizeof(f));
        f.u32Width = kW;
        f.u32Height = kH;
        f.enPixelFormat = VXI_PIXEL_FORMAT_YUV_SP420;
        f.u32Stride[0] = f.u32Stride[1] = kW;
        f.u64PhyAddr[0] = phys;
        f.u64PhyAddr[1] = phys + uint64_t(kW) * kH;
    }

    VXI_VENC_CHN_ATTR_S main = Vbr(kW, kH, 4096), sub = Vbr(kSw, kSh, 2048);
    sub.bScaleFromChn = 1;
    sub.u32SrcChn = 0;
    VXI_VENC_RECV_PIC_PARAM_S recv{-1};
    if (VXI_VENC_CreateChn(0, &main) || VXI_VENC_CreateChn(1, &sub) || VXI_VENC_StartRecvFrame(0, &recv) ||
        VXI_VENC_StartRecvFrame(1, &recv))
        return 1;

    uint64_t mainBytes = 0, subBytes = 0;
    uint32_t mainFrames = 0, subFrames = 0;
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(static_cast<long>(seconds * 20 + 30));
    std::thread drainSub([&] { subFrames = Drain(1, total, deadline, &subBytes); });
    std::thread feed([&] {
        for (uint32_t i = 0; i < total; i++) {
            frames[i % kLoop].u64PTS = uint64_t(i) * 1000000 / kFps + 1;
            // Waits while the encoder's input is full: the feed runs at the encoder's pace.
            if (VXI_VENC_SendFrame(0, &frames[i % kLoop], -1) != 0)
                break;
        }
    });
    mainFrames = Drain(0, total, deadline, &mainBytes);
    feed.join();
    drainSub.join();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    printf(
        "vxi-encode: %u frames of %ux%u and %u of %ux%u (%.1f s of video at %u fps) in %.2f s on one core\n",
        mainFrames, kW, kH, subFrames, kSw, kSh, seconds, kFps, elapsed);
    printf("vxi-encode: main %.0f kbit/s, sub %.0f kbit/s\n", mainBytes * 8 / seconds / 1000,
           subBytes * 8 / seconds / 1000);
    printf("vxi-encode: ratio to real time %.2f (target 1.5 or more)\n", seconds / elapsed);
    VXI_VENC_StopRecvFrame(1);
    VXI_VENC_StopRecvFrame(0);
    VXI_VENC_DestroyChn(1);
    VXI_VENC_DestroyChn(0);
    VXI_SYS_Exit();
    return mainFrames == total ? 0 : 1;
}
