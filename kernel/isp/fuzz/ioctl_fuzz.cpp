// Sequences of cvx_isp_dev and cvx_isp_chn commands from the input:
// statistics and parameter buffers (allocate, free, get, put, with addresses
// that were handed out, region offsets or raw input), formats, statistics
// enable and disable, parameter apply, start and stop; channel attributes,
// crops, rotations, rates, low-memory mode, enable and disable, get-frame
// (with a frame end during the wait or none) and put-frame records, handed
// out or raw; interleaved with frame ends, at which the modelled write
// interfaces store their frames, and slice notifications from a capture
// module. Every input ends stopped, with its channels disabled, its frames
// put back and both buffers freed, which must leave only the register memory,
// no pool block held by the channels or user space, and no frame stored
// outside a block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/isp_model.h"
#include "kmx_test.h"

extern "C" {
#include "isp_hw.h"
#include "isp_ioctl.h"
#include "isp_module.h"
#include "isp_queue.h"
#include "isp_reg.h"
#include "kmx_media.h"
}

namespace {

constexpr unsigned kCaptureIrq = 79;
uint32_t raised;
uint32_t frame_no;
int fd = -1;
int chn_fd[ISP_CHN_PER_DEV] = {-1, -1, -1};
IspModel *model;

void Check(bool ok) {
    if (!ok)
        std::abort();
}

int CaptureIrq(int, void *) {
    uint32_t status = export_isp_funcs.irq_status(0);
    if (isp_dev_get_mpx(0))
        export_isp_funcs.mpx_handler(0, status);
    else
        export_isp_funcs.irq_handler(0, status);
    return OSAL_IRQ_HANDLED;
}

bool Loaded() {
    kmxt::Reset();
    kmxt::AddDtNode("isp0");
    kmxt::RegBank &regs = kmxt::AddRegBank(ISP_REG_PHYS, ISP_REG_WINDOW);
    model = new IspModel(regs);
    // Blocks for small frames only: larger formats find the pool empty.
    kmxt::AddPool(4, 1u << 20);
    kmxt::BindReceiver(KMX_ID_ISP, 0, 1);
    regs.OnRead(0x1C4, [](uint32_t, uint32_t) { return raised; });
    regs.OnWrite(0x084, [](uint32_t, uint32_t, uint32_t v) {
        raised &= ~v;
        return v;
    });
    Check(kmxt::SetParam("kmx_isp", "cam_num", 1));
    Check(kmxt::Load("kmx_isp") == 0);
    Check(osal_request_irq(kCaptureIrq, CaptureIrq, nullptr, "capture", nullptr) == 0);
    fd = kmxt::Open("cvx_isp_dev");
    uint32_t isp = 0;
    Check(fd >= 0 && kmxt::Ioctl(fd, ISP_IOC_SET_DEV, &isp) == 0);
    for (uint32_t c = 0; c < ISP_CHN_PER_DEV; c++) {
        chn_fd[c] = kmxt::Open("cvx_isp_chn");
        Check(chn_fd[c] >= 0 && kmxt::Ioctl(chn_fd[c], ISP_IOC_SET_CHN, &c) == 0);
    }
    std::atexit([] {
        for (int c : chn_fd)
            kmxt::Release(c);
        kmxt::Release(fd);
        osal_free_irq(kCaptureIrq, nullptr);
        kmxt::Unload("kmx_isp");
    });
    return true;
}

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t Byte() {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    uint32_t Word(unsigned bytes = 4) {
        uint32_t v = 0;
        for (unsigned i = 0; i < bytes; i++)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
};

long Cmd(unsigned cmd, void *arg = nullptr) {
    return kmxt::Ioctl(fd, cmd, arg);
}

// The hardware stores the frame that ends, then the capture module's
// interrupt reports it.
void FrameEnd(uint32_t status) {
    model->WriteFrame(++frame_no);
    raised = status;
    Check(kmxt::FireIrq(kCaptureIrq) == OSAL_IRQ_HANDLED);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool loaded = Loaded();
    (void)loaded;
    Input in{data, size};
    uint64_t stat = 0, param = 0, got_stat = 0, got_param = 0;
    bool param_held = false;
    std::vector<std::pair<int, struct isp_frame_info>> frames;  // held by user space

    // Waits run on harness time: a get-frame's 200 takes no wall-clock time.
    kmxt::VirtualTimeHere(true);
    for (int steps = 0; in.n && steps < 256; steps++) {
        struct isp_buf_info info = {};
        const uint8_t op = in.Byte() % 26;
        const int cfd = chn_fd[op < 18 ? 0 : in.Byte() % ISP_CHN_PER_DEV];
        switch (op) {
            case 0:
                if (Cmd(ISP_IOC_STAT_BUF_ALLOC, &stat) != 0)
                    stat = 0;
                break;
            case 1:
                Cmd(ISP_IOC_STAT_BUF_FREE);
                break;
            case 2:
                if (Cmd(ISP_IOC_GET_STAT_BUF, &info) == 0) {
                    Check(info.vaddr == 0);
                    got_stat = info.paddr;
                }
                break;
            case 3: {
                uint8_t how = in.Byte();
                info.paddr = how % 3 == 0   ? got_stat
                             : how % 3 == 1 ? stat + 0x40000ull * (how % 5)
                                            : (static_cast<uint64_t>(in.Word()) << 32 | in.Word());
                Cmd(ISP_IOC_PUT_STAT_BUF, &info);
                break;
            }
            case 4: {
                struct isp_pub_attr attr = {};
                attr.sns_width = in.Word(2) & 0xFFF;
                attr.sns_height = in.Word(2) & 0xFFF;
                attr.pattern = in.Byte() % 20;
                uint8_t mode = in.Byte() % 3;
                attr.mode = mode == 0 ? 0 : mode == 1 ? ISP_MODE_SLICE : ISP_MODE_MPX;
                attr.wdr_mode = in.Byte() % 6;
                Cmd(ISP_IOC_PUB_ATTR, &attr);
                break;
            }
            case 5:
                Cmd(ISP_IOC_STAT_ENABLE);
                break;
            case 6:
                Cmd(ISP_IOC_STAT_DISABLE);
                break;
            case 7:
                Cmd(ISP_IOC_CFG_STAT);
                break;
            case 8:
                if (Cmd(ISP_IOC_PARAM_BUF_ALLOC, &param) != 0)
                    param = 0;
                param_held = false;
                break;
            case 9:
                if (Cmd(ISP_IOC_PARAM_BUF_FREE) == 0)
                    param_held = false;
                break;
            case 10:
                if (Cmd(ISP_IOC_GET_PARAM_BUF, &info) == 0) {
                    Check(info.vaddr == 0);
                    got_param = info.paddr;
                    param_held = true;
                }
                break;
            case 11: {
                uint8_t how = in.Byte();
                info.paddr = how & 1 ? got_param : param + in.Word(1);
                if (Cmd(ISP_IOC_PUT_PARAM_BUF, &info) == 0)
                    param_held = false;
                break;
            }
            case 12:
                Cmd(ISP_IOC_CFG_PARAM);
                break;
            case 13:
                FrameEnd(in.Byte() | 1);
                break;
            case 14:
                Cmd(ISP_IOC_RESET);
                Cmd(ISP_IOC_START);
                break;
            case 15:
                Cmd(ISP_IOC_STOP);
                break;
            case 16:
                export_isp_funcs.slice_notify(0, in.Byte() % 3);
                break;
            case 17: {
                // A sub-record written into the region user space holds.
                uint32_t ofs = in.Word(3) % ISP_PARAM_BUF_SIZE;
                uint8_t len = in.Byte();
                if (!param_held)
                    break;
                auto *rec = static_cast<uint8_t *>(kmxt::PhysToVirt(static_cast<uint32_t>(got_param)));
                Check(rec != nullptr);
                for (uint8_t i = 0; i < len && ofs + i < ISP_PARAM_BUF_SIZE; i++)
                    rec[ofs + i] = in.Byte();
                break;
            }
            case 18: {
                static const uint32_t fmts[] = {3, 7, 21, 25, 26, 28, 29, 40};
                struct isp_chn_attr a = {};
                uint8_t how = in.Byte();
                a.width = how & 1 ? in.Word(2) & 0x3FF : in.Word();
                a.height = how & 2 ? in.Word(2) & 0x3FF : in.Word();
                a.pix_fmt = how & 4 ? fmts[in.Byte() % 8] : in.Byte();
                a.variant = in.Byte() % 3;
                kmxt::Ioctl(cfd, ISP_IOC_CHN_ATTR, &a);
                break;
            }
            case 19: {
                struct isp_chn_crop c = {in.Word(), in.Word(2), in.Word(2), in.Word(2), in.Word(2)};
                kmxt::Ioctl(cfd, ISP_IOC_CHN_CROP, &c);
                break;
            }
            case 20: {
                uint32_t mode = in.Byte() % 6;
                kmxt::Ioctl(cfd, ISP_IOC_SET_ROT, &mode);
                kmxt::Ioctl(cfd, ISP_IOC_GET_ROT, &mode);
                break;
            }
            case 21: {
                struct isp_chn_fps f = {in.Byte(), in.Byte()};
                kmxt::Ioctl(cfd, ISP_IOC_SET_FPS, &f);
                uint32_t low = in.Byte() % 3;
                kmxt::Ioctl(cfd, ISP_IOC_SET_LOWMEM, &low);
                break;
            }
            case 22:
                kmxt::Ioctl(cfd, ISP_IOC_CHN_ENABLE);
                break;
            case 23:
                kmxt::Ioctl(cfd, ISP_IOC_CHN_DISABLE);
                break;
            case 24: {
                // A frame end some time into the wait, or none.
                const uint32_t at = in.Byte();
                const uint32_t status = in.Byte() | 1;
                const uint64_t t0 = kmxt::VirtualTimeUs();
                bool fired = at >= 250;
                kmxt::OnVirtualTick([&](uint64_t now) {
                    if (!fired && now - t0 >= at * 1000ull) {
                        fired = true;
                        FrameEnd(status);
                    }
                });
                struct isp_frame_info f;
                std::memset(&f, 0xA5, sizeof(f));
                if (kmxt::Ioctl(cfd, ISP_IOC_GET_FRAME, &f) == 0) {
                    Check(f.mod_id == KMX_ID_ISP && kmxt::BlockMem(static_cast<uint32_t>(f.paddr[0]), 1));
                    frames.push_back({cfd, f});
                }
                kmxt::OnVirtualTick(nullptr);
                break;
            }
            case 25: {
                // Put back a frame user space holds, or a record of its own.
                struct isp_frame_info f = {};
                uint8_t how = in.Byte();
                if (how & 1 && !frames.empty()) {
                    f = frames.back().second;
                    frames.pop_back();
                } else {
                    f.pool = static_cast<int32_t>(in.Word(1)) - 2;
                    f.paddr[0] = how & 2 ? 0x40000000ull + in.Word(3) * 16 : in.Word();
                }
                kmxt::Ioctl(cfd, ISP_IOC_PUT_FRAME, &f);
                break;
            }
        }
    }
    kmxt::VirtualTimeHere(false);
    for (int c : chn_fd)
        Check(kmxt::Ioctl(c, ISP_IOC_CHN_DISABLE) == 0);
    for (auto &f : frames)
        Check(kmxt::Ioctl(f.first, ISP_IOC_PUT_FRAME, &f.second) == 0);
    Check(model->outside_writes == 0);
    // Stop also frees the noise-reduction memories the attributes took.
    Check(Cmd(ISP_IOC_STOP) == 0);
    Check(Cmd(ISP_IOC_STAT_BUF_FREE) == 0);
    Check(Cmd(ISP_IOC_PARAM_BUF_FREE) == 0);
    Check(kmxt::MemAreas() == 1);  // the register memory alone
    Check(kmxt::BlocksHeld(KMX_VB_HOLDER_ISP) == 0);
    Check(kmxt::BlocksHeld(KMX_VB_HOLDER_USER) == 0);
    kmxt::ClearLog();
    return 0;
}
