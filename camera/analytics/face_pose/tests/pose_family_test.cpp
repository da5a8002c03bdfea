// The pose family's handle layer over fixture models: the shared registry,
// init refusals, the init-bounded parameter rules, the crop and input
// choices of a detection, tracking and fall judgement through detect, and
// the frame-rate counter on a test clock.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pose_family_fixture.h"
#include "pose_regions.h"
#include "tracker.h"

namespace {

using posetest::PoseParam;

// Clock value in nanoseconds, starting at 5 s. One test moves it forward and nothing puts it back,
// so expectations compare against g_now itself and not against the starting number.
int64_t g_now = 5000000000LL;
int64_t TestClock() {
    return g_now;
}

// Gives a test its model files, the test clock and a list of open handles. Handles opened through
// Init are released by TearDown unless Deinit has done it already, which lets the registry check
// at the end hold even when a test stops at a failed ASSERT.
class PoseFamily : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // The clock has to be in place before a handle is made, because init stamps fps.last_time
        // from it.
        pose_set_clock(TestClock);
        // Row 36, column 64 at four network pixels per cell is the middle of the 512 x 288 input
        // (256, 144), so the person stands near the middle of the 1280 x 720 frame.
        WriteModel("bodypose_v2p0.nb", posetest::PersonsModel({{36, 64}}));
        WriteModel("reid_v2.nb", posetest::ReidModel());
    }
    // Handles go first, then the registry is checked: it must be gone once its last user is
    // released, so a count that was not given back in a test shows up here.
    void TearDown() override {
        {
            // The inner scope ends the capture before the check below, so a failure message is not
            // swallowed with the deinit output.
            ipctest::StdoutCapture cap;
            for (pose_nn_struct *h : handles_)
                qvo_iva_pose_deinit(h);
        }
        EXPECT_EQ(pose_registry(), nullptr);
        pose_set_clock(nullptr);
        // Tests that set this variable leave clearing it to TearDown; otherwise a short
        // confirmation count would leak into later tests that expect the default of 10.
        unsetenv("POSE_N_INIT");
        NnTest::TearDown();
    }
    // A refused init returns null and leaves nothing to release, so just the non-null handles are
    // remembered. The printed text is handed out on request, for refusals as well as for
    // successes.
    pose_nn_struct *Init(const qvo_iva_pose_param_t &p, std::string *printed = nullptr) {
        ipctest::StdoutCapture cap;
        pose_nn_struct *h = qvo_iva_pose_init(&p);
        if (printed != nullptr)
            *printed = cap.Take();
        if (h != nullptr)
            handles_.push_back(h);
        return h;
    }
    std::string Deinit(pose_nn_struct *h) {
        ipctest::StdoutCapture cap;
        EXPECT_EQ(qvo_iva_pose_deinit(h), 0);
        // Forgetting the handle here keeps TearDown from releasing the same pointer a second time.
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
        return cap.Take();
    }
    // Without an input of its own the call gets the plain 1280 x 720 frame and no prepared image.
    // The return code is passed back unchecked, since several tests expect -1.
    int Detect(pose_nn_struct *h, std::vector<qvo_iva_pose_node_t> &nodes, std::string *printed = nullptr,
               const qvo_iva_pose_input_t *in = nullptr) {
        qvo_iva_pose_input_t input;
        input.frame = frame_;
        ipctest::StdoutCapture cap;
        const int rc = qvo_iva_pose_detect(h, in != nullptr ? in : &input, &nodes);
        if (printed != nullptr)
            *printed = cap.Take();
        return rc;
    }
    qvo_iva_pose_param_t Get(pose_nn_struct *h) {
        qvo_iva_pose_param_t p;
        // 77 is a value no test sets. A get that reported success without filling the record would
        // leave it there, and the check for detection being off would fail.
        p.detect_enable = 77;
        EXPECT_EQ(qvo_iva_pose_param_get(h, &p), 0);
        return p;
    }
    // The call is expected to return 0 even when a field is refused; a refusal shows only in the
    // printed text and in the value that Get reads back.
    std::string Set(pose_nn_struct *h, const qvo_iva_pose_param_t &p) {
        ipctest::StdoutCapture cap;
        EXPECT_EQ(qvo_iva_pose_param_set(h, &p), 0);
        return cap.Take();
    }

    std::vector<pose_nn_struct *> handles_;
    // Rows come before columns: 720 high, 1280 wide, which is 2.5 frame pixels per network pixel
    // on both axes. The colour is flat because the models give the same outputs whatever the image
    // holds.
    cv::Mat frame_{720, 1280, CV_8UC3, cv::Scalar(60, 80, 100)};
};

bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Runs every refusal against the same registry, one after another, so a use that one case failed
// to give back would also disturb the cases after it.
TEST_F(PoseFamily, InitRefusals) {
    struct Case {
        const char *name;
        qvo_iva_pose_param_t param;
        // The single-person case has null here although it is about an absent file: SetUp writes
        // no model for that mode, so there is nothing to remove.
        const char *model_gone;  // removed before init, or null
        // Looked up as substrings in the captured text, in no particular order and with other
        // output allowed between them.
        std::vector<const char *> messages;
    } cases[] = {
        {"detect_enable 0",
         [] {
             auto p = PoseParam();
             p.detect_enable = 0;
             return p;
         }(),
         nullptr,
         {"The pose mode set error"}},
        {"detect_mode 3",
         PoseParam(3),
         nullptr,
         {"\"pose mode init detect failed\"", "\"pose_handle init fail\""}},
        {"detect_mode -1", PoseParam(-1), nullptr, {"\"pose mode init detect failed\""}},
        {"missing multi-person model",
         PoseParam(0),
         "bodypose_v2p0.nb",
         {"pose detect mode init failed", "pose detect deinit success!", "\"pose mode init detect failed\"",
          "\"pose_handle init fail\""}},
        {"missing single-person model", PoseParam(1), nullptr, {"pose detect mode init failed"}},
        {"tracking without the reid model",
         PoseParam(0, 1),
         "reid_v2.nb",
         {"pose reid init failed \n", "pose reid deinit success!", "\"pose reid mode init detect failed\"",
          "\"pose_handle init fail\""}},
        {"fall detection without the reid model",
         PoseParam(0, 0, 1),
         "reid_v2.nb",
         {"\"pose reid mode init detect failed\""}},
        {"model_path without its NUL",
         [] {
             auto p = PoseParam();
             // Fills the whole array, leaving no terminator inside it. Init has to notice this
             // from the array size and refuse the path, not read on past its end.
             memset(p.model_path, 'a', sizeof(p.model_path));
             return p;
         }(),
         nullptr,
         {"no terminating NUL", "pose detect mode init failed"}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.model_gone != nullptr)
            unlink(root_(std::string(nntest::kModelDir) + c.model_gone).c_str());
        std::string out;
        EXPECT_EQ(Init(c.param, &out), nullptr);
        for (const char *m : c.messages)
            EXPECT_TRUE(Has(out, m)) << m << " in\n" << out;
        // Every use taken is given back and no network stays loaded.
        if (pose_nn_struct *reg = pose_registry()) {
            // The registry may outlive a refusal, so null and an empty registry both pass. In the
            // reid cases the multi-person network may already be loaded when the second model
            // fails, and its use has to be undone too.
            EXPECT_EQ(reg->mode_num, 0);
            EXPECT_EQ(reg->mvm_users + reg->mvs_users + reg->simple_users + reg->reid_users, 0);
            EXPECT_EQ(reg->mvm_net, nullptr);
            EXPECT_EQ(reg->reid_net, nullptr);
        }
        // Counts loaded networks independently of the registry, so one that was loaded and then
        // forgotten is still noticed.
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
        // Both files are written again whichever one was removed, so the next case can fail only
        // for its own reason.
        WriteModel("bodypose_v2p0.nb", posetest::PersonsModel({{36, 64}}));
        WriteModel("reid_v2.nb", posetest::ReidModel());
    }
    // A later handle takes the registry the refusals left.
    pose_nn_struct *h = Init(PoseParam());
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(Has(Deinit(h), "mode_num 0 \n"));
    EXPECT_EQ(qvo_iva_pose_init(nullptr), nullptr);
}

