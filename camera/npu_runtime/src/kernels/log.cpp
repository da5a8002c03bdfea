// Log: natural logarithm of float32 elements.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_log(NodeInfo &) {
    return true;
}

bool Context::do_log(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return logf(x); });
}

}  // namespace runtime
}  // namespace orvu
