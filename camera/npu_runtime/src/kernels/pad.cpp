// Pad and PadV2: the input shifted by the leading paddings inside an output
// filled with the pad value (the constant input of PadV2, else the output's
// zero point for 8- and 16-bit data and zero otherwise). Up to 5 dimensions.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Copies a tensor into a larger one and fills the border around it. do_pad checks the shapes,
// reads the paddings tensor as (before, after) pairs into a PadParams and finds the optional
// constant; the typed helpers then settle the pad value and call PadImpl, which writes the output
// row by row. The image-style route only adds checks and a conversion of the pad value before it
// reaches the same PadImpl. The limit of 5 dimensions sizes the arrays, so the rank has to be
// checked before they are filled.
constexpr int kMaxPadDims = 5;

int PadKernelMaxDimensionCount() {
    return kMaxPadDims;
}

// Paddings in dimension order, outermost first. Only the first count entries are meaningful, and
// users align them to the innermost dimension.
struct PadParams {
    int8_t left_padding_count = 0;
    int32_t left_padding[kMaxPadDims] = {};
    int8_t right_padding_count = 0;
    int32_t right_padding[kMaxPadDims] = {};
};

// Rows of the innermost dimension: padding, the input row, padding. A row
// whose outer coordinates lie in the padding is filled whole.
template <typename T>
bool PadImpl(const PadParams &op_params, const std::vector<int32_t> &input_dims, const Operand &input,
             T pad_value, const std::vector<int32_t> &output_dims, const Operand &output) {
    // A count above 5 would make the start index kMaxPadDims - count negative in the copies below.
    ORVU_OP_CHECK(op_params.left_padding_count <= kMaxPadDims);
    ORVU_OP_CHECK(op_params.right_padding_count <= kMaxPadDims);
    int64_t in[kMaxPadDims], out[kMaxPadDims], l[kMaxPadDims] = {}, r[kMaxPadDims] = {};
    const size_t in_rank = input_dims.size(), out_rank = output_dims.size();
    ORVU_OP_CHECK(in_rank <= kMaxPadDims && out_rank <= kMaxPadDims);
    // Shapes are aligned to the innermost dimension and filled with leading ones, so {2, 3}
    // becomes {1, 1, 1, 2, 3} and one set of loops serves every rank.
    for (int k = 0; k < kMaxPadDims; ++k) {
        in[k] = k < kMaxPadDims - (int)in_rank ? 1 : input_dims[k - (kMaxPadDims - in_rank)];
        out[k] = k < kMaxPadDims - (int)out_rank ? 1 : output_dims[k - (kMaxPadDims - out_rank)];
    }
    // The paddings get the same alignment as the extents: with a count of 4 they land in l[1] to
    // l[4], and l[0] stays 0.
    for (int i = 0; i < op_params.left_padding_count; ++i) {
        l[kMaxPadDims - op_params.left_padding_count + i] = op_params.left_padding[i];
    }
    for (int i = 0; i < op_params.right_padding_count; ++i) {
        r[kMaxPadDims - op_params.right_padding_count + i] = op_params.right_padding[i];
    }
    // The output extents must be exactly input plus both paddings. The row loops rely on this: the
    // three pieces of a row then add up to out[4].
    for (int k = 0; k < kMaxPadDims; ++k) {
        ORVU_OP_CHECK(in[k] >= 0 && out[k] == in[k] + l[k] + r[k]);
    }
    const int64_t in_count = in[0] * in[1] * in[2] * in[3] * in[4];
    const int64_t out_count = out[0] * out[1] * out[2] * out[3] * out[4];
    ORVU_OP_CHECK(in_count <= INT32_MAX && out_count <= INT32_MAX);
    // The loops below do no range check of their own, so both element counts have to fit before
    // the first write.
    ORVU_OP_CHECK(input.fits<T>(in_count) && output.fits<T>(out_count));
    const auto fill = [&](int64_t at, int64_t n) {
        for (int64_t k = 0; k < n; ++k) {
            output.set<T>(at + k, pad_value);
        }
    };
    const int64_t oc = out[4], depth = in[4];
    int64_t row = 0;
    for (int64_t b = 0; b < out[0]; ++b) {
        for (int64_t p = 0; p < out[1]; ++p) {
            for (int64_t h = 0; h < out[2]; ++h) {
                // row advances in the loop header so that the continue for a padding row still
                // moves the output position on.
                for (int64_t w = 0; w < out[3]; ++w, ++row) {
                    const int64_t at = row * oc;
                    const bool inside = b >= l[0] && b < l[0] + in[0] && p >= l[1] && p < l[1] + in[1] &&
                                        h >= l[2] && h < l[2] + in[2] && w >= l[3] && w < l[3] + in[3];
                    if (!inside) {
                        fill(at, oc);
                        continue;
                    }
                    // Removing the left paddings turns output coordinates into input ones. With
                    // l[3] = 1, the output row at w = 1 reads the input row at w = 0, where the
                    // other coordinates start at their paddings.
                    const int64_t src =
                        ((((b - l[0]) * in[1] + (p - l[1])) * in[2] + (h - l[2])) * in[3] + (w - l[3])) *
                        depth;
                    // For depth 3, l[4] = 1 and r[4] = 1 the row has 5 elements: element 0 is
                    // filled, 1 to 3 are copied and 4 is filled.
                    fill(at, l[4]);
                    memcpy(output.bytes(at + l[4], sizeof(T)), input.bytes(src, sizeof(T)),
                           (size_t)depth * sizeof(T));
                    fill(at + l[4] + depth, r[4]);
                }
            }
        }
    }
    return true;
}

