// Similarity of face feature records. Each record carries norm2 and zp_sum,
// so one gallery comparison is one integer dot product of the raw bytes and
// two square roots: the zero-point terms turn the byte dot product into the
// dot product of the dequantised vectors. Free of the image library, so
// that the camera build compiles its vector paths too.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qvo_iva_face_feature.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define FACE_DOT_NEON 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define FACE_DOT_SSE2 1
#endif

// Also declared in face_recog.h, which needs the image library.
uint32_t face_feature_dot_u8(const uint8_t *a, const uint8_t *b);
void enlarge_face_similarity(float *scores, int count);
void iva_face_similarity_bytes(const uint8_t *probe, const uint8_t *gallery, int count, float *scores);
void iva_face_similarity_u8_v2(const qvo_iva_face_feature_t *probe, const qvo_iva_face_feature_t *gallery,
                               int count, float *scores);

namespace {

int32_t Le32(const uint8_t *p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

struct Words {
    int32_t norm2, zp_sum, zero_point;
};

Words WordsOf(const uint8_t *record) {
    return {Le32(record + 512), Le32(record + 516), Le32(record + 520)};
}
Words WordsOf(const qvo_iva_face_feature_t &f) {
    return {f.norm2, f.zp_sum, f.zero_point};
}

// Raw cosine of one gallery entry; 0 for records that cannot be compared:
// the zero-point terms hold only for one zero point on both sides.
float Cosine(const uint8_t *pv, const Words &p, const uint8_t *gv, const Words &g, int32_t gallery_zp) {
    if (p.zero_point != gallery_zp || g.zero_point != gallery_zp || p.norm2 <= 0 || g.norm2 <= 0)
        return 0.0f;
    const uint32_t z = static_cast<uint32_t>(p.zero_point);
    // 32-bit wrap-around, as the sums were made.
    const uint32_t num = face_feature_dot_u8(pv, gv) - static_cast<uint32_t>(p.zp_sum) -
                         static_cast<uint32_t>(g.zp_sum) + z * z * 512u;
    const double s = static_cast<int32_t>(num) / std::sqrt(static_cast<double>(p.norm2)) /
                     std::sqrt(static_cast<double>(g.norm2));
    return static_cast<float>(s);
}

}  // namespace

uint32_t face_feature_dot_u8(const uint8_t *a, const uint8_t *b) {
#if defined(FACE_DOT_NEON)
    uint32x4_t acc = vdupq_n_u32(0);
    for (int i = 0; i < QVO_IVA_FACE_FEATURE_DIM; i += 16) {
        const uint8x16_t x = vld1q_u8(a + i), y = vld1q_u8(b + i);
        const uint16x8_t lo = vmull_u8(vget_low_u8(x), vget_low_u8(y));
        const uint16x8_t hi = vmull_u8(vget_high_u8(x), vget_high_u8(y));
        acc = vpadalq_u16(acc, lo);
        acc = vpadalq_u16(acc, hi);
    }
    uint32_t lanes[4];
    vst1q_u32(lanes, acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
#elif defined(FACE_DOT_SSE2)
    // Bytes widened to 16 bits; madd sums pairs of products (at most
    // 2 x 255 x 255) into 32-bit lanes, far from their limit after 512 values.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < QVO_IVA_FACE_FEATURE_DIM; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero)));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
#else
    uint32_t lanes[16] = {};
    for (int i = 0; i < QVO_IVA_FACE_FEATURE_DIM; i += 16)
        for (int j = 0; j < 16; ++j)
            lanes[j] += static_cast<uint32_t>(a[i + j]) * b[i + j];
    uint32_t sum = 0;
    for (uint32_t v : lanes)
        sum += v;
    return sum;
#endif
}

void enlarge_face_similarity(float *scores, int count) {
    for (int i = 0; i < count; ++i) {
        const float x = scores[i];
        float y;
        if (x < 0.0f)
            y = 0.0005f;
        else if (static_cast<double>(x) < 0.2)
            y = static_cast<float>(x * 0.5);
        else if (x < 0.4f)
            y = static_cast<float>(0.1 + (x - 0.2) * 2.5);
        else if (x < 0.5f)
            y = static_cast<float>(0.6 + (x - 0.4) * 2.0);
        else if (x < 0.6f)
            y = static_cast<float>(0.8 + (x - 0.5) * 1.5);
        else if (x < 0.9f)
            y = static_cast<float>(0.95 + (x - 0.6) * 0.15);
        else
            y = 1.0f;  // also not a number
        scores[i] = y;
    }
}

void iva_face_similarity_bytes(const uint8_t *probe, const uint8_t *gallery, int count, float *scores) {
    if (probe == nullptr || gallery == nullptr) {
        puts("Please check the validity of the parameters for face_similarity ");
        return;
    }
    if (count <= 0 || scores == nullptr)
        return;
    const Words p = WordsOf(probe);
    const int32_t zp = WordsOf(gallery).zero_point;
    for (int i = 0; i < count; ++i) {
        const uint8_t *g = gallery + static_cast<size_t>(i) * QVO_IVA_FACE_FEATURE_BYTES;
        scores[i] = Cosine(probe, p, g, WordsOf(g), zp);
    }
    enlarge_face_similarity(scores, count);
}

void iva_face_similarity_u8_v2(const qvo_iva_face_feature_t *probe, const qvo_iva_face_feature_t *gallery,
                               int count, float *scores) {
    if (probe == nullptr || gallery == nullptr) {
        puts("Please check the validity of the parameters for face_similarity ");
        return;
    }
    if (count <= 0 || scores == nullptr)
        return;
    const Words p = WordsOf(*probe);
    const int32_t zp = gallery[0].zero_point;
    for (int i = 0; i < count; ++i)
        scores[i] = Cosine(probe->values, p, gallery[i].values, WordsOf(gallery[i]), zp);
    enlarge_face_similarity(scores, count);
}
