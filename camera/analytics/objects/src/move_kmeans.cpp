// k-means over box centres: seeded at evenly spaced samples, stopped when
// the mean distance has been stable for three iterations (not necessarily in
// a row) or after max_iter.
#include <cmath>

#include "move_detect.h"

// Groups points into k clusters and writes a cluster index per point. Cluster seeds the centres,
// then alternates between labelling points by nearest centre and moving centres to the mean of
// their points. The centres are members overwritten by each run, so one object should not serve
// two runs at once.
KMeans::KMeans(int dim_, int k_) : dim(dim_), k(k_), centers(k_, std::vector<double>(dim_, 0.0)) {}

double KMeans::CalcDistance(const double *a, const double *b, int dim) {
    double sum = 0;
    for (int i = 0; i < dim; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

void KMeans::Init(const double *samples, int n) {
    for (int i = 0; i < k; ++i) {
        // Dividing before multiplying by dim lands on the start of a sample: 8 samples and 5
        // clusters give samples 0, 1, 3, 4 and 6.
        const double *s = samples + static_cast<int64_t>(i) * n / k * dim;
        centers[i].assign(s, s + dim);
    }
}

double KMeans::GetLabel(const double *sample, int *label) const {
    double best = -1;
    *label = 0;
    for (int i = 0; i < k; ++i) {
        const double d = CalcDistance(sample, centers[i].data(), dim);
        // The strict comparison gives ties to the lower index.
        if (best < 0 || d < best) {
            best = d;
            *label = i;
        }
    }
    return best;
}

void KMeans::Cluster(const double *samples, int n, int *labels) {
    if (n <= 0 || k <= 0 || dim <= 0)
        return;
    Init(samples, n);
    double prev_mean = 0;
    int iterations = 0, stable = 0;
    std::vector<double> sums(static_cast<size_t>(k) * dim);
    std::vector<int> counts(k);
    for (;;) {
        double total = 0;
        sums.assign(sums.size(), 0.0);
        counts.assign(k, 0);
        for (int i = 0; i < n; ++i) {
            const double *s = samples + static_cast<size_t>(i) * dim;
            total += GetLabel(s, &labels[i]);
            ++counts[labels[i]];
            for (int d = 0; d < dim; ++d)
                sums[static_cast<size_t>(labels[i]) * dim + d] += s[d];
        }
        const double mean = total / n;
        // A cluster without points keeps its old centre, which avoids dividing by zero.
        for (int c = 0; c < k; ++c)
            if (counts[c] > 0)
                for (int d = 0; d < dim; ++d)
                    centers[c][d] = sums[static_cast<size_t>(c) * dim + d] / counts[c];
        // Cannot hold on the first pass, where prev_mean is 0.
        if (std::fabs(prev_mean - mean) < prev_mean * epsilon)
            ++stable;
        ++iterations;
        if (iterations >= max_iter || stable > 2)
            break;
        prev_mean = mean;
    }
    // The centres moved after the last labelling, so labels are refreshed to match them.
    for (int i = 0; i < n; ++i)
        GetLabel(samples + static_cast<size_t>(i) * dim, &labels[i]);
}
