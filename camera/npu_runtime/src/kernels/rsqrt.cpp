// Rsqrt: reciprocal square root, float32 or requantised int8.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_rsqrt(KernelContext &, NodeInfo &) {
    return true;
}

bool do_rsqrt(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float_or_int8(maps, node, [](float x) { return 1.0f / sqrtf(x); });
}

}  // namespace runtime
}  // namespace orvu
