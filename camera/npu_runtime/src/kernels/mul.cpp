// Mul: product (integers wrap); input 1 is a single value when the input shapes differ.
#include <cfloat>
#include <cmath>

#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

// Multiplies two tensors element by element for int32, int64 and float32, with the output tensor's
// type choosing the instantiation. Preparation has nothing to store; the run step hands run_binary
// a type switch that receives the operands, and any other type is refused.
bool prepare_mul(KernelContext &, NodeInfo &) {
    return true;
}

bool do_mul(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    return run_binary(ctx, node, invoke, [](const BinaryOperands &b) {
        switch (b.out.tensor->type) {
            case DataType::Int32:
                // Unsigned multiplication wraps modulo 2^32, where signed overflow would be
                // undefined: 65536 * 65536 gives 0.
                return binary_single_value<int32_t, int32_t, int32_t>(
                    b, [](int32_t x, int32_t y) { return (int32_t)((uint32_t)x * (uint32_t)y); });
            case DataType::Int64:
                return binary_single_value<int64_t, int64_t, int64_t>(
                    b, [](int64_t x, int64_t y) { return (int64_t)((uint64_t)x * (uint64_t)y); });
            case DataType::Float32:
                return binary_single_value<float, float, float>(b, [](float x, float y) { return x * y; });
            default:
                ORVU_OP_FAIL();
        }
    });
}

}  // namespace runtime
}  // namespace orvu
