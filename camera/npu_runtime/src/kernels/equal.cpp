// Equal: one byte per element, 1 where the inputs are equal (bytes, integers or IEEE floats).
#include <cfloat>
#include <cmath>

#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

// Compares two inputs through binary_single_value, choosing the element type from input 0 because
// the output holds only result bytes. Input 1 is read as that same type. When the shapes differ,
// each element of input 0 is compared with the first element of input 1.
bool prepare_equal(KernelContext &, NodeInfo &) {
    return true;
}

bool do_equal(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    return run_binary(ctx, node, invoke, [](const BinaryOperands &b) {
        switch (b.in0.tensor->type) {
            case DataType::UInt8:
            // Bool shares the byte comparison, so stored values 1 and 2 count as different.
            case DataType::Bool:
                return binary_single_value<uint8_t, uint8_t, uint8_t>(
                    b, [](uint8_t x, uint8_t y) { return x == y; });
            case DataType::Int32:
                return binary_single_value<uint8_t, int32_t, int32_t>(
                    b, [](int32_t x, int32_t y) { return x == y; });
            case DataType::Int64:
                return binary_single_value<uint8_t, int64_t, int64_t>(
                    b, [](int64_t x, int64_t y) { return x == y; });
            case DataType::Float32:
                // IEEE rules apply: NaN never equals NaN, and -0 equals +0.
                return binary_single_value<uint8_t, float, float>(b, [](float x, float y) { return x == y; });
            default:
                ORVU_OP_FAIL();
        }
    });
}

}  // namespace runtime
}  // namespace orvu
