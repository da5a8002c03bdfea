// Div: float32 quotient clamped to the finite range; a single-element input 0 divides each element of
// input 1.
#include <cfloat>
#include <cmath>

#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

// Hands run_binary a lambda that requires a float32 output and then takes one of two walks, both
// using the same clamped quotient.
bool prepare_div(KernelContext &, NodeInfo &) {
    return true;
}

bool do_div(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    return run_binary(ctx, node, invoke, [](const BinaryOperands &b) {
        ORVU_OP_CHECK(b.out.tensor->type == DataType::Float32);
        const auto quotient = [](float x, float y) {
            const float q = x / y;
            // 1 / 0 is an infinity and becomes FLT_MAX, while 0 / 0 stays NaN because both
            // comparisons are false for it.
            return q > FLT_MAX ? FLT_MAX : q < -FLT_MAX ? -FLT_MAX : q;
        };
        // Must be tested first: for unequal shapes binary_single_value steps through input 0 and
        // holds input 1 at its first element, the reverse of what is needed here.
        if (!b.same && element_count(b.in0.tensor->shape) == 1) {
            ORVU_OP_CHECK(b.count >= 0 && b.in1.fits<float>(b.count) && b.out.fits<float>(b.count));
            ORVU_OP_CHECK(b.count == 0 || b.in0.fits<float>(1));
            for (int64_t i = 0; i < b.count; ++i) {
                b.out.set<float>(i, quotient(b.in0.get<float>(0), b.in1.get<float>(i)));
            }
            return true;
        }
        return binary_single_value<float, float, float>(b, quotient);
    });
}

}  // namespace runtime
}  // namespace orvu
