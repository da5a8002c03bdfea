// Fixed-point primitives of the quantised L2 normalisation.
#include "kernels/fixed_point.h"

#include <climits>

#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

// Integer arithmetic for scaling by a real factor held as a 32-bit multiplier over 2^31 plus a
// power-of-two shift. MultiplyByQuantizedMultiplier applies such a pair using the two rounding
// primitives, and GetInvSqrtQuantizedMultiplierExp builds one for 1/sqrt(input). Results that
// could leave the int32 range are saturated, as with INT32_MIN times itself, whose result would be
// 2^31.
int32_t SaturatingRoundingDoublingHighMul(int32_t a, int32_t b) {
    if (a == b && a == INT32_MIN) {
        return INT32_MAX;
    }
    const int64_t ab = (int64_t)a * (int64_t)b;
    // The division truncates towards zero, so the nudge carries the sign of the product to round
    // to nearest.
    const int64_t nudge = ab >= 0 ? (1 << 30) : (1 - (1 << 30));
    return (int32_t)((ab + nudge) / (1ll << 31));
}

int32_t RoundingDivideByPOT(int32_t x, int exponent) {
    const int32_t mask = (int32_t)((1ll << exponent) - 1);
    const int32_t remainder = x & mask;
    // The raised threshold for negative x offsets the shift's rounding down: -5 by exponent 1
    // shifts to -3 and stays there, while 5 shifts to 2 and is bumped to 3.
    const int32_t threshold = (mask >> 1) + (x < 0 ? 1 : 0);
    return (x >> exponent) + (remainder > threshold ? 1 : 0);
}

// A positive shift is applied before the multiply, with saturation, and a negative one afterwards,
// with rounding. For x = 100, multiplier 2^30 and shift -1, the product step gives 50 and the
// result is 25.
int32_t MultiplyByQuantizedMultiplier(int32_t x, int32_t multiplier, int shift) {
    const int left = shift > 0 ? shift : 0, right = shift > 0 ? 0 : -shift;
    const int64_t shifted = (int64_t)x * (1ll << left);
    const int32_t saturated = shifted > INT32_MAX   ? INT32_MAX
                              : shifted < INT32_MIN ? INT32_MIN
                                                    : (int32_t)shifted;
    return RoundingDivideByPOT(SaturatingRoundingDoublingHighMul(saturated, multiplier), right);
}

namespace {

int32_t shift_left_saturating(int32_t x, int bits) {
    const int64_t v = (int64_t)x * (1ll << bits);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

}  // namespace

bool GetInvSqrtQuantizedMultiplierExp(int32_t input, int reverse_shift, int32_t *output_inv_sqrt,
                                      int *output_shift) {
    // Handles zero and negative input too, which have no usable inverse root.
    if (input <= 1) {
        *output_inv_sqrt = INT32_MAX;
        *output_shift = 0;
        return true;
    }
    int shift = 11;
    // Dividing the input by 4 doubles its inverse root, so each step adds one to the right shift.
    // The left shift below moves by bit pairs for the same reason, bringing the input into [2^27,
    // 2^29).
    while (input >= (1 << 29)) {
        input /= 4;
        ++shift;
    }
    const int max_left_shift_bits = __builtin_clz((uint32_t)input) - 1;
    const int max_left_shift_bit_pairs = max_left_shift_bits / 2;
    const int left_shift_bit_pairs = max_left_shift_bit_pairs - 1;
    shift -= left_shift_bit_pairs;
    input <<= 2 * left_shift_bit_pairs;
    ORVU_OP_CHECK(input >= (1 << 27));
    ORVU_OP_CHECK(input < (1 << 29));
    // Newton-Raphson on 1/sqrt(x) with three integer bits.
    const int32_t fixedpoint_input = input >> 1;
    const int32_t fixedpoint_half_input = RoundingDivideByPOT(fixedpoint_input, 1);
    const int32_t fixedpoint_half_three = 402653184;  // 1.5
    int32_t x = 1 << 28;                              // 1.0
    for (int i = 0; i < 5; ++i) {
        // Each multiply adds up the integer bits of its factors, so the cube has nine and needs 6
        // bits of left shift to return to three; the update below has six and needs 3.
        const int32_t x3 = shift_left_saturating(
            SaturatingRoundingDoublingHighMul(SaturatingRoundingDoublingHighMul(x, x), x), 6);
        x = shift_left_saturating(SaturatingRoundingDoublingHighMul(fixedpoint_half_three, x) -
                                      SaturatingRoundingDoublingHighMul(fixedpoint_half_input, x3),
                                  3);
    }
    x = SaturatingRoundingDoublingHighMul(x, 1518500250);  // sqrt(2) / 2
    *output_inv_sqrt = x;
    // A negative shift is folded into the multiplier. Input 4 arrives with shift -2 and a
    // multiplier near 2^28, and leaves with shift 0 and about 2^30, which is 0.5 over 2^31.
    if (shift < 0) {
        *output_inv_sqrt = shift_left_saturating(*output_inv_sqrt, -shift);
        shift = 0;
    }
    *output_shift = shift * reverse_shift;
    return true;
}

}  // namespace runtime
}  // namespace orvu
