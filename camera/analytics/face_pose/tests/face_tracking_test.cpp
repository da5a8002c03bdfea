// The tracking stage over scripted clips: crafted face nodes per frame and a
// re-identification fixture whose every run returns chosen features,
// qualities and no-mask probabilities.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_networks.h"
#include "face_pipeline.h"
#include "qvo_iva_face.h"

namespace {

using facetest::ReidFace;

// A face of `size` at (x, y) with its five points where a face has them.
qvo_iva_face_node_t Node(float x, float y, float size = 80) {
    qvo_iva_face_node_t n;
    n.face_rect = n.det_rect = cv::Rect2f(x, y, size, size);
    n.score = 0.95f;
    // The points are fractions of the box, so they move and scale with it: a face of 80 at (100,
    // 100) has its first point at (124, 132).
    const float fx[5] = {0.3f, 0.7f, 0.5f, 0.35f, 0.65f}, fy[5] = {0.4f, 0.4f, 0.6f, 0.8f, 0.8f};
    for (int k = 0; k < 5; ++k) {
        n.points.x[k] = x + fx[k] * size;
        n.points.y[k] = y + fy[k] * size;
    }
    return n;
}

// The default no-mask probability of 0.95 leaves 0.05 for a mask, which counts as unmasked. Two
// faces with the same id carry the same feature, so a test chooses through the id whether they
// look alike.
ReidFace Face(int id, float quality = 0.9f, float nomask = 0.95f) {
    ReidFace f;
    f.feature = facetest::Identity(id);
    f.quality = quality;
    f.nomask = nomask;
    return f;
}

// Calls the tracking stage directly with nodes made by Node, so boxes and scores do not depend on
// a detector run. A test sets its environment variables, calls Start once per handle and then
// calls Stage once per frame.
class FaceTracking : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // setenv lasts beyond the test that called it, and several tests here leave variables set.
        // Clearing them first keeps a test from running with another one's floors, ages or log
        // level.
        for (const char *v : {"FACE_TIME_LOG_EN", "FACE_TRACK_LOG_EN", "FACE_MAX_AGE", "FACE_N_INIT",
                              "FACE_IGNORE_FACE_SCORE_THRESH0", "FACE_IGNORE_FACE_SCORE_THRESH1"})
            unsetenv(v);
        // The handle needs a detector model to start even though Stage never runs it; this one
        // holds no face.
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
    }
    void TearDown() override {
        // A test that deinits its own handle must set handle_ to null, or it would be released
        // twice here.
        if (handle_ != nullptr) {
            EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        }
        NnTest::TearDown();
    }
    // A tracking handle over a re-identification model of `batch` and `runs`.
    void Start(int batch, const std::vector<std::vector<ReidFace>> &runs) {
        // The outer list holds the runs and the inner one the faces of a run, by batch slot. A run
        // may list fewer faces than the batch has slots.
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(batch, runs));
        qvo_iva_face_param_t p;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        handle_ = qvo_iva_face_init(&p);
        ASSERT_NE(handle_, nullptr);
    }
    // Results are written into the nodes passed in, so a test builds new nodes for each frame. The
    // picture stays the same throughout; features and qualities come from the model fixture.
    int Stage(std::vector<qvo_iva_face_node_t> *nodes) {
        return iva_reid_and_tracking_process_v2(handle_, frame_, nodes);
    }
    // Ends the capture as well as reading it. gtest allows one capture of standard output at a
    // time, so each CaptureStdout needs this call before the next.
    static std::string Captured() {
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    qvo_iva_face_struct *handle_ = nullptr;
    cv::Mat frame_{720, 1280, CV_8UC3, cv::Scalar(60, 80, 100)};
};

