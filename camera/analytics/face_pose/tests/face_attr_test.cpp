// Face attributes on fixture models: the mapping of the classifier outputs,
// the networks' output conversion and init checks, the 136 x 136 alignment
// behind the 224 input against a numpy Umeyama with cv2.warpAffine, and the
// per-track smoother frame by frame.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "face_attr.h"
#include "face_fixture.h"
#include "face_net_fixture.h"
#include "face_pipeline.h"
#include "qvo_iva_face.h"

namespace {

using facetest::AttrRun;

// Ends the capture opened by CaptureStdout and returns its text, so each call needs its own
// CaptureStdout before it. Some tests call it just to close the capture and drop the text.
std::string Captured() {
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// ---- output mapping ----

struct Outputs {
    // One bin per year of age, 0 to 100. The defaults here decode to gender 1, glass 1, hat 1,
    // mask 0, nose 1 and age 0, so a case sets just the outputs it is about.
    std::vector<float> age = std::vector<float>(101, 0.0f);
    float gender[2] = {0.5f, 0.5f}, glasses[3] = {0, 0, 0}, hat[2] = {0, 0};
    float mask[2] = {0, 0}, nose[2] = {0, 0};
};

// The attribute network's struct gets pointers into o, which is taken by value and outlives the
// decode call. A false flag passes a null network, and the attributes of that network then keep
// the values a new attrib starts with.
qvo_iva_face_attrib_t Decode(Outputs o, bool att = true, bool mask = true, bool nose = true) {
    face_attv2_network_t a;
    a.age_prob = o.age.data();
    a.gender_prob = o.gender;
    a.glasses_prob = o.glasses;
    a.hat_prob = o.hat;
    face_maskdet_network_t m;
    m.prob[0] = o.mask[0];
    m.prob[1] = o.mask[1];
    face_nosedet_network_t n;
    n.prob[0] = o.nose[0];
    n.prob[1] = o.nose[1];
    qvo_iva_face_attrib_t attrib;
    face_attv2_decode(att ? &a : nullptr, mask ? &m : nullptr, nose ? &n : nullptr, attrib);
    return attrib;
}

TEST(FaceAttrDecode, OutputsGiveTheirAttributes) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*set)(Outputs &);
        int gender, glass, hat, mask, nose;
        float age;
    };
    // Expected values run gender, glass, hat, mask, nose, age. Gender is 0 only above 0.7. For
    // glasses a tie goes to the earlier output, and outputs 0, 1, 2 are reported as 1, 0, 2. In
    // the last row bin 90 at exactly 0.005 is dropped and bin 20 gives 20 x 0.006 = 0.12; counting
    // bin 90 would add 0.45.
    const Case cases[] = {
        {"one-hot age 37, gender 0.9", [](Outputs &o) { o.age[37] = 1, o.gender[0] = 0.9f; }, 0, 1, 1, 0, 1,
         37},
        {"gender exactly 0.7", [](Outputs &o) { o.gender[0] = 0.7f; }, 1, 1, 1, 0, 1, 0},
        {"glasses 0.5 0.5 0.2", [](Outputs &o) { o.glasses[0] = o.glasses[1] = 0.5f, o.glasses[2] = 0.2f; },
         1, 1, 1, 0, 1, 0},
        {"glasses 0.2 0.5 0.5", [](Outputs &o) { o.glasses[0] = 0.2f, o.glasses[1] = o.glasses[2] = 0.5f; },
         1, 0, 1, 0, 1, 0},
        {"glasses largest third", [](Outputs &o) { o.glasses[2] = 0.6f; }, 1, 2, 1, 0, 1, 0},
        {"hat second larger, mask first larger, nose first larger",
         [](Outputs &o) { o.hat[1] = 0.6f, o.mask[0] = 0.6f, o.nose[0] = 0.6f; }, 1, 1, 0, 1, 0, 0},
        // At or below 0.005 a bin is noise.
        {"bins at the floor", [](Outputs &o) { o.age[90] = 0.005f, o.age[20] = 0.006f; }, 1, 1, 1, 0, 1,
         0.12f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outputs o;
        c.set(o);
        const qvo_iva_face_attrib_t a = Decode(o);
        EXPECT_EQ(a.gender, c.gender);
        EXPECT_EQ(a.glass, c.glass);
        EXPECT_EQ(a.hat, c.hat);
        EXPECT_EQ(a.mask, c.mask);
        EXPECT_EQ(a.nose, c.nose);
        EXPECT_NEAR(a.age, c.age, 1e-4);
    }
    Outputs flat;
    // Each bin lies above the noise floor, so all of them count: the ages 0 to 100 add up to 5050,
    // and 5050 x 0.0099 = 49.995.
    flat.age.assign(101, 0.0099f);
    EXPECT_NEAR(Decode(flat).age, 50, 0.1);
    // A disabled network leaves its attributes as they were.
    const qvo_iva_face_attrib_t none = Decode(flat, false, false, false);
    EXPECT_EQ(none.gender, -1);
    EXPECT_EQ(none.age, -1);
    EXPECT_EQ(none.mask, -1);
    EXPECT_EQ(none.nose, -1);
}

