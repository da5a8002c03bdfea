// The face family through its exported calls on fixture models: the
// registry and its use counts, init-only parameters, the per-frame checks,
// and the nodes of a crafted face against the numpy reference.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_pipeline.h"
#include "qvo_iva_face.h"

namespace {

using facetest::Spike;

// Five groups of three numbers, with the first two of each read as a position. Points 0 and 1 sit
// level at (0.3, 0.2) and (0.7, 0.2), so their midpoint (0.5, 0.2) is straight above point 2 at
// (0.5, 0.5). The distance test relies on that gap being non-zero, since it divides by it.
const std::array<float, 15> kLandmarks = {0.3f,  0.2f,  2.0f, 0.7f, 0.2f,  1.5f, 0.5f, 0.5f,
                                          -1.0f, 0.35f, 0.8f, 0.0f, 0.65f, 0.8f, 0.5f};
// Stride 16, anchor 1, cell (20, 10) of the 768 model.
const Spike kFace = {1, 1, 20, 10, {0.5f, -0.3f, 0.2f, 0.4f, 3}, kLandmarks};

// Each test gets a fresh set of model files, and must deinit every handle it makes. TearDown
// checks this, so a test that stops early at an ASSERT with a handle still open also fails there.
class FaceFamily : public nntest::NnTest {
protected:
    // The base set-up runs before any model is written. The two environment switches are cleared
    // because one inherited from the shell could change the run; FACE_TIME_LOG_EN, for one, adds
    // lines to the stdout text that the tests search.
    void SetUp() override {
        NnTest::SetUp();
        for (const char *v : {"FACE_TIME_LOG_EN", "FACE_MISS_PROTECTION_EN"})
            unsetenv(v);
        // Only the model for method 1, the 768 x 448 detector, is written. The tests that ask for
        // method 0 or 2 depend on the absence of the others: such a handle works when it can share
        // a loaded detector, and method 2 fails when it has to load its own.
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{kFace}}));
        // The per-face networks: constant outputs.
        facetest::ReidFace face;
        // Re-identification and recognition get different identities, 1 here and 2 in the
        // recognition model, so the two networks do not produce the same crafted feature.
        face.feature = facetest::Identity(1);
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
        WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(facetest::Identity(2)));
        // 212 outputs are 106 x, y pairs. With each at 0.25, every keypoint lands at the same
        // offset from the box centre, which the tracked-face test works out by hand.
        WriteModel("face_landmark_5.16.nb", facetest::LandmarkModel({std::vector<float>(212, 0.25f)}));
        WriteModel("face_pose_v1p0.nb", facetest::PoseModel({std::vector<float>(62, 0.0f)}));
        WriteModel("faceblur_v3p0.nb", facetest::BlurModel({{42}}));
        WriteModel("face_maskdet.nb", facetest::ScoreModel(224, {{0, 1}}));
    }
    // A count of -1 means there is no registry at all, while 0 means that a registry exists but
    // the slot has no user. The check runs before the base tear-down.
    void TearDown() override {
        EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), -1) << "registry left behind";
        NnTest::TearDown();
    }
    // Tracking is off unless asked for, unlike the struct's own default of 1. All other fields
    // keep their constructed defaults, so a test shows just the switches it depends on.
    static qvo_iva_face_param_t Param(int tracking = 0) {
        qvo_iva_face_param_t p;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        p.tracking_enable = tracking;
        return p;
    }
    // Ends the capture and returns its text, so each call needs its own CaptureStdout before it.
    // gtest allows one open stdout capture at a time, which is why tests with several checks start
    // and end them in strict pairs.
    static std::string Captured() {
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // Rows come first in cv::Mat, so this is 1920 wide and 1080 high. The plain colour is enough
    // because the faces come from the crafted model outputs and not from the picture.
    cv::Mat frame_{1080, 1920, CV_8UC3, cv::Scalar(40, 50, 60)};
};

