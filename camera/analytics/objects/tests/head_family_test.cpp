// The head family over fixture models: the model by mode, heads and their
// head-and-shoulder boxes in frame pixels, tracking on scripted clips, the
// shared networks, parameter changes and bad input.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "head_fixture.h"
#include "qvo_iva_head.h"

namespace {

using headtest::Cell;
using headtest::Centred;

// Boxes pass through fractions of the network input: equal to rounding.
void ExpectRect(const cv::Rect2d &got, const cv::Rect2d &want) {
    EXPECT_NEAR(got.x, want.x, 1e-3);
    EXPECT_NEAR(got.y, want.y, 1e-3);
    EXPECT_NEAR(got.width, want.width, 1e-3);
    EXPECT_NEAR(got.height, want.height, 1e-3);
}

// gtest allows one stdout capture at a time, so calls must not nest. A failed ASSERT inside f
// returns from f alone, so the capture is still closed and the calling test goes on.
std::string Captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The struct is zeroed first, so fields not set here are 0. The threshold 0.5 is a logit of 0,
// well below the confidence 3 (sigmoid 0.95) that most fixture cells carry.
qvo_iva_head_param_t Param(int tracking = 0, int mode = 0, int enable = 1) {
    qvo_iva_head_param_t p{};
    p.score_thresh = 0.5f;
    p.detect_enable = enable;
    p.tracking_enable = tracking;
    p.detect_mode = mode;
    snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
    return p;
}

// Width comes first here, while cv::Mat takes rows first. One flat colour is enough, since the
// heads come from the runs written into the fixture model.
cv::Mat Frame(int w, int h) {
    return cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 100, 110));
}

class HeadFamily : public nntest::NnTest {
protected:
    // Environment variables belong to the whole process, so one left set would change the tests
    // that run after it. Unsetting a variable that was not set does no harm.
    void TearDown() override {
        for (const char *v : {"HEAD_MIN_WIDTH", "HEAD_LOG_EN", "HEAD_MAX_IOU_EN", "HEAD_PERF_EN"})
            unsetenv(v);
        NnTest::TearDown();
    }
    // The outer list holds one entry per network run, the inner one that run's cells. Tests that
    // give a single run may call Detect repeatedly and expect the same heads each time.
    void Write512(const std::vector<std::vector<Cell>> &runs, uint32_t packed = NN_TENSOR_INT8) {
        WriteModel("head_detect512_v2p0.nb", headtest::Model(512, 288, runs, packed));
    }
    // The two features point well apart (cosine about 0.22), so the heads do not look alike.
    // Handing them out in turn fits exactly two heads a frame: with a single head, the same head
    // would get the other feature on the next frame.
    void WriteReid(int values = 128) {
        // Two heads a frame get the two features in turn.
        std::vector<float> a(values), b(values);
        for (int i = 0; i < values; ++i) {
            a[i] = 0.1f * static_cast<float>((i % 5) + 1);
            b[i] = i % 2 ? 0.5f : -0.3f;
        }
        WriteModel("head_reid_v1p0.nb", headtest::ReidModel(values, {a, b}));
    }
    // Detect with an optional prepared image at scale s.
    std::vector<qvo_iva_head_node_t> Detect(qvo_iva_head_struct *h, const cv::Mat &frame, float s = 0,
                                            int expect = 0) {
        // With s at 0 the image stays empty and the library has to prepare its own input from the
        // frame. The prepared image is 512 x 288, so a positive s suits only the 512 model.
        qvo_iva_head_input_t in{};
        in.frame = frame;
        if (s > 0) {
            in.image = cv::Mat(288, 512, CV_8UC3, cv::Scalar(1, 2, 3));
            in.scale = s;
        }
        std::vector<qvo_iva_head_node_t> nodes;
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The caller gets the nodes even when the return code is wrong.
        EXPECT_EQ(qvo_iva_head_detect(h, &in, &nodes), expect);
        return nodes;
    }
};

