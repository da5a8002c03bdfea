// Shared parts of the two-input elementwise kernels: the "second operand as
// a single value" walk, the layout tests and do_elementwise for the
// comparisons that honour tiled layouts.
#ifndef ORVU_KERNELS_ELEMENTWISE_H
#define ORVU_KERNELS_ELEMENTWISE_H

#include <functional>
#include <vector>

#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

// Channel group size of a tiled layout: 16 for layout 2, 8 for layout 3.
// Any other layout has none; false after the precondition report.
bool get_channel_alignment(DataLayout layout, int32_t *alignment);
int32_t get_channel_alignment(DataLayout layout);
// Whether a tensor's buffer holds bytes between elements that belong to no
// element; false with *ok cleared when the stored strides are impossible.
bool has_padding_data(const TensorInfo &tensor, bool *ok = nullptr);
// Whether all tensors can be walked as one flat array in one element order.
bool can_use_flat_size(const std::vector<const TensorInfo *> &tensors, bool *ok = nullptr);
int64_t get_flat_size(const TensorInfo &tensor);

// The two inputs and the output of a binary kernel, mapped.
struct BinaryOperands {
    Operand in0, in1, out;
    int64_t count = 0;  // output elements (product of its four extents)
    bool same = false;  // equal input shapes: element by element
};

// Maps inputs (from the context's buffer table when from_model is set) and
// the output.
bool map_binary(OpMappings &maps, const NodeInfo &node, bool from_model, BinaryOperands &b);

// Maps a binary node's operands from the invoke's lookups and computes.
template <typename F>
bool run_binary(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke, F compute) {
    OpMappings maps(ctx, invoke);
    BinaryOperands b;
    if (!map_binary(maps, node, false, b)) {
        return false;
    }
    return compute(b);
}

// out[i] = fn(in0[i], in1[i]) for equal input shapes, else fn(in0[i],
// in1[0]). Checks that every operand holds what the walk touches.
template <typename OutT, typename In0T, typename In1T, typename F>
bool binary_single_value(const BinaryOperands &b, F fn) {
    ORVU_OP_CHECK(b.count >= 0);
    ORVU_OP_CHECK(b.in0.fits<In0T>(b.count) && b.out.fits<OutT>(b.count));
    ORVU_OP_CHECK(b.in1.fits<In1T>(b.same ? b.count : (b.count > 0 ? 1 : 0)));
    for (int64_t i = 0; i < b.count; ++i) {
        b.out.set<OutT>(i, (OutT)fn(b.in0.get<In0T>(i), b.in1.get<In1T>(b.same ? i : 0)));
    }
    return true;
}

// Comparison over tensors that may be tiled: flat walks where the element
// order allows, else a walk of the output's four extents with inputs of
// extent 1 broadcast.
template <typename InputT0, typename InputT1, typename OutputT, typename... Args>
bool do_elementwise(const NodeInfo &, const Operand &input0, const Operand &input1, const Operand &output,
                    const std::function<OutputT(InputT0, InputT1, Args &...)> &fn, Args &...args) {
    const TensorInfo &t0 = *input0.tensor, &t1 = *input1.tensor, &to = *output.tensor;
    bool ok = true;
    const int64_t n0 = get_flat_size(t0), n1 = get_flat_size(t1), n = get_flat_size(to);
    ORVU_OP_CHECK(n0 >= 0 && n1 >= 0 && n >= 0);
    if (can_use_flat_size({&t0, &t1, &to}, &ok) && ok) {
        ORVU_OP_CHECK(input0.fits<InputT0>(n) && input1.fits<InputT1>(n) && output.fits<OutputT>(n));
        for (int64_t i = 0; i < n; ++i) {
            output.set<OutputT>(i, fn(input0.get<InputT0>(i), input1.get<InputT1>(i), args...));
        }
        return true;
    }
    ORVU_OP_CHECK(ok);
    if (n0 == 1 && can_use_flat_size({&t1, &to}, &ok) && ok) {
        ORVU_OP_CHECK(get_flat_size(t1) > 1);
        ORVU_OP_CHECK(t1.original_shape == to.original_shape);
        ORVU_OP_CHECK(input0.fits<InputT0>(1) && input1.fits<InputT1>(n) && output.fits<OutputT>(n));
        for (int64_t i = 0; i < n; ++i) {
            output.set<OutputT>(i, fn(input0.get<InputT0>(0), input1.get<InputT1>(i), args...));
        }
        return true;
    }
    ORVU_OP_CHECK(ok);
    if (n1 == 1 && can_use_flat_size({&t0, &to}, &ok) && ok) {
        ORVU_OP_CHECK(get_flat_size(t0) > 1);
        ORVU_OP_CHECK(t0.original_shape == to.original_shape);
        ORVU_OP_CHECK(input0.fits<InputT0>(n) && input1.fits<InputT1>(1) && output.fits<OutputT>(n));
        for (int64_t i = 0; i < n; ++i) {
            output.set<OutputT>(i, fn(input0.get<InputT0>(i), input1.get<InputT1>(0), args...));
        }
        return true;
    }
    ORVU_OP_CHECK(ok);
    // General walk: the tensors must share one layout where they are tiled.
    const auto is_tiled = [](DataLayout l) { return l == 2 || l == 3; };
    if (is_tiled(t0.layout)) {
        ORVU_OP_CHECK(to.layout == t0.layout);
    }
    if (is_tiled(t1.layout)) {
        ORVU_OP_CHECK(t1.layout == to.layout);
    }
    const DataLayout common = to.layout;
    ORVU_OP_CHECK(common == 0 || is_tiled(common));
    const std::array<int32_t, 4> &so = to.shape, &s0 = t0.shape, &s1 = t1.shape;
    const int64_t count = element_count(so);
    ORVU_OP_CHECK(count >= 0 && element_count(s0) >= 0 && element_count(s1) >= 0);
    for (int k = 0; k < 4; ++k) {
        ORVU_OP_CHECK((s0[k] == so[k] || s0[k] == 1) && (s1[k] == so[k] || s1[k] == 1));
    }
    ORVU_OP_CHECK(input0.fits_by_layout<InputT0>(element_count(s0)));
    ORVU_OP_CHECK(input1.fits_by_layout<InputT1>(element_count(s1)));
    ORVU_OP_CHECK(output.fits_by_layout<OutputT>(count));
    const auto flat = [](const std::array<int32_t, 4> &s, int64_t n_, int64_t h, int64_t w, int64_t c) {
        return ((std::min<int64_t>(n_, s[0] - 1) * s[1] + std::min<int64_t>(h, s[1] - 1)) * s[2] +
                std::min<int64_t>(w, s[2] - 1)) *
                   s[3] +
               std::min<int64_t>(c, s[3] - 1);
    };
    for (int64_t bn = 0; bn < so[0]; ++bn) {
        for (int64_t h = 0; h < so[1]; ++h) {
            for (int64_t w = 0; w < so[2]; ++w) {
                for (int64_t c = 0; c < so[3]; ++c) {
                    const OutputT v = fn(input0.at<InputT0>(flat(s0, bn, h, w, c)),
                                         input1.at<InputT1>(flat(s1, bn, h, w, c)), args...);
                    output.put<OutputT>(flat(so, bn, h, w, c), v);
                }
            }
        }
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_ELEMENTWISE_H
