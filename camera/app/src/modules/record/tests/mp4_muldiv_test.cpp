// The 32-bit targets' a * b / c against the 128-bit integer of the host.
#include "mp4demux/mp4_muldiv.h"

#include <gtest/gtest.h>

#include <random>

TEST(Mp4MulDiv, PortableFormAgreesWithTheWideProduct) {
    struct Case {
        uint64_t a, b, c;
    } edges[] = {{0, 0, 1},          {1, 1, 1},          {UINT64_MAX, 1, 1}, {UINT64_MAX, UINT64_MAX, UINT64_MAX},
                 {UINT64_MAX, 2, 1}, {1ull << 63, 2, 3}, {90000, 2700000, 90000},
                 {12345678901234ull, 1000, 90000}, {5, 7, 0}};
    for (const Case &k : edges)
        EXPECT_EQ(Mp4MulDivU64Portable(k.a, k.b, k.c), Mp4MulDivU64(k.a, k.b, k.c)) << k.a << " " << k.b << " " << k.c;
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        int shift = static_cast<int>(rng() % 64);
        // Random shifts spread the operands over all magnitudes, and the lowest bit keeps the
        // divisor from being zero.
        uint64_t a = rng() >> (rng() % 64), b = rng() >> (rng() % 64), c = (rng() >> shift) | 1u;
        ASSERT_EQ(Mp4MulDivU64Portable(a, b, c), Mp4MulDivU64(a, b, c)) << a << " " << b << " " << c;
    }
}

TEST(Mp4MulDiv, SignedFormSaturates) {
    EXPECT_EQ(Mp4MulDiv(-6, 10, 4), -15);
    // Twice INT64_MAX does not fit, so the result is clamped; INT64_MIN itself must still pass
    // through, though its magnitude exceeds INT64_MAX.
    EXPECT_EQ(Mp4MulDiv(INT64_MAX, 4, 2), INT64_MAX);
    EXPECT_EQ(Mp4MulDiv(INT64_MIN, 4, 2), INT64_MIN);
    EXPECT_EQ(Mp4MulDiv(INT64_MIN, 1, 1), INT64_MIN);
}
