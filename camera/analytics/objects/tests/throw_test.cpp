// Thrown-object detection: the quadratic fit against numpy.polyfit, the
// trajectory judgement against a numpy re-implementation on one table of
// paths, and the family on frame sequences through the simulated engine.
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "iva_cve.h"
#include "qvo_iva_throw.h"
#include "test_support.h"
#include "throw_trajectory.h"
#include "vxi_sim.h"
#include "vxi_sys.h"

namespace {

// Checks thrown-object detection from the inside out: first the least-squares fit, then LineProp,
// which collects the boxes of one moving object and judges the path, then the public qvo_iva_throw
// calls. Fits and verdicts are compared with a Python script that gets the same input as JSON and
// prints one line per case. The family tests draw blobs into frames, feed them with rising
// timestamps and look both at the returned nodes and at the trajectories inside the handle. They
// need the simulated engine, which the ThrowFamily fixture sets up and tears down around the
// handle.
constexpr int kW = 960, kH = 540;
constexpr int64_t kFrameUs = 40000;  // 25 fps

// Writes the JSON to a temporary file and runs the script with it as standard input. The checks
// are EXPECT because gtest's ASSERT macros work only in functions returning void; after a failure
// the output is still returned, and the callers compare it or its line count.
std::string Reference(const std::string &mode, const std::string &json) {
    ipctest::TempRoot root;
    const std::string in = root.path() + "/in.json";
    EXPECT_TRUE(ipctest::WriteFile(in, json));
    int status = -1;
    std::string out = ipctest::Shell("/usr/bin/python3 " THROW_REFERENCE " " + mode + " < " + in, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Nine significant digits bring a float back unchanged, where the stream's default of six would
// hand the script slightly different samples. An empty vector gives "[]".
std::string JsonFloats(const std::vector<float> &v) {
    std::ostringstream s;
    s.precision(9);
    s << "[";
    for (size_t i = 0; i < v.size(); ++i)
        s << (i ? "," : "") << v[i];
    s << "]";
    return s.str();
}

// --- the fit ---

TEST(ThrowFit, ExactParabolaAndInterpolation) {
    std::vector<float> x, y;
    for (int i = 0; i < 12; ++i) {
        const float t = -1.5f + 0.35f * i;
        x.push_back(t);
        y.push_back(3 + 2 * t - t * t);
    }
    // Coefficients come back lowest power first: 3 + 2t - t^2 must give 3, 2, -1.
    std::vector<float> a = FitterLeastSquareMethod(x, y, 2);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_NEAR(a[0], 3, 1e-3);
    EXPECT_NEAR(a[1], 2, 1e-3);
    EXPECT_NEAR(a[2], -1, 1e-3);
    // Three samples: the parabola through them.
    a = FitterLeastSquareMethod({0.0f, 1.0f, 2.0f}, {1.0f, 0.0f, 5.0f}, 2);
    ASSERT_EQ(a.size(), 3u);
    // The curve through the three points is 1 - 4t + 3t^2, which gives 1, 0 and 5 at t = 0, 1 and
    // 2.
    for (float t : {0.0f, 1.0f, 2.0f})
        EXPECT_NEAR(a[0] + a[1] * t + a[2] * t * t, t == 0 ? 1 : t == 1 ? 0 : 5, 1e-4);
}

TEST(ThrowFit, AgreesWithNumpyPolyfit) {
    // Sets like the tails of trajectories: up to two seconds of boxes at 25
    // fps or slower, pixel positions with a pixel of noise.
    std::mt19937 rng(70);
    // The generator has a fixed seed, so a set number in a failure message names the same samples
    // on the next run with the same library.
    std::uniform_real_distribution<float> a0(0, 960), a1(-300, 300), a2(-100, 400), noise(-1.5f, 1.5f),
        start(0, 1);
    std::vector<std::vector<float>> fits;
    std::vector<std::vector<float>> xs;
    std::string json = "[";
    for (int s = 0; s < 100; ++s) {
        // Sets 0 to 84 are parabolas, the last 15 straight lines.
        const uint8_t order = s < 85 ? 2 : 1;
        // At least one sample more than the order + 1 that a fit needs: 4 to 43 samples for a
        // parabola, 3 to 42 for a line.
        const int n = int(order) + 2 + int(rng() % 40);
        const float step = 0.04f * float(1 + rng() % 3);
        const std::vector<float> c = {a0(rng), a1(rng), a2(rng), a2(rng) / 4};
        std::vector<float> x, y;
        float t = start(rng);
        for (int i = 0; i < n; ++i, t += step) {
            // p holds t to the power k; it is multiplied after the term is added, so k = 0 uses 1.
            float v = 0, p = 1;
            for (int k = 0; k <= order; ++k, p *= t)
                v += c[size_t(k)] * p;
            x.push_back(t);
            y.push_back(v + noise(rng));
        }
        fits.push_back(FitterLeastSquareMethod(x, y, order));
        xs.push_back(x);
        json += (s ? "," : "") + std::string("[") + JsonFloats(x) + "," + JsonFloats(y) + "," +
                std::to_string(order) + "]";
    }
    std::vector<std::string> lines = ipctest::SplitLines(Reference("fit", json + "]"));
    // Stops here if the script printed too few lines, because lines[s] is indexed for each set
    // below.
    ASSERT_EQ(lines.size(), fits.size());
    for (size_t s = 0; s < fits.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "set " << s << ": " << lines[s]);
        std::istringstream in(lines[s]);
        std::vector<double> want;
        double v;
        while (in >> v)
            want.push_back(v);
        // Both vectors are indexed with the same k below, so unequal lengths must end the test
        // first.
        ASSERT_EQ(want.size(), fits[s].size());
        // Single-precision normal equations lose about three digits on a
        // tail that starts a second after its trajectory: the same curve over
        // the samples to within 2 pixels (the step limits are 7 and more).
        double worst = 0;
        // Curves are compared, not coefficients: over a short stretch of t, errors in the
        // constant, slope and square terms can largely cancel each other.
        for (float t : xs[s]) {
            double got = 0, ref = 0, p = 1;
            for (size_t k = 0; k < want.size(); ++k, p *= t) {
                got += fits[s][k] * p;
                ref += want[k] * p;
            }
            worst = std::max(worst, std::fabs(got - ref));
        }
        EXPECT_LT(worst, 2.0);
    }
}

TEST(ThrowFit, ViolatedPreconditionsGiveZeros) {
    struct Case {
        std::vector<float> x, y;
        uint8_t order;
    } cases[] = {
        {{1, 2}, {3, 4}, 2},           // fewer points than order + 1
        {{}, {}, 2},                   // nothing
        {{1}, {1}, 1},                 // one point
        {{1, 2, 3, 4}, {1, 2, 3}, 2},  // y shorter: never read past it
        {{1, 2, 3}, {1, 2, 3, 4}, 2},  // y longer
        {{1, 2, 3}, {1, 2, 3}, 0},     // order 0
        {{1, 2, 3, 4}, {5, 6, 7, 8}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.x.size() << " x, " << c.y.size() << " y, order " << int(c.order));
        // Captured anew for each case, so that one case's message cannot satisfy the check for
        // another.
        testing::internal::CaptureStdout();
        std::vector<float> a = FitterLeastSquareMethod(c.x, c.y, c.order);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("FitterLeastSquareMethod"), std::string::npos);
        // The result keeps its length of order + 1 even on refusal, so a caller may index it:
        // order 5 with four points gives six zeros, order 0 gives one.
        EXPECT_EQ(a, std::vector<float>(size_t(c.order) + 1, 0.0f));
    }
}

// --- LineProp ---

TEST(ThrowLine, ConstructorLimitsAndTunables) {
    LineProp a(kW, kH, {cv::Rect(100, 50, 24, 24)}, 5000000, 5);
    // The limits scale with the 960 by 540 frame: 27, 162 and 81 are 5, 30 and 15 percent of the
    // height, 288 is 30 percent of the width. Another frame size changes these numbers.
    EXPECT_EQ(a.max_dist2, 12132);
    EXPECT_EQ(a.min_dy, -27);
    EXPECT_EQ(a.max_dy, 162);
    EXPECT_EQ(a.max_dx, 288);
    EXPECT_EQ(a.max_lost, 7);
    EXPECT_EQ(a.total_height, 81);
    EXPECT_EQ(a.frames, std::vector<int32_t>{0});
    EXPECT_EQ(a.times, std::vector<float>{0});
    EXPECT_EQ(a.xs, std::vector<float>{100});
    EXPECT_EQ(a.ys, std::vector<float>{50});
    // A box is filed under the update count at the time it is added, hence frame 1 after one
    // update. Its time comes from the timestamps instead: 80000 microseconds after the first box
    // is 0.08 s, even though one update has passed.
    a.update();
    a.add_point(cv::Rect(104, 60, 24, 24), 5000000 + 2 * kFrameUs);
    EXPECT_EQ(a.frames, (std::vector<int32_t>{0, 1}));
    EXPECT_FLOAT_EQ(a.times[1], 0.08f);
    EXPECT_EQ(a.last_frame, 1);

    // The constructor reads these variables, so they must be set before b is built.
    setenv("THROW_MAX_PDIST", "1", 1);
    setenv("THROW_MAX_LOST", "3", 1);
    setenv("THROW_TOTAL_HEIGHT", "50", 1);
    testing::internal::CaptureStdout();
    LineProp b(kW, kH, {cv::Rect(0, 0, 5, 5)}, 0, 5);
    const std::string said = testing::internal::GetCapturedStdout();
    // The environment belongs to the whole process; left set, these values would change the limits
    // of LineProps built by later tests.
    unsetenv("THROW_MAX_PDIST");
    unsetenv("THROW_MAX_LOST");
    unsetenv("THROW_TOTAL_HEIGHT");
    EXPECT_EQ(b.max_dist2, 121);
    EXPECT_EQ(b.max_lost, 3);
    // 50 is a percentage of the frame height: half of 540.
    EXPECT_EQ(b.total_height, 270);
    EXPECT_NE(said.find("THROW_MAX_LOST = 3\n"), std::string::npos) << said;
}

TEST(ThrowLine, Measures) {
    // The score is 1 midway between the limits (155 lies between 10 and 300), just under one half
    // at either limit and close to zero far outside.
    EXPECT_FLOAT_EQ(LineProp::value_to_score(155, 10, 300), 1.0f);
    EXPECT_NEAR(LineProp::value_to_score(10, 10, 300), 0.4995, 1e-4);
    EXPECT_NEAR(LineProp::value_to_score(300, 10, 300), 0.4995, 1e-4);
    EXPECT_LT(LineProp::value_to_score(900, 10, 300), 0.05);

    // The step from 2 to 7 counts as a gap, the steps of 1 do not. A single frame has no step.
    EXPECT_EQ(LineProp::count_skip_freq({0, 1, 2, 7, 8}), 1);
    EXPECT_EQ(LineProp::count_skip_freq({0, 3, 6}), 0);  // 3 is no gap
    EXPECT_EQ(LineProp::count_skip_freq({4}), 0);

    // Within 1 in every coordinate is the same box; 2 off in one is not.
    const std::vector<cv::Rect_<int>> boxes = {
        {10, 10, 20, 20}, {11, 9, 21, 19}, {12, 10, 20, 20}, {10, 10, 20, 22}, {11, 11, 19, 19}};
    // Boxes are compared with those already kept. Box 1 is dropped as equal to box 0; box 2 is
    // within 1 of box 1 but 2 away from box 0 in x, so it stays.
    EXPECT_EQ(LineProp::get_nosame_list(boxes), (std::vector<int32_t>{0, 2, 3}));
    // Boxes 0, 1 and 4 each have a neighbour; 2 has box 1 and 4 within 1; 3 none.
    EXPECT_EQ(LineProp::count_same_freq({0, 2, 3}, boxes), 2);
    EXPECT_EQ(LineProp::count_same_freq({}, boxes), 0);

    // The mean of nothing is NaN, which compares unequal to everything, itself included, so a
    // caller has to test with isnan.
    EXPECT_TRUE(std::isnan(LineProp::get_mean({})));
    EXPECT_EQ(LineProp::get_var({}, 0), 0);
    // The sum of squares is divided by n - 1: one value gives 0 / 0, and 1, 2, 3, 4 around 2.5
    // give 5 / 3.
    EXPECT_TRUE(std::isnan(LineProp::get_var({3}, 3)));
    EXPECT_DOUBLE_EQ(LineProp::get_var({1, 2, 3, 4}, 2.5), 5.0 / 3);
    // The last match wins: 0 stands at indices 1 and 3, and 3 is returned. A value that is absent
    // gives 0, which looks the same as a match at index 0.
    EXPECT_EQ(LineProp::find_index({1, 0, 2, 0, 3}, 0), 3);
    EXPECT_EQ(LineProp::find_index({1, 2}, 7), 0);
    EXPECT_TRUE(std::isnan(LineProp::cal_loss({}, {}, 0, 0, 0)));
    // The curve 1 + t + t^2 gives 1 and 3 against 1 and 4; errors of 0 and 1 average to 0.5.
    EXPECT_FLOAT_EQ(LineProp::cal_loss({0, 1}, {1, 4}, 1, 1, 1), 0.5f);
}

// get_dist returns the squared pixel distance to the newest box when the step is acceptable, and
// max_dist2 when it is refused. The allowed step grows with the number of updates since that box.
TEST(ThrowLine, StepLimitOfANewPath) {
    LineProp a(kW, kH, {cv::Rect(300, 100, 24, 24)}, 1000000, 5);
    a.update();  // created one update ago: 7 pixels per update (960 / 128)
    EXPECT_EQ(a.get_dist(304, 130, 1000000 + kFrameUs), a.max_dist2);  // |dy| 30 > 7
    // Steps of 4 and 6 are both within 7, so the answer is the squared distance 52.
    EXPECT_EQ(a.get_dist(304, 106, 1000000 + kFrameUs), 16 + 36);
    EXPECT_EQ(a.get_dist(308, 100, 1000000 + kFrameUs), a.max_dist2);  // |dx| 8 > 7
    // The step is -30, past the limit of -27.
    EXPECT_EQ(a.get_dist(300, 70, 1000000 + kFrameUs), a.max_dist2);   // rises above min_dy
    a.update();                                                        // two updates since the last box: 14
    EXPECT_EQ(a.get_dist(304, 130, 1000000 + 2 * kFrameUs), a.max_dist2);
    // Steps of 12 and 13 would have been refused one update earlier but fit within 14.
    EXPECT_EQ(a.get_dist(312, 113, 1000000 + 2 * kFrameUs), 144 + 169);
}

TEST(ThrowLine, PredictionOnceFalling) {
    // Falling along y = 100 + 156 t^2 (t in seconds), x steady.
    LineProp a(kW, kH, {cv::Rect(400, 100, 24, 24)}, 0, 5);
    // 156.25 pixels per second squared is 0.25 per frame squared at 0.04 s, so y is 116 at frame 8
    // and 120 at frame 9.
    auto y = [](int f) { return int(std::lround(100 + 156.25 * (f * 0.04) * (f * 0.04))); };
    for (int f = 1; f <= 8; ++f) {
        // Updating before adding files the box of frame f under update f, one box per update
        // without gaps.
        a.update();
        a.add_point(cv::Rect(400, y(f), 24, 24), f * kFrameUs);
    }
    a.update();
    // The prediction checks below depend on this state, so the test ends here if the path is not
    // yet taken as falling.
    ASSERT_TRUE(a.falling);
    const int next = y(9);
    EXPECT_LT(a.get_dist(400, next, 9 * kFrameUs), a.max_dist2);
    // Within the step limit of the newest box but far off the fitted curve.
    const int sy = std::max(2 * a.max_step_y, kW / 128);
    EXPECT_EQ(a.get_dist(400, next + sy + 3, 9 * kFrameUs), a.max_dist2);
}

// A path as the table gives it: boxes added in the given frames (the first at
// frame 0), one update per frame. The verdict and the update that gave it.
struct Path {
    const char *name;
    // boxes, frames and times_us run in parallel, one entry per box. frames must rise strictly
    // from 0, or RunPath will not add the later boxes.
    std::vector<cv::Rect_<int>> boxes;
    std::vector<int> frames;
    std::vector<int64_t> times_us;
    int min_points;
    int verdict;  // expected
};

// Plays a path into a fresh LineProp, which gets box 0 from its constructor, and returns the first
// nonzero verdict with the update count at that moment. The bound of 1000 ends a path that is
// never judged; it returns {0, 0}, which no row of the table expects.
std::pair<int, int> RunPath(const Path &p) {
    LineProp line(kW, kH, {p.boxes[0]}, p.times_us[0], p.min_points);
    size_t next = 1;
    for (int guard = 0; guard < 1000; ++guard) {
        // A box is added before the update of its own frame. The comma keeps the step to the next
        // box under the same condition, so a frame without a box just updates.
        if (next < p.boxes.size() && p.frames[next] == line.updates)
            line.add_point(p.boxes[next], p.times_us[next]), ++next;
        const int v = line.update();
        if (v != 0)
            return {v, line.updates};
    }
    return {0, 0};
}

// ax and ay_s2 are in pixels per second squared, vx in pixels per frame, dt in seconds per frame,
// and top is the frame where the curve turns. With ay_s2 = 156, top = 6 and dt = 0.04, y starts at
// 129, is 120 at frame 6 and 252 at frame 29. When frames is given it needs at least n entries;
// without it the boxes fall in frames 0 to n - 1.
Path Parabola(const char *name, int n, double ax, double vx, double ay_s2, int top, double dt, int verdict,
              const std::vector<int> &frames = {}, int min_points = 5) {
    Path p{name, {}, {}, {}, min_points, verdict};
    for (int i = 0; i < n; ++i) {
        const int f = frames.empty() ? i : frames[size_t(i)];
        const double t = f * dt, tt = (f - top) * dt;
        p.boxes.emplace_back(int(std::lround(200 + vx * f + ax * t * t)),
                             int(std::lround(120 + ay_s2 * tt * tt)), 24, 24);
        p.frames.push_back(f);
        // Times start at three seconds, so code that took timestamps as times since the first box
        // would fail.
        p.times_us.push_back(int64_t(std::llround(t * 1e6)) + 3000000);
    }
    return p;
}

// Verdict 1 is a throw. The rows with -1 have fewer boxes than min_points or have their top at the
// last box; the rows with -2 fail on something else. The rows are judged by both RunPath and the
// script, so a new row needs only its expected verdict here.
std::vector<Path> Table() {
    std::vector<Path> t;
    t.push_back(Parabola("throw from a window", 30, 0, 3, 156, 6, 0.04, 1));
    t.push_back(Parabola("dropped straight down", 26, 0, 0, 180, 0, 0.04, 1));
    // With dt = 0.1 both gap rows fall 100 pixels in eight frames, more than total_height (81), so
    // height does not decide between them. The step from frame 2 to 7 is a gap; the step from 2 to
    // 5 in the next row is not.
    t.push_back(Parabola("gaps: frames 0 1 2 7 8", 5, 0, 0, 156, 0, 0.1, -2, {0, 1, 2, 7, 8}));
    t.push_back(Parabola("gaps of 3 frames only", 7, 0, 0, 156, 0, 0.1, 1, {0, 1, 2, 5, 6, 7, 8}));
    t.push_back(Parabola("four boxes only", 4, 0, 0, 1200, 0, 0.04, -1));
    // Four boxes now satisfy min_points, and the fall of 108 pixels exceeds 81, yet the path is
    // still no throw.
    t.push_back(Parabola("four boxes, min_points 4", 4, 0, 0, 1200, 0, 0.1, -2, {}, 4));
    t.push_back(Parabola("rising: top is the last box", 12, 0, 2, -150, 0, 0.04, -1));
    // Frame 11 lies 30 pixels below the start, well under the 81 of total_height.
    t.push_back(Parabola("short fall", 12, 0, 2, 156, 0, 0.04, -2));
    // 580 pixels sideways against 210 down.
    t.push_back(Parabola("too much sideways travel", 30, 0, 20, 156, 0, 0.04, -2));
    t.push_back(Parabola("falls too hard", 20, 0, 0, 2000, 0, 0.04, -2));
    {
        // Level: its top is its last box. Sinking slowly: too short a fall.
        Path level{"sideways on a level line", {}, {}, {}, 5, -1},
            sinking{"sideways, sinking", {}, {}, {}, 5, -2};
        // On the level line each y is 300, and find_index returns the last of equal values, so the
        // top is index 24. The other path sinks 24 pixels in total.
        for (int f = 0; f < 25; ++f) {
            level.boxes.emplace_back(100 + 6 * f, 300, 24, 24);
            sinking.boxes.emplace_back(100 + 6 * f, 300 + f, 24, 24);
            for (Path *p : {&level, &sinking}) {
                p->frames.push_back(f);
                p->times_us.push_back(f * kFrameUs);
            }
        }
        t.push_back(level);
        t.push_back(sinking);
    }
    {
        // Standing still before the fall counts once among the distinct boxes.
        Path still = Parabola("stands still, then falls", 30, 0, 0, 156, 0, 0.04, 1);
        // Box 0 is drawn one pixel higher, which puts the smallest y, 119, at index 0 alone; boxes
        // 1 to 13 are at 120 and still count as the same box as it.
        for (int f = 0; f < 14; ++f)
            still.boxes[size_t(f)] = cv::Rect(200, 120 + (f == 0 ? -1 : 0), 24, 24);
        t.push_back(still);
        // Every position held for two frames: each distinct box has a twin.
        Path stutter = Parabola("stutters", 30, 0, 3, 156, 0, 0.04, -2);
        // Boxes 1, 3, 5 and so on copy the one before, leaving 15 positions, each held twice.
        for (size_t i = 1; i < stutter.boxes.size(); i += 2)
            stutter.boxes[i] = stutter.boxes[i - 1];
        t.push_back(stutter);
    }
    {
        // A parabola with jitter of up to 25 pixels.
        Path jitter = Parabola("jittery", 30, 0, 3, 156, 0, 0.04, -2);
        // The offsets come from the index, not a generator: -25, 12, -2, -16 and so on. Together
        // with the 3 pixels per frame, the first step is 40 pixels.
        for (size_t i = 0; i < jitter.boxes.size(); ++i)
            jitter.boxes[i].x += int((i * 37) % 51) - 25;
        t.push_back(jitter);
    }
    return t;
}

// Name and expected verdict are left out, so the script reaches its verdict from the path alone.
std::string PathJson(const Path &p) {
    std::ostringstream s;
    s << "{\"min_points\":" << p.min_points << ",\"boxes\":[";
    for (size_t i = 0; i < p.boxes.size(); ++i)
        s << (i ? "," : "") << "[" << p.boxes[i].x << "," << p.boxes[i].y << "," << p.boxes[i].width << ","
          << p.boxes[i].height << "]";
    s << "],\"frames\":[";
    for (size_t i = 0; i < p.frames.size(); ++i)
        s << (i ? "," : "") << p.frames[i];
    s << "],\"times_us\":[";
    for (size_t i = 0; i < p.times_us.size(); ++i)
        s << (i ? "," : "") << p.times_us[i];
    s << "]}";
    return s.str();
}

TEST(ThrowLine, JudgementAgreesWithNumpyOnTheTable) {
    const std::vector<Path> table = Table();
    std::string json = "[";
    for (size_t i = 0; i < table.size(); ++i)
        json += (i ? "," : "") + PathJson(table[i]);
    std::vector<std::string> want = ipctest::SplitLines(Reference("judge", json + "]"));
    ASSERT_EQ(want.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        testing::internal::CaptureStdout();  // a fit of too few points says so
        const std::pair<int, int> got = RunPath(table[i]);
        testing::internal::GetCapturedStdout();
        // Checked against the hand-written verdict as well as the script's, so a mistake shared by
        // the code and the script still shows.
        EXPECT_EQ(got.first, table[i].verdict);
        EXPECT_EQ(std::to_string(got.first) + " " + std::to_string(got.second), want[i]);
        // Judged by the seventh update without a new box.
        EXPECT_EQ(got.second, table[i].frames.back() + 8);
    }
}

// --- the family ---

struct Blob {
    // The default sizes let {300, 200} stand for a block of 20 by 20 pixels.
    int x, y, w = 20, h = 20;
};

// Scalar::all gives each channel the same value, so a colour frame shows the same grey scene as a
// single-channel one.
cv::Mat Frame(const std::vector<Blob> &blobs, int type = CV_8UC1) {
    cv::Mat img(kH, kW, type, cv::Scalar::all(50));
    for (const Blob &b : blobs)
        cv::rectangle(img, cv::Rect(b.x, b.y, b.w, b.h), cv::Scalar::all(220), cv::FILLED);
    return img;
}

// The blob of a throw: 4 pixels right per frame, rising for 10 frames and
// falling 0.25 pixels per frame squared (156 pixels per second squared).
Blob ThrowAt(int f) {
    // Frame 0 gives y = 175, frame 10 the top at 150 and frame 39 y = 360, with x going from 200
    // to 356; the blob stays inside the frame.
    return {200 + 4 * f, int(std::lround(150 + 0.25 * (f - 10) * (f - 10))), 20, 20};
}

// The engine is running before a test body starts, but the handle is not made until the test calls
// Init, so refusals can be tested without one. Detect supplies the timestamps, and Deinit also
// checks that engine memory was returned.
class ThrowFamily : public ::testing::Test {
protected:
    // The order matters: the simulator is reset first, the pool is configured before it is
    // initialized, and the engine is checked last. The reset also sets the call counts that Deinit
    // compares back to the start.
    void SetUp() override {
        VXI_SIM_Reset();
        VXI_VBP_CONFIG_S c{};
        c.u32MaxPoolCnt = 1;
        c.astCommPool[0] = {4096, 1, 1, {0, 0, 0, 0}};
        ASSERT_EQ(VXI_VBP_SetConfig(&c), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(IVA_CVE_COMM_CheckCveSysInit(), 0);
        testing::internal::GetCapturedStdout();
    }
    // The handle is released while the engine is still up. The null check lets a test without a
    // handle, or one that has already released it, end normally.
    void TearDown() override {
        if (handle_ != nullptr)
            Deinit();
        IVA_CVE_COMM_CveMpiExit();
        VXI_SIM_Reset();
    }
    // The default record is a 960 by 540 frame, min_area_ppm 100, min_points 5 and fps 25.
    // ASSERT_NE leaves Init only, not the test that called it.
    void Init(qvo_iva_throw_param_t p = {kW, kH, 100, 5, 25}) {
        testing::internal::CaptureStdout();
        handle_ = qvo_iva_throw_init(&p);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "qvo_iva_throw_init success\n");
        ASSERT_NE(handle_, nullptr);
    }
    void Deinit() {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qvo_iva_throw_deinit(handle_), 0);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("throw_detect_algorithm deinit success!\n"), std::string::npos) << said;
        // Cleared so that TearDown does not release the handle a second time.
        handle_ = nullptr;
        // Cached and plain allocations together must equal the frees. The counts include refused
        // allocations, so a test that makes one fail has to reset them before it ends.
        EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzAllocCached") + VXI_SIM_CallCount("VXI_SYS_PmzAlloc"),
                  VXI_SIM_CallCount("VXI_SYS_PmzFree"));
    }
    // One frame at the next 25 fps timestamp (or the one given); the nodes.
    std::vector<qvo_iva_throw_node_t> Detect(const cv::Mat &img, int *result = nullptr, int64_t ts = -1,
                                             std::string *said = nullptr) {
        // A negative ts asks for the regular time: frame 0 is at 1000000 and frame 15 at 1600000
        // microseconds. frame_ advances even when ts is given.
        qvo_iva_throw_input_t in{img, ts >= 0 ? ts : 1000000 + frame_ * kFrameUs};
        ++frame_;
        qvo_iva_throw_output_t out;
        out.throw_nodes.push_back({{cv::Rect(1, 2, 3, 4)}});  // detect starts from an empty output
        testing::internal::CaptureStdout();
        const int r = qvo_iva_throw_detect(handle_, &in, &out);
        const std::string s = testing::internal::GetCapturedStdout();
        if (said != nullptr)
            *said = s;
        // A caller that passes result judges the return code itself; without it, anything but 0
        // fails the test.
        if (result != nullptr)
            *result = r;
        else
            EXPECT_EQ(r, 0) << s;
        // Copied out before the clear, which must leave the output empty.
        std::vector<qvo_iva_throw_node_t> nodes = out.throw_nodes;
        qvo_iva_throw_clear(&out);
        EXPECT_TRUE(out.throw_nodes.empty());
        return nodes;
    }
    // Background frames: the model is made on the first and learnt on the next.
    void Prime() {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Detect(Frame({})).empty());
    }
    // A reference to the live list inside the handle: the next Detect may change it, and after
    // Deinit it must not be used. Copy an element to compare it across frames.
    const std::vector<LineProp> &Lines() const { return handle_->ctx_detect->throw_td_lines; }

    qvo_iva_throw_struct *handle_ = nullptr;
    int frame_ = 0;
};

