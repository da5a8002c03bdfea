// L2Normalization: every run of C channels divided by its Euclidean norm;
// float32, and uint8/int8 in the integer arithmetic of the reference
// kernels (output steps of 1/128 around 0 or 128).
#include <cmath>

#include "kernels/fixed_point.h"
#include "kernels/kernels.h"
#include "kernels/softmax_vectors.h"

namespace orvu {
namespace runtime {

// Scales each channel run to unit length in two passes, first summing squares and then writing the
// scaled elements. Nothing is prepared at load, so do_l2_normalization takes shape, type and zero
// point from the mapped tensors on every run. The input's type chooses between the float path and
// the 8-bit one and also sets the element size for the output.
bool prepare_l2_normalization(KernelContext &, NodeInfo &) {
    return true;
}

bool do_l2_normalization(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    // Plain addressing here; the room check by layout covers it too.
    if (!map_normalised(maps, node, in, out)) {
        return false;
    }
    const std::array<int32_t, 4> &shape = out.tensor->shape;
    const int64_t C = shape[3], rows = (int64_t)shape[0] * shape[1] * shape[2];
    ORVU_OP_CHECK(in.fits(rows * C, data_type_size(in.tensor->type)));
    ORVU_OP_CHECK(out.fits(rows * C, data_type_size(in.tensor->type)));
    const DataType type = in.tensor->type;
    if (type == DataType::Float32) {
        for (int64_t r = 0; r < rows; ++r) {
            float acc = 0;
            for (int64_t c = 0; c < C; ++c) {
                const float x = in.get<float>(r * C + c);
                acc = fmaf(x, x, acc);
            }
            // The lower limit keeps a run of zeros from dividing by zero; its outputs become 0 /
            // 1e-6 = 0.
            const float norm = std::max(sqrtf(acc), 1e-6f);
            for (int64_t c = 0; c < C; ++c) {
                out.set<float>(r * C + c, in.get<float>(r * C + c) / norm);
            }
        }
        return true;
    }
    ORVU_OP_CHECK(type == DataType::UInt8 || type == DataType::Int8);
    const int32_t z = (int32_t)tensor_zero_point(*in.tensor);
    const auto diff = [&](int64_t i) {
        return (type == DataType::UInt8 ? (int32_t)in.get<uint8_t>(i) : (int32_t)in.get<int8_t>(i)) - z;
    };
    for (int64_t r = 0; r < rows; ++r) {
        int32_t acc = 0;
        for (int64_t c = 0; c < C; ++c) {
            const int32_t d = diff(r * C + c);
            // Adding as unsigned lets a very long run wrap, where signed overflow would be
            // undefined.
            acc = (int32_t)((uint32_t)acc + (uint32_t)(d * d));
        }
        int32_t M = 0;
        int s = 0;
        if (!GetInvSqrtQuantizedMultiplierExp(acc, -1, &M, &s)) {
            return false;
        }
        for (int64_t c = 0; c < C; ++c) {
            const int32_t d = diff(r * C + c);
            if (type == DataType::Int8) {
                // The added 7 multiplies by 128, the output steps per unit: d = 3 in a run of norm
                // 5 gives 76.8, stored as about 77. A lone positive channel reaches 128 and is
                // clamped to 127.
                out.set<int8_t>(r * C + c,
                                clamp_to<int8_t>(MultiplyByQuantizedMultiplier(d, M, s + 7), -128, 127));
            } else {
                // Here the factor 128 is applied to d beforehand, and s changes sign because
                // RoundingDivideByPOT takes a right shift. The same d = 3 gives about 128 + 77 =
                // 205.
                const int32_t v =
                    128 + RoundingDivideByPOT(SaturatingRoundingDoublingHighMul(128 * d, M), -s);
                out.set<uint8_t>(r * C + c, clamp_to<uint8_t>(v, 0, 255));
            }
        }
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
