// Networks of the single-class detector families: one wrapper and one
// decoder body for all five, the members' differences held as data in a
// member table (detector_members.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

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

// One cell-anchor above the objectness threshold.
struct DetectorCandidate {
    float x, y, w, h;  // centre and size: fractions of the input (phone: pixels)
    float probs[kDetectorMaxClasses];  // per class: score times objectness when above the threshold, else 0
    float objectness;
    int sort_class;
};

// The decoder's scan: every cell-anchor of the outputs whose stored
// objectness clears the threshold, slot by slot, coarsest level first.
void detector_candidates(const DetectorMember &member, const __nnout *outputs, float score_thresh,
                         const float *scales, const float *zero_points, const info_t *output_infos,
                         cvx_hw_type_t hw_type, std::vector<DetectorCandidate> &out);

// Suppression is quadratic: a flood of cells clearing the threshold (noise,
// a hostile model) must not stall the frame, so only the best of each class
// are compared and the rest dropped.
constexpr int kDetectorSuppressMax = 1000;

// Per-class suppression of the YOLO decoders: records of objectness 0 go
// behind unsorted; for each class the rest are sorted by `compare` (which
// reads sort_class) and every later record overlapping a kept one by more
// than `thresh` loses its score. score(record, k) is the class-k score.
template <class T, class Score, class Overlap>
void detector_suppress(T *c, int total, int classes, float thresh, int (*compare)(const void *, const void *),
                       Score score, Overlap overlap) {
    int j = total - 1;
    for (int i = 0; i <= j;) {
        if (c[i].objectness == 0) {
            std::swap(c[i], c[j]);
            --j;
        } else {
            ++i;
        }
    }
    const int front = j + 1;
    for (int k = 0; k < classes; ++k) {
        for (int i = 0; i < front; ++i)
            c[i].sort_class = k;
        if (front > 0)
            qsort(c, front, sizeof(T), compare);
        const int compared = std::min(front, kDetectorSuppressMax);
        for (int i = 0; i < front; ++i) {
            if (score(c[i], k) == 0)
                continue;
            if (i >= kDetectorSuppressMax) {
                score(c[i], k) = 0;
                continue;
            }
            for (int q = i + 1; q < compared; ++q)
                if (score(c[q], k) != 0 && overlap(c[i], c[q]) > thresh)
                    score(c[q], k) = 0;
        }
    }
}

// Rounded half away from zero; a corner a hostile model sends to infinity
// saturates instead of overflowing the conversion.
inline int32_t detector_corner(float v) {
    const float r = std::round(v);
    if (!(r > -2147483648.0f))
        return r != r ? 0 : std::numeric_limits<int32_t>::min();
    if (r >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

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
