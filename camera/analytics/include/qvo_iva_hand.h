/*
 * libqvo_iva_cv: hands. Each frame's hands with their gesture class (0 to 9,
 * from the classifier model), a track id and a swipe direction. All handles
 * of the process share the networks.
 */
#ifndef QVO_IVA_HAND_H
#define QVO_IVA_HAND_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// Supplied whole by the caller; no defaults.
struct qvo_iva_hand_param_t {
    int32_t detect_enable;       // 1: detect hands
    int32_t class_enable;        // 1: classify each hand's gesture
    int32_t landmark_enable;     // printed only
    int32_t detect_mode;         // 0: the 512 x 288 detector, 1: 1024 x 576; others refused
    int32_t class_mode;          // 0: create the gesture classifier
    int32_t tracking_enable;     // non-zero: track the hands
    float detect_score_thresh;   // detector threshold and minimum reported score
    float class_score_thresh;    // below it the class is reported as -1
    int32_t detect_size_thresh;  // minimum width and height of a reported hand (after a 10 % margin)
    char model_dir[256];         // ending in "/"
};

struct qvo_iva_hand_input_t {
    cv::Mat net_image;  // optional: the frame scaled to the detector's input size
    float scale;        // net_image pixels to frame pixels; read only when above 0
    cv::Mat frame;      // the full frame, 8-bit BGR
};

// Swipe directions.
enum {
    QVO_IVA_HAND_SWIPE_NONE = 0,
    QVO_IVA_HAND_SWIPE_LEFT = 1,   // toward smaller x
    QVO_IVA_HAND_SWIPE_RIGHT = 2,  // toward larger x
    QVO_IVA_HAND_SWIPE_UP = 3,     // toward smaller y
    QVO_IVA_HAND_SWIPE_DOWN = 4,   // toward larger y
};

struct qvo_iva_hand_result_t {
    float x, y, width, height;  // frame pixels
    float score;                // detection score
    float class_score;          // 0 until classified
    int32_t direction;          // QVO_IVA_HAND_SWIPE_*
    int32_t class_index;        // 0 to 9, or -1
    int32_t track_id;           // -1 until tracked
};

struct hand_nn_struct;  // opaque handle

extern "C" {
hand_nn_struct *qvo_iva_hand_init(qvo_iva_hand_param_t *param);
int qvo_iva_hand_deinit(hand_nn_struct *handle);
// Switches may only be turned off; detect_mode and class_mode keep their
// init values; the thresholds keep theirs.
int qvo_iva_hand_param_set(hand_nn_struct *handle, qvo_iva_hand_param_t *param);
int qvo_iva_hand_param_get(hand_nn_struct *handle, qvo_iva_hand_param_t *param);
int qvo_iva_hand_detect(hand_nn_struct *handle, qvo_iva_hand_input_t *input,
                        std::vector<qvo_iva_hand_result_t> *out);
void qvo_iva_hand_clear(std::vector<qvo_iva_hand_result_t> *out);
}

#endif