TEST(FaceAttrDecode, FastExponentialAndSoftmax) {
    EXPECT_EQ(face_fast_exp(0), 1.0f);
    for (float x : {-6.0f, -1.0f, -0.3f, 0.4f, 1.0f, 5.0f}) {
        // A single value may be 2 percent off, but the values at x and -x must multiply to 1 far
        // more closely, so their errors have to cancel.
        EXPECT_NEAR(face_fast_exp(x) / std::exp(x), 1.0, 0.02) << x;
        EXPECT_NEAR(face_fast_exp(x) * face_fast_exp(-x), 1.0, 1e-6) << x;
    }
    float pair[2] = {0, 0};
    face_softmax(pair, 2);
    EXPECT_FLOAT_EQ(pair[0], 0.5f);
    EXPECT_FLOAT_EQ(pair[1], 0.5f);
    float three[3] = {1, 2, 3};
    face_softmax(three, 3);
    // The sum is held to 1e-6 although the exponential is approximate, because normalising removes
    // a common error; the single share, about 0.665, gets the wider 0.01.
    EXPECT_NEAR(three[0] + three[1] + three[2], 1.0, 1e-6);
    EXPECT_NEAR(three[2], std::exp(3.0) / (std::exp(1.0) + std::exp(2.0) + std::exp(3.0)), 0.01);
}

// ---- networks ----

class FaceAttrNetworks : public nntest::NnTest {};

TEST_F(FaceAttrNetworks, RunsConvertTheOutputs) {
    AttrRun r;
    // Raw scores before the softmax. Gender differs by 3, giving 0.953 for the first value, which
    // is above 0.7 and decodes to 0; hat differs by 2, giving 0.881 for the second, which decodes
    // to 0 as well.
    r.age = facetest::AgeAt(37);
    r.gender = {2, -1};
    r.glasses = {0, 0, 0};
    r.hat = {-1, 1};
    WriteModel("face_attv2.1.nb", facetest::AttrModel({r}));
    // Logit 7: byte 240, above the signed range.
    WriteModel("face_maskdet.nb", facetest::ScoreModel(224, {{7, -1}}));
    WriteModel("face_attv2_nd.nb", facetest::ScoreModel(52, {{-0.5f, 0.25f}}));
    WriteModel("face_stereo_v2.nb", facetest::ScoreModel(224, {{0, 0}}));
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        // Set before the four inits and followed by the deinits at the end of the loop body, so
        // both settings run on networks created under them.
        SetHw(hw);
        face_attv2_network_t *att = face_attv2_network_init(nntest::kModelDir);
        face_maskdet_network_t *mask = face_maskdet_network_init(nntest::kModelDir);
        face_nosedet_network_t *nose = face_nosedet_network_init(nntest::kModelDir);
        face_stereo_network_t *stereo = face_stereo_network_init(nntest::kModelDir);
        ASSERT_TRUE(att && mask && nose && stereo);
        cv::Mat in224(224, 224, CV_8UC3, cv::Scalar::all(9)), in52(52, 52, CV_8UC3, cv::Scalar::all(9));
        ASSERT_EQ(face_attv2_network_process(att, in224), 0);
        ASSERT_EQ(face_maskdet_network_process(mask, in224), 0);
        ASSERT_EQ(face_nosedet_network_process(nose, in52), 0);
        ASSERT_EQ(face_stereo_network_process(stereo, in224), 0);
        EXPECT_NEAR(att->age_prob[37], 1.0f, 1e-6);
        EXPECT_NEAR(att->gender_prob[0], 1 / (1 + std::exp(-3.0)), 0.01);
        EXPECT_NEAR(att->glasses_prob[1], 1 / 3.0, 1e-6);
        EXPECT_NEAR(att->hat_prob[1], 1 / (1 + std::exp(-2.0)), 0.01);
        // Scores as the network gives them, no softmax.
        EXPECT_FLOAT_EQ(mask->prob[0], 7);
        EXPECT_FLOAT_EQ(mask->prob[1], -1);
        EXPECT_FLOAT_EQ(nose->prob[0], -0.5f);
        EXPECT_FLOAT_EQ(nose->prob[1], 0.25f);
        // Equal scores of 0 come back as 0.5 each, so this network applies a softmax where the
        // mask and nose networks do not.
        EXPECT_FLOAT_EQ(stereo->prob[0], 0.5f);
        EXPECT_FLOAT_EQ(stereo->prob[1], 0.5f);
        qvo_iva_face_attrib_t a;
        face_attv2_decode(att, mask, nose, a);
        // The exact 37 relies on the noise floor: the softmax leaves the other bins tiny but not
        // zero, and they must not add to the sum.
        EXPECT_EQ(a.age, 37);
        EXPECT_EQ(a.gender, 0);
        EXPECT_EQ(a.glass, 1);
        EXPECT_EQ(a.hat, 0);
        EXPECT_EQ(a.mask, 1);
        EXPECT_EQ(a.nose, 1);
        // An input of another size is refused; a failed run loses the model.
        testing::internal::CaptureStdout();
        EXPECT_EQ(face_nosedet_network_process(nose, in224), -1);
        // The same network still runs after the refusal, so a wrong size, unlike a failed run,
        // costs it nothing.
        EXPECT_EQ(face_nosedet_network_process(nose, in52), 0);
        setenv("VONTUK_FAIL_OUTPUT", "1", 1);
        EXPECT_EQ(face_nosedet_network_process(nose, in52), -1);
        // The forced failure is lifted before the next call, so the second -1 comes from the state
        // the network is left in and not from the variable.
        unsetenv("VONTUK_FAIL_OUTPUT");
        EXPECT_EQ(face_nosedet_network_process(nose, in52), -1);
        EXPECT_NE(Captured().find("face_attv2_nd network run fail"), std::string::npos);
        EXPECT_EQ(face_attv2_network_process(nullptr, in224), -1);
        face_attv2_network_deinit(att);
        face_maskdet_network_deinit(mask);
        face_nosedet_network_deinit(nose);
        face_stereo_network_deinit(stereo);
    }
    face_stereo_network_deinit(nullptr);
}

