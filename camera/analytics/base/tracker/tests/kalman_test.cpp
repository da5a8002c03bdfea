// The Kalman filter against an independent numpy version over 100 steps,
// and the gating formulas on hand-made cases.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/LU>

#include "kalman_filter.h"
#include "test_support.h"

using ObjectTracking::KalmanFilter;

namespace {

DETECTBOX Box(float a, float b, float c, float d) {
    DETECTBOX r;
    r << a, b, c, d;
    return r;
}

// Coefficients go out in Eigen's storage order, each with a leading space. Nine significant digits
// are enough to recover a float exactly, so the reference starts from the very same numbers.
template <class M>
void Put(std::ofstream &f, const M &m) {
    char buf[40];
    for (Eigen::Index i = 0; i < m.size(); ++i) {
        snprintf(buf, sizeof(buf), " %.9g", m.data()[i]);
        f << buf;
    }
}

// Standard error is merged into the returned text, so a Python traceback shows up in the test's
// failure message. A nonzero exit status appends FAILED.
std::string RunReference(const std::string &trace) {
    const std::string cmd =
        std::string("/usr/bin/python3 ") + QVO_TRACKER_TESTS + "/kalman_reference.py " + trace + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    if (p == nullptr)
        return "popen failed";
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    out += pclose(p) == 0 ? "" : "FAILED";
    return out;
}

struct Scale {
    float dt, r_scale;
};

class KalmanReference : public testing::TestWithParam<Scale> {};

TEST_P(KalmanReference, HundredStepsAgreeWithNumpy) {
    const Scale s = GetParam();
    KalmanFilter kf(s.dt, s.r_scale);
    ipctest::TempRoot dir;
    const std::string trace = dir.path() + "/trace.txt";
    std::ofstream f(trace);
    f << s.dt << " " << s.r_scale << "\n";

    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    DETECTBOX z = Box(300, 200, 0.45f, 120);
    KAL_DATA st = kf.initiate(z);
    f << "I";
    Put(f, z);
    f << "\n";
    // Centre of the last accepted detection, which the gate takes beside the predicted state.
    DETECTBOX last = z;
    for (int step = 0; step < 100; ++step) {
        // predict overwrites the mean and covariance in place, so the P record written next holds
        // the new state.
        kf.predict(st.first, st.second);
        f << "P";
        Put(f, st.first);
        Put(f, st.second);
        f << "\n";
        // A walking box with jitter; every fifth frame the detection is missed.
        z = Box(300 + 3.0f * step + noise(rng), 200 + 1.5f * step + noise(rng), 0.45f + noise(rng) * 0.002f,
                120 + 0.2f * step + noise(rng));
        // One candidate is the true detection and two are displaced from it, so each gate result
        // has three entries with different distances and shapes.
        const std::vector<DETECTBOX> ms = {z, Box(z(0) + 80, z(1) - 40, 0.5f, 100),
                                           Box(z(0) - 150, z(1) + 30, 1.2f, 60)};
        // All four flags are gated on the same predicted state, before update changes it.
        for (int flag = 1; flag <= 4; ++flag) {
            const ROWVECTOR g = kf.gating_euclidean_distance(st.first, st.second, ms, last, flag);
            f << "G " << flag;
            Put(f, last);
            // The count tells the reader how many boxes follow, and then how many distances.
            f << " " << ms.size();
            for (const auto &m : ms)
                Put(f, m);
            Put(f, g);
            f << "\n";
        }
        // Steps 4, 9, up to 99 end here, 20 of the 100. The state stays as predicted and last
        // keeps the older detection, so the next step predicts twice in a row and gates against a
        // stale position.
        if (step % 5 == 4)
            continue;
        st = kf.update(st.first, st.second, z);
        last = z;
        f << "U";
        Put(f, z);
        Put(f, st.first);
        Put(f, st.second);
        f << "\n";
    }
    // Closing flushes the buffered records; the Python process would otherwise read a truncated
    // trace.
    f.close();
    const std::string out = RunReference(trace);
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    // Requiring the tally also catches a failed popen, whose message does not contain FAILED.
    EXPECT_NE(out.find("0 mismatching lines"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Scales, KalmanReference, testing::Values(Scale{1, 1}, Scale{2, 1}, Scale{1, 2.5f}));

TEST(KalmanFilter, InitiateAndPredict) {
    KalmanFilter kf(1, 1);
    KAL_DATA st = kf.initiate(Box(100, 200, 0.5f, 100));
    KAL_MEAN want_mean;
    want_mean << 100, 200, 0.5f, 100, 0, 0, 0, 0;
    EXPECT_EQ(st.first, want_mean);
    // Variances for a box of height 100: 10 squared for x, y and height, 6.25 squared = 39.0625
    // for their velocities, and tiny values for the aspect ratio and its velocity. The tolerance
    // below is relative because the entries span twelve orders of magnitude.
    const float diag[8] = {100, 100, 1e-4f, 100, 39.0625f, 39.0625f, 1e-10f, 39.0625f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(st.second(i, i), diag[i], diag[i] * 1e-5f) << i;
        for (int j = 0; j < 8; ++j) {
            if (i != j) {
                EXPECT_EQ(st.second(i, j), 0);
            }
        }
    }
    for (float dt : {1.0f, 2.0f}) {
        KalmanFilter k(dt, 1);
        KAL_MEAN m = want_mean;
        // Velocities are set by hand, since initiate leaves them at zero. With dt = 2 the box
        // moves to x = 104, y = 198 and height 101.
        m.tail(4) << 2, -1, 0, 0.5f;
        KAL_COVA c = st.second;
        k.predict(m, c);
        EXPECT_FLOAT_EQ(m(0), 100 + 2 * dt);
        EXPECT_FLOAT_EQ(m(1), 200 - 1 * dt);
        EXPECT_FLOAT_EQ(m(3), 100 + 0.5f * dt);
    }
}

// A projected variance is the state's own variance plus the measurement noise, so subtracting the
// state's diagonal leaves the noise alone. Doubling r_scale divides it by 4, because the scale
// acts on the standard deviation.
TEST(KalmanFilter, RScaleDividesMeasurementNoise) {
    KalmanFilter one(1, 1), two(1, 2);
    KAL_DATA st = one.initiate(Box(50, 50, 1, 80));
    KAL_HCOVA s1 = one.project(st.first, st.second).second, s2 = two.project(st.first, st.second).second;
    for (int i = 0; i < 4; ++i) {
        const float noise1 = s1(i, i) - st.second(i, i), noise2 = s2(i, i) - st.second(i, i);
        EXPECT_NEAR(noise2, noise1 / 4, noise1 * 1e-4f) << i;
    }
}

struct GateCase {
    const char *name;
    int flag;
    DETECTBOX measurement, last;
    float want;
};

TEST(KalmanFilter, GatingFormulas) {
    KalmanFilter kf(1, 1);
    // Predicted box: centre (300, 300), 50 x 100.
    KAL_DATA st = kf.initiate(Box(300, 300, 0.5f, 100));
    const DETECTBOX zero = DETECTBOX::Zero();
    // The measurement (330, 340) lies 30 and 40 px from the predicted centre, a distance of 50.
    // Width is aspect times height, so 0.5 and 100 give a 50 x 100 box, and 1.0 and 200 give a
    // largest side of 200. Flag 2 compares y with the last centre: 340 against 339 gives 50 / 100,
    // while 340 against 340 flips the sign and doubles it.
    const GateCase cases[] = {
        {"flag 1: dist / max of the smaller sides", 1, Box(330, 340, 0.5f, 100), zero, 50.0f / 50},
        {"flag 3: 201 px right is out", 3, Box(501, 300, 0.5f, 100), zero, 10000},
        {"flag 3: 200 px right is measured", 3, Box(500, 300, 0.5f, 100), zero, 200.0f / 50},
        {"flag 3: 151 px down is out", 3, Box(300, 451, 0.5f, 100), zero, 10000},
        {"flag 4: dist / largest side", 4, Box(330, 340, 1.0f, 200), zero, 50.0f / 200},
        {"flag 2: below the last centre", 2, Box(330, 340, 0.5f, 100), Box(0, 339, 0, 0), 50.0f / 100},
        {"flag 2: at the last centre: negative, doubled", 2, Box(330, 340, 0.5f, 100), Box(0, 340, 0, 0),
         -2 * 50.0f / 100},
        {"other flags as flag 1", 7, Box(330, 340, 0.5f, 100), zero, 1.0f},
    };
    for (const auto &c : cases) {
        const ROWVECTOR g =
            kf.gating_euclidean_distance(st.first, st.second, {c.measurement}, c.last, c.flag);
        ASSERT_EQ(g.size(), 1) << c.name;
        EXPECT_FLOAT_EQ(g(0), c.want) << c.name;
    }
    // No measurements give an empty row, not an error.
    EXPECT_EQ(kf.gating_euclidean_distance(st.first, st.second, {}, zero, 1).size(), 0);
}

TEST(KalmanFilter, MahalanobisAndIou) {
    KalmanFilter kf(1, 1);
    KAL_DATA st = kf.initiate(Box(100, 100, 1, 100));
    KAL_HDATA p = kf.project(st.first, st.second);
    const DETECTBOX m = Box(110, 100, 1, 100);
    const ROWVECTOR d = kf.gating_distance(st.first, st.second, {m});
    const DETECTBOX diff = m - p.first;
    // gating_distance is the squared Mahalanobis distance under the projected covariance; no
    // square root is taken.
    EXPECT_NEAR(d(0), diff * p.second.inverse() * diff.transpose(), 1e-4);
    EXPECT_FLOAT_EQ(kf.iou_test(Box(0, 0, 10, 10), Box(0, 0, 10, 10)), 1);
    EXPECT_FLOAT_EQ(kf.iou_test(Box(0, 0, 10, 10), Box(20, 0, 10, 10)), 0);
    // Overlap is 5 x 10 = 50 and the union 100 + 100 - 50 = 150.
    EXPECT_FLOAT_EQ(kf.iou_test(Box(0, 0, 10, 10), Box(5, 0, 10, 10)), 50.0f / 150);
    // The table is indexed by degrees of freedom; a four-value measurement uses entry 4, the 95%
    // chi-square quantile.
    EXPECT_DOUBLE_EQ(KalmanFilter::chi2inv95[4], 9.4877);
}

}  // namespace
