// ReduceProd: the product of dequantised int8 or int16 values along extent
// 1, 2 or 3 of the first batch element, requantised without clamping (the
// low bits are stored).
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Multiplies the real values along one axis and stores each product in the output's quantised
// form. do_reduce_prod reads the axis from the second input, admits only 1 to 3 and picks the
// element type from the output; this template then loops over the two remaining extents. The batch
// extent s[0] is not used, so only H * W * C input values are read.
template <typename T>
bool reduce_prod(const Operand &in, const Operand &out, int32_t axis) {
    const std::array<int32_t, 4> &s = in.tensor->shape;
    const int64_t H = s[1], W = s[2], C = s[3];
    ORVU_OP_CHECK(in.fits_by_layout<T>(H * W * C));
    const float s_in = tensor_scale(*in.tensor), s_out = tensor_scale(*out.tensor);
    const int64_t z_in = tensor_zero_point(*in.tensor);
    const float z_out = (float)tensor_zero_point(*out.tensor);
    // (results along a, b; the reduced extent r) by axis
    const int64_t A = axis == 1 ? W : H, Bn = axis == 3 ? W : C, R = axis == 1 ? H : axis == 2 ? W : C;
    ORVU_OP_CHECK(out.fits_by_layout<T>(A * Bn));
    for (int64_t a = 0; a < A; ++a) {
        for (int64_t b = 0; b < Bn; ++b) {
            // Starting from 1 means that an empty reduced extent yields the product 1.0.
            float p = 1.0f;
            for (int64_t r = 0; r < R; ++r) {
                // a and b run over the kept extents in their original order. For axis 2, a is the
                // row, b the channel and r the column; for axis 1, a is the column.
                const int64_t h = axis == 1 ? r : a,
                              w = axis == 1   ? a
                                  : axis == 2 ? r
                                              : b,
                              c = axis == 3 ? r : b;
                p = p * ((float)((int64_t)in.at<T>((h * W + w) * C + c) - z_in) * s_in);
            }
            // Without a clamp to T the value wraps: for int8 a rounded 200 is stored as -56.
            out.put<T>(a * Bn + b, (T)saturate_int32(roundf(p / s_out + z_out)));
        }
    }
    return true;
}

}  // namespace

bool prepare_reduce_prod(KernelContext &, NodeInfo &) {
    return true;
}

bool do_reduce_prod(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    ORVU_OP_CHECK(node.inputs.size() == 2);
    ORVU_OP_CHECK(node.outputs.size() == 1);
    OpMappings maps(ctx, invoke);
    Operand in, axis_op, out;
    if (!maps.input(node.inputs[0], in) || !maps.input(node.inputs[1], axis_op) ||
        !maps.output(node.outputs[0], out)) {
        return false;
    }
    ORVU_OP_CHECK(axis_op.fits<int32_t>(1));
    const int32_t axis = axis_op.get<int32_t>(0);
    // The index mapping in reduce_prod treats any axis other than 1 and 2 partly like 3, so other
    // values must be stopped here.
    ORVU_OP_CHECK(axis >= 1 && axis <= 3);
    ORVU_OP_CHECK(element_count(in.tensor->shape) >= 0);
    switch (out.tensor->type) {
        case DataType::Int8:
            return reduce_prod<int8_t>(in, out, axis);
        case DataType::Int16:
            return reduce_prod<int16_t>(in, out, axis);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
