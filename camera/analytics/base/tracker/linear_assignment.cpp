/*
 * Pairs tracks with detections by minimum total cost and decides which pairs are too poor to keep.
 * matching_cascade runs min_cost_matching once per track age and hands the detections left over to
 * the next age. min_cost_matching gets its cost matrix from a Tracker member function, solves it
 * with HungarianOper and turns matrix positions back into track and detection indices. The gating
 * half turns Kalman centre distances into decisions on cells of such a matrix, with gating_values
 * run before apply_gate. The single shared instance holds only the verbose flag, which also
 * changes what appearance_limit returns.
 */
#include "linear_assignment.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "munkres.h"
#include "tracker.h"

linear_assignment *linear_assignment::getInstance() {
    // Function-local static: created once, safely against concurrent first use.
    static linear_assignment instance;
    return &instance;
}

// Row i and column j of the cost matrix are positions in track_indices and detection_indices, so
// the results are translated back before they are returned. The metric function must therefore
// give one row per track index and one column per detection index, in the same order.
t linear_assignment::min_cost_matching(int &level, Tracker *distance_metric, GATED_METRIC_FUNC func,
                                       float max_distance, std::vector<Track> &tracks,
                                       const std::vector<Detection> &detections,
                                       const std::vector<int> &track_indices,
                                       const std::vector<int> &detection_indices) {
    t res;
    // With either side empty there is nothing to solve, so the metric function is not called and
    // both lists come back as unmatched.
    if (track_indices.empty() || detection_indices.empty()) {
        res.unmatched_tracks = track_indices;
        res.unmatched_detections = detection_indices;
        return res;
    }
    DYNAMICM cost = (distance_metric->*func)(level, tracks, detections, track_indices, detection_indices);
    const bool log = verbose.load() == 1;
    // Rejected cells share one value just above the limit, for example 0.20001 for a limit of 0.2.
    // Their original size then no longer sways the solver, yet they still fail the limit test made
    // after solving.
    const float clamped = static_cast<float>(static_cast<double>(max_distance) + 1e-5);
    for (Eigen::Index i = 0; i < cost.rows(); ++i)
        for (Eigen::Index j = 0; j < cost.cols(); ++j) {
            if (log)
                printf("matching,trk_id=%d, det_idx=%d, limit=%f,cost=%f \n",
                       tracks[track_indices[i]].track_id, detection_indices[j], max_distance, cost(i, j));
            // A NaN cost compares false both ways: it is gated too.
            if (!(cost(i, j) <= max_distance))
                cost(i, j) = clamped;
        }
    Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor> pairs = HungarianOper::Solve(cost);

    std::set<int> rows_used, cols_used;
    for (Eigen::Index k = 0; k < pairs.rows(); ++k) {
        rows_used.insert(static_cast<int>(pairs(k, 0)));
        cols_used.insert(static_cast<int>(pairs(k, 1)));
    }
    // When the matrix is not square the solver leaves some rows or columns without a pair. With 2
    // tracks and 5 detections, three detections are collected here.
    for (size_t j = 0; j < detection_indices.size(); ++j)
        if (!cols_used.count(static_cast<int>(j)))
            res.unmatched_detections.push_back(detection_indices[j]);
    for (size_t i = 0; i < track_indices.size(); ++i)
        if (!rows_used.count(static_cast<int>(i)))
            res.unmatched_tracks.push_back(track_indices[i]);
    for (Eigen::Index k = 0; k < pairs.rows(); ++k) {
        const int i = static_cast<int>(pairs(k, 0)), j = static_cast<int>(pairs(k, 1));
        // The solver pairs as many rows as it can, even through clamped cells. Such a pair is
        // split again, and both sides are reported as unmatched.
        if (!(cost(i, j) <= max_distance)) {
            res.unmatched_tracks.push_back(track_indices[i]);
            res.unmatched_detections.push_back(detection_indices[j]);
        } else {
            res.matches.emplace_back(track_indices[i], detection_indices[j]);
        }
    }
    return res;
}

// Serves tracks in order of age, so a detection taken by a recently seen track is gone before
// older ones are tried. The detection list is a private copy; an index the caller already put in
// it would appear twice.
t linear_assignment::matching_cascade(Tracker *distance_metric, GATED_METRIC_FUNC func, float max_distance,
                                      int cascade_depth, std::vector<Track> &tracks,
                                      const std::vector<Detection> &detections,
                                      const std::vector<int> &track_indices,
                                      std::vector<int> detection_indices) {
    t res;
    for (size_t i = 0; i < detections.size(); ++i)
        detection_indices.push_back(static_cast<int>(i));
    std::vector<int> unmatched = detection_indices;
    std::set<int> matched_tracks;
    for (int level = 0; level < cascade_depth; ++level) {
        if (unmatched.empty())
            break;
        std::vector<int> candidates;
        // Level 0 takes tracks with time_since_update 1, level 1 those with 2, and so on. With a
        // depth of 30, a track at 31 is not tried at any level.
        for (int k : track_indices)
            if (tracks[k].time_since_update == level + 1)
                candidates.push_back(k);
        if (candidates.empty())
            continue;
        t r = min_cost_matching(level, distance_metric, func, max_distance, tracks, detections, candidates,
                                unmatched);
        unmatched = r.unmatched_detections;
        for (const auto &m : r.matches) {
            res.matches.push_back(m);
            matched_tracks.insert(m.first);
        }
    }
    res.unmatched_detections = unmatched;
    // Unmatched tracks are worked out from the full input list rather than gathered from the
    // levels. This also catches tracks whose age fits no level and those not reached because the
    // detections ran out.
    for (int k : track_indices)
        if (!matched_tracks.count(k))
            res.unmatched_tracks.push_back(k);
    return res;
}