// The nodes of a frame as the reference prints them.
std::vector<std::vector<double>> NodeRows(const std::vector<qvo_iva_face_node_t> &nodes) {
    // Each row holds 23 numbers: two boxes of 4, five x values, five y values, the crop box of 4
    // and the score. The order must stay in step with the rows of the reference, since they are
    // compared by position.
    std::vector<std::vector<double>> rows;
    for (const qvo_iva_face_node_t &n : nodes) {
        std::vector<double> r;
        for (const cv::Rect2f &b : {n.face_rect, n.det_rect})
            r.insert(r.end(), {b.x, b.y, b.width, b.height});
        r.insert(r.end(), n.points.x, n.points.x + 5);
        r.insert(r.end(), n.points.y, n.points.y + 5);
        r.insert(r.end(), {n.crop_rect.x, n.crop_rect.y, n.crop_rect.width, n.crop_rect.height, n.score});
        rows.push_back(r);
    }
    return rows;
}

// Runs one frame through the exported calls, then opens a detector network directly on the same
// model folder and passes its dumped outputs to the reference. The two decoders share no node
// data, so a decoding mistake on one side shows up as a difference between rows.
TEST_F(FaceFamily, NodesOfACraftedFaceMatchTheReference) {
    for (const char *hw : {"0", "2"}) {
        for (int tracking : {0, 1}) {
            SCOPED_TRACE(std::string(hw) + (tracking ? " tracking" : ""));
            SetHw(hw);
            qvo_iva_face_param_t p = Param(tracking);
            qvo_iva_face_struct *h = qvo_iva_face_init(&p);
            ASSERT_NE(h, nullptr);
            qvo_iva_face_input_t in;
            in.img = frame_;
            std::vector<qvo_iva_face_node_t> nodes;
            ASSERT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
            ASSERT_EQ(nodes.size(), 1u);
            for (const qvo_iva_face_node_t &n : nodes) {
                EXPECT_EQ(n.track_id, -1);  // tentative on its first frame
                // Quality is filled in with tracking on and stays 0 without it. The
                // re-identification slot is likewise unused when tracking is off, as the use-count
                // test shows.
                EXPECT_NEAR(n.quality, tracking ? 0.9f : 0.0f, 0.004f);
                EXPECT_EQ(n.recognized, 0);
                EXPECT_EQ(n.point_conf[0], 0.0f);
                EXPECT_TRUE(n.face_img.empty());  // the aligned crop stays inside
                // Mask detection is off in both runs, so neither value is a verdict of the mask
                // network: 0 is what the tracking path leaves and -1 is the value without
                // tracking.
                EXPECT_EQ(n.attrib.mask, tracking ? 0 : -1);
            }

            // The reference decodes the same output bytes on its own.
            face_detect_network_t *net = face_detect_network_init(1, nntest::kModelDir);
            ASSERT_NE(net, nullptr);
            const std::string dir = root_.path();
            // 1920 x 1080 into 768 x 448: the larger ratio, 2.5.
            auto want = facetest::Reference(dir, std::string("v2 768 448 ") + hw + " 0.5 1920 1080 2.5\n" +
                                                     facetest::DumpOutputs(net->nn_module, net->output_req,
                                                                           net->output_info, 6, dir, false));
            face_detect_network_deinit(net);
            facetest::ExpectRowsNear(NodeRows(nodes), want);
            EXPECT_EQ(qvo_iva_face_clear(&nodes), 0);
            // A plain vector clear would empty the nodes but keep their storage. The exported
            // clear must also give the memory back, so the capacity is checked as well as the
            // return code.
            EXPECT_EQ(nodes.capacity(), 0u);
            EXPECT_EQ(qvo_iva_face_deinit(h), 0);
        }
    }
}

