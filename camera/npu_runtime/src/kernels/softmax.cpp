// Softmax along one of the four extents: 8-bit data through a 256-entry
// exponential table built at load, int16 and float32 directly.
#include <cfloat>
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/softmax_vectors.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Turns each vector along one axis into exponentials divided by their sum. prepare_softmax has to
// run first: it stores beta and the axis as counted over four extents, and for 8-bit input fills
// the table this overload reads. The int16 and float32 overloads compute their exponentials during
// the run. All three find the vector's maximum, sum the exponentials of the distances to it, then
// write the quotients; the maximum itself contributes 1 to the sum.
template <typename T>
bool softmax(const std::vector<float> &table, int32_t axis, float output_scale, int64_t output_zero_point,
             const std::array<int32_t, 4> &shape, const Operand &input, const Operand &output) {
    ORVU_OP_CHECK(table.size() == 256);
    ORVU_OP_CHECK(axis >= 0 && axis <= 3);
    AxisVectors vec;
    ORVU_OP_CHECK(axis_vectors(shape, axis, &vec));
    const int32_t lo = std::is_signed<T>::value ? -128 : 0, hi = std::is_signed<T>::value ? 127 : 255;
    for (int64_t v = 0; v < vec.count(); ++v) {
        int32_t m = lo;
        for (int64_t j = 0; j < vec.len; ++j) {
            m = std::max<int32_t>(m, input.at<T>(vec.flat(v, j)));
        }
        // row[q] = table[255 - m + q] = e^((q - m) * scale * beta)
        const float *row = table.data() + 255 - m;
        float sum = 0;
        for (int64_t j = 0; j < vec.len; ++j) {
            // No element exceeds m and two 8-bit values differ by at most 255, so the table index
            // 255 - m + q stays within 0..255.
            sum += row[input.at<T>(vec.flat(v, j))];
        }
        // Folding the output scale into the reciprocal leaves one multiplication per element. Two
        // equal elements give a sum of 2; at scale 1/256 f is 128, and with zero point -128 both
        // become 0.
        const float f = 1.0f / (output_scale * sum);
        for (int64_t j = 0; j < vec.len; ++j) {
            const int64_t q = output_zero_point + (int64_t)roundf(f * row[input.at<T>(vec.flat(v, j))]);
            // A lone dominant element can round to one past the range: at scale 1/256 and zero
            // point -128 it gives 128, which is clamped to 127 for int8.
            output.put<T>(vec.flat(v, j), clamp_to<T>(q, lo, hi));
        }
    }
    return true;
}

bool softmax(float beta, int32_t axis, float input_scale, float output_scale, int64_t output_zero_point,
             const std::array<int32_t, 4> &shape, const Operand &input, const Operand &output) {
    ORVU_OP_CHECK((axis >= 0) && (axis <= 3));
    AxisVectors vec;
    ORVU_OP_CHECK(axis_vectors(shape, axis, &vec));
    // Holds one vector's exponentials, so that each is computed once and used for both the sum and
    // the quotient.
    std::vector<float> e(vec.len);
    for (int64_t v = 0; v < vec.count(); ++v) {
        float m = -FLT_MAX;
        for (int64_t j = 0; j < vec.len; ++j) {
            m = std::max(m, (float)input.at<int16_t>(vec.flat(v, j)));
        }
        float sum = 0;
        for (int64_t j = 0; j < vec.len; ++j) {
            // Only the distance to the maximum counts, so the input's zero point cancels out and
            // is not needed as a parameter.
            e[j] = expf(((float)input.at<int16_t>(vec.flat(v, j)) - m) * input_scale * beta);
            sum += e[j];
        }
        for (int64_t j = 0; j < vec.len; ++j) {
            const int64_t q = output_zero_point + (int64_t)roundf(e[j] / (sum * output_scale));
            output.put<int16_t>(vec.flat(v, j), clamp_to<int16_t>(q, -32768, 32767));
        }
    }
    return true;
}

bool softmax(float beta, int32_t axis, const std::array<int32_t, 4> &shape, const Operand &input,
             const Operand &output) {
    ORVU_OP_CHECK((axis >= 0) && (axis <= 3));
    AxisVectors vec;
    ORVU_OP_CHECK(axis_vectors(shape, axis, &vec));
    std::vector<float> e(vec.len);
    for (int64_t v = 0; v < vec.count(); ++v) {
        float m = -FLT_MAX;
        for (int64_t j = 0; j < vec.len; ++j) {
            m = std::max(m, input.at<float>(vec.flat(v, j)));
        }
        float sum = 0;
        for (int64_t j = 0; j < vec.len; ++j) {
            e[j] = expf((input.at<float>(vec.flat(v, j)) - m) * beta);
            sum += e[j];
        }
        for (int64_t j = 0; j < vec.len; ++j) {
            // An exponential that underflows to 0 is raised to FLT_MIN, so a finite quotient is
            // written as a positive value.
            output.put<float>(vec.flat(v, j), std::min(std::max(e[j] / sum, FLT_MIN), FLT_MAX));
        }
    }
    return true;
}

}  // namespace

bool prepare_softmax(KernelContext &ctx, NodeInfo &node, const loadable::SoftmaxParams &params) {
    node.op_params.softmax.beta = params.beta();
    node.op_params.softmax.axis = params.axis();
    ORVU_OP_CHECK(!node.inputs.empty());
    const TensorInfo &input = ctx.tensor_records()[node.inputs[0]];
    if (input.type == DataType::UInt8 || input.type == DataType::Int8) {
        ORVU_OP_CHECK(!input.scale.empty());
        const float scaled_beta = input.scale[0] * node.op_params.softmax.beta;
        node.lookup_table.assign(256, 0.0f);
        for (int i = 0; i < 256; ++i) {
            // Entry 255 is e^0 = 1 and entries fall towards index 0. With scale * beta = 0.1,
            // entry 245 holds e^-1.
            node.lookup_table[255 - i] = expf((float)i * -scaled_beta);
        }
    }
    const int32_t r = (int32_t)input.original_shape.size();
    if (r != 4) {
        // Shorter shapes are aligned to the right of the four extents, so axis 1 of a rank 2 input
        // becomes axis 3. A rank above 4 lowers the axis, and a result below 0 fails the check
        // that follows.
        node.op_params.softmax.axis += 4 - r;
    }
    ORVU_OP_CHECK(node.op_params.softmax.axis >= 0);
    return true;
}

bool do_softmax(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!map_normalised(maps, node, in, out)) {
        return false;
    }
    const SoftmaxOpParams &p = node.op_params.softmax;
    const TensorInfo &ot = *out.tensor;
    switch (in.tensor->type) {
        case DataType::UInt8:
            ORVU_OP_CHECK(p.axis >= 0 && p.axis <= 3);
            return softmax<uint8_t>(node.lookup_table, p.axis, tensor_scale(ot), tensor_zero_point(ot),
                                    ot.shape, in, out);
        case DataType::Int8:
            ORVU_OP_CHECK(p.axis >= 0 && p.axis <= 3);
            return softmax<int8_t>(node.lookup_table, p.axis, tensor_scale(ot), tensor_zero_point(ot),
                                   ot.shape, in, out);
        case DataType::Int16:
            // The input scale is passed here because int16 has no table; for 8-bit input it is
            // already part of the table entries.
            return softmax(p.beta, p.axis, tensor_scale(*in.tensor), tensor_scale(ot), tensor_zero_point(ot),
                           ot.shape, in, out);
        case DataType::Float32:
            return softmax(p.beta, p.axis, ot.shape, in, out);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
