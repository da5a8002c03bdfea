// Gather with batch dimensions: runs of the inner elements of params picked
// by the indices along one axis. Every index is checked before anything is
// copied; a run leaving params stops the copy.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Copies runs of params into the output as the indices direct. do_gather folds the shapes of
// params and indices into the extents held here, which then pass unchanged through two type
// choices: the index type first, then the element type in gather_by_params. Gather does the work
// with both types fixed. It checks operand sizes, scans the indices for negative values and then
// copies run by run, with memcpy when no operand is tiled and element by element otherwise.
struct GatherDims {
    int64_t batch = 1, outer = 1, axis_size = 0, inner = 1, coords = 1, params_count = 0, index_count = 0;
};

template <typename InputT, typename PositionsT>
bool Gather(const GatherDims &d, const Operand &params, const Operand &indices, const Operand &output) {
    const bool plain = !params.tiled() && !indices.tiled() && !output.tiled();
    ORVU_OP_CHECK(indices.fits_by_layout<PositionsT>(d.index_count));
    ORVU_OP_CHECK(params.fits_by_layout<InputT>(d.params_count));
    ORVU_OP_CHECK(output.fits_by_layout<InputT>(d.batch * d.outer * d.coords * d.inner));
    for (int64_t k = 0; k < d.index_count; ++k) {
        // This needs its own pass, because the range check on s can miss a negative index: with c
        // = -1 and any earlier outer slice before it, s lands in that slice and still lies inside
        // params.
        if (indices.at<PositionsT>(k) < 0) {
            orvu_os_printf("ERROR: indices_has_only_positive_elements was not true. [LINE=%d]\n", __LINE__);
            orvu_os_printf("ERROR: gather index out of bounds. [LINE=%d]\n", __LINE__);
            return false;
        }
    }
    for (int64_t b = 0; b < d.batch; ++b) {
        for (int64_t o = 0; o < d.outer; ++o) {
            for (int64_t i = 0; i < d.coords; ++i) {
                // The position does not depend on o, so all outer slices of one batch share the
                // same d.coords indices.
                const int64_t c = indices.at<PositionsT>(b * d.coords + i);
                // Computed wide, so that no index wraps into params.
                const int64_t s = ((b * d.outer + o) * d.axis_size + c) * d.inner;
                // The end of the run is compared as well as its start, since d.inner elements are
                // read from s onwards. A run ending exactly at d.params_count is accepted.
                if (s < 0 || s + d.inner > d.params_count) {
                    orvu_os_printf("ERROR: gather index out of bounds. [LINE=%d]\n", __LINE__);
                    return false;
                }
                const int64_t dst = ((b * d.outer + o) * d.coords + i) * d.inner;
                if (plain) {
                    memcpy(output.bytes(dst, sizeof(InputT)), params.bytes(s, sizeof(InputT)),
                           (size_t)d.inner * sizeof(InputT));
                } else {
                    for (int64_t e = 0; e < d.inner; ++e) {
                        output.put<InputT>(dst + e, params.at<InputT>(s + e));
                    }
                }
            }
        }
    }
    return true;
}

template <typename PositionsT>
bool gather_by_params(const GatherDims &d, const Operand &params, const Operand &indices,
                      const Operand &output) {
    switch (params.tensor->type) {
        case DataType::UInt8:
            return Gather<uint8_t, PositionsT>(d, params, indices, output);
        case DataType::Int8:
            return Gather<int8_t, PositionsT>(d, params, indices, output);
        case DataType::Int16:
            return Gather<int16_t, PositionsT>(d, params, indices, output);
        case DataType::Int32:
            return Gather<int32_t, PositionsT>(d, params, indices, output);
        case DataType::Int64:
            return Gather<int64_t, PositionsT>(d, params, indices, output);
        case DataType::Float32:
            return Gather<float, PositionsT>(d, params, indices, output);
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace

bool prepare_gather(KernelContext &, NodeInfo &node, const loadable::GatherParams &params) {
    // Both values are kept as the model gives them, possibly negative; do_gather resolves them
    // against the ranks at run time.
    node.op_params.gather.axis = params.axis();
    node.op_params.gather.batch_dims = params.batch_dims();
    return true;
}

bool do_gather(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand params, indices, output;
    if (!maps.input(node.inputs[0], params) || !maps.input(node.inputs[1], indices) ||
        !maps.output(node.outputs[0], output)) {
        return false;
    }
    const DataType index_type = indices.tensor->type;
    if (index_type != DataType::Int32 && index_type != DataType::Int64) {
        return true;
    }
    const std::vector<int32_t> &pd = params.tensor->original_shape, &id = indices.tensor->original_shape;
    const int64_t rank_p = (int64_t)pd.size(), rank_i = (int64_t)id.size();
    int64_t axis = node.op_params.gather.axis, bd = node.op_params.gather.batch_dims;
    // A negative axis counts back from the rank of params, a negative bd from the rank of indices:
    // axis -1 with rank 4 becomes 3.
    axis = axis < 0 ? axis + rank_p : axis;
    bd = bd < 0 ? bd + rank_i : bd;
    ORVU_OP_CHECK(axis >= 0 && axis < rank_p);
    // With bd <= axis, the range from bd to axis multiplied into d.outer cannot run backwards.
    // Params of rank 0 fail here too, as no axis is below 0.
    ORVU_OP_CHECK(bd >= 0 && bd <= axis && bd <= rank_i);
    GatherDims d;
    // Params {2,3,4,5} with indices {2,6}, axis 2 and bd 1 give batch 2, outer 3, axis_size 4,
    // inner 5 and coords 6. For b = 1, o = 2, c = 3 the source run starts at ((1*3+2)*4+3)*5 = 115
    // and ends at 120, the size of params.
    d.batch = dims_product(pd, 0, bd);
    d.outer = dims_product(pd, bd, axis);
    d.axis_size = pd[axis];
    d.inner = dims_product(pd, axis + 1, pd.size());
    d.coords = dims_product(id, bd, id.size());
    d.params_count = element_count(pd);
    d.index_count = element_count(id);
    ORVU_OP_CHECK(d.batch >= 0 && d.outer >= 0 && d.axis_size >= 0 && d.inner >= 0 && d.coords >= 0);
    ORVU_OP_CHECK(d.params_count >= 0 && d.index_count >= 0);
    return index_type == DataType::Int32 ? gather_by_params<int32_t>(d, params, indices, output)
                                         : gather_by_params<int64_t>(d, params, indices, output);
}

}  // namespace runtime
}  // namespace orvu
