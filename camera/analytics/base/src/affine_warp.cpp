// 2x3 affine matrices and the fixed-point bilinear warp of 8-bit BGR images.
// Coordinates carry 10 fractional bits; runs of 8 destination pixels wholly
// inside the source skip every border test and blend four pixels per vector
// step.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvo_iva_image.h"
#include "simd128.h"

namespace {

// Builds 2x3 matrices (rotation about a point, least-squares fit to point pairs, inverse) and
// resamples an image through one. The warp's matrix takes a destination pixel to its source
// position, so a source-to-destination matrix must go through invert_affine_transform first. Each
// row is cut into runs of eight pixels, and the first and last samples of a run choose between
// unchecked blending, plain border and per-pixel tests. The parameters of a call live in a Warp on
// the stack, so calls share no state.
constexpr int kBits = 10;
constexpr int kOne = 1 << kBits;

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3). The range tests come before the cast
// because converting an out-of-range float to int is undefined.
int RoundSat(float v) {
    float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
    if (r >= 2147483647.0f)
        return INT_MAX;
    if (r <= -2147483648.0f)
        return INT_MIN;
    return static_cast<int>(r);
}

// Clamping, unlike a plain cast, keeps a far-off coordinate far off instead of wrapping it back
// into the source.
int16_t Sat16(int64_t v) {
    if (v > 32767)
        return 32767;
    if (v < -32768)
        return -32768;
    return static_cast<int16_t>(v);
}

// A source position: the top-left pixel of the 2x2 neighbourhood and the fractions, 0 to 1023,
// towards the next column and row.
struct Sample {
    int sx, sy, fx, fy;
};

// The shift rounds down for negatives too, and the mask gives the matching non-negative fraction:
// 2816 (2.75 pixels) becomes 2 and 768, while -1 becomes pixel -1 and fraction 1023.
Sample MakeSample(int64_t X, int64_t Y) {
    Sample s;
    s.sx = Sat16(X >> kBits);
    s.sy = Sat16(Y >> kBits);
    s.fx = static_cast<int>(X & (kOne - 1));
    s.fy = static_cast<int>(Y & (kOne - 1));
    return s;
}

// Turns negatives into large values (-1 into 65535), so a single unsigned comparison checks both
// ends of a range.
inline unsigned U16(int v) {
    return static_cast<uint16_t>(v);
}

// The shifts 5 and 15 together remove the 20 bits of the two weights. The first keeps a row sum at
// 8160 or less, within 16 bits. Neighbours 100 and 200 at fx 512 give 153600 >> 5 = 4800, and with
// an equal lower row 4800 * 1024 >> 15 = 150. The result is truncated, not rounded.
void Blend(const unsigned char *a0, const unsigned char *a1, const unsigned char *b0, const unsigned char *b1,
           int fx, int fy, unsigned char *out) {
    for (int c = 0; c < 3; ++c) {
        int top = (a0[c] * (kOne - fx) + a1[c] * fx) >> 5;
        int bottom = (b0[c] * (kOne - fx) + b1[c] * fx) >> 5;
        out[c] = static_cast<unsigned char>((top * (kOne - fy) + bottom * fy) >> 15);
    }
}

// Source geometry and border policy of one call. The stride is in bytes. Type -233 leaves
// destination pixels untouched where the source does not reach; any other value paints the border
// colour there.
struct Warp {
    const unsigned char *src;
    int srcw, srch, srcstride;
    int type;
    unsigned char border[3];

    // True when all four neighbours can be read, hence the minus one: a source 640 wide accepts sx
    // from 0 to 638, even if fx is 0.
    bool Inside(const Sample &s) const {
        return U16(s.sx) < static_cast<unsigned>(srcw - 1) && U16(s.sy) < static_cast<unsigned>(srch - 1);
    }
    // True when none of the four neighbours is in the source. At sx = -1 the right neighbour is
    // column 0, so that position is not outside; it falls between this test and Inside.
    bool Outside(const Sample &s) const { return s.sx < -1 || s.sx >= srcw || s.sy < -1 || s.sy >= srch; }

