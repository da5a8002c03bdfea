// Per-operator parameters that a prepare step keeps in a node's op_params
// for its run step. Each member is filled from the node's parameter table
// of the compiled model when the model is loaded.
#ifndef ORVU_KERNELS_OP_PARAMS_H
#define ORVU_KERNELS_OP_PARAMS_H

#include <cstdint>

namespace orvu {
namespace runtime {

struct GatherOpParams {
    int32_t axis;
    int32_t batch_dims;
};

struct SoftmaxOpParams {
    float beta;
    int32_t axis;  // an index into the four extents after preparation
};

struct LocalResponseNormalizationOpParams {
    int32_t radius;
    double bias;
    double alpha;
    double beta;
};

struct GeluOpParams {
    bool approximate;
};

struct ResizeBilinearOpParams {
    uint8_t align_corners;
    uint8_t half_pixel_centers;
};

struct StridedSliceOpParams {
    int32_t begin_mask;
    int32_t end_mask;
    int32_t ellipsis_mask;
    int32_t new_axis_mask;
    int32_t shrink_axis_mask;
};

struct OneHotOpParams {
    int32_t axis;
};

struct MultinomialOpParams {
    int32_t seed;
    int32_t seed2;
};

struct DetectionPostProcessOpParams {
    int32_t max_detections;
    int32_t max_classes_per_detection;
    int32_t detections_per_class;
    int32_t num_classes;
    bool use_regular_nms;
    float nms_score_threshold;
    float nms_iou_threshold;
    float y_scale;
    float x_scale;
    float h_scale;
    float w_scale;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_OP_PARAMS_H
