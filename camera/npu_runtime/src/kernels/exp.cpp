// Exp: exponential of float32 elements.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_exp(NodeInfo &) {
    return true;
}

bool Context::do_exp(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return expf(x); });
}

}  // namespace runtime
}  // namespace orvu
