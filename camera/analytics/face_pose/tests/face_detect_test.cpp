// The V2 and center-face detectors over fixture models: crafted spikes per
// stride, anchor, element type and hardware type against the numpy
// reference, suppression edges, refusals of bad models and images.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "face_detect.h"
#include "face_fixture.h"

namespace {

using facetest::Spike;

// Shared by the V2 spikes in these tests, so rows that differ in result do so through their cell,
// anchor, box values, element type, hardware type or threshold, not through the landmarks. The 15
// values are the per-anchor landmark count behind the map size checked in
// RefusesShortModelsAndWrongImages.
const std::array<float, 15> kLandmarks = {0.3f,  0.2f,  2.0f, 0.7f, 0.2f,  1.5f, 0.5f, 0.5f,
                                          -1.0f, 0.35f, 0.8f, 0.0f, 0.65f, 0.8f, 0.5f};

// Adds one round trip to the NnTest fixture: write a model, run it, and judge the result by a
// second decoder fed with the very same outputs, so no expected box is written down by hand.
class V2Detector : public nntest::NnTest {
protected:
    // Runs the detector of `mode` on a grey image and compares its kept
    // faces with the reference decoding of the same output bytes.
    int CheckAgainstReference(int mode, const char *hw, float thresh, const vontuk::ModelBuilder &model) {
        // Hardware type and model file are put in place before init, so loading, inference and the
        // later dump run under the same setting.
        SetHw(hw);
        WriteModel(facetest::V2ModelFile(mode), model);
        face_detect_network_t *net = face_detect_network_init(mode, nntest::kModelDir);
        // A fatal ASSERT cannot be used in a function that returns a value, hence the EXPECT with
        // an explicit return. The -1 matches no expected face count, so the caller's check fails
        // too.
        EXPECT_NE(net, nullptr);
        if (net == nullptr)
            return -1;
        // Replaces the value init left in the record. It must be set before the process call, and
        // the same number goes into the header for the reference.
        net->score_thresh = thresh;
        cv::Mat image(net->input_h, net->input_w, CV_8UC3, cv::Scalar(90, 100, 110));
        EXPECT_EQ(face_detect_network_process(net, image), 0);
        EXPECT_LE(net->face_num, 300);
        char head[128];
        // Nine significant digits bring a float back unchanged, so a score close to the threshold
        // falls on the same side in both decoders.
        snprintf(head, sizeof(head), "v2 %d %d %s %.9g\n", net->input_w, net->input_h, hw, thresh);
        const std::string dir = root_.path();
        // The dump reads the outputs through the live module, so it has to come after the process
        // call and before deinit.
        auto want = facetest::Reference(dir, head + facetest::DumpOutputs(net->nn_module, net->output_req,
                                                                          net->output_info, 6, dir, false));
        facetest::ExpectRowsNear(facetest::KeptFaces(net->faces, net->raw_boxes, net->face_num, true), want);
        // Copied out because the record must not be read once deinit has run.
        const int found = net->face_num;
        face_detect_network_deinit(net);
        return found;
    }
};

// One row of the decoding table. A spike gives the stride index (0, 1, 2 for 8, 16, 32), the
// anchor, the cell, four box values with the objectness, and the landmarks. The faces field counts
// what is left after threshold and suppression, so it can be lower than the number of spikes.
struct V2Case {
    const char *name;
    int mode;
    const char *hw;
    uint32_t packed;
    float thresh;
    std::vector<Spike> spikes;
    int faces;
};

// The first three rows repeat one spike so that just the hardware type changes. In the rows with
// two anchors on one cell, the smaller box lies inside the larger: 320 / 744 is about 0.43 and one
// face goes, while 744 / (40 x 53) is about 0.35 and both stay. In the last row an objectness of 2
// gives a sigmoid of about 0.88, under the threshold of 0.9.
TEST_F(V2Detector, SpikesDecodeAsTheReference) {
    const std::vector<V2Case> cases = {
        {"stride 16 anchor 1, planar",
         1,
         "0",
         NN_TENSOR_INT8,
         0.5f,
         {{1, 1, 20, 10, {0.5f, -0.3f, 0.2f, 0.4f, 3}, kLandmarks}},
         1},
        {"stride 16 anchor 1, type 1",
         1,
         "1",
         NN_TENSOR_INT8,
         0.5f,
         {{1, 1, 20, 10, {0.5f, -0.3f, 0.2f, 0.4f, 3}, kLandmarks}},
         1},
        {"stride 16 anchor 1, interleaved",
         1,
         "2",
         NN_TENSOR_INT8,
         0.5f,
         {{1, 1, 20, 10, {0.5f, -0.3f, 0.2f, 0.4f, 3}, kLandmarks}},
         1},
        {"stride 8 and 32, 512 model",
         0,
         "0",
         NN_TENSOR_INT8,
         0.5f,
         {{0, 2, 5, 3, {0.1f, 0.1f, 1.0f, 1.2f, 2}, kLandmarks},
          {2, 0, 3, 2, {-0.2f, 0.3f, 0.0f, 0.1f, 4}, kLandmarks}},
         2},
        {"uint8 interleaved",
         0,
         "2",
         NN_TENSOR_UINT8,
         0.5f,
         {{2, 1, 7, 4, {0.0f, 0.0f, 0.5f, 0.5f, 3}, kLandmarks}},
         1},
        {"float32 outputs, 1024 model",
         2,
         "2",
         NN_TENSOR_FLOAT32,
         0.6f,
         {{2, 2, 10, 5, {0.25f, -0.75f, 0.3f, -0.2f, 1.7f}, kLandmarks}},
         1},
        {"float16 outputs",
         0,
         "2",
         NN_TENSOR_FLOAT16,
         0.5f,
         {{1, 0, 9, 6, {0.4f, 0.6f, 0.7f, 0.9f, 2.5f}, kLandmarks}},
         1},
        {"border face, clipped after squaring",
         1,
         "0",
         NN_TENSOR_INT8,
         0.5f,
         {{2, 2, 0, 0, {-1.0f, -1.0f, 0.5f, 0.5f, 3}, kLandmarks}},
         1},
        // Same centre, anchors 15 x 19 and 23 x 30: 320 / 744 pixels overlap.
        {"two anchors of one cell overlap",
         1,
         "2",
         NN_TENSOR_INT8,
         0.5f,
         {{1, 0, 20, 10, {0, 0, 0, 0, 2}, kLandmarks}, {1, 1, 20, 10, {0, 0, 0, 0, 3}, kLandmarks}},
         1},
        {"anchors 23 x 30 and 39 x 52 both stay",
         1,
         "2",
         NN_TENSOR_INT8,
         0.5f,
         {{1, 1, 20, 10, {0, 0, 0, 0, 3}, kLandmarks}, {1, 2, 20, 10, {0, 0, 0, 0, 2}, kLandmarks}},
         2},
        {"below the threshold",
         1,
         "0",
         NN_TENSOR_INT8,
         0.9f,
         {{1, 1, 20, 10, {0, 0, 0, 0, 2}, kLandmarks}},
         0},
    };
    for (const V2Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reference comparison inside the helper checks the boxes. The count is checked
        // separately, so an error shared by both decoders would still show if it changed the
        // number of faces.
        EXPECT_EQ(CheckAgainstReference(c.mode, c.hw, c.thresh,
                                        facetest::V2Model(c.mode, {c.spikes}, 0.1f, c.packed)),
                  c.faces);
    }
}

// Threshold 0 stands for 1e-8: every anchor clears it, the decoder holds
// 301 candidates and at most 300 faces are kept.
TEST_F(V2Detector, ThresholdZeroKeepsAtMost300) {
    // The coarser step of 0.2 is needed for the low objectness: -18 lies 90 steps below zero,
    // within int8 around a centred zero, while a step of 0.1 would need 180.
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        // Objectness -18 clears the logit of 1e-8 (about -18.42).
        const int kept =
            CheckAgainstReference(0, hw, 0.0f, facetest::V2Model(0, {{}}, 0.2f, NN_TENSOR_INT8, 0, -18.0f));
        // The lower bound keeps the test from passing on an empty or nearly empty result; the
        // exact number depends on how many neighbouring anchors suppress each other.
        EXPECT_GT(kept, 50);
        EXPECT_LE(kept, 300);
    }
}

