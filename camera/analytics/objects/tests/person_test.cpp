// The person family over fixture models: tracking, the move and stay checks
// with their trimming, shared networks between handles, and bad input.
#include <cstring>
#include <map>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carperson_fixture.h"
#include "person_clock.h"
#include "qvo_iva_person.h"

namespace {

// Runs the person library in this process on small generated models whose outputs are fixed, so
// boxes, ids and states can be checked exactly. The fixture writes a detection and a
// re-identification model before a test creates its handle, because init loads the networks from
// those files. Some tests go through the whole detect call; the move and stay tests hand made-up
// nodes straight to the checks, which remember a person by track id. Time comes from this counter,
// which is not reset between tests, so tests may rely on differences only.
time_t g_now = 1000000;
time_t FakeClock() {
    return g_now;
}

// Gives a test two default models: one person in the detection output and a unit vector of 256
// floats as its feature. A test that needs other outputs overwrites the files before it calls
// init.
class PersonFamily : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // Set without a handle, so the clock belongs to the library as a whole and has to be in
        // place before a stay check reads the time.
        person_set_clock(FakeClock);
        std::vector<float> feature(256, 0.0f);
        feature[0] = 1.0f;
        vontuk::ModelBuilder reid;
        vontuk::TensorSpec out;
        out.channels = 256;
        out.packed_format = NN_TENSOR_FLOAT32;
        reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
        WriteModel("reid_v2.nb", reid);
        // Anchor 7 (16 x 9 level), cell (8, 4), objectness and person logits 3.
        WriteModel("carperson_detectv2.nb", cptest::Model({{{2, 1, 8, 4, {0, 0, 0, 0, 3, -3, 3}}}}));
    }
    void TearDown() override {
        // The hook outlives the handles, so FakeClock is taken out here rather than left for
        // whatever runs next in the process.
        person_set_clock(nullptr);
        NnTest::TearDown();
    }
    qvo_iva_person_param Param() {
        qvo_iva_person_param p;
        snprintf(p.model_dir, sizeof(p.model_dir), "%s", nntest::kModelDir);
        return p;
    }
    // Refills the member on each call and returns its address, so the pointer stays valid for the
    // whole test, but a second call overwrites what the first one returned.
    const qvo_iva_person_param *Defaults() {
        defaults_ = Param();
        return &defaults_;
    }
    qvo_iva_person_param defaults_;
    // A node as detect makes it.
    static qvo_iva_person_node_t Node(int id, double x, double y) { return {-1, -1, id, 0, {x, y, 50, 50}}; }
    cv::Mat frame_{720, 1280, CV_8UC3, cv::Scalar(90, 90, 90)};
};

// One person in the same place on eight frames: frames 0 to 3 return no nodes, and from frame 4 on
// the track is reported with an id that must not change.
TEST_F(PersonFamily, TrackedPersonFromTheFifthFrame) {
    qvo_iva_person_struct *h = qvo_iva_person_init(Defaults());
    ASSERT_NE(h, nullptr);
    int id = -1;
    for (int f = 0; f < 8; ++f) {
        qvo_iva_person_input_t in;
        in.frame = frame_;
        std::vector<qvo_iva_person_node_t> nodes;
        ASSERT_EQ(qvo_iva_person_detect(h, &in, &nodes), 0);
        if (f < 4) {
            EXPECT_TRUE(nodes.empty()) << f;
            continue;
        }
        ASSERT_EQ(nodes.size(), 1u) << f;
        // The network box is (194, 45, 156, 198), centred on cell (8, 4) at 32 px a cell: (272,
        // 144). The frame is 2.5 times the 512 x 288 input, which gives 485, 112.5, 390 and 495,
        // with y cut to 112.
        EXPECT_EQ(nodes[0].box, cv::Rect2d(485, 112, 390, 495));
        if (id < 0)
            id = nodes[0].track_id;
        EXPECT_EQ(nodes[0].track_id, id);
        qvo_iva_person_clear(&nodes);
        // Clearing must give the storage back, not just set the size to 0.
        EXPECT_EQ(nodes.capacity(), 0u);
    }
    EXPECT_EQ(qvo_iva_person_deinit(h), 0);
}