    // Reads all four neighbours without a bounds check, so the caller must have established Inside
    // for the sample.
    void Interior(const Sample &s, unsigned char *out) const {
        const unsigned char *a0 = src + s.sy * srcstride + s.sx * 3;
        const unsigned char *b0 = a0 + srcstride;
        Blend(a0, a0 + 3, b0, b0 + 3, s.fx, s.fy, out);
    }

#if QVO_SIMD128
    // Blend's sums for four pixels at once, the channels in vector lanes:
    // each row's two neighbours against (1 - fx, fx), then the two rows
    // against (1 - fy, fy). offsets[k] is pixel k's top-left neighbour; reads
    // 8 bytes there, two past the second neighbour: the caller keeps sx + 2
    // inside the row. Each pixel stores four bytes, the spare one landing on
    // the next pixel (written after it); with `last` the fourth pixel stores
    // only its own three.
    void InteriorVector4(const int32_t offsets[4], const simd128::Weights4 &wx, const simd128::Weights4 &wy,
                         unsigned char *out, bool last) const {
        using namespace simd128;
        const size_t s = static_cast<size_t>(srcstride);
        const unsigned char *a0 = src + offsets[0], *a1 = src + offsets[1];
        const unsigned char *a2 = src + offsets[2], *a3 = src + offsets[3];
        // 5 and 15 are the shifts of Blend; they must change together, or vector and scalar runs
        // would differ visibly where they meet.
        const U32x4 p0 =
            LerpRows<15, 0>(LerpNeighbours<5, 3, 0>(a0, wx), LerpNeighbours<5, 3, 0>(a0 + s, wx), wy);
        const U32x4 p1 =
            LerpRows<15, 1>(LerpNeighbours<5, 3, 1>(a1, wx), LerpNeighbours<5, 3, 1>(a1 + s, wx), wy);
        const U32x4 p2 =
            LerpRows<15, 2>(LerpNeighbours<5, 3, 2>(a2, wx), LerpNeighbours<5, 3, 2>(a2 + s, wx), wy);
        const U32x4 p3 =
            LerpRows<15, 3>(LerpNeighbours<5, 3, 3>(a3, wx), LerpNeighbours<5, 3, 3>(a3 + s, wx), wy);
        StorePixels3(out, p0, p1, p2, p3, last);
    }
#endif

    void Paint(unsigned char *out) const {
        if (type != -233)
            memcpy(out, border, 3);
    }

    // The careful path for runs that touch an edge. A partly covered pixel fades into the border:
    // with border 0, column 0 at 200, sx = -1, fx = 256 and fy = 0 the result is 50.
    void Pixel(const Sample &s, unsigned char *out) const {
        if (type != -233) {
            if (Outside(s)) {
                memcpy(out, border, 3);
                return;
            }
        } else if (!Inside(s)) {
            // With -233 a pixel is written only if its whole neighbourhood is in the source, so
            // the rim keeps what the destination held.
            return;
        }
        // Neighbours off the source take the border colour (or, with -233,
        // the destination's current value).
        unsigned char keep[3] = {out[0], out[1], out[2]};
        const unsigned char *fill = type != -233 ? border : keep;
        // Returns a pointer to three channel bytes in either case, so Blend needs no knowledge of
        // the border.
        auto at = [&](int col, int row) -> const unsigned char * {
            if (U16(col) >= static_cast<unsigned>(srcw) || U16(row) >= static_cast<unsigned>(srch))
                return fill;
            return src + row * srcstride + col * 3;
        };
        Blend(at(s.sx, s.sy), at(s.sx + 1, s.sy), at(s.sx, s.sy + 1), at(s.sx + 1, s.sy + 1), s.fx, s.fy,
              out);
    }
};

}  // namespace

// The angle is in degrees. The translation is chosen so that (cx, cy) maps to itself: for 90
// degrees, scale 1 and centre (10, 20), a is 0, b is 1, tm[2] is -10 and tm[5] is 30, which sends
// (10, 20) back to (10, 20) and (11, 20) to (10, 19).
extern "C" void get_rotation_matrix(float angle, float scale, float cx, float cy, float *tm) {
    angle *= 0.017453292f;
    float a = static_cast<float>(cos(static_cast<double>(angle)) * scale);
    float b = static_cast<float>(sin(static_cast<double>(angle)) * scale);
    tm[0] = a;
    tm[1] = b;
    tm[2] = (1.f - a) * cx - b * cy;
    tm[3] = -b;
    tm[4] = a;
    tm[5] = b * cx + (1.f - a) * cy;
}

