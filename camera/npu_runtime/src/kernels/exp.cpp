// Exp: exponential of float32 elements.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_exp(KernelContext &, NodeInfo &) {
    return true;
}

bool do_exp(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float(maps, node, [](float x) { return expf(x); });
}

}  // namespace runtime
}  // namespace orvu