// Two handles share one detector: one model creation, one file read, and
// only the last deinit releases it.
TEST_F(FaceFamily, HandlesShareTheDetector) {
    qvo_iva_face_param_t p = Param(1);
    qvo_iva_face_struct *a = qvo_iva_face_init(&p);
    // Changed after the first init, so handle a keeps method 1. Handle b remembers the 0 it asked
    // for, which param_get returns below, even though it runs on the shared 768 model.
    p.detect_param.fd_method = 0;  // another size: shares the loaded 768 detector
    qvo_iva_face_struct *b = qvo_iva_face_init(&p);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both handles need a detector and a re-identification network. Without sharing this would be
    // four creations; with sharing the second init adds none.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 2);  // detector and re-identification
    bool loaded = false;
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, &loaded), 2);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_REID, &loaded), 2);
    EXPECT_TRUE(loaded);

    // Frames of the second handle are fitted to the loaded 768 x 448.
    qvo_iva_face_input_t in;
    in.img = frame_;
    std::vector<qvo_iva_face_node_t> nodes;
    EXPECT_EQ(qvo_iva_face_detect(b, &in, &nodes), 0);
    EXPECT_EQ(nodes.size(), 1u);
    qvo_iva_face_param_t got;
    EXPECT_EQ(qvo_iva_face_param_get(b, &got), 0);
    EXPECT_EQ(got.detect_param.fd_method, 0);

    // The handle that loaded the networks goes first on purpose. The count drops from 2 to 1 and b
    // must still detect, which shows that ownership lies with the use count and not with the first
    // handle.
    EXPECT_EQ(qvo_iva_face_deinit(a), 0);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, &loaded), 1);
    EXPECT_TRUE(loaded);
    EXPECT_GT(vontuk_standin_live_modules(), 0);
    EXPECT_EQ(qvo_iva_face_detect(b, &in, &nodes), 0);
    EXPECT_EQ(qvo_iva_face_deinit(b), 0);
    // Buffers and modules reach zero only now that the last user is gone. A use count left too
    // high would keep them alive here.
    EXPECT_EQ(vontuk_standin_live_buffers(), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);

    // A later init makes everything anew.
    p.detect_param.fd_method = 1;
    qvo_iva_face_struct *c = qvo_iva_face_init(&p);
    ASSERT_NE(c, nullptr);
    // The call counter runs on through the test: 2 creations from the first pair of handles plus 2
    // for this one make 4.
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 4);
    EXPECT_EQ(qvo_iva_face_deinit(c), 0);
}

TEST_F(FaceFamily, UseCountsFollowTheSwitches) {
    qvo_iva_face_param_t p = Param(0);
    p.landmark_enable = 1;
    p.fpose_enable = 1;
    p.fmask_det_enable = 1;
    testing::internal::CaptureStdout();
    qvo_iva_face_struct *a = qvo_iva_face_init(&p);
    std::string out = Captured();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(out.find("START face detect init"), std::string::npos) << out;
    EXPECT_NE(out.find("MUST enable face tracking if you want to enable face recog"), std::string::npos)
        << out;
    EXPECT_NE(out.find("face_maskdet network create success"), std::string::npos) << out;
    // Expected number of users for one registry slot after the init above.
    struct Want {
        int slot, count;
    };
    // The attribute and nose slots are taken although this test sets neither fatt_enable nor
    // fnose_det_enable, so slots do not map one to one to switches. Re-identification and
    // recognition stay at 0 because tracking is off.
    for (Want w :
         {Want{FACE_SLOT_DETECT, 1}, Want{FACE_SLOT_LANDMARK, 1}, Want{FACE_SLOT_POSE, 1},
          Want{FACE_SLOT_ATTR, 1}, Want{FACE_SLOT_NOSE, 1}, Want{FACE_SLOT_MASK, 1}, Want{FACE_SLOT_REID, 0},
          Want{FACE_SLOT_BLUR, 0}, Want{FACE_SLOT_RECOG, 0}, Want{FACE_SLOT_STEREO, 0}})
        EXPECT_EQ(face_registry_slot_count(w.slot, nullptr), w.count) << w.slot;

    // Deinit reads the init-time record: a later change of the switches
    // gives back exactly what init took.
    qvo_iva_face_param_t q = Param(1);
    // Handle a runs without tracking, so the recognition and re-identification counts checked next
    // belong to this handle alone and must fall back to 0 with it.
    q.recog_enable = 1;
    qvo_iva_face_struct *b = qvo_iva_face_init(&q);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_RECOG, nullptr), 1);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_REID, nullptr), 1);
    qvo_iva_face_param_t off = q;
    off.recog_enable = 0;
    off.tracking_enable = 0;
    // Both switches are off by the time of the deinit. If deinit read the current parameters it
    // would skip these two slots and leave their counts at 1.
    EXPECT_EQ(qvo_iva_face_param_set(b, &off), 0);
    EXPECT_EQ(qvo_iva_face_deinit(b), 0);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_RECOG, nullptr), 0);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_REID, nullptr), 0);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), 1);
    EXPECT_EQ(qvo_iva_face_deinit(a), 0);
}

