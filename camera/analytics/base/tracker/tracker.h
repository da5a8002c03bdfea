/*
 * The multi-object tracker the analytics families share. Per frame a family
 * calls predict(), then update() with the frame's detections, then reads each
 * detection's track_id / track_state / new_track_id and the `tracks` list.
 * Matching: appearance cascade for confirmed tracks (gated by position), then
 * box overlap for the rest; fine_track splits the overlap stage by detection
 * confidence. No locks: one thread drives one tracker.
 */
#ifndef QVO_TRACKER_H
#define QVO_TRACKER_H

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "kalman_filter.h"
#include "linear_assignment.h"
#include "nn_matching.h"
#include "track.h"
#include "tracker_types.h"

// 25 words, passed by value; families fill every field.
typedef struct tracking_param_t {
    int feature_dim = 0;
    int max_age = 0;
    int n_init = 0;
    int nn_budget = 0;
    int uid_min_hits = 20;
    int uid_lost_age = 10;
    float max_cosine_distance = 0;
    float max_iou_distance = 0;
    float max_gap_num = 0;
    int max_iou_age = 0;
    int track_flag = 0;  // gating formula; 3, 5 and 6 select the Hamming metric
    int uid_enable = 0;
    int reid_weight_enable = 0;
    int nnxeuc = 0;
    float max_cosine_distance_ignore_pos = 0;
    int log_en = 0;
    bool reid_enable = true;
    int fine_track = 0;
    float max_iou_distance2 = -1.0f;
    float max_iou_distance3 = -1.0f;
    float max_iou_distance4 = -1.0f;
    float score_thr2 = -1.0f;
    float score_thr3 = -1.0f;  // a detection must exceed it to start a track
    float kf_dt = 1.0f;
    float kf_r_scale = 1.0f;
} tracking_param_t;

extern "C" int get_param_env(const char *name, int default_value);

// A distance or ratio tunable of the tracker, given in hundredths through
// the environment.
inline float tracking_param_hundredths(const char *name, int def) {
    return static_cast<float>(get_param_env(name, def) / 100.0);
}

static_assert(sizeof(tracking_param_t) == 25 * 4, "tracking_param_t is 25 words");

class Tracker {
public:
    static constexpr int kMaxTrackId = 1000000;  // ids cycle through 1 .. kMaxTrackId
    static constexpr float kGatedCost = 100000.0f;

    explicit Tracker(tracking_param_t param);
    ~Tracker();
    Tracker(const Tracker &) = delete;
    Tracker &operator=(const Tracker &) = delete;

    void predict();
    // Boxes that are not finite or have no area are no detections: they
    // keep track_id -2 and track_state 0 and start no track.
    void update(std::vector<Detection> &detections);

    void update_valid(std::vector<Detection> &detections);
    void _match(std::vector<Detection> &detections, t &res);
    void _match2(std::vector<Detection> &detections, t &res);
    void _initiate_track(Detection &detection, int detection_index);

    DYNAMICM gated_matric(int &level, std::vector<Track> &tracks, const std::vector<Detection> &dets,
                          const std::vector<int> &track_indices, const std::vector<int> &detection_indices);
    DYNAMICM iou_cost(int &level, std::vector<Track> &tracks, const std::vector<Detection> &dets,
                      const std::vector<int> &track_indices, const std::vector<int> &detection_indices);
    ROWVECTOR iou(const DETECTBOX &bbox, const DETECTBOXSS &candidates);

    std::vector<int> sort_index(const Eigen::VectorXf &column);
    void uid_create(std::vector<Track> &tracks);

    tracking_param_t param;
    std::unique_ptr<NearNeighborDisMetric> metric;
    int next_id;
    int uid_counter;
    int uid_min_hits, uid_lost_age;
    float cos_dist_thr;
    std::unique_ptr<ObjectTracking::KalmanFilter> kf;
    std::vector<Track> tracks;
    std::vector<int> uid_list;
    std::map<int, std::deque<std::pair<float, float>>> uid_trajectories;

private:
    // gated_matric's detection features and appearance limits.
    FEATURESS scratch_features_;
    DYNAMICM scratch_limits_;

    float cascade_limit() const;
    void split_tracks(std::vector<int> &confirmed, std::vector<int> &unconfirmed) const;
    // Moves the tracks of `from` fit for overlap matching into `to`.
    void take_overlap_candidates(std::vector<int> &from, std::vector<int> &to) const;
};

#endif
