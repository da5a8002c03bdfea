/*
 * 2D engine jobs in software: resize, copy (with scaling) and colour
 * conversion between RGB 888, planar RGB and the two 4:2:0 layouts, on
 * canvases in the library's physical memory.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>

#include "vxi_core.h"

// 256-bit row loops for hosts with AVX2, chosen at run time: the library
// is built for baseline x86-64.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
// Defined only for GCC on x86-64. Elsewhere the undefined name counts as 0 in the #if tests, so
// the AVX2 block and its call in Blit drop out and the other row loops do all the work.
#define VXI_GE2D_AVX2 1
// Lets a single function use AVX2 instructions inside a baseline build. A function marked with it
// must be called only after HasAvx2 has said yes, or the process dies on an illegal instruction.
#define VXI_AVX2 __attribute__((target("avx2")))
#endif

namespace vxi {
namespace {

// A surface after Resolve: host pointers in place of physical addresses, and strides in bytes with
// the defaults filled in. Planes the format doesn't use stay null. It owns no memory, so the
// buffers must outlive each queued operation that holds a copy.
struct Canvas {
    uint32_t fmt, w, h, stride[3];
    uint8_t *plane[3];
};

using Op = std::function<int32_t()>;

// Open jobs by handle, each with its operations in the order they were added. The map is allocated
// once and never destroyed, so calls made while the process exits still find it. Its users hold
// Lock() around each access.
std::map<int64_t, std::vector<Op>> &Jobs() {
    static auto *m = new std::map<int64_t, std::vector<Op>>;
    return *m;
}
// Handles count up from 1 and are not reused, so 0 is never a job and a stale handle fails the
// lookup instead of hitting a newer job. Changed only under Lock().
int64_t g_nextJob = 1;

// Checks a surface and turns it into a Canvas. False means an unknown format, a stride shorter
// than a row, or an address range PhysToVirt doesn't map. The canvas may then be half filled and
// must not be used.
bool Resolve(const VXI_GE2D_SURFACE_S &s, Canvas &c) {
    c.fmt = s.enColorFmt;
    c.w = s.u32Width;
    c.h = s.u32Height;
    int planes = 1;
    // Bytes in one row of a plane. One byte per pixel suits luma, planar channels and the 4:2:0
    // chroma row, which has half as many pairs of two bytes each. Only packed RGB needs three, so
    // a width of 100 gives 300.
    uint32_t rowBytes = c.w;
    switch (c.fmt) {
        case VXI_PIXEL_FORMAT_RGB_888:
            rowBytes = c.w * 3;
            break;
        case VXI_PIXEL_FORMAT_YUV_SP420:
        case VXI_PIXEL_FORMAT_YVU_SP420:
            planes = 2;
            break;
        case VXI_PIXEL_FORMAT_RGB_PLANAR_888:
            planes = 3;
            break;
        default:
            return false;
    }
    for (int i = 0; i < 3; i++) {
        c.plane[i] = nullptr;
        c.stride[i] = s.u32Stride[i] ? s.u32Stride[i] : rowBytes;
    }
    for (int i = 0; i < planes; i++) {
        // The chroma plane of the 4:2:0 layouts has one row for two luma rows: a height of 1080
        // gives 540.
        uint32_t rows = (planes == 2 && i == 1) ? c.h / 2 : c.h;
        // A zero stride on a later plane takes plane 0's stride, not the bare row size. With width
        // 100, strides of 128 and 0 give 128 for both planes, so padding named once holds for the
        // rest.
        c.stride[i] = s.u32Stride[i] ? s.u32Stride[i] : (i ? c.stride[0] : rowBytes);
        if (c.stride[i] < rowBytes)
            return false;
        // The whole plane is asked for, not just its first byte, so a surface running past the end
        // of its mapping is refused here and not met in the middle of a row loop.
        c.plane[i] = PhysToVirt(s.u64PhyAddr[i], c.stride[i] * rows);
        if (!c.plane[i])
            return false;
    }
    return true;
}

// Empty rectangles are refused as well as those outside the canvas, and Blit relies on that: it
// divides by the destination width and height.
bool RectFits(const VXI_RECT_S &r, const Canvas &c) {
    return r.s32X >= 0 && r.s32Y >= 0 && r.u32Width > 0 && r.u32Height > 0 && r.s32X + r.u32Width <= c.w &&
           r.s32Y + r.u32Height <= c.h;
}

// Deliberately wider than a byte: Read returns values below 0 or above 255 for some 4:2:0 samples,
// and Write brings them into range.
struct Rgb {
    int r, g, b;
};

// Fetches one pixel as RGB whatever the layout. This is the reference arithmetic that the table
// and vector row loops must match bit for bit, so a change to a coefficient here has to be made in
// each of them too.
Rgb Read(const Canvas &c, uint32_t x, uint32_t y) {
    switch (c.fmt) {
        case VXI_PIXEL_FORMAT_RGB_888: {
            const uint8_t *p = c.plane[0] + size_t(y) * c.stride[0] + x * 3;
            return {p[0], p[1], p[2]};
        }
        case VXI_PIXEL_FORMAT_RGB_PLANAR_888:
            return {c.plane[0][size_t(y) * c.stride[0] + x], c.plane[1][size_t(y) * c.stride[1] + x],
                    c.plane[2][size_t(y) * c.stride[2] + x]};
        // Resolve lets no other format through, so the default case is one of the two 4:2:0
        // layouts.
        default: {
            int Y = c.plane[0][size_t(y) * c.stride[0] + x] - 16;
            // Clearing the low bit of x finds the pair shared by two columns: x of 4 and x of 5
            // both use bytes 4 and 5 of chroma row y / 2.
            const uint8_t *uv = c.plane[1] + size_t(y / 2) * c.stride[1] + (x & ~1u);
            int U = uv[c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? 0 : 1] - 128;
            int V = uv[c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? 1 : 0] - 128;
            // Fixed point with 8 fraction bits; the 128 rounds to nearest. Luma 235 with neutral
            // chroma gives (298 * 219 + 128) >> 8 = 255, while luma 255 gives 278, which is left
            // for Write to clamp.
            return {(298 * Y + 409 * V + 128) >> 8, (298 * Y - 100 * U - 208 * V + 128) >> 8,
                    (298 * Y + 516 * U + 128) >> 8};
        }
    }
}

uint8_t Clamp(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The counterpart of Read: stores one RGB pixel in the canvas's layout, clamping each channel to a
// byte.
void Write(const Canvas &c, uint32_t x, uint32_t y, Rgb v) {
    switch (c.fmt) {
        case VXI_PIXEL_FORMAT_RGB_888: {
            uint8_t *p = c.plane[0] + size_t(y) * c.stride[0] + x * 3;
            p[0] = Clamp(v.r), p[1] = Clamp(v.g), p[2] = Clamp(v.b);
            break;
        }
        case VXI_PIXEL_FORMAT_RGB_PLANAR_888:
            c.plane[0][size_t(y) * c.stride[0] + x] = Clamp(v.r);
            c.plane[1][size_t(y) * c.stride[1] + x] = Clamp(v.g);
            c.plane[2][size_t(y) * c.stride[2] + x] = Clamp(v.b);
            break;
        default: {
            // Clamped before the matrix, so an out-of-range channel from Read can't shift the luma
            // and chroma made from it.
            int r = Clamp(v.r), g = Clamp(v.g), b = Clamp(v.b);
            // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
            c.plane[0][size_t(y) * c.stride[0] + x] = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            // Each 2x2 block takes its chroma from its even-column, even-row pixel alone, with no
            // averaging. The other three pixels set only luma.
            if ((x | y) & 1)
                break;
            // No masking of x is needed here, because the test above leaves only even columns.
            uint8_t *uv = c.plane[1] + size_t(y / 2) * c.stride[1] + x;
            uint8_t U = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            uint8_t V = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            uv[0] = c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? U : V;
            uv[1] = c.fmt == VXI_PIXEL_FORMAT_YUV_SP420 ? V : U;
        }
    }
}

// The terms of the 4:2:0 to RGB arithmetic of Read, by sample value, and
// Clamp of (sum >> 8) for every sum they can make.
struct Tables {
    int y[256], rv[256], gu[256], gv[256], bu[256];
    // The extremes come from blue: (298 * -16 + 128 - 516 * 128) >> 8 is -277 and (298 * 239 + 128
    // + 516 * 127) >> 8 is 534, so every index lies well inside the table.
    uint8_t clamp[1536]; /* sums >> 8 from -512 to 1023 */
};
// Built on the first call and shared afterwards; initialisation of a function-local static is
// thread-safe, so callers need no lock.
const Tables &Tab() {
    static const Tables t = [] {
        Tables m{};
        for (int i = 0; i < 256; i++) {
            // The rounding 128 is folded into the luma term, so each sum in Blit gets it exactly
            // once. Adding it to a chroma term as well would round twice.
            m.y[i] = 298 * (i - 16) + 128;
            m.rv[i] = 409 * (i - 128);
            m.gu[i] = -100 * (i - 128);
            m.gv[i] = -208 * (i - 128);
            m.bu[i] = 516 * (i - 128);
        }
        for (int i = 0; i < 1536; i++)
            m.clamp[i] = Clamp(i - 512);
        return m;
    }();
    return t;
}

