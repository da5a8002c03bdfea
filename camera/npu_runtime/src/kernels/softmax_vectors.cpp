// Vector walk and operand checks shared by Softmax and LogSoftmax.
#include "kernels/softmax_vectors.h"

#include "kernels/unary.h"

namespace orvu {
namespace runtime {

// Splits four extents around an axis into outer, len and inner, which AxisVectors turns into flat
// indices, and maps and checks the operands for the kernels. For shape {1, 2, 3, 4} and axis 2
// that is outer 2, len 3, inner 4; vector 5 covers elements 13, 17 and 21.
bool axis_vectors(const std::array<int32_t, 4> &shape, int32_t axis, AxisVectors *v) {
    if (element_count(shape) < 0) {
        return false;
    }
    v->outer = 1;
    v->inner = 1;
    for (int k = 0; k < axis; ++k) {
        v->outer *= shape[k];
    }
    for (int k = axis + 1; k < 4; ++k) {
        v->inner *= shape[k];
    }
    v->len = shape[axis];
    return true;
}

bool map_normalised(OpMappings &maps, const NodeInfo &node, Operand &in, Operand &out) {
    if (!check_one_to_one(maps, node, true)) {
        return false;
    }
    const TensorInfo &output_tensor = *maps.tensor(node.outputs[0]);
    if (!maps.input(node.inputs[0], in) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    // Count and element size come from the output and are applied to the input as well.
    const int64_t count = element_count(output_tensor.shape), size = data_type_size(output_tensor.type);
    ORVU_OP_CHECK(count >= 0 && size > 0);
    ORVU_OP_CHECK(in.fits_by_layout(count, size) && out.fits_by_layout(count, size));
    return true;
}

}  // namespace runtime
}  // namespace orvu
