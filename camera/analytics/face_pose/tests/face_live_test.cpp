// Liveness from a colour and an infrared frame through the exported call on
// fixture models: the detector's runs alternate between the infrared and the
// colour pass, the re-identification runs between the colour faces' batch
// and the infrared face's feature.
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_attr.h"
#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_pipeline.h"
#include "qvo_iva_face.h"

namespace {

using facetest::Spike;

const std::array<float, 15> kLandmarks = {0.3f, 0.2f,  2,    0.7f, 0.2f,  2,    0.5f, 0.5f,
                                          2,    0.35f, 0.8f, 2,    0.65f, 0.8f, 2};
// Stride 32, anchor 0: a 120 x 161 face of a 1280 x 720 frame.
Spike Face(int col, int row, float objectness = 3) {
    return {2, 0, col, row, {0, 0, 0, 0, objectness}, kLandmarks};
}
// The two cells are eight columns apart, 256 input pixels, so the boxes do not overlap and both
// survive suppression.
const Spike kFace = Face(12, 7), kOther = Face(4, 3);

// Logits of the stereo network: class 1 is the live score.
const std::vector<float> kLive = {-2, 2}, kSpoof = {2, -2};

// Each test writes its models, calls Init and then runs frames through Live. SetUp supplies
// default models for re-identification, liveness and recognition, and a test overwrites those it
// wants to differ. The detector has no default, so Detector must come before Init. The handle
// belongs to the fixture until a test releases it itself and clears handle_.
class FaceLive : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // Variables inherited from the shell would change debug output or recognition decisions,
        // so they are cleared. This also undoes a variable left set when an assertion ends an
        // earlier test early.
        for (const char *v : {"FACE_STEREO_DEBUG", "FACE_RECOG_M", "FACE_RECOG_N", "FACE_N_INIT"})
            unsetenv(v);
        facetest::ReidFace face;
        // With this single run the colour and the infrared face get the same feature, so their
        // similarity is 1 and only the stereo score decides liveness.
        face.feature = facetest::Identity(1);
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {{face}}));
        WriteModel("face_stereo_v2.nb", facetest::ScoreModel(224, {kLive}));
        WriteModel("facerecog0_v3p0.nb", facetest::RecogModel(facetest::Identity(2)));
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        }
        // Checked after the release: -1 means that the registry no longer holds a detector slot,
        // so a handle that failed to give its models back is noticed here.
        EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), -1) << "registry left behind";
        NnTest::TearDown();
    }
    // Detector runs: infrared, colour, infrared, ...
    void Detector(const std::vector<std::vector<Spike>> &runs) {
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, runs));
    }
    void Init(const std::function<void(qvo_iva_face_param_t &)> &tweak = nullptr) {
        qvo_iva_face_param_t p;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        p.fstereo_enable = 1;
        // The tweak runs after the defaults, so a test can switch even the stereo network off
        // again.
        if (tweak)
            tweak(p);
        handle_ = qvo_iva_face_init(&p);
        // A fatal assertion returns only from this helper; the calling test goes on with a null
        // handle.
        ASSERT_NE(handle_, nullptr);
    }
    // Runs one frame pair and returns the call's own result, with the printed text in out if
    // wanted. The flush must come before the capture ends, or buffered text would be missing from
    // it. Each call replaces the text of the previous one.
    int Live(std::vector<qvo_iva_face_node_t> *nodes, std::string *out = nullptr) {
        qvo_iva_face_input_t in;
        in.img = rgb_;
        in.ir_img = ir_;
        testing::internal::CaptureStdout();
        const int rc = qvo_iva_face_detect_live(handle_, &in, nodes);
        fflush(stdout);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr)
            *out = text;
        return rc;
    }
    qvo_iva_face_struct *handle_ = nullptr;
    // The pictures are flat colours, because the fixture models return their prepared outputs
    // whatever the pixels show. Only the sizes matter to the boxes.
    cv::Mat rgb_{720, 1280, CV_8UC3, cv::Scalar(60, 70, 80)};
    cv::Mat ir_{720, 1280, CV_8UC3, cv::Scalar(90, 90, 90)};
};

