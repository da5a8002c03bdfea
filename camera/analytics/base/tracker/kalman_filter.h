/*
 * Constant-velocity Kalman filter over boxes in xyah form (centre x, centre y,
 * aspect w/h, height). One filter serves every track of a tracker: it holds
 * only constants, each track keeps its own mean and covariance.
 */
#ifndef QVO_KALMAN_FILTER_H
#define QVO_KALMAN_FILTER_H

#include <vector>

#include "tracker_types.h"

namespace ObjectTracking {

class KalmanFilter {
public:
    // 0.95 chi-square quantiles by degrees of freedom (index 0 unused).
    static const double chi2inv95[10];

    KalmanFilter(float dt = 1.0f, float r_scale = 1.0f);

    KAL_DATA initiate(const DETECTBOX &measurement);
    void predict(KAL_MEAN &mean, KAL_COVA &covariance);
    KAL_HDATA project(const KAL_MEAN &mean, const KAL_COVA &covariance);
    KAL_DATA update(const KAL_MEAN &mean, const KAL_COVA &covariance, const DETECTBOX &measurement);

    // Centre distance of each measurement to the predicted box, normalised by
    // box size in the way `track_flag` selects. Only the full form exists:
    // `only_position` is accepted and ignored.
    ROWVECTOR gating_euclidean_distance(const KAL_MEAN &mean, const KAL_COVA &covariance,
                                        const std::vector<DETECTBOX> &measurements, const DETECTBOX &last,
                                        int track_flag, bool only_position = false);
    // Squared Mahalanobis distance of each measurement (full form only).
    ROWVECTOR gating_distance(const KAL_MEAN &mean, const KAL_COVA &covariance,
                              const std::vector<DETECTBOX> &measurements, bool only_position = false);
    // Intersection over union of two tlwh boxes.
    float iou_test(const DETECTBOX &a, const DETECTBOX &b);

    Eigen::Matrix<float, 8, 8, Eigen::RowMajor> motion_mat;
    Eigen::Matrix<float, 4, 8, Eigen::RowMajor> update_mat;
    float std_weight_position;
    float std_weight_velocity;
    float r_scale;

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace ObjectTracking

#endif
