// The detector families over fixture models: boxes in frame pixels, the
// shared network and its users, the timing lines, records and bad input;
// the fire family's regions and confirmation cycle.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detector_fixture.h"
#include "qvo_iva_detector.h"
#include "qvo_iva_image.h"

namespace {

using dettest::SetCell;

// Serves the member families whose parameter records share these three fields. P{} zeroes the
// rest, so a test sets only what it is about.
template <class P>
P Param(float thresh, int enable = 1, const char *dir = nntest::kModelDir) {
    P p{};
    p.detect_enable = enable;
    p.score_thresh = thresh;
    // snprintf cuts a long folder text to the field and always ends it with a NUL;
    // UnterminatedModelPath has to overwrite the field to get one without.
    snprintf(p.model_path, sizeof(p.model_path), "%s", dir);
    return p;
}

// Runs f with stdout redirected and returns what was printed. GoogleTest allows one stdout capture
// at a time, so f must not call Captured itself. A failed expectation inside f still counts, but
// its text lands in the returned string.
std::string Captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The timing tests use it to prove an exact number of lines, where a plain find would
// accept extra ones.
size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Fixture for the families without a confirmation step. A test writes the model file first, then
// creates the handle, because init is what loads the model.
class DetectorFamily : public nntest::NnTest {
protected:
    // Environment variables belong to the whole process, so a switch left set would change the
    // output of later tests. TearDown also runs after a failed ASSERT has left the test body
    // early.
    void TearDown() override {
        for (const char *v : {"MOUSE_PERFORMANCE_EN", "MOUSE_PERFORMANCE_STEP", "MOUSE_LOG_EN"})
            unsetenv(v);
        NnTest::TearDown();
    }
    // Sets the hardware type and builds the model for the same type. The two must agree, since
    // Model orders the outputs coarsest first for type 0 and finest first for type 2.
    void WriteMouse(int hw, const std::vector<std::vector<SetCell>> &runs, uint32_t packed = NN_TENSOR_INT8) {
        SetHw(hw == 0 ? "0" : "2");
        WriteModel("mouse_detect.nb", dettest::Model(kMouseMember, hw, runs, packed));
    }
    // Starts from a new, empty vector on every call, so it cannot show whether a failed detect
    // keeps old content. Tests of that rule call qvo_iva_mouse_detect directly with their own
    // vector.
    std::vector<qvo_iva_mouse_node_t> Detect(qvo_iva_mouse_struct *h, const cv::Mat &frame, int expect = 0) {
        qvo_iva_object_input_t in{};
        in.frame = frame;
        std::vector<qvo_iva_mouse_node_t> nodes;
        EXPECT_EQ(qvo_iva_mouse_detect(h, &in, &nodes), expect);
        return nodes;
    }
    // cv::Mat takes rows before columns, hence h before w. The colour does not matter: the fixture
    // model returns scripted outputs.
    static cv::Mat Frame(int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 80, 120)); }
};

// The network box (100, 40, 140, 80) in frames of several sizes, on both
// layouts and element types.
TEST_F(DetectorFamily, MouseBoxInFramePixels) {
    struct Case {
        int w, h;
        bool kept;
        cv::Rect2d box;
    };
    // The scale is the larger of w / 512 and h / 288, so the 130 x 288 frame keeps scale 1
    // although it is far narrower than the input. There the box from 100 to 140 is cut at 129,
    // which leaves a width of 29.
    const Case cases[] = {
        {1920, 1080, true, {375, 150, 150, 150}},  // s = 3.75
        {512, 288, true, {100, 40, 40, 40}},       // s = 1: the box itself
        {130, 288, true, {100, 40, 29, 40}},       // past the right edge: ends at width - 1
        {100, 288, false, {}},                     // x at the width: dropped
        {90, 288, false, {}},
    };
    for (int hw : {0, 2}) {
        // The fixture gives unsigned outputs a zero point of 128 and signed ones 0, so both carry
        // the same logits and must give the same box.
        for (uint32_t packed : {NN_TENSOR_INT8, NN_TENSOR_UINT8}) {
            WriteMouse(hw, {{dettest::MouseBoxCell()}}, packed);
            auto p = Param<qvo_iva_mouse_param>(0.5f);
            qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
            ASSERT_NE(h, nullptr);
            // One handle serves all sizes, which shows that the scale is worked out anew for each
            // frame and not kept from the first one.
            for (const Case &c : cases) {
                SCOPED_TRACE(std::to_string(hw) + " " + std::to_string(packed) + " " + std::to_string(c.w));
                auto nodes = Detect(h, Frame(c.w, c.h));
                ASSERT_EQ(nodes.size(), c.kept ? 1u : 0u);
                if (c.kept) {
                    // Exact comparison works because the network box is in whole pixels and 3.75
                    // has an exact binary form: 100 x 3.75 = 375 and 40 x 3.75 = 150.
                    EXPECT_EQ(nodes[0].box, c.box);
                    EXPECT_EQ(nodes[0].label, 0);
                    // The score is objectness times class score. Both logits are 3, so it is
                    // 0.9526 x 0.9526, about 0.907.
                    EXPECT_NEAR(nodes[0].score, 0.9071f, 1e-3);
                }
            }
            // Releasing the only enabled handle also unloads the shared network. Without this the
            // next pass would go on with the old network and not load the model just written.
            EXPECT_EQ(qvo_iva_mouse_deinit(h), 0);
        }
    }
}

