// The three body-pose networks and their decoders: multi-person centre
// model ("bodypose_v2p0.nb"), single-person centre model
// ("bodypose_v2small.nb") and the heatmap-and-limb model ("body_pose*.nb").
// One record serves one run at a time; the pose family serialises callers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "nn_base_network.h"
#include "pose_types.h"
#include "qvo_nn_types.h"

// ---- multi-person ----

class MVMNetDecoder {
public:
    static constexpr int kOutputs = 6;
    // The counts match the sizes of the six map vectors below, in their order of declaration: 2 +
    // 2 + 17 + 34 + 34 + 1 = 90 planes. Each 34 is two planes for each of 17 keypoints, so a new
    // keypoint count has to reach this table, kpt_num and the vector sizes together.
    static constexpr int kChannels[kOutputs] = {2, 2, 17, 34, 34, 1};

    int decode(__nnout *outputs, info_t *infos, unsigned map_width, unsigned map_height,
               POSE_HVQ::PoseDetections &result);
    int mat_process(__nnout *outputs, unsigned map_width, unsigned map_height);
    // The centres returned here feed both decode_kpt_rough_pos and decode_boundingbox. Their
    // results, rough and boxes, are inputs of decode_final_kpt_pos, so that step has to come last.
    cv::Mat decode_six_body_center(cv::Mat &center_scores);
    int decode_kpt_rough_pos(const cv::Mat &centers, std::vector<cv::Mat> &rough);
    int decode_boundingbox(const cv::Mat &centers, cv::Mat &boxes);
    int decode_final_kpt_pos(const cv::Mat &boxes, cv::Mat &center_scores, const std::vector<cv::Mat> &rough,
                             std::vector<POSE_HVQ::OnePoseRet> &poses);
    // The poses are const, so nothing is erased here: the verdict goes out through keep, and the
    // caller has to apply it.
    void remove_duplicate_pose(const std::vector<POSE_HVQ::OnePoseRet> &poses, cv::Mat &keep,
                               float oks_thresh);
    static double compute_oks2(const cv::Mat &a, const cv::Mat &b, double area);
    void remove_duplicate_bodycenter(const cv::Mat &peaks, float score_thresh, float dist_thresh,
                                     std::vector<cv::Point> &centers);
    static cv::Mat maxPooling(const cv::Mat &map, int k);
    static double calculateEuclideanDistance(cv::Point a, cv::Point b);

    int32_t map_rows = 0;
    int32_t map_cols = 0;
    int32_t kpt_num = 17;
    int32_t person_num = 0;
    std::vector<cv::Mat> box_offset_maps = std::vector<cv::Mat>(2);
    std::vector<cv::Mat> box_size_maps = std::vector<cv::Mat>(2);
    std::vector<cv::Mat> heatmaps = std::vector<cv::Mat>(17);
    std::vector<cv::Mat> offset_maps = std::vector<cv::Mat>(34);
    std::vector<cv::Mat> regress_maps = std::vector<cv::Mat>(34);
    std::vector<cv::Mat> center_maps = std::vector<cv::Mat>(1);
    // A bare pointer that the decoder does not release; the records it points to must outlive
    // every use made of it.
    info_t *out_info = nullptr;
    // A mutex member makes the decoder, and the network record that holds it, neither copyable nor
    // movable; pass them by pointer or reference.
    std::mutex split_mutex;
    float kpt_score_thresh = 0.15f;
};

// Members are destroyed in reverse order, so the decoder and its matrices go before the network.
// Keep the network declared first if a matrix may refer to memory the network owns.
struct mvm_pose_network_t {
    std::unique_ptr<NNBaseNetwork> network;
    int32_t out_width = 0;
    int32_t out_height = 0;
    MVMNetDecoder decoder;
};

mvm_pose_network_t *mvm_pose_network_init(const char *model_dir);
int mvm_pose_network_process(mvm_pose_network_t *net, cv::Mat &image, POSE_HVQ::PoseDetections &result);
void mvm_pose_network_deinit(mvm_pose_network_t *net);

// ---- single person ----

