/*
 * Matching of tracks to detections: minimum-cost assignment with a rejection
 * threshold, the cascade that serves the most recently seen tracks first, and
 * the gate that merges appearance costs with the Kalman position values.
 */
#ifndef QVO_LINEAR_ASSIGNMENT_H
#define QVO_LINEAR_ASSIGNMENT_H

#include <atomic>
#include <utility>
#include <vector>

#include "kalman_filter.h"
#include "track.h"
#include "tracker_types.h"

class Tracker;

// The result of one match; indices into the tracker's tracks and the frame's
// detections.
struct t {
    std::vector<std::pair<int, int>> matches;
    std::vector<int> unmatched_tracks;
    std::vector<int> unmatched_detections;
};

typedef DYNAMICM (Tracker::*GATED_METRIC_FUNC)(int &level, std::vector<Track> &tracks,
                                               const std::vector<Detection> &dets,
                                               const std::vector<int> &track_indices,
                                               const std::vector<int> &detection_indices);

class linear_assignment {
public:
    static linear_assignment *getInstance();

    t min_cost_matching(int &level, Tracker *distance_metric, GATED_METRIC_FUNC distance_metric_func,
                        float max_distance, std::vector<Track> &tracks,
                        const std::vector<Detection> &detections, const std::vector<int> &track_indices,
                        const std::vector<int> &detection_indices);
    // `detection_indices` is extended with every detection of the frame.
    t matching_cascade(Tracker *distance_metric, GATED_METRIC_FUNC distance_metric_func, float max_distance,
                       int cascade_depth, std::vector<Track> &tracks,
                       const std::vector<Detection> &detections, const std::vector<int> &track_indices,
                       std::vector<int> detection_indices);
    // Gates `cost_matrix` in place and returns a copy of it.
    DYNAMICM gate_cost_matrix(int &level, ObjectTracking::KalmanFilter *kf, DYNAMICM &cost_matrix,
                              std::vector<Track> &tracks, const std::vector<Detection> &detections,
                              const std::vector<int> &track_indices,
                              const std::vector<int> &detection_indices, float max_cosine_distance,
                              float max_cosine_distance_ignore_pos, int track_flag, float max_gap_num,
                              int nnxeuc, float gated_cost = 100000.0f, bool only_position = false);
    // gate_cost_matrix in two steps, for callers that compute the appearance
    // costs only where the gate reads them: the Kalman values (one row per
    // track, one column per detection), then the gate over them.
    DYNAMICM gating_values(ObjectTracking::KalmanFilter *kf, std::vector<Track> &tracks,
                           const std::vector<Detection> &detections, const std::vector<int> &track_indices,
                           const std::vector<int> &detection_indices, int track_flag, bool only_position);
    void apply_gate(DYNAMICM &cost_matrix, const DYNAMICM &gating, std::vector<Track> &tracks,
                    const std::vector<int> &track_indices, const std::vector<int> &detection_indices,
                    float max_cosine_distance, float max_cosine_distance_ignore_pos, float max_gap_num,
                    int nnxeuc, float gated_cost);
    // How apply_gate reads the appearance cost of a cell with Kalman value
    // gv: -inf, not at all (gated whatever it is); a finite limit, only to
    // gate it when above the limit; +inf, as it is. Verbose logging prints
    // every cost: +inf throughout.
    float appearance_limit(float gv, float max_cosine_distance, float max_cosine_distance_ignore_pos,
                           float max_gap_num, int nnxeuc) const;

    // 1: print every cost examined. Written by every tracker construction.
    std::atomic<int> verbose{0};

private:
    linear_assignment() = default;
};

#endif
