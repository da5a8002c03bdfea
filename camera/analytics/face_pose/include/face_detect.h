// The two face detectors: the stride-4 center-face heat-map detector
// (center_face_*.cpp) and the anchor-based V2 detector with five landmarks
// (face_detect_*.cpp), with the sort, suppression and squaring they share.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "carperson_detect.h"  // carperson_timer_t: the wrappers' perf monitor
#include "qvo_nn_types.h"

// One decoding candidate (21 words).
struct FaceInfo {
    float x1, y1, x2, y2;
    float landmark_x[5];
    float landmark_y[5];
    float landmark_score[5];
    float score;
    int32_t valid;
};
// One kept face: FaceInfo without `valid`.
struct CFaceInfo {
    float x1, y1, x2, y2;
    float landmark_x[5];
    float landmark_y[5];
    float landmark_score[5];
    float score;
};
static_assert(sizeof(FaceInfo) == 84 && sizeof(CFaceInfo) == 80, "face records");

// One output tensor of the center-face model.
struct center_face_output_t {
    void *data;
    float scale;
    uint32_t dims[4];
    int32_t zp;
};

constexpr int kCenterFaceMaxFaces = 30000;
constexpr int kCenterFaceMaxCandidates = 60000;

struct center_face_network_t {
    center_face_output_t heatmap;       // 1 channel
    center_face_output_t scale_map;     // log height, log width
    center_face_output_t offset_map;    // y offset, x offset
    center_face_output_t landmark_map;  // y0, x0, ... y4, x4
    CFaceInfo *faces;
    CFaceInfo *raw_boxes;
    FaceInfo *candidates;
    int32_t face_num;
    float score_thresh;
    int32_t created;
    int32_t frame_count;
    int64_t t_run, t_pre, t_post;
    nn_instance_t *nn;
    void *nn_module;
    __nn_input input;
    __cvx_memory_data_t mem;
    cvx_platform_info_t *platform;
    nn_profile_info_t profile;
    int32_t out_index[4];
};

struct face_detect_network_t {
    int32_t input_h, input_w;
    int32_t max_faces;
    CFaceInfo *faces;
    CFaceInfo *raw_boxes;
    FaceInfo *candidates;
    int32_t face_num;
    float score_thresh;  // written by the caller before each run
    float nms_thresh;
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

// Input size of a V2 mode (0: 512 x 288, 2: 1024 x 576, any other 768 x 448).
void face_detect_mode_size(int mode, int *width, int *height);

// Module-wide center-face values (written by every center-face init).
struct center_face_globals_t {
    int input_w, input_h;
    float score_thresh, nms_thresh;
};
center_face_globals_t center_face_globals();

extern "C" {
center_face_network_t *center_face_network_init(int32_t mode, const char *model_dir);
int center_face_network_process(center_face_network_t *net, cv::Mat &image);
void center_face_network_deinit(center_face_network_t *net);
void decode_u8(const uint8_t *heat, float heat_scale, int32_t heat_zp, const uint8_t *scale,
               float scale_scale, int32_t scale_zp, const uint8_t *offset, float offset_scale,
               int32_t offset_zp, const uint8_t *landmark, float landmark_scale, int32_t landmark_zp,
               FaceInfo *candidates, int32_t *count, float score_thresh, uint32_t dim0, uint32_t dim1,
               uint32_t dim2, uint32_t dim3);
void decode_i8(const int8_t *heat, float heat_scale, int32_t heat_zp, const int8_t *scale, float scale_scale,
               int32_t scale_zp, const int8_t *offset, float offset_scale, int32_t offset_zp,
               const int8_t *landmark, float landmark_scale, int32_t landmark_zp, FaceInfo *candidates,
               int32_t *count, float score_thresh, uint32_t dim0, uint32_t dim1, uint32_t dim2,
               uint32_t dim3);

face_detect_network_t *face_detect_network_init(int32_t mode, const char *model_dir);
int face_detect_network_process(face_detect_network_t *net, cv::Mat &image);
void face_detect_network_deinit(face_detect_network_t *net);
int face_detect_PostProcess_mode0(face_detect_network_t *net, __nnout *outputs);
}

// V2 decoding of the six outputs; exported under its C++ name.
void decode(face_detect_network_t *net, __nnout *outputs, tensor_info *infos, FaceInfo *candidates,
            int32_t *count, float score_thresh);
// Squaring against the module-wide center-face input size / the V2 record's.
void squareBox(CFaceInfo *faces, int32_t count);
void squareBox(face_detect_network_t *net, CFaceInfo *faces, int32_t count);

// Sort by score (highest first, stable), suppress overlaps above `thresh`
// (pixel-inclusive), keep at most `max_kept` in `faces` with their boxes in
// `raw_boxes`; returns the number kept.
int face_sort_and_suppress(FaceInfo *candidates, int count, float thresh, CFaceInfo *faces,
                           CFaceInfo *raw_boxes, int max_kept, bool copy_landmark_scores);
// Pixel-inclusive overlap of two boxes.
float face_box_overlap(const FaceInfo &a, const FaceInfo &b);
// Written by center-face init only.
void center_face_set_globals(const center_face_globals_t &g);
