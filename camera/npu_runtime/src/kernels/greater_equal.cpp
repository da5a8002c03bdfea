// GreaterEqual: int32 operands compared as floats, one byte per element,
// through the layout-aware elementwise walk.
#include "kernels/elementwise.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

namespace {

bool greater_equal(float a, float b) {
    return a >= b;
}

}  // namespace

bool prepare_greater_equal(KernelContext &, NodeInfo &) {
    return true;
}

bool do_greater_equal(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    BinaryOperands b;
    if (!map_binary(maps, node, false, b)) {
        return false;
    }
    ORVU_OP_CHECK(b.in0.tensor->type == DataType::Int32);
    const std::function<bool(float, float)> compare = greater_equal;
    const std::function<bool(int, int)> fn = [&compare](int x, int y) { return compare((float)x, (float)y); };
    return do_elementwise<int, int, bool>(node, b.in0, b.in1, b.out, fn);
}

}  // namespace runtime
}  // namespace orvu
