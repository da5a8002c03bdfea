// Vector walk and operand checks shared by Softmax and LogSoftmax.
#include "kernels/softmax_vectors.h"

namespace orvu {
namespace runtime {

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
    ORVU_OP_CHECK(node.inputs.size() == 1);
    ORVU_OP_CHECK(node.outputs.size() == 1);
    const TensorInfo &input_tensor = *maps.tensor(node.inputs[0]);
    const TensorInfo &output_tensor = *maps.tensor(node.outputs[0]);
    ORVU_OP_CHECK(input_tensor.type == output_tensor.type);
    ORVU_OP_CHECK(input_tensor.shape == output_tensor.shape);
    if (!maps.input(node.inputs[0], in) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    const int64_t count = element_count(output_tensor.shape), size = data_type_size(output_tensor.type);
    ORVU_OP_CHECK(count >= 0 && size > 0);
    ORVU_OP_CHECK(in.fits_by_layout(count, size) && out.fits_by_layout(count, size));
    return true;
}

}  // namespace runtime
}  // namespace orvu