// Mode 0 takes the 512 model, every other mode the 768 model: with only one
// of them in the folder, only its modes get a network.
TEST_F(HeadFamily, ModeChoosesTheModel) {
    SetHw("2");
    struct Case {
        int mode;
        bool wants768;
    };
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
    for (bool have768 : {false, true}) {
        if (have768) {
            // The folder is kept between the two passes, so without the removal mode 0 would still
            // find its model in the second one.
            std::remove(root_(std::string(nntest::kModelDir) + "head_detect512_v2p0.nb").c_str());
            WriteModel("head_detect768_v2p0.nb", headtest::Model(768, 432, {{Centred(0, 2, 40, 20, 3)}}));
        } else {
            Write512({{Centred(0, 2, 40, 20, 3)}});
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(have768) + " mode " + std::to_string(c.mode));
            auto p = Param(0, c.mode);
            qvo_iva_head_struct *h = qvo_iva_head_init(&p);
            // A missing model does not make init return null. It shows up at the first detect, as
            // -1 and the message checked below.
            ASSERT_NE(h, nullptr);
            // Mode 0 works only in the first pass, modes 1, 2 and -1 only in the second, so each
            // mode is seen both working and failing.
            const bool works = c.wants768 == have768;
            std::string out = Captured([&] {
                // 1536 x 864 is a whole multiple of both inputs (2 x 768 by 432, 3 x 512 by 288),
                // so no padding or rounding enters the expected width.
                auto nodes = Detect(h, Frame(1536, 864), 0, works ? 0 : -1);
                EXPECT_EQ(nodes.size(), works ? 1u : 0u);
                // The head keeps its network size: 10 x 12 doubled (1536 / 768) or tripled.
                if (works && !nodes.empty()) {
                    EXPECT_EQ(nodes[0].box.width, have768 ? 20 : 30);
                }
            });
            if (!works) {
                EXPECT_NE(out.find("\"head_detect network is NULL, please init first\""), std::string::npos) << out;
            }
            EXPECT_EQ(qvo_iva_head_deinit(h), 0);
        }
    }
}

// Only init refuses a zero detect_enable; a live handle accepts it through param_set, as
// ParamChanges shows. The refused call must not spoil the valid init that follows.
TEST_F(HeadFamily, DetectEnableZeroAtInitGivesNull) {
    SetHw("2");
    Write512({{Centred(0, 2, 10, 10, 3)}});
    auto off = Param(0, 0, 0);
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_head_init(&off), nullptr); });
    EXPECT_NE(out.find("detect_enable must be set to 1, return NULL"), std::string::npos) << out;
    auto on = Param();
    qvo_iva_head_struct *h = qvo_iva_head_init(&on);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Detect(h, Frame(512, 288)).size(), 1u);
    qvo_iva_head_deinit(h);
}