TEST_F(FaceAttrNetworks, ModelsWithShortOutputsAreRefused) {
    AttrRun r;
    r.age = facetest::AgeAt(1);
    struct Case {
        const char *file;
        vontuk::ModelBuilder model;
        const char *message;
        // Reports whether init returned a network. A function pointer lets one table cover four
        // init functions with different return types.
        bool (*init)();
    };
    auto att = [] { return face_attv2_network_init(nntest::kModelDir) != nullptr; };
    // The second argument of AttrModel gives the length of each output and the last one the input
    // side; the last argument of ScoreModel is its output length. Each row breaks one of these and
    // names the text that must be printed for it.
    const Case cases[] = {
        {"face_attv2.1.nb", facetest::AttrModel({r}, {100, 2, 3, 2}),
         "output[0] holds 100 values, 101 expected", att},
        {"face_attv2.1.nb", facetest::AttrModel({r}, {101, 2, 2, 2}), "output[2] holds 2 values, 3 expected",
         att},
        {"face_attv2.1.nb", facetest::AttrModel({r}, {101, 2, 3, 1}), "output[3] holds 1 values, 2 expected",
         att},
        {"face_attv2.1.nb", facetest::AttrModel({r}, {101, 2, 3, 2}, 112), "the input is 112x112, 224x224",
         att},
        {"face_maskdet.nb", facetest::ScoreModel(224, {{0}}, 1), "output[0] holds 1 values, 2 expected",
         [] { return face_maskdet_network_init(nntest::kModelDir) != nullptr; }},
        {"face_attv2_nd.nb", facetest::ScoreModel(52, {{0}}, 1), "output[0] holds 1 values, 2 expected",
         [] { return face_nosedet_network_init(nntest::kModelDir) != nullptr; }},
        {"face_stereo_v2.nb", facetest::ScoreModel(224, {{0}}, 1), "output[0] holds 1 values, 2 expected",
         [] { return face_stereo_network_init(nntest::kModelDir) != nullptr; }},
        {"face_stereo_v2.nb", facetest::ScoreModel(224, {{0}}, 1025), "holds 1025 values, at most 1024",
         [] { return face_stereo_network_init(nntest::kModelDir) != nullptr; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        WriteModel(c.file, c.model);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.init());
        const std::string out = Captured();
        // Two messages are required: the precise reason from the row, and the general one that the
        // creation failed.
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("network create fail"), std::string::npos) << out;
    }
    // Longer outputs are fine: only the counts the decoders read are used.
    WriteModel("face_attv2.1.nb", facetest::AttrModel({r}, {120, 4, 5, 3}));
    face_attv2_network_t *wide = face_attv2_network_init(nntest::kModelDir);
    ASSERT_NE(wide, nullptr);
    cv::Mat in(224, 224, CV_8UC3, cv::Scalar::all(1));
    EXPECT_EQ(face_attv2_network_process(wide, in), 0);
    EXPECT_NEAR(wide->age_prob[1], 1.0f, 1e-6);
    face_attv2_network_deinit(wide);
}

