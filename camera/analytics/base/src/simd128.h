// The few 128-bit vector operations the resize and the warp are written in,
// on SSE2 and on NEON. Without either, QVO_SIMD128 is 0 and callers keep
// their scalar loops. Every operation is exact integer arithmetic, so both
// backends give the scalar code's results bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QVO_SIMD128 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#define QVO_SIMD128 1
#else
#define QVO_SIMD128 0
#endif

#if QVO_SIMD128
namespace simd128 {

#if defined(__SSE2__)
using U16x8 = __m128i;
using U32x4 = __m128i;
#else
using U16x8 = uint16x8_t;
using U32x4 = uint32x4_t;
#endif

// Four u16 from each pointer: lanes 0-3 from lo, 4-7 from hi.
inline U16x8 LoadHalves(const uint16_t *lo, const uint16_t *hi) {
#if defined(__SSE2__)
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(lo)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(hi)));
#else
    return vcombine_u16(vld1_u16(lo), vld1_u16(hi));
#endif
}

inline U16x8 Load(const uint16_t *p) {
#if defined(__SSE2__)
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
#else
    return vld1q_u16(p);
#endif
}

// Eight bytes widened to u16.
inline U16x8 LoadBytes(const uint8_t *p) {
#if defined(__SSE2__)
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
#else
    return vmovl_u8(vld1_u8(p));
#endif
}

inline U16x8 Splat(uint16_t a) {
#if defined(__SSE2__)
    return _mm_set1_epi16(static_cast<short>(a));
#else
    return vdupq_n_u16(a);
#endif
}

// a * wa + b * wb in 16 bits: the caller keeps it below 65536.
inline U16x8 Blend(U16x8 a, U16x8 b, U16x8 wa, U16x8 wb) {
#if defined(__SSE2__)
    return _mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb));
#else
    return vmlaq_u16(vmulq_u16(a, wa), b, wb);
#endif
}

// v[i] * w[i] + v[i + 4] * w[i + 4] for i = 0..3, in 32 bits.
inline U32x4 DotHalves(U16x8 v, U16x8 w) {
#if defined(__SSE2__)
    const __m128i lo = _mm_mullo_epi16(v, w), hi = _mm_mulhi_epu16(v, w);
    return _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
#else
    return vmlal_u16(vmull_u16(vget_low_u16(v), vget_low_u16(w)), vget_high_u16(v), vget_high_u16(w));
#endif
}

// Weights of one pixel's two neighbours as DotPair reads them.
inline void PairWeights(uint16_t out[8], uint16_t wa, uint16_t wb) {
    for (int l = 0; l < 4; ++l) {
#if defined(__SSE2__)
        out[2 * l] = wa;  // interleaved, for madd
        out[2 * l + 1] = wb;
#else
        out[l] = wa;
        out[4 + l] = wb;
#endif
    }
}

// v[i] * wa + v[i + K] * wb for i = 0..3 in 32 bits, w from PairWeights
// with wa + wb = S. SSE2's madd multiplies signed halves: the samples go in
// offset by -32768 and the offset's share, 32768 * S, comes back after.
template <int K, int S>
inline U32x4 DotPair(U16x8 v, U16x8 w) {
#if defined(__SSE2__)
    const __m128i sv = _mm_xor_si128(v, _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i pairs = _mm_unpacklo_epi16(sv, _mm_srli_si128(sv, 2 * K));
    return _mm_add_epi32(_mm_madd_epi16(pairs, w), _mm_set1_epi32(32768 * S));
#else
    return vmlal_u16(vmull_u16(vget_low_u16(v), vget_low_u16(w)), vget_low_u16(vextq_u16(v, v, K)),
                     vget_high_u16(w));
#endif
}

// (v + round) >> n, lane by lane.
template <int N>
inline U32x4 RoundShift(U32x4 v, uint32_t round) {
#if defined(__SSE2__)
    return _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(static_cast<int>(round))), N);
#else
    return vshrq_n_u32(vaddq_u32(v, vdupq_n_u32(round)), N);
#endif
}

// Four lanes below 256 as four bytes, lane 0 first in memory.
inline uint32_t NarrowBytes(U32x4 v) {
#if defined(__SSE2__)
    const __m128i w = _mm_packs_epi32(v, v);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
#else
    const uint16x4_t w = vmovn_u32(v);
    return vget_lane_u32(vreinterpret_u32_u8(vmovn_u16(vcombine_u16(w, w))), 0);
#endif
}

// Eight u16 from p + offsets[i] (unaligned).
inline U16x8 Gather16(const uint8_t *p, const int32_t *offsets) {
    uint16_t v[8];
    for (int i = 0; i < 8; ++i)
        memcpy(&v[i], p + offsets[i], 2);
#if defined(__SSE2__)
    __m128i r = _mm_cvtsi32_si128(v[0]);
    r = _mm_insert_epi16(r, v[1], 1);
    r = _mm_insert_epi16(r, v[2], 2);
    r = _mm_insert_epi16(r, v[3], 3);
    r = _mm_insert_epi16(r, v[4], 4);
    r = _mm_insert_epi16(r, v[5], 5);
    r = _mm_insert_epi16(r, v[6], 6);
    return _mm_insert_epi16(r, v[7], 7);
#else
    return vld1q_u16(v);
#endif
}

