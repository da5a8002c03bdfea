// Floor: float32 elements rounded down.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_floor(KernelContext &, NodeInfo &) {
    return true;
}

bool do_floor(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float(maps, node, [](float x) { return floorf(x); });
}

}  // namespace runtime
}  // namespace orvu
