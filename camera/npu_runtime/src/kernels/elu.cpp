// Elu: x for x >= 0, expm1(x) below, float32 or requantised int8.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool Context::prepare_elu(NodeInfo &) {
    return true;
}

bool Context::do_elu(const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(*this, invoke);
    UnaryOperands u;
    if (!map_unary(maps, node, false, u)) {
        return false;
    }
    auto fn = [](float x) { return x < 0.0f ? expm1f(x) : x; };
    switch (u.out.tensor->type) {
        case DataType::Float32:
            ORVU_OP_CHECK(unary_fits(u, 4));
            unary_float_loop(u, fn);
            return true;
        case DataType::Int8:
            ORVU_OP_CHECK(unary_fits(u, 1));
            unary_int8_requantised(u, fn);
            return true;
        default:
            ORVU_OP_CHECK(0);
    }
}

}  // namespace runtime
}  // namespace orvu