// A prepared image is used as it is, with the caller's scale.
TEST_F(DetectorFamily, PreparedImageWithItsScale) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
    qvo_iva_object_input_t in{};
    in.frame = Frame(1280, 720);
    // Differs on purpose from the 2.5 that the 1280 x 720 frame would give. With 2.0 the box
    // starts at x = 200; a scale taken from the frame would put it at 250.
    in.scale = 2.0f;
    in.image = cv::Mat(288, 512, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<qvo_iva_mouse_node_t> nodes;
    ASSERT_EQ(qvo_iva_mouse_detect(h, &in, &nodes), 0);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].box, cv::Rect2d(200, 80, 80, 80));
    // An image of another size cannot be the network input.
    in.image = cv::Mat(100, 100, CV_8UC3);
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_mouse_detect(h, &in, &nodes), -1); });
    EXPECT_NE(out.find("mouse detect network process failed"), std::string::npos) << out;
    // The box of the earlier successful call is still there: a failed detect does not touch the
    // caller's vector in this family.
    EXPECT_EQ(nodes.size(), 1u);
    qvo_iva_mouse_deinit(h);
}

// Every member through its own family: its input size, model and classes.
TEST_F(DetectorFamily, EachMemberReportsItsCell) {
    SetHw("2");
    {
        // Level 3 is the finest of this member's grids, with a step of 4 pixels: cell (100, 60)
        // has its centre at 100.5 x 4 = 402 and 60.5 x 4 = 242.
        WriteModel("cigarette_detect.nb",
                   dettest::Model(kCigaretteMember, 2, {{{3, 0, 100, 60, {0, 0, 0, 0, 3, 3}}}}));
        auto p = Param<qvo_iva_cigarette_param>(0.5f);
        qvo_iva_cigarette_struct *h = qvo_iva_cigarette_init(&p);
        qvo_iva_object_input_t in{};
        in.frame = Frame(2048, 1152);
        std::vector<qvo_iva_cigarette_node_t> nodes;
        ASSERT_EQ(qvo_iva_cigarette_detect(h, &in, &nodes), 0);
        ASSERT_EQ(nodes.size(), 1u);
        // Anchor (8, 8) centred on (402, 242) of the 1024 x 576 input, doubled.
        EXPECT_EQ(nodes[0].box, cv::Rect2d(796, 476, 16, 16));
        qvo_iva_cigarette_deinit(h);
    }
    {
        // One cell-anchor with two class logits, 2 and 1. With objectness 3 the scores are about
        // 0.84 and 0.70, both above 0.5, so the same box is reported once for each class and
        // neither suppresses the other.
        WriteModel("catdog_detect.nb", dettest::Model(kCatdogMember, 2, {{{0, 0, 8, 4, {0, 0, 0, 0, 3, 2, 1}}}}));
        auto p = Param<qvo_iva_catdog_param>(0.5f);
        qvo_iva_catdog_struct *h = qvo_iva_catdog_init(&p);
        qvo_iva_object_input_t in{};
        in.frame = Frame(512, 288);
        std::vector<qvo_iva_catdog_node_t> nodes;
        ASSERT_EQ(qvo_iva_catdog_detect(h, &in, &nodes), 0);
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[0].label, 0);
        EXPECT_EQ(nodes[1].label, 1);
        qvo_iva_catdog_deinit(h);
    }
    {
        // Cell (0, 0) of the coarsest grid is centred on (16, 16), so a box of 52 x 72 reaches
        // over the left and top edges of the frame.
        WriteModel("phone_detect.nb", dettest::Model(kPhoneMember, 2, {{{0, 0, 0, 0, {0, 0, 0, 0, 3, 3}}}}));
        auto p = Param<qvo_iva_phone_param>(0.5f);
        qvo_iva_phone_struct *h = qvo_iva_phone_init(&p);
        qvo_iva_object_input_t in{};
        in.frame = Frame(512, 288);
        std::vector<qvo_iva_phone_node_t> nodes;
        ASSERT_EQ(qvo_iva_phone_detect(h, &in, &nodes), 0);
        ASSERT_EQ(nodes.size(), 1u);
        // (-10, -20, 42, 52): starts left of and above the frame, keeps its size.
        EXPECT_EQ(nodes[0].box, cv::Rect2d(0, 0, 52, 72));
        qvo_iva_phone_deinit(h);
    }
}

