// Appearance galleries: cosine and one-shift Hamming distances, the plain and
// the weighted gallery update.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "nn_matching.h"

namespace {

// The first argument is the row width, not the number of rows: Rows(1, {{1}, {2}, {3}}) is three
// rows of one value. Every inner list must hold exactly dim values, as missing cells would stay
// uninitialised.
FEATURESS Rows(int dim, std::initializer_list<std::initializer_list<float>> rows) {
    FEATURESS m(static_cast<Eigen::Index>(rows.size()), dim);
    int i = 0;
    for (const auto &r : rows) {
        int j = 0;
        for (float v : r)
            m(i, j++) = v;
        ++i;
    }
    return m;
}

Eigen::VectorXf Vec(std::initializer_list<float> v) {
    Eigen::VectorXf r(static_cast<Eigen::Index>(v.size()));
    int i = 0;
    for (float x : v)
        r(i++) = x;
    return r;
}

FEATURE Unit(int dim, int axis, float sign = 1) {
    FEATURE f = FEATURE::Zero(dim);
    f(axis) = sign;
    return f;
}

TEST(NearNeighborDisMetric, CosineDistances) {
    NearNeighborDisMetric m(NearNeighborDisMetric::COSINE, 0.3f, 10, 3);
    const FEATURESS g = Rows(3, {{1, 0, 0}});
    const FEATURESS dets = Rows(3, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}});
    // The distance is 1 minus the dot product of unit vectors: same direction 0, perpendicular 1,
    // opposite 2.
    const ROWVECTOR d = m._nncosine_distance(g, dets);
    EXPECT_FLOAT_EQ(d(0), 0);
    EXPECT_FLOAT_EQ(d(1), 1);
    EXPECT_FLOAT_EQ(d(2), 2);
    // The nearest-row search starts at 1.0: an opposite gallery reports (0, 1).
    auto r = m.mincosine_distance(g, Unit(3, 0, -1));
    EXPECT_EQ(r.first, 0);
    EXPECT_FLOAT_EQ(r.second, 1.0f);
    // The pair is the index of the nearest gallery row and its distance.
    r = m.mincosine_distance(Rows(3, {{0, 1, 0}, {1, 0, 0}}), Unit(3, 0));
    EXPECT_EQ(r.first, 1);
    EXPECT_FLOAT_EQ(r.second, 0);
    r = m.mincosine_distance(FEATURESS(0, 3), Unit(3, 0));
    // An empty gallery leaves the search at its starting values.
    EXPECT_EQ(r, std::make_pair(0, 1.0f));

    // distance(): one row per target, nearest gallery row per detection.
    m.samples[4] = Rows(3, {{0, 1, 0}, {1, 0, 0}});
    m.samples[9] = Rows(3, {{0, 0, 1}});
    // Rows follow the order of the id list, not the order of the map, so row 0 belongs to id 9.
    const DYNAMICM c = m.distance(dets, {9, 4});
    ASSERT_EQ(c.rows(), 2);
    ASSERT_EQ(c.cols(), 3);
    EXPECT_FLOAT_EQ(c(0, 0), 1);
    EXPECT_FLOAT_EQ(c(1, 0), 0);
    EXPECT_FLOAT_EQ(c(1, 1), 0);
    EXPECT_FLOAT_EQ(c(1, 2), 1);  // (0,1,0) is nearer to (-1,0,0) than (1,0,0)
}

struct HammingCase {
    std::vector<float> a, b;
    float want;
};

// For {1, 2, 3, 4} and {1, 3, 4, 9} a plain comparison matches only the 1 and would give 3. With
// the rest moved by one place, 3 and 4 match too, leaving a distance of 1.
TEST(NearNeighborDisMetric, HammingWithOneShift) {
    std::vector<HammingCase> cases = {
        {{1, 2, 3, 4}, {1, 3, 4, 9}, 1},  // one code dropped
        {{1, 3, 4, 9}, {1, 2, 3, 4}, 1},  // ... either way round
        {{1, 2, 3, 4}, {1, 2, 3, 5}, 1},
        {{1, 2, 3, 4}, {5, 6, 7, 8}, 4},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {{1, 2, 100, 4}, {1, 2, 100, 4}, 1},  // 100 and above never match
        {{7}, {7}, 0},
        {{7}, {8}, 1},
        {{7.005f}, {7}, 0},  // within 0.01
        {{150}, {150}, 1},
    };
    // Codes longer than the counts' stack room (64) take the heap.
    for (int d : {64, 65, 80}) {
        HammingCase shifted, apart;
        for (int i = 0; i < d; ++i) {
            shifted.a.push_back(static_cast<float>(i % 90 + 1));
            shifted.b.push_back(static_cast<float>(i == 0 ? 0 : (i - 1) % 90 + 1));  // one code inserted
            apart.a.push_back(static_cast<float>(i % 2));
            apart.b.push_back(static_cast<float>(i % 2 + 2));
        }
        shifted.want = 1;
        apart.want = static_cast<float>(d);
        cases.push_back(shifted);
        cases.push_back(apart);
    }
    NearNeighborDisMetric m(NearNeighborDisMetric::HAMMING, 1, 10, 4);
    for (const auto &c : cases) {
        const int d = static_cast<int>(c.a.size());
        FEATURESS a(1, d), b(1, d);
        for (int i = 0; i < d; ++i) {
            a(0, i) = c.a[i];
            b(0, i) = c.b[i];
        }
        EXPECT_FLOAT_EQ(m._hamming_distance(a, b)(0, 0), c.want)
            << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
        // A gallery of one row must give the same distance through the nearest-row search as
        // through the direct call.
        EXPECT_FLOAT_EQ(m.mincosine_distance(a, b.row(0)).second, c.want);
    }
    // In Hamming mode the search starts at 256, so that is what an empty gallery reports, against
    // 1.0 in cosine mode.
    EXPECT_EQ(m.mincosine_distance(FEATURESS(0, 4), FEATURE::Zero(4)).second, 256);
}