// Checks the raw detections, which are there on the first frame, while nodes would need five.
TEST_F(PersonFamily, NetImageAndItsScaleAreUsed) {
    qvo_iva_person_struct *h = qvo_iva_person_init(Defaults());
    ASSERT_NE(h, nullptr);
    std::vector<person_detection_t> dets;
    std::vector<qvo_iva_person_node_t> nodes;
    qvo_iva_person_input_t in;
    in.frame = frame_;
    in.net_image = cv::Mat(288, 512, CV_8UC3, cv::Scalar(1, 2, 3));
    // The frame alone would give a scale of 2.5. With 2 the same network box becomes 388, 90, 312,
    // 396, which shows that the caller's scale is the one applied.
    in.scale = 2.0f;
    ASSERT_EQ(iva_person_detect(h, &in, &dets, &nodes), 0);
    ASSERT_EQ(dets.size(), 1u);
    EXPECT_EQ(dets[0].box, cv::Rect2d(388, 90, 312, 396));
    // Not 512 x 288: refused, nothing written past the network input.
    in.net_image = cv::Mat(300, 600, CV_8UC3);
    dets.clear();
    EXPECT_EQ(iva_person_detect(h, &in, &dets, &nodes), -1);
    qvo_iva_person_deinit(h);
}

// Covers the distance limit, the lasting moving state and the trimming of old ids, in that order
// on one handle, since the later parts build on the ids seen earlier.
TEST_F(PersonFamily, MoveCheckAndItsTrimming) {
    qvo_iva_person_struct *h = iva_person_init(Defaults());
    ASSERT_NE(h, nullptr);
    struct Case {
        double dx, dy;
        // A shift of (4, 3) or (-3, -4) is 5 px long and counts as moving; (4, 2) is about 4.47 px
        // and does not.
        int state;
    } cases[] = {{4, 3, 1}, {4, 2, -1}, {0, 0, -1}, {-3, -4, 1}};
    int id = 1;
    for (const Case &c : cases) {
        std::vector<qvo_iva_person_node_t> nodes = {Node(id, 100, 100)};
        ASSERT_EQ(iva_person_move_detect(h, &nodes), 0);
        // The first sighting has nothing to be compared with, so the state stays -1.
        EXPECT_EQ(nodes[0].move_state, -1);
        nodes = {Node(id, 100 + c.dx, 100 + c.dy)};
        ASSERT_EQ(iva_person_move_detect(h, &nodes), 0);
        EXPECT_EQ(nodes[0].move_state, c.state) << c.dx << "," << c.dy;
        ++id;
    }
    // Five moving frames: moving from then on without a test.
    for (int i = 0; i < 5; ++i) {
        std::vector<qvo_iva_person_node_t> nodes = {Node(1, 110, 110)};
        iva_person_move_detect(h, &nodes);
    }
    // This is the very position where id 1 was first seen, yet the state is still 1.
    std::vector<qvo_iva_person_node_t> back = {Node(1, 100, 100)};
    iva_person_move_detect(h, &back);
    EXPECT_EQ(back[0].move_state, 1);
    // Ids 1 to 1000 known; a new one trims the 500 oldest at once.
    for (; id <= 1001; ++id) {
        std::vector<qvo_iva_person_node_t> nodes = {Node(id, 100, 100)};
        iva_person_move_detect(h, &nodes);
    }
    // Id 1001 pushed out ids 1 to 500, so 501 is the oldest one left. The probe lies 141 px from
    // where 500 and 501 were seen, so -1 can only mean that the history is gone. Id 1 loses its
    // lasting moving state as well.
    std::vector<qvo_iva_person_node_t> probe = {Node(1, 200, 200), Node(500, 200, 200), Node(501, 200, 200)};
    iva_person_move_detect(h, &probe);
    EXPECT_EQ(probe[0].move_state, -1);  // forgotten, first seen again
    EXPECT_EQ(probe[1].move_state, -1);
    EXPECT_EQ(probe[2].move_state, 1);  // still known: it moved
    iva_person_deinit(h);
}

