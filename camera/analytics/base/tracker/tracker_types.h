/*
 * Matrix shapes of the multi-object tracker. Boxes and Kalman states are
 * fixed-size row vectors so that the per-track algebra needs no heap; feature
 * galleries and cost matrices are dynamic, row-major like the boxes.
 */
#ifndef QVO_TRACKER_TYPES_H
#define QVO_TRACKER_TYPES_H

#include <utility>
#include <vector>

#include <Eigen/Core>

// A box as 4 floats: tlwh, tlbr or xyah depending on where it comes from.
typedef Eigen::Matrix<float, 1, 4, Eigen::RowMajor> DETECTBOX;
typedef Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::RowMajor> DETECTBOXSS;

// Kalman state (x, y, a, h, vx, vy, va, vh) and its projection on xyah.
typedef Eigen::Matrix<float, 1, 8, Eigen::RowMajor> KAL_MEAN;
typedef Eigen::Matrix<float, 8, 8, Eigen::RowMajor> KAL_COVA;
typedef Eigen::Matrix<float, 1, 4, Eigen::RowMajor> KAL_HMEAN;
typedef Eigen::Matrix<float, 4, 4, Eigen::RowMajor> KAL_HCOVA;
typedef std::pair<KAL_MEAN, KAL_COVA> KAL_DATA;
typedef std::pair<KAL_HMEAN, KAL_HCOVA> KAL_HDATA;

// An appearance feature, a gallery of them (one per row), a cost matrix.
typedef Eigen::Matrix<float, 1, Eigen::Dynamic, Eigen::RowMajor> FEATURE;
typedef Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> FEATURESS;
typedef Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> DYNAMICM;
typedef Eigen::Matrix<float, 1, Eigen::Dynamic, Eigen::RowMajor> ROWVECTOR;

// (track id, the features it gathered since the last hand-over).
typedef std::pair<int, FEATURESS> TRACKER_DATA;

#endif