TEST_F(FaceTracking, AFaceGetsItsIdFromItsSecondFrame) {
    Start(4, {{Face(0), Face(1)}});
    std::vector<int> ids;
    for (int f = 0; f < 5; ++f) {
        // The first face moves 2 pixels right per frame and the second 1 pixel down, so each new
        // box largely overlaps its last one.
        std::vector<qvo_iva_face_node_t> nodes = {Node(100 + 2 * f, 100), Node(600, 300 + f)};
        ASSERT_EQ(Stage(&nodes), 0);
        EXPECT_EQ(nodes[0].face_img.size(), cv::Size(112, 112));
        EXPECT_NEAR(nodes[0].quality, 0.9f, 1e-6);
        EXPECT_EQ(nodes[0].attrib.mask, 0);
        // A zero point of 128 shows that a feature was written; a node the stage has not described
        // keeps 0.
        EXPECT_EQ(nodes[0].feature.zero_point, 128);
        if (f == 0) {
            EXPECT_EQ(nodes[0].track_id, -1);
            EXPECT_EQ(nodes[1].track_id, -1);
        } else {
            EXPECT_GT(nodes[0].track_id, 0) << f;
            EXPECT_GT(nodes[1].track_id, 0) << f;
            EXPECT_NE(nodes[0].track_id, nodes[1].track_id);
            // The list is empty until frame 1 has given the first ids, so stability is checked
            // from frame 2 on.
            if (!ids.empty()) {
                EXPECT_EQ(nodes[0].track_id, ids[0]) << f;
                EXPECT_EQ(nodes[1].track_id, ids[1]) << f;
            }
            ids = {nodes[0].track_id, nodes[1].track_id};
        }
    }
}

TEST_F(FaceTracking, QualityFloorsByMask) {
    // Floors of 0.5 without a mask and 0.1 with one.
    setenv("FACE_IGNORE_FACE_SCORE_THRESH0", "500", 1);
    // Both variables are in thousandths: 500 is 0.5 and 100 is 0.1.
    setenv("FACE_IGNORE_FACE_SCORE_THRESH1", "100", 1);
    struct Case {
        float quality, nomask;
        int mask;
        bool tracked;
    };
    // Two steps decide a case: 1 - nomask above 0.2 means a mask, and the mask picks the floor.
    // With quality 0.3, a nomask of 0.79 leaves 0.21, so the floor is 0.1 and the face is tracked;
    // 0.8 counts as no mask, so the floor is 0.5 and it is not.
    const Case cases[] = {
        {0.5f, 0.95f, 0, true},                             // at the floor
        {0.499f, 0.95f, 0, false},                          // below it, yet described
        {0.3f, 0.5f, 1, true},                              // masked: judged by the lower floor
        {0.09f, 0.5f, 1, false},   {0.3f, 0.8f, 0, false},  // 1 - 0.8 is not above 0.2: no mask
        {0.3f, 0.79f, 1, true},
    };
    std::vector<ReidFace> run;
    for (size_t i = 0; i < 6; ++i)
        run.push_back(Face(static_cast<int>(i), cases[i].quality, cases[i].nomask));
    // A batch of 8 takes the six faces in one run, so slot i answers for node i and each node gets
    // the values of its own case.
    Start(8, {run});
    for (int f = 0; f < 3; ++f) {
        std::vector<qvo_iva_face_node_t> nodes;
        for (int i = 0; i < 6; ++i)
            nodes.push_back(Node(20 + 200 * i, 300));
        ASSERT_EQ(Stage(&nodes), 0);
        for (int i = 0; i < 6; ++i) {
            const Case &c = cases[i];
            SCOPED_TRACE(std::to_string(f) + " case " + std::to_string(i));
            EXPECT_FLOAT_EQ(nodes[i].quality, c.quality);
            EXPECT_EQ(nodes[i].attrib.mask, c.mask);
            EXPECT_GT(nodes[i].feature.norm2, 0);
            // A face above its floor still has no id on frame 0, where its track is tentative.
            EXPECT_EQ(nodes[i].track_id > 0, c.tracked && f > 0);
            if (!c.tracked) {
                EXPECT_EQ(nodes[i].track_id, -1);
            }
        }
    }
}

TEST_F(FaceTracking, OnlyTheFirstHundredFacesTakePart) {
    Start(4, {{Face(3), Face(3), Face(3), Face(3)}});
    for (int f = 0; f < 2; ++f) {
        std::vector<qvo_iva_face_node_t> nodes;
        // Boxes of 40 on a grid of 60 do not overlap: 20 to a row fill five rows, and face 100
        // starts a sixth.
        for (int i = 0; i < 101; ++i)
            nodes.push_back(Node(10 + 60 * (i % 20), 10 + 60 * (i / 20), 40));
        // The call count is cleared before each frame so that the 25 below belongs to this frame
        // alone; a 101st face would need a 26th run.
        vontuk_standin_reset();
        ASSERT_EQ(Stage(&nodes), 0);
        EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 25);  // 100 faces in runs of 4
        if (f == 1) {
            EXPECT_GT(nodes[99].track_id, 0);
            EXPECT_NEAR(nodes[99].quality, 0.9f, 1e-6);
        }
        // The face past the limit stays in the list with its default values: no id, no quality, no
        // crop and a zero feature.
        const qvo_iva_face_node_t &last = nodes[100];
        EXPECT_EQ(last.track_id, -1);
        EXPECT_EQ(last.quality, 0.0f);
        EXPECT_TRUE(last.face_img.empty());
        const qvo_iva_face_feature_t zero = {};
        EXPECT_EQ(memcmp(&last.feature, &zero, sizeof(zero)), 0);
    }
}

