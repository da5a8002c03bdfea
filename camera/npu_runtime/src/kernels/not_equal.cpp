// NotEqual: float32 operands, one byte per element, through the
// layout-aware elementwise walk.
#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

namespace {

bool not_equal(float a, float b) {
    return a != b;
}

}  // namespace

bool prepare_not_equal(KernelContext &, NodeInfo &) {
    return true;
}

bool do_not_equal(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    BinaryOperands b;
    if (!map_binary(maps, node, false, b)) {
        return false;
    }
    ORVU_OP_CHECK(b.in0.tensor->type == DataType::Float32);
    const std::function<bool(float, float)> fn = not_equal;
    return do_elementwise<float, float, bool>(node, b.in0, b.in1, b.out, fn);
}

}  // namespace runtime
}  // namespace orvu