TEST_F(DetectorFamily, ExportedDetectReplacesTheVector) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
    qvo_iva_object_input_t in{};
    in.frame = Frame(512, 288);
    // Five stale entries and two detects in a row must still end in one node: results replace the
    // content and are never appended.
    std::vector<qvo_iva_mouse_node_t> nodes(5);
    ASSERT_EQ(qvo_iva_mouse_detect(h, &in, &nodes), 0);
    ASSERT_EQ(qvo_iva_mouse_detect(h, &in, &nodes), 0);
    EXPECT_EQ(nodes.size(), 1u);
    EXPECT_EQ(qvo_iva_mouse_clear(&nodes), 0);
    // Capacity 0, not just size 0, shows that clear gives the memory back. The second call shows
    // that clearing an empty vector also succeeds.
    EXPECT_EQ(nodes.capacity(), 0u);
    EXPECT_EQ(qvo_iva_mouse_clear(&nodes), 0);
    qvo_iva_mouse_deinit(h);
}

TEST_F(DetectorFamily, TimingLinesEveryStepRuns) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    setenv("MOUSE_PERFORMANCE_EN", "1", 1);
    setenv("MOUSE_PERFORMANCE_STEP", "3", 1);
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
    // With a step of 3, runs 3 and 6 print one line for each of the three timed stages, numbered 0
    // to 2. Run 7 shows that printing stops again after the second report.
    for (int run = 1; run <= 7; ++run) {
        SCOPED_TRACE(run);
        std::string out = Captured([&] { Detect(h, Frame(512, 288)); });
        EXPECT_EQ(Count(out, "Mouse  average time diff "), run % 3 == 0 ? 3u : 0u) << out;
        for (int k = 0; run % 3 == 0 && k < 3; ++k)
            EXPECT_NE(out.find("Mouse  average time diff " + std::to_string(k) + " is :"), std::string::npos);
    }
    qvo_iva_mouse_deinit(h);
}

// A step of 0 or less counts as 100.
TEST_F(DetectorFamily, TimingStepZeroCountsAsHundred) {
    // A run without any set cell leaves every objectness at -10, so no box passes the threshold.
    // Detect still succeeds, and such frames count for the timing as well.
    WriteMouse(2, {{}});
    setenv("MOUSE_PERFORMANCE_EN", "1", 1);
    setenv("MOUSE_PERFORMANCE_STEP", "0", 1);
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
    std::string out = Captured([&] {
        for (int run = 0; run < 100; ++run)
            Detect(h, Frame(512, 288));
    });
    // Three lines in 100 runs mean a single report. A step of 1 would give 300 lines, and no
    // report at all would give 0.
    EXPECT_EQ(Count(out, "Mouse  average time diff "), 3u);
    qvo_iva_mouse_deinit(h);
}

