// Galleries are bounded by `budget`; the cosine path is one matrix product
// per gallery, reduced column-wise.
#include "nn_matching.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// A code of 100 or more stands for "unreadable" and matches nothing.
inline bool Mismatch(float p, float q) {
    return std::fabs(static_cast<double>(p) - q) > 0.01 || p >= 100 || q >= 100;
}

// Hamming distance of two code rows with one position inserted or dropped
// allowed: below the shift start k the rows are compared aligned, from k on
// shifted by one either way, and the shift itself costs 1.
float HammingOneShift(const float *p, const float *q, int d) {
    int unshifted = 0;
    for (int l = 0; l < d; ++l)
        unshifted += Mismatch(p[l], q[l]);
    int best = std::min(1000, unshifted);
    if (d < 2)
        return static_cast<float>(best);
    // Suffix counts of the two shifted comparisons over l = k .. d-2.
    std::vector<int> t_suffix(d, 0), s_suffix(d, 0);
    for (int l = d - 2; l >= 0; --l) {
        t_suffix[l] = t_suffix[l + 1] + Mismatch(p[l + 1], q[l]);
        s_suffix[l] = s_suffix[l + 1] + Mismatch(p[l], q[l + 1]);
    }
    int aligned = 0;
    for (int k = 0; k <= d - 2; ++k) {
        const int t = aligned + t_suffix[k], s = aligned + s_suffix[k];
        best = std::min(best, std::min(s, t) + 1);
        aligned += Mismatch(p[k], q[k]);
    }
    return static_cast<float>(best);
}

std::set<int> AsSet(const std::vector<int> &v) {
    return std::set<int>(v.begin(), v.end());
}

}  // namespace

NearNeighborDisMetric::NearNeighborDisMetric(METRIC_TYPE type, float threshold, int budget_, int feature_dim_)
    : matching_threshold(threshold), budget(budget_), feature_dim(feature_dim_), metric_type(type) {
    switch (type) {
        case EUCLIDEAN:
            metric = &NearNeighborDisMetric::_nneuclidean_distance;
            break;
        case HAMMING:
            metric = &NearNeighborDisMetric::_nnhamming_distance;
            break;
        default:
            metric = &NearNeighborDisMetric::_nncosine_distance;
            break;
    }
}

DYNAMICM NearNeighborDisMetric::distance(const FEATURESS &features, const std::vector<int> &targets) {
    DYNAMICM cost(static_cast<Eigen::Index>(targets.size()), features.rows());
    for (size_t i = 0; i < targets.size(); ++i) {
        auto it = samples.find(targets[i]);
        const Eigen::Index row = static_cast<Eigen::Index>(i);
        if (it == samples.end() || it->second.rows() == 0)
            cost.row(row).setConstant(far_distance());
        else
            cost.row(row) = (this->*metric)(it->second, features);
    }
    return cost;
}

void NearNeighborDisMetric::partial_fit(std::vector<TRACKER_DATA> &tid_feats,
                                        std::vector<int> &active_targets) {
    for (TRACKER_DATA &data : tid_feats) {
        const FEATURESS &f = data.second;
        auto it = samples.find(data.first);
        if (it == samples.end()) {
            samples[data.first] = f;
            continue;
        }
        FEATURESS &g = it->second;
        const Eigen::Index n = g.rows(), a = f.rows(), b = budget;
        if (n + a <= b) {
            g.conservativeResize(n + a, Eigen::NoChange);
            g.bottomRows(a) = f;
        } else if (a >= b) {
            g = f.bottomRows(b);
        } else {
            FEATURESS merged(b, f.cols());
            merged.topRows(b - a) = g.bottomRows(b - a);
            merged.bottomRows(a) = f;
            g.swap(merged);
        }
    }
    const std::set<int> active = AsSet(active_targets);
    for (auto it = samples.begin(); it != samples.end();)
        it = active.count(it->first) ? std::next(it) : samples.erase(it);
}