// Heads against the frame's edges, through a prepared image at scale 2: the
// head box and its head-and-shoulder box in frame pixels.
TEST_F(HeadFamily, BoxesAtTheFrameEdges) {
    SetHw("0");
    // The left-edge head is only 9 network pixels wide once clamped, which clears a minimum of 5.
    setenv("HEAD_MIN_WIDTH", "5", 1);
    struct Case {
        const char *what;
        Cell cell;
        int fw, fh;
        cv::Rect2d box, shoulder;
    };
    // Uncut, the shoulder box keeps the head's top, starts w/3 to its left and is 5w/3 by 5h/3.
    // For "inside": 318 - 20/3 = 311.33, 20 x 5/3 = 33.33, 24 x 5/3 = 40. For "right" the head is
    // first cut to w = 9, so the shoulder box starts at 990 - 3 = 987, and its 15 pixels are cut
    // to 12 to end at 999.
    const Case cases[] = {
        // Network 495..505 x 78..90: 990..1010 cut to end at 999.
        {"right", Centred(0, 2, 62, 10, 3), 1000, 576, {990, 156, 9, 24}, {987, 156, 12, 40}},
        // Network 0..9 (clamped from -1): the shoulder box starts at 0, narrower than 4w/3 + w/3.
        {"left", Centred(0, 2, 0, 10, 3), 1024, 576, {0, 156, 18, 24}, {0, 156, 24, 40}},
        // Network 78..90 high at row 10: 156..180; the shoulder box cut to end at 179.
        {"bottom", Centred(0, 2, 20, 10, 3), 1024, 181, {318, 156, 20, 24}, {311.33333333333331, 156, 33.333333333333371, 24}},
        {"inside", Centred(0, 2, 20, 10, 3), 1024, 576, {318, 156, 20, 24}, {311.33333333333331, 156, 33.333333333333371, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write512({{c.cell}});
        auto p = Param();
        qvo_iva_head_struct *h = qvo_iva_head_init(&p);
        auto nodes = Detect(h, Frame(c.fw, c.fh), 2.0f);
        ASSERT_EQ(nodes.size(), 1u);
        ExpectRect(nodes[0].box, c.box);
        ExpectRect(nodes[0].shoulder_box, c.shoulder);
        EXPECT_EQ(nodes[0].track_id, -1);
        EXPECT_LE(nodes[0].shoulder_box.x + nodes[0].shoulder_box.width, c.fw - 1);
        // Live handles share the networks, so the handle must go before the next turn writes its
        // model, or the next init could be given the detector already loaded.
        qvo_iva_head_deinit(h);
    }
}

// A frame smaller than the network input is letterboxed into it; a prepared
// image of another size is refused without reading past it.
TEST_F(HeadFamily, SmallFrameAndWrongImage) {
    SetHw("2");
    Write512({{Centred(0, 2, 10, 10, 3)}});
    auto p = Param();
    qvo_iva_head_struct *h = qvo_iva_head_init(&p);
    auto nodes = Detect(h, Frame(256, 100));
    ASSERT_EQ(nodes.size(), 1u);
    // The scale is the smaller of 512 / 256 = 2 and 288 / 100 = 2.88, hence 0.5 on the way back:
    // 79 becomes 39.5 and 78 becomes 39. No offset is taken off, so the frame sits at the top left
    // of the input; centred, it would have 44 rows of padding above it.
    ExpectRect(nodes[0].box, cv::Rect2d(39.5, 39, 5, 6));  // scale 0.5
    qvo_iva_head_input_t in{};
    in.frame = Frame(512, 288);
    in.image = cv::Mat(100, 100, CV_8UC3);
    // Scale 1 is right for this 512 x 288 frame, which leaves the image size as the only reason to
    // refuse.
    in.scale = 1;
    std::vector<qvo_iva_head_node_t> out;
    std::string text = Captured([&] { EXPECT_EQ(qvo_iva_head_detect(h, &in, &out), -1); });
    EXPECT_NE(text.find("qvo_iva_head_detect process failed"), std::string::npos) << text;
    EXPECT_TRUE(out.empty());
    in.image = cv::Mat();
    in.frame = cv::Mat();
    EXPECT_EQ(qvo_iva_head_detect(h, &in, &out), -1);
    qvo_iva_head_deinit(h);
}

// A scripted clip of two heads walking right: with tracking they keep two
// distinct ids once confirmed; without, every id is -1.
TEST_F(HeadFamily, TrackedHeadsKeepTheirIds) {
    std::vector<std::vector<Cell>> runs;
    for (int f = 0; f < 8; ++f) {
        const float dx = 0.15f * f - 0.6f;  // about one pixel a frame
        // The second head has the lower confidence, so it stays second in every frame and index k
        // names the same head throughout. The heads are 12 cells apart, too far to suppress each
        // other.
        runs.push_back({{1, 1, 8, 8, {dx, 0, 0, 0, 3}}, {1, 1, 20, 9, {dx, 0.1f, 0, 0, 2.5f}}});
    }
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        Write512(runs);
        WriteReid();
        for (int tracking : {1, 0}) {
            auto p = Param(tracking);
            qvo_iva_head_struct *h = qvo_iva_head_init(&p);
            ASSERT_NE(h, nullptr);
            // The first confirmed id of each head. Frame 0 is left unchecked because a track may
            // not be confirmed yet; from frame 1 on an id is required and must not change.
            int first[2] = {-1, -1};
            for (int f = 0; f < 8; ++f) {
                SCOPED_TRACE(f);
                auto nodes = Detect(h, Frame(1024, 576));
                ASSERT_EQ(nodes.size(), 2u);
                // Best score first: the head at cell (8, 8).
                EXPECT_LT(nodes[0].box.x, nodes[1].box.x);
                for (int k = 0; k < 2; ++k) {
                    if (tracking == 0) {
                        EXPECT_EQ(nodes[k].track_id, -1);
                    } else if (f > 0) {
                        EXPECT_GE(nodes[k].track_id, 0);
                        if (first[k] < 0)
                            first[k] = nodes[k].track_id;
                        EXPECT_EQ(nodes[k].track_id, first[k]);
                    }
                }
            }
            if (tracking == 1) {
                EXPECT_NE(first[0], first[1]);
            }
            qvo_iva_head_deinit(h);
        }
    }
}

// The 127-value re-identification model is refused; the handle detects
// without tracking.
TEST_F(HeadFamily, WrongReidModelLeavesNoTracking) {
    SetHw("2");
    Write512({{Centred(0, 2, 10, 10, 3)}});
    WriteReid(127);
    auto p = Param(1);
    qvo_iva_head_struct *h = nullptr;
    std::string out = Captured([&] { h = qvo_iva_head_init(&p); });
    EXPECT_NE(out.find("The size of output is wrong"), std::string::npos) << out;
    EXPECT_NE(out.find("head reid init failed"), std::string::npos) << out;
    // A refused re-identification model costs the handle its tracking, not its detector, so init
    // still returns a handle.
    ASSERT_NE(h, nullptr);
    out = Captured([&] {
        auto nodes = Detect(h, Frame(512, 288));
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].track_id, -1);
    });
    EXPECT_NE(out.find("\"iva_head_handle ctx_track is NULL, please init first\""), std::string::npos) << out;
    qvo_iva_head_deinit(h);
}