TEST_F(FaceTracking, EmptyFramesAgeTracks) {
    setenv("FACE_MAX_AGE", "3", 1);
    // The capture has to surround Start, because the handle prints its settings while it is being
    // made.
    testing::internal::CaptureStdout();
    Start(1, {{Face(5)}});
    EXPECT_NE(Captured().find("FACE_MAX_AGE = 3\n"), std::string::npos);
    struct Case {
        int gap;
        bool same_id;
    };
    // With a maximum age of 3, a gap of 2 empty frames keeps the track and a gap of 6 outlasts it.
    for (const Case c : {Case{2, true}, Case{6, false}}) {
        SCOPED_TRACE(c.gap);
        std::vector<qvo_iva_face_node_t> nodes;
        int id = -1;
        for (int f = 0; f < 2; ++f) {
            nodes = {Node(300, 200)};
            ASSERT_EQ(Stage(&nodes), 0);
            // Frame 0 stores -1 here and frame 1 overwrites it with the real id.
            id = nodes[0].track_id;
        }
        ASSERT_GT(id, 0);
        for (int f = 0; f < c.gap; ++f) {
            nodes.clear();
            ASSERT_EQ(Stage(&nodes), 0);
        }
        // The face returns at the same place with the same feature, so the length of the gap is
        // what decides between the old id and a new one.
        nodes = {Node(300, 200)};
        ASSERT_EQ(Stage(&nodes), 0);
        if (c.same_id) {
            EXPECT_EQ(nodes[0].track_id, id);
        } else {
            EXPECT_EQ(nodes[0].track_id, -1);  // a new tentative track
            nodes = {Node(300, 200)};
            ASSERT_EQ(Stage(&nodes), 0);
            EXPECT_GT(nodes[0].track_id, 0);
            EXPECT_NE(nodes[0].track_id, id);
        }
        // Let the track end before the next case.
        for (int f = 0; f < 8; ++f) {
            nodes.clear();
            ASSERT_EQ(Stage(&nodes), 0);
        }
        EXPECT_TRUE(handle_->track_ctx->tracker->tracks.empty());
    }
    unsetenv("FACE_MAX_AGE");
    testing::internal::CaptureStdout();
    setenv("FACE_MAX_AGE", "50", 1);
    qvo_iva_face_param_t p;
    snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
    // Made while the first handle still runs with 3. Finding 50 here shows that the variable is
    // read again for this handle and kept in its own tracker.
    qvo_iva_face_struct *other = qvo_iva_face_init(&p);
    EXPECT_NE(Captured().find("FACE_MAX_AGE = 50\n"), std::string::npos);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->track_ctx->tracker->param.max_age, 50);
    EXPECT_EQ(other->track_ctx->tracker->param.feature_dim, 524);
    EXPECT_FLOAT_EQ(other->track_ctx->tracker->param.max_cosine_distance, 0.7f);
    EXPECT_FLOAT_EQ(other->track_ctx->tracker->param.max_gap_num, 2.0f);
    EXPECT_EQ(other->track_ctx->tracker->param.track_flag, 2);
    EXPECT_EQ(qvo_iva_face_deinit(other), 0);
}