// The spike sits in the corner cell with its offsets pulled towards the border, so the box crosses
// the left and top edges. The two arrays run in parallel: entry 0 of each describes the same face,
// once squared and clipped, once in the anchor's proportions.
TEST_F(V2Detector, BorderFaceKeepsItsRawBox) {
    WriteModel(facetest::V2ModelFile(1),
               facetest::V2Model(1, {{{2, 2, 0, 0, {-1.0f, -1.0f, 0.5f, 0.5f, 3}, kLandmarks}}}));
    face_detect_network_t *net = face_detect_network_init(1, nntest::kModelDir);
    ASSERT_NE(net, nullptr);
    net->score_thresh = 0.5f;
    cv::Mat image(448, 768, CV_8UC3, cv::Scalar::all(0));
    ASSERT_EQ(face_detect_network_process(net, image), 0);
    ASSERT_EQ(net->face_num, 1);
    const CFaceInfo &f = net->faces[0], &raw = net->raw_boxes[0];
    EXPECT_EQ(f.x1, 0.0f);
    EXPECT_EQ(f.y1, 0.0f);
    EXPECT_NE(f.x2 - f.x1, f.y2 - f.y1);  // clipped: no longer square
    // The raw box is limited to the image as well; what it skips is the squaring.
    EXPECT_EQ(raw.x1, 0.0f);
    EXPECT_GT(raw.y2 - raw.y1, raw.x2 - raw.x1);  // the anchor's own shape
    face_detect_network_deinit(net);
}

