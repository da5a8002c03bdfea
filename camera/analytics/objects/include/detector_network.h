// Networks of the single-class detector families: one wrapper and one
// decoder body for all five, the members' differences held as data in a
// member table (detector_members.cpp).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t
#include "qvo_nn_types.h"

struct detector_detect_param_t {
    float score_thresh;
    float nms_thresh;  // overlap above which the weaker box of a class is dropped
};
typedef detector_detect_param_t cigarette_detect_param_t;
typedef detector_detect_param_t catdog_detect_param_t;
typedef detector_detect_param_t mouse_detect_param_t;
typedef detector_detect_param_t phone_detect_param_t;
typedef detector_detect_param_t fire_detect_param_t;
typedef detector_detect_param_t Ebike_detect_param_t;

// Corners in network-input pixels (may lie outside it).
struct detector_result_box_ {
    int32_t x1, y1, x2, y2;
    float score;
    int32_t class_id;
};
typedef detector_result_box_ cigarette_detect_result_box_;
typedef detector_result_box_ catdog_detect_result_box_;
typedef detector_result_box_ mouse_detect_result_box_;
typedef detector_result_box_ phone_detect_result_box_;
typedef detector_result_box_ fire_detect_result_box_;
typedef detector_result_box_ Ebike_detect_result_box_;
static_assert(sizeof(mouse_detect_result_box_) == 24, "box layout");

constexpr int kDetectorMaxBoxes = 200;
constexpr int kDetectorMaxLevels = 4;
constexpr int kDetectorMaxClasses = 3;

// One member of the five: what its network, decoder and family differ in.
struct DetectorMember {
    const char *family;      // "mouse": the word of the messages
    const char *model_file;  // "mouse_detect.nb"
    int width, height;       // network input
    int levels;              // grid levels, strides 32, 16, ... coarsest first
    int classes;             // at most kDetectorMaxClasses
    bool phone_boxes;             // the phone formula: pixels, squared-sigmoid sizes
    const float (*anchors)[2];    // 3 x levels pairs, slot 0 first
    const char *alias;            // printed with the timing lines
    const char *setup_log_env;    // output descriptions at set-up
    const char *perf_env, *perf_step_env;
    const char *box_log_env;      // one line per kept box of detect
    const char *init_fail;        // closing set-up failure line, or null

    int Stride(int level) const { return 32 >> level; }
    int Columns(int level) const { return width / Stride(level); }
    int Rows(int level) const { return height / Stride(level); }
    int Channels() const { return 5 + classes; }
    // The anchor pair of level l, slot a: the coarsest level takes the last three.
    const float *Anchor(int level, int a) const { return anchors[3 * (levels - 1 - level) + a]; }
};

extern const DetectorMember kCigaretteMember, kCatdogMember, kMouseMember, kPhoneMember, kFireMember, kEbikeMember;

struct detector_network_t {
    int ready;
    int count;
    nn_instance_t *instance;  // tensor record of init_vontuk_network
    void *context;            // the model instance
    detector_result_box_ *boxes;  // kDetectorMaxBoxes, zeroed at every run
    nn_output_config_t output_request;
    carperson_timer_t timer;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    __nn_input input;
    float scales[kDetectorMaxLevels];       // slot 0: the coarsest level
    float zero_points[kDetectorMaxLevels];  // likewise
    int memory_mode;                        // how the input buffers were made
};
typedef detector_network_t cigarette_detect_network_t;
typedef detector_network_t catdog_detect_network_t;
typedef detector_network_t mouse_detect_network_t;
typedef detector_network_t phone_detect_network_t;
typedef detector_network_t fire_detect_network_t;
typedef detector_network_t Ebike_detect_network_t;

detector_network_t *detector_network_init(const DetectorMember &member, const char *model_dir);
int detector_network_process(const DetectorMember &member, detector_network_t *net, cv::Mat *image,
                             detector_detect_param_t param);
void detector_network_deinit(const DetectorMember &member, detector_network_t *net);

// The member's decoder on one run's outputs: at most kDetectorMaxBoxes boxes.
int detector_decode(const DetectorMember &member, const __nnout *outputs, detector_result_box_ *boxes,
                    unsigned *count, detector_detect_param_t param, const float *scales, const float *zero_points,
                    const info_t *output_infos, cvx_hw_type_t hw_type);

extern "C" {
#define DETECTOR_NETWORK_API(F, DECODER)                                                                          \
    F##_detect_network_t *F##_detect_network_init(const char *model_dir);                                         \
    int F##_detect_network_process(F##_detect_network_t *net, cv::Mat *image, F##_detect_param_t param);          \
    void F##_detect_network_deinit(F##_detect_network_t *net);                                                    \
    int DECODER(const __nnout *outputs, F##_detect_result_box_ *boxes, unsigned *count, F##_detect_param_t param, \
                float *scales, float *zero_points, info_t *output_infos, const cvx_hw_type_t &hw_type);
DETECTOR_NETWORK_API(cigarette, qvo_PostProcessCigaretteDetect_fast)
DETECTOR_NETWORK_API(catdog, qvo_PostProcessCatdogDetect_fast)
DETECTOR_NETWORK_API(mouse, qvo_PostProcessMouseDetect_fast)
DETECTOR_NETWORK_API(phone, qvo_PostProcessPlayPhone_fast)
DETECTOR_NETWORK_API(fire, qvo_PostProcessFireDetect_fast)
DETECTOR_NETWORK_API(Ebike, qvo_PostProcessEbikeDetect_fast)
#undef DETECTOR_NETWORK_API
}
