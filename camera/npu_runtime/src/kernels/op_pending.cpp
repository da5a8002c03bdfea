// Kernels still to be written: they refuse to run.
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

// Answers every operator here with refusal: both the prepare step and the run step return false
// and touch neither the node nor the invocation. The functions are members of Context, so
// prepare_pad here and the free prepare_pad in pad.cpp, which takes a KernelContext first, are
// separate functions that can exist side by side. Each operator has a prepare and a do function,
// and both must be changed together, since a prepare step that accepts a node leaves the refusal
// to the run step.
bool Context::prepare_arg_max(NodeInfo &) {
    return false;
}
bool Context::prepare_arg_min(NodeInfo &) {
    return false;
}
// The unnamed parameter table is not read, so nothing is stored in the node's op_params; a run
// step must not count on axis or batch_dims having been set by this function.
bool Context::prepare_gather(NodeInfo &, const loadable::GatherParams &) {
    return false;
}
bool Context::prepare_gather_nd(NodeInfo &) {
    return false;
}
bool Context::prepare_scatter_nd(NodeInfo &) {
    return false;
}
bool Context::prepare_pad(NodeInfo &) {
    return false;
}
bool Context::prepare_strided_slice(NodeInfo &, const loadable::StridedSliceParams &) {
    return false;
}
bool Context::prepare_resize_bilinear(NodeInfo &, const loadable::ResizeBilinearParams &) {
    return false;
}
bool Context::prepare_shape(NodeInfo &, const loadable::ShapeParams &) {
    return false;
}
bool Context::prepare_range(NodeInfo &) {
    return false;
}
bool Context::prepare_softmax(NodeInfo &, const loadable::SoftmaxParams &) {
    return false;
}
bool Context::prepare_log_softmax(NodeInfo &) {
    return false;
}
bool Context::prepare_l2_normalization(NodeInfo &) {
    return false;
}
bool Context::prepare_local_response_normalization(NodeInfo &,
                                                   const loadable::LocalResponseNormalizationParams &) {
    return false;
}
bool Context::prepare_gelu(NodeInfo &, const loadable::GeluParams &) {
    return false;
}
bool Context::prepare_non_max_suppression_v4(NodeInfo &) {
    return false;
}
bool Context::prepare_detection_post_process(NodeInfo &, const loadable::DetectionPostProcessParams &) {
    return false;
}
bool Context::prepare_topk_v2(NodeInfo &) {
    return false;
}
bool Context::prepare_reduce_prod(NodeInfo &) {
    return false;
}
bool Context::prepare_one_hot(NodeInfo &, const loadable::OneHotParams &) {
    return false;
}
bool Context::prepare_multinomial(NodeInfo &, const loadable::MultinomialParams &) {
    return false;
}
// From here on come the run steps. They take the node as const, so whatever a run step needs from
// the parameter table has to be put into the node by its prepare step.
bool Context::do_arg_max(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_arg_min(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_gather(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_gather_nd(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_scatter_nd(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_pad(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_strided_slice(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_resize_bilinear(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_shape(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_range(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_softmax(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_log_softmax(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_l2_normalization(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_local_response_normalization(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_gelu(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_non_max_suppression_v4(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_detection_post_process(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_topk_v2(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_reduce_prod(const NodeInfo &, InvokeInfo &) {
    return false;
}
bool Context::do_one_hot(const NodeInfo &, InvokeInfo &) {
    return false;
}
// The seeds in MultinomialOpParams are likewise not consulted here, and no output is written
// before the refusal.
bool Context::do_multinomial(const NodeInfo &, InvokeInfo &) {
    return false;
}

}  // namespace runtime
}  // namespace orvu
