// GatherNd: slices of params addressed by index tuples (int32). Every index
// is checked before anything is copied; a slice leaving params stops the
// copy. The output's type selects the element width.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Copies one contiguous slice of params for each index tuple. do_gather_nd checks the node's
// counts, maps the three operands and selects the instantiation; GatherNd then derives everything
// else from the original shapes. The last extent of indices is the tuple length, the extents
// before it give the number of slices, and the params extents the tuple does not cover give the
// slice size. Output slices follow one another in tuple order.
template <typename ParamsT>
bool GatherNd(const Operand &params, const Operand &indices, const Operand &output) {
    const std::vector<int32_t> &pd = params.tensor->original_shape, &id = indices.tensor->original_shape;
    if (pd.size() < 1) {
        orvu_os_printf("ERROR: Params must be at least a vector. [LINE=%d]\n", __LINE__);
        return false;
    }
    if (id.size() < 1) {
        orvu_os_printf("ERROR: Indices must be at least a vector. [LINE=%d]\n", __LINE__);
        return false;
    }
    const int64_t depth = id.back();
    // The stride loop reads pd[j] for each tuple position, so a tuple longer than the rank would
    // index past the shape.
    if (depth > (int64_t)pd.size()) {
        orvu_os_printf("ERROR: Index innermost dimension length must be <= params rank. [LINE=%d]\n",
                       __LINE__);
        return false;
    }
    ORVU_OP_CHECK(depth >= 0);
    const int64_t slices = dims_product(id, 0, id.size() - 1);
    const int64_t slice_size = dims_product(pd, depth, pd.size());
    const int64_t params_count = element_count(pd), index_count = element_count(id);
    ORVU_OP_CHECK(slices >= 0 && slice_size >= 0 && params_count >= 0 && index_count >= 0);
    std::vector<int64_t> strides(depth);
    int64_t r = params_count;
    for (int64_t j = 0; j < depth; ++j) {
        // Dividing the remaining count by each extent in turn leaves the elements spanned by one
        // step: params {3,4,5} with depth 2 give strides 20 and 5. A zero extent yields 0 instead
        // of a division by zero.
        r = pd[j] == 0 ? 0 : r / pd[j];
        strides[j] = r;
    }
    ORVU_OP_CHECK(indices.fits_by_layout<int32_t>(index_count));
    ORVU_OP_CHECK(params.fits_by_layout<ParamsT>(params_count));
    ORVU_OP_CHECK(output.fits_by_layout<ParamsT>(slices * slice_size));
    for (int64_t k = 0; k < index_count; ++k) {
        // The sum over a tuple can hide a negative entry: with strides 20 and 5, the tuple {1,-1}
        // gives 15, which is inside params.
        if (indices.at<int32_t>(k) < 0) {
            orvu_os_printf("ERROR: indices_has_only_positive_elements was not true. [LINE=%d]\n", __LINE__);
            orvu_os_printf("ERROR: gather_nd index out of bounds. [LINE=%d]\n", __LINE__);
            return false;
        }
    }
    const bool plain = !params.tiled() && !indices.tiled() && !output.tiled();
    for (int64_t i = 0; i < slices; ++i) {
        int64_t s = 0;
        for (int64_t j = 0; j < depth; ++j) {
            // The index is widened before the multiplication, so the product is formed in 64 bits.
            // With those strides, {2,1} gives 45 and selects elements 45 to 49. At depth 0 the
            // loop does not run, s stays 0 and the slice is the whole of params.
            s += (int64_t)indices.at<int32_t>(i * depth + j) * strides[j];
        }
        if (s < 0 || s + slice_size > params_count) {
            orvu_os_printf("ERROR: gather_nd index out of bounds. [LINE=%d]\n", __LINE__);
            return false;
        }
        if (plain) {
            // One memcpy serves the slice only because untiled operands hold its elements side by
            // side; with a tiled operand, at and put have to locate each element.
            memcpy(output.bytes(i * slice_size, sizeof(ParamsT)), params.bytes(s, sizeof(ParamsT)),
                   (size_t)slice_size * sizeof(ParamsT));
        } else {
            for (int64_t e = 0; e < slice_size; ++e) {
                output.put<ParamsT>(i * slice_size + e, params.at<ParamsT>(s + e));
            }
        }
    }
    return true;
}

}  // namespace

bool prepare_gather_nd(KernelContext &, NodeInfo &) {
    return true;
}

bool do_gather_nd(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    // GatherNd stands in the operator table with counts of 0, so these checks guard the indexing
    // of node.inputs and node.outputs below.
    ORVU_OP_CHECK(node.inputs.size() == 2);
    ORVU_OP_CHECK(node.outputs.size() == 1);
    OpMappings maps(ctx, invoke);
    Operand params, indices, output;
    if (!maps.input(node.inputs[0], params) || !maps.input(node.inputs[1], indices) ||
        !maps.output(node.outputs[0], output)) {
        return false;
    }
    switch (output.tensor->type) {
        case DataType::UInt8:
            return GatherNd<uint8_t>(params, indices, output);
        case DataType::Int8:
            return GatherNd<int8_t>(params, indices, output);
        case DataType::Int16:
            return GatherNd<int16_t>(params, indices, output);
        case DataType::Int32:
            return GatherNd<int32_t>(params, indices, output);
        case DataType::Int64:
            return GatherNd<int64_t>(params, indices, output);
        case DataType::Float32:
            return GatherNd<float>(params, indices, output);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
