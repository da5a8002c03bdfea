// Separable fixed-point bilinear resize. Each destination row blends two
// horizontally interpolated source rows; those rows are cached so that a
// source row is interpolated once however many destination rows use it.
#include "image_resize_bilinear.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kCoefBits = 11;
constexpr int kCoefScale = 1 << kCoefBits;

struct Tap {
    int index;    // first source sample (pixel index)
    int weight1;  // weight of the second sample; the first gets kCoefScale - weight1
};

// Source sample and weight for each destination position, edges clamped.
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
        taps[static_cast<size_t>(d)] = {s, static_cast<int>(std::lround(f * kCoefScale))};
    }
    return taps;
}

template <int C>
void HorizontalRow(const uint8_t *row, int srcWidth, const Tap *taps, int dstWidth, int32_t *out) {
    for (int x = 0; x < dstWidth; ++x) {
        const int s0 = taps[x].index;
        const int s1 = std::min(s0 + 1, srcWidth - 1);
        const int w1 = taps[x].weight1;
        const int w0 = kCoefScale - w1;
        const uint8_t *p0 = row + s0 * C;
        const uint8_t *p1 = row + s1 * C;
        for (int c = 0; c < C; ++c)
            out[x * C + c] = p0[c] * w0 + p1[c] * w1;
    }
}

void VerticalRow(const int32_t *__restrict r0, const int32_t *__restrict r1, int weight1, int n,
                 uint8_t *__restrict out) {
    const int w0 = kCoefScale - weight1;
    constexpr int kShift = 2 * kCoefBits;
    constexpr int kRound = 1 << (kShift - 1);
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>((r0[i] * w0 + r1[i] * weight1 + kRound) >> kShift);
}

template <int C>
void Resize(const uint8_t *src, int sw, int sh, size_t sstride, uint8_t *dst, int dw, int dh,
            size_t dstride) {
    const std::vector<Tap> xs = MakeTaps(sw, dw);
    const std::vector<Tap> ys = MakeTaps(sh, dh);
    const int n = dw * C;
    std::vector<int32_t> rows(static_cast<size_t>(n) * 2);
    int32_t *cache[2] = {rows.data(), rows.data() + n};
    int cached[2] = {-1, -1};
    auto rowFor = [&](int sy) -> const int32_t * {
        for (int k = 0; k < 2; ++k) {
            if (cached[k] == sy)
                return cache[k];
        }
        // Source rows only grow with y: the lower cached row is the one that
        // no later destination row needs, and it is never sy0 when sy1 comes.
        int k = cached[0] < cached[1] ? 0 : 1;
        HorizontalRow<C>(src + static_cast<size_t>(sy) * sstride, sw, xs.data(), dw, cache[k]);
        cached[k] = sy;
        return cache[k];
    };
    for (int y = 0; y < dh; ++y) {
        const int sy0 = ys[static_cast<size_t>(y)].index;
        const int sy1 = std::min(sy0 + 1, sh - 1);
        const int32_t *r0 = rowFor(sy0);
        const int32_t *r1 = rowFor(sy1);
        VerticalRow(r0, r1, ys[static_cast<size_t>(y)].weight1, n, dst + static_cast<size_t>(y) * dstride);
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
