// Range: start, start + delta, ... up to the count given by the absolute
// distance, as int32 or float32; the inputs are read as the output's type.
#include <cmath>
#include <cstdlib>

#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

bool prepare_range(KernelContext &, NodeInfo &) {
    return true;
}

bool do_range(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand start_op, limit_op, delta_op, out;
    if (!maps.input(node.inputs[0], start_op) || !maps.input(node.inputs[1], limit_op) ||
        !maps.input(node.inputs[2], delta_op) || !maps.output(node.outputs[0], out)) {
        return false;
    }
    ORVU_OP_CHECK(start_op.fits(1, 4) && limit_op.fits(1, 4) && delta_op.fits(1, 4));
    switch (out.tensor->type) {
        case DataType::Int32: {
            const int64_t start = start_op.get<int32_t>(0), limit = limit_op.get<int32_t>(0),
                          delta = delta_op.get<int32_t>(0);
            const int64_t count =
                delta == 0 ? 0 : (std::llabs(limit - start) + std::llabs(delta) - 1) / std::llabs(delta);
            // The count must fit the output, which the model does not promise.
            ORVU_OP_CHECK(out.fits<int32_t>(count));
            int32_t v = (int32_t)start;
            for (int64_t i = 0; i < count; ++i) {
                out.set<int32_t>(i, v);
                v = (int32_t)((uint32_t)v + (uint32_t)delta);
            }
            return true;
        }
        case DataType::Float32: {
            const float start = start_op.get<float>(0), limit = limit_op.get<float>(0),
                        delta = delta_op.get<float>(0);
            const float count = ceilf(fabsf((limit - start) / delta));
            if (!(count > 0)) {
                return true;
            }
            ORVU_OP_CHECK(std::isfinite(count) && out.fits<float>((int64_t)count));
            float v = start;
            for (int64_t i = 0; (float)i < count; ++i) {
                out.set<float>(i, v);
                v += delta;
            }
            return true;
        }
        default:
            ORVU_OP_FAIL();
    }
}

}  // namespace runtime
}  // namespace orvu