TEST_F(DetectorFamily, DisabledHandleUsesTheSharedNetwork) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    // A handle made with detect_enable 0 is valid but loads no network. It can detect only while
    // another handle of the family keeps the shared one alive.
    auto off = Param<qvo_iva_mouse_param>(0.5f, 0);
    qvo_iva_mouse_struct *alone = qvo_iva_mouse_init(&off);
    ASSERT_NE(alone, nullptr);
    std::string out = Captured([&] { Detect(alone, Frame(512, 288), -1); });
    EXPECT_NE(out.find("\"mouse_detect network is NULL, please init first\""), std::string::npos) << out;
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 0);

    auto on = Param<qvo_iva_mouse_param>(0.95f, 1);
    qvo_iva_mouse_struct *enabled = qvo_iva_mouse_init(&on);
    EXPECT_TRUE(Detect(enabled, Frame(512, 288)).empty());   // 0.907 is below 0.95
    // The network is shared but the parameters are not: the same box of score 0.907 fails the
    // other handle's 0.95 and passes this handle's 0.5.
    EXPECT_EQ(Detect(alone, Frame(512, 288)).size(), 1u);    // its own threshold 0.5
    qvo_iva_mouse_struct *second = qvo_iva_mouse_init(&on);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 1);  // one network for the family
    // The network is counted by enabled handles. The first deinit leaves it loaded for the second
    // handle, and the last one unloads it, even though the disabled handle still exists.
    EXPECT_EQ(qvo_iva_mouse_deinit(enabled), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 1);
    EXPECT_EQ(qvo_iva_mouse_deinit(second), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
    // The registry went with the last enabled handle.
    out = Captured([&] { Detect(alone, Frame(512, 288), -1); });
    // The message differs from the one at the start of the test: then the family's registry
    // existed without a network, now the registry itself is gone. The disabled handle must cope
    // with both and can still be released afterwards.
    EXPECT_NE(out.find("\"handle is NULL, please init first\""), std::string::npos) << out;
    EXPECT_EQ(qvo_iva_mouse_deinit(alone), 0);
}

TEST_F(DetectorFamily, ParamSetKeepsThePathAndAppliesTheThreshold) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
    // Changes the path and the threshold together, to show that one is ignored and the other
    // applied within a single successful call. At 1.0 the box of score 0.907 is dropped.
    auto q = Param<qvo_iva_mouse_param>(1.0f, 1, "/elsewhere/");
    EXPECT_EQ(qvo_iva_mouse_param_set(h, &q), 0);
    EXPECT_TRUE(Detect(h, Frame(512, 288)).empty());
    qvo_iva_mouse_param got{};
    // Filled with non-zero bytes so that the string comparison passes only if param_get writes the
    // closing NUL itself.
    memset(got.model_path, 'x', sizeof(got.model_path));
    EXPECT_EQ(qvo_iva_mouse_param_get(h, &got), 0);
    EXPECT_STREQ(got.model_path, nntest::kModelDir);
    EXPECT_EQ(got.score_thresh, 1.0f);
    EXPECT_EQ(got.detect_enable, 1);
    qvo_iva_mouse_deinit(h);
}