namespace {

// Inverse of a 4x4 matrix by cofactors, no test for a zero determinant.
void Invert4(const float m[16], float inv[16]) {
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first column of inv still holds the unscaled cofactors of m's first row, so the
    // determinant has to be taken before the scaling loop.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    det = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        inv[i] *= det;
}

}  // namespace

// Least-squares fit of u = a*x - b*y + tx, v = b*x + a*y + ty: rotation, uniform scale and shift,
// with no shear or mirroring. It solves the 4x4 normal equations for (a, b, tx, ty). At least two
// distinct points are needed, as coincident ones make the system singular. Mapping (0,0) and (1,0)
// to (0,0) and (0,2) gives a = 0, b = 2 and no shift.
extern "C" void get_affine_transform(const float *points_from, const float *points_to, int num_point,
                                     float *tm) {
    float ma[4][4] = {};
    float mb[4] = {};
    for (int i = 0; i < num_point; ++i) {
        const float x = points_from[2 * i], y = points_from[2 * i + 1];
        const float u = points_to[2 * i], v = points_to[2 * i + 1];
        ma[0][0] += x * x + y * y;
        ma[0][2] += x;
        ma[0][3] += y;
        mb[0] += x * u + y * v;
        mb[1] += x * v - y * u;
        mb[2] += u;
        mb[3] += v;
    }
    // The rest of the matrix follows from the sums by symmetry, so this must come after the loop
    // has finished them.
    ma[1][1] = ma[0][0];
    ma[2][1] = ma[1][2] = -ma[0][3];
    ma[3][1] = ma[1][3] = ma[2][0] = ma[0][2];
    ma[2][2] = ma[3][3] = static_cast<float>(num_point);
    ma[3][0] = ma[0][3];
    float inv[16];
    Invert4(&ma[0][0], inv);
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = inv[4 * i] * mb[0] + inv[4 * i + 1] * mb[1] + inv[4 * i + 2] * mb[2] + inv[4 * i + 3] * mb[3];
    tm[0] = tm[4] = r[0];
    tm[1] = -r[1];
    tm[3] = r[1];
    tm[2] = r[2];
    tm[5] = r[3];
}

// A zero determinant yields a matrix of zeros rather than a division by zero. The new shift is the
// old one passed through the inverted 2x2 part and negated.
extern "C" void invert_affine_transform(const float *tm, float *tm_inv) {
    float D = tm[0] * tm[4] - tm[1] * tm[3];
    D = D != 0.f ? 1.f / D : 0.f;
    float A11 = tm[4] * D;
    float A22 = tm[0] * D;
    float A12 = -tm[1] * D;
    float A21 = -tm[3] * D;
    float b1 = -A11 * tm[2] - A12 * tm[5];
    float b2 = -A21 * tm[2] - A22 * tm[5];
    // All reads of tm are done by now, so tm_inv may be the same array.
    tm_inv[0] = A11;
    tm_inv[1] = A12;
    tm_inv[2] = b1;
    tm_inv[3] = A21;
    tm_inv[4] = A22;
    tm_inv[5] = b2;
}

