// Gelu on 8-bit tensors through a 256-entry table built at load from the
// input's and output's quantisation. The input is read from its model
// buffer, not from the invoke's bindings.
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

bool prepare_gelu(KernelContext &ctx, NodeInfo &node, const loadable::GeluParams &params) {
    node.op_params.gelu.approximate = params.approximate();
    ORVU_OP_CHECK(!node.inputs.empty() && !node.outputs.empty());
    const TensorInfo &input = ctx.tensor_records()[node.inputs[0]];
    const TensorInfo &output = ctx.tensor_records()[node.outputs[0]];
    if (input.type != DataType::Int8 && input.type != DataType::UInt8) {
        return true;
    }
    ORVU_OP_CHECK(!input.scale.empty());
    const float s_in = input.scale[0], z_in = (float)tensor_zero_point(input);
    const float s_out = tensor_scale(output), z_out = (float)tensor_zero_point(output);
    const bool is_int8 = input.type == DataType::Int8;
    for (int32_t v = is_int8 ? -128 : 0; v <= (is_int8 ? 127 : 255); ++v) {
        const float h = ((float)v - z_in) * s_in;
        const float y = node.op_params.gelu.approximate
                            ? (0.5f * h) * (tanhf(0.7978846f * fmaf(h, 0.044715f * h * h, h)) + 1.0f)
                            : (0.5f * h) * erfcf(-0.70710677f * h);
        const int32_t t = saturate_int32(z_out + roundf(y * (1.0f / s_out)));
        node.byte_table[v & 255] =
            is_int8 ? (uint8_t)clamp_to<int8_t>(t, -128, 127) : clamp_to<uint8_t>(t, 0, 255);
    }
    return true;
}

bool do_gelu(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!maps.model_buffer(node.inputs[0], in) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    const DataType type = out.tensor->type;
    ORVU_OP_CHECK(type == DataType::UInt8 || type == DataType::Int8);
    // Without a table (an input that is not 8-bit) there is nothing to map through.
    ORVU_OP_CHECK(in.tensor->type == DataType::UInt8 || in.tensor->type == DataType::Int8);
    const int64_t count = element_count(in.tensor->shape);
    ORVU_OP_CHECK(count >= 0 && in.fits<uint8_t>(count) && out.fits<uint8_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        out.set<uint8_t>(i, node.byte_table[in.get<uint8_t>(i)]);
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
