// FloorDiv: floor of the quotient computed in double; int32 results truncated and saturated.
#include <cfloat>
#include <cmath>

#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

// Picks the element type from the output and runs binary_single_value with a floored double
// quotient, so with unequal shapes the first element of input 1 divides everything.
bool prepare_floor_div(KernelContext &, NodeInfo &) {
    return true;
}

bool do_floor_div(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    return run_binary(ctx, node, invoke, [](const BinaryOperands &b) {
        switch (b.out.tensor->type) {
            case DataType::Int32:
                // Double holds every int32 exactly and avoids an integer divide by zero. Flooring
                // gives -4 for -7 / 2, where integer division would give -3.
                return binary_single_value<int32_t, int32_t, int32_t>(
                    b, [](int32_t x, int32_t y) { return saturate_int32(floor((double)x / (double)y)); });
            case DataType::Float32:
                // Unlike Div, infinities are not clamped: 1 / 0 stays infinite.
                return binary_single_value<float, float, float>(
                    b, [](float x, float y) { return (float)floor((double)x / (double)y); });
            default:
                ORVU_OP_FAIL();
        }
    });
}

}  // namespace runtime
}  // namespace orvu
