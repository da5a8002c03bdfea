// Elu: x for x >= 0, expm1(x) below, float32 or requantised int8.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_elu(KernelContext &, NodeInfo &) {
    return true;
}

bool do_elu(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float_or_int8(maps, node, [](float x) { return x < 0.0f ? expm1f(x) : x; });
}

}  // namespace runtime
}  // namespace orvu