DYNAMICM linear_assignment::gate_cost_matrix(int &, ObjectTracking::KalmanFilter *kf, DYNAMICM &cost_matrix,
                                             std::vector<Track> &tracks,
                                             const std::vector<Detection> &detections,
                                             const std::vector<int> &track_indices,
                                             const std::vector<int> &detection_indices,
                                             float max_cosine_distance, float max_cosine_distance_ignore_pos,
                                             int track_flag, float max_gap_num, int nnxeuc, float gated_cost,
                                             bool only_position) {
    const DYNAMICM gating =
        gating_values(kf, tracks, detections, track_indices, detection_indices, track_flag, only_position);
    apply_gate(cost_matrix, gating, tracks, track_indices, detection_indices, max_cosine_distance,
               max_cosine_distance_ignore_pos, max_gap_num, nnxeuc, gated_cost);
    return cost_matrix;
}

// Detections are converted to xyah once and reused for every track. Each row is computed from the
// mean the track holds at the time of the call.
DYNAMICM linear_assignment::gating_values(ObjectTracking::KalmanFilter *kf, std::vector<Track> &tracks,
                                          const std::vector<Detection> &detections,
                                          const std::vector<int> &track_indices,
                                          const std::vector<int> &detection_indices, int track_flag,
                                          bool only_position) {
    std::vector<DETECTBOX> measurements;
    measurements.reserve(detection_indices.size());
    for (int i : detection_indices)
        measurements.push_back(detections[i].to_xyah());
    DYNAMICM gating(static_cast<Eigen::Index>(track_indices.size()),
                    static_cast<Eigen::Index>(detection_indices.size()));
    for (size_t i = 0; i < track_indices.size(); ++i) {
        Track &track = tracks[track_indices[i]];
        gating.row(static_cast<Eigen::Index>(i)) = kf->gating_euclidean_distance(
            track.mean, track.covariance, measurements, track.last_measurement, track_flag, only_position);
    }
    return gating;
}

// Must agree with the conditions in apply_gate, so change the two together. With max_gap_num 1, a
// gv of -1.5 gives -inf in both modes. A gv of 1.5 gives -inf when nnxeuc is positive and
// max_cosine_distance_ignore_pos otherwise.
float linear_assignment::appearance_limit(float gv, float max_cosine_distance,
                                          float max_cosine_distance_ignore_pos, float max_gap_num,
                                          int nnxeuc) const {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (verbose.load() == 1)
        return kInf;
    const bool far = std::fabs(gv) > max_gap_num;
    if (nnxeuc > 0)
        return far ? -kInf : max_cosine_distance;
    // In this mode apply_gate leaves a near cell untouched, so its cost reaches the solver and has
    // to be exact.
    if (!far)
        return kInf;
    return gv < 0 ? -kInf : max_cosine_distance_ignore_pos;
}

void linear_assignment::apply_gate(DYNAMICM &cost_matrix, const DYNAMICM &gating, std::vector<Track> &tracks,
                                   const std::vector<int> &track_indices,
                                   const std::vector<int> &detection_indices, float max_cosine_distance,
                                   float max_cosine_distance_ignore_pos, float max_gap_num, int nnxeuc,
                                   float gated_cost) {
    const bool log = verbose.load() == 1;
    for (size_t i = 0; i < track_indices.size(); ++i) {
        const Track &track = tracks[track_indices[i]];
        const Eigen::Index row = static_cast<Eigen::Index>(i);
        for (Eigen::Index j = 0; j < gating.cols(); ++j) {
            float &cell = cost_matrix(row, j);
            // The original cost is copied first because cell is a reference and gets overwritten.
            // Distance tests use the magnitude, so the doubled negative values count with their
            // doubled size: -0.6 is tested as 0.6.
            const float c = cell, gv = gating(row, j), ag = std::fabs(gv);
            if (nnxeuc > 0) {
                // A positive nnxeuc makes the position value the final cost. For nnxeuc 1 it is
                // raised by poor appearance: ag 0.4 with c 0.2 gives 0.4 / 0.8 = 0.5. That
                // division needs c below 1, so max_cosine_distance should be below 1.
                if (c > max_cosine_distance || ag > max_gap_num)
                    cell = gated_cost;
                else
                    cell = nnxeuc == 1 ? ag / (1 - c) : ag;
                if (log)
                    printf("cost trk_id=%d det_idx=%d true cost=%.2f %.2f %.2f %.2f %.2f\n", track.track_id,
                           detection_indices[j], cell, gv, c, max_gap_num, max_cosine_distance);
            } else if (ag > max_gap_num && (gv < 0 || c > max_cosine_distance_ignore_pos)) {
                // A far cell with a non-negative gv survives if its appearance cost is within
                // max_cosine_distance_ignore_pos. Cells not gated here keep their appearance cost.
                cell = gated_cost;
            }
        }
    }
}
