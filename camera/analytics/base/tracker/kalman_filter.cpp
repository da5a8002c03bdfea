// Predict and update run on fixed-size matrices only; the gating vectors are
// the one allocation, sized by the number of detections.
#include "kalman_filter.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Cholesky>

namespace ObjectTracking {

const double KalmanFilter::chi2inv95[10] = {0.0,    3.8415, 5.9915, 7.8147, 9.4877,
                                            11.070, 12.592, 14.067, 15.507, 16.919};

// Builds the constant matrices. The 4x8 identity in update_mat keeps the four box components of a
// state and drops their velocities. r_scale is later used as a divisor in project, so it must not
// be zero.
KalmanFilter::KalmanFilter(float dt, float r_scale_)
    : std_weight_position(1.0f / 20), std_weight_velocity(1.0f / 160), r_scale(r_scale_) {
    motion_mat = Eigen::Matrix<float, 8, 8, Eigen::RowMajor>::Identity();
    // Each box component gains dt times its own velocity. With dt = 1, a centre x of 100 moving at
    // 3 predicts to 103.
    for (int i = 0; i < 4; ++i)
        motion_mat(i, i + 4) = dt;
    update_mat = Eigen::Matrix<float, 4, 8, Eigen::RowMajor>::Identity();
}

// Starts a track from one measurement, with zero velocity. The deviations grow with box height, so
// large boxes get looser bounds: height 100 gives 2 * 100 / 20 = 10 for position and 10 * 100 /
// 160 = 6.25 for its velocity. The aspect terms are fixed because aspect has no pixel scale.
KAL_DATA KalmanFilter::initiate(const DETECTBOX &m) {
    KAL_MEAN mean;
    mean << m(0), m(1), m(2), m(3), 0, 0, 0, 0;
    const float h = m(3), wp = std_weight_position, wv = std_weight_velocity;
    KAL_MEAN std;
    std << 2 * wp * h, 2 * wp * h, 1e-2f, 2 * wp * h, 10 * wv * h, 10 * wv * h, 1e-5f, 10 * wv * h;
    // The vector holds standard deviations, so it is squared to give the variances of a diagonal
    // covariance.
    KAL_COVA cov = std.array().square().matrix().asDiagonal();
    return {mean, cov};
}

// Advances the state in place by one step. The height is read before the mean changes, so the
// process noise follows the box as it was before this step.
void KalmanFilter::predict(KAL_MEAN &mean, KAL_COVA &cov) {
    const float h = mean(3), wp = std_weight_position, wv = std_weight_velocity;
    KAL_MEAN std;
    std << wp * h, wp * h, 1e-2f, wp * h, wv * h, wv * h, 1e-5f, wv * h;
    KAL_COVA q = std.array().square().matrix().asDiagonal();
    mean = (motion_mat * mean.transpose()).transpose();
    cov = motion_mat * cov * motion_mat.transpose() + q;
}

// Maps the state into measurement space and adds measurement noise, for update and both gating
// methods. Deviations are divided by r_scale, so the added variance falls with its square: height
// 100 gives deviation 5 at scale 1 and 2.5 at scale 2, that is, variance 25 against 6.25.
KAL_HDATA KalmanFilter::project(const KAL_MEAN &mean, const KAL_COVA &cov) {
    const float h = mean(3), wp = std_weight_position, r = r_scale;
    DETECTBOX std;
    std << wp * h / r, wp * h / r, static_cast<float>(0.1 / r), wp * h / r;
    KAL_HMEAN pm = update_mat * mean.transpose();
    KAL_HCOVA s = update_mat * cov * update_mat.transpose();
    s += std.array().square().matrix().asDiagonal();
    return {pm, s};
}

KAL_DATA KalmanFilter::update(const KAL_MEAN &mean, const KAL_COVA &cov, const DETECTBOX &m) {
    KAL_HDATA p = project(mean, cov);
    const KAL_HCOVA &s = p.second;
    // K S = P H^T, with S symmetric: K^T = S^-1 (H P).
    Eigen::Matrix<float, 4, 8, Eigen::RowMajor> hp = update_mat * cov;
    // The Cholesky solve avoids forming an inverse, and it needs S to be positive definite.
    Eigen::Matrix<float, 4, 8, Eigen::RowMajor> kt = s.llt().solve(hp);
    Eigen::Matrix<float, 8, 4, Eigen::RowMajor> k = kt.transpose();
    KAL_HMEAN innovation = m - p.first;
    // States are row vectors here, so the correction is written as innovation times the transposed
    // gain.
    KAL_MEAN new_mean = mean + innovation * kt;
    KAL_COVA new_cov = cov - k * s * kt;
    return {new_mean, new_cov};
}

ROWVECTOR KalmanFilter::gating_euclidean_distance(const KAL_MEAN &mean, const KAL_COVA &cov,
                                                  const std::vector<DETECTBOX> &measurements,
                                                  const DETECTBOX &last, int track_flag, bool) {
    KAL_HMEAN pm = project(mean, cov).first;
    const float px = pm(0), py = pm(1);
    const float pw = pm(2) * pm(3), ph = pm(3);
    const float min_p = std::min(pw, ph), max_p = std::max(pw, ph);

    ROWVECTOR out(static_cast<Eigen::Index>(measurements.size()));
    for (size_t i = 0; i < measurements.size(); ++i) {
        const DETECTBOX &m = measurements[i];
        // The centre is rebuilt through the left and top edges and equals m(0), m(1) up to
        // rounding. For (100, 50, 0.5, 40), left is 90, w is 20 and cx is 100 again.
        const double left = m(0) - (m(2) * 0.5) * m(3);
        const double top = m(1) - m(3) * 0.5;
        const float w = m(2) * m(3), h = m(3);
        const double cx = left + w * 0.5, cy = top + h * 0.5;
        const float min_d = std::min(w, h), max_d = std::max(w, h);
        const float dist = static_cast<float>(std::sqrt((cx - px) * (cx - px) + (cy - py) * (cy - py)));
        float v;
        switch (track_flag) {
            case 2: {
                const float d = std::max(max_d, max_p);
                // The sign carries direction. With dist 30 and d 100, a centre y greater than the
                // last one gives 0.3, while an equal or smaller one gives -0.6. The gate in
                // linear_assignment.cpp reads that sign.
                v = cy - static_cast<double>(last(1)) > 0 ? dist / d : -2 * dist / d;
                break;
            }
            case 3:
                // A large offset on either axis yields a fixed huge value, whatever the box sizes.
                if (std::fabs(py - cy) > 150 || std::fabs(px - cx) > 200)
                    v = 10000;
                else
                    v = dist / std::min(min_d, min_p);
                break;
            case 4:
                v = dist / std::max(max_d, max_p);
                break;
            default:
                v = dist / std::max(min_d, min_p);
                break;
        }
        out(static_cast<Eigen::Index>(i)) = v;
    }
    return out;
}

ROWVECTOR KalmanFilter::gating_distance(const KAL_MEAN &mean, const KAL_COVA &cov,
                                        const std::vector<DETECTBOX> &measurements, bool) {
    KAL_HDATA p = project(mean, cov);
    Eigen::LLT<KAL_HCOVA> llt(p.second);
    ROWVECTOR out(static_cast<Eigen::Index>(measurements.size()));
    for (size_t i = 0; i < measurements.size(); ++i) {
        Eigen::Matrix<float, 4, 1> d = (measurements[i] - p.first).transpose();
        // With S = L L^T, the squared length of L^-1 d equals d^T S^-1 d. One factorisation serves
        // all the measurements.
        Eigen::Matrix<float, 4, 1> z = llt.matrixL().solve(d);
        out(static_cast<Eigen::Index>(i)) = z.squaredNorm();
    }
    return out;
}

float KalmanFilter::iou_test(const DETECTBOX &a, const DETECTBOX &b) {
    // Clamping at zero makes disjoint boxes score 0. Boxes (0,0,10,10) and (5,0,10,10) overlap by
    // 50 out of 150, giving 1/3.
    const float iw = std::max(0.0f, std::min(a(0) + a(2), b(0) + b(2)) - std::max(a(0), b(0)));
    const float ih = std::max(0.0f, std::min(a(1) + a(3), b(1) + b(3)) - std::max(a(1), b(1)));
    const float inter = iw * ih;
    return inter / (a(2) * a(3) + b(2) * b(3) - inter);
}

}  // namespace ObjectTracking