// ---- inference through a handle ----

// 106 fine landmarks of a face in the box (200, 150, 160, 160): the five the
// alignment reads at a slightly turned face, the rest at the box centre.
std::vector<cv::Point2f> Landmarks106(double turn = 0.15) {
    // (280, 230) is the centre of the box: 200 + 160 / 2 and 150 + 160 / 2.
    std::vector<cv::Point2f> p(106, cv::Point2f(280, 230));
    const cv::Point2f five[5] = {
        {62.3f, 75.7f}, {85.5f, 63.5f}, {68.0f, 83.7f}, {53.5f, 104.4f}, {82.7f, 104.2f}};
    // Pairs up with five by position. InputMatchesTheNumpyReference passes the same indices in the
    // same order to the reference script, so the two lists must change together.
    const int at[5] = {34, 88, 86, 52, 61};
    for (int i = 0; i < 5; ++i) {
        // Scales by 1.3 about (68, 85); the next step turns the result by turn radians and moves
        // it to the box centre. With turn 0 the first point (62.3, 75.7) becomes (-7.41, -12.09)
        // and lands at (272.59, 217.91).
        const double x = (five[i].x - 68) * 1.3, y = (five[i].y - 85) * 1.3;
        p[static_cast<size_t>(at[i])] =
            cv::Point2f(static_cast<float>(280 + x * std::cos(turn) - y * std::sin(turn)),
                        static_cast<float>(230 + x * std::sin(turn) + y * std::cos(turn)));
    }
    return p;
}

// Shared by the landmark model of SetUp and by Node: the model's values are built for this box, so
// a face with another box needs landmarks of its own, as QualityGate supplies them.
const cv::Rect2f kBox(200, 150, 160, 160);

// Runs the attribute stage on a real handle. SetUp writes the models, a test may replace some of
// them, and Init then loads them, so a WriteModel after Init comes too late for that handle.
// TearDown releases the handle and checks that nothing stays registered.
class FaceAttrStage : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        // A value inherited from the shell would otherwise be able to change how often the stage
        // infers.
        unsetenv("FACE_ATTV2_UPDATE_STEPS");
        WriteModel(facetest::V2ModelFile(1), facetest::V2Model(1, {{}}));
        WriteModel("face_landmark_5.16.nb",
                   facetest::LandmarkModel({facetest::LandmarkValuesFor(kBox, Landmarks106())}));
        AttrRun r;
        r.age = facetest::AgeAt(37);
        r.gender = {2, -1};
        r.glasses = {0, 0, 0};
        r.hat = {-1, 1};
        WriteModel("face_attv2.1.nb", facetest::AttrModel({r}));
        // The first mask score and the second nose score are the larger ones, so both attributes
        // decode to 1 when their networks run.
        WriteModel("face_maskdet.nb", facetest::ScoreModel(224, {{1, -1}}));
        WriteModel("face_attv2_nd.nb", facetest::ScoreModel(52, {{-1, 1}}));
        frame_.create(480, 640, CV_8UC3);
        cv::randu(frame_, cv::Scalar::all(0), cv::Scalar::all(255));
        // Smoothing the noise makes neighbouring pixels alike, so a tiny difference in sampling
        // position stays within the tolerances of the comparison with the reference.
        cv::GaussianBlur(frame_, frame_, cv::Size(9, 9), 3);
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            EXPECT_EQ(qvo_iva_face_deinit(handle_), 0);
        }
        // Asked after the deinit: -1 is the answer once the registry is gone, so a leftover from
        // this test is reported here and not in the next one.
        EXPECT_EQ(face_registry_slot_count(FACE_SLOT_DETECT, nullptr), -1) << "registry left behind";
        NnTest::TearDown();
    }
    // Keeps the handle in handle_ for TearDown, so call it once per test: a second call would
    // overwrite the first handle. On failure it returns null, which the tests assert against.
    qvo_iva_face_struct *Init(int att = 1, int mask = 0, int nose = 0, int landmark = 1) {
        qvo_iva_face_param_t p;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        // The tests put track ids on the nodes themselves.
        p.tracking_enable = 0;
        p.fatt_enable = att;
        p.fmask_det_enable = mask;
        p.fnose_det_enable = nose;
        p.landmark_enable = landmark;
        handle_ = qvo_iva_face_init(&p);
        return handle_;
    }
    // Reads the current parameters first, so that a change leaves the others as Init set them.
    void SetParam(void (*change)(qvo_iva_face_param_t &)) {
        qvo_iva_face_param_t p;
        ASSERT_EQ(qvo_iva_face_param_get(handle_, &p), 0);
        change(p);
        ASSERT_EQ(qvo_iva_face_param_set(handle_, &p), 0);
    }
    // The defaults pass the quality gate: a 160-pixel box with quality 0.9. Keypoints stay empty,
    // which makes the stage run the landmark network unless a test fills them in.
    static qvo_iva_face_node_t Node(int track_id = 7, float quality = 0.9f) {
        qvo_iva_face_node_t n;
        n.face_rect = kBox;
        n.track_id = track_id;
        n.quality = quality;
        return n;
    }
    qvo_iva_face_struct *handle_ = nullptr;
    cv::Mat frame_;
};

