// Cos: cosine of float32 elements.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_cos(KernelContext &, NodeInfo &) {
    return true;
}

bool do_cos(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float(maps, node, [](float x) { return cosf(x); });
}

}  // namespace runtime
}  // namespace orvu