TEST_F(ThrowFamily, ParabolaGivesOneNodeSevenFramesAfterItsLastBox) {
    Init();
    Prime();
    constexpr int kBlobFrames = 40;
    Path drawn{"drawn", {}, {}, {}, 5, 1};
    for (int f = 0; f < kBlobFrames; ++f) {
        const Blob b = ThrowAt(f);
        // A 20 pixel blob grown by 2 on each side becomes 24 by 24, with its corner 2 up and 2
        // left.
        drawn.boxes.emplace_back(b.x - 2, b.y - 2, 24, 24);  // the engine dilates by 2
        drawn.frames.push_back(f);
        drawn.times_us.push_back(f * kFrameUs);
    }
    // The script must first call the drawn path a throw, judged at update 39 + 8 = 47; otherwise
    // the node expected below would have no basis.
    ASSERT_EQ(Reference("judge", "[" + PathJson(drawn) + "]"),
              "1 " + std::to_string(kBlobFrames - 1 + 8) + "\n");

    for (int f = 0; f < kBlobFrames; ++f) {
        // Grey and colour frames alternate, and the blob must stay on one trajectory across the
        // change.
        EXPECT_TRUE(Detect(Frame({ThrowAt(f)}, f % 2 ? CV_8UC3 : CV_8UC1)).empty()) << f;
        EXPECT_EQ(Lines().size(), 1u) << f;
    }
    // The last box came in the frame before; the path is judged 7 frames after it.
    std::vector<qvo_iva_throw_node_t> nodes;
    // The frame of the last box has had its own update, so the verdict comes with the seventh
    // empty frame, and the six before it must return nothing.
    for (int k = 1; k <= 7; ++k) {
        nodes = Detect(Frame({}));
        if (k < 7) {
            EXPECT_TRUE(nodes.empty()) << k;
        }
    }
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(nodes[0].rects.size(), size_t(kBlobFrames));
    for (int f = 0; f < kBlobFrames; ++f) {
        SCOPED_TRACE(f);
        EXPECT_NEAR(nodes[0].rects[size_t(f)].x, drawn.boxes[size_t(f)].x, 1);
        EXPECT_NEAR(nodes[0].rects[size_t(f)].y, drawn.boxes[size_t(f)].y, 1);
        EXPECT_NEAR(nodes[0].rects[size_t(f)].width, 24, 2);
        EXPECT_NEAR(nodes[0].rects[size_t(f)].height, 24, 2);
    }
    // A judged path is removed, which is why the ten frames that follow cannot report it again.
    EXPECT_TRUE(Lines().empty());
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(Detect(Frame({})).empty());  // reported once
}