TEST_F(FaceAttrStage, InputMatchesTheNumpyReference) {
    ASSERT_NE(Init(1, 0, 1), nullptr);
    FaceAttV2Infer infer(handle_);
    for (double turn : {0.0, 0.15, -0.4}) {
        SCOPED_TRACE(turn);
        qvo_iva_face_node_t node = Node();
        // Turn 0.15 is the set built into the landmark model by SetUp, so that round checks the
        // path through the network while the other two check given landmarks.
        if (turn != 0.15)  // given landmarks: the landmark network does not run
            node.keypoints = Landmarks106(turn);
        ASSERT_EQ(infer.infer(frame_, node, 0, 0), 0);
        ASSERT_EQ(node.keypoints.size(), 106u);
        EXPECT_EQ(node.attrib.age, 37);
        EXPECT_EQ(node.attrib.nose, 1);
        EXPECT_EQ(node.attrib.mask, -1);  // its network is off
        // Inputs, last first: nose 52 x 52, then the attribute network's 224.
        std::vector<uint8_t> nose(52 * 52 * 3 + 1), input(224 * 224 * 3 + 1);
        EXPECT_EQ(vontuk_standin_input(0, nose.data(), static_cast<int>(nose.size())), 52 * 52 * 3);
        ASSERT_EQ(vontuk_standin_input(1, input.data(), static_cast<int>(input.size())), 224 * 224 * 3);
        const std::string dir = root_.path();
        cv::imwrite(dir + "/frame.png", frame_);
        // Drops the spare last byte of the buffer, leaving exactly 224 x 224 x 3 = 150528 bytes
        // for the script.
        ipctest::WriteFile(dir + "/input.bin", std::string(input.begin(), input.end() - 1));
        std::string line = "attr " + dir + "/frame.png " + dir + "/input.bin";
        for (int i : {34, 88, 86, 52, 61})
            line += " " + std::to_string(node.keypoints[i].x) + " " + std::to_string(node.keypoints[i].y);
        ipctest::WriteFile(dir + "/case.txt", line + "\n");
        int status = -1;
        const std::string out =
            ipctest::Shell("/usr/bin/python3 " FACE_NET_REFERENCE " < " + dir + "/case.txt 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream in(out);
        double largest = 99, mean = 99;
        in >> largest >> mean;
        // The two limits work together: an offset of one level over the whole image would pass the
        // first but fail the second.
        EXPECT_LE(largest, 2) << out;
        EXPECT_LT(mean, 0.5) << out;
    }
}

TEST_F(FaceAttrStage, LandmarkSetsOfOtherSizesGiveNothing) {
    ASSERT_NE(Init(1, 1, 0), nullptr);
    FaceAttV2Infer infer(handle_);
    // 105 and 107 are the direct neighbours of the accepted 106, so neither a shorter nor a longer
    // set may slip through.
    for (size_t count : {68u, 105u, 107u}) {
        SCOPED_TRACE(count);
        qvo_iva_face_node_t node = Node();
        node.keypoints.assign(count, cv::Point2f(280, 230));
        testing::internal::CaptureStdout();
        EXPECT_EQ(infer.infer(frame_, node, 0, 0), 1);
        EXPECT_NE(Captured().find("\"face attv2 preprocess failed\""), std::string::npos);
        EXPECT_EQ(node.attrib.age, -1);
        // The mask network takes no attributes from such a face either: the failed preprocessing
        // stops the run before both networks.
        EXPECT_EQ(node.attrib.mask, -1);
    }
    // No handle: refused.
    FaceAttV2Infer bare;
    qvo_iva_face_node_t node = Node();
    testing::internal::CaptureStdout();
    EXPECT_EQ(bare.infer(frame_, node, 0, 0), 1);
    EXPECT_NE(Captured().find("\"iva_face_handle is NULL, please init first\""), std::string::npos);
}

TEST_F(FaceAttrStage, WithoutTheLandmarkNetworkNoAttributes) {
    // Mask only, landmarks off: no landmark network is loaded.
    ASSERT_NE(Init(0, 1, 0, 0), nullptr);
    // Starts as true so that the false asserted below has to come from the call.
    bool loaded = true;
    face_registry_slot_count(FACE_SLOT_LANDMARK, &loaded);
    ASSERT_FALSE(loaded);
    FaceAttV2Infer infer(handle_);
    qvo_iva_face_node_t node = Node();
    // Valid landmarks are given, so the refusal that follows is due to the missing network and not
    // to the set's size.
    node.keypoints = Landmarks106();
    testing::internal::CaptureStdout();
    EXPECT_EQ(infer.infer(frame_, node, 0, 0), 1);
    Captured();
    EXPECT_EQ(node.attrib.mask, -1);
    // Through the pipeline's stage, too.
    std::vector<qvo_iva_face_node_t> faces = {node};
    testing::internal::CaptureStdout();
    handle_->att_classifier->classify(frame_, faces, 1, 0, 1);
    Captured();
    EXPECT_EQ(faces[0].attrib.mask, -1);
}

// ---- smoothing ----

TEST_F(FaceAttrStage, UpdateStepInfersOnEveryThirdQualifyingFrame) {
    // Each run a new age, so that replays show which inference they repeat.
    std::vector<AttrRun> runs;
    // The runs are used in order, one per inference: 20 at frame 1, 40 at frame 4, 60 at frame 7.
    for (int age : {20, 40, 60}) {
        AttrRun r;
        r.age = facetest::AgeAt(age);
        r.gender = {2, -1};
        r.glasses = {1, 0, 0};
        r.hat = {1, 0};
        runs.push_back(r);
    }
    WriteModel("face_attv2.1.nb", facetest::AttrModel(runs));
    ASSERT_NE(Init(), nullptr);
    SetParam([](qvo_iva_face_param_t &p) {
        p.fatt_update_steps = 3;
        p.fatt_smooth_enable = 0;
    });
    FaceAttV2Classifer &stage = *handle_->att_classifier;
    // Frames 1 to 8; frame 8 fails the quality gate and neither infers nor
    // replays.
    const float want_age[] = {20, 20, 20, 40, 40, 40, 60, -5};
    for (int f = 1; f <= 8; ++f) {
        SCOPED_TRACE(f);
        std::vector<qvo_iva_face_node_t> faces = {Node(7, f == 8 ? 0.05f : 0.9f)};
        faces[0].keypoints = Landmarks106();
        // A value that neither an inference nor the default of -1 produces, so an untouched face
        // can be told from a written one.
        faces[0].attrib.age = -5;
        // An inference shows as a rise in the number of inputs set. This works because the
        // landmarks are given: the landmark network would set an input too.
        const int before = vontuk_standin_calls("cvx_module_input_set");
        stage.classify(frame_, faces, 0, 0, 0);
        const bool inferred = vontuk_standin_calls("cvx_module_input_set") > before;
        EXPECT_EQ(inferred, f == 1 || f == 4 || f == 7);
        EXPECT_EQ(faces[0].attrib.age, want_age[f - 1]);
    }
    // Smoothing off: the queue holds the two replays of the last inference.
    EXPECT_EQ(stage.history[7].pending.size(), 2u);
    // A face without a track is left alone.
    std::vector<qvo_iva_face_node_t> untracked = {Node(-1)};
    stage.classify(frame_, untracked, 1, 0, 0);
    EXPECT_EQ(untracked[0].attrib.age, -1);
    // Such a face must not even create an entry, since all untracked faces would share the id -1.
    EXPECT_EQ(stage.history.count(-1), 0u);
}

TEST_F(FaceAttrStage, QualityGate) {
    ASSERT_NE(Init(), nullptr);
    SetParam([](qvo_iva_face_param_t &p) { p.fatt_update_steps = 1; });
    struct Case {
        const char *what;
        float side, quality;
        bool attributes;
    };
    // The quality is scaled by half the width over 48, at most 1, and must reach 0.1: 0.3 x 10 /
    // 48 = 0.0625 fails, 0.3 x 20 / 48 = 0.125 passes. For the large face the factor is capped, or
    // 0.09 x 80 / 48 = 0.15 would pass.
    const Case cases[] = {
        {"20-pixel face of 0.3: 0.3 x 10 / 48 is below 0.1", 20, 0.3f, false},
        {"large face of 0.09", 160, 0.09f, false},
        {"large face of 0.1", 160, 0.1f, true},
        {"40-pixel face of 0.3: 0.3 x 20 / 48 passes", 40, 0.3f, true},
    };
    int track = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new track for each case, so no history or queued replay of an earlier row can fill in
        // the attributes.
        std::vector<qvo_iva_face_node_t> faces = {Node(track++, c.quality)};
        faces[0].face_rect.width = c.side;
        faces[0].keypoints = Landmarks106();
        handle_->att_classifier->classify(frame_, faces, 1, 0, 0);
        EXPECT_EQ(faces[0].attrib.age, c.attributes ? 37 : -1);
        // A rejected face leaves no history entry behind.
        EXPECT_EQ(handle_->att_classifier->history.count(faces[0].track_id), c.attributes ? 1u : 0u);
    }
}