// Follows the use counts through two handles of the same mode: the second adds a use but no
// network, the first release leaves the network loaded, and the second takes network and registry
// away together.
TEST_F(PoseFamily, HandlesShareOneNetworkAndTheRegistryGoesWithTheLast) {
    std::string out;
    pose_nn_struct *a = Init(PoseParam(), &out);
    ASSERT_NE(a, nullptr);
    for (const char *line : {"******pose parameters******\n", "detect_enable: 1\n", "tracking_enable: 0\n",
                             "fall_det_enable: 0\n", "detect_mode: 0\n", "detect_score_thresh: 0.150000\n",
                             "detect_size_thresh: 50\n"})
        EXPECT_TRUE(Has(out, line)) << line;
    pose_nn_struct *b = Init(PoseParam());
    ASSERT_NE(b, nullptr);
    pose_nn_struct *reg = pose_registry();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->mvm_users, 2);
    EXPECT_EQ(reg->mode_num, 2);
    // Two handles but one loaded module: the second init took the network the first had loaded.
    EXPECT_EQ(vontuk_standin_live_modules(), 1);
    EXPECT_EQ(a->input_width, 512);
    EXPECT_EQ(a->input_height, 288);
    out = Deinit(a);
    EXPECT_TRUE(Has(out, "pose detect deinit success!")) << out;
    EXPECT_TRUE(Has(out, "mode_num 1 \n")) << out;
    // The saved pointer may be used here because b still holds the registry. After b is released
    // it dangles, so the later check asks pose_registry() again.
    EXPECT_EQ(pose_registry(), reg);
    EXPECT_NE(reg->mvm_net, nullptr);
    std::vector<qvo_iva_pose_node_t> nodes;
    // The handle that loaded the network is gone by now; detection through the other one must
    // still work.
    EXPECT_EQ(Detect(b, nodes), 0);
    EXPECT_EQ(nodes.size(), 1u);
    out = Deinit(b);
    EXPECT_TRUE(Has(out, "mode_num 0 \n")) << out;
    EXPECT_EQ(pose_registry(), nullptr);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
    // Null handles.
    ipctest::StdoutCapture cap;
    qvo_iva_pose_param_t p;
    EXPECT_EQ(qvo_iva_pose_deinit(nullptr), -1);
    EXPECT_EQ(qvo_iva_pose_param_get(nullptr, &p), -1);
    EXPECT_EQ(qvo_iva_pose_param_set(nullptr, &p), -1);
    // The input is null as well, so the handle has to be checked before anything is read from the
    // input.
    EXPECT_EQ(qvo_iva_pose_detect(nullptr, nullptr, &nodes), -1);
    out = cap.Take();
    EXPECT_TRUE(Has(out, "\"pose handle is null , deinit fail\"")) << out;
    EXPECT_TRUE(Has(out, "\"iva_pose_handle is NULL\"")) << out;
}

// A tracking handle and a fall handle both need the re-identification network, and they share one
// copy of it together with one tracker.
TEST_F(PoseFamily, ReidNetworkAndTrackerAreSharedByTrackingAndFallHandles) {
    pose_nn_struct *t = Init(PoseParam(0, 1));
    pose_nn_struct *f = Init(PoseParam(0, 0, 1));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(f, nullptr);
    pose_nn_struct *reg = pose_registry();
    EXPECT_EQ(reg->reid_users, 2);
    // mode_num counts network uses, not handles: each of the two handles takes one use of the
    // multi-person network and one of the reid network, 2 x 2 = 4. Releasing one handle brings it
    // down to 2.
    EXPECT_EQ(reg->mode_num, 4);
    ASSERT_NE(reg->tracker, nullptr);
    EXPECT_EQ(reg->tracker->param.feature_dim, 268);
    // The default, which holds only while POSE_N_INIT is unset; other tests set it to 2 before
    // their init.
    EXPECT_EQ(reg->tracker->param.n_init, 10);
    EXPECT_EQ(reg->tracker->param.max_age, 100);
    EXPECT_FLOAT_EQ(reg->tracker->param.max_cosine_distance, 0.4f);
    EXPECT_FLOAT_EQ(reg->tracker->param.max_iou_distance, 0.7f);
    EXPECT_EQ(reg->tracker->param.nnxeuc, 1);
    EXPECT_EQ(reg->tracker->param.score_thr3, -1.0f);
    std::string out = Deinit(t);
    EXPECT_TRUE(Has(out, "pose reid deinit success!"));
    EXPECT_TRUE(Has(out, "mode_num 2 \n")) << out;
    // The fall handle still uses the network, so releasing the tracking handle must not unload it.
    EXPECT_NE(reg->reid_net, nullptr);
}