// Callers tell an empty picture from a failed run by the return value: 0 with face_num 0 here, -1
// when the run itself fails.
TEST_F(V2Detector, NoFaceIsNoFailure) {
    WriteModel(facetest::V2ModelFile(0), facetest::V2Model(0, {{}}));
    face_detect_network_t *net = face_detect_network_init(0, nntest::kModelDir);
    ASSERT_NE(net, nullptr);
    net->score_thresh = 0.5f;
    cv::Mat image(288, 512, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(face_detect_network_process(net, image), 0);
    EXPECT_EQ(net->face_num, 0);
    face_detect_network_deinit(net);
}

// Modes outside 0..2 load the 768 model.
TEST_F(V2Detector, OtherModesLoadThe768Model) {
    // Just the 768 file is written, so a successful init shows which file was picked, and the mode
    // 0 call at the end has nothing to load.
    WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
    for (int mode : {3, -1}) {
        face_detect_network_t *net = face_detect_network_init(mode, nntest::kModelDir);
        ASSERT_NE(net, nullptr) << mode;
        EXPECT_EQ(net->input_w, 768);
        EXPECT_EQ(net->input_h, 448);
        face_detect_network_deinit(net);
    }
    EXPECT_EQ(face_detect_network_init(0, nntest::kModelDir), nullptr);  // no 512 model
}

TEST_F(V2Detector, RefusesShortModelsAndWrongImages) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        // The last argument shortens output 1. The full size is 96 x 56 cells at stride 8 times 45
        // channels (3 anchors x 15 landmark values) = 241920; the 4320 values missing equal one
        // row of 96 cells x 45.
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}, 0.1f, NN_TENSOR_INT8, 1));
        // gtest allows one stdout capture at a time. The check before the capture is read back is
        // an EXPECT, because an ASSERT would return with the capture still open and the next one
        // would abort.
        testing::internal::CaptureStdout();
        EXPECT_EQ(face_detect_network_init(1, nntest::kModelDir), nullptr);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("the output[1] holds 237600 values, 241920 expected"), std::string::npos) << out;
        EXPECT_NE(out.find("face_detect network init failed"), std::string::npos) << out;

        // A complete model replaces the short one under the same name, so the refusals below come
        // from the images and the forced failure, not from the model.
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
        face_detect_network_t *net = face_detect_network_init(1, nntest::kModelDir);
        ASSERT_NE(net, nullptr);
        // Each image breaks one condition: the first has three channels but the wrong size, the
        // second has the right size but one channel.
        cv::Mat small(288, 512, CV_8UC3, cv::Scalar::all(0)), grey(448, 768, CV_8UC1, cv::Scalar::all(0));
        EXPECT_EQ(face_detect_network_process(net, small), -1);
        EXPECT_EQ(face_detect_network_process(net, grey), -1);
        // Set after init so that loading succeeds and the failure falls on the process call. It is
        // cleared again below, since the environment outlives this pass of the loop.
        setenv("VONTUK_FAIL_OUTPUT", "1", 1);
        cv::Mat image(448, 768, CV_8UC3, cv::Scalar::all(0));
        EXPECT_EQ(face_detect_network_process(net, image), -1);
        EXPECT_EQ(net->face_num, 0);
        unsetenv("VONTUK_FAIL_OUTPUT");
        face_detect_network_deinit(net);
    }
    testing::internal::CaptureStdout();
    face_detect_network_deinit(nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The face_detect_network pointer is NULL\n");
}

