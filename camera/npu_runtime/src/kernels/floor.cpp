// Floor: float32 elements rounded down.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_floor(NodeInfo &) {
    return true;
}

bool Context::do_floor(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    return run_unary_float(maps, node, [](float x) { return floorf(x); });
}

}  // namespace runtime
}  // namespace orvu
