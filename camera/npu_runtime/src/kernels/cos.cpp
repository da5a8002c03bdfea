// Cos: cosine of float32 elements.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_cos(NodeInfo &) {
    return true;
}

bool Context::do_cos(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return cosf(x); });
}

}  // namespace runtime
}  // namespace orvu