TEST_F(FaceLive, NoInfraredFaceGivesNothing) {
    // The second run does hold a face, so a colour pass that ran by mistake would return a node.
    // Finding nobody counts as success: the result is 0 and the three stale nodes are cleared.
    Detector({{}, {kFace}});
    Init();
    std::vector<qvo_iva_face_node_t> nodes(3);
    std::string out;
    EXPECT_EQ(Live(&nodes, &out), 0);
    EXPECT_TRUE(nodes.empty());
    EXPECT_NE(out.find("there is no face in ir_img, return"), std::string::npos) << out;
    EXPECT_EQ(vontuk_standin_calls("cvx_module_input_set"), 1);  // the colour pass never ran
}

TEST_F(FaceLive, NoColourFaceReturnsTheInfraredFaces) {
    // Objectness 0.5 (0.62): above the infrared pass's 0.45, below the
    // handle's 0.9, so the colour pass finds nothing.
    Detector({{Face(12, 7, 0.5f)}});
    Init([](qvo_iva_face_param_t &p) { p.detect_param.detect_score_thresh = 0.9f; });
    // A colour frame narrower than the face's right edge in infrared.
    rgb_ = cv::Mat(720, 700, CV_8UC3, cv::Scalar(60, 70, 80));
    std::vector<qvo_iva_face_node_t> nodes;
    std::string out;
    EXPECT_EQ(Live(&nodes, &out), 0);
    EXPECT_NE(out.find("there is no face in rgb_img, return "), std::string::npos) << out;
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].live, 0);
    EXPECT_EQ(nodes[0].track_id, -1);
    // 606.7 + 120 reaches 700: the width ends one pixel short of it.
    EXPECT_NEAR(nodes[0].face_rect.x + nodes[0].face_rect.width, 699, 1e-3);
    // The handle's own settings hold again.
    qvo_iva_face_param_t p;
    ASSERT_EQ(qvo_iva_face_param_get(handle_, &p), 0);
    // The infrared pass works with a lower threshold than the handle's. Settings left changed by
    // this early return would alter the caller's later detections, hence the check on this path.
    EXPECT_EQ(p.tracking_enable, 1);
    EXPECT_FLOAT_EQ(p.detect_param.detect_score_thresh, 0.9f);
}

TEST_F(FaceLive, SpoofsLoseRecognition) {
    // Recognition decides the colour face on its third frame; only a live
    // infrared face lets the decision through.
    struct Case {
        const char *what;
        std::vector<float> stereo;
        int live, recognized;
    };
    const Case cases[] = {{"live", kLive, 1, 1}, {"photograph", kSpoof, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The model files are rewritten before Init so that the new handle picks up this case's
        // logits.
        WriteModel("face_stereo_v2.nb", facetest::ScoreModel(224, {c.stereo}));
        Detector({{kFace}});
        Init([](qvo_iva_face_param_t &p) { p.recog_enable = 1; });
        // The gallery holds the same identity that the recognition model returns, so the match
        // itself succeeds in both cases and only liveness can make the outcome differ.
        const std::vector<uint8_t> g = facetest::StoredRecord(facetest::Identity(2));
        ASSERT_EQ(qvo_iva_face_recog_set_gallery(handle_, g.data(), 1, 0), 0);
        std::vector<qvo_iva_face_node_t> nodes;
        std::string out;
        // Liveness is decided afresh on each frame, whereas recognition needs all three, so it is
        // checked only after the loop.
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(Live(&nodes, &out), 0);
            ASSERT_EQ(nodes.size(), 1u);
            EXPECT_EQ(nodes[0].live, c.live) << f;
        }
        EXPECT_EQ(nodes[0].recognized, c.recognized);
        // The text is that of the last frame alone. The message must appear for the spoof and be
        // absent for the live face.
        EXPECT_EQ(out.find("iva_stereo_run result is spoof") != std::string::npos, c.live == 0) << out;
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        // Clearing the pointer keeps TearDown from releasing the handle a second time. If an
        // assertion ends the test earlier, TearDown still does the release.
        handle_ = nullptr;
    }
}

