// ArgMax: index of the first largest element along an axis taken from
// the axis tensor at every run.
#include "kernels/arg_min_max.h"

namespace orvu {
namespace runtime {

bool Context::prepare_arg_max(NodeInfo &) {
    return true;
}

bool Context::do_arg_max(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_arg_min_max(maps, node, true);
}

}  // namespace runtime
}  // namespace orvu
