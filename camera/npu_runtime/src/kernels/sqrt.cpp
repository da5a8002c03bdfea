// Sqrt: square root of float32 elements.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_sqrt(NodeInfo &) {
    return true;
}

bool Context::do_sqrt(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return sqrtf(x); });
}

}  // namespace runtime
}  // namespace orvu
