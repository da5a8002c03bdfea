// Pow: int32 through double pow truncated and saturated, float32 with powf.
#include <cfloat>
#include <cmath>

#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

// Raises elements of one operand to the power of the other: run_binary supplies the operands and
// the lambda picks the arithmetic by output type.
bool prepare_pow(KernelContext &, NodeInfo &) {
    return true;
}

bool do_pow(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    return run_binary(ctx, node, invoke, [](const BinaryOperands &b) {
        switch (b.out.tensor->type) {
            case DataType::Int32:
                // A double holds every int32 exactly, so only the result needs limiting: 2 to the
                // power 31 is 2147483648 and is stored as 2147483647.
                return binary_single_value<int32_t, int32_t, int32_t>(
                    b, [](int32_t x, int32_t y) { return saturate_int32(pow((double)x, (double)y)); });
            case DataType::Float32:
                return binary_single_value<float, float, float>(b,
                                                                [](float x, float y) { return powf(x, y); });
            default:
                ORVU_OP_FAIL();
        }
    });
}

}  // namespace runtime
}  // namespace orvu
