/*
 * libqvo_iva_cv: the head family. Finds heads in a frame, adds a
 * head-and-shoulder box below each and, with tracking, follows them with an
 * appearance feature of that box. All head handles share the networks.
 */
#ifndef QVO_IVA_HEAD_H
#define QVO_IVA_HEAD_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct qvo_iva_head_param_t {
    float score_thresh;
    int32_t detect_enable;    // must be 1 at init; 0 later makes detect do nothing
    int32_t tracking_enable;  // 1 at init: tracker and re-identification; can be switched off, not on
    int32_t detect_mode;      // at init: 0 the 512 model, any other value the 768 model
    char model_path[256];     // model directory ending in "/", NUL-terminated
};
static_assert(sizeof(qvo_iva_head_param_t) == 272, "head record layout");

struct qvo_iva_head_input_t {
    cv::Mat image;  // optional network image: the frame scaled by 1/scale at its top-left
    float scale;    // image pixels to frame pixels; the image is used when above 0
    cv::Mat frame;  // the full frame, 8-bit BGR
};

struct qvo_iva_head_node_t {
    float score;
    cv::Rect2d box;  // frame pixels
    int32_t track_id;  // -1: no tracking, not confirmed or no feature
    cv::Rect2d shoulder_box;
};

struct qvo_iva_head_struct;  // opaque

extern "C" {
qvo_iva_head_struct *qvo_iva_head_init(const qvo_iva_head_param_t *param);
int qvo_iva_head_deinit(qvo_iva_head_struct *handle);
int qvo_iva_head_param_set(qvo_iva_head_struct *handle, const qvo_iva_head_param_t *param);
int qvo_iva_head_param_get(qvo_iva_head_struct *handle, qvo_iva_head_param_t *param);
// Appends the frame's heads to out.
int qvo_iva_head_detect(qvo_iva_head_struct *handle, const qvo_iva_head_input_t *input,
                        std::vector<qvo_iva_head_node_t> *out);
int qvo_iva_head_clear(std::vector<qvo_iva_head_node_t> *out);
}

#endif