TEST_F(PoseFamily, TrackerStartsAfreshWithANewReidNetwork) {
    // Set before the tracking handle is made. With 2, a person gets an id on the second frame in a
    // row, so the three frames below are enough.
    setenv("POSE_N_INIT", "2", 1);
    // Keeps the registry alive while the tracking handle comes and goes. Without it the whole
    // registry would be rebuilt, and the test would not show that the tracker itself is renewed.
    pose_nn_struct *plain = Init(PoseParam());
    pose_nn_struct *first = Init(PoseParam(0, 1));
    ASSERT_NE(first, nullptr);
    std::vector<qvo_iva_pose_node_t> nodes;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Detect(first, nodes), 0);
    ASSERT_GE(nodes.at(0).track_id, 0);
    // The reid network goes with its last user; the registry stays for the
    // plain handle. The next tracking handle's tracker knows no old track.
    Deinit(first);
    EXPECT_EQ(pose_registry()->reid_net, nullptr);
    pose_nn_struct *second = Init(PoseParam(0, 1));
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Detect(second, nodes), 0);
    // The same person at the same place would have kept the old id in a surviving tracker. Here it
    // counts as a first sighting, which has no id yet.
    EXPECT_EQ(nodes.at(0).track_id, -1);
    EXPECT_TRUE(pose_registry()->tracker->tracks.size() == 1u);
    (void)plain;
}

