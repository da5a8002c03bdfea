// The loop shared by ArgMax and ArgMin.
#include "kernels/arg_min_max.h"

namespace orvu {
namespace runtime {

namespace {

// Finds, for each position outside one axis, where along that axis the largest or smallest element
// lies. run_arg_min_max maps the operands, folds the shape into outer, K and inner and checks the
// output size; arg_by_input then checks the input size and selects the element type for arg_loop.
// arg_loop checks no bounds itself, so both checks must come before it.
template <typename InT, typename OutT>
void arg_loop(const Operand &in, const Operand &out, int64_t outer, int64_t K, int64_t inner, bool is_max) {
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t i = 0; i < inner; ++i) {
            OutT result = 0;
            // An axis of length 0 has no element to read, and index 0 is written.
            if (K > 0) {
                InT best = in.at<InT>(o * K * inner + i);
                for (int64_t k = 1; k < K; ++k) {
                    const InT v = in.at<InT>((o * K + k) * inner + i);
                    // The strict comparison keeps the first of equal elements: 3, 7, 7 gives 1 for
                    // max. A float NaN in first place stays the best, since comparisons with it
                    // are false; later NaNs are passed over.
                    if (is_max ? v > best : v < best) {
                        best = v;
                        result = (OutT)k;
                    }
                }
            }
            out.put<OutT>(o * inner + i, result);
        }
    }
}

template <typename OutT>
bool arg_by_input(const Operand &in, const Operand &out, int64_t outer, int64_t K, int64_t inner,
                  bool is_max) {
    const int64_t reads = outer * K * inner;
    switch (in.tensor->type) {
        case DataType::UInt8:
        case DataType::Bool:
            ORVU_OP_CHECK(in.fits_by_layout<uint8_t>(reads));
            arg_loop<uint8_t, OutT>(in, out, outer, K, inner, is_max);
            return true;
        case DataType::Int8:
            ORVU_OP_CHECK(in.fits_by_layout<int8_t>(reads));
            arg_loop<int8_t, OutT>(in, out, outer, K, inner, is_max);
            return true;
        case DataType::Int32:
            ORVU_OP_CHECK(in.fits_by_layout<int32_t>(reads));
            arg_loop<int32_t, OutT>(in, out, outer, K, inner, is_max);
            return true;
        case DataType::Float32:
            ORVU_OP_CHECK(in.fits_by_layout<float>(reads));
            arg_loop<float, OutT>(in, out, outer, K, inner, is_max);
            return true;
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace

bool run_arg_min_max(OpMappings &maps, const NodeInfo &node, bool is_max) {
    Operand in, axis_op, out;
    if (!maps.input(node.inputs[0], in) || !maps.input(node.inputs[1], axis_op) ||
        !maps.output(node.outputs[0], out)) {
        return false;
    }
    const bool axis32 = axis_op.tensor->type == DataType::Int32;
    // A type other than Int32 is read as a 64-bit axis, hence the 8 bytes.
    ORVU_OP_CHECK(axis_op.fits(1, axis32 ? 4 : 8));
    const int64_t axis = axis32 ? axis_op.get<int32_t>(0) : axis_op.get<int64_t>(0);
    const DataType out_type = out.tensor->type;
    ORVU_OP_CHECK(out_type == DataType::Int32 || out_type == DataType::Int64);
    const std::vector<int32_t> &dims = in.tensor->original_shape;
    // The axis is not wrapped: a value outside the dimensions names none.
    ORVU_OP_CHECK(axis >= 0 && axis < (int64_t)dims.size());
    const int64_t K = dims[axis];
    // With dims 2, 3, 4 and axis 1, K is 3, outer 2 and inner 4, which makes 8 results.
    const int64_t outer = dims_product(dims, 0, axis), inner = dims_product(dims, axis + 1, dims.size());
    ORVU_OP_CHECK(K >= 0 && outer >= 0 && inner >= 0);
    // There is no position to write, so the output is not checked either.
    if (outer < 1 || inner < 1) {
        return true;
    }
    if (out_type == DataType::Int32) {
        ORVU_OP_CHECK(out.fits_by_layout<int32_t>(outer * inner));
        return arg_by_input<int32_t>(in, out, outer, K, inner, is_max);
    }
    ORVU_OP_CHECK(out.fits_by_layout<int64_t>(outer * inner));
    return arg_by_input<int64_t>(in, out, outer, K, inner, is_max);
}

}  // namespace runtime
}  // namespace orvu