TEST_F(FaceLive, BestSimilarityMarksOneFace) {
    // Colour batch of two faces, then the infrared face's feature.
    const std::vector<float> a = facetest::Identity(1), b = facetest::Identity(5);
    // Both vectors have length 100/64, since 28^2 + 96^2 = 100^2. Their dot product over the
    // squared length is 2800 / 10000 = 0.28, and the divisions by 64 are exact in binary.
    std::vector<float> cos28(512, 0.0f), x(512, 0.0f);
    x[0] = 100.0f / 64;  // 28 / 100: cosine 0.28, which the remap makes 0.3
    cos28[0] = 28.0f / 64;
    cos28[1] = 96.0f / 64;
    auto face = [](const std::vector<float> &f) {
        facetest::ReidFace r;
        r.feature = f;
        return r;
    };
    struct Case {
        const char *what;
        std::vector<facetest::ReidFace> colour;
        facetest::ReidFace ir;
        int live0, live1;
        // The search text puts the line prefix in front of this, so the first case spells the
        // prefix out only for its second line.
        const char *sims;  // as the debug lines print them
    };
    // At most one colour face is marked live: the one with the highest similarity, provided it is
    // above 0.3. A tie keeps the earlier face, and a value of exactly 0.3 is not enough.
    const Case cases[] = {
        {"equal best: the first",
         {face(a), face(a)},
         face(a),
         1,
         0,
         "0, 0, 1.000000\nir_face_num/rgb_face_num/sim: 0, 1, 1.000000\n"},
        {"the second resembles more", {face(b), face(a)}, face(a), 0, 1, "0, 1, 1.000000\n"},
        {"exactly 0.3: none", {face(x), face(x)}, face(cos28), 0, 0, "0, 1, 0.300000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The first run answers the batch of both colour faces, the second the single infrared
        // face. Swapping them would compare the wrong features.
        WriteModel("facereid_v3p4.nb", facetest::ReidModel(4, {c.colour, {c.ir}}));
        Detector({{kFace}, {kFace, kOther}});
        Init();
        std::vector<qvo_iva_face_node_t> nodes;
        std::string out;
        setenv("FACE_STEREO_DEBUG", "1", 1);
        ASSERT_EQ(Live(&nodes, &out), 0);
        unsetenv("FACE_STEREO_DEBUG");
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_NE(out.find("RGB/IR face num: 2 ,1\n"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("ir_face_num/rgb_face_num/sim: ") + c.sims), std::string::npos) << out;
        EXPECT_EQ(nodes[0].live, c.live0) << out;
        EXPECT_EQ(nodes[1].live, c.live1) << out;
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        handle_ = nullptr;
    }
}

TEST_F(FaceLive, DebugCropsAreJpegsUnderTheRoot) {
    Detector({{kFace}});
    Init();
    setenv("FACE_STEREO_DEBUG", "1", 1);
    std::vector<qvo_iva_face_node_t> nodes;
    std::string out;
    EXPECT_EQ(Live(&nodes, &out), 0);
    unsetenv("FACE_STEREO_DEBUG");
    // The two numbers after the face index are the class scores, spoof first: about 0.018 here,
    // then the live score.
    EXPECT_NE(out.find("ir_face_num/IR0/IR1,0, 0.01"), std::string::npos) << out;
    EXPECT_NE(out.find("ir_face_num/rgb_face_num/sim: 0, 0, 1.000000"), std::string::npos) << out;
    // Live score 0.982...: "default decimal formatting".
    const std::string dir = root_("/mnt/output");
    int status = -1;
    const std::string name = ipctest::Shell("ls " + dir, &status);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: face index 0, then the live score.
    EXPECT_EQ(name.rfind("faceir_0_0.98", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    const std::string file = dir + "/" + ipctest::SplitLines(name)[0];
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Decoded by an independent reader: the crop of the face box (the same
    // box in both frames).
    ASSERT_EQ(nodes.size(), 1u);
    const cv::Rect2f &r = nodes[0].face_rect;
    // The expected size comes from the returned box, rounded to whole pixels, in the order of the
    // PNM header: width, then height.
    const std::string size =
        std::to_string(std::lround(r.width)) + " " + std::to_string(std::lround(r.height));
    const std::string pnm = ipctest::Shell("djpeg -pnm '" + file + "' | head -2", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pnm, "P6\n" + size + "\n") << pnm;
}

TEST_F(FaceLive, RefusedCalls) {
    Detector({{kFace}});
    // A handle without the stereo network, and one without tracking.
    struct Case {
        const char *what;
        std::function<void(qvo_iva_face_param_t &)> tweak;
        const char *message;
    };
    // Either missing part makes the call fail with -1 and its own message. The handle stays valid,
    // and its release must still return 0.
    const Case cases[] = {
        {"no stereo", [](qvo_iva_face_param_t &p) { p.fstereo_enable = 0; },
         "\"face stereo network handle is NULL, please init first\""},
        {"no tracking", [](qvo_iva_face_param_t &p) { p.tracking_enable = 0; },
         "\"iva_face_handle face tracking context is NULL, please init first\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Init(c.tweak);
        std::vector<qvo_iva_face_node_t> nodes;
        std::string out;
        EXPECT_EQ(Live(&nodes, &out), -1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("qvo_iva_face_detect failed"), std::string::npos) << out;
        EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        handle_ = nullptr;
    }
    // A complete handle from here on, so the remaining refusals come from the arguments and not
    // from the setup.
    Init();
    std::vector<qvo_iva_face_node_t> nodes;
    std::string out;
    ir_ = cv::Mat();
    EXPECT_EQ(Live(&nodes, &out), -1);
    EXPECT_NE(out.find("the input image for iva_face_detect_live is empty !"), std::string::npos) << out;
    EXPECT_EQ(qvo_iva_face_detect_live(nullptr, nullptr, &nodes), -1);
    // The liveness call itself refuses an empty crop.
    float pair[2] = {7, 7};
    testing::internal::CaptureStdout();
    EXPECT_EQ(iva_stereo_process(handle_, cv::Mat(), pair), -1);
    EXPECT_EQ(iva_stereo_process(handle_, rgb_, nullptr), -1);
    const std::string text = (fflush(stdout), testing::internal::GetCapturedStdout());
    EXPECT_NE(text.find("the input ir_face for iva_stereo_run is empty !"), std::string::npos) << text;
    EXPECT_NE(text.find("\"stereo network is NULL, please init first\""), std::string::npos) << text;
    EXPECT_EQ(pair[0], 7);
    // A 112 x 56 crop fills the top of the input, 127 below.
    ASSERT_EQ(iva_stereo_process(handle_, cv::Mat(56, 112, CV_8UC3, cv::Scalar(10, 20, 30)), pair), 0);
    std::vector<uint8_t> input(224 * 224 * 3);
    ASSERT_EQ(vontuk_standin_input(0, input.data(), static_cast<int>(input.size())), 224 * 224 * 3);
    // Row 111 is the last of the picture and row 112 the first of the filling, so these two reads
    // pin the border exactly. The 10 is the crop's first channel, which shows that the channel
    // order is kept.
    EXPECT_EQ(input[(111 * 224 + 5) * 3], 10);
    EXPECT_EQ(input[(112 * 224 + 5) * 3], 127);
    EXPECT_NEAR(pair[1], 0.982, 0.01);
}

}  // namespace