// The low and the high byte of each lane (little-endian: the first and the
// second byte in memory).
inline U16x8 LowBytes(U16x8 v) {
#if defined(__SSE2__)
    return _mm_and_si128(v, _mm_set1_epi16(0xFF));
#else
    return vandq_u16(v, vdupq_n_u16(0xFF));
#endif
}

inline U16x8 HighBytes(U16x8 v) {
#if defined(__SSE2__)
    return _mm_srli_epi16(v, 8);
#else
    return vshrq_n_u16(v, 8);
#endif
}

// a[i] * wa[i] + b[i] * wb[i] in 32 bits: lanes 0-3 into lo, 4-7 into hi.
inline void DotWide(U16x8 a, U16x8 wa, U16x8 b, U16x8 wb, U32x4 *lo, U32x4 *hi) {
#if defined(__SSE2__)
    const __m128i al = _mm_mullo_epi16(a, wa), ah = _mm_mulhi_epu16(a, wa);
    const __m128i bl = _mm_mullo_epi16(b, wb), bh = _mm_mulhi_epu16(b, wb);
    *lo = _mm_add_epi32(_mm_unpacklo_epi16(al, ah), _mm_unpacklo_epi16(bl, bh));
    *hi = _mm_add_epi32(_mm_unpackhi_epi16(al, ah), _mm_unpackhi_epi16(bl, bh));
#else
    *lo = vmlal_u16(vmull_u16(vget_low_u16(a), vget_low_u16(wa)), vget_low_u16(b), vget_low_u16(wb));
    *hi = vmlal_u16(vmull_u16(vget_high_u16(a), vget_high_u16(wa)), vget_high_u16(b), vget_high_u16(wb));
#endif
}

// Two such vectors at once: out[0] from a, out[1] from b.
inline void NarrowBytes2(U32x4 a, U32x4 b, uint32_t out[2]) {
#if defined(__SSE2__)
    const __m128i w = _mm_packs_epi32(a, b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(w, w));
#else
    vst1_u32(out, vreinterpret_u32_u8(vmovn_u16(vcombine_u16(vmovn_u32(a), vmovn_u32(b)))));
#endif
}

// The bilinear warp's step: weights for four pixels, each pixel's two
// neighbours blended in one go.
#if defined(__SSE2__)
// Per pixel the pair (K - f, f) in both 16-bit halves of a lane, broadcast
// to the whole vector: madd then sums both neighbours at once.
struct Weights4 {
    __m128i p[4];
};
#else
// (K - f) and f, each repeated over a pixel's four lanes, pixels 0-1 and 2-3.
struct Weights4 {
    uint16x8_t a01, b01, a23, b23;
};
#endif

#if defined(__SSE2__)
using I32x4 = __m128i;
#else
using I32x4 = int32x4_t;
#endif

inline I32x4 LoadI32(const int32_t *p) {
#if defined(__SSE2__)
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
#else
    return vld1q_s32(p);
#endif
}

inline I32x4 SplatI32(int32_t v) {
#if defined(__SSE2__)
    return _mm_set1_epi32(v);
#else
    return vdupq_n_s32(v);
#endif
}

// Wrapping, as unsigned 32-bit sums.
inline I32x4 AddI32(I32x4 a, I32x4 b) {
#if defined(__SSE2__)
    return _mm_add_epi32(a, b);
#else
    return vreinterpretq_s32_u32(vaddq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
#endif
}

// Four points in fixed point with N fractional bits: the byte offsets
// y * stride + x * C of their integer parts, and the weights of their
// fractions (K = 1 << N). Integer parts and the stride are 0..32767.
template <int N, int C>
inline void SplitPoints(I32x4 x, I32x4 y, int stride, int32_t offsets[4], Weights4 *wx, Weights4 *wy) {
    constexpr int K = 1 << N;
#if defined(__SSE2__)
    const __m128i ix = _mm_srai_epi32(x, N), iy = _mm_srai_epi32(y, N);
    const __m128i pairs = _mm_or_si128(_mm_and_si128(ix, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(iy, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(offsets),
                     _mm_madd_epi16(pairs, _mm_set1_epi32(stride << 16 | C)));
    const __m128i mask = _mm_set1_epi32(K - 1), k = _mm_set1_epi32(K);
    auto weights = [&](__m128i v, Weights4 *w) {
        const __m128i f = _mm_and_si128(v, mask);
        const __m128i p = _mm_or_si128(_mm_slli_epi32(f, 16), _mm_sub_epi32(k, f));
        w->p[0] = _mm_shuffle_epi32(p, _MM_SHUFFLE(0, 0, 0, 0));
        w->p[1] = _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 1, 1, 1));
        w->p[2] = _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 2, 2));
        w->p[3] = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 3));
    };
