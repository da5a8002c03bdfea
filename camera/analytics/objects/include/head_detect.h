// The head networks: the detector ("head_detect512_v2p0.nb" or
// "head_detect768_v2p0.nb": three levels of stride 8, 16 and 32, three
// anchors a level, one class) with its decoder, and the re-identification
// network "head_reid_v1p0.nb" (64 x 64 crop -> 128-value unit feature).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t
#include "qvo_nn_types.h"

struct head_detect_param_t {
    float score_thresh;
    float nms_thresh;  // overlap above which the weaker box is dropped
    int32_t min_height;
    int32_t min_width;
    int32_t max_height;
    int32_t max_width;
};

// Network pixels, clamped to 0..W and 0..H.
struct head_detect_result_box_ {
    float x1, y1, x2, y2;
    float score;
};
static_assert(sizeof(head_detect_result_box_) == 20, "box layout");

// Centre and size as fractions of the input.
struct head_candidate_t {
    float x, y, w, h;
    float score;
    float score2;
    int32_t classes;
    int32_t sort_key;
};

constexpr int kHeadLevels = 3;

// Element type of an output as a run hands it over: raw unsigned bytes on
// hardware types 0 and 1, the model's own type otherwise.
inline uint32_t head_output_format(const info_t &info, cvx_hw_type_t hw) {
    return hw == 0 || hw == 1 ? static_cast<uint32_t>(NN_TENSOR_UINT8) : info.data_format;
}
constexpr int kHeadValuesPerAnchor = 5;

struct head_detect_network_t {
    nn_instance_t *instance;
    void *context;
    int width, height;  // the model's input
    __nn_input input;
    nn_output_config_t output_request;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    cvx_hw_type_t hw_type;
    head_detect_result_box_ *boxes;
    int capacity;
    int count;
    carperson_timer_t timer;
    int profile_enable;
    int memory_mode;  // how the input buffers were made
};

head_detect_network_t *head_detect_network_init(const char *model_dir, int mode, int capacity);
int head_detect_network_process(head_detect_network_t *net, cv::Mat *image, head_detect_param_t param);
void head_detect_network_deinit(head_detect_network_t *net);
// Appends the candidates of one run's outputs (in the order the model gives
// its outputs: stride 8, 16, 32).
void decode_v2(const head_detect_network_t *net, const __nnout *outputs, head_detect_param_t param,
               std::vector<head_candidate_t> *candidates);
int PostProcessHeadDetect(const head_detect_network_t *net, const __nnout *outputs, head_detect_result_box_ *boxes,
                          int *count, head_detect_param_t param);

constexpr int kHeadReidValues = 128;
constexpr int kHeadReidFeatureLength = 140;
constexpr int kHeadReidSide = 64;

struct head_reid_network_t {
    nn_instance_t *instance;
    void *context;
    __nn_input input;
    nn_output_config_t output_request;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    carperson_timer_t timer;
    int memory_mode;
    int profile_enable;
    float feature[kHeadReidFeatureLength];  // the first 128 set by a run, the rest 0
};

head_reid_network_t *head_reid_network_init(const char *model_dir);
// 0 with the feature set, or -1 with an all-zero feature.
int head_reid_network_process(head_reid_network_t *net, cv::Mat *image);
void head_reid_network_deinit(head_reid_network_t *net);