TEST_F(FaceFamily, RefusedInitsChangeNothing) {
    // Three refusals follow, each starting with no registry: a required switch turned off, an
    // unknown method, and a known method whose model file is absent. Each returns null, and the -1
    // checks show that no half-made registry stays behind.
    qvo_iva_face_param_t p = Param(0);
    p.fdetect_enable = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_init(&p), nullptr);
    EXPECT_NE(Captured().find("fdetect_enable must be true, return NULL"), std::string::npos);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), -1);

    p = Param(0);
    p.detect_param.fd_method = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_init(&p), nullptr);
    std::string out = Captured();
    EXPECT_NE(out.find("Unknown face detect method"), std::string::npos) << out;
    EXPECT_NE(out.find("QVO_IVA_FACE_MODE_DETECT_ONLY mode init failed"), std::string::npos) << out;

    p = Param(0);
    p.detect_param.fd_method = 2;  // no 1024 model
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_init(&p), nullptr);
    out = Captured();
    // The search text spans two lines, so it also requires that the reason and the mode failure
    // are printed directly one after the other.
    EXPECT_NE(out.find("\"face detect init failed\"\nQVO_IVA_FACE_MODE_DETECT_ONLY mode init failed"),
              std::string::npos)
        << out;
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), -1);

    // With a detector loaded any method shares it.
    qvo_iva_face_param_t ok = Param(1);
    qvo_iva_face_struct *a = qvo_iva_face_init(&ok);
    ASSERT_NE(a, nullptr);
    // The same method 5 was refused above. It passes now because no detector has to be loaded, so
    // the method is not looked at for loading. This handle has tracking off, which is why the
    // re-identification count below stays at 1.
    p.detect_param.fd_method = 5;
    qvo_iva_face_struct *b = qvo_iva_face_init(&p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), 2);
    EXPECT_EQ(qvo_iva_face_deinit(b), 0);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), 1);
    EXPECT_EQ(face_registry_slot_count(FACE_SLOT_REID, nullptr), 1);
    EXPECT_EQ(qvo_iva_face_deinit(a), 0);
}

