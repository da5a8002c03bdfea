// Identities of tracked faces (face_recog.cpp, face_similarity.cpp): the
// similarity of feature records and its remap, the feature of an aligned
// face, the per-handle recognition stage with its vote buffers; the
// still-image feature (face_compute.cpp) and guided registration by camera
// (face_register.cpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_face.h"

constexpr int kRecogRingMax = 100;
constexpr int kRecogUndecided = -100;

// Scores of the probe against `count` records laid out back to back as their
// stored bytes (524 each), remapped. Null pointers write nothing.
void iva_face_similarity_bytes(const uint8_t *probe, const uint8_t *gallery, int count, float *scores);
void iva_face_similarity_u8_v2(const qvo_iva_face_feature_t *probe, const qvo_iva_face_feature_t *gallery,
                               int count, float *scores);
// Raw cosine to the camera's similarity scale, in place.
void enlarge_face_similarity(float *scores, int count);
// Exact 32-bit dot product of two 512-byte value arrays.
uint32_t face_feature_dot_u8(const uint8_t *a, const uint8_t *b);

int iva_feat_short2uint8(qvo_iva_face_struct *face, const int16_t *src, qvo_iva_face_feature_t *dst);
int iva_face_recognition_only_v2(qvo_iva_face_struct *face, cv::Mat &face112, qvo_iva_face_feature_t *dst,
                                 int use_reid);
int iva_face_recognize_v2(qvo_iva_face_struct *face, cv::Mat &frame, qvo_iva_face_node_t &node,
                          int use_better_lm, qvo_iva_face_feature_t *dst, int use_reid);
int iva_face_recog_set_gallery(qvo_iva_face_struct *face, const void *data, int count, int signed_flag);

// Votes of one track.
struct recog_node_t {
    int32_t track_id = -1;
    qvo_iva_face_feature_t feat = {};
    int32_t lost_cnt = 0;
    float quality = 0.0f;
    bool matched = false;
    int32_t matched_id = kRecogUndecided;
    float matched_sim = 0.0f;
    int32_t hist_id[kRecogRingMax];
    int32_t hist_valid[kRecogRingMax];
    int32_t hist_pos = 0;
    int32_t vote_num = 0;
};

class cls_face_hvq_recog_v2 {
public:
    cls_face_hvq_recog_v2() = default;
    cls_face_hvq_recog_v2(const cls_face_hvq_recog_v2 &) = delete;
    cls_face_hvq_recog_v2 &operator=(const cls_face_hvq_recog_v2 &) = delete;

    int init(const qvo_iva_face_recog_param_t &param);
    // Installs a copy of `count` stored records; the previous gallery stays
    // in place when the copy cannot be made.
    int set_gallery(const void *data, int count, int signed_flag);
    int run(qvo_iva_face_struct *face, cv::Mat &frame, std::vector<qvo_iva_face_node_t> *faces);

    void create_buff(qvo_iva_face_struct *face, cv::Mat &frame, qvo_iva_face_node_t &node);
    void update_buff(qvo_iva_face_struct *face, cv::Mat &frame, recog_node_t &buf, qvo_iva_face_node_t &node);
    void est_face_feat(qvo_iva_face_struct *face, cv::Mat &frame, recog_node_t &buf,
                       qvo_iva_face_node_t &node);
    void match(recog_node_t &buf, qvo_iva_face_node_t &node);

    // For tests, under the mutex.
    size_t buffer_count();

    std::vector<qvo_iva_face_feature_t> gallery;  // gallery_num records
    int32_t gallery_num = 0;
    std::vector<float> scores;
    int32_t gallery_signed = 0;
    float score_thresh[2] = {0.0f, 0.0f};
    int32_t use_better_lm = 0;
    float similar_thresh[2] = {0.0f, 0.0f};
    int32_t matched_num = 0;
    int32_t matched_numlimit = -1;
    int32_t face_size_thresh = 0;
    int32_t debug = 0;
    int32_t mask_idx = 0;
    std::vector<recog_node_t> bufs;
    int32_t vote_n = 0;
    int32_t vote_m = 0;
    std::mutex mutex;

private:
    bool ready_ = false;     // init has run
    int32_t max_age_ = 100;  // the face tracker's
};

// The most confident face of a still image with its feature; 0 or -1.
int iva_face_compute_v2(qvo_iva_face_struct *face, const cv::Mat &image,
                        std::vector<qvo_iva_face_node_t> *nodes, float quality_floor);
// The same for a caller that already holds the handle's frame lock.
int iva_face_compute_locked(qvo_iva_face_struct *face, const cv::Mat &image,
                            std::vector<qvo_iva_face_node_t> *nodes, float quality_floor);

constexpr int kRegisterWindows = 9;

class cls_face_hvq_register_v2 {
public:
    cls_face_hvq_register_v2() = default;
    cls_face_hvq_register_v2(const cls_face_hvq_register_v2 &) = delete;
    cls_face_hvq_register_v2 &operator=(const cls_face_hvq_register_v2 &) = delete;

    int init();
    int reset();
    // Called with the handle's frame lock held.
    int run(qvo_iva_face_struct *face, const cv::Mat &frame, std::vector<qvo_iva_face_node_t> *faces);
    // The first free window holding a pose (yaw, pitch, roll), -1 for none;
    // called under the mutex.
    int find_window(const float pose[3]) const;

    int32_t reg_done[kRegisterWindows] = {};
    float reg_win[kRegisterWindows][4] = {};  // yaw, pitch, roll, tolerance
    std::mutex mutex;
};

int iva_face_register_by_camera(qvo_iva_face_struct *face, const cv::Mat &frame,
                                std::vector<qvo_iva_face_node_t> *faces);
int iva_face_register_by_camera_reset(qvo_iva_face_struct *face);
