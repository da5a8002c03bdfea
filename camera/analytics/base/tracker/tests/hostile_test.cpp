// Inputs outside the solvers' and the tracker's domain, as a broken detector
// gives them: NaN, infinities, huge and negative costs, boxes without area.
// Every call must return; each property run has a generous bound, so a hang
// fails the test instead of stalling the suite.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "hungarian_algorithm.h"
#include "munkres.h"
#include "person_params.h"
#include "tracker.h"

namespace {

// Throws seeded random input at the two assignment solvers and at Tracker, then checks the shape
// of what comes back, and the exact optimum only for HungarianOper on ordinary costs. The helpers
// draw the costs, tell ordinary matrices from hostile ones and find the true optimum by
// enumeration. Each test body runs inside WithinBound, so a failed ASSERT leaves just that lambda.
// The tracker test calls predict and then update in every frame, and reads the results from the
// same detections and from the tracker's public tracks.
typedef Eigen::Matrix<float, Eigen::Dynamic, 2, Eigen::RowMajor> Pairs;

// Runs body on a thread of its own; a body still running after the bound
// cannot be stopped, so the process ends with a failure.
template <typename F>
void WithinBound(const char *what, F body) {
    // The future returned by std::async waits for its thread when destroyed, so merely returning
    // after a timeout would hang here as well.
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::minutes(3)) != std::future_status::ready) {
        fprintf(stderr, "%s did not finish: a solver or the tracker loops\n", what);
        // _exit flushes no stdio buffers, so the message has to be out before it.
        fflush(stderr);
        _exit(1);
    }
    // An exception thrown by body is rethrown here, on the test's own thread.
    done.get();
}

// A cost drawn from everything a float can hold.
float HostileCost(std::mt19937 &rng) {
    const float inf = std::numeric_limits<float>::infinity();
    // Draws 0 to 11: the eight cases take one value each and default takes 8 to 11, so about a
    // third of the cells are plain costs.
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return inf;
        case 2:
            return -inf;
        case 3:
            return std::numeric_limits<float>::max();
        case 4:
            return -std::uniform_real_distribution<float>(0, 1e6f)(rng);
        case 5:
            // Neighbouring floats near 1e20 lie about 9e12 apart, so adding or subtracting an
            // ordinary cost leaves such a value unchanged.
            return std::uniform_real_distribution<float>(1e20f, 1e30f)(rng);
        case 6:
            return 100000.0f;
        case 7:
            return 0.0f;
        default:
            return std::uniform_real_distribution<float>(0, 1)(rng);
    }
}

// Costs inside the solvers' domain: finite, not negative, not huge.
bool Ordinary(const DYNAMICM &m) {
    // allFinite comes first because minCoeff and maxCoeff have no defined result when a NaN is
    // present.
    return m.allFinite() && m.minCoeff() >= 0 && m.maxCoeff() < 1e6f;
}

// Brute force over the permutations of the larger side, for small sizes.
double BestTotal(const DYNAMICM &m) {
    // With no more rows than columns, every row gets a column; a 4x2 matrix is searched as 2x4
    // with the same totals.
    const bool flip = m.rows() > m.cols();
    const DYNAMICM a = flip ? DYNAMICM(m.transpose()) : m;
    std::vector<int> cols(static_cast<size_t>(a.cols()));
    for (size_t k = 0; k < cols.size(); ++k)
        cols[k] = static_cast<int>(k);
    double best = std::numeric_limits<double>::infinity();
    // Starting from ascending order visits every permutation, at most 720 for six columns. A 2x6
    // matrix reads only the first two entries, so each choice recurs 24 times, harmlessly.
    do {
        double total = 0;
        for (Eigen::Index r = 0; r < a.rows(); ++r)
            total += a(r, cols[static_cast<size_t>(r)]);
        best = std::min(best, total);
    } while (std::next_permutation(cols.begin(), cols.end()));
    return best;
}

