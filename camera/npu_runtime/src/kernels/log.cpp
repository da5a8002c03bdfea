// Log: natural logarithm of float32 elements.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_log(KernelContext &, NodeInfo &) {
    return true;
}

bool do_log(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float(maps, node, [](float x) { return logf(x); });
}

}  // namespace runtime
}  // namespace orvu
