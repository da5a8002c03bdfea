/*
 * libqvo_iva_cv: the face family. One handle per parameter record; all
 * handles of a process share each network through one registry. Per frame
 * the camera hands an input record and reads back a vector of face nodes.
 */
#ifndef QVO_IVA_FACE_H
#define QVO_IVA_FACE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_face_feature.h"

// Defaults are the values the camera application sets.
struct qvo_iva_face_recog_param_t {
    int32_t recog_mode = 0;  // -1: features from the re-identification network
    int32_t recog_use_better_lm = 0;
    float recog_nomask_score_thresh = 0.55f;
    float recog_mask_score_thresh = 0.10f;
    float recog_nomask_similar_thresh = 0.60f;
    float recog_mask_similar_thresh = 0.30f;
    int32_t recog_matched_numlimit = -1;
    int32_t recog_face_size_thresh = 64;
};

struct qvo_iva_face_detect_param_t {
    int32_t fd_method = 1;  // 0: 512x288, 1: 768x448, 2: 1024x576
    float detect_score_thresh = 0.50f;
    float detect_ignore_face_size = 0.0f;
    float detect_ignore_eye_distance = 0.0f;
    int32_t reserved = 0;
};

struct qvo_iva_face_param_t {
    int32_t recog_enable = 0;
    qvo_iva_face_recog_param_t recog_param;
    int32_t fdetect_enable = 1;
    qvo_iva_face_detect_param_t detect_param;
    int32_t fatt_enable = 0;
    int32_t fmask_det_enable = 0;
    int32_t fnose_det_enable = 0;
    int32_t fatt_update_steps = 10;
    int32_t fatt_smooth_enable = 1;
    int32_t landmark_enable = 0;
    int32_t tracking_enable = 1;
    int32_t fstereo_enable = 0;
    int32_t fpose_enable = 0;
    int32_t fblur_enable = 0;
    int32_t fblur_grid_max = 1;
    float upload_score_thresh0 = 0.01f;
    float upload_score_thresh1 = 0.0f;
    int32_t upload_mode = -1;
    float focal_length = 1062.0f;
    char model_path[256] = "/etc/qvo_nndata/";
};

struct qvo_iva_face_input_t {
    cv::Mat det_img;          // optional: the frame at the detector input size
    float det_scale = -1.0f;  // det_img pixels to frame pixels
    cv::Mat img;              // the frame, 8-bit BGR
    cv::Mat ir_img;           // infrared frame (liveness only)

    qvo_iva_face_input_t() = default;
    ~qvo_iva_face_input_t() {
        ir_img.release();
        img.release();
        det_img.release();
    }
};

// Five detector landmarks: the eyes, the nose tip, the mouth corners.
struct face_points_t {
    float x[5];
    float y[5];
};

struct qvo_iva_face_attrib_t {
    int32_t gender = -1;
    float age = -1.0f;
    int32_t glass = -1;
    int32_t mask = -1;
    int32_t hat = -1;
    int32_t nose = -1;
};

// Boxes are x, y (top-left), width, height in frame pixels.
struct qvo_iva_face_node_t {
    cv::Rect2f face_rect;
    float score = 0.0f;
    cv::Rect2f det_rect;
    face_points_t points = {};
    float eye_distance = 0.0f;
    float point_conf[2] = {0.0f, 0.0f};
    int32_t move_dir = 0;
    float pose[3] = {0.0f, 0.0f, 0.0f};
    cv::Rect2f crop_rect;
    float quality = 0.0f;
    float blur = 0.0f;
    int32_t track_id = -1;
    std::vector<cv::Point2f> keypoints;
    std::vector<uint8_t> frame_jpeg;
    std::vector<uint8_t> face_jpeg;
    int32_t upload_flag = 0;
    int32_t timestamp[2] = {0, 0};  // seconds, microseconds
    int32_t live = 0;
    uint8_t recognized = 0;
    int32_t match_index = -1;
    float similarity = -1.0f;
    cv::Mat face_img;
    qvo_iva_face_feature_t feature = {};
    float distance = -1.0f;
    int32_t register_window = -1;
    uint8_t register_done = 0;
    qvo_iva_face_attrib_t attrib;
};

struct face_ctx;
struct face_track_ctx;
class FaceAttV2Classifer;
struct qvo_iva_face_struct {
    face_ctx *ctx_fd = nullptr;
    face_track_ctx *track_ctx = nullptr;
    FaceAttV2Classifer *att_classifier = nullptr;
};

extern "C" {
qvo_iva_face_struct *qvo_iva_face_init(const qvo_iva_face_param_t *param);
int qvo_iva_face_deinit(qvo_iva_face_struct *handle);
int qvo_iva_face_param_get(qvo_iva_face_struct *handle, qvo_iva_face_param_t *param);
int qvo_iva_face_param_set(qvo_iva_face_struct *handle, const qvo_iva_face_param_t *param);
int qvo_iva_face_detect(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                        std::vector<qvo_iva_face_node_t> *nodes);
int qvo_iva_face_detect_live(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                             std::vector<qvo_iva_face_node_t> *nodes);
int qvo_iva_face_clear(std::vector<qvo_iva_face_node_t> *nodes);
int qvo_iva_face_compute(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                         std::vector<qvo_iva_face_node_t> *nodes);
int qvo_iva_face_recog_set_gallery(qvo_iva_face_struct *handle, const void *records, int count,
                                   int signed_flag);
int qvo_iva_feat_short2uint8(qvo_iva_face_struct *handle, const int16_t *feature, uint8_t *record);
int qvo_iva_face_similarity_u8(const uint8_t *probe, const uint8_t *records, int count, float *out);
cv::Point2f *qvo_iva_gen_forehead_landmark(cv::Point2f *out, const std::vector<cv::Point2f> &landmarks);
int qvo_iva_face_register_by_camera(qvo_iva_face_struct *handle, const qvo_iva_face_input_t *input,
                                    std::vector<qvo_iva_face_node_t> *nodes);
int qvo_iva_face_register_by_camera_reset(qvo_iva_face_struct *handle);
}

#endif
