// Dequantize: int8, int16 or uint8 stored values to float32 with the input's
// scale and zero point.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

namespace {

// Converts stored integers to real values, subtracting the zero point and then multiplying by the
// scale. do_dequantize maps the operands, reads both parameters from the input tensor and picks
// the loop for the stored type.
template <typename InT>
void dequantize(const Operand &in, const Operand &out, int64_t count, float scale, float zero_point) {
    for (int64_t i = 0; i < count; ++i) {
        // With zero point 128 and scale 0.5, a stored 130 becomes 1.0. Each supported input type
        // fits exactly in a float.
        out.set<float>(i, ((float)in.get<InT>(i) - zero_point) * scale);
    }
}

}  // namespace

bool prepare_dequantize(KernelContext &, NodeInfo &) {
    return true;
}

bool do_dequantize(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    UnaryOperands u;
    if (!map_unary(maps, node, false, u, false)) {
        return false;
    }
    const Operand &in = u.in, &out = u.out;
    const TensorInfo &input_tensor = *in.tensor;
    const int64_t count = u.count;
    const float scale = tensor_scale(input_tensor);
    const float zero_point = (float)tensor_zero_point(input_tensor);
    // The output width is the same for all input types, so it is checked once; the input check
    // depends on the type and sits in each case.
    ORVU_OP_CHECK(out.fits<float>(count));
    switch (input_tensor.type) {
        case DataType::Int8:
            ORVU_OP_CHECK(in.fits<int8_t>(count));
            dequantize<int8_t>(in, out, count, scale, zero_point);
            return true;
        case DataType::Int16:
            ORVU_OP_CHECK(in.fits<int16_t>(count));
            dequantize<int16_t>(in, out, count, scale, zero_point);
            return true;
        case DataType::UInt8:
            ORVU_OP_CHECK(in.fits<uint8_t>(count));
            dequantize<uint8_t>(in, out, count, scale, zero_point);
            return true;
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
