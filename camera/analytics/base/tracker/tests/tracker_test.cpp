// The tracker as a family drives it: lifecycle, id cycling, matching stages,
// the appearance veto, fine track and uid inheritance.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "person_params.h"
#include "tracker.h"

namespace {

// The overlap age limit of 100 is far above the misses in the lifecycle rows, so there only
// max_age ends a confirmed track. Tests that need a tighter limit lower it themselves.
tracking_param_t Params(int n_init, int max_age, bool reid) {
    tracking_param_t p = PersonParams(2, reid);
    p.max_age = max_age;
    p.n_init = n_init;
    p.nn_budget = 10;
    p.max_iou_age = 100;
    return p;
}

// The two feature values act as a direction, so (1, 0) against (0, 1) gives a cosine distance of 1
// and equal pairs give 0. Occlusion is 0, so these views count as clear.
Detection Det(float x, float y, float fx = 1, float fy = 0, float conf = 0.9f) {
    Detection d(conf, 2, 0);
    d.tlwh << x, y, 50, 100;
    d.feature << fx, fy;
    return d;
}

// The pointer refers into the tracker's own list, so it must not be kept across an update, which
// may add or erase tracks.
const Track *Find(const Tracker &tr, int id) {
    for (const Track &t : tr.tracks)
        if (t.track_id == id)
            return &t;
    return nullptr;
}

char StateOf(const Tracker &tr, int id) {
    const Track *t = Find(tr, id);
    if (t == nullptr)
        return '-';
    return t->is_confirmed() ? 'C' : t->is_tentative() ? 'T' : 'D';
}

struct LifeCase {
    const char *name;
    int n_init, max_age;
    bool reid;
    std::string frames;  // H: the object is detected, M: missed
    std::string want;    // per frame after update: T tentative, C confirmed, - gone
};

// With n_init 3 the starting detection counts as hit 1, so the states run T, T, C. With max_age 10
// the tenth miss leaves time_since_update at 10, which is not above the limit, and the eleventh
// makes it 11 and removes the track.
TEST(Tracker, LifecycleTable) {
    const LifeCase cases[] = {
        {"n_init 3 confirms on the second update", 3, 30, false, "HHH", "TTC"},
        {"n_init 1 stays tentative until its first update", 1, 30, false, "HH", "TC"},
        {"a tentative track dies on its first miss", 3, 1000, false, "HHM", "TT-"},
        {"confirmed survives max_age misses, not one more", 2, 10, false, "HH" + std::string(11, 'M'),
         "TC" + std::string(10, 'C') + "-"},
        {"a confirmed track is found again after misses", 2, 5, false, "HHMMMH", "TCCCCC"},
        {"the appearance cascade finds it too", 2, 5, true, "HHMMMMH", "TCCCCCC"},
        {"max_age 0 drops a confirmed track at its first miss", 1, 0, true, "HHM", "TC-"},
    };
    for (const auto &c : cases) {
        Tracker tr(Params(c.n_init, c.max_age, c.reid));
        std::string got;
        for (char f : c.frames) {
            std::vector<Detection> dets;
            if (f == 'H')
                dets.push_back(Det(200, 200));
            // Prediction comes first because it raises time_since_update, which the miss handling
            // inside update then compares with max_age.
            tr.predict();
            tr.update(dets);
            got += StateOf(tr, 1);
            // The first frame is left out: a detection that starts a track keeps track_id -2, as
            // it has not joined one.
            if (f == 'H' && got.size() > 1 && got.back() != '-') {
                EXPECT_EQ(dets[0].track_id, 1) << c.name;
                EXPECT_EQ(dets[0].track_state, got.back() == 'C' ? 2 : 1) << c.name;
            }
        }
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(tr.next_id, 2) << c.name;  // no second track was ever started
    }
}

// The boxes are 50 wide and 300 apart, so they never overlap and each can only meet its own track
// in the second frame.
TEST(Tracker, FirstFrameStartsTentativeTracksInDetectionOrder) {
    Tracker tr(Params(2, 30, true));
    std::vector<Detection> dets = {Det(0, 0), Det(300, 0), Det(600, 0)};
    tr.predict();
    tr.update(dets);
    ASSERT_EQ(tr.tracks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tr.tracks[i].track_id, i + 1);
        EXPECT_TRUE(tr.tracks[i].is_tentative());
        EXPECT_EQ(dets[i].new_track_id, i + 1);
        EXPECT_EQ(dets[i].track_id, -2);
        EXPECT_EQ(dets[i].track_state, 0);
    }
    // Fresh detections replace the old ones, so new_track_id reads 0 again unless this update
    // starts a track. The second hit reaches n_init 2, which is why the state is already 2.
    dets = {Det(0, 0), Det(300, 0), Det(600, 0)};
    tr.predict();
    tr.update(dets);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dets[i].track_id, i + 1);
        EXPECT_EQ(dets[i].track_state, 2);
        EXPECT_EQ(dets[i].new_track_id, 0);
        EXPECT_EQ(tr.tracks[i].detection_index, i);
        EXPECT_EQ(tr.tracks[i].time_since_update, 0);
    }
}