// A detector whose outputs are a row short of what the strides need.
TEST_F(HeadFamily, ShortOutputsAreRefused) {
    for (const char *hw : {"0", "2"}) {
        SetHw(hw);
        // The last argument makes the outputs one row short. Init reports this but still returns a
        // handle, and it is detect that fails.
        WriteModel("head_detect512_v2p0.nb", headtest::Model(512, 288, {{Centred(0, 2, 10, 10, 3)}},
                                                             NN_TENSOR_INT8, 0.05f, 1));
        auto p = Param();
        qvo_iva_head_struct *h = nullptr;
        std::string out = Captured([&] { h = qvo_iva_head_init(&p); });
        EXPECT_NE(out.find("The head detect network init fail"), std::string::npos) << out;
        ASSERT_NE(h, nullptr);
        out = Captured([&] { Detect(h, Frame(512, 288), 0, -1); });
        EXPECT_NE(out.find("\"head_detect network is NULL, please init first\""), std::string::npos) << out;
        qvo_iva_head_deinit(h);
    }
}

TEST_F(HeadFamily, ParamChanges) {
    SetHw("2");
    Write512({{Centred(0, 2, 10, 10, 3)}});
    auto p = Param();
    qvo_iva_head_struct *h = qvo_iva_head_init(&p);
    auto q = p;
    q.detect_enable = 0;
    ASSERT_EQ(qvo_iva_head_param_set(h, &q), 0);
    // Switched off, detect still returns 0, with an empty list: this is not an error.
    std::string out = Captured([&] { EXPECT_TRUE(Detect(h, Frame(512, 288)).empty()); });
    EXPECT_NE(out.find("do nothing because deetect_enable = false"), std::string::npos) << out;
    q.detect_enable = 1;
    q.tracking_enable = 1;
    q.score_thresh = 0.99f;
    // Tracking can't be turned on after an init without it. The call still succeeds and applies
    // the other fields, which the values read back confirm: threshold 0.99, tracking 0.
    out = Captured([&] { ASSERT_EQ(qvo_iva_head_param_set(h, &q), 0); });
    EXPECT_NE(out.find(" Can't enable tracking_enable if initialize is tracking_enable=0, will keep old"),
              std::string::npos) << out;
    qvo_iva_head_param_t got{};
    ASSERT_EQ(qvo_iva_head_param_get(h, &got), 0);
    EXPECT_EQ(got.detect_enable, 1);
    EXPECT_EQ(got.tracking_enable, 0);
    EXPECT_FLOAT_EQ(got.score_thresh, 0.99f);
    EXPECT_TRUE(Detect(h, Frame(512, 288)).empty());  // sigmoid(3) = 0.95 below 0.99
    q.score_thresh = 0.5f;
    qvo_iva_head_param_set(h, &q);
    EXPECT_EQ(Detect(h, Frame(512, 288)).size(), 1u);
    qvo_iva_head_deinit(h);
}

