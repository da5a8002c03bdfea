// ArgMax: index of the first largest element along an axis taken from
// the axis tensor at every run.
#include "kernels/arg_min_max.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

bool prepare_arg_max(KernelContext &, NodeInfo &) {
    return true;
}

bool do_arg_max(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_arg_min_max(maps, node, true);
}

}  // namespace runtime
}  // namespace orvu
