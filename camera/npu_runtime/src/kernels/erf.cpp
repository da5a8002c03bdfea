// Erf: erf(x / sqrt(2)) of float32 elements, or of 8-bit stored values
// through a table built from the output's quantisation. The input is read
// from its model buffer, not from the invoke's bindings.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

namespace {

// Output value for the stored input value v; the table ignores the input's
// scale and zero point.
int32_t erf_entry(int32_t v, float inv_scale, float z_out, int32_t lo, int32_t hi) {
    const float e = v == 0 ? 0.0f : (float)erf((double)(float)v * 0.7071067811865476);
    return clamp_to<int32_t>(saturate_int32(z_out + roundf(e * inv_scale)), lo, hi);
}

}  // namespace

bool prepare_erf(KernelContext &, NodeInfo &) {
    return true;
}

bool do_erf(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    UnaryOperands u;
    if (!map_unary(maps, node, true, u)) {
        return false;
    }
    const DataType type = u.out.tensor->type;
    if (type == DataType::Float32) {
        ORVU_OP_CHECK(unary_fits(u, 4));
        unary_float_loop(u, [](float x) { return erff(x * 0.70710677f); });
        return true;
    }
    ORVU_OP_CHECK(type == DataType::UInt8 || type == DataType::Int8);
    ORVU_OP_CHECK(unary_fits(u, 1));
    const float inv_scale = 1.0f / tensor_scale(*u.out.tensor);
    const float z_out = (float)tensor_zero_point(*u.out.tensor);
    uint8_t table[256];
    for (int32_t b = 0; b < 256; ++b) {
        table[b] = type == DataType::UInt8 ? (uint8_t)erf_entry(b, inv_scale, z_out, 0, 255)
                                           : (uint8_t)erf_entry((int8_t)b, inv_scale, z_out, -128, 127);
    }
    for (int64_t i = 0; i < u.count; ++i) {
        u.out.set<uint8_t>(i, table[u.in.get<uint8_t>(i)]);
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