#if CV_SIMD128
/* Converts pixels [0, n & ~15) of an unscaled 4:2:0 row (even n) and
 * returns where it stopped: Read's arithmetic in 16 lanes, exact because
 * every product and sum fits its lane and the packs saturate as Clamp. */
uint32_t Row420Simd(const uint8_t *luma, const uint8_t *chroma, uint32_t n, bool nv12, uint8_t *out) {
    using namespace cv;
    // Chroma terms per pair, by dot products of the (first, second) bytes.
    const v_int16x8 kR =
        nv12 ? v_int16x8(0, 409, 0, 409, 0, 409, 0, 409) : v_int16x8(409, 0, 409, 0, 409, 0, 409, 0);
    const v_int16x8 kG = nv12 ? v_int16x8(-100, -208, -100, -208, -100, -208, -100, -208)
                              : v_int16x8(-208, -100, -208, -100, -208, -100, -208, -100);
    const v_int16x8 kB =
        nv12 ? v_int16x8(516, 0, 516, 0, 516, 0, 516, 0) : v_int16x8(0, 516, 0, 516, 0, 516, 0, 516);
    const v_int16x8 k298 = v_setall_s16(298), k16 = v_setall_s16(16), k128 = v_setall_s16(128);
    const v_int32x4 kRound = v_setall_s32(128);
    uint32_t x = 0;
    // One turn takes 16 luma bytes and 8 chroma pairs, also 16 bytes, and writes 48 bytes. This is
    // why one index x serves both inputs.
    for (; x + 16 <= n; x += 16, out += 48) {
        v_uint16x8 y0, y1, c0, c1;
        v_expand(v_load(luma + x), y0, y1);
        v_expand(v_load(chroma + x), c0, c1);
        const v_int16x8 ys[2] = {v_reinterpret_as_s16(y0) - k16, v_reinterpret_as_s16(y1) - k16};
        const v_int16x8 cs[2] = {v_reinterpret_as_s16(c0) - k128, v_reinterpret_as_s16(c1) - k128};
        v_int16x8 r[2], g[2], b[2];
        for (int h = 0; h < 2; h++) {
            v_int32x4 l0, l1, p0, p1;
            v_mul_expand(ys[h], k298, l0, l1);
            l0 += kRound;
            l1 += kRound;
            // The dot product leaves one 32-bit term for each of four pairs; zipping it with
            // itself gives a, a, b, b, one copy for each of the two pixels sharing the pair.
            v_zip(v_dotprod(cs[h], kR), v_dotprod(cs[h], kR), p0, p1);
            // The first pack narrows to signed 16 bits and keeps negative values; the clamp to
            // 0..255 comes only with v_pack_u below.
            r[h] = v_pack((l0 + p0) >> 8, (l1 + p1) >> 8);
            v_zip(v_dotprod(cs[h], kG), v_dotprod(cs[h], kG), p0, p1);
            g[h] = v_pack((l0 + p0) >> 8, (l1 + p1) >> 8);
            v_zip(v_dotprod(cs[h], kB), v_dotprod(cs[h], kB), p0, p1);
            b[h] = v_pack((l0 + p0) >> 8, (l1 + p1) >> 8);
        }
        v_store_interleave(out, v_pack_u(r[0], r[1]), v_pack_u(g[0], g[1]), v_pack_u(b[0], b[1]));
    }
    // The caller finishes from this index; for n below 16 it is 0 and nothing was written.
    return x;
}
#endif

