/*
 * libqvo_iva_cv: the e-bike family. Three classes from one network (which
 * object each id stands for is the model's), filtered by area, border, class
 * and regions; with tracking, each track's class is decided by a vote over
 * its first three confirmed frames. All e-bike handles share the network.
 * The records have no defaults: every field comes from the caller.
 */
#ifndef QVO_IVA_EBIKE_H
#define QVO_IVA_EBIKE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct qvo_iva_Ebike_param_t {
    float score_thresh;
    float nms_thresh;         // per class in the decoder, across classes in detect
    int32_t tracking_enable;  // fixed at init
    std::vector<std::vector<cv::Point2d>> regions;  // polygons in frame pixels; empty: the whole frame
    int32_t class0_enable;    // 1: class 0 reported
    int32_t class1_enable;
    int32_t class2_enable;
    char model_path[256];     // fixed at init
    float area_ratio_thresh;  // boxes covering less of the frame are dropped
    int32_t border_filter_enable;  // drop boxes within 1% of the frame width of an edge
};

struct qvo_iva_Ebike_input_t {
    cv::Mat frame;  // 8-bit BGR
    cv::Mat image;  // optional network image, 512 x 288; used whenever it has data
    float scale;    // image pixels to frame pixels
};

struct qvo_iva_Ebike_node_t {
    int32_t label;  // class 0, 1 or 2; with tracking the track's decided class
    float score;
    cv::Rect2d box;    // frame pixels
    int32_t track_id;  // -1: no tracking, not confirmed or class not yet decided
};

struct qvo_iva_Ebike_struct;  // opaque

extern "C" {
qvo_iva_Ebike_struct *qvo_iva_Ebike_init(const qvo_iva_Ebike_param_t *param);
// Empties and fills out.
int qvo_iva_Ebike_detect(qvo_iva_Ebike_struct *handle, const qvo_iva_Ebike_input_t *input,
                         std::vector<qvo_iva_Ebike_node_t> *out);
int qvo_iva_Ebike_clear(std::vector<qvo_iva_Ebike_node_t> *out);
int qvo_iva_Ebike_deinit(qvo_iva_Ebike_struct *handle);
int qvo_iva_Ebike_param_set(qvo_iva_Ebike_struct *handle, const qvo_iva_Ebike_param_t *param);
int qvo_iva_Ebike_param_get(qvo_iva_Ebike_struct *handle, qvo_iva_Ebike_param_t *param);
}

#endif