// The limit is strict: with 30 seconds set, a person seen for exactly 30 is not staying yet, and
// at 31 is. The nodes are built anew each time, so the state comes from the history kept for id 7.
TEST_F(PersonFamily, StayCheckByTheClock) {
    qvo_iva_person_param p = Param();
    p.person_stay_sconds = 30;
    qvo_iva_person_struct *h = iva_person_init(&p);
    ASSERT_NE(h, nullptr);
    std::vector<qvo_iva_person_node_t> nodes = {Node(7, 100, 100)};
    ASSERT_EQ(iva_person_stay_detect(h, &nodes, &frame_), 0);
    EXPECT_EQ(nodes[0].stay_state, -1);
    g_now += 30;
    nodes = {Node(7, 100, 100)};
    iva_person_stay_detect(h, &nodes, &frame_);
    EXPECT_EQ(nodes[0].stay_state, -1);
    g_now += 1;
    nodes = {Node(7, 100, 100)};
    iva_person_stay_detect(h, &nodes, &frame_);
    EXPECT_EQ(nodes[0].stay_state, 1);
    // A region of fewer than three points: the state stays as it was.
    p.region_points = {{0, 0}, {10, 10}};
    // The new region takes effect on a live handle. Id 7 is past the limit by now, so the -1 below
    // comes from the region and not from the time.
    ASSERT_EQ(iva_person_param_set(h, &p), 0);
    nodes = {Node(7, 100, 100)};
    iva_person_stay_detect(h, &nodes, &frame_);
    EXPECT_EQ(nodes[0].stay_state, -1);
    iva_person_deinit(h);
}

TEST_F(PersonFamily, TwoHandlesShareTheNetworks) {
    qvo_iva_person_struct *a = qvo_iva_person_init(Defaults());
    qvo_iva_person_struct *b = qvo_iva_person_init(Defaults());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // One module for each of the two models, not two for each handle.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 2);
    EXPECT_EQ(vontuk_standin_live_modules(), 2);
    EXPECT_EQ(qvo_iva_person_deinit(a), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 2);
    // Capturing starts after the first deinit, so the closing message found here belongs to the
    // last one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_person_deinit(b), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("end of person_detect"), std::string::npos);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
}

// A parameter set on a live handle takes the score threshold, but turns detection back on and
// leaves reserved and model_dir as they were at init.
TEST_F(PersonFamily, ParamSetForcesDetectionAndKeepsInitFields) {
    qvo_iva_person_struct *h = qvo_iva_person_init(Defaults());
    ASSERT_NE(h, nullptr);
    qvo_iva_person_param p = Param();
    p.person_detect_enable = 0;
    p.reserved = 7;
    p.person_score_thresh = 0.6f;
    snprintf(p.model_dir, sizeof(p.model_dir), "/other/");
    testing::internal::CaptureStdout();
    ASSERT_EQ(qvo_iva_person_param_set(h, &p), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("The person detect function must be turned on"),
              std::string::npos);
    qvo_iva_person_param got;
    ASSERT_EQ(qvo_iva_person_param_get(h, &got), 0);
    EXPECT_EQ(got.person_detect_enable, 1);
    EXPECT_EQ(got.reserved, 100);
    EXPECT_FLOAT_EQ(got.person_score_thresh, 0.6f);
    EXPECT_STREQ(got.model_dir, nntest::kModelDir);
    qvo_iva_person_deinit(h);
}

TEST_F(PersonFamily, NullHandlesAreReported) {
    testing::internal::CaptureStdout();
    std::vector<qvo_iva_person_node_t> nodes;
    qvo_iva_person_input_t in;
    EXPECT_EQ(qvo_iva_person_detect(nullptr, &in, &nodes), -1);
    EXPECT_EQ(qvo_iva_person_deinit(nullptr), -1);
    EXPECT_EQ(qvo_iva_person_param_get(nullptr, nullptr), -1);
    EXPECT_EQ(iva_person_move_detect(nullptr, &nodes), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\"iva_person_handle is NULL, please init first\""), std::string::npos);
    EXPECT_NE(out.find("\"iva_person_handle is NULL\""), std::string::npos);
}