#if VXI_GE2D_AVX2
/* Shuffle masks that interleave 16 pixels of three channels (one lane of
 * each) into 48 bytes: mask [c][k] takes channel c's bytes of the k-th 16. */
struct Interleave3 {
    alignas(32) int8_t m[3][3][32];
    constexpr Interleave3() : m() {
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++)
                for (int i = 0; i < 32; i++) {
                    // Output byte number within the first 48. Byte 16 (k 1, i 0) has 16 % 3 = 1
                    // and 16 / 3 = 5, so it is channel 1 of pixel 5. The other two channels get
                    // -128 there, whose high bit makes the shuffle write zero, and so the three
                    // results can simply be ORed.
                    const int at = 16 * k + i % 16;
                    m[c][k][i] = static_cast<int8_t>(at % 3 == c ? at / 3 : -128);
                }
    }
};
// Computed at compile time; the 32-byte alignment of its member is what allows the aligned loads
// in Row420Avx2.
constexpr Interleave3 kInterleave3;

bool HasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

/* Each lane's pairs 0-3 (half 0) or 4-7 (half 1), one per pixel. */
VXI_AVX2 inline __m256i Dup16(__m256i a, int half) {
    return half ? _mm256_unpackhi_epi16(a, a) : _mm256_unpacklo_epi16(a, a);
}

