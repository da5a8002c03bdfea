// Elu: x for x >= 0, expm1(x) below, float32 or requantised int8.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_elu(NodeInfo &) {
    return true;
}

bool Context::do_elu(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float_or_int8(maps, node, [](float x) { return x < 0.0f ? expm1f(x) : x; });
}

}  // namespace runtime
}  // namespace orvu
