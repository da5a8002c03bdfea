// Separable fixed-point bilinear resize, vertical pass first: each
// destination row blends its two source rows over the whole source width
// (contiguous, vectorised by the compiler), then one horizontal pass gathers
// the destination pixels from that blended row. For the usual downscale of a
// frame this touches every source byte of the two rows once and needs only
// one gather per destination sample.
#include "image_resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
    const int rowLen = sw * C;
    std::vector<uint16_t> blended(static_cast<size_t>(rowLen));
    for (int y = 0; y < dh; ++y) {
        const Tap &t = ys[static_cast<size_t>(y)];
        const int s1 = std::min(t.index + 1, sh - 1);
        const auto w = static_cast<uint16_t>(std::lround(t.frac * (1 << kVBits)));
        BlendRows(src + static_cast<size_t>(t.index) * sstride, src + static_cast<size_t>(s1) * sstride, w,
                  rowLen, blended.data());
        GatherRow<C>(blended.data(), ofs0.data(), ofs1.data(), w1.data(), dw,
                     dst + static_cast<size_t>(y) * dstride);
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