// Height and width padding of a 4-dimensional tensor; fills bytewise, so a
// float pad value is only ever +0.
template <typename T>
bool PadImageStyleMemset(const PadParams &op_params, const std::vector<int32_t> &input_dims,
                         const Operand &input, T pad_value, const std::vector<int32_t> &output_dims,
                         const Operand &output) {
    ORVU_OP_CHECK(op_params.left_padding_count <= 4);
    ORVU_OP_CHECK(op_params.right_padding_count <= 4);
    // Aligned to the last of four dimensions, so index 0 is the batch and index 3 the channels
    // whatever the count.
    int32_t left_padding_copy[4] = {}, right_padding_copy[4] = {};
    for (int i = 0; i < op_params.left_padding_count; ++i) {
        left_padding_copy[4 - op_params.left_padding_count + i] = op_params.left_padding[i];
    }
    for (int i = 0; i < op_params.right_padding_count; ++i) {
        right_padding_copy[4 - op_params.right_padding_count + i] = op_params.right_padding[i];
    }
    // Batch and channel padding must be zero here; do_pad tests the same four values before it
    // picks this route.
    ORVU_OP_CHECK(left_padding_copy[0] == 0);
    ORVU_OP_CHECK(left_padding_copy[3] == 0);
    ORVU_OP_CHECK(right_padding_copy[0] == 0);
    ORVU_OP_CHECK(right_padding_copy[3] == 0);
    // The trip through int drops any fraction and turns -0.0f into +0.0f. That is why the float
    // case comes here only when the value compares equal to zero.
    const T byte_value = (T)(int)pad_value;
    return PadImpl<T>(op_params, input_dims, input, byte_value, output_dims, output);
}

// Shapes come from original_shape, which can have up to five extents, and not from the four-extent
// shape.
template <typename T>
bool pad_typed(bool image_style, const PadParams &p, const Operand &in, T value, const Operand &out) {
    return image_style ? PadImageStyleMemset<T>(p, in.tensor->original_shape, in, value,
                                                out.tensor->original_shape, out)
                       : PadImpl<T>(p, in.tensor->original_shape, in, value, out.tensor->original_shape, out);
}

// A given constant wins over the default. Without one, an int8 output with zero point -128 is
// padded with -128, the stored form of real zero; wider integers and floats get a plain 0.
template <typename T>
bool pad_value(const Operand *constant, const TensorInfo &output, T *value) {
    if (constant) {
        ORVU_OP_CHECK(constant->fits<T>(1));
        *value = constant->get<T>(0);
    } else if (sizeof(T) <= 2 && !std::is_floating_point<T>::value) {
        *value = (T)tensor_zero_point(output);
    } else {
        *value = (T)0;
    }
    return true;
}

// The && keeps the padding from starting when the pad value could not be read.
template <typename T>
bool pad_with(bool image_style, const PadParams &p, const Operand &in, const Operand *constant,
              const Operand &out) {
    T value{};
    return pad_value<T>(constant, *out.tensor, &value) && pad_typed<T>(image_style, p, in, value, out);
}

}  // namespace

