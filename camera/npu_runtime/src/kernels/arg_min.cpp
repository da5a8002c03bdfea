// ArgMin: index of the first smallest element along an axis taken from
// the axis tensor at every run.
#include "kernels/arg_min_max.h"

namespace orvu {
namespace runtime {

bool Context::prepare_arg_min(NodeInfo &) {
    return true;
}

bool Context::do_arg_min(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_arg_min_max(maps, node, false);
}

}  // namespace runtime
}  // namespace orvu
