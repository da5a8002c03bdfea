// ScatterNd: a zeroed output into which update slices are added at the
// positions of int32 index tuples; repeated tuples accumulate.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Adds update slices into an output that is first cleared to zero. do_scatter_nd maps the
// operands, checks the index type and picks the element type from the updates tensor; Scatter_Nd
// then derives the slice geometry, checks that the operands have room and turns each index tuple
// into a flat output position. Integer sums pass through the unsigned type in add, so an overflow
// wraps instead of being undefined for signed elements.
template <typename T>
T add(T a, T b) {
    return (T)((typename std::make_unsigned<T>::type)a + (typename std::make_unsigned<T>::type)b);
}
// std::make_unsigned has no form for float, so float needs its own specialisation.
template <>
float add(float a, float b) {
    return a + b;
}

template <typename UpdatesT>
bool Scatter_Nd(const Operand &indices, const Operand &updates, const Operand &output) {
    const std::vector<int32_t> &id = indices.tensor->original_shape, &ud = updates.tensor->original_shape,
                               &od = output.tensor->original_shape;
    // An indices tensor of rank 0 has no index depth.
    ORVU_OP_CHECK(id.size() >= 1);
    // The last extent of indices is the tuple length and the extents before it count the tuples.
    // With indices {2, 1}, updates {2, 3} and output {4, 3} this gives depth 1, two slices and a
    // slice size of 3.
    const size_t outer_rank = id.size() - 1;
    const int64_t depth = id[outer_rank];
    ORVU_OP_CHECK(depth >= 0 && depth <= (int64_t)od.size());
    const int64_t slices = dims_product(id, 0, outer_rank);
    const int64_t slice_size = dims_product(ud, outer_rank, ud.size());
    const int64_t out_count = element_count(od), updates_count = element_count(ud),
                  index_count = element_count(id);
    ORVU_OP_CHECK(slices >= 0 && slice_size >= 0 && out_count >= 0 && updates_count >= 0 && index_count >= 0);
    std::vector<int64_t> strides(depth);
    int64_t r = out_count;
    // Each stride is the number of output elements behind one step of that index. For output {4,
    // 3} and depth 1, r is 12 / 4 = 3, so tuple (2) starts at element 6. A zero extent gives
    // stride 0 and avoids a division by zero.
    for (int64_t j = 0; j < depth; ++j) {
        r = od[j] == 0 ? 0 : r / od[j];
        strides[j] = r;
    }
    // The loop below reads slices * slice_size updates; a larger updates tensor is accepted and
    // its tail is not read.
    if (slices * slice_size > updates_count) {
        orvu_os_printf("ERROR: Scatter_Nd index out of bounds. [LINE=%d]\n", __LINE__);
        return false;
    }
    ORVU_OP_CHECK(indices.fits<int32_t>(index_count) && updates.fits<UpdatesT>(updates_count));
    ORVU_OP_CHECK(output.fits<UpdatesT>(out_count));
    memset(output.base, 0, (size_t)out_count * sizeof(UpdatesT));
    for (int64_t i = 0; i < slices; ++i) {
        // With depth 0 the position stays 0, so every slice is added at the start of the output.
        int64_t t = 0;
        for (int64_t j = 0; j < depth; ++j) {
            t += (int64_t)indices.get<int32_t>(i * depth + j) * strides[j];
        }
        // The whole slice has to fit, not just its first element. Slices added before a failing
        // tuple stay in the output.
        if (t < 0 || t + slice_size > out_count) {
            orvu_os_printf("ERROR: Scatter_Nd index out of bounds. [LINE=%d]\n", __LINE__);
            return false;
        }
        for (int64_t k = 0; k < slice_size; ++k) {
            output.set<UpdatesT>(t + k,
                                 add(output.get<UpdatesT>(t + k), updates.get<UpdatesT>(i * slice_size + k)));
        }
    }
    return true;
}

}  // namespace

bool prepare_scatter_nd(KernelContext &, NodeInfo &) {
    return true;
}

bool do_scatter_nd(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand indices, updates, shape, output;
    if (!maps.input(node.inputs[0], indices) || !maps.input(node.inputs[1], updates) ||
        !maps.input(node.inputs[2], shape) || !maps.output(node.outputs[0], output)) {
        return false;
    }
    // The shape operand serves only this type check; the extents used come from the output tensor.
    if (indices.tensor->type != shape.tensor->type) {
        orvu_os_printf("ERROR: [Scatter_Nd] Indices and shape must have the same type. [LINE=%d]\n",
                       __LINE__);
        return false;
    }
    if (indices.tensor->type != DataType::Int32) {
        orvu_os_printf("ERROR: Indices of type '%d' are not supported by Scatter_Nd.  [LINE=%d]\n",
                       (int)indices.tensor->type, __LINE__);
        return false;
    }
    switch (updates.tensor->type) {
        case DataType::UInt8:
        case DataType::Bool:
            return Scatter_Nd<uint8_t>(indices, updates, output);
        case DataType::Int8:
            return Scatter_Nd<int8_t>(indices, updates, output);
        case DataType::Int32:
            return Scatter_Nd<int32_t>(indices, updates, output);
        case DataType::Int64:
            return Scatter_Nd<int64_t>(indices, updates, output);
        case DataType::Float32:
            return Scatter_Nd<float>(indices, updates, output);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
