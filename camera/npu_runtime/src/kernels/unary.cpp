// Checks and mappings shared by the one-input math kernels.
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

// Validates a one-input node and gathers what its element loop needs. map_unary runs
// check_one_to_one before any mapping, then takes the count from the output shape. unary_fits is
// left to the caller, who knows the element size only after looking at the type.
bool check_one_to_one(OpMappings &maps, const NodeInfo &node, bool same_type) {
    ORVU_OP_CHECK(node.inputs.size() == 1);
    ORVU_OP_CHECK(node.outputs.size() == 1);
    const TensorInfo &input_tensor = *maps.tensor(node.inputs[0]);
    const TensorInfo &output_tensor = *maps.tensor(node.outputs[0]);
    if (same_type) {
        ORVU_OP_CHECK(input_tensor.type == output_tensor.type);
    }
    ORVU_OP_CHECK(input_tensor.shape == output_tensor.shape);
    return true;
}

bool map_unary(OpMappings &maps, const NodeInfo &node, bool from_model, UnaryOperands &u) {
    if (!check_one_to_one(maps, node, true)) {
        return false;
    }
    const bool mapped =
        from_model ? maps.model_buffer(node.inputs[0], u.in) : maps.input(node.inputs[0], u.in);
    if (!mapped || !maps.output(node.outputs[0], u.out)) {
        return false;
    }
    u.count = element_count(u.out.tensor->shape);
    return true;
}

// The count is tested first, so a negative one never reaches the buffer checks.
bool unary_fits(const UnaryOperands &u, int64_t elem_size) {
    return u.count >= 0 && u.in.fits(u.count, elem_size) && u.out.fits(u.count, elem_size);
}

}  // namespace runtime
}  // namespace orvu
