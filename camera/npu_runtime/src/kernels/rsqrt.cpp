// Rsqrt: reciprocal square root, float32 or requantised int8.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_rsqrt(NodeInfo &) {
    return true;
}

bool Context::do_rsqrt(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float_or_int8(maps, node, [](float x) { return 1.0f / sqrtf(x); });
}

}  // namespace runtime
}  // namespace orvu
