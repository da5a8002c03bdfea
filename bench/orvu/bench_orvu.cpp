// bench_orvu: the motion worker of the analytics module fed by its grabber
// and frame slots with 1280 x 720 NV12 frames of a moving square at 25 fps
// for 30 s: detect passes per grabbed frame, and the worker's CPU time per
// pass (conversion on the 2D engine stand-in and the motion family) against
// a reference measured in the same run: the same family calls on the same
// frames converted by cv::cvtColor and cv::resize in one loop, without
// slots or threads. OpenCV runs on one thread, as the engine stand-in does.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ipc_cfg_param.h"
#include "ipc_dbg_log.h"
#include "ipc_video_comm.h"
#include "ipc_video_sys.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"
#include "qvo_iva_move.h"
#include "vxi.h"

namespace {

constexpr uint32_t kW = 1280, kH = 720, kFps = 25, kSquare = 200;
constexpr int kRing = 8;

int Seconds() {
    const char *s = getenv("BENCH_ORVU_SECONDS");  // shorter runs while developing
    return s && atoi(s) > 0 ? atoi(s) : 30;
}

// Frame k: a grey picture with a white square crossing it at 20 pixels a frame.
void Render(uint8_t *nv12, uint64_t k) {
    memset(nv12, 128, size_t(kW) * kH * 3 / 2);
    const uint32_t x0 = uint32_t((20 * k) % (kW - kSquare)), y0 = 260;
    for (uint32_t y = y0; y < y0 + kSquare; y++)
        memset(nv12 + size_t(y) * kW + x0, 235, kSquare);
}

struct Source {
    std::mutex mu;
    struct Buf {
        uint64_t phys = 0;
        void *virt = nullptr;
        uint64_t frame = 0;
    } bufs[kRing];
    std::set<uint64_t> held;
    std::chrono::steady_clock::time_point start;
    uint64_t next = 0;  // index of the next frame
    uint64_t grabbed = 0;
    std::vector<uint64_t> handed;  // frame indices in the order given out
} g_src;

std::atomic<uint64_t> g_passes{0};
std::atomic<double> g_passCpu{0}, g_convertCpu{0};

double ThreadCpu() {
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qvo_iva_move_param_t Param() {
    // The camera's default record over the whole picture, at the work scale 2.5.
    qvo_iva_move_param_t p{512, 288, 40, 4, 0, 0.003f, 0, 0.05f, {{{0, 0}, {0, 720}, {1280, 720}, {1280, 0}}},
                           0};
    return p;
}

}  // namespace

extern "C" int __real_ORVU_MD_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame);

extern "C" int __wrap_ORVU_MD_Detect(const void *cfg, const VXI_VIDEO_FRAME_S *frame) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_MD_Detect(cfg, frame);
    g_passCpu = g_passCpu + (ThreadCpu() - t0);
    g_passes++;
    return r;
}

extern "C" int __real_ORVU_ConvertImg(const VXI_VIDEO_FRAME_S *src, ORVU_IMAGE_S *work, ORVU_IMAGE_S *input);

extern "C" int __wrap_ORVU_ConvertImg(const VXI_VIDEO_FRAME_S *src, ORVU_IMAGE_S *work, ORVU_IMAGE_S *input) {
    const double t0 = ThreadCpu();
    int r = __real_ORVU_ConvertImg(src, work, input);
    g_convertCpu = g_convertCpu + (ThreadCpu() - t0);
    return r;
}

extern "C" int32_t __wrap_VXI_PPU_GetChnFrame(int32_t, int32_t, VXI_VIDEO_FRAME_S *f, int32_t) {
    // Paced as a 25 fps channel: the next frame is there at its time.
    const auto due = g_src.start + std::chrono::microseconds(1000000 / kFps) * g_src.next;
    std::this_thread::sleep_until(due);
    std::lock_guard<std::mutex> l(g_src.mu);
    Source::Buf *b = nullptr;
    for (auto &c : g_src.bufs)
        if (!g_src.held.count(c.phys)) {
            b = &c;
            break;
        }
    if (b == nullptr)
        return -1;
    // Frames due while the grabber was away are lost, as on the chip.
    const uint64_t now = uint64_t((std::chrono::steady_clock::now() - g_src.start) /
                                  std::chrono::microseconds(1000000 / kFps));
    const uint64_t k = std::max(g_src.next, now);
    g_src.next = k + 1;
    Render(static_cast<uint8_t *>(b->virt), k);
    b->frame = k;
    memset(f, 0, sizeof(*f));
    f->u32Width = kW;
    f->u32Height = kH;
    f->enPixelFormat = IPC_PIXEL_FORMAT_YUV_SP420;
    f->u32Stride[0] = f->u32Stride[1] = kW;
    f->u64PhyAddr[0] = b->phys;
    f->u64PhyAddr[1] = b->phys + uint64_t(kW) * kH;
    f->u64VirAddr = reinterpret_cast<uintptr_t>(b->virt);
    f->s32PoolId = -1;
    f->u64PTS = k * (1000000 / kFps);
    g_src.held.insert(b->phys);
    g_src.grabbed++;
    g_src.handed.push_back(k);
    return 0;
}

