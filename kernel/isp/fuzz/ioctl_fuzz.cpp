// Sequences of cvx_isp_dev commands from the input: statistics and parameter
// buffers (allocate, free, get, put, with addresses that were handed out,
// region offsets or raw input), formats, statistics enable and disable,
// parameter apply, start and stop, interleaved with frame ends and slice
// notifications from a capture module. Every input ends stopped with both
// buffers freed, which must leave only the register memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kmx_test.h"

extern "C" {
#include "isp_hw.h"
#include "isp_ioctl.h"
#include "isp_module.h"
#include "isp_queue.h"
#include "isp_reg.h"
}

namespace {

constexpr unsigned kCaptureIrq = 79;
uint32_t raised;
int fd = -1;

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
    std::atexit([] {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool loaded = Loaded();
    (void)loaded;
    Input in{data, size};
    uint64_t stat = 0, param = 0, got_stat = 0, got_param = 0;
    bool param_held = false;

    for (int steps = 0; in.n && steps < 256; steps++) {
        struct isp_buf_info info = {};
        switch (in.Byte() % 18) {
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
                raised = in.Byte() | 1;
                Check(kmxt::FireIrq(kCaptureIrq) == OSAL_IRQ_HANDLED);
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
        }
    }
    // Stop also frees the noise-reduction memories the attributes took.
    Check(Cmd(ISP_IOC_STOP) == 0);
    Check(Cmd(ISP_IOC_STAT_BUF_FREE) == 0);
    Check(Cmd(ISP_IOC_PARAM_BUF_FREE) == 0);
    Check(kmxt::MemAreas() == 1);  // the register memory alone
    kmxt::ClearLog();
    return 0;
}
