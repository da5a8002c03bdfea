// The per-face networks of the face family: recognition and
// re-identification features (face_feature_network.cpp), 106-point landmarks
// (face_landmark_network.cpp), head pose (face_pose_network.cpp) and blur
// (face_blur_network.cpp). Each wraps one model of the model folder; none of
// them locks: the family guards each with its registry slot's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t: the wrappers' perf monitor
#include "qvo_iva_face.h"
#include "qvo_nn_types.h"

constexpr int kFaceAlignSize = 112;
constexpr int kFaceAlignBytes = kFaceAlignSize * kFaceAlignSize * 3;  // 37632
constexpr int kFaceReidMaxFaces = 100;
constexpr int kFaceReidFeatureDim = 524;  // the tracker's feature length

struct face_recogv2_network_t {
    qvo_iva_face_feature_t feat;
    int32_t out_zp;
    float out_scale;
    int32_t out_count;
    int32_t created;
    void *nn_module;
    __nn_input input;
    nn_output_config_t output_req;
    carperson_timer_t perf;
    __cvx_memory_data_t mem;
    cvx_platform_info_t platform;
    int32_t own_input;
    nn_instance_t *nn;
    tensor_info *input_info;
    tensor_info *output_info;
    int32_t profile_en;
};

struct face_reidv2_network_t {
    int32_t batch;
    qvo_iva_face_feature_t feat[kFaceReidMaxFaces];
    float feat_f[kFaceReidMaxFaces][kFaceReidFeatureDim];
    float face_score[kFaceReidMaxFaces];
    float face_nomask_prob[kFaceReidMaxFaces];
    int32_t out_zp;
    float out_scale;
    int32_t created;
    void *nn_module;
    __nn_input input;
    nn_output_config_t output_req;
    carperson_timer_t perf;
    __cvx_memory_data_t mem;
    cvx_platform_info_t platform;
    int32_t own_input;
    nn_instance_t *nn;
    tensor_info *input_info;
    tensor_info *output_info;
    int32_t profile_en;
};

struct face_landmark_network_t {
    float values[212];
    int32_t created;
    carperson_timer_t perf;
    int32_t out_zp;
    float out_scale;
    void *nn_module;
    __nn_input input;
    __cvx_memory_data_t mem;
    cvx_platform_info_t *platform;
    nn_profile_info_t profile;
    int32_t own_input;
    nn_instance_t *nn;
    nn_output_config_t output_req;
};

struct face_pose_network_t {
    float pose[3];
    float raw[62];
    int32_t created;
    __nn_input input;
    nn_output_config_t output_req;
    carperson_timer_t perf;
    __cvx_memory_data_t mem;
    cvx_platform_info_t platform;
    int32_t own_input;
    nn_instance_t *nn;
    int32_t profile_en;
};

struct face_blurv2_network_t {
    float tile_score;
    float blur;
    int32_t created;
    void *nn_module;
    __nn_input input;
    nn_output_config_t output_req;
    carperson_timer_t perf;
    __cvx_memory_data_t mem;
    cvx_platform_info_t platform;
    int32_t own_input;
    nn_instance_t *nn;
    tensor_info *input_info;
    tensor_info *output_info;
    int32_t profile_en;
    int32_t max_tiles_x, max_tiles_y;
};

face_recogv2_network_t *face_recogv2_network_init(const char *model_dir, int32_t recog_mode);
int face_recogv2_network_process(face_recogv2_network_t *net, cv::Mat &face);
void face_recogv2_network_deinit(face_recogv2_network_t *net);

face_reidv2_network_t *face_reidv2_network_init(const char *model_dir);
int face_reidv2_network_process(face_reidv2_network_t *net, std::vector<cv::Mat> &faces);
void face_reidv2_network_deinit(face_reidv2_network_t *net);

int align_face_112(const cv::Mat &src, const std::vector<cv::Point_<float>> &points, cv::Mat &dst);

face_landmark_network_t *face_landmark_network_init(const char *model_dir);
int face_landmark_network_process(face_landmark_network_t *net, cv::Mat &image,
                                  std::vector<cv::Point_<float>> &points);
void face_landmark_network_deinit(face_landmark_network_t *net);
int iva_face_landmark_keypoints_detect_v2(qvo_iva_face_struct *handle, cv::Mat &frame,
                                          const qvo_iva_face_node_t &node,
                                          std::vector<cv::Point_<float>> &points);

face_pose_network_t *face_pose_network_init(const char *model_dir);
int face_pose_network_process(face_pose_network_t *net, cv::Mat &crop);
void face_pose_network_postprocess(face_pose_network_t *net);
void calc_pose(const float *params, float *angles);
// The network's first twelve outputs that give these projection parameters
// (the inverse of the output normalisation), for fixtures of chosen poses.
void face_pose_network_raw_of(const float *params, float *raw);
void face_pose_network_deinit(face_pose_network_t *net);
int iva_face_pose_detect(qvo_iva_face_struct *handle, cv::Mat &frame, qvo_iva_face_node_t &node);

face_blurv2_network_t *face_blurv2_network_init(const char *model_dir);
int face_blurv2_network_process(face_blurv2_network_t *net, const cv::Mat &face);
void face_blurv2_network_deinit(face_blurv2_network_t *net);
int iva_face_blur_detect(qvo_iva_face_struct *handle, cv::Mat &frame, qvo_iva_face_node_t &node);

// The crops the landmark and pose steps cut, for their tests: the source
// square of a face box and the padded copy where it leaves the frame.
cv::Mat face_landmark_crop(const cv::Mat &frame, const cv::Rect2f &face_rect, float *cx, float *cy, float *s);
cv::Mat face_pose_crop(const cv::Mat &frame, const cv::Rect2f &det_rect, cv::Rect *square);
// Tile rectangles of one blur process over an image of `cols` x `rows`.
std::vector<cv::Rect> face_blur_tiles(int cols, int rows, int max_x, int max_y, bool *none);

// A debug picture as JPEG under the root: `dir` made 0755, the file 0644.
void face_debug_jpeg(cv::Mat &image, const char *dir, const std::string &board_path);

// The tracking stage: aligned crops, re-identification, tracker.
int iva_reid_and_tracking_process_v2(qvo_iva_face_struct *handle, const cv::Mat &img,
                                     std::vector<qvo_iva_face_node_t> *nodes);
