// The CPU operator kernels and the table that ties them to op types.
#ifndef ORVU_KERNELS_KERNELS_H
#define ORVU_KERNELS_KERNELS_H

#include "kernels/kernel_context.h"
#include "records.h"

namespace orvu {
namespace loadable {
// Generates the declarations of the CPU kernels from a single list, so that an operator's name,
// its minimum counts and its parameter table are stated in one place. ORVU_OP_KERNELS takes two
// macros as arguments and applies one of them to each row, depending on whether the operator has a
// parameter table. Here it is expanded with two declaring macros; other macros of the same arity
// can draw something else from the same rows. The parameter structs are only declared, which is
// enough for passing them by reference; a kernel that reads their fields includes
// loadable_generated.h, as gather.cpp does.
struct GatherParams;
struct StridedSliceParams;
struct ResizeBilinearParams;
struct ShapeParams;
struct SoftmaxParams;
struct LocalResponseNormalizationParams;
struct GeluParams;
struct DetectionPostProcessParams;
struct OneHotParams;
struct MultinomialParams;
}  // namespace loadable

namespace runtime {

// The operator table: one row an op type, PLAIN(type, kernel, inputs,
// outputs) or WITH(type, kernel, inputs, outputs, parameter table). The
// kernel's prepare_<kernel> (at model load: keeps what the run needs in the
// node's op_params; false refuses the model) and do_<kernel> (a run step:
// true when the node was executed) live in kernels/<kernel>.cpp. The counts
// are the fewest inputs and outputs the kernel reads without checking them
// itself; a node with fewer refuses the model (0: the kernel checks and
// reports them when it runs).
#define ORVU_OP_KERNELS(PLAIN, WITH)                                                                       \
    PLAIN(Add, add, 2, 1)                                                                                  \
    PLAIN(Sub, sub, 2, 1)                                                                                  \
    PLAIN(Mul, mul, 2, 1)                                                                                  \
    PLAIN(Div, div, 2, 1)                                                                                  \
    PLAIN(Pow, pow, 2, 1)                                                                                  \
    PLAIN(FloorDiv, floor_div, 2, 1)                                                                       \
    PLAIN(FloorMod, floor_mod, 0, 0)                                                                       \
    PLAIN(Equal, equal, 2, 1)                                                                              \
    PLAIN(NotEqual, not_equal, 2, 1)                                                                       \
    PLAIN(Less, less, 2, 1)                                                                                \
    PLAIN(GreaterEqual, greater_equal, 2, 1)                                                               \
    PLAIN(Select, select, 3, 1)                                                                            \
    PLAIN(SelectV2, select, 3, 1)                                                                          \
    PLAIN(Sqrt, sqrt, 0, 0)                                                                                \
    PLAIN(Rsqrt, rsqrt, 0, 0)                                                                              \
    PLAIN(Exp, exp, 0, 0)                                                                                  \
    PLAIN(Log, log, 0, 0)                                                                                  \
    PLAIN(Sin, sin, 0, 0)                                                                                  \
    PLAIN(Cos, cos, 0, 0)                                                                                  \
    PLAIN(Erf, erf, 0, 0)                                                                                  \
    PLAIN(Ceil, ceil, 0, 0)                                                                                \
    PLAIN(Floor, floor, 0, 0)                                                                              \
    PLAIN(Round, round, 0, 0)                                                                              \
    PLAIN(Elu, elu, 0, 0)                                                                                  \
    PLAIN(Quantize, quantize, 0, 0)                                                                        \
    PLAIN(Dequantize, dequantize, 0, 0)                                                                    \
    PLAIN(Cast, cast, 1, 1)                                                                                \
    PLAIN(ArgMax, arg_max, 2, 1)                                                                           \
    PLAIN(ArgMin, arg_min, 2, 1)                                                                           \
    WITH(Gather, gather, 2, 1, GatherParams)                                                               \
    PLAIN(GatherNd, gather_nd, 0, 0)                                                                       \
    PLAIN(ScatterNd, scatter_nd, 3, 1)                                                                     \
    PLAIN(Pad, pad, 0, 0)                                                                                  \
    PLAIN(PadV2, pad, 0, 0)                                                                                \
    WITH(StridedSlice, strided_slice, 4, 1, StridedSliceParams)                                            \
    WITH(ResizeBilinear, resize_bilinear, 1, 1, ResizeBilinearParams)                                      \
    WITH(Shape, shape, 1, 1, ShapeParams)                                                                  \
    PLAIN(Range, range, 3, 1)                                                                              \
    WITH(Softmax, softmax, 0, 0, SoftmaxParams)                                                            \
    PLAIN(LogSoftmax, log_softmax, 0, 0)                                                                   \
    PLAIN(L2Normalization, l2_normalization, 0, 0)                                                         \
    WITH(LocalResponseNormalization, local_response_normalization, 0, 0, LocalResponseNormalizationParams) \
    WITH(Gelu, gelu, 1, 1, GeluParams)                                                                     \
    PLAIN(NonMaxSuppressionV4, non_max_suppression_v4, 5, 2)                                               \
    WITH(DetectionPostProcess, detection_post_process, 0, 0, DetectionPostProcessParams)                   \
    PLAIN(TopkV2, topk_v2, 2, 2)                                                                           \
    PLAIN(ReduceProd, reduce_prod, 0, 0)                                                                   \
    WITH(OneHot, one_hot, 4, 1, OneHotParams)                                                              \
    WITH(Multinomial, multinomial, 0, 0, MultinomialParams)

// Turns a row without a parameter table into two declarations: PLAIN(FloorMod, floor_mod, 0, 0)
// becomes prepare_floor_mod(ctx, node) and do_floor_mod(ctx, node, invoke), both returning bool.
// The type and the two counts are not used here, but the macro must accept them because the row
// passes four arguments. The kernel argument is pasted onto a prefix, which keeps names such as
// do_pow and do_sqrt apart from the math functions pow and sqrt. The body ends in a semicolon, so
// the rows of the table need no separator.
#define ORVU_DECLARE_PLAIN_KERNEL(type, kernel, inputs, outputs) \
    bool prepare_##kernel(KernelContext &ctx, NodeInfo &node);   \
    bool do_##kernel(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke);
// Does the same for a row that has a parameter table, whose name arrives as a fifth argument and
// is looked up in the loadable namespace. A new WITH row therefore needs its struct declared
// above, or this line does not compile. Only prepare receives the parameters; do_<kernel> has the
// same signature as in the plain form and sees just what prepare stored in the node. WITH(Gather,
// gather, 2, 1, GatherParams) gives prepare_gather a const loadable::GatherParams & as its third
// argument.
#define ORVU_DECLARE_KERNEL_WITH(type, kernel, inputs, outputs, Table)                        \
    bool prepare_##kernel(KernelContext &ctx, NodeInfo &node, const loadable::Table &params); \
    bool do_##kernel(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke);
// Both macros must be defined before this point, and they can be dropped right after it because
// the expansion is complete here. Select and SelectV2 name the same kernel, as do Pad and PadV2,
// so their functions are declared twice; C++ allows that for identical declarations, whereas a
// macro that emits definitions or case labels from the kernel name would collide on these rows. A
// kernel defined with another parameter list becomes a separate overload and leaves the function
// declared here undefined.
ORVU_OP_KERNELS(ORVU_DECLARE_PLAIN_KERNEL, ORVU_DECLARE_KERNEL_WITH)
#undef ORVU_DECLARE_PLAIN_KERNEL
#undef ORVU_DECLARE_KERNEL_WITH

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_KERNELS_H
