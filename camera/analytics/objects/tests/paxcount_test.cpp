// Passenger counting on track files written by paxcount_tracks.py; the
// expected decisions were worked out by hand from the scenarios' geometry.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "paxcount_hvq.h"
#include "qvo_iva_paxcount.h"
#include "test_support.h"

namespace {

using Frames = std::map<int, std::vector<qvo_iva_paxcount_node_input_t>>;

Frames Tracks(const std::string &scenario) {
    int status = -1;
    std::string csv = ipctest::Shell("/usr/bin/python3 " PAXCOUNT_TRACKS " " + scenario, &status);
    EXPECT_EQ(status, 0) << csv;
    Frames frames;
    for (const std::string &line : ipctest::SplitLines(csv)) {
        int frame = 0;
        qvo_iva_paxcount_node_input_t n{};
        EXPECT_EQ(sscanf(line.c_str(), "%d,%d,%f,%f,%f,%f", &frame, &n.id, &n.x, &n.y, &n.w, &n.h), 6)
            << line;
        frames[frame].push_back(n);
    }
    return frames;
}

qvo_iva_paxcount_param_t Param(std::vector<cv::Point2f> points, int direction, float pos = 0.5f,
                               float neg = 0.5f) {
    return {std::move(points), direction, pos, neg};
}

const std::vector<cv::Point2f> kLine = {{0.0f, 0.5f}, {1.0f, 0.5f}};
const std::vector<cv::Point2f> kRegion = {{0.25f, 0.375f}, {0.75f, 0.375f}, {0.75f, 0.875f}, {0.25f, 0.875f}};

// "call:in:id" for every decision, one call per frame number from 0 on
// (frames without boxes included).
std::string Decisions(const qvo_iva_paxcount_param_t &param, const Frames &frames) {
    qvo_iva_paxcount_struct *h = qvo_iva_paxcount_init(&param);
    std::string events;
    const int last = frames.empty() ? -1 : frames.rbegin()->first;
    for (int f = 0; f <= last; ++f) {
        auto it = frames.find(f);
        std::vector<qvo_iva_paxcount_node_input_t> nodes;
        if (it != frames.end())
            nodes = it->second;
        qvo_iva_paxcount_output_t out;
        out.in_ids = {99};  // detect starts from an empty output
        EXPECT_EQ(qvo_iva_paxcount_detect(h, &nodes, &out), 0);
        for (int id : out.in_ids)
            events += (events.empty() ? "" : " ") + std::to_string(f) + ":in:" + std::to_string(id);
        for (int id : out.out_ids)
            events += (events.empty() ? "" : " ") + std::to_string(f) + ":out:" + std::to_string(id);
        qvo_iva_paxcount_clear(&out);
    }
    EXPECT_EQ(qvo_iva_paxcount_deinit(h), 0);
    return events;
}

struct Case {
    const char *scenario;
    qvo_iva_paxcount_param_t param;
    const char *expected;
};

TEST(Paxcount, DecisionsOnTrackFiles) {
    const Case cases[] = {
        // First judged on the ninth sighting, against the first.
        {"cross_once", Param(kLine, 0), "8:in:1"},
        {"cross_once", Param(kLine, 1), "8:out:1"},
        // In at 10 (s(2) < 0 < s(10)), out at 29 (s(21) > 0 > s(29)); the third crossing counts nothing.
        {"zigzag", Param(kLine, 0), "10:in:1 29:out:1"},
        {"zigzag", Param(kLine, 7), "10:out:1 29:in:1"},
        // A side value of exactly 0 in either box decides nothing.
        {"on_line", Param(kLine, 0), ""},
        {"ignored", Param(kLine, 0), ""},
        // Back after 100 absent calls: the old history judges the return
        // (slot 12, s = 0.025, against s = -0.095) and only out is still open.
        {"absent100", Param(kLine, 0), "10:in:1 120:out:1"},
        // After 101 absent calls the history is gone: a fresh one counts in again.
        {"absent101", Param(kLine, 0), "10:in:1 131:in:1"},
        // Region: first judged on the fourth sighting.
        {"region_enter", Param(kRegion, 0), "3:in:1"},
        // Out as soon as all five points are outside (bottom 0.34375 at frame 9), moving up.
        {"region_leave_up", Param(kRegion, 0), "9:out:1"},
        // Only the steep, fast enough track counts in; direction plays no part.
        {"region_slow_steep", Param(kRegion, 0), "3:in:2"},
        {"region_slow_steep", Param(kRegion, 1), "3:in:2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " direction " + std::to_string(c.param.direction));
        EXPECT_EQ(Decisions(c.param, Tracks(c.scenario)), c.expected);
    }
}

TEST(Paxcount, ReferenceHeightsAreTheirOwnRatios) {
    // Crossing judged on the top edge (ratio 0) and on the bottom edge (ratio 1):
    // box top y from 0.2 to 0.42 in 0.02 steps, height 0.25, line at 0.5.
    Frames frames;
    for (int f = 0; f < 12; ++f)
        frames[f].push_back({4, 0.45f, 0.2f + 0.02f * f, 0.1f, 0.25f});
    // Bottom edge (y + h) crosses 0.5 between frames 2 and 3: counted at 8.
    EXPECT_EQ(Decisions(Param(kLine, 0, 1.0f, 1.0f), frames), "8:in:4");
    // Top edge never reaches 0.5.
    EXPECT_EQ(Decisions(Param(kLine, 0, 0.0f, 0.0f), frames), "");
    // pos_ratio alone decides crossings onto the positive side.
    EXPECT_EQ(Decisions(Param(kLine, 0, 1.0f, 0.0f), frames), "8:in:4");
}

TEST(Paxcount, IgnoredIdsLeaveNoHistoryAndAbsentTracksAge) {
    qvo_iva_paxcount_param_t param = Param(kLine, 0);
    cls_paxcount_hvq hvq;
    hvq.init();
    EXPECT_EQ(hvq.line_lookback, 8);
    EXPECT_EQ(hvq.area_lookback, 3);
    EXPECT_EQ(hvq.area_up_limit, 5);
    std::vector<int32_t> in, out;
    hvq.run(param, {{-1, 0.1f, 0.1f, 0.1f, 0.1f}, {5, 0.1f, 0.1f, 0.1f, 0.1f}, {5, 0.2f, 0.1f, 0.1f, 0.1f}},
            in, out);
    ASSERT_EQ(hvq.nodes.size(), 1u);
    EXPECT_EQ(hvq.nodes[0].id, 5);
    EXPECT_EQ(hvq.nodes[0].index, 1);  // the same id twice in a call: two updates
    EXPECT_FLOAT_EQ(hvq.nodes[0].boxes[1].x, 0.2f);
    for (int i = 0; i < 100; ++i)
        hvq.run(param, {}, in, out);
    ASSERT_EQ(hvq.nodes.size(), 1u);
    EXPECT_EQ(hvq.nodes[0].unseen, 100);
    hvq.run(param, {}, in, out);
    EXPECT_TRUE(hvq.nodes.empty());
    EXPECT_TRUE(in.empty() && out.empty());
}

TEST(Paxcount, CountedBothWaysStopsStoringBoxes) {
    qvo_iva_paxcount_param_t param = Param(kLine, 0);
    cls_paxcount_hvq hvq;
    hvq.init();
    std::vector<int32_t> in, out;
    hvq.run(param, {{3, 0.1f, 0.1f, 0.1f, 0.1f}}, in, out);
    hvq.nodes[0].in_flag = hvq.nodes[0].out_flag = 1;
    hvq.nodes[0].unseen = 50;
    hvq.run(param, {{3, 0.5f, 0.5f, 0.1f, 0.1f}}, in, out);
    EXPECT_EQ(hvq.nodes[0].index, 0);
    EXPECT_EQ(hvq.nodes[0].unseen, 0);
}

TEST(Paxcount, ParamSetAndGetKeepTheRecordAndTheHistories) {
    qvo_iva_paxcount_param_t first = Param(kLine, 0, 0.2f, 0.2f);
    qvo_iva_paxcount_struct *h = qvo_iva_paxcount_init(&first);
    ASSERT_NE(h, nullptr);
    qvo_iva_paxcount_param_t got = Param({}, -5, 0, 0);
    ASSERT_EQ(qvo_iva_paxcount_param_get(h, &got), 0);
    EXPECT_EQ(got.points, first.points);
    const qvo_iva_paxcount_param_t set =
        Param({{0.9f, 0.1f}, {0.1f, 0.2f}, {0.3f, 0.8f}, {0.7f, 0.05f}}, 3, 0.75f, 0.125f);
    ASSERT_EQ(qvo_iva_paxcount_param_set(h, &set), 0);
    ASSERT_EQ(qvo_iva_paxcount_param_get(h, &got), 0);
    EXPECT_EQ(got.points, set.points);  // in the order given
    EXPECT_EQ(got.direction, 3);
    EXPECT_EQ(got.pos_ratio, 0.75f);
    EXPECT_EQ(got.neg_ratio, 0.125f);
    qvo_iva_paxcount_deinit(h);
}

TEST(Paxcount, TwoPointsThenARegionSwitchesAtTheNextUpdate) {
    // A track inside the region moving down 1/64 a frame: on a line at y 0.9
    // nothing happens; once the record holds the region, the next update is
    // judged by the region rule.
    qvo_iva_paxcount_param_t line = Param({{0.0f, 0.95f}, {1.0f, 0.95f}}, 0);
    qvo_iva_paxcount_struct *h = qvo_iva_paxcount_init(&line);
    qvo_iva_paxcount_output_t out;
    for (int f = 0; f < 6; ++f) {
        std::vector<qvo_iva_paxcount_node_input_t> nodes = {
            {8, 0.4375f, 0.4375f + f / 64.0f, 0.125f, 0.125f}};
        if (f == 4) {
            qvo_iva_paxcount_param_t region = Param(kRegion, 0);
            ASSERT_EQ(qvo_iva_paxcount_param_set(h, &region), 0);
        }
        ASSERT_EQ(qvo_iva_paxcount_detect(h, &nodes, &out), 0);
        EXPECT_EQ(out.in_ids, f == 4 ? std::vector<int32_t>{8} : std::vector<int32_t>{}) << f;
    }
    qvo_iva_paxcount_deinit(h);
}

TEST(Paxcount, FailuresAndTheirMessages) {
    std::vector<qvo_iva_paxcount_node_input_t> nodes;
    qvo_iva_paxcount_output_t out;
    out.in_ids = {1};
    qvo_iva_paxcount_param_t p = Param(kLine, 0);
    qvo_iva_paxcount_struct empty{nullptr};
    struct Call {
        std::function<int()> call;
        const char *message;
    };
    const Call calls[] = {
        {[&] { return qvo_iva_paxcount_detect(nullptr, &nodes, &out); }, "iva_paxcount_handle is null\n"},
        {[&] { return iva_paxcount_detect(nullptr, &nodes, &out.in_ids, &out.out_ids); },
         "\"iva_paxcount_handle is NULL\"\n"},
        {[&] { return qvo_iva_paxcount_param_set(nullptr, &p); }, "\"iva_paxcount_handle is NULL\"\n"},
        {[&] { return qvo_iva_paxcount_param_get(nullptr, &p); }, "\"iva_paxcount_handle is NULL\"\n"},
        {[&] { return qvo_iva_paxcount_param_get(&empty, &p); },
         "\"iva_paxcount_handle->ctx_paxcount is NULL, please init at first\"\n"},
        {[&] { return qvo_iva_paxcount_detect(&empty, &nodes, &out); },
         "\"iva_paxcount_handle->ctx_paxcount is NULL, please init at first\"\nqvo_iva_paxcount_detect "
         "failed\n"},
        {[&] { return iva_paxcount_deinit(nullptr); }, "iva_paxcount_handle is NULL\n"},
    };
    for (const Call &c : calls) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    EXPECT_EQ(qvo_iva_paxcount_deinit(nullptr), 0);  // the export reports success whatever happens
    EXPECT_TRUE(out.in_ids.empty());                 // emptied before the internal layer failed
}

TEST(Paxcount, RecordsWithoutALineCountNothing) {
    for (size_t n : {0u, 1u}) {
        std::vector<cv::Point2f> points(kLine.begin(), kLine.begin() + n);
        Frames frames = Tracks("zigzag");
        EXPECT_EQ(Decisions(Param(points, 0), frames), "");
    }
}

TEST(PaxcountGeometry, PointInPolygon) {
    const std::vector<cv::Point2f> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const std::vector<cv::Point2f> notch = {{0, 0}, {4, 0}, {4, 4}, {2, 2}, {0, 4}};
    struct {
        cv::Point2f p;
        const std::vector<cv::Point2f> &poly;
        int inside;
    } cases[] = {
        {{0.5f, 0.5f}, square, 1}, {{1.5f, 0.5f}, square, 0}, {{0.0f, 0.5f}, square, 1},  // left edge: in
        {{1.0f, 0.5f}, square, 0},                                                        // right edge: out
        {{0.5f, 0.0f}, square, 1}, {{0.5f, 1.0f}, square, 0},  // top in, bottom out
        {{2.0f, 3.0f}, notch, 0},  {{2.0f, 1.0f}, notch, 1},  {{0.5f, 3.0f}, notch, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(point_in_polygon(c.p, c.poly), c.inside) << c.p;
    EXPECT_EQ(point_in_polygon({0, 0}, {}), 0);
}

TEST(PaxcountGeometry, TestPointsAnglesAndOrder) {
    std::vector<cv::Point2f> pts = {{9, 9}};
    iva_generate_points({1, 2, 4, 6}, pts);
    const std::vector<cv::Point2f> want = {{9, 9}, {3, 5}, {1, 5}, {5, 5}, {3, 2}, {3, 8}};
    EXPECT_EQ(pts, want);
    EXPECT_NEAR(vectorAngleDot({0, 1}, {1, 0}), 90.0f * 3.14159265f / 3.14159f, 1e-4);
    EXPECT_NEAR(vectorAngleDot({1, 1}, {1, 0}), 45.0f * 3.14159265f / 3.14159f, 1e-4);
    EXPECT_TRUE(std::isnan(vectorAngleDot({0, 0}, {1, 0})));
    testing::internal::CaptureStderr();
    EXPECT_EQ(vectorAngleDot({1, 2, 3}, {1, 0}), 0.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Vectors must have the same dimension.\n");
    EXPECT_TRUE(compareByY({5, 1}, {0, 2}));
    EXPECT_FALSE(compareByY({0, 2}, {5, 2}));
}

}  // namespace