/* Converts pixels [0, n & ~31) of an unscaled 4:2:0 row as Row420Simd,
 * in 16-bit lanes: with 298 = 256 + 42, 409 = 256 + 153, -208 = -256 + 48
 * and 516 = 512 + 4, each of Read's sums is a multiple of 256 plus a rest
 * within 16 bits, and shifting the rest arithmetically floors the sum as
 * Read's shift does. Each 128-bit lane holds 16 pixels in order. */
VXI_AVX2 uint32_t Row420Avx2(const uint8_t *luma, const uint8_t *chroma, uint32_t n, bool nv12,
                             uint8_t *out) {
    const __m256i lowByte = _mm256_set1_epi16(0xff), k16 = _mm256_set1_epi16(16),
                  k128 = _mm256_set1_epi16(128);
    const __m256i k42 = _mm256_set1_epi16(42), k153 = _mm256_set1_epi16(153), k48 = _mm256_set1_epi16(48),
                  k100 = _mm256_set1_epi16(100), zero = _mm256_setzero_si256();
    __m256i m[3][3];
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < 3; k++)
            m[c][k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(kInterleave3.m[c][k]));
    uint32_t x = 0;
    for (; x + 32 <= n; x += 32, out += 96) {
        // Pairs 0-7 in the low lane, 8-15 in the high one.
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(chroma + x));
        // Each 16-bit lane holds one chroma pair: the mask keeps its first byte, the shift its
        // second.
        const __m256i first = _mm256_and_si256(c, lowByte), second = _mm256_srli_epi16(c, 8);
        const __m256i u = _mm256_sub_epi16(nv12 ? first : second, k128);
        const __m256i v = _mm256_sub_epi16(nv12 ? second : first, k128);
        // Per pair: the rests' chroma terms with the rounding, and the whole parts.
        const __m256i rc = _mm256_add_epi16(_mm256_mullo_epi16(v, k153), k128);
        // The rest of green's sum: 48 * V - 100 * U + 128 runs from -18716 to 19024. Adding the
        // luma rest, at most 42 * 239 = 10038, still stays below 32767.
        const __m256i gc =
            _mm256_add_epi16(_mm256_sub_epi16(_mm256_mullo_epi16(v, k48), _mm256_mullo_epi16(u, k100)), k128);
        const __m256i bc = _mm256_add_epi16(_mm256_slli_epi16(u, 2), k128);
        // The whole part of 516 * U, which is 512 * U, or twice U after dividing by 256.
        const __m256i bw = _mm256_slli_epi16(u, 1);
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(luma + x));
        __m256i r[2], g[2], b[2];
        for (int h = 0; h < 2; h++) {
            // Half 0: pixels 0-7 and 16-23, the pairs' unpacked lows; half 1 the rest.
            const __m256i yh =
                _mm256_sub_epi16(h ? _mm256_unpackhi_epi8(y, zero) : _mm256_unpacklo_epi8(y, zero), k16);
            const __m256i y42 = _mm256_mullo_epi16(yh, k42);
            const __m256i vd = Dup16(v, h);
            // Whole parts first, then the floored rest. For Y 100 and V 50 after their offsets:
            // 150 + ((4200 + 7650 + 128) >> 8) = 196, as (29800 + 20450 + 128) >> 8 gives.
            r[h] = _mm256_add_epi16(_mm256_add_epi16(yh, vd),
                                    _mm256_srai_epi16(_mm256_add_epi16(y42, Dup16(rc, h)), 8));
            // V is subtracted here because -208 was split into -256 + 48.
            g[h] = _mm256_add_epi16(_mm256_sub_epi16(yh, vd),
                                    _mm256_srai_epi16(_mm256_add_epi16(y42, Dup16(gc, h)), 8));
            b[h] = _mm256_add_epi16(_mm256_add_epi16(yh, Dup16(bw, h)),
                                    _mm256_srai_epi16(_mm256_add_epi16(y42, Dup16(bc, h)), 8));
        }
        // Saturating packs clamp as Clamp does; the lanes hold pixels 0-15 and 16-31.
        const __m256i ch[3] = {_mm256_packus_epi16(r[0], r[1]), _mm256_packus_epi16(g[0], g[1]),
                               _mm256_packus_epi16(b[0], b[1])};
        __m256i o[3];
        for (int k = 0; k < 3; k++)
            o[k] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(ch[0], m[0][k]), _mm256_shuffle_epi8(ch[1], m[1][k])),
                _mm256_shuffle_epi8(ch[2], m[2][k]));
        // Low lanes: bytes 0-47 of the 96, high lanes: bytes 48-95.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_permute2x128_si256(o[0], o[1], 0x20));
        // Low lane of o[2] is bytes 32-47 and high lane of o[0] bytes 48-63, so the selector mixes
        // a low and a high half.
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32),
                            _mm256_permute2x128_si256(o[2], o[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64),
                            _mm256_permute2x128_si256(o[1], o[2], 0x31));
    }
    return x;
}
#endif

