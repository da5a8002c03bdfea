/*
 * libqvo_iva_cv: the person family (detection, tracking, move and stay
 * checks). All handles of a process share one detection and one
 * re-identification network.
 */
#ifndef QVO_IVA_PERSON_H
#define QVO_IVA_PERSON_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct qvo_iva_person_param {
    int32_t person_detect_enable = 1;
    int32_t person_tracking_enable = 1;
    int32_t person_moving_enable = 0;
    int32_t person_stay_detect_enable = 0;
    int32_t person_stay_sconds = 30;
    int32_t reserved = 100;
    float person_score_thresh = 0.35f;
    char model_dir[256] = "/etc/qvo_nndata/";
    std::vector<cv::Point2d> region_points;
};

struct qvo_iva_person_input_t {
    float scale = 1.0f;  // net_image pixels to frame pixels
    cv::Mat net_image;   // optional: the frame at 512 x 288, 8-bit BGR
    cv::Mat frame;       // 8-bit BGR
};

struct qvo_iva_person_node_t {
    int32_t move_state;  // 1 moving, -1 not
    int32_t stay_state;  // 1 staying, -1 not
    int32_t track_id;
    int32_t det_index;
    cv::Rect2d box;
};

struct person_detection_t {
    float score;
    cv::Rect2d box;
    int32_t track_id;  // -2 no tracking ran, -1 no confirmed track
};

struct person_detect_ctx_t;
struct person_track_ctx_t;
struct qvo_iva_person_struct {
    person_detect_ctx_t *ctx_person_detect;
    person_track_ctx_t *ctx_person_track;
};

extern "C" {
qvo_iva_person_struct *qvo_iva_person_init(const qvo_iva_person_param *param);
int qvo_iva_person_deinit(qvo_iva_person_struct *handle);
int qvo_iva_person_param_set(qvo_iva_person_struct *handle, const qvo_iva_person_param *param);
int qvo_iva_person_param_get(qvo_iva_person_struct *handle, qvo_iva_person_param *param);
int qvo_iva_person_detect(qvo_iva_person_struct *handle, qvo_iva_person_input_t *input,
                          std::vector<qvo_iva_person_node_t> *out);
void qvo_iva_person_clear(std::vector<qvo_iva_person_node_t> *out);

// The logic layer behind them.
qvo_iva_person_struct *iva_person_init(const qvo_iva_person_param *param);
int iva_person_deinit(qvo_iva_person_struct *handle);
int iva_person_param_set(qvo_iva_person_struct *handle, const qvo_iva_person_param *param);
int iva_person_param_get(qvo_iva_person_struct *handle, qvo_iva_person_param *param);
int iva_person_detect(qvo_iva_person_struct *handle, qvo_iva_person_input_t *input,
                      std::vector<person_detection_t> *detections, std::vector<qvo_iva_person_node_t> *nodes);
int iva_person_stay_detect(qvo_iva_person_struct *handle, std::vector<qvo_iva_person_node_t> *nodes, cv::Mat *frame);
int iva_person_move_detect(qvo_iva_person_struct *handle, std::vector<qvo_iva_person_node_t> *nodes);
}
// Exported under its C++ name.
int iva_person_param_init(qvo_iva_person_struct *handle, const qvo_iva_person_param &param);

#endif