TEST_F(FaceAttrStage, StatesFollowTheInferencesFrameByFrame) {
    // Gender 0, 1, 1 (first values 0.95, 0.05, 0.05) and hat 1, 0, 0; mask
    // seen, not seen, seen; age 40, 30, 30.
    std::vector<AttrRun> runs;
    // The second score is 0, so 3 gives 0.953 and decodes to gender 0, while -3 gives 0.047 and
    // decodes to 1.
    const float gender0[] = {3, -3, -3};
    const float hat0[] = {1, -1, -1};
    const int age[] = {40, 30, 30};
    for (int i = 0; i < 3; ++i) {
        AttrRun r;
        r.age = facetest::AgeAt(age[i]);
        r.gender = {gender0[i], 0};
        r.glasses = {0, 0, 3};  // glasses 2
        r.hat = {hat0[i], 0};
        runs.push_back(r);
    }
    WriteModel("face_attv2.1.nb", facetest::AttrModel(runs));
    WriteModel("face_maskdet.nb", facetest::ScoreModel(224, {{1, 0}, {0, 1}, {1, 0}}));
    ASSERT_NE(Init(1, 1, 0), nullptr);
    SetParam([](qvo_iva_face_param_t &p) { p.fatt_update_steps = 1; });
    // The first five fields are the smoothed states kept in the history, the rest what the face
    // reports after the thresholds.
    struct State {
        float gender, hat, age, glass, mask;
        int gender_out, hat_out, glass_out, mask_out;
        float age_out;
    };
    // State and report can differ: gender 0.4 is still reported as 0 and turns to 1 at 0.64, and
    // hat 0.7 is already reported as 0 because a hat needs more than half. Mask 0.335 stays 0
    // although the third inference saw a mask.
    const State want[] = {
        // A new track takes the raw values.
        {0, 1, 40, 2, 1, 0, 1, 2, 1, 40},
        // 0.6 x 0 + 0.4 x 1; 0.7 x 1; 0.7 x 40 + 0.3 x 30; 0.7 x 2 + 0.3 x 2; 0.05 x 1.
        {0.4f, 0.7f, 37, 2, 0.05f, 0, 0, 2, 0, 37},
        // 0.64; 0.49; 34.9; 2; 0.3 + 0.7 x 0.05.
        {0.64f, 0.49f, 34.9f, 2, 0.335f, 1, 0, 2, 0, 34.9f},
    };
    FaceAttV2Classifer &stage = *handle_->att_classifier;
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        // A fresh node in each round, so what carries over from frame to frame is the history of
        // track 9 alone.
        std::vector<qvo_iva_face_node_t> faces = {Node(9)};
        faces[0].keypoints = Landmarks106();
        stage.classify(frame_, faces, 1, 0, 1);
        const face_attv2_his_t &h = stage.history[9];
        const State &w = want[f];
        EXPECT_NEAR(h.gender, w.gender, 1e-5);
        EXPECT_NEAR(h.hat, w.hat, 1e-5);
        EXPECT_NEAR(h.age, w.age, 1e-4);
        EXPECT_NEAR(h.glass, w.glass, 1e-5);
        EXPECT_NEAR(h.mask, w.mask, 1e-5);
        // With one update step each frame infers, so nothing is queued for replay.
        EXPECT_TRUE(h.pending.empty());
        const qvo_iva_face_attrib_t &a = faces[0].attrib;
        EXPECT_EQ(a.gender, w.gender_out);
        EXPECT_EQ(a.hat, w.hat_out);
        EXPECT_EQ(a.glass, w.glass_out);
        EXPECT_EQ(a.mask, w.mask_out);
        EXPECT_NEAR(a.age, w.age_out, 1e-4);
    }
}