TEST_F(FaceFamily, InitOnlyParameters) {
    qvo_iva_face_param_t p = Param(1);
    qvo_iva_face_struct *h = qvo_iva_face_init(&p);
    ASSERT_NE(h, nullptr);
    // Starts from the parameters used at init, so each difference from them is one set on purpose
    // below.
    qvo_iva_face_param_t want = p;
    want.detect_param.fd_method = 2;
    want.recog_param.recog_mode = 2;
    want.recog_param.recog_use_better_lm = 1;
    want.fatt_enable = 1;
    want.fmask_det_enable = 1;
    want.fnose_det_enable = 1;
    want.fblur_enable = 1;
    want.tracking_enable = 0;  // switching off is allowed
    want.detect_param.detect_score_thresh = 0.75f;
    want.focal_length = 900.0f;
    testing::internal::CaptureStdout();
    // Returns 0 although several fields are turned down. A refused field keeps its old value while
    // the rest of the same call, such as the threshold and focal length, still takes effect.
    EXPECT_EQ(qvo_iva_face_param_set(h, &want), 0);
    std::string out = Captured();
    for (const char *line : {" Can't change detect_param.fd_method, will keep old",
                             " Can't change recog_param.recog_mode, will keep old",
                             " Can't change recog_param.recog_use_better_lm, will keep old",
                             " Can't enable fatt_enable if initialize is fatt_enable=0, will keep old",
                             " Can't enable fblur_enable if initialize is fblur_enable=0, will keep old"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // The mask and nose switches are refused without a message. Only reading the parameters back,
    // as done below, shows that they kept 0.
    EXPECT_EQ(out.find("fmask_det_enable"), std::string::npos) << out;
    EXPECT_EQ(out.find("fnose_det_enable"), std::string::npos) << out;
    qvo_iva_face_param_t got;
    EXPECT_EQ(qvo_iva_face_param_get(h, &got), 0);
    EXPECT_EQ(got.detect_param.fd_method, 1);
    EXPECT_EQ(got.recog_param.recog_mode, 0);
    EXPECT_EQ(got.recog_param.recog_use_better_lm, 0);
    EXPECT_EQ(got.fatt_enable, 0);
    EXPECT_EQ(got.fmask_det_enable, 0);
    EXPECT_EQ(got.fnose_det_enable, 0);
    EXPECT_EQ(got.fblur_enable, 0);
    EXPECT_EQ(got.tracking_enable, 0);
    EXPECT_FLOAT_EQ(got.detect_param.detect_score_thresh, 0.75f);
    EXPECT_FLOAT_EQ(got.focal_length, 900.0f);

    // The new threshold applies at the next frame: the face's 0.95 stays, 0.96 drops it.
    qvo_iva_face_input_t in;
    in.img = frame_;
    std::vector<qvo_iva_face_node_t> nodes;
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
    EXPECT_EQ(nodes.size(), 1u);
    // The fifth box number of kFace is 3, and a sigmoid gives 1 / (1 + e^-3) = 0.953. That lies
    // above the 0.75 used for the frame before and below this 0.96, so the same face is first kept
    // and then dropped.
    got.detect_param.detect_score_thresh = 0.96f;
    EXPECT_EQ(qvo_iva_face_param_set(h, &got), 0);
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(qvo_iva_face_deinit(h), 0);
}

TEST_F(FaceFamily, FrameChecks) {
    qvo_iva_face_param_t p = Param(0);
    qvo_iva_face_struct *h = qvo_iva_face_init(&p);
    ASSERT_NE(h, nullptr);
    // Filled with four nodes so that the later emptiness check proves that detect cleared the
    // vector, even on a frame it refused.
    std::vector<qvo_iva_face_node_t> nodes(4);
    qvo_iva_face_input_t in;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), -1);
    std::string out = Captured();
    EXPECT_NE(out.find("input rgb frame is empty, please check!\nqvo_iva_face_detect failed"),
              std::string::npos)
        << out;
    EXPECT_TRUE(nodes.empty());  // emptied before the frame

    in.img = frame_;
    cv::resize(frame_, in.det_img, cv::Size(512, 288));
    // 1920 / 512 = 3.75, so the scale fits the picture and the size is the one thing wrong with
    // this det_img.
    in.det_scale = 3.75f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), -1);
    out = Captured();
    EXPECT_NE(
        out.find("face detect network input size is mismatch, the needed input image size is 768x448, but "
                 "given 512x288\n\n"),
        std::string::npos)
        << out;

    // A det_img of the right size is used with its own scale.
    in.det_img = cv::Mat(448, 768, CV_8UC3, cv::Scalar::all(0));
    in.det_scale = 1.0f;
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    std::vector<qvo_iva_face_node_t> scaled;
    // The scale multiplies network coordinates into frame coordinates, so going from 1.0 to 2.0
    // must exactly double the box and the points. Tracking is off, so no track state from the
    // earlier call can blur the comparison.
    in.det_scale = 2.0f;
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &scaled), 0);
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_FLOAT_EQ(scaled[0].det_rect.x, 2 * nodes[0].det_rect.x);
    EXPECT_FLOAT_EQ(scaled[0].points.y[2], 2 * nodes[0].points.y[2]);

    // Set after init, so the failure hits the running of the network and not its loading. The same
    // handle must work again once the variable is removed, which the timed call below confirms.
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), -1);
    EXPECT_NE(Captured().find("face detect run graph error"), std::string::npos);
    unsetenv("VONTUK_FAIL_OUTPUT");

    setenv("FACE_TIME_LOG_EN", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
    out = Captured();
    // Removed before the checks so that the switch does not outlast the one call it is meant for.
    unsetenv("FACE_TIME_LOG_EN");
    for (const char *label :
         {"face resize time diff is: ", " face network process time diff is: ",
          "iva_face_info_get_base_face  time diff is: ", "iva_face_info_rect_on_thumbnail  time diff is: "})
        EXPECT_NE(out.find(label), std::string::npos) << label << "\n" << out;
    EXPECT_EQ(out.find("iva_reid_and_tracking_process_v2"), std::string::npos) << out;  // tracking off
    EXPECT_EQ(qvo_iva_face_deinit(h), 0);
}

