// LogSoftmax along the channel extent. Quantised differences are taken in
// raw quantisation steps; only the output's scale and zero point apply.
#include <cfloat>
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/softmax_vectors.h"

namespace orvu {
namespace runtime {

namespace {

// Takes the logarithm of a softmax over each channel vector, in one version for quantised integers
// and one for floats. do_log_softmax chooses by the input's type and writes the output at that
// same type. Both versions go over a vector three times: to find m, to sum the exponentials of the
// differences from m, and to write each difference less the logarithm of that sum.
template <typename T>
bool log_softmax(int32_t axis, float output_scale, int64_t output_zero_point,
                 const std::array<int32_t, 4> &shape, const Operand &input, const Operand &output) {
    AxisVectors vec;
    ORVU_OP_CHECK(axis == 3 && axis_vectors(shape, axis, &vec));
    const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    for (int64_t v = 0; v < vec.count(); ++v) {
        int64_t m = std::is_signed<T>::value ? lo : 0;
        for (int64_t j = 0; j < vec.len; ++j) {
            m = std::max<int64_t>(m, input.at<T>(vec.flat(v, j)));
        }
        double sum = 0;
        for (int64_t j = 0; j < vec.len; ++j) {
            // No difference exceeds 0 and the largest element adds exactly 1, so a vector's sum is
            // at least 1 and L is not negative.
            sum += exp((double)(input.at<T>(vec.flat(v, j)) - m));
        }
        const float L = logf((float)sum);
        for (int64_t j = 0; j < vec.len; ++j) {
            const float d = (float)(input.at<T>(vec.flat(v, j)) - m);
            // Two equal channels give d = 0 and L = 0.693; with output scale 0.0625 and zero point
            // 127, q is -11 + 127 = 116.
            const int64_t q = saturate_int64(roundf((d - L) / output_scale) + (float)output_zero_point);
            output.put<T>(vec.flat(v, j), clamp_to<T>(q, lo, hi));
        }
    }
    return true;
}

bool log_softmax(int32_t axis, const std::array<int32_t, 4> &shape, const Operand &input,
                 const Operand &output) {
    AxisVectors vec;
    ORVU_OP_CHECK(axis == 3 && axis_vectors(shape, axis, &vec));
    for (int64_t v = 0; v < vec.count(); ++v) {
        float m = FLT_MIN;
        for (int64_t j = 0; j < vec.len; ++j) {
            m = std::max(m, input.at<float>(vec.flat(v, j)));
        }
        float sum = 0;
        for (int64_t j = 0; j < vec.len; ++j) {
            sum += expf(input.at<float>(vec.flat(v, j)) - m);
        }
        const float L = logf(sum);
        for (int64_t j = 0; j < vec.len; ++j) {
            const float r = input.at<float>(vec.flat(v, j)) - m - L;
            // The test r != r holds only for NaN, so NaN and positive infinity are stored as
            // FLT_MAX while negative infinity passes through.
            output.put<float>(vec.flat(v, j), r > FLT_MAX || r != r ? FLT_MAX : r);
        }
    }
    return true;
}

}  // namespace

bool prepare_log_softmax(KernelContext &, NodeInfo &node) {
    // The axis is fixed to the channel extent and kept in the softmax parameters; both versions
    // refuse any other value.
    node.op_params.softmax.axis = 3;
    return true;
}

bool do_log_softmax(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!map_normalised(maps, node, in, out)) {
        return false;
    }
    const TensorInfo &ot = *out.tensor;
    const int32_t axis = node.op_params.softmax.axis;
    const float s = tensor_scale(ot);
    const int64_t z = tensor_zero_point(ot);
    switch (in.tensor->type) {
        case DataType::UInt8:
            return log_softmax<uint8_t>(axis, s, z, ot.shape, in, out);
        case DataType::Int8:
            return log_softmax<int8_t>(axis, s, z, ot.shape, in, out);
        case DataType::Int16:
            return log_softmax<int16_t>(axis, s, z, ot.shape, in, out);
        case DataType::Float32:
            return log_softmax(axis, ot.shape, in, out);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