class MVSNetDecoder {
public:
    // Two outputs fewer than the multi-person model, since this decoder has no box offset or box
    // size maps.
    static constexpr int kOutputs = 4;
    // Channels of the outputs at out_index 0 to 3: regressions, heatmaps,
    // offsets, centre.
    static constexpr int kChannels[kOutputs] = {34, 17, 34, 1};

    int decode(__nnout *outputs, info_t *infos, unsigned map_width, unsigned map_height,
               POSE_HVQ::PoseDetections &result);
    int mat_process(__nnout *outputs, unsigned map_width, unsigned map_height);
    int decode_final_kpt_pose(std::vector<POSE_HVQ::OnePoseRet> &poses, info_t *infos);

    int32_t map_rows = 0;
    int32_t map_cols = 0;
    int32_t kpt_num = 17;
    std::vector<cv::Mat> heatmaps = std::vector<cv::Mat>(17);
    std::vector<cv::Mat> offset_maps = std::vector<cv::Mat>(34);
    std::vector<cv::Mat> regress_maps = std::vector<cv::Mat>(34);
    std::vector<cv::Mat> center_maps = std::vector<cv::Mat>(1);
    std::mutex split_mutex;
    float kpt_score_thresh = 0.15f;
    // Maps a role to its position among the outputs, starting as the identity. With {2, 0, 1, 3}
    // the regressions would be read from output 2 and the heatmaps from output 0. Regressions and
    // offsets both have 34 channels, so the channel count alone cannot tell them apart.
    int32_t out_index[4] = {0, 1, 2, 3};
};

struct mvs_pose_network_t {
    std::unique_ptr<NNBaseNetwork> network;
    MVSNetDecoder decoder;
    int32_t out_width = 0;
    int32_t out_height = 0;
};

mvs_pose_network_t *mvs_pose_network_init(const char *model_dir);
int mvs_pose_network_process(mvs_pose_network_t *net, cv::Mat &image, POSE_HVQ::PoseDetections &result);
void mvs_pose_network_deinit(mvs_pose_network_t *net);

// ---- heatmap and limbs ----

class SimplePoseDecoder {
public:
    static constexpr int kHeatmaps = 15;  // 14 parts and the background
    // An x and a y plane for each limb: 2 x 13 = 26.
    static constexpr int kPafs = 26;
    static constexpr int kParts = 14;
    static constexpr int kLimbs = 13;
    // Part A, part B, x and y field channels of each limb, in scoring order.
    static const int kLimbTable[kLimbs][4];
    // Result keypoint of each part, -1 for the neck.
    static const int kPartKeypoint[kParts];

    // Takes plain float arrays without tensor descriptions, so scale and zero point must already
    // have been applied to quantised outputs.
    int decode(float *confidences, float *fields, unsigned width, unsigned height,
               POSE_HVQ::PoseDetections &result);
    bool mat_process(std::vector<POSE_HVQ::OnePoseRet> &poses);
    void check_result(std::vector<POSE_HVQ::OnePoseRet> &poses);

    int32_t height = 0;
    int32_t width = 0;
    // Both vectors start empty, unlike the presized map vectors of the other two decoders, so they
    // need filling before they are indexed.
    std::vector<cv::Mat> heatmaps;
    std::vector<cv::Mat> pafs;
    float thres_point = 0.1f;
    float thres_line = 0.1f;
    float thres_lcon = 0.3f;
    int32_t min_point_num = 5;
    int32_t min_con_point_num = 4;
};

// Destroying the record frees the network through its unique_ptr, but does nothing for conf_buf
// and paf_buf, which are bare pointers.
struct simple_pose_network_t {
    float *conf_buf = nullptr;
    float *paf_buf = nullptr;
    int32_t conf_count = 0;
    int32_t paf_count = 0;
    std::unique_ptr<NNBaseNetwork> network;
    int32_t in_width = 0;
    int32_t in_height = 0;
    int32_t out_width = 0;
    int32_t out_height = 0;
    SimplePoseDecoder decoder;
};

simple_pose_network_t *simple_pose_network_init(const char *model_dir, int mode);
int simple_pose_network_process(simple_pose_network_t *net, cv::Mat &image, POSE_HVQ::PoseDetections *result);
void simple_pose_network_deinit(simple_pose_network_t *net);
