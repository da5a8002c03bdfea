/*
 * Appearance galleries per track id and nearest-neighbour distances to them:
 * cosine distance for embeddings, a Hamming distance that forgives one
 * inserted or dropped position for code sequences (plate characters, class
 * codes).
 */
#ifndef QVO_NN_MATCHING_H
#define QVO_NN_MATCHING_H

#include <map>
#include <utility>
#include <vector>

#include "tracker_types.h"

class NearNeighborDisMetric {
public:
    enum METRIC_TYPE { EUCLIDEAN = 1, COSINE = 2, HAMMING = 3 };

    NearNeighborDisMetric(METRIC_TYPE metric, float matching_threshold, int budget, int feature_dim);

    // One row per target (track id), one column per detection feature.
    DYNAMICM distance(const FEATURESS &features, const std::vector<int> &targets);
    // The same where the caller needs it. `limits` (targets x features) says
    // per cell: -inf, the cost is not read; +inf, it is read; otherwise only
    // a cost up to the limit is read, and a larger one is as good as any
    // other. Cells not needed hold far_distance(); cells a bound shows to be
    // above their limit hold that bound.
    DYNAMICM distance(const FEATURESS &features, const std::vector<int> &targets, const DYNAMICM &limits);
    void partial_fit(std::vector<TRACKER_DATA> &tid_feats, std::vector<int> &active_targets);
    void partial_fit_weight(std::vector<TRACKER_DATA> &tid_feats, std::vector<int> &active_targets);
    // (row, distance) of the gallery row nearest to f.
    std::pair<int, float> mincosine_distance(const FEATURESS &gallery, const FEATURE &f);

    DYNAMICM _cosine_distance(const FEATURESS &a, const FEATURESS &b, bool data_is_normalized = false);
    ROWVECTOR _nncosine_distance(const FEATURESS &x, const FEATURESS &y);
    DYNAMICM _hamming_distance(const FEATURESS &a, const FEATURESS &b);
    ROWVECTOR _nnhamming_distance(const FEATURESS &x, const FEATURESS &y);
    ROWVECTOR _nneuclidean_distance(const FEATURESS &x, const FEATURESS &y);
    DYNAMICM _pdist(const FEATURESS &a, const FEATURESS &b);

    // Start value of a nearest search, and the distance to an empty gallery.
    float far_distance() const { return metric_type == HAMMING ? 256.0f : 1.0f; }

    typedef ROWVECTOR (NearNeighborDisMetric::*METRIC_FUNC)(const FEATURESS &, const FEATURESS &);

    float matching_threshold;
    int budget;
    int feature_dim;
    std::map<int, FEATURESS> samples;
    std::map<int, Eigen::VectorXf> weights;
    METRIC_FUNC metric;
    METRIC_TYPE metric_type;

private:
    // distance()'s bounds, kept between calls.
    std::vector<float> scratch_means_, scratch_dots_, scratch_radius_, scratch_norms_;
};

#endif