// The cases run in order on one handle and build on each other: fall detection goes off and comes
// back on, and detection stays off from its case to the end. Reordering them changes what the last
// check sees.
TEST_F(PoseFamily, ParameterChangesAreBoundedByInit) {
    pose_nn_struct *h = Init(PoseParam(0, 0, 1));
    ASSERT_NE(h, nullptr);
    struct Case {
        const char *name;
        // Edits a record just read from the handle, so the fields it leaves alone are set back to
        // their current values.
        void (*change)(qvo_iva_pose_param_t &);
        const char *message;  // null: none of the refusals
        void (*check)(const qvo_iva_pose_param_t &);
    } cases[] = {
        {"tracking_enable 1 on a handle made with 0", [](qvo_iva_pose_param_t &p) { p.tracking_enable = 1; },
         " Can't enable tracking_enable if initialize is tracking_enable=0,                         will "
         "keep old\n",
         [](const qvo_iva_pose_param_t &p) { EXPECT_EQ(p.tracking_enable, 0); }},
        {"another detect_mode", [](qvo_iva_pose_param_t &p) { p.detect_mode = 1; },
         " Can't change detect_mode, will keep old\n",
         [](const qvo_iva_pose_param_t &p) { EXPECT_EQ(p.detect_mode, 0); }},
        {"fall detection off", [](qvo_iva_pose_param_t &p) { p.fall_det_enable = 0; }, nullptr,
         [](const qvo_iva_pose_param_t &p) { EXPECT_EQ(p.fall_det_enable, 0); }},
        {"and on again, as init had it", [](qvo_iva_pose_param_t &p) { p.fall_det_enable = 1; }, nullptr,
         [](const qvo_iva_pose_param_t &p) { EXPECT_EQ(p.fall_det_enable, 1); }},
        {"detection off", [](qvo_iva_pose_param_t &p) { p.detect_enable = 0; }, nullptr,
         [](const qvo_iva_pose_param_t &p) { EXPECT_EQ(p.detect_enable, 0); }},
        {"the whole record with its polygon and folder",
         [](qvo_iva_pose_param_t &p) {
             p.pose_score_thresh = 0.5f;
             p.detect_size_thresh = 7;
             p.fall_sensitivity = 0.7f;
             p.crop_region = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
             snprintf(p.model_path, sizeof(p.model_path), "/elsewhere/");
         },
         nullptr,
         [](const qvo_iva_pose_param_t &p) {
             EXPECT_EQ(p.pose_score_thresh, 0.5f);
             EXPECT_EQ(p.detect_size_thresh, 7);
             EXPECT_EQ(p.fall_sensitivity, 0.7f);
             EXPECT_EQ(p.crop_region, (std::vector<cv::Point>{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
             EXPECT_STREQ(p.model_path, "/elsewhere/");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Read, change one thing, write back: a fresh record would silently reset what the earlier
        // cases left in the handle.
        qvo_iva_pose_param_t p = Get(h);
        c.change(p);
        const std::string out = Set(h, p);
        if (c.message == nullptr) {
            EXPECT_FALSE(Has(out, "Can't enable")) << out;
            EXPECT_FALSE(Has(out, "Can't change")) << out;
        } else {
            EXPECT_TRUE(Has(out, c.message)) << out;
        }
        // The parameters are printed whether or not a field was refused.
        EXPECT_TRUE(Has(out, "******pose parameters******"));
        c.check(Get(h));
    }
    // The init record is untouched; a detection with detection off fails.
    EXPECT_EQ(h->init_param.detect_mode, 0);
    std::vector<qvo_iva_pose_node_t> nodes;
    // Detection is still off here: the last case started from the current record and did not touch
    // detect_enable.
    EXPECT_EQ(Detect(h, nodes), -1);
}

TEST_F(PoseFamily, CropChoices) {
    qvo_iva_pose_param_t small = PoseParam();
    // The box is 8 cells of 4 network pixels, 32 wide; at 1.25 frame pixels each in the cropped
    // case that is 40, which is under the default threshold of 50.
    small.detect_size_thresh = 1;  // the person is 40 pixels wide in a quarter of the frame
    pose_nn_struct *h = Init(small);
    ASSERT_NE(h, nullptr);
    std::vector<qvo_iva_pose_node_t> plain;
    ASSERT_EQ(Detect(h, plain), 0);
    ASSERT_EQ(plain.size(), 1u);
    struct Case {
        const char *name;
        int fixed, dynamic;
        // Points are in frame pixels. Fewer than three make no region, and a coordinate equal to
        // the frame size is still accepted (1280 passes, 1300 does not). The crop is the rectangle
        // around the points: the triangle below gives the same crop as the four corners.
        std::vector<cv::Point> region;
        int rc;
        const char *message;
        int dx, dy;  // keypoint shift against no crop, when rc is 0 and the scale stays
    } cases[] = {
        {"two points are no region", 1, 0, {{0, 0}, {100, 100}}, 0, nullptr, 0, 0},
        {"region leaving the frame",
         1,
         0,
         {{100, 100}, {1300, 100}, {100, 500}},
         -1,
         "pose: a invalid crop region is setted, please check!",
         0,
         0},
        {"region starting left of the frame",
         1,
         0,
         {{-1, 100}, {900, 100}, {100, 500}},
         -1,
         "pose: a invalid crop region is setted, please check!",
         0,
         0},
        // A quarter of the frame: the keypoints at half their frame position,
        // moved by the corner.
        {"region of the lower right",
         1,
         0,
         {{640, 360}, {1280, 360}, {1280, 720}, {640, 720}},
         0,
         nullptr,
         640,
         360},
        {"both switches: the fixed region wins",
         1,
         1,
         {{640, 360}, {1280, 360}, {1280, 720}},
         0,
         "Cannot use both fixed cropping and dynamic         cropping simultaneously, force use fixed "
         "cropping",
         640,
         360},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvo_iva_pose_param_t p = Get(h);
        p.fixed_crop_enable = c.fixed;
        p.dynamic_crop_enable = c.dynamic;
        // Both switches and the region are overwritten on each pass, so a case does not inherit
        // the crop of the one before.
        p.crop_region = c.region;
        Set(h, p);
        std::vector<qvo_iva_pose_node_t> nodes;
        std::string out;
        EXPECT_EQ(Detect(h, nodes, &out), c.rc);
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(out, c.message)) << out;
        }
        if (c.rc != 0)
            continue;
        ASSERT_EQ(nodes.size(), 1u);
        // A zero shift marks the case in which the region is ignored, so the keypoint must equal
        // the uncropped one and the halving below does not apply.
        if (c.dx == 0) {
            EXPECT_EQ(nodes[0].keypoints[0].x, plain[0].keypoints[0].x);
            continue;
        }
        // A 640 x 360 crop at 1.25 frame pixels per network pixel (plain: 2.5).
        for (int k : {0, 11, 16}) {
            // Halving the scale halves the distance from the corner: a plain x of 640 becomes 640
            // + 320 = 960. The division is on integers.
            EXPECT_EQ(nodes[0].keypoints[k].x, c.dx + plain[0].keypoints[k].x / 2) << k;
            EXPECT_EQ(nodes[0].keypoints[k].y, c.dy + plain[0].keypoints[k].y / 2) << k;
        }
        // When both switches were set, the handle has also turned the dynamic one off in its
        // record, so the conflict does not come back on the next frame.
        EXPECT_EQ(Get(h).dynamic_crop_enable, 0);
    }
}

// Pads describe an image the caller prepared. Here the input carries only a frame, which the
// family scales itself, so the caller's pads must have no effect. Applied by mistake, 20 rows at
// 2.5 would move the points by 50 pixels.
TEST_F(PoseFamily, PadsOfTheInputApplyOnlyToItsOwnImage) {
    qvo_iva_pose_param_t p = PoseParam();
    p.detect_size_thresh = 1;
    pose_nn_struct *h = Init(p);
    ASSERT_NE(h, nullptr);
    for (int fixed : {0, 1}) {
        SCOPED_TRACE(fixed ? "fixed crop" : "frame scaled by the family");
        qvo_iva_pose_param_t q = Get(h);
        q.fixed_crop_enable = fixed;
        // Stays in the record on both passes; with the switch at 0 it is simply not used.
        q.crop_region = {{640, 360}, {1280, 360}, {1280, 720}};
        Set(h, q);
        std::vector<qvo_iva_pose_node_t> without, with;
        ASSERT_EQ(Detect(h, without), 0);
        qvo_iva_pose_input_t in;
        in.frame = frame_;
        in.pad_top = 20;
        in.pad_left = 30;
        ASSERT_EQ(Detect(h, with, nullptr, &in), 0);
        ASSERT_EQ(with.size(), 1u);
        ASSERT_EQ(without.size(), 1u);
        EXPECT_EQ(with[0].keypoints[0].x, without[0].keypoints[0].x);
        EXPECT_EQ(with[0].keypoints[0].y, without[0].keypoints[0].y);
        EXPECT_EQ(with[0].box, without[0].box);
    }
}

TEST_F(PoseFamily, DynamicCropFollowsTheBestPreviousNode) {
    qvo_iva_pose_param_t p = PoseParam();
    p.dynamic_crop_enable = 1;
    p.detect_size_thresh = 1;
    pose_nn_struct *h = Init(p);
    ASSERT_NE(h, nullptr);
    std::vector<qvo_iva_pose_node_t> nodes;
    // First frame: the square around the whole frame (1280 x 1280 from -280),
    // cut to the frame: the plain scale and no offset.
    ASSERT_EQ(Detect(h, nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    // The nodes of a detection are kept in the handle, because the next frame's crop is worked out
    // from them.
    EXPECT_EQ(h->last_nodes.size(), 1u);
    // A copy, since the second detection writes into the same vector.
    const qvo_iva_pose_node_t first = nodes[0];
    // Second frame: a square around the first frame's hips.
    const pose_region_t region = dynamic_determine_crop_region(first, 720, 1280);
    pose_region_t r = region;
    const cv::Rect rect = dynamic_region_2_fixed(frame_, r);
    // Guards the test itself: if the crop were as wide as the frame, the second result could match
    // without any crop having been applied.
    ASSERT_LT(rect.width, 1280);
    ASSERT_EQ(Detect(h, nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    // The larger ratio wins so that the whole crop fits the network input. A 360 x 360 crop gives
    // 0.70 across and 1.25 down, so 1.25 applies to both axes.
    const float s = std::max(rect.width / 512.0f, rect.height / 288.0f);
    // Dividing by 2.5 takes the first result back to network pixels. The model answers with the
    // same network position on both frames, so only the crop's corner and scale differ; the
    // tolerance covers rounding to whole pixels.
    EXPECT_NEAR(nodes[0].keypoints[0].x, rect.x + s * (first.keypoints[0].x / 2.5f), 2);
}

// Covers when a prepared image is used and when the frame is taken instead. An image of the wrong
// size or type, or without a scale, falls back to the frame, while an empty or grey frame fails
// the call.
TEST_F(PoseFamily, NetworkImageFromTheInput) {
    pose_nn_struct *h = Init(PoseParam());
    ASSERT_NE(h, nullptr);
    std::vector<qvo_iva_pose_node_t> plain;
    ASSERT_EQ(Detect(h, plain), 0);
    ASSERT_EQ(plain.size(), 1u);
    struct Case {
        const char *name;
        cv::Mat image;
        // Frame pixels per image pixel. At 5.0 against the plain 2.5 the keypoints land twice as
        // far out, hence a factor of 2.
        float scale;
        // Pads are in image pixels and are taken off before scaling: 8 rows at scale 5 move the
        // points up by 40. The -3 counts as no pad, as otherwise x would shift by 15.
        int pad_top, pad_left;
        cv::Mat frame;
        int rc;
        const char *message;
        // A negative factor means that only the return code is checked, because the scale of that
        // case differs from the plain one.
        float factor;  // keypoints against plain
        int dy;
    } cases[] = {
        {"prepared image at its own scale",
         cv::Mat(288, 512, CV_8UC3, cv::Scalar(1)),
         5.0f,
         0,
         0,
         {},
         0,
         nullptr,
         2.0f,
         0},
        {"its pads", cv::Mat(288, 512, CV_8UC3, cv::Scalar(1)), 5.0f, 8, -3, {}, 0, nullptr, 2.0f, -40},
        {"image of another size",
         cv::Mat(144, 256, CV_8UC3),
         5.0f,
         8,
         8,
         {},
         0,
         "pose detect input size is mismatch, the needed input image size is 512x288, but given 256x144\n",
         1.0f,
         0},
        {"grey image", cv::Mat(288, 512, CV_8UC1), 5.0f, 0, 0, {}, 0, "input size is mismatch", 1.0f, 0},
        {"image without a scale", cv::Mat(288, 512, CV_8UC3), 0.0f, 0, 0, {}, 0, nullptr, 1.0f, 0},
        {"empty frame with an image", cv::Mat(288, 512, CV_8UC3), 5.0f, 0, 0, cv::Mat(), -1, nullptr, 0, 0},
        {"grey frame", {}, 0, 0, 0, cv::Mat(720, 1280, CV_8UC1), -1, "8-bit BGR", 0, 0},
        // Letterboxed into the network input, never read past.
        {"frame smaller than the network input", {}, 0, 0, 0, cv::Mat(100, 300, CV_8UC3), 0, nullptr, -1, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        qvo_iva_pose_input_t in;
        in.image = c.image;
        in.scale = c.scale;
        in.pad_top = c.pad_top;
        in.pad_left = c.pad_left;
        // A case without a frame gets the ordinary one if it should succeed; if it should fail,
        // the empty frame is passed on as it is.
        in.frame = c.frame.empty() && c.rc == 0 ? frame_ : c.frame;
        if (std::string(c.name) == "grey frame")
            in.frame = c.frame;
        std::vector<qvo_iva_pose_node_t> nodes;
        std::string out;
        EXPECT_EQ(Detect(h, nodes, &out, &in), c.rc);
        if (c.message != nullptr) {
            EXPECT_TRUE(Has(out, c.message)) << out;
        }
        if (c.rc != 0 || c.factor < 0)
            continue;
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_NEAR(nodes[0].keypoints[0].x, plain[0].keypoints[0].x * c.factor, 1);
        EXPECT_NEAR(nodes[0].keypoints[0].y, plain[0].keypoints[0].y * c.factor + c.dy, 1);
    }
}

// Runs tracking and fall detection together, so the fall records can be checked against the ids
// the tracker gave out.
TEST_F(PoseFamily, TrackedAndJudgedThroughDetect) {
    setenv("POSE_N_INIT", "2", 1);
    pose_nn_struct *h = Init(PoseParam(0, 1, 1));
    ASSERT_NE(h, nullptr);
    std::vector<int> ids;
    for (int f = 0; f < 5; ++f) {
        std::vector<qvo_iva_pose_node_t> nodes;
        ASSERT_EQ(Detect(h, nodes), 0);
        ASSERT_EQ(nodes.size(), 1u);
        ids.push_back(nodes[0].track_id);
        // Standing: the fixture's shoulders and hips are one cell apart
        // sideways on each side, straight above each other.
        EXPECT_EQ(nodes[0].fall_state, -1);
        EXPECT_EQ(nodes[0].torso_angle, 0.0f);
    }
    // With a count of 2 the first sighting is not confirmed and has no id; the second confirms it,
    // and the id must then stay the same.
    EXPECT_EQ(ids[0], -1);
    EXPECT_GE(ids[1], 0);
    for (int f = 2; f < 5; ++f)
        EXPECT_EQ(ids[f], ids[1]);
    // Counts every detection, including the first one without an id. There is still just one
    // record afterwards, so that first frame did not leave one of its own.
    EXPECT_EQ(h->fall_detector.frame_index, 5);
    ASSERT_EQ(h->fall_detector.fall_nodes.size(), 1u);
    EXPECT_EQ(h->fall_detector.fall_nodes[0].track_id, ids[1]);
}

TEST_F(PoseFamily, FrameRateCounterOnTheTestClock) {
    pose_nn_struct *h = Init(PoseParam());
    ASSERT_NE(h, nullptr);
    // The measuring window opens at init, not at the first detection.
    EXPECT_EQ(h->fps.last_time, g_now);
    std::vector<qvo_iva_pose_node_t> nodes;
    for (int i = 0; i < 10; ++i) {
        // 10 x 99999999 ns is 999999990 ns, so the window stays open, frames keep adding up and
        // the rate stays 0.
        g_now += 99999999;  // ten frames in 0.999999990 s: not yet more than 999999999 ns
        ASSERT_EQ(Detect(h, nodes), 0);
        EXPECT_EQ(h->fps.fps, 0.0f);
    }
    EXPECT_EQ(h->fps.frame_count, 10);
    g_now += 500000000;  // eleven frames in 1.4999 s, whole milliseconds: 1499
    ASSERT_EQ(Detect(h, nodes), 0);
    // 999999990 + 500000000 ns is 1499999990 ns, cut to 1499 ms, so the rate is 11 / 1.499, about
    // 7.34. Rounding up to 1500 ms would give 7.33 and fail.
    EXPECT_FLOAT_EQ(h->fps.fps, static_cast<float>(11 / 1.499));
    // Publishing a rate starts a new window: the counter returns to zero and the window begins at
    // the current time.
    EXPECT_EQ(h->fps.frame_count, 0);
    EXPECT_EQ(h->fps.last_time, g_now);
}

TEST_F(PoseFamily, SinglePersonMode) {
    posetest::OutputSet s = posetest::MvsOutputs();
    s.planes[3].At(0, 24, 24) = 80;
    for (int k = 0; k < 17; ++k)
        s.planes[1].At(k, 24, 24) = 60;
    // Written here, before init, because SetUp provides no model for this mode.
    WriteModel("bodypose_v2small.nb", posetest::CentreModel(s, 192, 192));
    qvo_iva_pose_param_t p = PoseParam(1);
    p.detect_size_thresh = 0;
    pose_nn_struct *h = Init(p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->input_width, 192);
    EXPECT_EQ(h->input_height, 192);
    EXPECT_EQ(pose_registry()->mvs_users, 1);
    std::vector<qvo_iva_pose_node_t> nodes;
    // Only the return code is checked; what ends up in the vector is left open.
    EXPECT_EQ(Detect(h, nodes), 0);
    // The multi-person network of another handle is not this mode's.
    pose_nn_struct *multi = Init(PoseParam(0));
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(pose_registry()->mode_num, 2);
    // The registry stays for the multi-person handle while the single-person network goes with its
    // own last user, so uses are counted per network.
    EXPECT_TRUE(Has(Deinit(h), "mode_num 1 \n"));
    EXPECT_EQ(pose_registry()->mvs_net, nullptr);
}

}  // namespace

namespace {

TEST_F(PoseFamily, HeatmapModeTakesItsInputSizeFromTheNetwork) {
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, 288, 512, NN_TENSOR_UINT8));
    // Two float outputs of 36 x 64 cells, an eighth of the 288 x 512 input on each side. The
    // zero-filled data needs channels x 36 x 64 values, 34560 for the 15-channel one.
    for (int channels : {15, 26}) {
        vontuk::TensorSpec spec = nntest::OutputSpec(channels, 36, 64, 1.0f, 0);
        spec.packed_format = NN_TENSOR_FLOAT32;
        b.Output(spec, {std::vector<float>(static_cast<size_t>(channels) * 36 * 64, 0.0f)});
    }
    WriteModel("body_pose512.nb", b);
    pose_nn_struct *h = Init(PoseParam(2));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->input_width, 512);
    EXPECT_EQ(h->input_height, 288);
    EXPECT_EQ(pose_registry()->simple_users, 1);
    // Starts with two nodes, so an empty vector afterwards proves that the call cleared them.
    std::vector<qvo_iva_pose_node_t> nodes(2);
    EXPECT_EQ(Detect(h, nodes), 0);
    EXPECT_TRUE(nodes.empty());  // nobody on empty maps
    // A failing run leaves the caller's vector as it was.
    nodes.resize(2);
    // Set only after one good detection, so the failure comes from the run and not from loading.
    // It is cleared straight after the call, since TearDown does not do it.
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    std::string out;
    EXPECT_EQ(Detect(h, nodes, &out), -1);
    unsetenv("VONTUK_FAIL_OUTPUT");
    EXPECT_TRUE(Has(out, "\"pose detect network inference fail\"")) << out;
    EXPECT_EQ(nodes.size(), 2u);
}

}  // namespace