extern "C" int32_t __wrap_VXI_PPU_ReleaseChnFrame(int32_t, int32_t, const VXI_VIDEO_FRAME_S *f) {
    std::lock_guard<std::mutex> l(g_src.mu);
    return g_src.held.erase(f->u64PhyAddr[0]) ? 0 : -1;
}

int main() {
    cv::setNumThreads(1);
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_ORVU, 1, 0);
    IPC_CFG_CAPABILITY_S cap{};
    IPC_CFG_VIDEO_S video{};
    cap.u8SnsEnable = 1;
    cap.u32NNSize = 4;  // 720P
    strcpy(video.astVin[0].szSnsType, "IMX307");
    if (IPC_SYS_VbInit(&cap, &video) != 0) {
        fprintf(stderr, "bench_orvu: the media system does not start\n");
        return 1;
    }
    for (auto &b : g_src.bufs)
        if (IPC_VIDEO_PmzAlloc(&b.phys, &b.virt, kW * kH * 3 / 2, 0) != 0) {
            fprintf(stderr, "bench_orvu: no memory for the frames\n");
            return 1;
        }
    const int seconds = Seconds();
    g_src.start = std::chrono::steady_clock::now();
    IPC_CFG_ORVU_S cfg{};
    cfg.stMove = {1, 0, 1, 40, 4, {0, 0, 512, 288}};
    if (ORVU_FrameBufferInit(0, 0, 2) != 0 || ORVU_BASE_Init(&cfg) != 0) {
        fprintf(stderr, "bench_orvu: the module does not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ORVU_BASE_Deinit();
    ORVU_FrameBufferDeinit();
    uint64_t grabbed, passes = g_passes;
    std::vector<uint64_t> frames;
    {
        std::lock_guard<std::mutex> l(g_src.mu);
        grabbed = g_src.grabbed;
        frames = g_src.handed;
    }
    if (grabbed == 0 || passes == 0) {
        fprintf(stderr, "bench_orvu: no frame reached the worker\n");
        return 1;
    }
    const double pass = g_passCpu / double(passes);

    // The reference: every grabbed frame once, in one loop.
    qvo_iva_move_param_t p = Param();
    qvo_iva_move_struct *h = qvo_iva_move_init(&p);
    if (h == nullptr) {
        fprintf(stderr, "bench_orvu: qvo_iva_move_init failed\n");
        return 1;
    }
    std::vector<uint8_t> nv12(size_t(kW) * kH * 3 / 2);
    cv::Mat yuv(int(kH * 3 / 2), int(kW), CV_8UC1, nv12.data()), rgb, small(288, 512, CV_8UC3);
    qvo_iva_move_output_t out;
    double refCpu = 0, refConvert = 0;
    size_t boxes = 0;
    for (uint64_t k : frames) {
        Render(nv12.data(), k);
        const double t0 = ThreadCpu();
        cv::cvtColor(yuv, rgb, cv::COLOR_YUV2RGB_NV12);
        cv::resize(rgb, small, cv::Size(512, 288), 0, 0, cv::INTER_LINEAR);
        refConvert += ThreadCpu() - t0;
        qvo_iva_move_input_t in{small, rgb, 2.5f};
        qvo_iva_move_detect(h, &in, &out);
        refCpu += ThreadCpu() - t0;
        boxes += out.move_nodes.size();
        qvo_iva_move_clear(&out);
    }
    qvo_iva_move_deinit(h);
    const double ref = refCpu / double(frames.size());
    const double perFrame = double(passes) / double(grabbed), ratio = pass / ref;
    printf("%d s at %u fps of %u x %u NV12: %llu frames grabbed, %llu detect passes\n", seconds, kFps, kW, kH,
           (unsigned long long)grabbed, (unsigned long long)passes);
    printf(
        "worker pass: %.3f ms CPU (conversion %.3f ms); reference (OpenCV conversion + family, one loop): "
        "%.3f ms CPU (conversion %.3f ms), %zu boxes\n",
        pass * 1e3, g_convertCpu / double(passes) * 1e3, ref * 1e3, refConvert / double(frames.size()) * 1e3,
        boxes);
    printf("targets: passes per frame %.3f >= 0.95 %s; pass / reference %.2f <= 1.3 %s\n", perFrame,
           perFrame >= 0.95 ? "met" : "MISSED", ratio, ratio <= 1.3 ? "met" : "MISSED");
    printf("orvu: %.3f passes per grabbed frame, pass / reference %.2f\n", perFrame, ratio);
    return 0;
}