// Each null argument must return -1 and name itself in the printed line. The text differs by call:
// detect adds the hint to init first, the others do not.
TEST_F(DetectorFamily, NullHandlesAndRecords) {
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *message;
    };
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    std::vector<qvo_iva_mouse_node_t> nodes(2);
    qvo_iva_object_input_t in{};
    // The calls capture in, nodes and p by reference, so these must outlive the table. Init
    // returns a pointer, which its entry turns into -1 for null so that all entries share one
    // check.
    const Case cases[] = {
        {"detect", [&] { return qvo_iva_mouse_detect(nullptr, &in, &nodes); },
         "\"iva_mouse_handle is NULL, please init first\""},
        {"param_set", [&] { return qvo_iva_mouse_param_set(nullptr, &p); }, "\"iva_mouse_handle is NULL\""},
        {"param_get", [&] { return qvo_iva_mouse_param_get(nullptr, &p); }, "\"iva_mouse_handle is NULL\""},
        {"deinit", [&] { return qvo_iva_mouse_deinit(nullptr); }, "\"iva_mouse_handle is NULL\""},
        {"fire detect", [&] { return qvo_iva_fire_detect(nullptr, nullptr, nullptr); },
         "\"iva_fire_handle is NULL, please init first\""},
        {"fire deinit", [&] { return qvo_iva_fire_deinit(nullptr); }, "\"iva_fire_handle is NULL\""},
        {"phone detect", [&] { return qvo_iva_phone_detect(nullptr, &in, nullptr); },
         "\"iva_phone_handle is NULL, please init first\""},
        {"init", [&] { return qvo_iva_mouse_init(nullptr) == nullptr ? -1 : 0; }, "\"mouse param is NULL\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = 0;
        std::string out = Captured([&] { rc = c.call(); });
        EXPECT_EQ(rc, -1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // Detect with a null handle was given this vector, and its two entries are still there.
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_EQ(qvo_iva_mouse_clear(nullptr), -1);
}

// Models that set-up refuses, and folders it cannot use: no network, detect fails.
TEST_F(DetectorFamily, RefusedSetUps) {
    struct Case {
        const char *what;
        vontuk::ModelBuilder model;
        const char *dir;
        const char *message;
    };
    // The fixture's last two arguments are the number of outputs and the rows cut from each. The
    // coarsest grid is 16 x 9 with 18 channels, 2592 values; one row less leaves 2304. Type 2
    // returns the coarsest grid last, hence output[2].
    const Case cases[] = {
        {"two outputs", dettest::Model(kMouseMember, 2, {{}}, NN_TENSOR_INT8, 0.05f, 2), nntest::kModelDir,
         "the model has 2 outputs, 3 expected"},
        {"short output", dettest::Model(kMouseMember, 2, {{}}, NN_TENSOR_INT8, 0.05f, 0, 1), nntest::kModelDir,
         "the output[2] holds 2304 values of format 3, 2592 8-bit values expected"},
        {"no trailing slash", dettest::Model(kMouseMember, 2, {{}}), "/etc/qvo_nndata", "CHECK PTR 3"},
    };
    SetHw("2");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteModel("mouse_detect.nb", c.model);
        auto p = Param<qvo_iva_mouse_param>(0.5f, 1, c.dir);
        qvo_iva_mouse_struct *h = nullptr;
        std::string out = Captured([&] { h = qvo_iva_mouse_init(&p); });
        // A refused model does not make init fail: the caller gets a handle and even the success
        // line. The missing network shows up only in the set-up messages and when detect returns
        // -1.
        ASSERT_NE(h, nullptr);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_NE(out.find("mouse_detect_network_init CHECK PTR"), std::string::npos) << out;
        EXPECT_NE(out.find("qvo_iva_mouse_init success"), std::string::npos) << out;
        out = Captured([&] { Detect(h, Frame(512, 288), -1); });
        EXPECT_NE(out.find("\"mouse_detect network is NULL, please init first\""), std::string::npos) << out;
        // A model that was loaded before being refused must be unloaded again, or each failed init
        // would leave a module behind.
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
        qvo_iva_mouse_deinit(h);
    }
    // The members with a closing line print it.
    WriteModel("phone_detect.nb", dettest::Model(kPhoneMember, 2, {{}}, NN_TENSOR_INT8, 0.05f, 1));
    auto p = Param<qvo_iva_phone_param>(0.5f);
    qvo_iva_phone_struct *h = nullptr;
    std::string out = Captured([&] { h = qvo_iva_phone_init(&p); });
    EXPECT_NE(out.find("The phone detect network init fail"), std::string::npos) << out;
    qvo_iva_phone_deinit(h);
}

// A folder text without its NUL within the field creates no network.
TEST_F(DetectorFamily, UnterminatedModelPath) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    // Fills the whole field, so no NUL is left for a string function to stop at.
    memset(p.model_path, 'a', sizeof(p.model_path));
    qvo_iva_mouse_struct *h = nullptr;
    std::string out = Captured([&] { h = qvo_iva_mouse_init(&p); });
    EXPECT_NE(out.find("\"mouse model_path is not NUL-terminated within 256 bytes\""), std::string::npos) << out;
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 0);
    qvo_iva_mouse_param got{};
    EXPECT_EQ(qvo_iva_mouse_param_get(h, &got), 0);
    // Built with an explicit length because the returned field has no NUL either; a comparison as
    // a C string would read past its end. It also shows that the record is kept unchanged although
    // no network was made.
    EXPECT_EQ(std::string(got.model_path, sizeof(got.model_path)), std::string(256, 'a'));
    qvo_iva_mouse_deinit(h);
}