bool Is420(uint32_t fmt) {
    return fmt == VXI_PIXEL_FORMAT_YUV_SP420 || fmt == VXI_PIXEL_FORMAT_YVU_SP420;
}

/* Nearest-neighbour scaled copy of a rectangle; planes copied directly when
 * both canvases are 4:2:0, the chroma pair exchanged between the two orders. */
void Blit(const Canvas &s, const VXI_RECT_S &sr, const Canvas &d, const VXI_RECT_S &dr) {
    // Two 4:2:0 canvases bypass RGB altogether, so copying or scaling between them loses nothing
    // to rounding.
    const bool yuvSame = Is420(s.fmt) && Is420(d.fmt);
    // Only used when both sides are 4:2:0, where differing formats can only mean the opposite
    // chroma order.
    const int swap = s.fmt != d.fmt ? 1 : 0;
    // The analytics' conversions (4:2:0 to RGB, RGB scaled) run every frame:
    // row loops with the same sampling and arithmetic as Read and Write.
    const bool src420 = Is420(s.fmt);
    if (d.fmt == VXI_PIXEL_FORMAT_RGB_888 && (src420 || s.fmt == VXI_PIXEL_FORMAT_RGB_888)) {
        // Source column for each destination column, worked out once and used for all rows.
        // Rounding down keeps x * srcWidth / dstWidth below srcWidth: shrinking 640 to 320 maps
        // 319 to 638. The 64-bit product can't overflow.
        std::vector<uint32_t> cols(dr.u32Width);
        for (uint32_t x = 0; x < dr.u32Width; x++)
            cols[x] = sr.s32X + uint32_t(uint64_t(x) * sr.u32Width / dr.u32Width);
        // Positions of U and V within a pair; ui == 0 is also what tells the vector loops the
        // order is U first.
        const int ui = s.fmt == VXI_PIXEL_FORMAT_YVU_SP420 ? 1 : 0, vi = 1 - ui;
        for (uint32_t y = 0; y < dr.u32Height; y++) {
            const uint32_t sy = sr.s32Y + uint32_t(uint64_t(y) * sr.u32Height / dr.u32Height);
            uint8_t *out = d.plane[0] + size_t(dr.s32Y + y) * d.stride[0] + size_t(dr.s32X) * 3;
            if (!src420) {
                // Four-byte moves where the fourth byte is in both rows
                // and the next pixel overwrites it.
                const uint8_t *in = s.plane[0] + size_t(sy) * s.stride[0];
                uint32_t x = 0;
                for (; x + 1 < dr.u32Width && cols[x] + 1 < s.w; x++, out += 3)
                    memcpy(out, in + size_t(cols[x]) * 3, 4);
                // Takes the pixels left by the loop above byte by byte: the last of the row, and
                // those whose source is the last column, where a fourth byte would lie past the
                // pixels.
                for (; x < dr.u32Width; x++, out += 3) {
                    const uint8_t *p = in + size_t(cols[x]) * 3;
                    out[0] = p[0], out[1] = p[1], out[2] = p[2];
                }
                continue;
            }
            const uint8_t *luma = s.plane[0] + size_t(sy) * s.stride[0];
            const uint8_t *chroma = s.plane[1] + size_t(sy / 2) * s.stride[1];
            // Only the widths need to match, as each row picks its own source row. The even start
            // and even width make every two output pixels share one pair, which the loops below
            // assume.
            if (sr.u32Width == dr.u32Width && !(sr.s32X & 1) && !(dr.u32Width & 1)) {
                // Unscaled: two pixels share one chroma pair.
                luma += sr.s32X;
                // The start is even, so the same offset in bytes lands on the first byte of that
                // pixel's pair.
                chroma += sr.s32X;
                const Tables &t = Tab();
                // Moved to the entry for 0, so negative sums index it directly: clamp[-1] is table
                // entry 511, which is 0.
                const uint8_t *clamp = t.clamp + 512;
                uint32_t x = 0;
#if VXI_GE2D_AVX2
                if (HasAvx2()) {
                    x = Row420Avx2(luma, chroma, dr.u32Width, ui == 0, out);
                    out += size_t(x) * 3;
                }
#endif
#if CV_SIMD128
                // Continues where the AVX2 loop stopped, or from 0 without it. Both stop on a
                // multiple of 16, so the chroma offset still starts a pair. With width 1000, AVX2
                // does 992 pixels and the table loop the last 8.
                const uint32_t done = Row420Simd(luma + x, chroma + x, dr.u32Width - x, ui == 0, out);
                x += done;
                out += size_t(done) * 3;
#endif
                for (; x < dr.u32Width; x += 2, out += 6) {
                    const int U = chroma[x + ui], V = chroma[x + vi];
                    const int rv = t.rv[V], guv = t.gu[U] + t.gv[V], bu = t.bu[U];
                    const int Y0 = t.y[luma[x]], Y1 = t.y[luma[x + 1]];
                    out[0] = clamp[(Y0 + rv) >> 8];
                    out[1] = clamp[(Y0 + guv) >> 8];
                    out[2] = clamp[(Y0 + bu) >> 8];
                    out[3] = clamp[(Y1 + rv) >> 8];
                    out[4] = clamp[(Y1 + guv) >> 8];
                    out[5] = clamp[(Y1 + bu) >> 8];
                }
                continue;
            }
            // Scaled widths, or an odd start or width: each pixel looks up its own pair, since
            // neighbours in the output need not share one.
            for (uint32_t x = 0; x < dr.u32Width; x++, out += 3) {
                const uint32_t sx = cols[x];
                const int Y = 298 * (luma[sx] - 16) + 128;
                const uint8_t *uv = chroma + (sx & ~1u);
                const int U = uv[ui] - 128, V = uv[vi] - 128;
                out[0] = Clamp((Y + 409 * V) >> 8);
                out[1] = Clamp((Y - 100 * U - 208 * V) >> 8);
                out[2] = Clamp((Y + 516 * U) >> 8);
            }
        }
        return;
    }
    for (uint32_t y = 0; y < dr.u32Height; y++) {
        uint32_t sy = sr.s32Y + uint32_t(uint64_t(y) * sr.u32Height / dr.u32Height);
        uint32_t dy = dr.s32Y + y;
        for (uint32_t x = 0; x < dr.u32Width; x++) {
            uint32_t sx = sr.s32X + uint32_t(uint64_t(x) * sr.u32Width / dr.u32Width);
            uint32_t dx = dr.s32X + x;
            if (yuvSame) {
                d.plane[0][size_t(dy) * d.stride[0] + dx] = s.plane[0][size_t(sy) * s.stride[0] + sx];
                // Chroma is written once per 2x2 destination block, from the source pixel that the
                // block's even-even corner maps to.
                if (!((dx | dy) & 1)) {
                    const uint8_t *su = s.plane[1] + size_t(sy / 2) * s.stride[1] + (sx & ~1u);
                    uint8_t *du = d.plane[1] + size_t(dy / 2) * d.stride[1] + dx;
                    du[0] = su[swap];
                    // At an odd width the last column is even with no partner, and the second byte
                    // would fall beyond the row.
                    if (dx + 1 < d.w)
                        du[1] = su[1 - swap];
                }
            } else {
                Write(d, dx, dy, Read(s, sx, sy));
            }
        }
    }
}

