// RGB to grey in 14-bit fixed point with BT.601 weights: the first channel
// weighs as red, as the image kit's conversion does with the camera's frames.
#include <opencv2/imgproc.hpp>

#include "iva_image_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define QVO_GREY_AVX2 1
#endif

namespace {

// 0.299, 0.587 and 0.114 scaled by 2^14; they sum to 2^14, so white stays 255.
constexpr uint32_t kR = 4899, kG = 9617, kB = 1868, kShift = 14;

inline uint8_t Grey(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((r * kR + g * kG + b * kB + (1u << (kShift - 1))) >> kShift);
}

#if defined(__SSE2__)
// 16 interleaved pixels into three planes: four rounds of byte unpacking
// take the stride-3 bytes apart (each round halves the interleave distance).
inline void Split3(const uint8_t *p, __m128i &c0, __m128i &c1, __m128i &c2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    for (int round = 0; round < 3; ++round) {
        const __m128i x = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
        const __m128i y = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
        const __m128i z = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
        a = x;
        b = y;
        c = z;
    }
    c0 = _mm_unpacklo_epi8(a, _mm_unpackhi_epi64(b, b));
    c1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a, a), c);
    c2 = _mm_unpacklo_epi8(b, _mm_unpackhi_epi64(c, c));
}

// Eight pixels of 16-bit channels: r kR + g kG as one multiply-add of
// (r, g) pairs, b kB + rounding as another of (b, 1) pairs.
inline __m128i Grey8(__m128i r, __m128i g, __m128i b) {
    const __m128i wrg = _mm_set1_epi32(static_cast<int>(kR | kG << 16));
    const __m128i wb1 = _mm_set1_epi32(static_cast<int>(kB | (1u << (kShift - 1)) << 16));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(r, g), wrg),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(b, one), wb1));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(r, g), wrg),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(b, one), wb1));
    return _mm_packs_epi32(_mm_srli_epi32(lo, kShift), _mm_srli_epi32(hi, kShift));
}
#endif

#if QVO_GREY_AVX2
// 32 pixels a step on hosts with AVX2: each 128-bit lane takes 16 pixels
// apart with byte shuffles, and the lanes' results come out in pixel order.
#define QVO_AVX2 __attribute__((target("avx2")))

QVO_AVX2 inline __m256i Load2(const uint8_t *lo, const uint8_t *hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi)), 1);
}

QVO_AVX2 inline __m256i Grey16(__m256i r, __m256i g, __m256i b) {
    const __m256i wrg = _mm256_set1_epi32(static_cast<int>(kR | kG << 16));
    const __m256i wb1 = _mm256_set1_epi32(static_cast<int>(kB | (1u << (kShift - 1)) << 16));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r, g), wrg),
                                        _mm256_madd_epi16(_mm256_unpacklo_epi16(b, one), wb1));
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r, g), wrg),
                                        _mm256_madd_epi16(_mm256_unpackhi_epi16(b, one), wb1));
    return _mm256_packs_epi32(_mm256_srli_epi32(lo, kShift), _mm256_srli_epi32(hi, kShift));
}

// 32 pixels a step on hosts with AVX2: each 128-bit lane takes 16 pixels
// apart with byte shuffles, and the lanes' results come out in pixel order.
QVO_AVX2 int GreyRow3Avx2(const uint8_t *src, uint8_t *dst, int width) {
    // Byte i of a lane's 48 bytes goes to channel i % 3, pixel i / 3.
    alignas(32) int8_t masks[3][3][32];
    for (int c = 0; c < 3; ++c)
        for (int block = 0; block < 3; ++block)
            for (int i = 0; i < 32; ++i) {
                const int at = 3 * (i % 16) + c - 16 * block;
                masks[c][block][i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
            }
    __m256i m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int block = 0; block < 3; ++block)
            m[c][block] = _mm256_load_si256(reinterpret_cast<const __m256i *>(masks[c][block]));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t *p = src + 3 * x;
        const __m256i in0 = Load2(p, p + 48), in1 = Load2(p + 16, p + 64), in2 = Load2(p + 32, p + 80);
        __m256i ch[3];
        for (int c = 0; c < 3; ++c)
            ch[c] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(in0, m[c][0]), _mm256_shuffle_epi8(in1, m[c][1])),
                _mm256_shuffle_epi8(in2, m[c][2]));
        const __m256i lo = Grey16(_mm256_unpacklo_epi8(ch[0], zero), _mm256_unpacklo_epi8(ch[1], zero),
                                  _mm256_unpacklo_epi8(ch[2], zero));
        const __m256i hi = Grey16(_mm256_unpackhi_epi8(ch[0], zero), _mm256_unpackhi_epi8(ch[1], zero),
                                  _mm256_unpackhi_epi8(ch[2], zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x), _mm256_packus_epi16(lo, hi));
    }
    return x;
}

bool HasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void GreyRow3(const uint8_t *src, uint8_t *dst, int width) {
    int x = 0;
#if QVO_GREY_AVX2
    if (HasAvx2())
        x = GreyRow3Avx2(src, dst, width);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        __m128i r, g, b;
        Split3(src + 3 * x, r, g, b);
        const __m128i lo =
            Grey8(_mm_unpacklo_epi8(r, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi =
            Grey8(_mm_unpackhi_epi8(r, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < width; ++x)
        dst[x] = Grey(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
}

void GreyRow4(const uint8_t *__restrict src, uint8_t *__restrict dst, int width) {
    for (int x = 0; x < width; ++x)
        dst[x] = Grey(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

}  // namespace

bool iva_rgb_to_grey(const cv::Mat &src, cv::Mat &grey) {
    if (src.depth() != CV_8U || (src.channels() != 3 && src.channels() != 4) || src.dims != 2)
        return false;
    grey.create(src.rows, src.cols, CV_8UC1);
    for (int y = 0; y < src.rows; ++y) {
        if (src.channels() == 3)
            GreyRow3(src.ptr<uint8_t>(y), grey.ptr<uint8_t>(y), src.cols);
        else
            GreyRow4(src.ptr<uint8_t>(y), grey.ptr<uint8_t>(y), src.cols);
    }
    return true;
}

cv::Mat iva_grey_image(const cv::Mat &frame) {
    cv::Mat grey;
    if (frame.channels() == 1)
        grey = frame.clone();
    else if (!iva_rgb_to_grey(frame, grey))
        cv::cvtColor(frame, grey, cv::COLOR_RGB2GRAY);  // deeper pixels than the fixed-point path takes
    return grey;
}
