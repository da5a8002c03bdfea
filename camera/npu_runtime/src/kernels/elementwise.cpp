// Layout tests and operand mapping shared by the elementwise kernels.
#include "kernels/elementwise.h"

namespace orvu {
namespace runtime {

// Decides whether tensors can be walked as one flat array, and maps the operands of a binary node.
// can_use_flat_size asks has_padding_data about tiled tensors, which takes the channel group size
// from get_channel_alignment. The ok flags are only ever cleared here, so a caller must start them
// at true. A false answer is a plain no while ok still holds, and a failed check once it is
// cleared.
bool get_channel_alignment(DataLayout layout, int32_t *alignment) {
    if (layout == 2) {
        *alignment = 16;
        return true;
    }
    if (layout == 3) {
        *alignment = 8;
        return true;
    }
    op_precondition_failed("layout == 2 || layout == 3", __FILE__, __LINE__, __func__);
    return false;
}

// Gives 0 for a layout without channel groups, after the failure report.
int32_t get_channel_alignment(DataLayout layout) {
    int32_t a = 0;
    return get_channel_alignment(layout, &a) ? a : 0;
}

int64_t get_flat_size(const TensorInfo &tensor) {
    return element_count(tensor.original_shape);
}

#define ORVU_LAYOUT_CHECK(cond)                                          \
    do {                                                                 \
        if (!(cond)) {                                                   \
            op_precondition_failed(#cond, __FILE__, __LINE__, __func__); \
            if (ok) {                                                    \
                *ok = false;                                             \
            }                                                            \
            return false;                                                \
        }                                                                \
    } while (0)

bool has_padding_data(const TensorInfo &tensor, bool *ok) {
    if (tensor.layout == 0) {
        return false;
    }
    int32_t a = 0;
    ORVU_LAYOUT_CHECK(get_channel_alignment(tensor.layout, &a));
    const int64_t e = data_type_size(tensor.type);
    const int64_t N = tensor.shape[0], H = tensor.shape[1], W = tensor.shape[2], C = tensor.shape[3];
    // A partly filled last group leaves unused channel slots: 20 channels in groups of 16 occupy
    // 32 slots, 12 of them padding. Past this test C is a whole number of groups, which the
    // compact sizes below rely on.
    if (C % a != 0) {
        return true;
    }
    const auto stride = [](const std::vector<int32_t> &v) { return v.empty() ? 0 : (int64_t)v[0]; };
    // A stride matters only when its extent makes the walk step by it, so each is tested only for
    // an extent above 1. A stride above the compact size means padding; one below it would overlap
    // elements and fails the check. A missing stride counts as 0.
    if (N > 1) {
        const int64_t compact_cube_stride = C * H * W * e;
        if (compact_cube_stride < stride(tensor.cube_strides)) {
            return true;
        }
        ORVU_LAYOUT_CHECK(compact_cube_stride == stride(tensor.cube_strides));
    }
    const int64_t compact_line_stride = W * a * e, compact_surface_stride = H * W * a * e;
    if ((C + a - 1) / a > 1) {
        if (compact_surface_stride < stride(tensor.surface_strides)) {
            return true;
        }
        ORVU_LAYOUT_CHECK(compact_surface_stride == stride(tensor.surface_strides));
    }
    if (H > 1) {
        if (compact_line_stride < stride(tensor.line_strides)) {
            return true;
        }
        ORVU_LAYOUT_CHECK(compact_line_stride == stride(tensor.line_strides));
    }
    return false;
}

bool can_use_flat_size(const std::vector<const TensorInfo *> &tensors, bool *ok) {
    ORVU_LAYOUT_CHECK(tensors.size() >= 2);
    for (const TensorInfo *t : tensors) {
        if (t->original_shape != tensors[0]->original_shape) {
            return false;
        }
    }
    for (const TensorInfo *t : tensors) {
        bool fine = true;
        // Tests whether memory order equals plain element order: untiled, a single run of
        // channels, or exactly one unpadded channel group, such as 1x4x4x16 in layout 2. The
        // layout is compared before the group size is looked up, since that lookup reports a
        // failure for other layouts.
        const bool passes = t->layout == 0 || t->original_shape.empty() ||
                            get_flat_size(*t) == t->original_shape.back() ||
                            ((t->layout == 2 || t->layout == 3) &&
                             t->original_shape.back() == get_channel_alignment(t->layout) &&
                             !has_padding_data(*t, &fine) && fine);
        if (!fine) {
            if (ok) {
                *ok = false;
            }
            return false;
        }
        // The first tensor in a different order settles the answer for all. With 32 channels in
        // layout 2 the groups lie one after another, yet a flat walk still pairs the right
        // elements if every tensor has the same layout and no padding.
        if (!passes) {
            for (const TensorInfo *u : tensors) {
                if (u->layout != tensors[0]->layout) {
                    return false;
                }
            }
            for (const TensorInfo *u : tensors) {
                bool fine2 = true;
                if (has_padding_data(*u, &fine2) || !fine2) {
                    if (!fine2 && ok) {
                        *ok = false;
                    }
                    return false;
                }
            }
            return true;
        }
    }
    return true;
}

bool map_binary(OpMappings &maps, const NodeInfo &node, bool from_model, BinaryOperands &b) {
    const bool inputs =
        from_model ? maps.model_buffer(node.inputs[0], b.in0) && maps.model_buffer(node.inputs[1], b.in1)
                   : maps.input(node.inputs[0], b.in0) && maps.input(node.inputs[1], b.in1);
    if (!inputs || !maps.output(node.outputs[0], b.out)) {
        return false;
    }
    // The count comes from the output, so kernels must check the inputs against it before reading.
    b.count = element_count(b.out.tensor->shape);
    b.same = b.in0.tensor->shape == b.in1.tensor->shape;
    return true;
}

}  // namespace runtime
}  // namespace orvu