TEST_F(FaceFamily, SizeFilterAndDistanceAfterTracking) {
    // One row of settings with the expected node count, and whether a distance should be filled
    // in.
    struct Case {
        int tracking, mask;
        float ignore_size, ignore_eyes;
        size_t nodes;
        bool distance;
    };
    // The face is 107.5 frame pixels wide and high: 108 once rounded.
    const Case cases[] = {{0, 0, 500, 0, 1, false}, {1, 0, 500, 0, 0, false},  {1, 0, 108, 0, 1, false},
                          {1, 0, 109, 0, 0, false}, {1, 0, 0, 1000, 0, false}, {1, 1, 0, 0, 1, true}};
    // With tracking off a limit of 500 drops nothing, while with tracking on it removes the face.
    // The limit itself is kept: a rounded width of 108 passes at 108 and fails at 109. An eye
    // distance limit of 1000 exceeds the whole face, so it drops it too.
    for (const Case &c : cases) {
        // The sum differs for each row, so a failure names its case: the rows give 500, 1500,
        // 1108, 1109, 2000 and 1000.
        SCOPED_TRACE(c.tracking * 1000 + c.ignore_size + c.ignore_eyes);
        qvo_iva_face_param_t p = Param(c.tracking);
        p.fmask_det_enable = c.mask;
        p.detect_param.detect_ignore_face_size = c.ignore_size;
        p.detect_param.detect_ignore_eye_distance = c.ignore_eyes;
        qvo_iva_face_struct *h = qvo_iva_face_init(&p);
        ASSERT_NE(h, nullptr);
        qvo_iva_face_input_t in;
        in.img = frame_;
        std::vector<qvo_iva_face_node_t> nodes;
        EXPECT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
        ASSERT_EQ(nodes.size(), c.nodes);
        if (!nodes.empty()) {
            EXPECT_NEAR(nodes[0].face_rect.width, 107.5f, 0.1f);
            if (c.distance) {
                // The gap d runs from point 2 to the midpoint of points 0 and 1, in frame pixels.
                // Distance falls as the gap grows: a gap of 50 would give 5.5 / 50 * 1062 * 0.01 =
                // 1.168. Handles without the mask switch report -1 instead.
                const face_points_t &q = nodes[0].points;
                const double d =
                    std::hypot(q.x[2] - (q.x[0] + q.x[1]) / 2.0, q.y[2] - (q.y[0] + q.y[1]) / 2.0);
                EXPECT_NEAR(nodes[0].distance, 5.5 / d * 1062.0 * 0.01, 1e-3);
            } else {
                EXPECT_EQ(nodes[0].distance, -1.0f);
            }
        }
        EXPECT_EQ(qvo_iva_face_deinit(h), 0);
    }
}

