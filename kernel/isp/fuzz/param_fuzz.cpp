// Parameter records from user space through the parameter pass of every
// block: ISP 0 buffered, ISP 1 multiplexed (signed write list), both with a
// 1920 x 1080 format. An input shorter than the record is repeated after its
// flag bytes, so that short inputs still reach the far sub-records. Then the
// statistics pass runs with every statistics data port and the LTM ring
// count reading the input's bytes, as a faulty or hostile device would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kmx_test.h"

extern "C" {
#include "isp_hw.h"
#include "isp_ioctl.h"
#include "isp_module.h"
#include "isp_reg.h"
}

namespace {

void Check(bool ok) {
    if (!ok)
        std::abort();
}

void SetUp(uint32_t isp, uint8_t mode) {
    int fd = kmxt::Open("cvx_isp_dev");
    Check(fd >= 0);
    Check(kmxt::Ioctl(fd, ISP_IOC_SET_DEV, &isp) == 0);
    struct isp_pub_attr attr = {};
    attr.sns_width = 1920;
    attr.sns_height = 1080;
    attr.pattern = 4;
    attr.mode = mode;
    Check(kmxt::Ioctl(fd, ISP_IOC_PUB_ATTR, &attr) == 0);
    Check(kmxt::Ioctl(fd, ISP_IOC_RESET) == 0);
    if (mode == ISP_MODE_MPX)
        Check(kmxt::Ioctl(fd, ISP_IOC_START) == 0);  // signs list A
    kmxt::Release(fd);
}

// The bytes the statistics ports return, taken in turn and repeated.
const uint8_t *port_data;
size_t port_size, port_pos;

uint32_t PortWord(uint32_t, uint32_t) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && port_size; i++, port_pos++)
        v |= static_cast<uint32_t>(port_data[port_pos % port_size]) << (8 * i);
    return v;
}

bool Loaded() {
    kmxt::Reset();
    kmxt::AddDtNode("isp0");
    kmxt::RegBank &regs = kmxt::AddRegBank(ISP_REG_PHYS, ISP_REG_WINDOW);
    for (uint32_t port : {0x48E4u, 0x48ECu, 0x48F0u, 0x48F4u, 0x48FCu, 0x6A88u, 0x6018u, 0x16C4u})
        regs.OnRead(port, PortWord);
    Check(kmxt::SetParam("kmx_isp", "cam_num", 2));
    Check(kmxt::Load("kmx_isp") == 0);
    SetUp(0, 0);
    SetUp(1, ISP_MODE_MPX);
    // Unloaded before the registries are destroyed, or the leak check at
    // exit finds what they held.
    std::atexit([] { kmxt::Unload("kmx_isp"); });
    return true;
}

// Lists start empty for each input, so one input cannot fill them for the next.
void ClearLists(struct isp_dev *ctx) {
    if (ctx->sign_mode) {
        std::memset(ctx->bufs[ISP_BUF_WREG_A].vaddr[0], 0xFF, ISP_WREG_LIST_SIZE);
        std::memset(ctx->lut_sign, 0xFF, sizeof(ctx->lut_sign));
        ctx->wreg_cnt = 0;
    } else {
        isp_drv_start_apb_dma(ctx->index, 0);
    }
    Check(ctx->wreg_cnt == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool loaded = Loaded();
    static std::vector<uint8_t> region(0x40000);
    (void)loaded;
    // exactly the region's size, so that a stray statistics word is caught
    std::vector<uint8_t> stat(ISP_STAT_REC_SIZE);
    port_data = data;
    port_size = size;
    port_pos = 0;

    std::fill(region.begin(), region.end(), 0);
    const size_t n = size < ISP_PARAM_REC_SIZE ? size : ISP_PARAM_REC_SIZE;
    if (n)
        std::memcpy(region.data(), data, n);
    if (n > 5)
        for (size_t i = n; i < ISP_PARAM_REC_SIZE; i++)
            region[i] = data[5 + (i - n) % (n - 5)];

    struct isp_buf_desc desc = {};
    desc.size = static_cast<uint32_t>(region.size());
    desc.planes = 1;
    desc.vaddr[0] = region.data();
    for (uint32_t isp = 0; isp < 2; isp++) {
        struct isp_dev *ctx = isp_get_dev(isp);
        struct chn_dev stream = {};
        stream.stream_id = ISP_STREAM_PARAM;
        stream.dev = ctx;
        ctx->ops->stream_bilateral_cfg(&stream, &desc);
        Check(ctx->wreg_cnt <= ISP_WREG_ENTRIES);
        struct isp_buf_desc sd = {};
        sd.size = ISP_STAT_REC_SIZE;
        sd.planes = 1;
        sd.vaddr[0] = stat.data();
        stream.stream_id = ISP_STREAM_STATS;
        Check(ctx->ops->stream_bilateral_cfg(&stream, &sd) == 0);
        ClearLists(ctx);
    }
    kmxt::ClearLog();
    return 0;
}