TEST(NearNeighborDisMetric, PartialFitKeepsTheNewestBudgetRows) {
    // The budget is 3 rows per id.
    NearNeighborDisMetric m(NearNeighborDisMetric::COSINE, 0.3f, 3, 1);
    std::vector<int> active = {1};
    std::vector<TRACKER_DATA> in = {{1, Rows(1, {{1}, {2}, {3}})}};
    m.partial_fit(in, active);
    in = {{1, Rows(1, {{4}})}};
    m.partial_fit(in, active);
    EXPECT_EQ(m.samples[1], Rows(1, {{2}, {3}, {4}}));
    in = {{1, Rows(1, {{5}, {6}, {7}, {8}})}};
    // Four new rows exceed the budget on their own: all the old rows go, and so does the oldest
    // new one, 5.
    m.partial_fit(in, active);
    EXPECT_EQ(m.samples[1], Rows(1, {{6}, {7}, {8}}));
    in = {{1, Rows(1, {{9}, {10}})}};
    m.partial_fit(in, active);
    EXPECT_EQ(m.samples[1], Rows(1, {{8}, {9}, {10}}));

    // An id left out of the active list loses its gallery in the same call.
    in = {{2, Rows(1, {{1}})}};
    active = {2};
    m.partial_fit(in, active);
    EXPECT_EQ(m.samples.count(1), 0u);
    EXPECT_EQ(m.samples.count(2), 1u);
}

FEATURE AtCosine(float distance) {
    // A unit vector whose cosine distance to (1, 0) is `distance`.
    FEATURE f(2);
    // The first component is the dot product with (1, 0), which is 1 - distance; the second brings
    // the length to 1. The distance must lie between 0 and 2, or the root is of a negative number.
    f << 1 - distance, std::sqrt(1 - (1 - distance) * (1 - distance));
    return f;
}

TEST(NearNeighborDisMetric, WeightedFitDropsNearDuplicatesAndReplacesTheWeakest) {
    NearNeighborDisMetric m(NearNeighborDisMetric::COSINE, 0.3f, 3, 2);
    std::vector<int> active = {5};
    std::vector<TRACKER_DATA> in = {{5, Unit(2, 0)}};
    m.partial_fit_weight(in, active);
    in = {{5, AtCosine(0.149f)}};
    // 0.149 and the 0.151 below bracket the near-duplicate limit: the first adds no row, the
    // second does.
    m.partial_fit_weight(in, active);
    EXPECT_EQ(m.samples[5].rows(), 1);  // near duplicate
    in = {{5, AtCosine(0.151f)}};
    m.partial_fit_weight(in, active);
    EXPECT_EQ(m.samples[5].rows(), 2);
    // Weights and rows are parallel and must stay equal in number; the cases below set both by
    // hand for the same reason.
    EXPECT_EQ(m.weights[5].size(), 2);

    // Full gallery with weights (3, 1, 1): row 1 gives way.
    m.samples[5] = Rows(2, {{1, 0}, {0, 1}, {-1, 0}});
    m.weights[5] = Vec({3, 1, 1});
    FEATURE f(2);
    // A unit vector at distances 0.4, 1.8 and 1.6 from the three rows, so it is not dropped as a
    // duplicate. Of the two rows tied at weight 1, the earlier is replaced.
    f << 0.6f, -0.8f;
    in = {{5, f}};
    m.partial_fit_weight(in, active);
    ASSERT_EQ(m.samples[5].rows(), 3);
    EXPECT_EQ(FEATURE(m.samples[5].row(1)), f);
    EXPECT_EQ(m.weights[5], Vec({3, 1, 1}));
    EXPECT_EQ(FEATURE(m.samples[5].row(0)), Unit(2, 0));

    // A gallery above its budget first sheds its weakest rows.
    m.samples[5] = Rows(2, {{1, 0}, {0, 1}, {-1, 0}, {0, -1}});
    m.weights[5] = Vec({1, 4, 2, 3});
    // Row (1, 0) with weight 1 is shed to get back to three rows. The new vector is 0.2 from (0,
    // 1), far enough to count as new, and then replaces (-1, 0), the weakest left with weight 2.
    f << 0.6f, 0.8f;
    in = {{5, f}};
    m.partial_fit_weight(in, active);
    EXPECT_EQ(m.samples[5], Rows(2, {{0, 1}, {0.6f, 0.8f}, {0, -1}}));

    active.clear();
    in.clear();
    // With no active ids both maps are emptied, so neither keeps entries for ended tracks.
    m.partial_fit_weight(in, active);
    EXPECT_TRUE(m.samples.empty());
    EXPECT_TRUE(m.weights.empty());
}

}  // namespace
