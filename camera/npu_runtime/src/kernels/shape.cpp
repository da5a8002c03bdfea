// Shape: the input's dimensions as int32 or int64, as the tensor table holds
// them at the time of the run.
#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

bool prepare_shape(KernelContext &, NodeInfo &, const loadable::ShapeParams &) {
    return true;
}

bool do_shape(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!maps.input(node.inputs[0], in) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    const std::vector<int32_t> &dims = in.tensor->original_shape;
    const int64_t rank = (int64_t)dims.size();
    switch (out.tensor->type) {
        case DataType::Int32:
            ORVU_OP_CHECK(out.fits<int32_t>(rank));
            for (int64_t k = 0; k < rank; ++k) {
                out.set<int32_t>(k, dims[k]);
            }
            return true;
        case DataType::Int64:
            ORVU_OP_CHECK(out.fits<int64_t>(rank));
            for (int64_t k = 0; k < rank; ++k) {
                out.set<int64_t>(k, dims[k]);
            }
            return true;
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
