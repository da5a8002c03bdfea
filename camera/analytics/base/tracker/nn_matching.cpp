// Galleries are bounded by `budget`; the cosine path is one matrix product
// per gallery, reduced column-wise.
#include "nn_matching.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
    // Suffix counts of the two shifted comparisons over l = k .. d-2. Codes
    // are short: on the stack, as this runs once per gallery row and cell.
    constexpr int kStack = 64;
    int t_stack[kStack], s_stack[kStack];
    std::vector<int> t_heap, s_heap;
    int *t_suffix = t_stack, *s_suffix = s_stack;
    if (d > kStack) {
        t_heap.resize(static_cast<size_t>(d));
        s_heap.resize(static_cast<size_t>(d));
        t_suffix = t_heap.data();
        s_suffix = s_heap.data();
    }
    t_suffix[d - 1] = s_suffix[d - 1] = 0;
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

// Cosine distances are 1 - g.f over the gallery rows g. With m the rows'
// mean and r the largest |g - m|, g.f <= m.f + r |f|, so 1 - m.f - r |f| is
// a lower bound of the nearest distance: one product with the mean instead
// of one per row. The margin covers float rounding in both sums.
constexpr float kBoundMargin = 1e-3f;

DYNAMICM NearNeighborDisMetric::distance(const FEATURESS &features, const std::vector<int> &targets,
                                         const DYNAMICM &limits) {
    const Eigen::Index rows = static_cast<Eigen::Index>(targets.size()), cols = features.rows();
    DYNAMICM cost = DYNAMICM::Constant(rows, cols, far_distance());
    std::vector<const FEATURESS *> galleries(targets.size(), nullptr);
    for (size_t i = 0; i < targets.size(); ++i) {
        auto it = samples.find(targets[i]);
        if (it != samples.end() && it->second.rows() > 0 && it->second.cols() == features.cols())
            galleries[i] = &it->second;
    }
    // Lower bounds for every cell at once, from the galleries' means.
    // The scratch keeps its storage from frame to frame: fresh matrices of
    // tracks x detections would each come back as new pages.
    const bool bounded = metric_type == COSINE && rows > 0 && cols > 0;
    const Eigen::Index dim = features.cols();
    scratch_means_.resize(bounded ? static_cast<size_t>(rows * dim) : 0);
    scratch_dots_.resize(bounded ? static_cast<size_t>(rows * cols) : 0);
    scratch_radius_.resize(bounded ? static_cast<size_t>(rows) : 0);
    scratch_norms_.resize(bounded ? static_cast<size_t>(cols) : 0);
    Eigen::Map<FEATURESS> means(scratch_means_.data(), bounded ? rows : 0, dim);
    Eigen::Map<DYNAMICM> dots(scratch_dots_.data(), bounded ? rows : 0, bounded ? cols : 0);
    if (bounded) {
        means.setZero();
        for (Eigen::Index i = 0; i < rows; ++i) {
            const FEATURESS *g = galleries[static_cast<size_t>(i)];
            scratch_radius_[static_cast<size_t>(i)] = 0.0f;
            if (g == nullptr)
                continue;
            // Row by row: each step runs over contiguous floats, where the
            // whole-gallery reductions of a row-major matrix do not.
            auto mean = means.row(i);
            for (Eigen::Index r = 0; r < g->rows(); ++r)
                mean += g->row(r);
            mean *= 1.0f / static_cast<float>(g->rows());
            float r2 = 0.0f;
            for (Eigen::Index r = 0; r < g->rows(); ++r)
                r2 = std::max(r2, (g->row(r) - mean).squaredNorm());
            scratch_radius_[static_cast<size_t>(i)] = std::sqrt(r2);
        }
        for (Eigen::Index j = 0; j < cols; ++j)
            scratch_norms_[static_cast<size_t>(j)] = features.row(j).norm();
        dots.noalias() = means * features.transpose();
    }
    auto bound = [&](Eigen::Index i, Eigen::Index j) {
        return 1.0f - dots(i, j) -
               scratch_radius_[static_cast<size_t>(i)] * scratch_norms_[static_cast<size_t>(j)];
    };
    std::vector<Eigen::Index> columns;
    columns.reserve(static_cast<size_t>(cols));
    for (Eigen::Index i = 0; i < rows; ++i) {
        const FEATURESS *g = galleries[static_cast<size_t>(i)];
        if (g == nullptr) {
            // A gallery of other width than the features cannot be compared.
            auto it = samples.find(targets[static_cast<size_t>(i)]);
            if (it != samples.end() && it->second.rows() > 0)
                cost.row(i) = (this->*metric)(it->second, features);
            continue;
        }
        columns.clear();
        for (Eigen::Index j = 0; j < cols; ++j) {
            const float limit = limits(i, j);
            if (limit == -std::numeric_limits<float>::infinity())
                continue;
            if (bounded) {
                const float b = bound(i, j);
                if (b > limit + kBoundMargin) {
                    cost(i, j) = b;
                    continue;
                }
            }
            columns.push_back(j);
        }
        if (columns.empty())
            continue;
        if (static_cast<Eigen::Index>(columns.size()) == cols) {
            cost.row(i) = (this->*metric)(*g, features);
            continue;
        }
        const Eigen::Index n = static_cast<Eigen::Index>(columns.size());
        FEATURESS picked(n, features.cols());
        for (Eigen::Index k = 0; k < n; ++k)
            picked.row(k) = features.row(columns[static_cast<size_t>(k)]);
        const ROWVECTOR d = (this->*metric)(*g, picked);
        for (Eigen::Index k = 0; k < n; ++k)
            cost(i, columns[static_cast<size_t>(k)]) = d(k);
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
        } else if (n == b && g.cols() == f.cols()) {
            // A full gallery keeps its storage: the newest b - a rows move up
            // (rows are contiguous), the new ones fill the end.
            const Eigen::Index keep = b - a;
            std::memmove(g.data(), g.data() + (n - keep) * g.cols(),
                         static_cast<size_t>(keep * g.cols()) * sizeof(float));
            g.bottomRows(a) = f;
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