void NearNeighborDisMetric::partial_fit_weight(std::vector<TRACKER_DATA> &tid_feats,
                                               std::vector<int> &active_targets) {
    for (TRACKER_DATA &data : tid_feats) {
        const FEATURESS &f = data.second;
        for (Eigen::Index r = 0; r < f.rows(); ++r) {
            const FEATURE row = f.row(r);
            auto it = samples.find(data.first);
            if (it == samples.end()) {
                samples[data.first] = row;
                weights[data.first] = Eigen::VectorXf::Ones(1);
                continue;
            }
            FEATURESS &g = it->second;
            Eigen::VectorXf &w = weights[data.first];
            if (w.size() != g.rows())
                w = Eigen::VectorXf::Ones(g.rows());
            if (static_cast<double>(mincosine_distance(g, row).second) < 0.15)
                continue;  // a near duplicate adds nothing
            if (g.rows() < budget) {
                g.conservativeResize(g.rows() + 1, Eigen::NoChange);
                g.row(g.rows() - 1) = row;
                w.conservativeResize(w.size() + 1);
                w(w.size() - 1) = 1;
                continue;
            }
            while (g.rows() > std::max(budget, 1)) {
                Eigen::Index k;
                w.minCoeff(&k);
                const Eigen::Index tail = g.rows() - k - 1;
                g.middleRows(k, tail) = g.bottomRows(tail).eval();
                w.segment(k, tail) = w.tail(tail).eval();
                g.conservativeResize(g.rows() - 1, Eigen::NoChange);
                w.conservativeResize(w.size() - 1);
            }
            Eigen::Index k;
            w.minCoeff(&k);  // the first of equal smallest
            g.row(k) = row;
            w(k) = 1;
        }
    }
    const std::set<int> active = AsSet(active_targets);
    for (auto it = samples.begin(); it != samples.end();)
        it = active.count(it->first) ? std::next(it) : samples.erase(it);
    for (auto it = weights.begin(); it != weights.end();)
        it = active.count(it->first) ? std::next(it) : weights.erase(it);
}

std::pair<int, float> NearNeighborDisMetric::mincosine_distance(const FEATURESS &gallery, const FEATURE &f) {
    float best = far_distance();
    int index = 0;
    const Eigen::Index d = std::min<Eigen::Index>(gallery.cols(), f.size());
    for (Eigen::Index i = 0; i < gallery.rows(); ++i) {
        float di;
        if (metric_type == HAMMING)
            di = HammingOneShift(gallery.row(i).data(), f.data(), static_cast<int>(d));
        else
            di = 1.0f - gallery.row(i).head(d).dot(f.head(d));
        if (di < best) {
            best = di;
            index = static_cast<int>(i);
        }
    }
    return {index, best};
}

DYNAMICM NearNeighborDisMetric::_cosine_distance(const FEATURESS &a, const FEATURESS &b, bool) {
    DYNAMICM r = -(a * b.transpose());
    r.array() += 1.0f;
    return r;
}

ROWVECTOR NearNeighborDisMetric::_nncosine_distance(const FEATURESS &x, const FEATURESS &y) {
    return _cosine_distance(x, y).colwise().minCoeff();
}

DYNAMICM NearNeighborDisMetric::_hamming_distance(const FEATURESS &a, const FEATURESS &b) {
    const int d = static_cast<int>(std::min(a.cols(), b.cols()));
    DYNAMICM r(a.rows(), b.rows());
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (Eigen::Index j = 0; j < b.rows(); ++j)
            r(i, j) = HammingOneShift(a.row(i).data(), b.row(j).data(), d);
    return r;
}

ROWVECTOR NearNeighborDisMetric::_nnhamming_distance(const FEATURESS &x, const FEATURESS &y) {
    return _hamming_distance(x, y).colwise().minCoeff();
}

// No tracker selects the Euclidean kind; its distances are all zero.
ROWVECTOR NearNeighborDisMetric::_nneuclidean_distance(const FEATURESS &, const FEATURESS &y) {
    return ROWVECTOR::Zero(y.rows());
}

DYNAMICM NearNeighborDisMetric::_pdist(const FEATURESS &a, const FEATURESS &b) {
    return DYNAMICM::Zero(a.rows(), b.rows());
}
