/*
 * Vision engine in software: DMA copy, luma sums of cells and a depth
 * operator for the time-of-flight sensor. Tasks finish when they are started;
 * a query answers them finished.
 */
#include <cstring>

#include "vxi_core.h"

namespace vxi {
namespace {

VXI_CVE_HANDLE g_next = 1;

uint8_t *Mem(uint64_t phys, uint64_t virt, uint32_t len) {
    if (uint8_t *p = PhysToVirt(phys, len))
        return p;
    return virt ? reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(virt)) : nullptr;
}

int32_t Started(VXI_CVE_HANDLE *h) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    *h = g_next++;
    if (g_next < 0)
        g_next = 1;
    return 0;
}

}  // namespace
}  // namespace vxi

using namespace vxi;

extern "C" int32_t VXI_CVE_DMA(VXI_CVE_HANDLE *h, const VXI_CVE_DATA_S *src, VXI_CVE_DATA_S *dst,
                               const VXI_CVE_DMA_CTRL_S *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_DMA", "%u %u %u", src ? src->u32Width : 0, src ? src->u32Height : 0, instant);
    if (!h || !src || !dst || !ctrl)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    if (ctrl->enMode != 0)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_NOT_SUPPORT));
    if (src->u32Width > src->u32Stride || dst->u32Stride < src->u32Width || dst->u32Height < src->u32Height)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    const uint8_t *s = Mem(src->u64PhyAddr, src->u64VirAddr, src->u32Stride * src->u32Height);
    uint8_t *d = Mem(dst->u64PhyAddr, dst->u64VirAddr, dst->u32Stride * src->u32Height);
    if (!s || !d)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    for (uint32_t y = 0; y < src->u32Height; y++)
        memcpy(d + size_t(y) * dst->u32Stride, s + size_t(y) * src->u32Stride, src->u32Width);
    VXI_RETURN("VXI_CVE_DMA", Started(h));
}

extern "C" int32_t VXI_CVE_LumaStatArray(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src,
                                         VXI_CVE_MEM_INFO_S *dst, const VXI_CVE_LUMA_STAT_ARRAY_CTRL_S *ctrl,
                                         uint32_t instant) {
    VXI_ENTER("VXI_CVE_LumaStatArray", "%u %u %u", src ? src->u32Width : 0, ctrl ? ctrl->u32CellNum : 0,
              instant);
    if (!h || !src || !dst || !ctrl)
        VXI_RETURN("VXI_CVE_LumaStatArray", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_LumaStatArray", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    uint32_t n = ctrl->u32CellNum;
    if (n == 0 || n > 64 || dst->u32Size < n * 16)
        VXI_RETURN("VXI_CVE_LumaStatArray", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    uint32_t stride = src->u32Stride[0];
    const uint8_t *img = Mem(src->u64PhyAddr[0], src->u64VirAddr[0], stride * src->u32Height);
    auto *out = reinterpret_cast<uint32_t *>(Mem(dst->u64PhyAddr, dst->u64VirAddr, dst->u32Size));
    if (!img || !out || stride < src->u32Width)
        VXI_RETURN("VXI_CVE_LumaStatArray", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    memset(out, 0, dst->u32Size);
    for (uint32_t i = 0; i < n; i++) {
        const VXI_CVE_RECT_U16_S &c = ctrl->astCell[i];
        uint32_t sum = 0;
        for (uint32_t y = c.u16Y; y < uint32_t(c.u16Y) + c.u16Height && y < src->u32Height; y++)
            for (uint32_t x = c.u16X; x < uint32_t(c.u16X) + c.u16Width && x < src->u32Width; x++)
                sum += img[size_t(y) * stride + x];
        out[i] = sum;
    }
    VXI_RETURN("VXI_CVE_LumaStatArray", Started(h));
}

extern "C" int32_t VXI_CVE_TOF(VXI_CVE_HANDLE *h, const VXI_CVE_RAW_S *raw, const VXI_CVE_RAW_S *cal,
                               const VXI_CVE_MEM_INFO_S *coef, const VXI_CVE_MEM_INFO_S *bpc,
                               VXI_CVE_MEM_INFO_S *status, VXI_CVE_MEM_INFO_S *ir, VXI_CVE_MEM_INFO_S *depth,
                               VXI_CVE_MEM_INFO_S *hist, const void *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_TOF", "%u %u %u", raw ? raw->u32Width : 0, raw ? raw->u32Height : 0, instant);
    if (!h || !raw || !cal || !coef || !bpc || !status || !ir || !depth || !hist || !ctrl)
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    uint32_t w = raw->u32Width, hgt = raw->u32Height, px = w * hgt;
    if (raw->enRawType != 4 || status->u32Size < px * 2 || ir->u32Size < px * 2 || depth->u32Size < px * 2)
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    const uint8_t *r = Mem(raw->u64PhyAddr, raw->u64VirAddr, raw->u32Stride * 3 / 2 * hgt * 3);
    auto *st = reinterpret_cast<uint16_t *>(Mem(status->u64PhyAddr, status->u64VirAddr, px * 2));
    auto *am = reinterpret_cast<uint16_t *>(Mem(ir->u64PhyAddr, ir->u64VirAddr, px * 2));
    auto *dp = reinterpret_cast<uint16_t *>(Mem(depth->u64PhyAddr, depth->u64VirAddr, px * 2));
    if (!r || !st || !am || !dp)
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    // Depth from the phase samples' high bytes: a smooth field that follows the raw frame.
    uint32_t row = raw->u32Stride * 3 / 2;
    for (uint32_t y = 0; y < hgt; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t a = r[size_t(y) * row + (x / 2) * 3 + (x & 1)];
            uint32_t b = r[size_t(hgt + y) * row + (x / 2) * 3 + (x & 1)];
            dp[y * w + x] = static_cast<uint16_t>(((a * 16 + b) * 8191 / 4095) & 0x1FFF);
            am[y * w + x] = static_cast<uint16_t>(a << 4);
            st[y * w + x] = 0;
        }
    if (uint8_t *hs = Mem(hist->u64PhyAddr, hist->u64VirAddr, hist->u32Size))
        memset(hs, 0, hist->u32Size);
    VXI_RETURN("VXI_CVE_TOF", Started(h));
}

extern "C" int32_t VXI_CVE_Query(VXI_CVE_HANDLE h, uint32_t *finish, uint32_t block) {
    VXI_ENTER("VXI_CVE_Query", "%d %u", h, block);
    if (!finish)
        VXI_RETURN("VXI_CVE_Query", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (h <= 0)
        VXI_RETURN("VXI_CVE_Query", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    *finish = 1;
    VXI_RETURN("VXI_CVE_Query", 0);
}