TEST_F(FaceFamily, NullHandlesAndPointers) {
    std::vector<qvo_iva_face_node_t> nodes(2);
    qvo_iva_face_param_t p;
    qvo_iva_face_input_t in;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qvo_iva_face_detect(nullptr, &in, &nodes), -1);
    EXPECT_EQ(qvo_iva_face_param_get(nullptr, &p), -1);
    EXPECT_EQ(qvo_iva_face_param_set(nullptr, &p), -1);
    EXPECT_EQ(qvo_iva_face_deinit(nullptr), 0);
    EXPECT_EQ(qvo_iva_face_compute(nullptr, &in, &nodes), -1);
    // A default-built handle is not null but has no context, so it gets its own message rather
    // than the null-handle one.
    qvo_iva_face_struct empty;
    EXPECT_EQ(qvo_iva_face_param_get(&empty, &p), -1);
    EXPECT_EQ(qvo_iva_face_similarity_u8(nullptr, nullptr, 1, nullptr), -1);
    std::string out = Captured();
    // The whole output is compared, one line for each of the seven calls in call order. Adding,
    // removing or moving a call above means changing this text too. Deinit of a null handle prints
    // a line as well, although it returns 0.
    EXPECT_EQ(out,
              "iva_face_handle is null\n\"iva_face_handle is NULL\"\n\"iva_face_handle is NULL\"\n"
              "\"iva_face_handle is NULL\"\niva_face_handle is NULL\n"
              "\"iva_face_handle->ctx_fd is NULL, please init at first\"\n"
              "face_id1 and face_id2 can't be NULL\n\n");
    EXPECT_EQ(nodes.size(), 2u);  // a null handle leaves the vector alone
    EXPECT_EQ(qvo_iva_face_clear(&nodes), 0);
    EXPECT_EQ(nodes.capacity(), 0u);
    // Clearing a vector that is already empty must succeed again.
    EXPECT_EQ(qvo_iva_face_clear(&nodes), 0);
    uint8_t probe[QVO_IVA_FACE_FEATURE_BYTES] = {};
    // With a count of 0 there is nothing to write, so a null output is accepted. The same null
    // with null features and a count of 1 was refused above.
    EXPECT_EQ(qvo_iva_face_similarity_u8(probe, probe, 0, nullptr), 0);
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(nullptr, probe, 1, 0), -1);

    // A gallery needs a tracking context.
    qvo_iva_face_param_t q = Param(0);
    qvo_iva_face_struct *h = qvo_iva_face_init(&q);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(h, probe, 1, 0), -1);
    EXPECT_EQ(qvo_iva_face_deinit(h), 0);
    q = Param(1);
    h = qvo_iva_face_init(&q);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(h, probe, 1, 0), 0);
    // A null gallery with a count of 3 is refused even on a tracking handle, so the failure here
    // comes from the arguments and not from the context.
    EXPECT_EQ(qvo_iva_face_recog_set_gallery(h, nullptr, 3, 0), -1);
    EXPECT_EQ(qvo_iva_face_deinit(h), 0);
}

// Handles on several threads share the detector one call at a time, while
// parameter changes land between frames.
TEST_F(FaceFamily, HandlesOnSeveralThreads) {
    qvo_iva_face_param_t p = Param(1);
    std::vector<qvo_iva_face_struct *> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(qvo_iva_face_init(&p));
        ASSERT_NE(handles.back(), nullptr);
    }
    // One counter per handle. Each detecting thread writes its own element and the main thread
    // reads them after the joins, so they need no lock.
    std::vector<int> bad(handles.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < handles.size(); ++i)
        threads.emplace_back([&, i] {
            // Input and nodes are local to the thread; the frame's pixels are shared by all of
            // them and are only read.
            qvo_iva_face_input_t in;
            in.img = frame_;
            std::vector<qvo_iva_face_node_t> nodes;
            for (int f = 0; f < 20; ++f)
                if (qvo_iva_face_detect(handles[i], &in, &nodes) != 0 || nodes.size() != 1)
                    ++bad[i];
        });
    threads.emplace_back([&] {
        qvo_iva_face_param_t q = p;
        for (int f = 0; f < 50; ++f) {
            // Both thresholds lie below the face's score of 0.95, so one node is expected
            // whichever value a frame sees. That keeps the result independent of how the threads
            // interleave.
            q.detect_param.detect_score_thresh = f % 2 ? 0.5f : 0.6f;
            qvo_iva_face_param_set(handles[0], &q);
        }
    });
    // All threads must finish before the handles they use are released below.
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(bad[i], 0) << i;
        EXPECT_EQ(qvo_iva_face_deinit(handles[i]), 0);
    }
}

