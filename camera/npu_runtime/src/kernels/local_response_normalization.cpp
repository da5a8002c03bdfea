// LocalResponseNormalization: each float32 channel scaled by
// (bias + alpha * sum of squares of its neighbours)^-beta.
#include <cmath>

#include "kernels/kernels.h"
#include "kernels/softmax_vectors.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

// Damps each channel according to the energy of the channels around it. The four parameters are
// copied into the node at load, and do_local_response_normalization reads them back on each run,
// summing a fresh window for every output element.
bool prepare_local_response_normalization(KernelContext &, NodeInfo &node,
                                          const loadable::LocalResponseNormalizationParams &params) {
    LocalResponseNormalizationOpParams &p = node.op_params.local_response_normalization;
    p.radius = params.radius();
    p.bias = params.bias();
    p.alpha = params.alpha();
    p.beta = params.beta();
    return true;
}

bool do_local_response_normalization(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    OpMappings maps(ctx, invoke);
    Operand in, out;
    if (!map_normalised(maps, node, in, out)) {
        return false;
    }
    ORVU_OP_CHECK(out.tensor->type == DataType::Float32);
    const LocalResponseNormalizationOpParams &p = node.op_params.local_response_normalization;
    const std::array<int32_t, 4> &shape = out.tensor->shape;
    const int64_t C = shape[3], rows = (int64_t)shape[0] * shape[1] * shape[2];
    ORVU_OP_CHECK(in.fits<float>(rows * C) && out.fits<float>(rows * C));
    const int64_t radius = p.radius;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t j = 0; j < C; ++j) {
            // The window is cut off at both ends of the run: with C = 8 and radius 2, channel 0
            // sums 0 to 2 and channel 7 sums 5 to 7.
            const int64_t lo = std::max<int64_t>(j - radius, 0), hi = std::min<int64_t>(j + radius, C - 1);
            float acc = 0;
            for (int64_t c = lo; c <= hi; ++c) {
                const float x = in.get<float>(r * C + c);
                acc = fmaf(x, x, acc);
            }
            // The factor is worked out in double and narrowed to float only for the final product.
            // With bias 1, alpha 1, beta 0.5 and acc 3 it is 4^-0.5 = 0.5.
            const double m = pow(fma(p.alpha, (double)acc, p.bias), -p.beta);
            out.set<float>(r * C + j, (float)m * in.get<float>(r * C + j));
        }
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
