// Quantize: float32 (or int32) values to int8, int16 or uint8 with the
// output's scale and zero point, rounded half away from zero and saturated.
#include "kernels/kernels.h"
#include "kernels/unary.h"

#include <cmath>

namespace orvu {
namespace runtime {

namespace {

// Turns real numbers into small integers by dividing by the output scale, rounding and adding the
// output zero point. do_quantize maps the operands, checks their sizes and picks the instance with
// the limits of the output type; the loop here then relies on those checks.
template <typename OutT, typename InT>
void quantize(const Operand &in, const Operand &out, int64_t count, float scale, int32_t zero_point,
              int64_t lo, int64_t hi) {
    for (int64_t i = 0; i < count; ++i) {
        const float x = (float)in.get<InT>(i);
        // The sum is formed in 64 bits because the saturated quotient may already be at an int32
        // limit. For x = 1.25, scale 0.5 and zero point 3, the quotient 2.5 rounds to 3 and the
        // result is 6.
        const int64_t q = (int64_t)zero_point + saturate_int32(roundf(x / scale));
        out.set<OutT>(i, clamp_to<OutT>(q, lo, hi));
    }
}

}  // namespace

bool prepare_quantize(KernelContext &, NodeInfo &) {
    return true;
}

bool do_quantize(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    UnaryOperands u;
    if (!map_unary(maps, node, false, u, false)) {
        return false;
    }
    const Operand &in = u.in, &out = u.out;
    const TensorInfo &input_tensor = *in.tensor, &output_tensor = *out.tensor;
    const int64_t count = u.count;
    const float scale = tensor_scale(output_tensor);
    // The detour through float is exact for zero points up to 2^24 in magnitude.
    const int32_t zero_point = (int32_t)(float)tensor_zero_point(output_tensor);
    const bool int32_in = input_tensor.type == DataType::Int32;
    // float32 and int32 elements both take 4 bytes, so one check covers both ways of reading the
    // input.
    ORVU_OP_CHECK(in.fits(count, 4));
    switch (output_tensor.type) {
        case DataType::Int8:
            ORVU_OP_CHECK(out.fits<int8_t>(count));
            int32_in ? quantize<int8_t, int32_t>(in, out, count, scale, zero_point, -128, 127)
                     : quantize<int8_t, float>(in, out, count, scale, zero_point, -128, 127);
            return true;
        case DataType::Int16:
            ORVU_OP_CHECK(out.fits<int16_t>(count));
            int32_in ? quantize<int16_t, int32_t>(in, out, count, scale, zero_point, -32768, 32767)
                     : quantize<int16_t, float>(in, out, count, scale, zero_point, -32768, 32767);
            return true;
        case DataType::UInt8:
            // The uint8 form reads float32 whatever the input's type.
            ORVU_OP_CHECK(out.fits<uint8_t>(count));
            quantize<uint8_t, float>(in, out, count, scale, zero_point, 0, 255);
            return true;
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