bool prepare_pad(KernelContext &, NodeInfo &node) {
    ORVU_OP_CHECK(node.type == (int32_t)OpType::Pad || node.type == (int32_t)OpType::PadV2);
    return true;
}

bool do_pad(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    ORVU_OP_CHECK((node.inputs.size() == 2) || (node.inputs.size() == 3));
    ORVU_OP_CHECK(node.outputs.size() == 1);
    const TensorInfo &input0_tensor = ctx.tensor_records()[node.inputs[0]];
    const TensorInfo &output_tensor = ctx.tensor_records()[node.outputs[0]];
    ORVU_OP_CHECK(input0_tensor.type == output_tensor.type);
    OpMappings maps(ctx, invoke);
    Operand in, paddings, out, constant;
    if (!maps.input(node.inputs[0], in) || !maps.input(node.inputs[1], paddings) ||
        !maps.output(node.outputs[0], out)) {
        return false;
    }
    const int dims = (int)input0_tensor.original_shape.size();
    // This bound also protects the writes to left_padding and right_padding further down.
    ORVU_OP_CHECK(dims <= PadKernelMaxDimensionCount());
    const std::vector<int32_t> &pshape = paddings.tensor->original_shape;
    const int size_ = (int)pshape.size();
    // The rank is tested ahead of each index, so pshape[0] and pshape[1] are read only when they
    // exist.
    ORVU_OP_CHECK(0 < size_);
    ORVU_OP_CHECK(pshape[0] == dims);
    ORVU_OP_CHECK(1 < size_);
    ORVU_OP_CHECK(pshape[1] == 2);
    const int64_t flat = element_count(pshape);
    // Also refuses further extents: for 4 dimensions a shape {4, 2, 3} holds 24 values, not 8.
    ORVU_OP_CHECK(flat == 2 * dims && paddings.fits<int32_t>(flat));
    // Eight values mean a 4-dimensional input; entries 0 and 1 are the batch pair, 6 and 7 the
    // channel pair. The count has to be tested first, because a smaller paddings tensor has no
    // entry 6 or 7.
    const bool image_style = flat == 8 && paddings.get<int32_t>(0) == 0 && paddings.get<int32_t>(1) == 0 &&
                             paddings.get<int32_t>(6) == 0 && paddings.get<int32_t>(7) == 0;
    PadParams p;
    for (int i = 0; i < dims; ++i) {
        const int32_t before_padding = paddings.get<int32_t>(2 * i),
                      after_padding = paddings.get<int32_t>(2 * i + 1);
        // A negative left padding would move the copy in PadImpl ahead of the start of its row.
        ORVU_OP_CHECK(before_padding >= 0 && after_padding >= 0);
        p.left_padding[i] = before_padding;
        p.right_padding[i] = after_padding;
    }
    p.left_padding_count = p.right_padding_count = (int8_t)dims;
    // Null means no constant was given. Otherwise it points at the local operand, which lives
    // until the function returns.
    const Operand *value = nullptr;
    if (node.inputs.size() == 3) {
        const TensorInfo &input2_tensor = ctx.tensor_records()[node.inputs[2]];
        ORVU_OP_CHECK(input0_tensor.type == input2_tensor.type);
        if (!maps.model_buffer(node.inputs[2], constant)) {
            return false;
        }
        ORVU_OP_CHECK(element_count(input2_tensor.original_shape) == 1);
        value = &constant;
    }
    // Just uint8 and float32 can take the image-style route; the other types go to PadImpl
    // directly.
    switch (output_tensor.type) {
        case DataType::UInt8:
            return pad_with<uint8_t>(image_style, p, in, value, out);
        case DataType::Int8:
            return pad_with<int8_t>(false, p, in, value, out);
        case DataType::Int16:
            return pad_with<int16_t>(false, p, in, value, out);
        case DataType::Int32:
            return pad_with<int32_t>(false, p, in, value, out);
        case DataType::Int64:
            return pad_with<int64_t>(false, p, in, value, out);
        // The value is resolved before the route is chosen, since a nonzero float would lose its
        // fraction on the image-style route.
        case DataType::Float32: {
            float v = 0;
            if (!pad_value<float>(value, output_tensor, &v)) {
                return false;
            }
            return pad_typed<float>(image_style && v == 0.0f, p, in, v, out);
        }
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