TEST_F(HeadFamily, NullArguments) {
    std::vector<qvo_iva_head_node_t> nodes;
    qvo_iva_head_input_t in{};
    qvo_iva_head_param_t p{};
    struct Case {
        std::function<int()> call;
        const char *message;
    };
    // The lambdas hold references to the locals above, so they must be called within this test.
    // Detect has its own wording for a null handle; the other three share one.
    const Case cases[] = {
        {[&] { return qvo_iva_head_detect(nullptr, &in, &nodes); }, "\"iva_head_handle is NULL, please init first\""},
        {[&] { return qvo_iva_head_deinit(nullptr); }, "\"iva_head_handle is NULL\""},
        {[&] { return qvo_iva_head_param_set(nullptr, &p); }, "\"iva_head_handle is NULL\""},
        {[&] { return qvo_iva_head_param_get(nullptr, &p); }, "\"iva_head_handle is NULL\""},
    };
    for (const Case &c : cases) {
        std::string out = Captured([&] { EXPECT_EQ(c.call(), -1); });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // Clearing a list that is already empty succeeds.
    EXPECT_EQ(qvo_iva_head_clear(&nodes), 0);
}

// Two handles share one detector: released with the last of them.
TEST_F(HeadFamily, HandlesShareTheNetworks) {
    SetHw("2");
    Write512({{Centred(0, 2, 10, 10, 3)}});
    WriteReid();
    auto p = Param(1);
    qvo_iva_head_struct *a = qvo_iva_head_init(&p);
    qvo_iva_head_struct *b = qvo_iva_head_init(&p);
    // Two modules are the detector and the re-identification network, one of each; without
    // sharing, two handles would make four.
    EXPECT_EQ(vontuk_standin_live_modules(), 2);
    qvo_iva_head_deinit(a);
    EXPECT_EQ(vontuk_standin_live_modules(), 2);
    EXPECT_EQ(Detect(b, Frame(512, 288)).size(), 1u);
    qvo_iva_head_deinit(b);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
}

// HEAD_LOG_EN 2: one head-and-shoulder crop per tracked head under
// /data/output/, folder 0755 and file 0644.
TEST_F(HeadFamily, DebugCropsOfTrackedHeads) {
    SetHw("2");
    // A single head gives a single crop, so the first line of the listing further down is that
    // file.
    Write512({{Centred(1, 1, 8, 8, 3)}});
    WriteReid();
    setenv("HEAD_LOG_EN", "2", 1);
    auto p = Param(1);
    qvo_iva_head_struct *h = qvo_iva_head_init(&p);
    std::string out = Captured([&] { Detect(h, Frame(512, 288)); });
    EXPECT_NE(out.find("head det 0 "), std::string::npos) << out;
    qvo_iva_head_deinit(h);
    struct stat dir {};
    ASSERT_EQ(stat(root_("/data/output").c_str(), &dir), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(dir.st_mode & 0777, 0755u);
    const std::string text = ipctest::Shell("ls " + root_("/data/output"));
    EXPECT_NE(text.find("head_id_"), std::string::npos) << text;
    // The score in the name is sigmoid(3) = 0.953, written with two decimals.
    EXPECT_NE(text.find("_0_score_0.95"), std::string::npos) << text;
    struct stat file {};
    const std::string name = text.substr(0, text.find('\n'));
    ASSERT_EQ(stat(root_("/data/output/" + name).c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0644u);
    // A size above 100 bytes shows that image data was written, not just an empty file created.
    EXPECT_GT(file.st_size, 100);
}

}  // namespace