// Shared by the three job operations. Everything is checked while the operation is added, so a bad
// surface or rectangle fails this call and not VXI_GE2D_EndJob; no pixel is touched yet.
int32_t AddOp(const char *name, VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *src, const VXI_RECT_S *sr,
              const VXI_GE2D_SURFACE_S *dst, const VXI_RECT_S *dr, bool sameFormat) {
    VXI_ENTER(name, "%lld", static_cast<long long>(job));
    if (!src || !sr || !dst || !dr)
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    auto it = Jobs().find(job);
    if (it == Jobs().end())
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_UNEXIST));
    Canvas s, d;
    if (!Resolve(*src, s) || !Resolve(*dst, d) || !RectFits(*sr, s) || !RectFits(*dr, d))
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_ILLEGAL_PARAM));
    // The engine reorders chroma on the way, so both 4:2:0 layouts count as one.
    if (sameFormat && s.fmt != d.fmt && !(Is420(s.fmt) && Is420(d.fmt)))
        VXI_RETURN(name, Err(VXI_ID_GE2D, VXI_EN_NOT_SUPPORT));
    // Copies, as the operation runs later: the caller may reuse its surface and rectangle
    // structures on return, but the pixel memory must stay mapped until the job ends.
    VXI_RECT_S a = *sr, b = *dr;
    it->second.push_back([s, a, d, b] {
        Blit(s, a, d, b);
        return 0;
    });
    VXI_RETURN(name, 0);
}

}  // namespace
}  // namespace vxi

