// StridedSlice: elements from a begin towards an end index in steps of a
// stride on every axis (up to 5), with the begin, end, ellipsis, new-axis and
// shrink-axis masks. A dynamic output gets its shape from each run.
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Copies a strided range of the input on up to five axes. build_params resolves the masks and the
// begin, end and stride tensors into one range per effective axis, together with a matching
// effective input shape. For a dynamic output, update_output_shape then derives the dimensions
// from these, and last StridedSlice pads the parameters to five axes and copies the elements. The
// shape step and the copy each resolve negative, masked and out-of-range indices for themselves,
// so a change to those rules has to be made in both.
constexpr int kMaxSliceDims = 5;

// Bit i of a mask belongs to effective axis i, not to entry i of the operator's tensors.
// build_params leaves ellipsis_mask and new_axis_mask at 0, since it has already turned those
// cases into plain ranges.
struct strided_slice_params {
    int8_t start_indices_count = 0;
    int32_t start_indices[kMaxSliceDims] = {};
    int8_t stop_indices_count = 0;
    int32_t stop_indices[kMaxSliceDims] = {};
    int8_t strides_count = 0;
    int32_t strides[kMaxSliceDims] = {};
    uint16_t begin_mask = 0, ellipsis_mask = 0, end_mask = 0, new_axis_mask = 0, shrink_axis_mask = 0;
};

