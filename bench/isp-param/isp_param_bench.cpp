// The ISP parameter pass: one parameter record with every update flag and
// every noise-group bit set, applied through the pass of all blocks and the
// write list flushed, as the post thread does once per frame. ISP 0 runs
// buffered, ISP 1 multiplexed with LUT signing (runs rewritten in place).
// Reference, in the same run: appending the (value, register) pairs that
// the buffered pass produced to a plain array.
//
//   isp_param_bench [records per run, default 2000] [normal: skip the multiplexed run]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kmx_test.h"

extern "C" {
#include "isp_chn.h"
#include "isp_drv.h"
#include "isp_hw.h"
#include "isp_ioctl.h"
#include "isp_module.h"
#include "isp_reg.h"
}

namespace {

using Clock = std::chrono::steady_clock;

void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "isp_param_bench: %s failed\n", what);
        std::exit(1);
    }
}

void SetUp(uint32_t isp, uint8_t mode) {
    int fd = kmxt::Open("cvx_isp_dev");
    Check(fd >= 0, "open");
    Check(kmxt::Ioctl(fd, ISP_IOC_SET_DEV, &isp) == 0, "set dev");
    struct isp_pub_attr attr = {};
    attr.sns_width = 1920;
    attr.sns_height = 1080;
    attr.pattern = 4;
    attr.mode = mode;
    Check(kmxt::Ioctl(fd, ISP_IOC_PUB_ATTR, &attr) == 0, "attributes");
    Check(kmxt::Ioctl(fd, ISP_IOC_RESET) == 0, "reset");
    if (mode == ISP_MODE_MPX)
        Check(kmxt::Ioctl(fd, ISP_IOC_START) == 0, "start");
    kmxt::Release(fd);
}

// One record through the pass, then the list to the hardware.
void Apply(struct isp_dev *ctx, struct isp_buf_desc *desc) {
    struct chn_dev stream = {};
    stream.stream_id = ISP_STREAM_PARAM;
    stream.dev = ctx;
    ctx->ops->stream_bilateral_cfg(&stream, desc);
    isp_drv_start_apb_dma(ctx->index, 0);
    kmxt::ClearLog();
}

// Nanoseconds per record of n records in one round.
template <typename F>
double NsPerRecord(unsigned n, F &&f) {
    const auto t0 = Clock::now();
    for (unsigned i = 0; i < n; i++)
        f();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n;
}

}  // namespace

int main(int argc, char **argv) {
    const unsigned n = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2000;
    const bool with_mpx = !(argc > 2 && std::strcmp(argv[2], "normal") == 0);

    kmxt::Reset();
    kmxt::AddDtNode("isp0");
    kmxt::RegBank &regs = kmxt::AddRegBank(ISP_REG_PHYS, ISP_REG_WINDOW);
    regs.OnRead(0x10408, [](uint32_t, uint32_t) { return 1u; });  // the list DMA is done at once
    Check(kmxt::SetParam("kmx_isp", "cam_num", 2), "cam_num");
    Check(kmxt::Load("kmx_isp") == 0, "load");
    // A camera's console leaves debug lines out: they are not formatted.
    kmxt::SetLogLevel(KMX_LOG_INFO);
    SetUp(0, 0);
    SetUp(1, ISP_MODE_MPX);

    std::vector<uint8_t> region(0x40000);
    for (size_t i = 0; i < region.size(); i += 4) {
        const uint32_t v = static_cast<uint32_t>(i / 4 * 2654435761u) >> 24;
        std::memcpy(&region[i], &v, 4);
    }
    std::memset(region.data(), 0xFF, 5);
    region[142476] = 0xFF;
    struct isp_buf_desc desc = {};
    desc.size = static_cast<uint32_t>(region.size());
    desc.planes = 1;
    desc.vaddr[0] = region.data();

    struct isp_dev *normal = isp_get_dev(0), *mpx = isp_get_dev(1);
    normal->frame_cnt = mpx->frame_cnt = 1;  // a running stream

    // The pairs one buffered pass produces.
    isp_drv_start_apb_dma(0, 0);
    const uint32_t from = normal->wreg_cnt;
    struct chn_dev stream = {};
    stream.stream_id = ISP_STREAM_PARAM;
    stream.dev = normal;
    normal->ops->stream_bilateral_cfg(&stream, &desc);
    const uint32_t pairs = normal->wreg_cnt - from;
    const auto *list = static_cast<const uint32_t *>(normal->bufs[ISP_BUF_WREG_A].vaddr[0]);
    std::vector<uint32_t> produced(list + 2 * from, list + 2 * (from + pairs));
    isp_drv_start_apb_dma(0, 0);
    kmxt::ClearLog();

    std::vector<uint32_t> out(2 * pairs);
    volatile uint32_t sink = 0;
    auto reference = [&] {
        uint32_t *o = out.data();
        for (uint32_t i = 0; i < pairs; i++) {
            *o++ = produced[2 * i];
            *o++ = produced[2 * i + 1];
        }
        sink = sink + out[2 * pairs - 1];
    };
    // The best of rounds that take turns, so that the machine's load at a
    // moment falls on the reference and the passes alike.
    double ref = 1e30, buffered = 1e30, multiplexed = with_mpx ? 1e30 : 0;
    for (int round = 0; round < 7; round++) {
        ref = std::min(ref, NsPerRecord(n, reference));
        buffered = std::min(buffered, NsPerRecord(n, [&] { Apply(normal, &desc); }));
        if (with_mpx)
            multiplexed = std::min(multiplexed, NsPerRecord(n, [&] { Apply(mpx, &desc); }));
    }

    std::printf("register writes per record: %u\n", pairs);
    std::printf("reference (append to array): %10.0f ns/record\n", ref);
    std::printf("normal buffered pass:        %10.0f ns/record  ratio %.2f\n", buffered, buffered / ref);
    std::printf("multiplexed signed pass:     %10.0f ns/record  ratio %.2f\n", multiplexed,
                multiplexed / ref);
    std::printf("time per record: normal %.3f ms, multiplexed %.3f ms of the 33 ms frame period\n",
                buffered / 1e6, multiplexed / 1e6);
    std::printf("normal ratio %s the 3x target\n", buffered / ref <= 3.0 ? "within" : "OUTSIDE");
    kmxt::Unload("kmx_isp");
    return 0;
}