TEST_F(FaceTracking, AFailedRunLeavesTheFrameUntracked) {
    Start(4, {{Face(0)}});
    std::vector<qvo_iva_face_node_t> nodes;
    for (int f = 0; f < 2; ++f) {
        nodes = {Node(300, 200)};
        ASSERT_EQ(Stage(&nodes), 0);
    }
    ASSERT_GT(nodes[0].track_id, 0);
    // A reference, not a copy, so the check after the failed call sees the tracker's current
    // state. It must not be used once the handle is released.
    const Tracker &tracker = *handle_->track_ctx->tracker;
    ASSERT_EQ(tracker.tracks.size(), 1u);
    const int age = tracker.tracks[0].age;
    // Set just before the failing call and removed after it, so the setup frames and the teardown
    // run without the forced failure.
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    nodes = {Node(300, 200)};
    testing::internal::CaptureStdout();
    EXPECT_EQ(Stage(&nodes), -1);
    EXPECT_NE(Captured().find("reidv2.1_network_process failed"), std::string::npos);
    unsetenv("VONTUK_FAIL_OUTPUT");
    // The face had an id on the frame before, but the failed call leaves its node at the defaults
    // instead of repeating that id.
    EXPECT_EQ(nodes[0].track_id, -1);
    EXPECT_EQ(nodes[0].quality, 0.0f);
    EXPECT_EQ(nodes[0].feature.zero_point, 0);
    EXPECT_EQ(tracker.tracks[0].age, age);  // neither advanced nor updated
}

TEST_F(FaceTracking, LogLevelsAndTimingLines) {
    struct Case {
        const char *level;
        const char *line;
    };
    const Case cases[] = {
        {"1", "face det 0, 300.000000,200.000000,80.000000,80.000000 0.950000\n"},
        {"13", "face_score= 0 0.900000, face_nomask_prob=0.950\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        setenv("FACE_TRACK_LOG_EN", c.level, 1);
        setenv("FACE_TIME_LOG_EN", "1", 1);
        Start(1, {{Face(0)}});
        std::vector<qvo_iva_face_node_t> nodes = {Node(300, 200)};
        // Starts after Start, so the searched text comes from the stage call and not from the
        // making of the handle.
        testing::internal::CaptureStdout();
        ASSERT_EQ(Stage(&nodes), 0);
        const std::string out = Captured();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        // The timing lines depend on their own variable, so they are expected at both tracking log
        // levels.
        for (const char *label : {"face align time diff is: ", "face reidv2 network process time diff is: ",
                                  "face tracking predict&update time diff is: ", "time_track "})
            EXPECT_NE(out.find(label), std::string::npos) << label << "\n" << out;
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        // The next case stores a new handle here, and TearDown must not release this one again.
        handle_ = nullptr;
    }
}

TEST_F(FaceTracking, LevelTwoWritesEveryAlignedCrop) {
    setenv("FACE_TRACK_LOG_EN", "2", 1);
    Start(4, {{Face(0), Face(1, 0.75f)}});
    std::vector<qvo_iva_face_node_t> nodes;
    for (int f = 0; f < 2; ++f) {
        nodes = {Node(100, 100), Node(700, 300)};
        ASSERT_EQ(Stage(&nodes), 0);
    }
    const std::string dir = root_("/data/output/");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The third number in a name runs on across frames (1, 2, then 3, 4) while the fourth restarts
    // as the index in the frame. The nodes now hold the second frame's result, so their ids belong
    // to crops 3 and 4.
    const std::vector<std::string> want = {
        "face_aligned_id_-1_1_0_score_0.90000.jpg", "face_aligned_id_-1_2_1_score_0.75000.jpg",
        "face_aligned_id_" + std::to_string(nodes[0].track_id) + "_3_0_score_0.90000.jpg",
        "face_aligned_id_" + std::to_string(nodes[1].track_id) + "_4_1_score_0.75000.jpg"};
    std::string paths;
    for (const std::string &name : want) {
        SCOPED_TRACE(name);
        ASSERT_EQ(stat((dir + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        int status = -1;
        ipctest::Shell("djpeg -pnm " + dir + name + " > /dev/null", &status);
        EXPECT_EQ(status, 0);
        paths += " '" + dir + name + "'";
    }
    int status = -1;
    // One Python process reads the four files in order and prints rows, columns and channels. For
    // a file it cannot decode, imread returns None, whose missing shape ends the script with an
    // error status.
    const std::string sizes = ipctest::Shell(
        "/usr/bin/python3 -c 'import cv2, sys\nfor p in sys.argv[1:]: print(cv2.imread(p).shape)'" + paths,
        &status);
    EXPECT_EQ(status, 0) << sizes;
    EXPECT_EQ(sizes, "(112, 112, 3)\n(112, 112, 3)\n(112, 112, 3)\n(112, 112, 3)\n");
}

}  // namespace