// The per-frame order with every per-face stage on: the tracking stage
// gives ids, and landmarks, pose and blur run on tracked faces only.
TEST_F(FaceFamily, TrackedFacesGetLandmarksPoseAndBlur) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        qvo_iva_face_param_t p = Param(1);
        p.landmark_enable = 1;
        p.fpose_enable = 1;
        p.fblur_enable = 1;
        qvo_iva_face_struct *h = qvo_iva_face_init(&p);
        ASSERT_NE(h, nullptr);
        qvo_iva_face_input_t in;
        in.img = frame_;
        int id = -1;
        for (int f = 0; f < 4; ++f) {
            std::vector<qvo_iva_face_node_t> nodes;
            ASSERT_EQ(qvo_iva_face_detect(h, &in, &nodes), 0);
            ASSERT_EQ(nodes.size(), 1u);
            const qvo_iva_face_node_t &n = nodes[0];
            // The track is still tentative on the first frame, so the per-face stages have not run
            // and their fields hold the starting values.
            if (f == 0) {
                EXPECT_EQ(n.track_id, -1);
                EXPECT_TRUE(n.keypoints.empty());
                EXPECT_EQ(n.blur, 0.0f);
                EXPECT_EQ(n.pose[0], 0.0f);
                continue;
            }
            EXPECT_GT(n.track_id, 0);
            // The first confirmed frame has no earlier id to compare with. From then on the same
            // face must keep its id.
            if (id > 0) {
                EXPECT_EQ(n.track_id, id);
            }
            id = n.track_id;
            ASSERT_EQ(n.keypoints.size(), 106u);
            // 0.25 of the crop's half side below and right of the box centre.
            const float s = 128.0f / std::max(n.face_rect.width, n.face_rect.height);
            // For a box 107.5 wide and high, s = 128 / 107.5 = 1.191, so the keypoint lies 24 /
            // 1.191 = 20.2 frame pixels right of the centre. The 24 is 0.25 of a half side of 96.
            EXPECT_NEAR(n.keypoints[0].x, n.face_rect.x + n.face_rect.width / 2 + 24 / s, 0.01f);
            EXPECT_NEAR(n.blur, 0.42f, 1e-6);
            // The pose model puts out 62 zeros, so a non-zero angle shows that the outputs go
            // through further calculation and are not copied into the node.
            EXPECT_NE(n.pose[0], 0.0f);
            EXPECT_TRUE(std::isfinite(n.pose[1]));
        }
        EXPECT_EQ(qvo_iva_face_deinit(h), 0);
    }
}

TEST(FaceRecords, Layouts) {
    // 512 value bytes, then norm2 at 512, zp_sum at 516 and zero_point at 520, with the record
    // ending at 524. Stored features depend on these offsets.
    EXPECT_EQ(sizeof(qvo_iva_face_feature_t), 524u);
    qvo_iva_face_feature_t f = {};
    f.values[0] = 7;
    f.values[511] = 9;
    f.norm2 = 0x01020304;
    f.zp_sum = -2;
    f.zero_point = 128;
    uint8_t bytes[524];
    qvo_iva_face_feature_write(&f, bytes);
    // The words are written low byte first: 0x01020304 begins with 04 and ends with 01, and -2 is
    // 0xfffffffe, giving fe and then ff bytes.
    EXPECT_EQ(bytes[512], 0x04);
    EXPECT_EQ(bytes[515], 0x01);
    EXPECT_EQ(bytes[516], 0xfe);
    EXPECT_EQ(bytes[519], 0xff);
    EXPECT_EQ(bytes[520], 128);
    qvo_iva_face_feature_t back;
    qvo_iva_face_feature_read(bytes, &back);
    // Compares the full 524 bytes, so the read must restore the whole record and not just the
    // fields set above.
    EXPECT_EQ(memcmp(&back, &f, sizeof(f)), 0);

    qvo_iva_face_input_t in;
    EXPECT_EQ(in.det_scale, -1.0f);
    qvo_iva_face_param_t p;
    EXPECT_EQ(p.tracking_enable, 1);
    EXPECT_EQ(p.detect_param.fd_method, 1);
    EXPECT_STREQ(p.model_path, "/etc/qvo_nndata/");
    // 30 words of 4 bytes put the path at byte 120. Adding, removing or resizing a field before it
    // would move it for callers built against this layout.
    EXPECT_EQ(offsetof(qvo_iva_face_param_t, model_path), 30u * 4);  // thirty words, then the path
}

}  // namespace
