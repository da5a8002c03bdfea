/*
 * Vision engine in software: DMA copy, luma sums of cells and a depth
 * operator for the time-of-flight sensor. Tasks finish when they are started;
 * a query answers them finished.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vxi_core.h"

namespace vxi {
namespace {

// The next task handle, changed only in Started under the global lock. It starts at 1 because
// VXI_CVE_Query refuses zero and negative handles.
VXI_CVE_HANDLE g_next = 1;

// Resolves a buffer by its physical address first, for the whole length. If that fails, the
// virtual address is taken as given, without a check of the length; with neither, the result is
// null, which callers treat as an illegal parameter.
uint8_t *Mem(uint64_t phys, uint64_t virt, uint32_t len) {
    if (uint8_t *p = PhysToVirt(phys, len))
        return p;
    return virt ? reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(virt)) : nullptr;
}

// Called as the last step of an operator, when its output is already written. That is why a query
// can report any issued handle finished at once.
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
    // Mode 0, the plain copy, is the only one carried out.
    if (ctrl->enMode != 0)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_NOT_SUPPORT));
    // A source row must fit both strides and the destination must have at least as many rows, or
    // the row copies below would run into neighbouring rows or past the end.
    if (src->u32Width > src->u32Stride || dst->u32Stride < src->u32Width || dst->u32Height < src->u32Height)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    const uint8_t *s = Mem(src->u64PhyAddr, src->u64VirAddr, src->u32Stride * src->u32Height);
    // Sized by the source height, since no further destination rows are written.
    uint8_t *d = Mem(dst->u64PhyAddr, dst->u64VirAddr, dst->u32Stride * src->u32Height);
    if (!s || !d)
        VXI_RETURN("VXI_CVE_DMA", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    // Copies row by row because the strides may differ. Only the width is copied, so the padding
    // at the end of each destination row keeps its contents.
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
    // Takes 1 to 64 cells and asks for 16 bytes of output per cell, though only one 32-bit sum per
    // cell is written, packed from the start. Two cells need 32 bytes: the sums fill the first 8
    // and the rest stays zero.
    if (n == 0 || n > 64 || dst->u32Size < n * 16)
        VXI_RETURN("VXI_CVE_LumaStatArray", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    uint32_t stride = src->u32Stride[0];
    const uint8_t *img = Mem(src->u64PhyAddr[0], src->u64VirAddr[0], stride * src->u32Height);
    auto *out = reinterpret_cast<uint32_t *>(Mem(dst->u64PhyAddr, dst->u64VirAddr, dst->u32Size));
    if (!img || !out || stride < src->u32Width)
        VXI_RETURN("VXI_CVE_LumaStatArray", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    // Clears the whole buffer by its stated size, so no old results remain behind the sums.
    memset(out, 0, dst->u32Size);
    for (uint32_t i = 0; i < n; i++) {
        const VXI_CVE_RECT_U16_S &c = ctrl->astCell[i];
        uint32_t sum = 0;
        // Cells are cut at the picture's edges; one wholly outside gives 0. The result is a sum
        // and not a mean: a 16 by 16 cell of luma 100 gives 25600.
        for (uint32_t y = c.u16Y; y < uint32_t(c.u16Y) + c.u16Height && y < src->u32Height; y++)
            for (uint32_t x = c.u16X; x < uint32_t(c.u16X) + c.u16Width && x < src->u32Width; x++)
                sum += img[size_t(y) * stride + x];
        out[i] = sum;
    }
    VXI_RETURN("VXI_CVE_LumaStatArray", Started(h));
}

namespace vxi {
namespace {

// The stride is counted in samples, not bytes, and must be exactly the width rounded up to 16: a
// width of 100 needs 112. The multiple of 16 also makes the 12-bit row size in VXI_CVE_TOF a whole
// number of bytes.
bool TofRawOk(const VXI_CVE_RAW_S &r) {
    uint32_t aligned = (r.u32Width + 15) / 16 * 16;
    return r.enRawType == 4 && r.u32Stride == aligned && r.u32Width >= 64 && r.u32Width <= 640 &&
           r.u32Height >= 64 && r.u32Height <= 480;
}

bool TofCtrlOk(const VXI_CVE_TOF_CTRL_S &c, uint32_t w, uint32_t h) {
    auto boolean = [](uint32_t v) { return v <= 1; };
    if (c.enRawMode > 5 || c.enFpnMode > 2 || !boolean(c.bRawShift) || !boolean(c.bBypass) ||
        !boolean(c.bSpa1En) || !boolean(c.bSpa2En))
        return false;
    // The limits are those of a signed 24-bit number.
    for (int32_t v : c.as32PCoef)
        if (v < -8388608 || v > 8388607)
            return false;
    // The coefficients alternate in range: entries 0 and 2 are signed 12-bit (-2048 to 2047),
    // entries 1 and 3 signed 9-bit (-256 to 255).
    for (int i = 0; i < 4; i++) {
        int lim = i % 2 == 0 ? 2048 : 256;
        if (c.as16TCoef1[i] < -lim || c.as16TCoef1[i] > lim - 1)
            return false;
    }
    // The window may end at W or H itself, and start and end may be equal, but an end before its
    // start is refused.
    uint32_t W = std::min(w, 1024u), H = std::min(h, 1024u);
    if (c.u16HistXstart > W || c.u16HistYstart > H || c.u16HistXend < c.u16HistXstart || c.u16HistXend > W ||
        c.u16HistYend < c.u16HistYstart || c.u16HistYend > H)
        return false;
    // Thresholds are 12-bit values, and the low IR threshold may equal the high one but not exceed
    // it.
    if (c.u16Q1HighThr > 4095 || c.u16Q23HighThr > 4095 || c.u16IRLowThr > 4095 || c.u16IRHighThr > 4095 ||
        c.u16IRHighThr < c.u16IRLowThr)
        return false;
    return c.u8SpaNorm <= 12;
}

// 12-bit sample x of row y of a packed frame: two samples in three bytes,
// the high bytes first, then both low nibbles.
uint32_t Sample(const uint8_t *frame, uint32_t row, uint32_t y, uint32_t x) {
    // Bytes AB CD 21 (hex) hold AB1 for the even sample, whose low nibble is the lower half of the
    // third byte, and CD2 for the odd one.
    const uint8_t *p = frame + size_t(y) * row + (x / 2) * 3;
    return x & 1 ? (uint32_t(p[1]) << 4) | (p[2] >> 4) : (uint32_t(p[0]) << 4) | (p[2] & 0xF);
}

void DumpTof(const uint8_t *raw, const uint8_t *cal, uint32_t rawBytes, const uint8_t *coef,
             uint32_t coefBytes, const uint8_t *bpc, const void *ctrl) {
    // Once for each folder named: the first call after the setting changes.
    static std::string last;
    const char *dir = getenv("IPCAM_VXI_CVE_TOF_DUMP");
    // Without the variable, or with the folder of the last dump, nothing is written. Going back to
    // an earlier folder after another one dumps again.
    if (!dir || !*dir || last == dir)
        return;
    // Remembered before the files are written, so a folder that cannot be written to is not tried
    // again on every frame.
    last = dir;
    struct {
        const char *name;
        const void *p;
        // The sizes repeat what VXI_CVE_TOF has checked: calibration has the same geometry as the
        // raw frame, and bpc at least 1024 bytes.
        size_t n;
    } files[] = {{"raw.bin", raw, rawBytes},
                 {"calib.bin", cal, rawBytes},
                 {"coef.bin", coef, coefBytes},
                 {"bpc.bin", bpc, 1024},
                 {"ctrl.bin", ctrl, sizeof(VXI_CVE_TOF_CTRL_S)}};
    for (const auto &f : files) {
        std::string path = std::string(dir) + "/" + f.name;
        // A file that does not open is skipped and the others are still written; the dump has no
        // effect on the result of the call.
        if (FILE *out = fopen(path.c_str(), "wbe")) {
            fwrite(f.p, 1, f.n, out);
            fclose(out);
        }
    }
}

}  // namespace
}  // namespace vxi

extern "C" int32_t VXI_CVE_TOF(VXI_CVE_HANDLE *h, const VXI_CVE_RAW_S *raw, const VXI_CVE_RAW_S *cal,
                               const VXI_CVE_MEM_INFO_S *coef, const VXI_CVE_MEM_INFO_S *bpc,
                               VXI_CVE_MEM_INFO_S *status, VXI_CVE_MEM_INFO_S *ir, VXI_CVE_MEM_INFO_S *depth,
                               VXI_CVE_MEM_INFO_S *hist, const void *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_TOF", "%u %u %u", raw ? raw->u32Width : 0, raw ? raw->u32Height : 0, instant);
    if (!h || !raw || !cal || !coef || !bpc || !status || !ir || !depth || !hist || !ctrl)
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    const auto &c = *static_cast<const VXI_CVE_TOF_CTRL_S *>(ctrl);
    uint32_t w = raw->u32Width, hgt = raw->u32Height, px = w * hgt;
    // Calibration must match the raw frame in size. Per pixel, coef needs 8 bytes and status, ir
    // and depth 2 each. TofRawOk runs first and limits px to 640 x 480, so these products stay
    // small.
    if (!TofRawOk(*raw) || !TofRawOk(*cal) || cal->u32Width != w || cal->u32Height != hgt ||
        coef->u32Size < px * 8 || bpc->u32Size < 1024 || status->u32Size < px * 2 || ir->u32Size < px * 2 ||
        depth->u32Size < px * 2 || hist->u32Size < 3072 || !TofCtrlOk(c, w, hgt))
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    // Two 12-bit samples take three bytes, and each picture row is stored as three sub-frame rows.
    // At 640 x 480 a row is 960 bytes and the frame 960 x 480 x 3 = 1382400.
    uint32_t row = raw->u32Stride * 3 / 2, rawBytes = row * hgt * 3;
    const uint8_t *r = Mem(raw->u64PhyAddr, raw->u64VirAddr, rawBytes);
    const uint8_t *cr = Mem(cal->u64PhyAddr, cal->u64VirAddr, rawBytes);
    const uint8_t *cf = Mem(coef->u64PhyAddr, coef->u64VirAddr, px * 8);
    const uint8_t *bp = Mem(bpc->u64PhyAddr, bpc->u64VirAddr, 1024);
    auto *st = reinterpret_cast<uint16_t *>(Mem(status->u64PhyAddr, status->u64VirAddr, px * 2));
    auto *am = reinterpret_cast<uint16_t *>(Mem(ir->u64PhyAddr, ir->u64VirAddr, px * 2));
    auto *dp = reinterpret_cast<uint16_t *>(Mem(depth->u64PhyAddr, depth->u64VirAddr, px * 2));
    auto *hs = reinterpret_cast<uint32_t *>(Mem(hist->u64PhyAddr, hist->u64VirAddr, 3072));
    // All eight buffers must resolve before anything is written. Depth and amplitude are computed
    // from the raw frame alone; cr, cf and bp are handed to DumpTof.
    if (!r || !cr || !cf || !bp || !st || !am || !dp || !hs)
        VXI_RETURN("VXI_CVE_TOF", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    DumpTof(r, cr, rawBytes, cf, px * 8, bp, ctrl);
    // The scene's coding (vxi_sim.h): rows interleaved by sub-frame; depth
    // from sub-frames 0 and 1, amplitude in sub-frame 1's low bits.
    memset(hs, 0, 3072);
    for (uint32_t y = 0; y < hgt; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t s0 = Sample(r, row, 3 * y, x), s1 = Sample(r, row, 3 * y + 1, x);
            // Depth has 13 bits: the 12 of s0 and, as the lowest, the top bit of s1. With s0 =
            // 1000 and s1 = 0x864, d is 2001 and amp is 100.
            uint32_t d = ((s0 << 1) | (s1 >> 11)) & 0x1FFF;
            uint32_t amp = s1 & 0x7FF;
            dp[y * w + x] = static_cast<uint16_t>(d);
            am[y * w + x] = static_cast<uint16_t>(amp);
            // Bit 12 of the status marks a pixel whose amplitude is below the low IR threshold;
            // its depth is still written and counted.
            st[y * w + x] = static_cast<uint16_t>(amp < c.u16IRLowThr ? 1u << 12 : 0);
            // Bins are 32 depth units wide, so 2001 falls in bin 62. The largest depth, 8191,
            // falls in bin 255; the later words of the 3072-byte buffer stay zero.
            hs[d >> 5]++;
        }
    VXI_RETURN("VXI_CVE_TOF", Started(h));
}

extern "C" int32_t VXI_CVE_Query(VXI_CVE_HANDLE h, uint32_t *finish, uint32_t block) {
    VXI_ENTER("VXI_CVE_Query", "%d %u", h, block);
    if (!finish)
        VXI_RETURN("VXI_CVE_Query", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    // Any positive handle is answered finished, without a look at whether it was issued. The block
    // argument is only traced, as there is nothing to wait for.
    if (h <= 0)
        VXI_RETURN("VXI_CVE_Query", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    *finish = 1;
    VXI_RETURN("VXI_CVE_Query", 0);
}

// Pixel operators on 8-bit one-plane pictures.
namespace vxi {
namespace {

// A view of a caller's picture that owns nothing. at() hands out a writable pixel even from a
// const Plane and checks no bounds; the size_t cast keeps the row offset from wrapping at 32 bits.
struct Plane {
    uint8_t *p = nullptr;
    uint32_t stride = 0, w = 0, h = 0;
    uint8_t &at(uint32_t x, uint32_t y) const { return p[size_t(y) * stride + x]; }
};

// Uses plane 0 only and does not look at the image type; callers that care test it themselves. On
// false, out may be partly filled and must not be used.
bool Grey(const VXI_CVE_IMAGE_S *img, Plane *out) {
    if (img->u32Stride[0] < img->u32Width || img->u32Width == 0 || img->u32Height == 0)
        return false;
    out->stride = img->u32Stride[0];
    out->w = img->u32Width;
    out->h = img->u32Height;
    out->p = Mem(img->u64PhyAddr[0], img->u64VirAddr[0], out->stride * out->h);
    return out->p != nullptr;
}

// Row kernels the compiler vectorises: the engine does these in hardware, and
// a frame of the motion chain runs four of them. On x86-64 they are built
// twice and the loader picks the AVX2 build where the host has it. Not under
// ThreadSanitizer: the loader runs the picker before the sanitizer is set up,
// and the instrumented picker crashes every program that links this library.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VXI_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VXI_ROW_KERNEL
#endif

// out is input as well as output, so it must hold valid pixels beforehand. __restrict promises
// that the rows do not overlap, which Morph ensures by its scratch picture.
VXI_ROW_KERNEL void MaxRow(uint8_t *__restrict out, const uint8_t *__restrict src, uint32_t n) {
    for (uint32_t x = 0; x < n; x++)
        out[x] = std::max(out[x], src[x]);
}

VXI_ROW_KERNEL void MinRow(uint8_t *__restrict out, const uint8_t *__restrict src, uint32_t n) {
    for (uint32_t x = 0; x < n; x++)
        out[x] = std::min(out[x], src[x]);
}

// Dilate is fixed at compile time, so the choice costs nothing per row, and the row kernels stay
// plain functions that can be built twice.
template <bool Dilate>
void CombineRow(uint8_t *__restrict out, const uint8_t *__restrict src, uint32_t n) {
    if (Dilate)
        MaxRow(out, src, n);
    else
        MinRow(out, src, n);
}

// The horizontal half-width of each mask row when every row is a run
// centred on the middle column (all the engine's stock patterns); -1 for an
// empty row. False for other masks.
bool RowRuns(const uint8_t *mask, int half[5]) {
    for (int r = 0; r < 5; r++) {
        const uint8_t *m = mask + r * 5;
        // Guesses the run from the middle outwards, then compares it with the real row. 0 1 1 1 0
        // gives 1 and matches; 1 0 1 0 1 gives 0, whose pattern is the centre alone, so the mask
        // is refused.
        half[r] = !m[2] ? -1 : (m[1] && m[3]) ? ((m[0] && m[4]) ? 2 : 1) : 0;
        const uint8_t want[5] = {half[r] >= 2, half[r] >= 1, half[r] >= 0, half[r] >= 1, half[r] >= 2};
        for (int c = 0; c < 5; c++)
            if ((m[c] != 0) != (want[c] != 0))
                return false;
    }
    return true;
}

// out = op(out, row shifted by dx), for the pixels where the shift stays inside.
template <bool Dilate>
void CombineShifted(uint8_t *out, const uint8_t *row, int dx, uint32_t w) {
    // The range of x for which x + dx is in the row. With w = 10, dx = -2 gives x from 2 to 9,
    // reading pixels 0 to 7; dx = 2 gives x from 0 to 7, reading 2 to 9.
    const uint32_t lo = dx < 0 ? uint32_t(-dx) : 0, hi = dx > 0 ? w - uint32_t(dx) : w;
    if (lo < hi)
        CombineRow<Dilate>(out + lo, row + (int(lo) + dx), hi - lo);
}

// out = op(out, run) (or out = run for the first), where run is the op of
// the row's pixels within K of each one; pixels past the ends take no part.
// The interior is one vectorised pass; at most K pixels at each end are cut.
template <int K, bool Dilate, bool First>
VXI_ROW_KERNEL void RunRow(uint8_t *__restrict out, const uint8_t *__restrict row, uint32_t w) {
    auto op = [](uint8_t a, uint8_t b) { return Dilate ? std::max(a, b) : std::min(a, b); };
    // Splits the row so that the interior needs no bounds checks. With K = 2 and w = 10 the
    // interior is 2 to 7. In a row no wider than K, hi is set to lo, as w - K would wrap or leave
    // nothing, and the edge code does all the work.
    const uint32_t lo = std::min<uint32_t>(K, w), hi = w > uint32_t(K) ? w - K : lo;
    for (uint32_t x = lo; x < hi; x++) {
        uint8_t v = row[x];
        for (int k = 1; k <= K; k++)
            v = op(v, op(row[x - k], row[x + k]));
        // With First the old contents of out are never read, so the output row needs no fill
        // beforehand.
        out[x] = First ? v : op(out[x], v);
    }
    auto edge = [&](uint32_t x) {
        uint8_t v = row[x];
        for (int k = 1; k <= K; k++) {
            // Tested before subtracting, since x is unsigned and x - k would wrap at the left end.
            if (x >= uint32_t(k))
                v = op(v, row[x - k]);
            if (x + k < w)
                v = op(v, row[x + k]);
        }
        out[x] = First ? v : op(out[x], v);
    };
    for (uint32_t x = 0; x < lo; x++)
        edge(x);
    // Starts at the larger bound because hi can lie below lo: with w = 3 and K = 2, lo is 2 and hi
    // is 1, and pixel 1 has already been done by the loop above.
    for (uint32_t x = std::max(hi, lo); x < w; x++)
        edge(x);
}

// Turns the run-time half-width and first flag into one of six compiled kernels; half = 1 with
// first set gives case 3. half must be 0 to 2: MorphRuns skips the -1 of empty rows, and other
// values would land in the default.
template <bool Dilate>
void CombineRun(uint8_t *out, const uint8_t *row, int half, bool first, uint32_t w) {
    switch (half * 2 + (first ? 1 : 0)) {
        case 0:
            RunRow<0, Dilate, false>(out, row, w);
            break;
        case 1:
            RunRow<0, Dilate, true>(out, row, w);
            break;
        case 2:
            RunRow<1, Dilate, false>(out, row, w);
            break;
        case 3:
            RunRow<1, Dilate, true>(out, row, w);
            break;
        case 4:
            RunRow<2, Dilate, false>(out, row, w);
            break;
        default:
            RunRow<2, Dilate, true>(out, row, w);
            break;
    }
}

// Stock patterns: every output row takes the runs of the (up to) five
// source rows around it, straight from the source, while the rows are still
// in the cache.
template <bool Dilate>
void MorphRuns(const Plane &s, const int half[5], uint8_t *dst, uint32_t dst_stride) {
    const uint32_t w = s.w, h = s.h;
    for (uint32_t y = 0; y < h; y++) {
        uint8_t *out = dst + size_t(y) * dst_stride;
        bool first = true;
        for (int r = 0; r < 5; r++) {
            const int yy = int(y) + r - 2;
            // Skipped rows leave first set, so the row that starts the output is the first one
            // that really contributes. At y = 0 mask rows 0 and 1 lie above the picture, and row 2
            // can be the first.
            if (half[r] < 0 || yy < 0 || yy >= int(h))
                continue;
            CombineRun<Dilate>(out, &s.at(0, uint32_t(yy)), half[r], first, w);
            first = false;
        }
        if (first)  // an empty mask, or no mask row reaches into the picture
            memset(out, Dilate ? 0 : 255, w);
    }
}

// Any other mask: each set cell combines a shifted source row into the
// output row; pixels outside the picture take no part.
template <bool Dilate>
void MorphCells(const Plane &s, const uint8_t *mask, uint8_t *dst, uint32_t dst_stride) {
    for (uint32_t y = 0; y < s.h; y++) {
        uint8_t *row = dst + size_t(y) * dst_stride;
        // The starting value is neutral: 0 never wins a maximum and 255 never wins a minimum. If
        // no set cell reaches into the picture, the pixel keeps it, the same result as in
        // MorphRuns.
        memset(row, Dilate ? 0 : 255, s.w);
        for (int i = 0; i < 25; i++) {
            // Cell i stands for row i / 5 - 2 and column i % 5 - 2 from the pixel: cell 7 is the
            // pixel straight above, cell 12 the pixel itself.
            const int yy = int(y) + i / 5 - 2;
            if (mask[i] && yy >= 0 && yy < int(s.h))
                CombineShifted<Dilate>(row, &s.at(0, uint32_t(yy)), i % 5 - 2, s.w);
        }
    }
}

// Both paths give the same kind of result; runs merely need fewer passes over memory. half is
// complete only when RowRuns returns true.
template <bool Dilate>
void MorphPlane(const Plane &s, const uint8_t *mask, uint8_t *dst, uint32_t dst_stride) {
    int half[5];
    if (RowRuns(mask, half))
        MorphRuns<Dilate>(s, half, dst, dst_stride);
    else
        MorphCells<Dilate>(s, mask, dst, dst_stride);
}

int32_t Morph(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src, VXI_CVE_IMAGE_S *dst,
              const VXI_CVE_ERODE_CTRL_S *ctrl, bool dilate) {
    if (!h || !src || !dst || !ctrl)
        return Err(VXI_ID_CVE, VXI_EN_NULL_PTR);
    if (!SysReady())
        return Err(VXI_ID_CVE, VXI_EN_NOTREADY);
    Plane s, d;
    if (!Grey(src, &s) || !Grey(dst, &d) || d.w < s.w || d.h < s.h)
        return Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM);
    // In place (or overlapping): through a scratch picture.
    const uint8_t *s_end = s.p + size_t(s.stride) * s.h, *d_end = d.p + size_t(d.stride) * s.h;
    // Output row y needs source rows up to y + 2 and from y - 2 on, so writing over the source
    // would feed finished results into later rows. The spans include row padding, so pictures
    // interleaved in one buffer also take the scratch path.
    const bool overlap = s.p < d_end && d.p < s_end;
    // Kept per thread so that later calls reuse the memory. Old contents do no harm, as every
    // output row is written in full.
    thread_local std::vector<uint8_t> scratch;
    uint8_t *out = d.p;
    uint32_t out_stride = d.stride;
    if (overlap) {
        scratch.resize(size_t(s.w) * s.h);
        out = scratch.data();
        out_stride = s.w;
    }
    if (dilate)
        MorphPlane<true>(s, ctrl->au8Mask, out, out_stride);
    else
        MorphPlane<false>(s, ctrl->au8Mask, out, out_stride);
    // Copies the width only, leaving the destination's padding and any columns or rows beyond the
    // source size untouched.
    if (overlap)
        for (uint32_t y = 0; y < s.h; y++)
            memcpy(&d.at(0, y), &scratch[size_t(y) * s.w], s.w);
    return Started(h);
}

// Subtracts the smaller from the larger, so the result does not wrap: 10 and 250 give 240 in
// either order.
VXI_ROW_KERNEL void AbsDiffRow(const uint8_t *__restrict a, const uint8_t *__restrict b,
                               uint8_t *__restrict d, uint32_t n) {
    for (uint32_t x = 0; x < n; x++)
        d[x] = static_cast<uint8_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
}

// The comparison is strict: a pixel equal to thr gets low.
VXI_ROW_KERNEL void ThreshRow(const uint8_t *__restrict s, uint8_t *__restrict d, uint32_t n, uint8_t thr,
                              uint8_t low, uint8_t high) {
    for (uint32_t x = 0; x < n; x++)
        d[x] = s[x] > thr ? high : low;
}

// d / 2^S for signed d, truncating toward zero.
template <int S>
inline int32_t DivPow2(int32_t d) {
    // Adds 2^S - 1 to negative values before the shift, which alone would round down. For -20 and
    // S = 4: (-20 + 15) >> 4 = -1, where -20 >> 4 would be -2.
    return (d + ((d >> 31) & ((1 << S) - 1))) >> S;
}

}  // namespace
}  // namespace vxi

extern "C" int32_t VXI_CVE_GMM(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src, const VXI_CVE_IMAGE_S *factor,
                               VXI_CVE_IMAGE_S *fg, VXI_CVE_IMAGE_S *bg, VXI_CVE_MEM_INFO_S *model,
                               const VXI_CVE_GMM_CTRL_S *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_GMM", "%u %u %u", src ? src->u32Width : 0, src ? src->u32Height : 0, instant);
    if (!h || !src || !factor || !fg || !bg || !model || !ctrl)
        VXI_RETURN("VXI_CVE_GMM", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_GMM", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    Plane s, f, b;
    const uint32_t mode = ctrl->enDownScaleMode;
    if (src->enType != 0 || mode > 2 || !Grey(src, &s) || !Grey(fg, &f) || !Grey(bg, &b))
        VXI_RETURN("VXI_CVE_GMM", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    // Each step of the mode halves both sides, so modes 0, 1 and 2 divide them by 1, 2 and 4. fg,
    // bg and the model are sized for the reduced picture.
    const uint32_t w = s.w >> mode, hgt = s.h >> mode;
    // The model takes 19 bytes a pixel: a 1920 x 1080 source in mode 1 is 960 x 540 and needs
    // 9849600 bytes.
    if (f.w < w || f.h < hgt || b.w < w || b.h < hgt || model->u32Size < w * hgt * 19)
        VXI_RETURN("VXI_CVE_GMM", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    uint8_t *m = Mem(model->u64PhyAddr, model->u64VirAddr, model->u32Size);
    if (!m)
        VXI_RETURN("VXI_CVE_GMM", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    // Model pixel: byte 0 set once seen, mean in 8.8 fixed point at 2, variance at 4.
    const int32_t varInit = std::max<int32_t>(ctrl->u16VarInit, 16),
                  varMax = std::max<int32_t>(ctrl->u16VarMax, 16),
                  varMin = std::max<int32_t>(ctrl->u16VarMin, 16);
    // 32-bit arithmetic is exact here (|dev| <= 4080, var <= 65535); the
    // divisions by powers of two are written as shifts that truncate toward
    // zero, as the division does, since compilers otherwise fold the two
    // learning rates into one idiv.
    for (uint32_t y = 0; y < hgt; y++) {
        // Scaling down picks one source pixel from each block, the top left one, without
        // averaging.
        const uint8_t *srow = &s.at(0, y << mode);
        uint8_t *frow = &f.at(0, y), *brow = &b.at(0, y);
        uint8_t *px = m + size_t(y) * w * 19;
        for (uint32_t x = 0; x < w; x++, px += 19) {
            const int32_t v = srow[x << mode] << 8;
            uint16_t mean, var;
            // memcpy, because with 19 bytes to a pixel the 16-bit fields often lie at odd
            // addresses.
            memcpy(&mean, px + 2, 2);
            memcpy(&var, px + 4, 2);
            // A pixel not seen before takes the current value as its mean, so d is 0 and it counts
            // as background. The caller has to hand in a zeroed model to start afresh.
            if (!px[0]) {
                px[0] = 1;
                mean = static_cast<uint16_t>(v);
                var = static_cast<uint16_t>(varInit);
            }
            const int32_t d = v - mean;
            const int32_t dev = DivPow2<4>(d);                         // grey levels x 16
            // The variance is held in 1/16 of a squared grey level, while dev squared is in 1/256,
            // hence the factor 16; 25 / 4 is 2.5 squared. A var of 256 means a deviation of 4
            // levels: a pixel 10 levels off is still background, one 11 off is foreground.
            const bool fore = dev * dev * 4 > int32_t(var) * 25 * 16;  // |d| > 2.5 sd
            // Background moves the mean by 1/8 of the difference, foreground by only 1/64, so a
            // passing object hardly disturbs it while a lasting change is learnt in time. From a
            // mean of 100, a background pixel of 108 and a foreground pixel of 164 both lead to
            // 101.
            const int32_t nm = mean + (fore ? DivPow2<6>(d) : DivPow2<3>(d));
            // The shift by 4 brings dev squared to the scale of var. With var 256 and a pixel 8
            // levels off, dev is 128 and var grows by (1024 - 256) / 8 to 352. Foreground leaves
            // the variance alone, so outliers do not widen the background's range.
            const int32_t nv = var + (fore ? 0 : DivPow2<3>((dev * dev >> 4) - int32_t(var)));
            mean = static_cast<uint16_t>(nm);
            // The upper limit is applied last and wins if the two limits cross.
            var = static_cast<uint16_t>(std::min(varMax, std::max(varMin, nv)));
            memcpy(px + 2, &mean, 2);
            memcpy(px + 4, &var, 2);
            frow[x] = fore ? 255 : 0;
            // The background picture shows the mean after this frame's update, rounded to the
            // nearest level: 100.5 gives 101.
            brow[x] = static_cast<uint8_t>((mean + 128) >> 8);
        }
    }
    VXI_RETURN("VXI_CVE_GMM", Started(h));
}

extern "C" int32_t VXI_CVE_Sub(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src1, const VXI_CVE_IMAGE_S *src2,
                               VXI_CVE_IMAGE_S *dst, VXI_CVE_MEM_INFO_S *mem, const VXI_CVE_SUB_CTRL_S *ctrl,
                               uint32_t instant) {
    VXI_ENTER("VXI_CVE_Sub", "%u %u %u", src1 ? src1->u32Width : 0, src1 ? src1->u32Height : 0, instant);
    if (!h || !src1 || !src2 || !dst || !mem || !ctrl)
        VXI_RETURN("VXI_CVE_Sub", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_Sub", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    Plane a, b, d;
    // Only mode 0, the absolute difference, is carried out. The sources must have equal size; the
    // destination may be larger and keeps its pixels outside that area.
    if (ctrl->enMode != 0 || !Grey(src1, &a) || !Grey(src2, &b) || !Grey(dst, &d) || b.w != a.w ||
        b.h != a.h || d.w < a.w || d.h < a.h)
        VXI_RETURN("VXI_CVE_Sub", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    for (uint32_t y = 0; y < a.h; y++)
        AbsDiffRow(&a.at(0, y), &b.at(0, y), &d.at(0, y), a.w);
    VXI_RETURN("VXI_CVE_Sub", Started(h));
}

extern "C" int32_t VXI_CVE_Thresh(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src, VXI_CVE_IMAGE_S *dst,
                                  const VXI_CVE_THRESH_CTRL_S *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_Thresh", "%u %u %u", src ? src->u32Width : 0, ctrl ? ctrl->u8Thr : 0, instant);
    if (!h || !src || !dst || !ctrl)
        VXI_RETURN("VXI_CVE_Thresh", Err(VXI_ID_CVE, VXI_EN_NULL_PTR));
    if (!SysReady())
        VXI_RETURN("VXI_CVE_Thresh", Err(VXI_ID_CVE, VXI_EN_NOTREADY));
    Plane s, d;
    // Mode 0, the two-valued output, is the only one accepted.
    if (ctrl->enMode != 0 || !Grey(src, &s) || !Grey(dst, &d) || d.w < s.w || d.h < s.h)
        VXI_RETURN("VXI_CVE_Thresh", Err(VXI_ID_CVE, VXI_EN_ILLEGAL_PARAM));
    for (uint32_t y = 0; y < s.h; y++)
        ThreshRow(&s.at(0, y), &d.at(0, y), s.w, ctrl->u8Thr, ctrl->u8LowVal, ctrl->u8HighVal);
    VXI_RETURN("VXI_CVE_Thresh", Started(h));
}

extern "C" int32_t VXI_CVE_Erode(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src, VXI_CVE_IMAGE_S *dst,
                                 const VXI_CVE_ERODE_CTRL_S *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_Erode", "%u %u %u", src ? src->u32Width : 0, src ? src->u32Height : 0, instant);
    // Morph does the null and state checks itself, so the arguments go through unchecked; erosion
    // takes the minimum under the mask.
    VXI_RETURN("VXI_CVE_Erode", Morph(h, src, dst, ctrl, false));
}

extern "C" int32_t VXI_CVE_Dilate(VXI_CVE_HANDLE *h, const VXI_CVE_IMAGE_S *src, VXI_CVE_IMAGE_S *dst,
                                  const VXI_CVE_DILATE_CTRL_S *ctrl, uint32_t instant) {
    VXI_ENTER("VXI_CVE_Dilate", "%u %u %u", src ? src->u32Width : 0, src ? src->u32Height : 0, instant);
    // Dilation takes the maximum under the mask; its control record is passed on as the erosion's,
    // since both carry the same 5 by 5 mask.
    VXI_RETURN("VXI_CVE_Dilate", Morph(h, src, dst, ctrl, true));
}
