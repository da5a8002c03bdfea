// Shared steps of the one-input math kernels (sqrt, exp, erf, elu ...):
// their checks, buffers and the per-element loops.
#ifndef ORVU_KERNELS_UNARY_H
#define ORVU_KERNELS_UNARY_H

#include <cmath>

#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

// The operands of a one-input kernel after its checks and mappings; the
// element count is that of the output's four extents, checked against both
// buffers for the given element size.
struct UnaryOperands {
    Operand in, out;
    int64_t count = 0;
};

// The checks of the one-input kernels: one input, one output, equal types
// (when asked) and equal four extents.
bool check_one_to_one(OpMappings &maps, const NodeInfo &node, bool same_type);

// Checks the operand counts, equal types and equal shapes, maps the input
// (from the context's buffer table when from_model is set) and the output,
// and checks that both hold count elements of elem_size bytes.
bool map_unary(OpMappings &maps, const NodeInfo &node, bool from_model, UnaryOperands &u);
bool unary_fits(const UnaryOperands &u, int64_t elem_size);

template <typename F>
void unary_float_loop(const UnaryOperands &u, F fn) {
    for (int64_t i = 0; i < u.count; ++i) {
        u.out.set<float>(i, fn(u.in.get<float>(i)));
    }
}

// int8 through float: real value in, fn, requantised with roundf to the
// output, the low byte of the saturated int32 stored (no clamping).
template <typename F>
void unary_int8_requantised(const UnaryOperands &u, F fn) {
    const float s_in = tensor_scale(*u.in.tensor), z_in = (float)tensor_zero_point(*u.in.tensor);
    const float s_out = tensor_scale(*u.out.tensor), z_out = (float)tensor_zero_point(*u.out.tensor);
    for (int64_t i = 0; i < u.count; ++i) {
        const float x = ((float)u.in.get<int8_t>(i) - z_in) * s_in;
        const int32_t q = saturate_int32(roundf(fn(x) / s_out + z_out));
        u.out.set<int8_t>(i, (int8_t)(uint8_t)(q & 0xFF));
    }
}

// A kernel of float32 and requantised int8 forms.
template <typename F>
bool run_unary_float_or_int8(OpMappings &maps, const NodeInfo &node, F fn) {
    UnaryOperands u;
    if (!map_unary(maps, node, false, u)) {
        return false;
    }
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
            ORVU_OP_FAIL();
    }
}

// A float32-only kernel.
template <typename F>
bool run_unary_float(OpMappings &maps, const NodeInfo &node, F fn) {
    UnaryOperands u;
    if (!map_unary(maps, node, false, u)) {
        return false;
    }
    ORVU_OP_CHECK(u.out.tensor->type == DataType::Float32);
    ORVU_OP_CHECK(unary_fits(u, 4));
    unary_float_loop(u, fn);
    return true;
}

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_UNARY_H
