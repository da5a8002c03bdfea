// Separable fixed-point bilinear resize, vertical pass first: each
// destination row blends its two source rows over the whole source width
// (contiguous, vectorised by the compiler), then one horizontal pass gathers
// the destination pixels from that blended row. For the usual downscale of a
// frame this touches every source byte of the two rows once and needs only
// one gather per destination sample. With 2 to 4 channels the gather takes
// one destination pixel per vector: its two neighbours' channels side by side
// against their weights.
#include "image_resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simd128.h"

namespace {

constexpr int kVBits = 8;   // vertical weights: the blended row fits 16 bits
constexpr int kHBits = 11;  // horizontal weights
constexpr int kShift = kVBits + kHBits;

struct Tap {
    int index;   // first source sample
    float frac;  // weight of the second sample
};

// Source sample and weight for each destination position (pixel centres
// aligned, as cv::resize INTER_LINEAR maps them), edges clamped.
std::vector<Tap> MakeTaps(int srcSize, int dstSize) {
    std::vector<Tap> taps(static_cast<size_t>(dstSize));
    const double scale = static_cast<double>(srcSize) / dstSize;
    for (int d = 0; d < dstSize; ++d) {
        float f = static_cast<float>((d + 0.5) * scale - 0.5);
        int s = static_cast<int>(std::floor(f));
        f -= static_cast<float>(s);
        if (s < 0) {
            s = 0;
            f = 0.0f;
        }
        if (s >= srcSize - 1) {
            s = srcSize - 1;
            f = 0.0f;
        }
        taps[static_cast<size_t>(d)] = {s, f};
    }
    return taps;
}

void BlendRows(const uint8_t *__restrict r0, const uint8_t *__restrict r1, uint16_t w1, int n,
               uint16_t *__restrict out) {
    const uint16_t w0 = static_cast<uint16_t>((1 << kVBits) - w1);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(r0[i] * w0 + r1[i] * w1);
}

// One destination row from the blended source row; offsets and weights per
// destination pixel, the C channels unrolled.
template <int C>
void GatherRow(const uint16_t *__restrict row, const int32_t *__restrict ofs0, const int32_t *__restrict ofs1,
               const int32_t *__restrict w1, int width, uint8_t *__restrict out) {
    constexpr int kOne = 1 << kHBits;
    constexpr int kRound = 1 << (kShift - 1);
    for (int x = 0; x < width; ++x) {
        const uint16_t *p0 = row + ofs0[x];
        const uint16_t *p1 = row + ofs1[x];
        const int b = w1[x], a = kOne - b;
        for (int c = 0; c < C; ++c)
            out[x * C + c] = static_cast<uint8_t>((p0[c] * a + p1[c] * b + kRound) >> kShift);
    }
}

#if QVO_SIMD128
// The same sums as GatherRow: each lane multiplies a 16-bit blended sample by
// an 11-bit weight, exact in 32 bits. Reads up to 4 - C samples past the
// second neighbour (the row carries that padding); the final pixel of a row
// with C < 4 goes through the scalar loop, so no store reaches past the row.
template <int C>
void GatherRowVector(const uint16_t *__restrict row, const int32_t *__restrict ofs0,
                     const int32_t *__restrict ofs1, const uint16_t *__restrict weights, int width,
                     uint8_t *__restrict out) {
    constexpr int kRound = 1 << (kShift - 1);
    const int vectorWidth = C == 4 ? width : width - 1;
    for (int x = 0; x < vectorWidth; ++x) {
        const simd128::U16x8 v = simd128::LoadHalves(row + ofs0[x], row + ofs1[x]);
        const simd128::U32x4 sum = simd128::DotHalves(v, simd128::Load(weights + 8 * x));
        const uint32_t px = simd128::NarrowBytes(simd128::RoundShift<kShift>(sum, kRound));
        // Four bytes: the spare ones land on the next pixel, written after.
        memcpy(out + x * C, &px, 4);
    }
}

// The two source rows of one destination row with their vertical weights, and
// the scalar form of the fused passes for the pixels their vectors leave.
struct SourceRows {
    SourceRows(const uint8_t *src, size_t sstride, const Tap &t, int sh)
        : r0(src + static_cast<size_t>(t.index) * sstride),
          r1(src + static_cast<size_t>(std::min(t.index + 1, sh - 1)) * sstride),
          b(static_cast<uint16_t>(std::lround(t.frac * (1 << kVBits)))),
          a(static_cast<uint16_t>((1 << kVBits) - b)) {}
    template <int C>
    void ScalarTail(uint8_t *out, int x, int dw, const int32_t *ofs0, const int32_t *ofs1,
                    const int32_t *w1) const {
        constexpr int kOne = 1 << kHBits;
        constexpr int kRound = 1 << (kShift - 1);
        for (; x < dw; ++x) {
            const int o0 = ofs0[x], o1 = ofs1[x], wb = w1[x], wa = kOne - wb;
            for (int c = 0; c < C; ++c) {
                const int p0 = r0[o0 + c] * a + r1[o0 + c] * b, p1 = r0[o1 + c] * a + r1[o1 + c] * b;
                out[x * C + c] = static_cast<uint8_t>((p0 * wa + p1 * wb + kRound) >> kShift);
            }
        }
    }
    const uint8_t *r0, *r1;
    uint16_t b, a;
};

// Downscaling by two or more: blending whole source rows would mostly feed
// columns no destination pixel reads, so each pixel blends its own two
// neighbours vertically (8 bytes of each source row: both neighbours' C
// channels) and then horizontally. Same sums, same rounding as the row
// passes. Source columns grow with x, so the pixels whose 8-byte reads stay
// in the row and whose second neighbour is not clamped onto the first are a
// prefix; the rest take the scalar form.
template <int C>
void ResizeFused(const uint8_t *src, int sw, size_t sstride, const std::vector<Tap> &ys, uint8_t *dst, int dw,
                 int dh, size_t dstride, const int32_t *ofs0, const int32_t *ofs1, const uint16_t *weights,
                 const int32_t *w1, int sh) {
    constexpr int kRound = 1 << (kShift - 1);
    int vectorEnd = 0;
    while (vectorEnd < dw && ofs1[vectorEnd] == ofs0[vectorEnd] + C && ofs0[vectorEnd] + 8 <= sw * C)
        ++vectorEnd;
    // Each vector pixel stores four bytes, the spare ones landing on the next
    // pixel (written after it): never on the last pixel of a row.
    if (C < 4)
        vectorEnd = std::min(vectorEnd, dw - 1);
    for (int y = 0; y < dh; ++y) {
        const SourceRows rows(src, sstride, ys[static_cast<size_t>(y)], sh);
        const uint8_t *r0 = rows.r0, *r1 = rows.r1;
        const uint16_t a = rows.a, b = rows.b;
        const simd128::U16x8 va = simd128::Splat(a), vb = simd128::Splat(b);
        uint8_t *out = dst + static_cast<size_t>(y) * dstride;
        auto pixel = [&](int x) {
            const int o0 = ofs0[x];
            const simd128::U16x8 v =
                simd128::Blend(simd128::LoadBytes(r0 + o0), simd128::LoadBytes(r1 + o0), va, vb);
            return simd128::RoundShift<kShift>(
                simd128::DotPair<C, (1 << kHBits)>(v, simd128::Load(weights + 8 * x)), kRound);
        };
        int x = 0;
        for (; x + 1 < vectorEnd; x += 2) {
            uint32_t px[2];
            simd128::NarrowBytes2(pixel(x), pixel(x + 1), px);
            memcpy(out + x * C, &px[0], 4);
            memcpy(out + (x + 1) * C, &px[1], 4);
        }
        for (; x < vectorEnd; ++x) {
            const uint32_t px = simd128::NarrowBytes(pixel(x));
            memcpy(out + x * C, &px, 4);
        }
        rows.ScalarTail<C>(out, x, dw, ofs0, ofs1, w1);
    }
}

// One channel (a luma plane): eight destination pixels per vector. The two
// neighbours of a pixel are adjacent bytes, so one 16-bit load per source
// row fetches both. `weights` holds per group of eight the first
// neighbours' weights, then the second ones'.
void ResizeFusedGrey(const uint8_t *src, size_t sstride, const std::vector<Tap> &ys, uint8_t *dst, int dw,
                     int dh, size_t dstride, const int32_t *ofs0, const int32_t *ofs1,
                     const uint16_t *weights, const int32_t *w1, int sh) {
    constexpr int kRound = 1 << (kShift - 1);
    int vectorEnd = 0;
    while (vectorEnd < dw && ofs1[vectorEnd] == ofs0[vectorEnd] + 1)
        ++vectorEnd;
    vectorEnd &= ~7;
    for (int y = 0; y < dh; ++y) {
        const SourceRows rows(src, sstride, ys[static_cast<size_t>(y)], sh);
        const uint8_t *r0 = rows.r0, *r1 = rows.r1;
        const uint16_t a = rows.a, b = rows.b;
        const simd128::U16x8 va = simd128::Splat(a), vb = simd128::Splat(b);
        uint8_t *out = dst + static_cast<size_t>(y) * dstride;
        int x = 0;
        for (; x < vectorEnd; x += 8) {
            const simd128::U16x8 top = simd128::Gather16(r0, ofs0 + x);
            const simd128::U16x8 bottom = simd128::Gather16(r1, ofs0 + x);
            const simd128::U16x8 first =
                simd128::Blend(simd128::LowBytes(top), simd128::LowBytes(bottom), va, vb);
            const simd128::U16x8 second =
                simd128::Blend(simd128::HighBytes(top), simd128::HighBytes(bottom), va, vb);
            simd128::U32x4 lo, hi;
            simd128::DotWide(first, simd128::Load(weights + 2 * x), second,
                             simd128::Load(weights + 2 * x + 8), &lo, &hi);
            uint32_t px[2];
            simd128::NarrowBytes2(simd128::RoundShift<kShift>(lo, kRound),
                                  simd128::RoundShift<kShift>(hi, kRound), px);
            memcpy(out + x, px, 8);
        }
        rows.ScalarTail<1>(out, x, dw, ofs0, ofs1, w1);
    }
}
#endif

template <int C>
void Resize(const uint8_t *src, int sw, int sh, size_t sstride, uint8_t *dst, int dw, int dh,
            size_t dstride) {
    const std::vector<Tap> xs = MakeTaps(sw, dw);
    const std::vector<Tap> ys = MakeTaps(sh, dh);
    std::vector<int32_t> ofs0(static_cast<size_t>(dw)), ofs1(static_cast<size_t>(dw)),
        w1(static_cast<size_t>(dw));
    for (int x = 0; x < dw; ++x) {
        const Tap &t = xs[static_cast<size_t>(x)];
        ofs0[static_cast<size_t>(x)] = t.index * C;
        ofs1[static_cast<size_t>(x)] = std::min(t.index + 1, sw - 1) * C;
        w1[static_cast<size_t>(x)] = static_cast<int>(std::lround(t.frac * (1 << kHBits)));
    }
#if QVO_SIMD128
    // Per destination pixel: the first neighbour's weight in lanes 0-3, the
    // second's in 4-7.
    std::vector<uint16_t> weights;
    if (C > 1) {
        weights.resize(static_cast<size_t>(dw) * 8);
        for (size_t x = 0; x < static_cast<size_t>(dw); ++x)
            for (size_t l = 0; l < 4; ++l) {
                weights[8 * x + l] = static_cast<uint16_t>((1 << kHBits) - w1[x]);
                weights[8 * x + 4 + l] = static_cast<uint16_t>(w1[x]);
            }
        if (2 * dw <= sw) {
            for (size_t x = 0; x < static_cast<size_t>(dw); ++x)
                simd128::PairWeights(&weights[8 * x], static_cast<uint16_t>((1 << kHBits) - w1[x]),
                                     static_cast<uint16_t>(w1[x]));
            ResizeFused<C>(src, sw, sstride, ys, dst, dw, dh, dstride, ofs0.data(), ofs1.data(),
                           weights.data(), w1.data(), sh);
            return;
        }
    } else if (2 * dw <= sw) {
        weights.resize(static_cast<size_t>((dw + 7) / 8) * 16);
        for (size_t x = 0; x < static_cast<size_t>(dw); ++x) {
            weights[16 * (x / 8) + x % 8] = static_cast<uint16_t>((1 << kHBits) - w1[x]);
            weights[16 * (x / 8) + 8 + x % 8] = static_cast<uint16_t>(w1[x]);
        }
        ResizeFusedGrey(src, sstride, ys, dst, dw, dh, dstride, ofs0.data(), ofs1.data(), weights.data(),
                        w1.data(), sh);
        return;
    }
#endif
    const int rowLen = sw * C;
    // Four samples of padding for the vector gather's wide loads.
    std::vector<uint16_t> blended(static_cast<size_t>(rowLen) + 4);
    for (int y = 0; y < dh; ++y) {
        const Tap &t = ys[static_cast<size_t>(y)];
        const int s1 = std::min(t.index + 1, sh - 1);
        const auto w = static_cast<uint16_t>(std::lround(t.frac * (1 << kVBits)));
        BlendRows(src + static_cast<size_t>(t.index) * sstride, src + static_cast<size_t>(s1) * sstride, w,
                  rowLen, blended.data());
        uint8_t *out = dst + static_cast<size_t>(y) * dstride;
#if QVO_SIMD128
        if (C > 1) {
            GatherRowVector<C>(blended.data(), ofs0.data(), ofs1.data(), weights.data(), dw, out);
            if (C < 4)
                GatherRow<C>(blended.data(), ofs0.data() + dw - 1, ofs1.data() + dw - 1, w1.data() + dw - 1,
                             1, out + (dw - 1) * C);
            continue;
        }
#endif
        GatherRow<C>(blended.data(), ofs0.data(), ofs1.data(), w1.data(), dw, out);
    }
}

}  // namespace

void qvo_resize_bilinear_u8(const uint8_t *src, int src_width, int src_height, size_t src_stride,
                            uint8_t *dst, int dst_width, int dst_height, size_t dst_stride, int channels) {
    if (src == nullptr || dst == nullptr || src_width <= 0 || src_height <= 0 || dst_width <= 0 ||
        dst_height <= 0)
        return;
    switch (channels) {
        case 1:
            Resize<1>(src, src_width, src_height, src_stride, dst, dst_width, dst_height, dst_stride);
            break;
        case 2:
            Resize<2>(src, src_width, src_height, src_stride, dst, dst_width, dst_height, dst_stride);
            break;
        case 3:
            Resize<3>(src, src_width, src_height, src_stride, dst, dst_width, dst_height, dst_stride);
            break;
        case 4:
            Resize<4>(src, src_width, src_height, src_stride, dst, dst_width, dst_height, dst_stride);
            break;
        default:
            break;
    }
}
