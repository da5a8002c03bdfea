/*
 * libqvo_iva_cv: the single-class detector families: smoking (cigarette),
 * cats and dogs (catdog), rodents (mouse), phone use (phone) and fire. Each
 * judges every frame by itself; all handles of a family share one network.
 * The records have no defaults: every field comes from the caller.
 */
#ifndef QVO_IVA_DETECTOR_H
#define QVO_IVA_DETECTOR_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

// Parameter record of cigarette, catdog, mouse and phone.
struct qvo_iva_detector_param {
    int32_t detect_enable;  // 1: the handle loads and holds the family's network
    float score_thresh;     // minimum reported score, 0 to 1
    char model_path[256];   // model directory ending in "/", NUL-terminated
};
struct qvo_iva_cigarette_param : qvo_iva_detector_param {};
struct qvo_iva_catdog_param : qvo_iva_detector_param {};
struct qvo_iva_mouse_param : qvo_iva_detector_param {};
struct qvo_iva_phone_param : qvo_iva_detector_param {};

// Per-frame input of cigarette, catdog, mouse and phone.
struct qvo_iva_object_input_t {
    float scale;    // pixels of image to pixels of frame; read only with image
    cv::Mat image;  // optional: the frame scaled by 1/scale at the top-left of the network input
    cv::Mat frame;  // 8-bit BGR; bounds the boxes
};

// One reported box in frame pixels.
struct qvo_iva_detector_node_t {
    int32_t label;  // class id: 0, or 0/1 for catdog and fire
    float score;    // class probability times objectness
    cv::Rect2d box;
};
struct qvo_iva_cigarette_node_t : qvo_iva_detector_node_t {};
struct qvo_iva_catdog_node_t : qvo_iva_detector_node_t {};
struct qvo_iva_mouse_node_t : qvo_iva_detector_node_t {};
struct qvo_iva_phone_node_t : qvo_iva_detector_node_t {};
struct qvo_iva_fire_node_t : qvo_iva_detector_node_t {};

struct qvo_iva_fire_param_t {
    float score_thresh;
    float nms_thresh;
    std::vector<std::vector<cv::Point2d>> regions;  // polygons in frame pixels; empty: the whole frame
    char model_path[256];
    int32_t confirm_enable;  // non-zero: report only after two earlier frames with fire
};

struct qvo_iva_fire_input_t {
    cv::Mat frame;
    cv::Mat image;  // optional network image, 1024 x 576
    float scale;
};

// Opaque handles.
struct qvo_iva_cigarette_struct;
struct qvo_iva_catdog_struct;
struct qvo_iva_mouse_struct;
struct qvo_iva_phone_struct;
struct qvo_iva_fire_struct;

extern "C" {
#define QVO_IVA_DETECTOR_FAMILY(F, INPUT, PARAM)                                                                  \
    qvo_iva_##F##_struct *qvo_iva_##F##_init(const PARAM *param);                                                \
    int qvo_iva_##F##_detect(qvo_iva_##F##_struct *handle, const INPUT *input,                                   \
                             std::vector<qvo_iva_##F##_node_t> *out);                                            \
    int qvo_iva_##F##_clear(std::vector<qvo_iva_##F##_node_t> *out);                                            \
    int qvo_iva_##F##_deinit(qvo_iva_##F##_struct *handle);                                                      \
    int qvo_iva_##F##_param_set(qvo_iva_##F##_struct *handle, const PARAM *param);                               \
    int qvo_iva_##F##_param_get(qvo_iva_##F##_struct *handle, PARAM *param);
QVO_IVA_DETECTOR_FAMILY(cigarette, qvo_iva_object_input_t, qvo_iva_cigarette_param)
QVO_IVA_DETECTOR_FAMILY(catdog, qvo_iva_object_input_t, qvo_iva_catdog_param)
QVO_IVA_DETECTOR_FAMILY(mouse, qvo_iva_object_input_t, qvo_iva_mouse_param)
QVO_IVA_DETECTOR_FAMILY(phone, qvo_iva_object_input_t, qvo_iva_phone_param)
QVO_IVA_DETECTOR_FAMILY(fire, qvo_iva_fire_input_t, qvo_iva_fire_param_t)
#undef QVO_IVA_DETECTOR_FAMILY
}

#endif
