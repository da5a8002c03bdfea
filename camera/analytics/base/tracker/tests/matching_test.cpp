// Matching on fixed cost matrices: rejection threshold, cascade order, and
// the gate that merges appearance and position.
#include <vector>

#include <gtest/gtest.h>

#include "tracker.h"

namespace {

// A tracker whose cost function returns a matrix chosen by the test.
class FixedCost : public Tracker {
public:
    FixedCost() : Tracker(tracking_param_t()) {}
    // Without a fixed matrix every pair costs 0.1, below the 0.5 limit used here, so only the
    // matcher's order decides who wins. A fixed matrix is returned whatever indices are asked for,
    // so its shape must fit the index lists of the call.
    DYNAMICM cost(int &, std::vector<Track> &, const std::vector<Detection> &, const std::vector<int> &ti,
                  const std::vector<int> &di) {
        ++calls;
        if (fixed.size() == 0)
            return DYNAMICM::Constant(static_cast<Eigen::Index>(ti.size()),
                                      static_cast<Eigen::Index>(di.size()), 0.1f);
        return fixed;
    }
    DYNAMICM fixed;
    int calls = 0;
};

// The cast turns a pointer to a FixedCost member into the type the matcher takes. It may only be
// called on an object that really is a FixedCost, so pass it together with one.
GATED_METRIC_FUNC Fn() {
    return static_cast<GATED_METRIC_FUNC>(&FixedCost::cost);
}

// All tracks share one box and differ in id and time_since_update. Ids start at 1, while the
// matcher reports positions in this vector, which start at 0.
std::vector<Track> Tracks(const std::vector<int> &since_update) {
    ObjectTracking::KalmanFilter kf;
    std::vector<Track> out;
    DETECTBOX box;
    box << 300, 300, 0.5f, 100;
    for (size_t i = 0; i < since_update.size(); ++i) {
        KAL_DATA st = kf.initiate(box);
        int index = 0;
        out.emplace_back(0.9f, st.first, st.second, static_cast<int>(i) + 1, 1, 30, 1, FEATURE::Zero(1),
                         index, 1);
        // Set after construction, because this is the value that places a track in the cascade.
        out.back().time_since_update = since_update[i];
    }
    return out;
}

std::vector<Detection> Dets(int n) {
    std::vector<Detection> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(0.9f, 1, 0.0f);
    return out;
}

TEST(LinearAssignment, MinCostMatchingRejectsAboveTheLimit) {
    linear_assignment *la = linear_assignment::getInstance();
    FixedCost fc;
    std::vector<Track> tracks = Tracks({1, 1});
    std::vector<Detection> dets = Dets(2);
    int level = 0;

    t r = la->min_cost_matching(level, &fc, Fn(), 0.5f, tracks, dets, {0, 1}, {});
    EXPECT_EQ(fc.calls, 0);  // nothing to match: no cost computed
    // Tracks are still reported as unmatched when the cost step is skipped, so the caller can age
    // them.
    EXPECT_EQ(r.unmatched_tracks, (std::vector<int>{0, 1}));
    EXPECT_TRUE(r.matches.empty());

    fc.fixed.resize(2, 2);
    // Filled row by row, one row per track. The diagonal costs 0.1 + 0.3 = 0.4; the other pairing
    // would need the 0.9 cell, which is over the limit.
    fc.fixed << 0.1f, 0.9f, 0.2f, 0.3f;
    r = la->min_cost_matching(level, &fc, Fn(), 0.5f, tracks, dets, {0, 1}, {0, 1});
    EXPECT_EQ(r.matches, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
    EXPECT_TRUE(r.unmatched_tracks.empty());
    EXPECT_TRUE(r.unmatched_detections.empty());

    // Both cells clamped: the solver pairs one row, which is then rejected.
    fc.fixed.resize(2, 1);
    fc.fixed << 0.8f, 0.6f;
    r = la->min_cost_matching(level, &fc, Fn(), 0.5f, tracks, dets, {0, 1}, {1});
    EXPECT_TRUE(r.matches.empty());
    EXPECT_EQ(r.unmatched_tracks.size(), 2u);
    // The result holds the detection's index from the list passed in, 1, and not its column in the
    // cost matrix, 0.
    EXPECT_EQ(r.unmatched_detections, std::vector<int>{1});
}

TEST(LinearAssignment, CascadeServesRecentTracksFirst) {
    linear_assignment *la = linear_assignment::getInstance();
    FixedCost fc;
    // Track 0 missed once, track 1 updated last frame, track 2 missed for 4.
    std::vector<Track> tracks = Tracks({2, 1, 4});
    std::vector<Detection> one = Dets(1);
    // The empty last list does not stop the cascade: it still works on the whole of the detection
    // vector, whereas min_cost_matching above matches nothing when given an empty list.
    t r = la->matching_cascade(&fc, Fn(), 0.5f, 3, tracks, one, {0, 1, 2}, {});
    // Track 1 is served first and takes the only detection, although all costs are equal.
    EXPECT_EQ(r.matches, (std::vector<std::pair<int, int>>{{1, 0}}));
    EXPECT_EQ(r.unmatched_tracks, (std::vector<int>{0, 2}));
    EXPECT_TRUE(r.unmatched_detections.empty());

    std::vector<Detection> three = Dets(3);
    r = la->matching_cascade(&fc, Fn(), 0.5f, 3, tracks, three, {0, 1, 2}, {});
    EXPECT_EQ(r.matches.size(), 2u);
    // Matches are appended round by round: track 1 in the first, track 0 in the second. Track 2,
    // at 4, lies past depth 3 and gets no round, so one detection is left over.
    EXPECT_EQ(r.matches[0].first, 1);
    EXPECT_EQ(r.matches[1].first, 0);
    EXPECT_EQ(r.unmatched_tracks, std::vector<int>{2});  // beyond the depth
    EXPECT_EQ(r.unmatched_detections.size(), 1u);

    // With depth 0 there are no rounds, and everything comes back unmatched.
    r = la->matching_cascade(&fc, Fn(), 0.5f, 0, tracks, three, {0, 1, 2}, {});
    EXPECT_TRUE(r.matches.empty());
    EXPECT_EQ(r.unmatched_tracks.size(), 3u);
    EXPECT_EQ(r.unmatched_detections.size(), 3u);
}

// c is the appearance cost going in and want the cost after gating.
struct GateCase {
    const char *name;
    int nnxeuc, track_flag;
    float x, y;  // detection centre; the track sits at (300, 300), 50 x 100
    float c, want;
};

TEST(LinearAssignment, GateCostMatrix) {
    // Detections are as large as the track, so with flag 1 the gate g is distance / 50: x = 360
    // gives 1.2, inside the limit of 3, and x = 550 gives 5, outside it. Appearance is limited to
    // 0.7, with 0.02 as the bound for very similar. In the combined case 1.2 / (1 - 0.5) = 2.4.
    const GateCase cases[] = {
        {"nnxeuc 0: very similar survives any distance", 0, 1, 550, 300, 0.01f, 0.01f},
        {"nnxeuc 0: far and not similar enough", 0, 1, 550, 300, 0.05f, 100000},
        {"nnxeuc 0: negative gate (above last) gates whatever c", 0, 2, 300, 50, 0.0f, 100000},
        {"nnxeuc 0: near keeps the appearance cost", 0, 1, 360, 300, 0.25f, 0.25f},
        {"nnxeuc 1: g / (1 - c)", 1, 1, 360, 300, 0.5f, 2.4f},
        {"nnxeuc 1: appearance above the limit", 1, 1, 360, 300, 0.75f, 100000},
        {"nnxeuc 1: position above the limit", 1, 1, 550, 300, 0.1f, 100000},
        {"nnxeuc 2: g alone", 2, 1, 360, 300, 0.5f, 1.2f},
    };
    linear_assignment *la = linear_assignment::getInstance();
    ObjectTracking::KalmanFilter kf;
    for (const auto &c : cases) {
        std::vector<Track> tracks = Tracks({1});
        // Only the y of 300 matters, and only for flag 2: a detection centred at y = 50 is above
        // it, which makes g negative.
        tracks[0].last_measurement << 0, 300, 0, 0;
        std::vector<Detection> dets = Dets(1);
        // tlwh holds the top-left corner, so half the 50 x 100 size is taken off the centre.
        dets[0].tlwh << c.x - 25, c.y - 50, 50, 100;
        DYNAMICM cost(1, 1);
        cost << c.c;
        int level = 0;
        DYNAMICM out = la->gate_cost_matrix(level, &kf, cost, tracks, dets, {0}, {0}, 0.7f, 0.02f,
                                            c.track_flag, 3.0f, c.nnxeuc, 100000.0f, false);
        EXPECT_FLOAT_EQ(out(0, 0), c.want) << c.name;
        // The caller's matrix is changed as well as returned, which is why every case builds a new
        // one.
        EXPECT_FLOAT_EQ(cost(0, 0), c.want) << c.name << " (gated in place)";
    }
}

}  // namespace