TEST_F(ThrowFamily, SidewaysLineGivesNone) {
    Init();
    Prime();
    for (int f = 0; f < 40; ++f)
        EXPECT_TRUE(Detect(Frame({{100 + 6 * f, 300}})).empty());
    // The 40 boxes were joined into one path, so the empty result below comes from its judgement
    // and not from a failure to follow the blob.
    EXPECT_EQ(Lines().size(), 1u);
    for (int k = 0; k < 12; ++k)
        EXPECT_TRUE(Detect(Frame({})).empty());
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ThrowFamily, ShakeTwoBlobsAndOneTrajectoryPerCandidate) {
    Init();
    Prime();
    std::vector<Blob> eleven;
    // Blobs 80 pixels apart, the last one ending at x = 860, so the eleven remain separate and
    // inside the frame.
    for (int i = 0; i < 11; ++i)
        eleven.push_back({40 + 80 * i, 100 + 20 * (i % 3)});
    Detect(Frame(eleven));
    EXPECT_TRUE(Lines().empty());  // the whole view changed: nothing starts
    for (int i = 0; i < 4; ++i)
        Detect(Frame({}));
    std::vector<Blob> ten(eleven.begin(), eleven.end() - 1);
    Detect(Frame(ten));
    // Ten candidates start ten trajectories where eleven started none; the limit lies between
    // them.
    EXPECT_EQ(Lines().size(), 10u);

    // Starts over within one test: the handle is released with its memory check, then engine,
    // timestamps and background model begin anew.
    ThrowFamily::TearDown();
    SetUp();
    frame_ = 0;
    Init();
    Prime();
    // A bar and a blob below it, apart after the engine's dilation by 2, with
    // top-left corners 10 pixels apart (100 < 121): one candidate, the first
    // contour found (the lower one).
    Detect(Frame({{300, 200, 40, 4}, {300, 210}}));
    ASSERT_EQ(Lines().size(), 1u);
    // This is the blob's box, 300 and 210 less 2, not the bar's, which would be wider and start at
    // y = 198.
    EXPECT_EQ(Lines()[0].rects[0], cv::Rect(298, 208, 24, 24));
    // Nine empty frames are more than the seven after which a path is judged, so the list is empty
    // before the next pair.
    for (int i = 0; i < 9; ++i)
        Detect(Frame({}));
    EXPECT_TRUE(Lines().empty());
    Detect(Frame({{300, 200, 40, 4}, {300, 211}}));  // 11 apart: two
    EXPECT_EQ(Lines().size(), 2u);
}

