// Ceil: float32 elements rounded up.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_ceil(NodeInfo &) {
    return true;
}

bool Context::do_ceil(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return ceilf(x); });
}

}  // namespace runtime
}  // namespace orvu