// A failed run leaves the caller's vector and the next frame runs normally.
TEST_F(DetectorFamily, FailedRunThenNormalRun) {
    WriteMouse(2, {{dettest::MouseBoxCell()}});
    auto p = Param<qvo_iva_mouse_param>(0.5f);
    qvo_iva_mouse_struct *h = qvo_iva_mouse_init(&p);
    std::vector<qvo_iva_mouse_node_t> nodes = Detect(h, Frame(512, 288));
    ASSERT_EQ(nodes.size(), 1u);
    // Set after init, so that set-up succeeds and only the run fails. It must be unset before the
    // next detect, which has to succeed on the same handle.
    setenv("VONTUK_FAIL_INPUT", "5", 1);
    qvo_iva_object_input_t in{};
    in.frame = Frame(512, 288);
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_mouse_detect(h, &in, &nodes), -1); });
    EXPECT_NE(out.find("mouse_detect_network_process CHECK STATUS"), std::string::npos) << out;
    EXPECT_NE(out.find("mouse detect network process failed"), std::string::npos) << out;
    EXPECT_NE(out.find("qvo_iva_mouse_detect process failed"), std::string::npos) << out;
    // The one box comes from the earlier good frame. FireFamily shows the other rule, where a
    // failed run empties the vector.
    EXPECT_EQ(nodes.size(), 1u);
    unsetenv("VONTUK_FAIL_INPUT");
    setenv("VONTUK_FAIL_OUTPUT", "1", 1);
    EXPECT_TRUE(Detect(h, Frame(512, 288)).empty());  // no outputs: no boxes, no failure
    unsetenv("VONTUK_FAIL_OUTPUT");
    EXPECT_EQ(Detect(h, Frame(512, 288)).size(), 1u);
    // No frame and no image: a clear failure.
    qvo_iva_object_input_t empty{};
    EXPECT_EQ(qvo_iva_mouse_detect(h, &empty, &nodes), -1);
    qvo_iva_mouse_deinit(h);
}

// ---- fire ----

class FireFamily : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        SetHw("2");
    }
    // Runs `frames` frames of a model whose runs see `runs` in turn.
    std::vector<size_t> Frames(const std::vector<std::vector<SetCell>> &runs, qvo_iva_fire_param_t p, int frames) {
        WriteModel("fire_detect_v2p0.nb", dettest::Model(kFireMember, 2, runs));
        qvo_iva_fire_struct *h = qvo_iva_fire_init(&p);
        std::vector<size_t> counts;
        for (int f = 0; f < frames; ++f) {
            qvo_iva_fire_input_t in{};
            in.frame = frame_;
            std::vector<qvo_iva_fire_node_t> nodes;
            EXPECT_EQ(qvo_iva_fire_detect(h, &in, &nodes), 0);
            counts.push_back(nodes.size());
            last_ = nodes;
        }
        EXPECT_EQ(qvo_iva_fire_deinit(h), 0);
        return counts;
    }
    // Hides the template of the same name inside this fixture. The regions stay empty, which means
    // that no box is filtered by place.
    static qvo_iva_fire_param_t Param(int confirm) {
        qvo_iva_fire_param_t p{};
        p.score_thresh = 0.5f;
        p.nms_thresh = 0.45f;
        snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
        p.confirm_enable = confirm;
        return p;
    }
    // Class 0 only; at 1024 x 576 the anchor (40, 28) box of cell (col, row)
    // of the 128 x 72 level is centred on (8 col + 4, 8 row + 4).
    static SetCell Fire(int col, int row) { return {2, 2, col, row, {0, 0, 0, 0, 3, 3, -3}}; }
    // As large as the network input, so the scale is 1 and the expected boxes can be read straight
    // from the grid.
    cv::Mat frame_{576, 1024, CV_8UC3, cv::Scalar(10, 20, 30)};
    std::vector<qvo_iva_fire_node_t> last_;
};