TEST(Tracker, IdsCycleAndConfidenceMustExceedTheStartThreshold) {
    tracking_param_t p = Params(2, 30, true);
    p.score_thr3 = 0.5f;
    Tracker tr(p);
    // Starting at the highest id shows the wrap: the second detection takes that id, the third
    // takes 1, and next_id ends at 2.
    tr.next_id = Tracker::kMaxTrackId;
    std::vector<Detection> dets = {Det(0, 0, 1, 0, 0.5f), Det(300, 0, 1, 0, 0.51f), Det(600, 0, 1, 0, 0.9f)};
    tr.update(dets);
    EXPECT_EQ(dets[0].new_track_id, 0);  // equal to the threshold: no track
    EXPECT_EQ(dets[1].new_track_id, Tracker::kMaxTrackId);
    EXPECT_EQ(dets[2].new_track_id, 1);
    EXPECT_EQ(tr.next_id, 2);
}

TEST(Tracker, EmptyFramesAgeTracksAndDropTheirGalleries) {
    Tracker tr(Params(1, 2, true));
    std::vector<Detection> dets = {Det(0, 0)};
    tr.update(dets);
    // A second detection is needed to confirm the track, since with n_init 1 it is still tentative
    // after the frame that starts it and would die at the first miss.
    dets = {Det(0, 0)};
    tr.predict();
    tr.update(dets);
    EXPECT_EQ(tr.metric->samples.count(1), 1u);
    std::vector<Detection> none;
    // With max_age 2 the third empty frame brings time_since_update to 3, which removes the track.
    // Its id is then absent from the active list given to the metric, and its gallery goes too.
    for (int i = 0; i < 3; ++i) {
        tr.predict();
        tr.update(none);
    }
    EXPECT_TRUE(tr.tracks.empty());
    EXPECT_TRUE(tr.metric->samples.empty());
}

TEST(Tracker, AppearanceVetoInTheOverlapStage) {
    Tracker tr(Params(2, 30, true));
    // Three equal frames confirm the track and fill its gallery with the direction (1, 0), against
    // which the next detection is compared.
    for (int i = 0; i < 3; ++i) {
        std::vector<Detection> dets = {Det(100, 100, 1, 0)};
        tr.predict();
        tr.update(dets);
    }
    ASSERT_EQ(StateOf(tr, 1), 'C');
    // Same box, someone else's appearance: no match, a new track instead.
    std::vector<Detection> dets = {Det(100, 100, 0, 1)};
    tr.predict();
    tr.update(dets);
    EXPECT_EQ(dets[0].track_id, -2);
    EXPECT_EQ(dets[0].new_track_id, 2);
    // Without appearance matching the overlap decides.
    Tracker plain(Params(2, 30, false));
    // The same history is built with reid off, so the only thing that differs from the first half
    // is the appearance check.
    for (int i = 0; i < 3; ++i) {
        std::vector<Detection> d = {Det(100, 100, 1, 0)};
        plain.predict();
        plain.update(d);
    }
    dets = {Det(100, 100, 0, 1)};
    plain.predict();
    plain.update(dets);
    EXPECT_EQ(dets[0].track_id, 1);
}

