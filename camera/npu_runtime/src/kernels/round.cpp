// Round: float32 elements to the nearest integer, ties to even.
#include "kernels/kernels.h"
#include "kernels/unary.h"

namespace orvu {
namespace runtime {

bool prepare_round(KernelContext &, NodeInfo &) {
    return true;
}

bool do_round(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    return run_unary_float(maps, node, [](float x) {
        const float f = floorf(x), d = x - f;
        if (d > 0.5f) {
            return f + 1.0f;
        }
        if (d == 0.5f) {
            return fmodf(f, 2.0f) != 0.0f ? f + 1.0f : f;
        }
        return f;
    });
}

}  // namespace runtime
}  // namespace orvu