using namespace vxi;

extern "C" int32_t VXI_GE2D_BeginJob(VXI_GE2D_HANDLE *job) {
    VXI_ENTER("VXI_GE2D_BeginJob");
    if (!job)
        VXI_RETURN("VXI_GE2D_BeginJob", Err(VXI_ID_GE2D, VXI_EN_NULL_PTR));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!SysReady())
        VXI_RETURN("VXI_GE2D_BeginJob", Err(VXI_ID_GE2D, VXI_EN_NOTREADY));
    // At most 64 jobs may be open. A slot is freed only by ending or cancelling a job, so a caller
    // that drops a handle uses one up.
    if (Jobs().size() >= 64)
        VXI_RETURN("VXI_GE2D_BeginJob", Err(VXI_ID_GE2D, VXI_EN_BUSY));
    *job = g_nextJob++;
    // Indexing creates the empty entry, which makes the handle valid even before an operation is
    // added. Ending such a job succeeds and does nothing.
    Jobs()[*job];
    VXI_RETURN("VXI_GE2D_BeginJob", 0);
}

// Runs the job on the calling thread and returns when all its pixels are written.
extern "C" int32_t VXI_GE2D_EndJob(VXI_GE2D_HANDLE job) {
    VXI_ENTER("VXI_GE2D_EndJob", "%lld", static_cast<long long>(job));
    std::vector<Op> ops;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        auto it = Jobs().find(job);
        if (it == Jobs().end())
            VXI_RETURN("VXI_GE2D_EndJob", Err(VXI_ID_GE2D, VXI_EN_UNEXIST));
        // The job is taken out of the map before it runs, so the handle is spent whatever the
        // outcome, and a second end or a cancel gets VXI_EN_UNEXIST. The pixel work then runs
        // without Lock(), so other calls need not wait for it.
        ops = std::move(it->second);
        Jobs().erase(it);
    }
    // In the order added, so a later operation can read what an earlier one wrote. The first
    // failure ends the job and skips the rest.
    for (auto &op : ops)
        if (int32_t e = op())
            VXI_RETURN("VXI_GE2D_EndJob", e);
    VXI_RETURN("VXI_GE2D_EndJob", 0);
}

