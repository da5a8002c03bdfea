// Sin: sine of float32 elements.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_sin(NodeInfo &) {
    return true;
}

bool Context::do_sin(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return sinf(x); });
}

}  // namespace runtime
}  // namespace orvu
