// Detection and Track on their own: box forms, lifecycle, gallery feed,
// bounded trajectory and hits.
#include <gtest/gtest.h>

#include "track.h"

using ObjectTracking::KalmanFilter;

namespace {

// The feature is filled with ones, so two detections from this helper differ only in box,
// occlusion and feature length.
Detection Det(float x, float y, float w, float h, float occlusion = 0, int dim = 2) {
    Detection d(0.9f, dim, occlusion);
    d.tlwh << x, y, w, h;
    d.feature.setConstant(1);
    return d;
}

// The filter's result is held in a named variable because the Track constructor takes mean,
// covariance and index by non-const reference, which a temporary can't bind to.
Track NewTrack(KalmanFilter &kf, const Detection &d, int n_init, int max_age) {
    KAL_DATA st = kf.initiate(d.to_xyah());
    int index = 0;
    return Track(d.confidence, st.first, st.second, 1, n_init, max_age, d.feature_dim, d.feature, index, 0);
}

TEST(Detection, ConstructionAndBoxForms) {
    Detection d(0.7f, 3, 0.25f);
    EXPECT_EQ(d.new_track_id, 0);
    EXPECT_EQ(d.track_id, -2);
    EXPECT_EQ(d.track_state, 0);
    EXPECT_EQ(d.feature.size(), 3);
    EXPECT_EQ(Detection(0.7f, 0, 0).feature.size(), 0);
    // Centre x is 10 + 30 / 2 = 25, centre y is 20 + 60 / 2 = 50 and the aspect is 30 / 60 = 0.5.
    d.tlwh << 10, 20, 30, 60;
    DETECTBOX xyah, tlbr;
    xyah << 25, 50, 0.5f, 60;
    tlbr << 10, 20, 40, 80;
    EXPECT_EQ(d.to_xyah(), xyah);
    EXPECT_EQ(d.to_tlbr(), tlbr);
}

TEST(Track, FeaturesOnlyFromClearViewsAfterTheFirstHits) {
    KalmanFilter kf;
    Track t = NewTrack(kf, Det(0, 0, 50, 100), 3, 30);
    EXPECT_EQ(t.features.rows(), 1);
    // Hits 1 and 2: every feature counts, even an occluded one.
    t.predit(&kf);
    t.update(&kf, Det(0, 0, 50, 100, 0.9f));
    t.predit(&kf);
    t.update(&kf, Det(0, 0, 50, 100, 0.9f));
    EXPECT_EQ(t.features.rows(), 3);
    // The track now has 3 hits, so occlusion decides: 0.25 is not below 0.2 and adds no row, while
    // 0.19 in the next update does.
    t.update(&kf, Det(0, 0, 50, 100, 0.25f));
    EXPECT_EQ(t.features.rows(), 3);
    t.update(&kf, Det(0, 0, 50, 100, 0.19f));
    EXPECT_EQ(t.features.rows(), 4);
    EXPECT_FLOAT_EQ(t.occlusion, 0.19f);
    EXPECT_EQ(t.last_measurement, Det(0, 0, 50, 100).to_xyah());
}

TEST(Track, TrajectoryAndHitsStayBounded) {
    KalmanFilter kf;
    Track t = NewTrack(kf, Det(0, 0, 50, 100, 0, 1), 1, 30);
    // The 1001st update finds 1000 centres stored and drops the oldest before adding its own.
    for (int i = 0; i < 1001; ++i)
        t.update(&kf, Det(static_cast<float>(i), 0, 50, 100, 1.0f, 1));
    EXPECT_EQ(t.trajectory.size(), 1000u);
    // The first update's centre is gone, the second one's is now the oldest.
    EXPECT_GT(t.trajectory.front().first, 1.0f);
    // The count would pass the cap by 1002 here, since it begins at 1 and has already seen 1001
    // updates.
    for (int i = 0; i < Track::kMaxHits; ++i)
        t.update(&kf, Det(0, 0, 50, 100, 1.0f, 1));
    EXPECT_EQ(t.hits, Track::kMaxHits);
    EXPECT_EQ(t.features.rows(), 3);  // occluded views from the third hit on add nothing
}

TEST(Track, PredictAgesAndKeepsThePrediction) {
    KalmanFilter kf;
    Track t = NewTrack(kf, Det(100, 100, 50, 100), 3, 30);
    EXPECT_EQ(t.age, 1);
    // Each prediction adds one to both counters, and no update comes to reset time_since_update.
    t.predit(&kf);
    t.predit(&kf);
    EXPECT_EQ(t.age, 3);
    EXPECT_EQ(t.time_since_update, 2);
    EXPECT_EQ(t.predicted_mean, t.mean);
    DETECTBOX tlwh;
    tlwh << 100, 100, 50, 100;
    EXPECT_TRUE(t.to_tlwh().isApprox(tlwh));
    EXPECT_TRUE(t.to_tlwh_predict().isApprox(tlwh));
}

}  // namespace