TEST(FaceAttrSmoother, Blends) {
    FaceAttV2Smoother s;
    qvo_iva_face_node_t node;
    node.track_id = 4;
    // Hat seen at every inference from state 0: reported from the fifth.
    const float hat[] = {0.3f, 0.51f, 0.657f, 0.7599f, 0.83193f};
    for (int i = 0; i < 5; ++i) {
        // Set again in each round because the smoothing overwrites it with the reported value.
        node.attrib.hat = 1;
        const float r = s.hat_smoothing(node);
        EXPECT_NEAR(r, hat[i], 1e-5) << i;
        EXPECT_EQ(node.attrib.hat, i == 4 ? 1 : 0) << i;
        // hat_smoothing returns the new state without storing it; without this line each round
        // would start from 0 and give 0.3.
        s.history[4].hat = r;
    }
    s.history[4].age = 30;
    node.attrib.age = 37.9f;
    // The measured age is cut to whole years before blending: 0.7 x 30 + 0.3 x 37 = 32.1, where
    // 37.9 would give 32.37.
    EXPECT_NEAR(s.age_smoothing(node), 32.1f, 1e-4);
    EXPECT_NEAR(node.attrib.age, 32.1f, 1e-4);
    struct Gender {
        float h;
        int x, out;
        float r;
    };
    // The old state weighs 0.6: 0.6 x 0.6 = 0.36 is reported as 0, while 0.6 x 1 = 0.6 still gives
    // 1 although the new measurement is 0.
    for (const Gender &g : {Gender{0.6f, 0, 0, 0.36f}, Gender{1, 0, 1, 0.6f}}) {
        s.history[4].gender = g.h;
        node.attrib.gender = g.x;
        EXPECT_NEAR(s.gender_smoothing(node), g.r, 1e-6);
        EXPECT_EQ(node.attrib.gender, g.out);
    }
    // Nose: -1 (never measured) changes nothing.
    s.history[4].nose = 0.5f;
    node.attrib.nose = -1;
    EXPECT_EQ(s.nose_smoothing(node), -1);
    EXPECT_EQ(s.history[4].nose, 0.5f);
    EXPECT_EQ(node.attrib.nose, -1);
    node.attrib.nose = 1;
    // 0.7 x 0.5 + 0.3 x 1 = 0.65. The state was left at 0.5 by the unmeasured call before.
    EXPECT_NEAR(s.nose_smoothing(node), 0.65f, 1e-6);
    EXPECT_NEAR(s.history[4].nose, 0.65f, 1e-6);  // stored at once
    EXPECT_EQ(node.attrib.nose, 1);
    // Mask reported at once above 2/7, dropped at once.
    s.history[4].mask = 0.3f;
    node.attrib.mask = 1;
    // A seen mask gives 0.3 + 0.7 x state, which passes 0.5 when the state is above 2/7: here 0.3
    // + 0.21 = 0.51.
    EXPECT_NEAR(s.mask_smoothing(node), 0.51f, 1e-6);
    EXPECT_EQ(node.attrib.mask, 1);
    s.history[4].mask = 0.9f;
    node.attrib.mask = 0;
    // An unseen mask keeps just 0.05 of the state, 0.05 x 0.9 = 0.045, so even a high state falls
    // below the threshold in one step.
    EXPECT_NEAR(s.mask_smoothing(node), 0.045f, 1e-6);
    EXPECT_EQ(node.attrib.mask, 0);
}

TEST_F(FaceAttrStage, HistoryOverTwoThousandTracksLosesTheLowestIds) {
    ASSERT_NE(Init(), nullptr);
    FaceAttV2Classifer &stage = *handle_->att_classifier;
    // One entry more than the 2000 that are allowed, which is what sets off the trim.
    for (int id = 1; id <= 2001; ++id)
        stage.history[id].age = static_cast<float>(id);
    // A face that fails the quality gate: the trim comes first.
    std::vector<qvo_iva_face_node_t> faces = {Node(5000, 0.0f)};
    stage.classify(frame_, faces, 1, 0, 0);
    // The trim removes 200 entries at once and not just the one in excess: 2001 - 200 = 1801, with
    // ids 201 to 2001 left. The rejected track 5000 adds none.
    ASSERT_EQ(stage.history.size(), 1801u);
    EXPECT_EQ(stage.history.begin()->first, 201);
    EXPECT_EQ(stage.history.rbegin()->first, 2001);
    // 2000 entries are within the capacity.
    stage.classify(frame_, faces, 1, 0, 0);
    EXPECT_EQ(stage.history.size(), 1801u);
}

}  // namespace