// Steps 1 to 5 of the output-shape rule: the kernel parameters and the
// effective input shape for any output.
bool build_params(const StridedSliceOpParams &m, const std::vector<int32_t> &in_dims, const Operand &begin,
                  const Operand &end, const Operand &strides, std::vector<int32_t> &effective,
                  strided_slice_params &p) {
    const int n = (int)in_dims.size();
    p = strided_slice_params();
    effective.clear();
    // A scalar leaves every count at 0; padding then yields five axes of extent 1, and one element
    // is copied.
    if (n == 0) {
        return true;
    }
    const uint32_t X = (uint32_t)m.ellipsis_mask, A = (uint32_t)m.new_axis_mask;
    int num_add_axis = 0;
    // A new-axis bit at the same position as an ellipsis bit is ignored. The limit of 32 keeps the
    // shift within the mask's width.
    for (int i = 0; i < n && i < 32; ++i) {
        num_add_axis += ((A >> i) & 1) && !((X >> i) & 1);
    }
    const int effective_dims = n + num_add_axis;
    const int dim_count = kMaxSliceDims;
    // This also bounds every array indexed by effective axis below.
    ORVU_OP_CHECK(dim_count >= effective_dims);
    ORVU_OP_CHECK(begin.fits<int32_t>(n) && end.fits<int32_t>(n) && strides.fits<int32_t>(n));
    int ellipsis_start = effective_dims, expanded = 0;
    bool is_ellipsis[kMaxSliceDims] = {}, is_new_axis[kMaxSliceDims] = {};
    // The first pass marks what each effective axis is. An ellipsis covers one axis plus one for
    // each new axis, cut off at the last axis. For rank 3 with ellipsis bit 0 and new-axis bit 1
    // there are four effective axes: 0 and 1 belong to the ellipsis, 2 is new and 3 is ordinary.
    for (int i = 0; i < effective_dims;) {
        if ((X >> i) & 1) {
            ellipsis_start = i;
            const int ellipsis_end = std::max(i + 1, std::min(i + 1 + num_add_axis, effective_dims));
            expanded = ellipsis_end - i - 1;
            for (int k = i; k < ellipsis_end; ++k) {
                is_ellipsis[k] = true;
            }
            i = ellipsis_end;
        } else {
            // Mask bits count entries, and an ellipsis is a single entry however many axes it
            // covers, so the extra axes are taken off again.
            is_new_axis[i] = (A >> (i - expanded)) & 1;
            ++i;
        }
    }
    int added_ellipsis = 0, added_axes = 0;
    // The second pass fills in the ranges. In the rank 3 example above, the effective shape
    // becomes {in0, in1, 1, in2}, and axis 3 reads entry 2 of begin, end and strides.
    for (int i = 0; i < effective_dims; ++i) {
        // New axes consume no input dimension, so the source index trails i by the number inserted
        // so far.
        const int src = i - added_axes;
        const auto input_dim = [&]() { return src >= 0 && src < n ? in_dims[src] : 1; };
        if (is_ellipsis[i]) {
            added_ellipsis = std::max(0, i - ellipsis_start);
            // Setting both mask bits selects the whole extent, so start and stop can stay 0.
            p.begin_mask |= 1 << i;
            p.end_mask |= 1 << i;
            p.strides[i] = 1;
            effective.push_back(input_dim());
        } else if (is_new_axis[i]) {
            p.start_indices[i] = 0;
            p.stop_indices[i] = 1;
            p.strides[i] = 1;
            effective.push_back(1);
            ++added_axes;
        } else if (i >= n + expanded) {
            p.strides[i] = 1;
            p.begin_mask |= 1 << i;
            p.end_mask |= 1 << i;
            effective.push_back(input_dim());
        } else {
            // The operator's masks are read at entry j but stored at axis i, as the two differ
            // after an ellipsis. A shrink bit is carried over only in this branch.
            const int j = i - added_ellipsis;
            ORVU_OP_CHECK(j >= 0 && j < n);
            p.start_indices[i] = begin.get<int32_t>(j);
            p.stop_indices[i] = end.get<int32_t>(j);
            p.strides[i] = strides.get<int32_t>(j);
            if ((m.begin_mask >> j) & 1) {
                p.begin_mask |= 1 << i;
            }
            if ((m.end_mask >> j) & 1) {
                p.end_mask |= 1 << i;
            }
            if ((m.shrink_axis_mask >> j) & 1) {
                p.shrink_axis_mask |= 1 << i;
            }
            effective.push_back(input_dim());
        }
    }
    p.start_indices_count = p.stop_indices_count = p.strides_count = (int8_t)effective_dims;
    return true;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Steps 6 to 8: the dynamic output's dimensions, four extents and strides.
bool update_output_shape(const strided_slice_params &p, const std::vector<int32_t> &effective,
                         TensorInfo &output) {
    std::vector<int32_t> dims;
    // Going from the last axis to the first and inserting at the front keeps the dimensions in
    // axis order.
    for (int i = (int)effective.size() - 1; i >= 0; --i) {
        const int64_t d = effective[i], s = p.strides[i];
        const int32_t stride = (int32_t)s;
        ORVU_OP_CHECK(stride != 0);
        int64_t b = p.start_indices[i];
        b = b < 0 ? b + d : b;
        if (s > 0) {
            // Going forwards, begin may equal d, which means nothing is left; going backwards, -1
            // plays that part, being the position before the first element.
            b = ((p.begin_mask >> i) & 1) ? 0 : clamp64(b, 0, d);
        } else {
            b = ((p.begin_mask >> i) & 1) ? d - 1 : clamp64(b, -1, d - 1);
        }
        // A shrunk axis contributes no output dimension.
        if ((p.shrink_axis_mask >> i) & 1) {
            continue;
        }
        int64_t e = p.stop_indices[i];
        e = e < 0 ? e + d : e;
        if (s > 0) {
            e = ((p.end_mask >> i) & 1) ? d : clamp64(e, 0, d);
        } else {
            e = ((p.end_mask >> i) & 1) ? -1 : clamp64(e, -1, d - 1);
        }
        // Rounding up counts a last partial step. From 1 to 6 by 2 gives ceil(2.5) = 3, for
        // elements 1, 3 and 5; from 4 down to -1 by -2 also gives 3, for 4, 2 and 0.
        const int32_t length = (int32_t)ceilf((float)(e - b) / (float)s);
        if (length >= 1) {
            dims.insert(dims.begin(), length);
        }
    }
    output.original_shape = dims;
    output.shape = {1, 1, 1, 1};
    const int r = (int)dims.size();
    for (int k = 0; k < r; ++k) {
        // Dimensions are aligned to the right, and those beyond four are multiplied into the first
        // extent: {2, 3, 4} becomes {1, 2, 3, 4}, and {2, 3, 4, 5, 6} becomes {6, 4, 5, 6}.
        output.shape[std::max(0, k + 4 - r)] *= dims[k];
    }
    ORVU_OP_CHECK(output.line_strides.size() == 1);
    ORVU_OP_CHECK(output.surface_strides.size() == 1);
    ORVU_OP_CHECK(output.cube_strides.size() == 1);
    const int32_t z = data_type_size(output.type);
    // The strides are in bytes and leave no gaps. Four-byte elements in {1, 2, 3, 4} give 16 per
    // line, 48 per surface and 96 per cube.
    output.line_strides[0] = z * output.shape[3];
    output.surface_strides[0] = output.line_strides[0] * output.shape[2];
    output.cube_strides[0] = output.surface_strides[0] * output.shape[1];
    return true;
}

bool StridedSlicePadIndices(strided_slice_params *effective_params, int32_t dim_count) {
    ORVU_OP_CHECK(dim_count >= effective_params->start_indices_count);
    ORVU_OP_CHECK(effective_params->start_indices_count == effective_params->stop_indices_count);
    ORVU_OP_CHECK(effective_params->stop_indices_count == effective_params->strides_count);
    const int count = effective_params->start_indices_count, pad = dim_count - count;
    // Entries move up in place, so the last has to go first. With three entries and a pad of 2,
    // moving entry 0 to slot 2 first would overwrite entry 2.
    for (int i = count - 1; i >= 0; --i) {
        effective_params->start_indices[i + pad] = effective_params->start_indices[i];
        effective_params->stop_indices[i + pad] = effective_params->stop_indices[i];
        effective_params->strides[i + pad] = effective_params->strides[i];
    }
    for (int i = 0; i < pad; ++i) {
        // The added leading axes run from 0 to 1, matching the extents of 1 that StridedSlice puts
        // in front of the shape.
        effective_params->start_indices[i] = 0;
        effective_params->stop_indices[i] = 1;
        effective_params->strides[i] = 1;
    }
    effective_params->shrink_axis_mask <<= pad;
    effective_params->ellipsis_mask <<= pad;
    effective_params->new_axis_mask <<= pad;
    // Masks shift along with their axes, and the low bits are set so that padded axes are taken
    // whole: 0b001 with a pad of 2 becomes 0b111.
    effective_params->begin_mask = (uint16_t)((effective_params->begin_mask << pad) | ((1 << pad) - 1));
    effective_params->end_mask = (uint16_t)((effective_params->end_mask << pad) | ((1 << pad) - 1));
    effective_params->start_indices_count = effective_params->stop_indices_count =
        effective_params->strides_count = (int8_t)dim_count;
    return true;
}

// The parameters are taken by value because padding rewrites them. Every range is settled before
// the loops start, so the loops only compare and step.
template <typename T>
bool StridedSlice(strided_slice_params p, const std::vector<int32_t> &effective, const Operand &input,
                  const Operand &output) {
    ORVU_OP_CHECK(effective.size() <= kMaxSliceDims);
    int64_t d[kMaxSliceDims];
    const int lead = kMaxSliceDims - (int)effective.size();
    for (int k = 0; k < kMaxSliceDims; ++k) {
        d[k] = k < lead ? 1 : effective[k - lead];
        ORVU_OP_CHECK(d[k] >= 0);
    }
    if (!StridedSlicePadIndices(&p, kMaxSliceDims)) {
        return false;
    }
    const int64_t in_count = d[0] * d[1] * d[2] * d[3] * d[4];
    // Begin and end are clamped to the extents below, so this single check covers the input
    // elements the loops read.
    ORVU_OP_CHECK(in_count <= INT32_MAX && input.fits<T>(in_count));
    int64_t start[kMaxSliceDims], stop[kMaxSliceDims], step[kMaxSliceDims];
    for (int a = 0; a < kMaxSliceDims; ++a) {
        const int64_t s = p.strides[a], da = d[a];
        ORVU_OP_CHECK(s != 0);
        step[a] = s;
        int64_t b = p.start_indices[a];
        b = b < 0 ? b + da : b;
        b = s > 0 ? clamp64(b, 0, da) : clamp64(b, -1, da - 1);
        if ((p.begin_mask >> a) & 1) {
            b = s > 0 ? 0 : da - 1;
        }
        start[a] = b;
        if ((p.shrink_axis_mask >> a) & 1) {
            // The end index is not used for a shrunk axis. With a positive step the range holds
            // the one element at begin, or none if begin was clamped to the extent.
            stop[a] = b < da ? b + 1 : b;
        } else {
            int64_t e = p.stop_indices[a];
            e = e < 0 ? e + da : e;
            if ((p.end_mask >> a) & 1) {
                e = s > 0 ? da : -1;
            } else {
                e = s > 0 ? clamp64(e, 0, da) : clamp64(e, -1, da - 1);
            }
            stop[a] = e;
        }
    }
    // The end is exclusive in both directions, so the comparison turns round with the sign of the
    // step.
    const auto more = [&](int a, int64_t i) { return step[a] > 0 ? i < stop[a] : i > stop[a]; };
    int64_t written = 0;
    // Capacity is counted in elements, and each write is checked against it as it happens. A
    // failure therefore leaves the elements copied so far in the output.
    const int64_t capacity = output.capacity / (int64_t)sizeof(T);
    for (int64_t i0 = start[0]; more(0, i0); i0 += step[0]) {
        for (int64_t i1 = start[1]; more(1, i1); i1 += step[1]) {
            for (int64_t i2 = start[2]; more(2, i2); i2 += step[2]) {
                for (int64_t i3 = start[3]; more(3, i3); i3 += step[3]) {
                    // Flat index of the first element of the innermost row; unlike the output
                    // position, it depends on the full input extents.
                    const int64_t row = (((i0 * d[1] + i1) * d[2] + i2) * d[3] + i3) * d[4];
                    // A step of 1 on the last axis makes the elements adjacent, so the whole run
                    // is copied at once.
                    if (step[4] == 1) {
                        const int64_t n = stop[4] - start[4];
                        if (n > 0) {
                            ORVU_OP_CHECK(written + n <= capacity);
                            memcpy(output.bytes(written, sizeof(T)), input.bytes(row + start[4], sizeof(T)),
                                   (size_t)n * sizeof(T));
                            written += n;
                        }
                        continue;
                    }
                    for (int64_t i4 = start[4]; more(4, i4); i4 += step[4]) {
                        ORVU_OP_CHECK(written < capacity);
                        output.set<T>(written++, input.get<T>(row + i4));
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace

// Only the masks are fixed at this point; begin, end and strides are operands and are read on each
// run.
bool prepare_strided_slice(KernelContext &, NodeInfo &node, const loadable::StridedSliceParams &params) {
    StridedSliceOpParams &p = node.op_params.strided_slice;
    p.begin_mask = params.begin_mask();
    p.end_mask = params.end_mask();
    p.ellipsis_mask = params.ellipsis_mask();
    p.new_axis_mask = params.new_axis_mask();
    p.shrink_axis_mask = params.shrink_axis_mask();
    return true;
}

bool do_strided_slice(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand input, begin, end, strides, output;
    if (!maps.input(node.inputs[0], input) || !maps.input(node.inputs[1], begin) ||
        !maps.input(node.inputs[2], end) || !maps.input(node.inputs[3], strides) ||
        !maps.output(node.outputs[0], output)) {
        return false;
    }
    std::vector<int32_t> effective = input.tensor->original_shape;
    strided_slice_params p;
    // A static output takes the same parameters, without the shape rewrite.
    if (!build_params(node.op_params.strided_slice, input.tensor->original_shape, begin, end, strides,
                      effective, p)) {
        return false;
    }
    // The new shape is written into the tensor table, so it has to be settled from build_params'
    // results before the copy and is in place for later users of that record.
    TensorInfo &out_tensor = ctx.tensor_records()[node.outputs[0]];
    if (out_tensor.dynamic && !update_output_shape(p, effective, out_tensor)) {
        return false;
    }
    // The input's type selects the copy, and the output is written with that same element size.
    switch (input.tensor->type) {
        case DataType::UInt8:
            return StridedSlice<uint8_t>(p, effective, input, output);
        case DataType::Int8:
            return StridedSlice<int8_t>(p, effective, input, output);
        case DataType::Int16:
            return StridedSlice<int16_t>(p, effective, input, output);
        case DataType::Int32:
            return StridedSlice<int32_t>(p, effective, input, output);
        case DataType::Int64:
            return StridedSlice<int64_t>(p, effective, input, output);
        case DataType::Float32:
            return StridedSlice<float>(p, effective, input, output);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