#else
    const int32x4_t ix = vshrq_n_s32(x, N), iy = vshrq_n_s32(y, N);
    vst1q_s32(offsets, vmlaq_s32(vmulq_n_s32(ix, C), iy, vdupq_n_s32(stride)));
    const int32x4_t mask = vdupq_n_s32(K - 1), k = vdupq_n_s32(K);
    auto weights = [&](int32x4_t v, Weights4 *w) {
        const int32x4_t f = vandq_s32(v, mask);
        const uint16x4_t b = vmovn_u32(vreinterpretq_u32_s32(f));
        const uint16x4_t a = vmovn_u32(vreinterpretq_u32_s32(vsubq_s32(k, f)));
        w->a01 = vcombine_u16(vdup_lane_u16(a, 0), vdup_lane_u16(a, 1));
        w->b01 = vcombine_u16(vdup_lane_u16(b, 0), vdup_lane_u16(b, 1));
        w->a23 = vcombine_u16(vdup_lane_u16(a, 2), vdup_lane_u16(a, 3));
        w->b23 = vcombine_u16(vdup_lane_u16(b, 2), vdup_lane_u16(b, 3));
    };
#endif
    weights(x, wx);
    weights(y, wy);
}

// Pixel P's blend of its two horizontal neighbours, C bytes apart, read as
// 8 bytes at p: (a * (K - f) + b * f) >> N for the first four bytes of a,
// f pixel P's weight in w. Lanes past the pixel's channels hold junk.
template <int N, int C, int P>
inline U32x4 LerpNeighbours(const uint8_t *p, const Weights4 &w) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(v, _mm_srli_si128(v, C)), _mm_setzero_si128());
    return _mm_srli_epi32(_mm_madd_epi16(pairs, w.p[P]), N);
#else
    const uint8x8_t v = vld1_u8(p);
    const uint16x4_t a = vget_low_u16(vmovl_u8(v)), b = vget_low_u16(vmovl_u8(vext_u8(v, v, C)));
    const uint16x8_t wa = P < 2 ? w.a01 : w.a23, wb = P < 2 ? w.b01 : w.b23;
    const uint16x4_t fa = P % 2 == 0 ? vget_low_u16(wa) : vget_high_u16(wa);
    const uint16x4_t fb = P % 2 == 0 ? vget_low_u16(wb) : vget_high_u16(wb);
    return vshrq_n_u32(vmlal_u16(vmull_u16(a, fa), b, fb), N);
#endif
}

// The same blend of two such results (each below 32768), pixel P's weight.
template <int N, int P>
inline U32x4 LerpRows(U32x4 top, U32x4 bottom, const Weights4 &w) {
#if defined(__SSE2__)
    return _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(top, _mm_slli_epi32(bottom, 16)), w.p[P]), N);
#else
    const uint16x8_t wa = P < 2 ? w.a01 : w.a23, wb = P < 2 ? w.b01 : w.b23;
    const uint16x4_t fa = P % 2 == 0 ? vget_low_u16(wa) : vget_high_u16(wa);
    const uint16x4_t fb = P % 2 == 0 ? vget_low_u16(wb) : vget_high_u16(wb);
    return vshrq_n_u32(vmlal_u16(vmull_u16(vmovn_u32(top), fa), vmovn_u32(bottom), fb), N);
#endif
}

// Four pixels' lanes (each below 256) as bytes: pixel k's first three at
// out + 3k, and the fourth pixel's fourth lane at out + 12 unless `last`.
inline void StorePixels3(uint8_t *out, U32x4 p0, U32x4 p1, U32x4 p2, U32x4 p3, bool last) {
    uint32_t a, b, c, d;
#if defined(__SSE2__)
    // Straight from the register: a 16-byte store read back in 4-byte
    // pieces would wait on store forwarding.
    const __m128i v = _mm_packus_epi16(_mm_packs_epi32(p0, p1), _mm_packs_epi32(p2, p3));
    a = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    c = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    d = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
#else
    const uint32x4_t v =
        vreinterpretq_u32_u8(vcombine_u8(vmovn_u16(vcombine_u16(vmovn_u32(p0), vmovn_u32(p1))),
                                         vmovn_u16(vcombine_u16(vmovn_u32(p2), vmovn_u32(p3)))));
    a = vgetq_lane_u32(v, 0);
    b = vgetq_lane_u32(v, 1);
    c = vgetq_lane_u32(v, 2);
    d = vgetq_lane_u32(v, 3);
#endif
    // Each pixel's spare byte lands on the next one, written after it.
    memcpy(out, &a, 4);
    memcpy(out + 3, &b, 4);
    memcpy(out + 6, &c, 4);
    if (last) {
        const auto low = static_cast<uint16_t>(d);
        memcpy(out + 9, &low, 2);
        out[11] = static_cast<uint8_t>(d >> 16);
    } else {
        memcpy(out + 9, &d, 4);
    }
}

}  // namespace simd128
#endif
