// ArgMin: index of the first smallest element along an axis taken from
// the axis tensor at every run.
#include "kernels/arg_min_max.h"
#include "kernels/kernels.h"

namespace orvu {
namespace runtime {

bool prepare_arg_min(KernelContext &, NodeInfo &) {
    return true;
}

bool do_arg_min(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_arg_min_max(maps, node, false);
}

}  // namespace runtime
}  // namespace orvu
