/*
 * libqvo_iva_cv: the pose family (body pose, tracking, fall detection). All
 * handles of a process share the pose networks, the re-identification
 * network and one tracker through one registry; detections of all handles
 * run one at a time.
 */
#ifndef QVO_IVA_POSE_H
#define QVO_IVA_POSE_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

struct qvo_iva_pose_param_t {
    int32_t detect_enable = 1;    // 0 is refused by init
    int32_t tracking_enable = 0;  // nodes get track ids
    int32_t fall_det_enable = 0;  // nodes get a fall judgement
    float fall_sensitivity = 0.1f;
    int32_t detect_mode = 0;  // 0 multi-person 512x288, 1 single-person 192x192, 2 heatmap 512x288
    float pose_score_thresh = 0.2f;
    float detect_score_thresh = 0.15f;  // per keypoint
    int32_t detect_size_thresh = 50;    // smallest box side, frame pixels
    char model_path[256] = "/etc/qvo_nndata/";
    int32_t fixed_crop_enable = 0;
    std::vector<cv::Point> crop_region;  // frame pixels; used with three points or more
    int32_t dynamic_crop_enable = 0;
};

struct qvo_iva_pose_input_t {
    cv::Mat image;  // optional: the frame scaled by 1/scale, exactly the network input size
    float scale = 0.0f;
    int32_t pad_top = 0;   // rows above the scaled frame inside `image`
    int32_t pad_left = 0;  // columns left of it
    cv::Mat frame;         // 8-bit BGR, required
};

struct body_keypoints {
    int32_t x;
    int32_t y;
    float score;
};

constexpr int kPoseNodeKeypoints = 18;  // the 17 body keypoints and the head top

struct qvo_iva_pose_node_t {
    body_keypoints keypoints[kPoseNodeKeypoints] = {};
    int32_t track_id = -1;
    cv::Rect2d box;
    float score = 0.0f;
    int32_t fall_state = -1;   // 2 fallen, -1 none found
    float torso_angle = 0.0f;  // degrees from the vertical
    float leg_angle = 0.0f;
    float torso_rate = 0.0f;  // degrees per second, tracked nodes
    float leg_rate = 0.0f;
};

struct pose_nn_struct;

extern "C" {
pose_nn_struct *qvo_iva_pose_init(const qvo_iva_pose_param_t *param);
int qvo_iva_pose_param_get(pose_nn_struct *handle, qvo_iva_pose_param_t *param);
int qvo_iva_pose_param_set(pose_nn_struct *handle, const qvo_iva_pose_param_t *param);
int qvo_iva_pose_deinit(pose_nn_struct *handle);
int qvo_iva_pose_detect(pose_nn_struct *handle, const qvo_iva_pose_input_t *input,
                        std::vector<qvo_iva_pose_node_t> *nodes);
void qvo_iva_pose_clear(std::vector<qvo_iva_pose_node_t> *nodes);
}

#endif