// ---- suppression ----

FaceInfo Box(float x1, float y1, float x2, float y2, float score) {
    FaceInfo f = {};
    f.x1 = x1;
    f.y1 = y1;
    f.x2 = x2;
    f.y2 = y2;
    f.score = score;
    f.valid = 1;
    return f;
}

// The limit itself does not suppress; a box goes when its overlap is above it. Touching boxes
// share one row, 10 / 190 or about 0.05. In the chain, neighbours overlap by 70 / 130, about 0.54,
// but the first and third by 40 / 160 = 0.25. The third therefore stays, although the 0.8 box
// would have removed it had it still counted.
TEST(FaceSuppression, OverlapEdges) {
    struct Case {
        const char *name;
        std::vector<FaceInfo> in;
        std::vector<float> kept_scores;
    };
    const std::vector<Case> cases = {
        // The one sorted first stays.
        {"identical boxes", {Box(10, 10, 29, 29, 0.6f), Box(10, 10, 29, 29, 0.9f)}, {0.9f}},
        // 10 x 4 inside 10 x 10, pixel-inclusive: 40 / 100 = 0.4 exactly.
        {"overlap exactly 0.4", {Box(0, 0, 9, 9, 0.9f), Box(0, 0, 9, 3, 0.8f)}, {0.9f, 0.8f}},
        {"overlap 0.41", {Box(0, 0, 9, 9, 0.9f), Box(0, 0, 9, 3.1f, 0.8f)}, {0.9f}},
        {"touching edges overlap by a pixel row",
         {Box(0, 0, 9, 9, 0.9f), Box(0, 9, 9, 18, 0.8f)},
         {0.9f, 0.8f}},
        {"suppressed boxes suppress nothing",
         {Box(0, 0, 9, 9, 0.9f), Box(3, 0, 12, 9, 0.8f), Box(6, 0, 15, 9, 0.7f)},
         {0.9f, 0.7f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The candidates go in through a mutable pointer and get sorted, so each run works on a
        // copy of the constant table.
        std::vector<FaceInfo> cands = c.in;
        std::vector<CFaceInfo> faces(300), raw(300);
        int n = face_sort_and_suppress(cands.data(), static_cast<int>(cands.size()), 0.4f, faces.data(),
                                       raw.data(), 300, true);
        // Fatal, because the loop below indexes the expected scores by n.
        ASSERT_EQ(n, static_cast<int>(c.kept_scores.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(faces[i].score, c.kept_scores[i]);
    }
    // Compared exactly on purpose: 40 / 100 has to round to the same float as the literal 0.4f, or
    // the row that sits right on the limit would change its outcome.
    EXPECT_EQ(face_box_overlap(Box(0, 0, 9, 9, 0), Box(0, 0, 9, 3, 0)), 0.4f);
}

// The boxes are 10 pixels wide and start 20 apart, so none overlap and the room of 300 is the sole
// reason for dropping one. With equal scores that must be the last, which leaves index 299 at x =
// 5980.
TEST(FaceSuppression, KeepsAtMostTheRoom) {
    std::vector<FaceInfo> cands;
    for (int i = 0; i < 301; ++i)
        cands.push_back(Box(20.0f * i, 0, 20.0f * i + 9, 9, 0.5f));
    std::vector<CFaceInfo> faces(300), raw(300);
    EXPECT_EQ(face_sort_and_suppress(cands.data(), 301, 0.4f, faces.data(), raw.data(), 300, true), 300);
    EXPECT_EQ(faces[299].x1, 20.0f * 299);  // equal scores keep their decoding order
}

// ---- center face ----

class CenterFace : public nntest::NnTest {
protected:
    // Values left in the shell or by a test that stopped early would shift the defaults of 0.5 and
    // 0.3 that these tests count on.
    void SetUp() override {
        NnTest::SetUp();
        for (const char *v : {"CENTER_FACE_SCORE_THRESH", "CENTER_FACE_NMS_THRESH"})
            unsetenv(v);
    }
};

// The cell comes first, column then row, on a grid of 128 x 72 (512 x 288 at stride 4), followed
// by the score. Two of the four are meant to survive.
const std::vector<facetest::CenterSpike> kCenterSpikes = {
    {40,
     20,
     0.9f,
     {2.5f, 2.0f},
     {0.3f, -0.2f},
     {0.3f, 0.25f, 0.3f, 0.75f, 0.55f, 0.5f, 0.8f, 0.3f, 0.8f, 0.7f}},
    {100,
     50,
     0.6f,
     {2.0f, 2.2f},
     {-0.4f, 0.45f},
     {0.2f, 0.2f, 0.2f, 0.8f, 0.5f, 0.5f, 0.7f, 0.2f, 0.7f, 0.8f}},
    {41, 20, 0.55f, {2.5f, 2.0f}, {0.0f, 0.0f}, {}},  // overlaps the first: suppressed
    {5, 5, 0.4f, {1.0f, 1.0f}, {0.0f, 0.0f}, {}},     // below 0.5
};

TEST_F(CenterFace, SpikesDecodeAsTheReference) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        WriteModel("face_detect512.nb", facetest::CenterModel(0, kCenterSpikes));
        center_face_network_t *net = center_face_network_init(0, nntest::kModelDir);
        ASSERT_NE(net, nullptr);
        cv::Mat image(288, 512, CV_8UC3, cv::Scalar::all(60));
        ASSERT_EQ(center_face_network_process(net, image), 0);
        EXPECT_EQ(net->face_num, 2);
        const std::string dir = root_.path();
        // The request is built by hand, and its format has to agree with the hardware type named
        // in the header, or the reference would read the dump in the wrong layout. The 0.5 and 0.3
        // there are the defaults, in force because SetUp cleared both tunables.
        nn_output_config_t req = {};
        req.format = hw[0] == '2' ? 2 : 1;
        auto want = facetest::Reference(
            dir, std::string("center 512 288 ") + hw + " 0.5 0.3\n" +
                     facetest::DumpOutputs(net->nn_module, req, net->nn->out_info, 4, dir, true));
        facetest::ExpectRowsNear(facetest::KeptFaces(net->faces, net->raw_boxes, net->face_num, false), want);
        center_face_network_deinit(net);
    }
}

// Every init writes the module-wide size: the later 512 init wins, and the
// 1024 record decodes against it.
TEST_F(CenterFace, ModuleWideValuesFollowTheLastInit) {
    WriteModel("face_detect512.nb", facetest::CenterModel(0, kCenterSpikes));
    WriteModel("face_detect1024.nb", facetest::CenterModel(2, kCenterSpikes));
    // Given in hundredths: 80 becomes 0.8. It is removed before the second init, so that one falls
    // back to 0.5 and overwrites the module-wide threshold.
    setenv("CENTER_FACE_SCORE_THRESH", "80", 1);
    center_face_network_t *large = center_face_network_init(2, nntest::kModelDir);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(center_face_globals().input_w, 1024);
    EXPECT_FLOAT_EQ(large->score_thresh, 0.8f);
    unsetenv("CENTER_FACE_SCORE_THRESH");
    center_face_network_t *small = center_face_network_init(0, nntest::kModelDir);
    ASSERT_NE(small, nullptr);
    const center_face_globals_t g = center_face_globals();
    EXPECT_EQ(g.input_w, 512);
    EXPECT_EQ(g.input_h, 288);
    EXPECT_FLOAT_EQ(g.score_thresh, 0.5f);
    EXPECT_FLOAT_EQ(g.nms_thresh, 0.3f);
    // The 1024 record is given a 512 x 288 image and accepts it, since the size in force is the
    // one the last init wrote. The box limits below are that size minus one.
    cv::Mat image(288, 512, CV_8UC3, cv::Scalar::all(60));
    ASSERT_EQ(center_face_network_process(large, image), 0);
    for (int i = 0; i < large->face_num; ++i) {
        EXPECT_LE(large->faces[i].x2, 511.0f);
        EXPECT_LE(large->faces[i].y2, 287.0f);
    }
    center_face_network_deinit(large);
    center_face_network_deinit(small);
}

TEST_F(CenterFace, NoOutputsGiveNoFaces) {
    WriteModel("face_detect512.nb", facetest::CenterModel(0, kCenterSpikes));
    center_face_network_t *net = center_face_network_init(0, nntest::kModelDir);
    ASSERT_NE(net, nullptr);
    cv::Mat image(288, 512, CV_8UC3, cv::Scalar::all(60));
    // A successful run comes first so that face_num is above zero; the failing run then has to
    // reset it rather than leave the earlier faces standing.
    ASSERT_EQ(center_face_network_process(net, image), 0);
    EXPECT_GT(net->face_num, 0);
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    EXPECT_EQ(center_face_network_process(net, image), -1);
    EXPECT_EQ(net->face_num, 0);
    unsetenv("VONTUK_FAIL_OUTPUT");
    // Fails an earlier step, handing over the image, after the output failure has been lifted so
    // that the two cannot be confused.
    setenv("VONTUK_FAIL_INPUT", "5", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(center_face_network_process(net, image), -1);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("_module_input_set error"), std::string::npos);
    unsetenv("VONTUK_FAIL_INPUT");
    center_face_network_deinit(net);
}

TEST_F(CenterFace, RefusesMapsShorterThanTheGrid) {
    vontuk::ModelBuilder b;
    b.Input(nntest::ImageSpec(3, 288, 512, NN_TENSOR_UINT8));
    // The first three maps are complete, so the refusal must come from the fourth: 10 x 72 x 128 =
    // 92160 values are required and 9 channels give 82944.
    const int channels[4] = {1, 2, 2, 9};  // one landmark channel short
    for (int c : channels)
        b.Output(nntest::OutputSpec(c, 72, 128, 0.05f, 0),
                 {std::vector<float>(static_cast<size_t>(c) * 72 * 128, 0)});
    WriteModel("face_detect512.nb", b);
    testing::internal::CaptureStdout();
    EXPECT_EQ(center_face_network_init(0, nntest::kModelDir), nullptr);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("the output[3] must hold 92160 8-bit values"), std::string::npos) << out;
    EXPECT_NE(out.find(" face network init failed"), std::string::npos) << out;
}

}  // namespace