TEST(ThrowCandidates, AreaLimitsAndCornerMerge) {
    // Areas are millionths of the 518400 pixel frame, rounded down: 51.84 gives 51 and 2073.6
    // gives 2073. Distances are a percentage of the frame diagonal, squared: 1213200 / 10000 gives
    // 121 for one percent, and ten percent gives 12132.
    const int32_t min_area = iva_throw_area(100), max_area = iva_throw_area(4000), near = iva_throw_pdist2(1);
    EXPECT_EQ(min_area, 51);
    EXPECT_EQ(max_area, 2073);
    EXPECT_EQ(near, 121);
    EXPECT_EQ(iva_throw_pdist2(10), 12132);
    // Tunables far out of range saturate instead of wrapping to negative
    // limits (a negative matching distance would match nothing, a negative
    // step limit refuse every box).
    EXPECT_EQ(iva_throw_pdist2(1000000), INT32_MAX);
    // That percentage of 540 is about 1.08e10, beyond what 32 bits hold.
    setenv("THROW_MAX_HEIGHT", "2000000000", 1);
    testing::internal::CaptureStdout();
    LineProp far(kW, kH, {cv::Rect(1, 1, 5, 5)}, 0, 5);
    testing::internal::GetCapturedStdout();
    unsetenv("THROW_MAX_HEIGHT");
    EXPECT_EQ(far.max_dy, INT32_MAX);
    // The area limits are exclusive: 3 x 17 = 51 and 691 x 3 = 2073 are dropped, while 4 x 13 = 52
    // and 8 x 259 = 2072 are kept. So is the corner distance: 10 squared is below 121 and merges,
    // 11 squared equals it and does not.
    struct Case {
        const char *name;
        std::vector<cv::Rect> drawn;
        std::vector<cv::Rect> want;
    } cases[] = {
        {"exactly the minimum area", {{100, 100, 3, 17}}, {}},
        {"one pixel above it", {{100, 100, 4, 13}}, {{100, 100, 4, 13}}},
        {"exactly the maximum area", {{100, 100, 691, 3}}, {}},
        {"one pixel below it", {{100, 100, 8, 259}}, {{100, 100, 8, 259}}},
        {"corners 10 apart: the first found survives",
         {{300, 210, 20, 5}, {300, 200, 20, 5}},
         {{300, 210, 20, 5}}},
        {"corners 11 apart", {{300, 211, 20, 5}, {300, 200, 20, 5}}, {{300, 211, 20, 5}, {300, 200, 20, 5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mask is drawn directly, without the engine's dilation, so the boxes come back
        // exactly as drawn. The order of the result is compared too.
        cv::Mat mask = cv::Mat::zeros(kH, kW, CV_8UC1);
        for (const cv::Rect &r : c.drawn)
            mask(r).setTo(255);
        std::vector<cv::Rect_<int>> got = iva_throw_candidates(mask, min_area, max_area, near);
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(ThrowFamily, RecordsFramesAndHandlesRefused) {
    struct Bad {
        // Another size, a height one pixel off, and width and height swapped.
        qvo_iva_throw_param_t p;
    } bad[] = {{{1280, 720, 100, 5, 25}}, {{960, 541, 100, 5, 25}}, {{540, 960, 100, 5, 25}}};
    for (const Bad &b : bad) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qvo_iva_throw_init(&b.p), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "frame size error! please resize to 960x540\nThrow Detect init failed\n");
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_throw_init(nullptr), nullptr);
    testing::internal::GetCapturedStdout();

    qvo_iva_throw_input_t in{Frame({}), 0};
    qvo_iva_throw_output_t out;
    qvo_iva_throw_param_t p{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_throw_detect(nullptr, &in, &out), -1);
    EXPECT_EQ(qvo_iva_throw_param_set(nullptr, &p), -1);
    EXPECT_EQ(qvo_iva_throw_param_get(nullptr, &p), -1);
    EXPECT_EQ(qvo_iva_throw_deinit(nullptr), -1);
    // The messages must appear in the order of the four calls above, detect first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\"iva_throw_handle is NULL, please init first\"\n\"iva_throw_handle is NULL\"\n"
              "\"iva_throw_handle is NULL\"\n\"iva_throw_handle is NULL\"\n");

    Init();
    int r = 0;
    std::string said;
    EXPECT_TRUE(Detect(Frame({}), &r, -1, &said).empty());  // the first frame only makes the model
    EXPECT_EQ(r, 0);
    struct Refused {
        cv::Mat img;
        const char *said;
    } refused[] = {
        {cv::Mat(720, 1280, CV_8UC3, cv::Scalar::all(9)), "frame size error! please resize to 960x540\n"},
        {cv::Mat(kW, kH, CV_8UC1, cv::Scalar::all(9)), "frame size error! please resize to 960x540\n"},
        {cv::Mat(), "frame size error! please resize to 960x540\n"},
        {cv::Mat(kH, kW, CV_8UC4, cv::Scalar::all(9)), "input image type error, need 8UC1 or 8UC3\n"},
        {cv::Mat(kH, kW, CV_16UC1, cv::Scalar::all(9)), "input image type error, need 8UC1 or 8UC3\n"},
    };
    for (const Refused &f : refused) {
        // Detect puts a node into the output beforehand, so an empty result shows that the call
        // cleared it even though it failed. The second image is refused because cv::Mat takes rows
        // first, which makes it 960 high and 540 wide.
        EXPECT_TRUE(Detect(f.img, &r, -1, &said).empty());  // emptied even when it fails
        EXPECT_EQ(r, -1);
        EXPECT_EQ(said, f.said);
    }

    // The stored record: width and height stay, the rest changes.
    testing::internal::CaptureStdout();
    // A different size here is no error: the call returns 0, prints a notice and takes over the
    // other three values.
    qvo_iva_throw_param_t set{1280, 720, 200, 3, 30};
    EXPECT_EQ(qvo_iva_throw_param_set(handle_, &set), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Cannot change the initial width & height, will keep the same\n");
    qvo_iva_throw_param_t got{};
    EXPECT_EQ(qvo_iva_throw_param_get(handle_, &got), 0);
    EXPECT_EQ(got.width, kW);
    EXPECT_EQ(got.height, kH);
    EXPECT_EQ(got.min_area_ppm, 200);
    EXPECT_EQ(got.min_points, 3);
    EXPECT_EQ(got.fps, 30);
}

TEST_F(ThrowFamily, EngineFailuresChangeNothing) {
    // The model cannot be made: -1 with its message, and the next frame tries again.
    Init();
    VXI_SIM_SetFault("VXI_SYS_PmzAllocCached", -5, 0, 1);
    int r = 0;
    std::string said;
    // Passing r keeps Detect from demanding success.
    Detect(Frame({}), &r, -1, &said);
    EXPECT_EQ(r, -1);
    EXPECT_NE(said.find("[iva_throw_detect][556]: [ERROR]["), std::string::npos) << said;
    EXPECT_NE(said.find("] IVA_CVE_GmmInit failed!\n"), std::string::npos) << said;
    VXI_SIM_ResetCalls();  // the refused allocation took nothing
    Prime();
    for (int f = 0; f < 12; ++f)
        Detect(Frame({ThrowAt(f)}));
    ASSERT_EQ(Lines().size(), 1u);
    // A copy, because Lines() refers to the list that the next Detect works on.
    const LineProp before = Lines()[0];

    VXI_SIM_SetFault("VXI_CVE_GMM", -7, 0, 1);
    std::vector<qvo_iva_throw_node_t> nodes = Detect(Frame({ThrowAt(12)}), &r, -1, &said);
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(nodes.empty());
    EXPECT_NE(said.find("Hardware GMM error! Please check.\n"), std::string::npos) << said;
    ASSERT_EQ(Lines().size(), 1u);
    // The failed frame must neither add a box nor count as an update, or the path would age
    // towards its verdict.
    EXPECT_EQ(Lines()[0].rects, before.rects);
    EXPECT_EQ(Lines()[0].updates, before.updates);
    // Frame 0 failed, Prime took 1 to 3 and the throw 4 to 15, so the last good time is 1600000
    // microseconds; the failed frame 16 must not replace it.
    EXPECT_EQ(*handle_->ctx_detect->throw_td_lastt, 1000000 + 15 * kFrameUs);  // the frame before
}

TEST_F(ThrowFamily, SkippedFramesAgeTrajectories) {
    Init();
    Prime();
    Detect(Frame({{300, 200}}));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].updates, 1);
    // frame_ already points to the next frame, so one is taken off to get the time of the frame
    // just sent.
    int64_t ts = 1000000 + (frame_ - 1) * kFrameUs;
    Detect(Frame({}), nullptr, ts += kFrameUs);
    EXPECT_EQ(Lines()[0].updates, 2);  // a regular interval
    Detect(Frame({}), nullptr, ts += 2 * kFrameUs);
    EXPECT_EQ(Lines()[0].updates, 4);  // one frame skipped: one extra update
    // The path still ages by the one update that the frame itself brings.
    Detect(Frame({}), nullptr, ts -= 10 * kFrameUs);
    EXPECT_EQ(Lines()[0].updates, 5);  // backwards: no extra update
    // An hour's gap judges the path (too few points) without an hour of updates.
    std::string said;
    // An hour is 90000 frame intervals. LL is needed because 3600000000 does not fit in 32 bits.
    Detect(Frame({}), nullptr, ts + 3600LL * 1000000, &said);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(ThrowFamily, UnmatchedCandidateStartsItsOwnTrajectory) {
    Init();
    Prime();
    Detect(Frame({{300, 100}}));
    ASSERT_EQ(Lines().size(), 1u);
    // Two candidates near the path: at most one joins it, the other starts one.
    Detect(Frame({{304, 104}, {290, 200}}));
    // The blob 4 pixels right and down is within the step limit of 7; the other is 100 pixels
    // lower, is refused and begins a path of its own.
    ASSERT_EQ(Lines().size(), 2u);
    EXPECT_EQ(Lines()[0].rects.size(), 2u);  // longest first
    EXPECT_EQ(Lines()[1].rects.size(), 1u);
    // Drawn at 104, less the 2 pixels of dilation: the near blob joined the path, not the far one.
    EXPECT_EQ(Lines()[0].rects[1].y, 102);
}

}  // namespace