TEST(AssignmentSolvers, TerminateOnAnyMatrix) {
    WithinBound("the solvers", [] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> dim(1, 6), style(0, 3);
        for (int n = 0; n < 10000; ++n) {
            const int r = dim(rng), c = dim(rng);
            DYNAMICM m(r, c);
            // Style 0 fills the whole matrix with plain costs, so the optimum check below gets
            // regular work.
            const int s = style(rng);
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j)
                    m(i, j) = s == 0 ? std::uniform_real_distribution<float>(0, 1)(rng) : HostileCost(rng);
            const Pairs pairs = HungarianOper::Solve(m);
            ASSERT_EQ(pairs.rows(), std::min(r, c)) << "matrix " << n;
            std::set<int> rows, cols;
            double total = 0;
            for (Eigen::Index k = 0; k < pairs.rows(); ++k) {
                const int pr = static_cast<int>(pairs(k, 0)), pc = static_cast<int>(pairs(k, 1));
                // The range is checked before the pair indexes m.
                ASSERT_TRUE(pr >= 0 && pr < r && pc >= 0 && pc < c) << "matrix " << n;
                ASSERT_TRUE(rows.insert(pr).second && cols.insert(pc).second) << "matrix " << n;
                total += m(pr, pc);
            }
            // Where the costs are ordinary the answer is still the optimum.
            if (Ordinary(m)) {
                // Totals are compared rather than pairs, since ties can allow several optimal
                // assignments.
                EXPECT_NEAR(total, BestTotal(m), 1e-4) << "matrix " << n;
            }

            std::vector<std::vector<double>> dist(static_cast<size_t>(r), std::vector<double>(c));
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j)
                    dist[i][j] = m(i, j);
            std::vector<int> assignment;
            testing::internal::CaptureStderr();  // negative costs are reported there
            HungarianAlgorithm().Solve(dist, assignment);
            testing::internal::GetCapturedStderr();
            ASSERT_EQ(assignment.size(), static_cast<size_t>(r));
            std::set<int> used;
            for (int col : assignment) {
                // -1 marks a row left without a column: a 5x2 matrix must give three of them and
                // two distinct columns.
                if (col != -1) {
                    ASSERT_TRUE(col >= 0 && col < c && used.insert(col).second) << "matrix " << n;
                }
            }
            EXPECT_EQ(used.size(), static_cast<size_t>(std::min(r, c))) << "matrix " << n;
        }
    });
}

// The single NaN cell the tracker used to hand over for a box of height 0.
TEST(AssignmentSolvers, OneNanCell) {
    WithinBound("a 1x1 NaN matrix", [] {
        DYNAMICM m(1, 1);
        m(0, 0) = std::numeric_limits<float>::quiet_NaN();
        const Pairs pairs = HungarianOper::Solve(m);
        EXPECT_EQ(pairs.rows(), 1);
    });
}

bool IsBox(const DETECTBOX &b) {
    // The finite test is needed too, as an infinite width would pass the comparison with 0.
    return b.allFinite() && b(2) > 0 && b(3) > 0;
}

TEST(Tracker, DegenerateBoxesInRandomScenesAreNoDetections) {
    WithinBound("the tracker", [] {
        std::mt19937 rng(11);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        // Values 0 to 3 of bad damage the box, about four in ten; the rest stay valid because
        // sizes start at 10.
        std::uniform_int_distribution<int> count(0, 6), bad(0, 9);
        std::uniform_real_distribution<float> pos(0, 500), size(10, 120);
        for (int scene = 0; scene < 200; ++scene) {
            // The scene's remainders by 2 and 3 combine both settings in all four ways within
            // every six scenes.
            tracking_param_t p = PersonParams(2, scene % 2 == 0);
            p.n_init = 2;
            p.fine_track = scene % 3 == 0 ? 1 : 0;
            Tracker tracker(p);
            for (int frame = 0; frame < 50; ++frame) {
                std::vector<Detection> dets;
                // The count may be 0, so update also meets empty frames.
                for (int k = count(rng); k > 0; --k) {
                    Detection d(0.9f, 2, 0);
                    d.tlwh << pos(rng), pos(rng), size(rng), size(rng);
                    switch (bad(rng)) {
                        case 0:
                            d.tlwh(3) = 0;
                            break;
                        case 1:
                            d.tlwh(2) = -d.tlwh(2);
                            break;
                        case 2:
                            d.tlwh(1) = nan;
                            break;
                        case 3:
                            d.tlwh(2) = inf;
                            break;
                        default:
                            break;
                    }
                    d.feature << 1, 0;
                    dets.push_back(d);
                }
                tracker.predict();
                tracker.update(dets);
                for (const Detection &d : dets)
                    if (!IsBox(d.tlwh)) {
                        ASSERT_EQ(d.track_id, -2);
                        ASSERT_EQ(d.track_state, 0);
                        ASSERT_EQ(d.new_track_id, 0);
                    }
                for (const Track &t : tracker.tracks) {
                    // Checked for unmatched tracks too: a NaN taken into a mean would carry on
                    // into later frames.
                    ASSERT_TRUE(t.mean.allFinite()) << "scene " << scene << " frame " << frame;
                    // Only a track updated in this frame has an index into the current dets; that
                    // index counts degenerate boxes as well, so one taken from a filtered list
                    // could land on the wrong box.
                    if (t.time_since_update == 0) {
                        ASSERT_GE(t.detection_index, 0);
                        ASSERT_LT(t.detection_index, static_cast<int>(dets.size()));
                        ASSERT_TRUE(IsBox(dets[static_cast<size_t>(t.detection_index)].tlwh));
                    }
                }
            }
        }
    });
}

}  // namespace
