// The two-class detection model "carperson_detectv2.nb" (class 0 car, class 1
// person): the person and the car wrappers and decoders, one implementation
// with the family's differences as parameters (carperson_detect.cpp).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "qvo_nn_types.h"

// Declares two parallel sets of C-linkage functions, one for persons and one for cars, over a
// single network record template. An init call returns the record for a model directory, process
// takes that record with one image and the thresholds, and deinit takes it last. The decoders also
// stand alone, taking raw outputs and their scaling values as arguments.
struct person_detect_param_t {
    float conf_threshold;
    float nms_threshold;
};
// An alias, not a new type: overloads cannot tell the two apart, unlike the box structs below.
typedef person_detect_param_t car_detect_param_t;

struct person_detect_result_box_ {
    int32_t x1, y1, x2, y2;
    float score;
};
struct car_detect_result_box_ {
    int32_t x1, y1, x2, y2;
    float score;
};
// Five 4-byte fields without padding; 200 boxes of 20 bytes give the 4000-byte area, so an added
// field stops the build here.
static_assert(sizeof(person_detect_result_box_) == 20 && sizeof(car_detect_result_box_) == 20, "box layout");

constexpr int kCarPersonMaxBoxes = 200;  // 4000-byte result area
constexpr int kCarPersonInputWidth = 512;
constexpr int kCarPersonInputHeight = 288;
// Spelled out rather than derived: a change to the width or height above must be repeated here
// (now 442368 bytes).
constexpr int kCarPersonInputBytes = 512 * 288 * 3;

// The stage timer of a wrapper (behaves as NNBaseNetwork's perf monitor).
struct carperson_timer_t {
    // Other families' network records embed this struct by value, so a changed field alters their
    // layout too.
    int frames;
    int enable;
    int step;
    // Room for 20 readings a frame, the bound for stamp_count.
    int64_t stamps[20];
    int64_t sums[20];
    char label[300];
    int stamp_count;
};

// Box only sets the type of the boxes pointer; the other fields are the same for both.
template <class Box>
struct carperson_detect_network_t {
    int initialised;
    unsigned count;
    void *context;
    nn_instance_t *instance;
    Box *boxes;
    float scales[3];       // slot 0 holds output 2
    float zero_points[3];  // likewise
    __nn_input input;
    carperson_timer_t timer;
    __cvx_memory_data_t memory;
    nn_output_config_t output_request;
    cvx_platform_info_t platform;
    int memory_mode;
};
typedef carperson_detect_network_t<person_detect_result_box_> person_detect_network_t;
typedef carperson_detect_network_t<car_detect_result_box_> car_detect_network_t;

// Exported under plain names.
extern "C" {
person_detect_network_t *person_detect_network_init(const char *model_dir);
int person_detect_network_process(person_detect_network_t *net, cv::Mat *image, person_detect_param_t param);
void person_detect_network_deinit(person_detect_network_t *net);
// No capacity is passed for boxes, so the caller must size the buffer, as kCarPersonMaxBoxes does
// for the result area.
int qvo_PostProcessPersonDetect_fast(const __nnout *outputs, person_detect_result_box_ *boxes, unsigned *count,
                                     person_detect_param_t param, float *scales, float *zero_points,
                                     info_t *output_infos, const cvx_hw_type_t &hw_type);

car_detect_network_t *car_detect_network_init(const char *model_dir);
int car_detect_network_process(car_detect_network_t *net, cv::Mat *image, car_detect_param_t param);
void car_detect_network_deinit(car_detect_network_t *net);
int qvo_PostProcessCarDetect_fast(const __nnout *outputs, car_detect_result_box_ *boxes, unsigned *count,
                                  car_detect_param_t param, float *scales, float *zero_points,
                                  info_t *output_infos, const cvx_hw_type_t &hw_type);
}