TEST(Tracker, WithoutReidOnlyRecentClearTracksReachTheOverlapStage) {
    tracking_param_t p = Params(1, 30, false);
    // The track outlives the gap because max_age is 30, yet it is not offered to the overlap stage
    // once it has gone more than 2 frames without an update. The identical box therefore starts
    // track 2.
    p.max_iou_age = 2;
    Tracker tr(p);
    std::vector<Detection> dets = {Det(100, 100)};
    tr.update(dets);
    dets = {Det(100, 100)};
    tr.predict();
    tr.update(dets);
    std::vector<Detection> none;
    for (int i = 0; i < 2; ++i) {
        tr.predict();
        tr.update(none);
    }
    dets = {Det(100, 100)};
    tr.predict();  // time_since_update 3 > max_iou_age
    tr.update(dets);
    EXPECT_EQ(dets[0].track_id, -2);
    EXPECT_EQ(dets[0].new_track_id, 2);
}

TEST(Tracker, FineTrackZeroesHeightVelocityAndSplitsByConfidence) {
    tracking_param_t p = Params(2, 30, true);
    // This switches update to the four-stage matching, which uses the limits numbered 2 to 4 and
    // splits detections at score_thr2.
    p.fine_track = 1;
    p.max_iou_distance2 = 0.7f;
    p.max_iou_distance3 = 0.7f;
    p.max_iou_distance4 = 0.7f;
    p.score_thr2 = 0.6f;
    Tracker tr(p);
    for (int i = 0; i < 3; ++i) {
        std::vector<Detection> dets = {Det(100, 100)};
        dets[0].tlwh(3) = 100 + 10 * i;  // growing: height velocity builds up
        tr.predict();
        tr.update(dets);
    }
    ASSERT_EQ(StateOf(tr, 1), 'C');
    std::vector<Detection> none;
    tr.predict();
    tr.update(none);
    tr.predict();
    tr.update(none);
    // The reset tests time_since_update before the prediction raises it. The two predictions above
    // saw 0 and 1, so the velocity survived; the next one sees 2 and clears it.
    EXPECT_NE(tr.tracks[0].mean(7), 0);
    tr.predict();  // missed in the last two frames
    EXPECT_EQ(tr.tracks[0].mean(7), 0);

    // A low-confidence detection reaches only the confirmed leftovers of
    // stage C, never a tentative track (stage D takes high ones only).
    Tracker fresh(p);
    std::vector<Detection> dets = {Det(500, 100)};
    fresh.update(dets);
    // A confidence of 0.3 is under score_thr2, so this detection goes to the low group. Track 1 is
    // tentative and is compared only with the high group, so it counts as missed.
    dets = {Det(500, 100, 1, 0, 0.3f)};
    fresh.predict();
    fresh.update(dets);
    EXPECT_EQ(dets[0].track_id, -2);
    EXPECT_EQ(dets[0].new_track_id, 2);  // track 1 died of its miss
    // Now 0.9 puts the detection in the high group, and the second hit of track 2 meets n_init 2,
    // which gives state 2.
    dets = {Det(500, 100, 1, 0, 0.9f)};
    fresh.predict();
    fresh.update(dets);
    EXPECT_EQ(dets[0].track_id, 2);  // stage D
    EXPECT_EQ(dets[0].track_state, 2);
}

TEST(Tracker, UidPassesFromALostTrackToANewOneThatLooksTheSame) {
    tracking_param_t p = Params(2, 100, true);
    p.uid_enable = 1;
    p.reid_weight_enable = 1;
    p.uid_min_hits = 3;
    p.uid_lost_age = 2;
    Tracker tr(p);
    // The uid is handed out in the third frame, when hits reaches uid_min_hits 3; the fourth only
    // adds to the gallery.
    for (int i = 0; i < 4; ++i) {
        std::vector<Detection> dets = {Det(100, 100, 1, 0)};
        tr.predict();
        tr.update(dets);
    }
    ASSERT_EQ(Find(tr, 1)->uid, 1);
    // Far away, cosine distance 0.05: gated by position, a new track.
    for (int i = 0; i < 3; ++i) {
        std::vector<Detection> dets = {Det(1500, 600, 0.95f, 0.3122499f)};
        tr.predict();
        tr.update(dets);
    }
    const Track *b = Find(tr, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->uid, 1);
    EXPECT_TRUE(Find(tr, 1)->merged);
    // Inheriting leaves the counter and the list alone; they would read 2 and {1, 2} had track 2
    // been given a uid of its own.
    EXPECT_EQ(tr.uid_counter, 1);
    EXPECT_EQ(tr.uid_list, std::vector<int>{1});
}

}  // namespace
