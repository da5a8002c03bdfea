// Fixed-point primitives of the quantised L2 normalisation (the gemmlowp
// rounding conventions).
#ifndef ORVU_KERNELS_FIXED_POINT_H
#define ORVU_KERNELS_FIXED_POINT_H

#include <cstdint>

namespace orvu {
namespace runtime {

// Saturating rounding doubling high multiply.
int32_t SaturatingRoundingDoublingHighMul(int32_t a, int32_t b);
// Rounding divide by 2^exponent, ties away from zero.
int32_t RoundingDivideByPOT(int32_t x, int exponent);
int32_t MultiplyByQuantizedMultiplier(int32_t x, int32_t multiplier, int shift);
// Fixed-point 1/sqrt(input) as a multiplier and a shift; false when a
// range check fails.
bool GetInvSqrtQuantizedMultiplierExp(int32_t input, int reverse_shift, int32_t *output_inv_sqrt,
                                      int *output_shift);

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_FIXED_POINT_H