TEST_F(FireFamily, ConfirmationCycles) {
    struct Case {
        const char *what;
        int confirm;
        std::vector<std::vector<SetCell>> runs;
        std::vector<size_t> want;
    };
    // With confirmation on, the third frame with fire reports and the count starts over, which
    // gives reports on frames 3 and 6. Two fires in three frames are not enough. With it off, each
    // frame stands alone.
    const Case cases[] = {
        {"fire on every frame", 1, {{Fire(50, 30)}}, {0, 0, 1, 0, 0, 1}},
        {"fire on frames 1 and 3", 1, {{Fire(50, 30)}, {}, {Fire(50, 30)}}, {0, 0, 0}},
        {"no confirmation", 0, {{Fire(50, 30)}, {}, {Fire(50, 30)}}, {1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Frames(c.runs, Param(c.confirm), static_cast<int>(c.want.size())), c.want);
    }
}

TEST_F(FireFamily, Regions) {
    const std::vector<cv::Point2d> around = {{300, 150}, {500, 150}, {500, 350}, {300, 350}};
    const std::vector<cv::Point2d> whole = {{0, 0}, {1023, 0}, {1023, 575}, {0, 575}};
    // Seen only outside the region on frames 1 and 2, inside on 3.
    auto p = Param(1);
    // The box of cell (10, 10) is centred on (84, 84), outside the square, and that of (50, 30) on
    // (404, 244), inside. The report on frame 3 shows that fires outside the region count towards
    // confirmation; the region only decides which boxes are handed out.
    p.regions = {around};
    EXPECT_EQ(Frames({{Fire(10, 10)}, {Fire(10, 10)}, {Fire(50, 30)}}, p, 3), (std::vector<size_t>{0, 0, 1}));
    ASSERT_EQ(last_.size(), 1u);
    EXPECT_EQ(last_[0].box, cv::Rect2d(384, 230, 40, 28));
    // Every region is tried; the whole frame, like none, keeps every box.
    const std::vector<SetCell> two = {Fire(10, 10), Fire(50, 30)};
    p = Param(0);
    // The small triangle holds neither box, so the one that is kept proves that the search goes on
    // to the second region.
    p.regions = {{{0, 0}, {5, 0}, {5, 5}}, around};
    EXPECT_EQ(Frames({two}, p, 1), (std::vector<size_t>{1}));
    p.regions = {whole};
    EXPECT_EQ(Frames({two}, p, 1), (std::vector<size_t>{2}));
    p.regions = {};
    EXPECT_EQ(Frames({two}, p, 1), (std::vector<size_t>{2}));
    // A list whose only region has two vertices drops everything, while an empty list keeps
    // everything. Clearing the filter therefore means passing no regions, not a degenerate one.
    p.regions = {{{0, 0}, {1023, 575}}};  // fewer than three vertices never match
    EXPECT_EQ(Frames({two}, p, 1), (std::vector<size_t>{0}));
}

TEST_F(FireFamily, RecordsAndFailures) {
    WriteModel("fire_detect_v2p0.nb", dettest::Model(kFireMember, 2, {{Fire(50, 30)}}));
    auto p = Param(0);
    // Given at init so that the later check can show that param_set replaces the regions: q has
    // none, and none must remain.
    p.regions = {{{1, 1}, {2, 1}, {2, 2}}};
    qvo_iva_fire_struct *h = qvo_iva_fire_init(&p);
    auto q = Param(1);
    snprintf(q.model_path, sizeof(q.model_path), "/other/");
    q.score_thresh = 0.25f;
    // A different path is reported but is no error: the call returns 0 and the other fields take
    // effect.
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_fire_param_set(h, &q), 0); });
    EXPECT_NE(out.find("Cannot change the model path, will keep the same"), std::string::npos) << out;
    qvo_iva_fire_param_t got{};
    EXPECT_EQ(qvo_iva_fire_param_get(h, &got), 0);
    EXPECT_STREQ(got.model_path, nntest::kModelDir);
    EXPECT_EQ(got.score_thresh, 0.25f);
    EXPECT_EQ(got.confirm_enable, 1);
    EXPECT_TRUE(got.regions.empty());
    // A failure at the first checks leaves the vector; one after them empties it.
    std::vector<qvo_iva_fire_node_t> nodes(3);
    EXPECT_EQ(qvo_iva_fire_detect(nullptr, nullptr, &nodes), -1);
    EXPECT_EQ(nodes.size(), 3u);
    // Makes the run itself fail, which is past the first checks. The three old entries must be
    // gone afterwards, so a caller cannot take them for results of this frame.
    setenv("VONTUK_FAIL_INPUT", "2", 1);
    qvo_iva_fire_input_t in{};
    in.frame = frame_;
    out = Captured([&] { EXPECT_EQ(qvo_iva_fire_detect(h, &in, &nodes), -1); });
    unsetenv("VONTUK_FAIL_INPUT");
    EXPECT_NE(out.find("fire detect network process failed"), std::string::npos) << out;
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(qvo_iva_fire_deinit(h), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
}

}  // namespace