// Nodes are made from tracks, not from detections: with tracking off the detection is still
// returned, with track id -2, and the node list stays empty.
TEST_F(PersonFamily, NoTrackingGivesNoNodes) {
    qvo_iva_person_param p = Param();
    p.person_tracking_enable = 0;
    qvo_iva_person_struct *h = qvo_iva_person_init(&p);
    ASSERT_NE(h, nullptr);
    std::vector<person_detection_t> dets;
    std::vector<qvo_iva_person_node_t> nodes;
    qvo_iva_person_input_t in;
    in.frame = frame_;
    ASSERT_EQ(iva_person_detect(h, &in, &dets, &nodes), 0);
    EXPECT_EQ(dets.size(), 1u);
    EXPECT_EQ(dets[0].track_id, -2);
    EXPECT_TRUE(nodes.empty());
    qvo_iva_person_deinit(h);
}

// A re-identification model of the wrong size: no network, detection only.
TEST_F(PersonFamily, WrongReidModelLeavesTrackingOff) {
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 257;
    out.packed_format = NN_TENSOR_FLOAT32;
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {std::vector<float>(257, 1.0f)});
    WriteModel("reid_v2.nb", reid);
    // Capturing spans both init and detect, so the two messages are found whichever call prints
    // them.
    testing::internal::CaptureStdout();
    qvo_iva_person_struct *h = qvo_iva_person_init(Defaults());
    ASSERT_NE(h, nullptr);
    std::vector<person_detection_t> dets;
    std::vector<qvo_iva_person_node_t> nodes;
    qvo_iva_person_input_t in;
    in.frame = frame_;
    EXPECT_EQ(iva_person_detect(h, &in, &dets, &nodes), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("The size of output is wrong"), std::string::npos);
    EXPECT_NE(log.find("with_tracking set to 0"), std::string::npos);
    EXPECT_EQ(dets.size(), 1u);
    EXPECT_TRUE(nodes.empty());
    qvo_iva_person_deinit(h);
}

// Three persons walking across a 1920 x 1080 clip, one feature each: every
// person keeps one id from its confirmation on.
TEST_F(PersonFamily, ThreeWalkingPersonsKeepTheirIds) {
    std::vector<std::vector<cptest::SetCell>> runs;
    for (int f = 0; f < 12; ++f) {
        std::vector<cptest::SetCell> cells;
        for (int p = 0; p < 3; ++p) {
            const float logit = 3.0f + 0.4f * p;  // decoder order: person 2, 1, 0
            // The column moves on by one every two frames, from 2 to 7 for person 0. The last
            // person ends at column 27.
            cells.push_back({1, 2, 2 + 10 * p + f / 2, 6, {0, 0, 0, 0, logit, -3, logit}});
        }
        runs.push_back(cells);
    }
    WriteModel("carperson_detectv2.nb", cptest::Model(runs));
    std::vector<std::vector<float>> features;
    // Listed from person 2 down to match the decoder order, so that a crop meets its own person's
    // feature. The ones sit at 100, 50 and 0, which makes the vectors orthogonal.
    for (int p = 2; p >= 0; --p) {
        std::vector<float> v(256, 0.0f);
        v[p * 50] = 1.0f;
        features.push_back(v);
    }
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, features);
    WriteModel("reid_v2.nb", reid);

    qvo_iva_person_struct *h = qvo_iva_person_init(Defaults());
    ASSERT_NE(h, nullptr);
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(70, 70, 70));
    std::map<int, int> idOfPerson;  // person (by column) -> id
    for (int f = 0; f < 12; ++f) {
        qvo_iva_person_input_t in;
        in.frame = frame;
        std::vector<qvo_iva_person_node_t> nodes;
        ASSERT_EQ(qvo_iva_person_detect(h, &in, &nodes), 0);
        if (f < 4) {
            EXPECT_TRUE(nodes.empty());
            continue;
        }
        ASSERT_EQ(nodes.size(), 3u) << f;
        for (const auto &n : nodes) {
            // Ten columns of 16 px, scaled by 1920 / 512 = 3.75, make the 600 px. The walk covers
            // at most five columns, or 300 px, so a person stays within its own 600 px band.
            const int person = static_cast<int>(n.box.x) / 600;  // persons are 600 px apart
            if (!idOfPerson.count(person))
                idOfPerson[person] = n.track_id;
            EXPECT_EQ(n.track_id, idOfPerson[person]) << "frame " << f << " person " << person;
        }
    }
    // Without this, a person missing from its band would go unnoticed.
    EXPECT_EQ(idOfPerson.size(), 3u);
    qvo_iva_person_deinit(h);
}

}  // namespace
