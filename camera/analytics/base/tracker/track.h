/*
 * Detection: what a family hands the tracker for one object of a frame, and
 * where the tracker writes back the track it joined. Track: one followed
 * object with its Kalman state, lifecycle counters, the appearance features
 * gathered since the last hand-over to the gallery and its centre trajectory.
 */
#ifndef QVO_TRACK_H
#define QVO_TRACK_H

#include <deque>
#include <utility>

#include "kalman_filter.h"
#include "tracker_types.h"

class Detection {
public:
    // The feature gets `feature_dim` zeros; the caller fills it and `tlwh`.
    Detection(float confidence, int feature_dim, float occlusion);

    DETECTBOX to_xyah() const;
    DETECTBOX to_tlbr() const;

    DETECTBOX tlwh;
    int feature_dim;
    int new_track_id;  // id of the track this detection started, 0 when none
    int track_id;      // id of the track it joined, -2 when none
    int track_state;   // 0 unmatched, 1 joined a tentative track, 2 a confirmed one
    float confidence;
    float occlusion;  // share of the box hidden by other detections
    FEATURE feature;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

enum TrackState { Tentative = 1, Confirmed = 2, Deleted = 3 };

class Track {
public:
    static constexpr int kMaxTrajectory = 1000;
    static constexpr int kMaxHits = 100000;

    Track(float confidence, KAL_MEAN &mean, KAL_COVA &covariance, int track_id, int n_init, int max_age,
          int feature_dim, const FEATURE &feature, int &detection_index, int start_confirmed);

    void predit(ObjectTracking::KalmanFilter *kf);
    void mark_missed();
    void update(ObjectTracking::KalmanFilter *kf, const Detection &detection);
    bool is_tentative() const { return state == Tentative; }
    bool is_confirmed() const { return state == Confirmed; }
    bool is_deleted() const { return state == Deleted; }
    DETECTBOX to_tlwh() const;
    DETECTBOX to_tlwh_predict() const;
    void featuresAppendOne(const FEATURE &f);

    unsigned char mark;            // the caller's; read by uid creation
    unsigned char inherited_mark;  // inherited the uid of a marked lost track
    unsigned char merged;          // a lost track whose uid was taken over
    int time_since_update;
    int track_id;
    int detection_index;
    int hits;
    int age;
    int n_init;
    int max_age;
    int feature_dim;
    int uid;
    std::deque<std::pair<float, float>> trajectory;
    float confidence;
    float occlusion;
    FEATURESS features;
    KAL_MEAN mean;
    KAL_COVA covariance;
    KAL_MEAN predicted_mean;
    DETECTBOX last_measurement;
    TrackState state;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// The first `dim` values of a feature; values it lacks read as 0.
FEATURE feature_head(const FEATURE &f, int dim);

#endif