// Operations run only in VXI_GE2D_EndJob, so cancelling drops them with no destination changed.
extern "C" int32_t VXI_GE2D_CancelJob(VXI_GE2D_HANDLE job) {
    VXI_ENTER("VXI_GE2D_CancelJob", "%lld", static_cast<long long>(job));
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (!Jobs().erase(job))
        VXI_RETURN("VXI_GE2D_CancelJob", Err(VXI_ID_GE2D, VXI_EN_UNEXIST));
    VXI_RETURN("VXI_GE2D_CancelJob", 0);
}

extern "C" int32_t VXI_GE2D_QuickResize(VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *s,
                                        const VXI_RECT_S *sr, const VXI_GE2D_SURFACE_S *d,
                                        const VXI_RECT_S *dr) {
    // The rectangles may differ in size; Blit scales each axis on its own. What must agree is the
    // format.
    return AddOp("VXI_GE2D_QuickResize", job, s, sr, d, dr, true);
}

extern "C" int32_t VXI_GE2D_QuickCopy(VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *s, const VXI_RECT_S *sr,
                                      const VXI_GE2D_SURFACE_S *d, const VXI_RECT_S *dr) {
    return AddOp("VXI_GE2D_QuickCopy", job, s, sr, d, dr, true);
}

extern "C" int32_t VXI_GE2D_PixelCSC(VXI_GE2D_HANDLE job, const VXI_GE2D_SURFACE_S *s, const VXI_RECT_S *sr,
                                     const VXI_GE2D_SURFACE_S *d, const VXI_RECT_S *dr) {
    // The one entry that may change the format; it accepts equal formats too and scales in the
    // same pass.
    return AddOp("VXI_GE2D_PixelCSC", job, s, sr, d, dr, false);
}