// Null pointers or an empty destination return with nothing written. tm gives source coordinates
// for destination ones.
extern "C" void warpaffine_bilinear_c3(const unsigned char *src, int srcw, int srch, int srcstride,
                                       unsigned char *dst, int w, int h, int stride, const float *tm,
                                       int type, unsigned int color) {
    if (src == nullptr || dst == nullptr || tm == nullptr || w <= 0 || h <= 0)
        return;
    // The lowest byte of color goes to channel 0: 0xFF8000 paints 0x00, 0x80, 0xFF in memory
    // order.
    Warp warp{src,
              srcw,
              srch,
              srcstride,
              type,
              {static_cast<unsigned char>(color & 0xff), static_cast<unsigned char>((color >> 8) & 0xff),
               static_cast<unsigned char>((color >> 16) & 0xff)}};
    // The x terms are the same for every row, so they are rounded once here; each row adds its own
    // y and shift term.
    std::vector<int> adelta(static_cast<size_t>(w)), bdelta(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        adelta[static_cast<size_t>(x)] = RoundSat(tm[0] * static_cast<float>(x) * kOne);
        bdelta[static_cast<size_t>(x)] = RoundSat(tm[3] * static_cast<float>(x) * kOne);
    }
    // Both terms may be saturated near the int limits, so their sum needs 64 bits.
    auto sampleAt = [&](int64_t X0, int64_t Y0, int x) {
        return MakeSample(X0 + adelta[static_cast<size_t>(x)], Y0 + bdelta[static_cast<size_t>(x)]);
    };
    // Strips of columns, top to bottom: a rotated or scaled row crosses many
    // source rows, a strip's rows reuse the source lines the row above
    // loaded. Each pixel depends on its own coordinates only, and strips are
    // whole runs of 8, so the order changes nothing in the result.
    constexpr int kStrip = 64;
#if QVO_SIMD128
    // The vector path forms source offsets in 16-bit products.
    const bool vectorStride = srcstride > 0 && srcstride <= 32767;
#endif
    for (int x0 = 0; x0 < w; x0 += kStrip) {
        const int xEnd = std::min(w, x0 + kStrip);
        for (int y = 0; y < h; ++y) {
            unsigned char *row = dst + static_cast<size_t>(y) * stride;
            const int64_t X0 = RoundSat((tm[1] * static_cast<float>(y) + tm[2]) * kOne);
            const int64_t Y0 = RoundSat((tm[4] * static_cast<float>(y) + tm[5]) * kOne);
            int x = x0;
            for (; x + 7 < xEnd; x += 8) {
                const Sample first = sampleAt(X0, Y0, x), last = sampleAt(X0, Y0, x + 7);
                // Coordinates run monotonically along a row, so two inside ends prove the six
                // pixels between them inside as well.
                if (warp.Inside(first) && warp.Inside(last)) {
#if QVO_SIMD128
                    // Columns are linear in x: both ends clear of the last two
                    // columns means the whole run is.
                    if (first.sx + 2 < srcw && last.sx + 2 < srcw && vectorStride) {
                        // Every coordinate of the run lies inside the source, so
                        // 32-bit sums (wrapping like the 64-bit ones' low half)
                        // give the same samples without the clamps.
                        const simd128::I32x4 vx0 = simd128::SplatI32(static_cast<int32_t>(X0));
                        const simd128::I32x4 vy0 = simd128::SplatI32(static_cast<int32_t>(Y0));
                        for (int g = 0; g < 8; g += 4) {
                            const size_t i = static_cast<size_t>(x + g);
                            int32_t offsets[4];
                            simd128::Weights4 wx, wy;
                            simd128::SplitPoints<kBits, 3>(
                                simd128::AddI32(vx0, simd128::LoadI32(adelta.data() + i)),
                                simd128::AddI32(vy0, simd128::LoadI32(bdelta.data() + i)), srcstride, offsets,
                                &wx, &wy);
                            // Only the second group is marked last: the spare byte of the first is
                            // overwritten by the second, but that of the second could fall past
                            // the end of the row.
                            warp.InteriorVector4(offsets, wx, wy, row + (x + g) * 3, g == 4);
                        }
                        continue;
                    }
#endif
                    // Scalar route for runs that reach the last two columns, for strides the
                    // vector path refuses and for builds without vectors.
                    for (int k = 0; k < 8; ++k)
                        warp.Interior(sampleAt(X0, Y0, x + k), row + (x + k) * 3);
                } else if ((first.sx < -1 && last.sx < -1) || (first.sx >= srcw && last.sx >= srcw) ||
                           (first.sy < -1 && last.sy < -1) || (first.sy >= srch && last.sy >= srch)) {
                    for (int k = 0; k < 8; ++k)
                        warp.Paint(row + (x + k) * 3);
                } else {
                    // Also takes runs whose ends lie off different sides, since their middle may
                    // cross the source.
                    for (int k = 0; k < 8; ++k)
                        warp.Pixel(sampleAt(X0, Y0, x + k), row + (x + k) * 3);
                }
            }
            // Columns left over when the width is no multiple of 8: for w = 100 the second strip
            // does 64 to 95 in runs and 96 to 99 here.
            for (; x < xEnd; ++x)
                warp.Pixel(sampleAt(X0, Y0, x), row + x * 3);
        }
    }
}
