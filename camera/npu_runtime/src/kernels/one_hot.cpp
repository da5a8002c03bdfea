// OneHot: an int32 index tensor expanded into on and off values along a new
// extent; indices outside 0 .. depth-1 give all-off lines.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Expands each index into a line of depth values, on where the position equals the index and off
// elsewhere. Preparation stores the axis; the run step reads the depth and lets the output type
// pick the template instance, which reads the on and off values as that same type. The instance
// treats the indices as outer * inner elements and the output as outer * depth * inner, both in
// flat order translated by each tensor's layout.
template <typename T>
bool one_hot(int32_t axis, int64_t depth, const Operand &indices, const Operand &on_op, const Operand &off_op,
             const Operand &out) {
    ORVU_OP_CHECK(on_op.fits<T>(1) && off_op.fits<T>(1));
    const T on = on_op.get<T>(0), off = off_op.get<T>(0);
    const std::array<int32_t, 4> &o = out.tensor->shape;
    // (outer count, inner count) around the depth extent, by axis
    int64_t outer, inner;
    // The counts come from the output shape, leaving out the depth extent. For axis -1 and output
    // {1, 2, 2, 3}, outer is 4 and inner is 1. Widening the first factor makes the whole product
    // 64-bit.
    switch (axis) {
        case -1:
            outer = (int64_t)o[0] * o[1] * o[2], inner = 1;
            break;
        case 3:
            outer = (int64_t)o[0] * o[1], inner = o[3];
            break;
        case 2:
            outer = o[0], inner = (int64_t)o[2] * o[3];
            break;
        case 1:
            outer = 1, inner = (int64_t)o[1] * o[2] * o[3];
            break;
        default:
            return true;
    }
    // The checks follow the layout because at and put do: a tiled tensor reaches further into its
    // buffer than its element count suggests.
    ORVU_OP_CHECK(indices.fits_by_layout<int32_t>(outer * inner));
    ORVU_OP_CHECK(out.fits_by_layout<T>(outer * depth * inner));
    for (int64_t n = 0; n < outer; ++n) {
        for (int64_t j = 0; j < depth; ++j) {
            for (int64_t t = 0; t < inner; ++t) {
                const int32_t index = indices.at<int32_t>(n * inner + t);
                // With depth 3 and inner 2, n = 1, j = 2 and t = 1 write flat element (1 * 3 + 2)
                // * 2 + 1 = 11 from index element 3. A negative index never equals j, so its line
                // stays off.
                out.put<T>((n * depth + j) * inner + t, index == j ? on : off);
            }
        }
    }
    return true;
}

}  // namespace

bool prepare_one_hot(KernelContext &, NodeInfo &node, const loadable::OneHotParams &params) {
    node.op_params.one_hot.axis = params.axis();
    return true;
}

bool do_one_hot(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    const TensorInfo &input0_tensor = ctx.tensor_records()[node.inputs[0]];
    ORVU_OP_CHECK(input0_tensor.shape[0] == 1);
    OpMappings maps(ctx, invoke);
    Operand indices, depth_op, on, off, out;
    if (!maps.input(node.inputs[0], indices) || !maps.input(node.inputs[1], depth_op) ||
        !maps.input(node.inputs[2], on) || !maps.input(node.inputs[3], off) ||
        !maps.output(node.outputs[0], out)) {
        return false;
    }
    ORVU_OP_CHECK(depth_op.fits<int32_t>(1));
    const int64_t depth = depth_op.get<int32_t>(0);
    // element_count gives -1 for a negative extent or a product beyond int32, so an output with an
    // unresolved shape is refused before its extents are multiplied.
    ORVU_OP_CHECK(depth >= 0 && element_count(out.tensor->shape) >= 0);
    const int32_t axis = node.op_params.one_hot.axis;
    switch (out.tensor->type) {
        case DataType::UInt8:
            return one_hot<uint8_t>(axis, depth, indices, on, off, out);
        case DataType::Int8:
            return one_hot<int8_t>(axis, depth, indices, on, off, out);
        case DataType::Int16:
            return one_hot<int16_t>(axis, depth, indices, on, off, out);
        case DataType::Int32:
            return one_hot<int32_t>(axis, depth, indices, on, off, out);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
