// The hand family's networks: the detector in two sizes ("hand_detect_512.nb"
// 512 x 288, "hand_detect_1024.nb" 1024 x 576), the gesture classifier
// ("hand_class2_binary.nb", ten classes on a 128 x 128 crop), the
// single-class decoder, and `Hands`, which follows boxes from frame to frame
// and marks swipes.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t
#include "detector_network.h"  // DetectorMember
#include "qvo_nn_types.h"

extern const DetectorMember kHand512Member, kHand1024Member;

constexpr int kHandClasses = 10;
constexpr int kHandClassSide = 128;
constexpr int kHandClassInputBytes = kHandClassSide * kHandClassSide * 3;
constexpr float kHandNmsThresh = 0.4f;

struct hand_detect_network_t {
    int initialised;
    void *context;
    carperson_timer_t timer;
    nn_instance_t *instance;
    float scales[3];       // slot 0: stride 32, 1: stride 16, 2: stride 8
    float zero_points[3];  // likewise
    int input_width, input_height, input_channels;
    __nn_input input;
    __cvx_memory_data_t memory;
    nn_output_config_t output_request;
    cvx_platform_info_t platform;
    int memory_mode;       // how init_vontuk_network made the input buffers
    float conf_threshold;  // set by the hand logic before every run
    int profile_enable;
};

struct hand_class_network_t {
    int class_count;      // 10 after a run
    float *class_scores;  // kHandClasses
    int initialised;
    int8_t best_class;
    float best_score;
    __nn_input input;
    nn_output_config_t output_request;  // all zero: float32 output
    carperson_timer_t timer;
    void *context;
    nn_instance_t *instance;
    tensor_info in_info, out_info;
    __cvx_memory_data_t memory;
    cvx_platform_info_t platform;
    int profile_enable;
};

// Centre and size, relative to the network input.
struct hand_box_ {
    float x, y, w, h;
};

struct hand_detection_ {
    hand_box_ box;
    float score;  // class score times objectness, or 0
    float objectness;
    int class_count;
    int sort_class;
};

// One hand of a frame in frame pixels.
struct hand_node_t {
    cv::Rect2f box;
    cv::Mat crop;  // empty
    float score;
    int32_t direction;  // 0 none, 1 toward smaller x, 2 larger x, 3 smaller y, 4 larger y
    int32_t track_id;   // -1
};

// The process's hands from frame to frame, for the swipe marks. One thread
// at a time: the hand logic calls it under its detection lock.
class Hands {
public:
    struct Hand {
        int32_t direction;
        int32_t state;  // 0 unmatched, 1 matched by overlap, 2 by distance
        cv::Rect2f box;
        cv::Rect2f ref_box;  // the swipe is measured from it
    };

    static Hands &GetInstance();
    ~Hands();
    Hands(const Hands &) = delete;
    Hands &operator=(const Hands &) = delete;

    // One frame's new nodes: sets their direction and rebuilds the lists.
    void Update(hand_node_t *nodes, size_t count);
    // Forgets every hand (tests, a new stream).
    void Reset();

    std::vector<Hand> hands;
    std::vector<Hand> next_hands;
    int active_frames = 0;
    std::vector<int> matched;

private:
    Hands() = default;
    static int32_t Follow(Hand &h, hand_node_t &n);
};

extern "C" {
hand_detect_network_t *QVO_hand_detect_network_init(const char *model_dir, int size);
int QVO_hand_detect_network_process(hand_detect_network_t *net, cv::Mat *image, cv::Mat *frame, int swipe,
                                    float scale, std::vector<hand_node_t> *nodes);
void QVO_hand_detect_network_deinit(hand_detect_network_t *net);

hand_class_network_t *QVO_hand_class_qvo_network_init(const char *model_dir);
int QVO_hand_class_qvo_network_process(hand_class_network_t *net, cv::Mat *image);
void QVO_hand_class_qvo_network_deinit(hand_class_network_t *net);

// Boxes of one detector run in frame pixels (frame bounds them): appended to
// nodes. Inputs other than 512 x 288 and 1024 x 576 have no grids: no hands.
int qvo_PostProcessQVOHand(const __nnout *outputs, cv::Mat frame, float scale,
                           std::vector<hand_node_t> &nodes, float *scales, float *zero_points,
                           int input_width, int input_height, info_t *output_infos, cvx_hw_type_t &hw_type,
                           float conf_threshold);

void do_nms_sort(hand_detection_ *items, int total, int classes, float nms_threshold);
int QVO_hand_nms_comparator(const void *a, const void *b);
float QVO_hand_overlap(float centre1, float size1, float centre2, float size2);
float QVO_hand_box_intersection(hand_box_ a, hand_box_ b);
float QVO_hand_box_union(hand_box_ a, hand_box_ b);
float QVO_hand_box_iou(hand_box_ a, hand_box_ b);

// Cell-anchors of one level whose stored objectness exceeds `thresh`:
// `data` holds columns x rows cells of 3 anchors x 6 values, planar on
// hardware types 0 and 1, interleaved on type 2.
int yolo_hand_num_detections(const uint8_t *data, int columns, int rows, int thresh, cvx_hw_type_t hw_type);
int QVO_hand_num_detections(const uint8_t *data, int columns, int rows, int thresh, cvx_hw_type_t hw_type);
// `count` zeroed candidates (free() them); `coords` above 4 is reported.
hand_detection_ *QVO_hand_make_network_boxes(int count, int coords);
// The decoder's box of one cell-anchor: `values` points at its box x value,
// `step` apart (planar: the cells of the level; interleaved: 1).
hand_box_ get_yolo_box_uint8(const uint8_t *values, int step, const float *anchor, int column, int row,
                             int columns, int rows, int input_width, int input_height, float scale,
                             float zero_point);
hand_box_ get_yolo_box_int8(const int8_t *values, int step, const float *anchor, int column, int row,
                            int columns, int rows, int input_width, int input_height, float scale,
                            float zero_point);
// Boxes of a network input that held the w x h image letterboxed (scaled to
// fit, centred) back to fractions of the image.
void correct_yolo_boxes(hand_detection_ *dets, int count, int w, int h, int netw, int neth);
}
