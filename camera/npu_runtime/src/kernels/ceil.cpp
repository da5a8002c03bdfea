// Ceil: float32 elements rounded up.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_ceil(KernelContext &, NodeInfo &) {
    return true;
}

bool do_ceil(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float(maps, node, [](float x) { return ceilf(x); });
}

}  // namespace runtime
}  // namespace orvu
