// The hand family: the decoder against a numpy re-implementation, its
// suppression and frame bounds, the two detector sizes and the classifier
// over fixture models, the swipe marks of `Hands`, and the handles: modes,
// filters, parameters and the swipe histories of tracked hands.
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "detector_fixture.h"
#include "hand_logic.h"
#include "hand_network.h"
#include "tracker.h"

namespace {

using dettest::SetCell;

std::string Captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The three outputs of one run in memory, as hardware type `hw` returns them.
struct HandOutputs {
    const DetectorMember &m;
    int hw;
    bool u8;
    float scale = 0.05f, zp = 0;
    std::vector<std::vector<uint8_t>> levels;  // coarsest first
    std::vector<std::string> cells;            // reference lines
    __nnout outs[3];
    info_t infos[3];
    float scales[3], zps[3];

    HandOutputs(const DetectorMember &member, int hwType, bool unsignedValues, float s = 0.05f, float z = 0)
        : m(member), hw(hwType), u8(unsignedValues), scale(s), zp(z) {
        for (int l = 0; l < 3; ++l)
            levels.emplace_back(static_cast<size_t>(m.Columns(l) * m.Rows(l) * 18), u8 ? 0 : 0x80);
    }
    // Stored values (in the element type's range) of one cell-anchor.
    void Set(int l, int a, int col, int row, const std::vector<int> &v) {
        const int n = m.Columns(l) * m.Rows(l), j = row * m.Columns(l) + col;
        std::string line = std::to_string(l) + " " + std::to_string(a) + " " + std::to_string(col) + " " +
                           std::to_string(row);
        for (int c = 0; c < 6; ++c) {
            const size_t at =
                hw == 2 ? static_cast<size_t>(j) * 18 + a * 6 + c : static_cast<size_t>(a * 6 + c) * n + j;
            levels[l][at] = static_cast<uint8_t>(v[c]);
            line += " " + std::to_string(v[c]);
        }
        cells.push_back(line);
    }
    // A cell-anchor of dequantised values.
    void SetLogits(int l, int a, int col, int row, const std::vector<float> &v) {
        std::vector<int> q;
        for (float x : v)
            q.push_back(static_cast<int>(std::lround(x / scale + zp)));
        Set(l, a, col, row, q);
    }
    std::vector<hand_node_t> Decode(const cv::Mat &frame, float frameScale, float tau) {
        memset(outs, 0, sizeof(outs));
        memset(infos, 0, sizeof(infos));
        for (int o = 0; o < 3; ++o) {
            const int l = hw == 2 ? 2 - o : o;
            outs[o].buf = levels[l].data();
            infos[o].data_format = u8 ? NN_TENSOR_UINT8 : NN_TENSOR_INT8;
            scales[l] = scale;
            zps[l] = zp;
        }
        std::vector<hand_node_t> nodes;
        cvx_hw_type_t h = hw;
        EXPECT_EQ(qvo_PostProcessQVOHand(outs, frame, frameScale, nodes, scales, zps, m.width, m.height,
                                         infos, h, tau),
                  0);
        return nodes;
    }
    std::string Reference(const cv::Mat &frame, float frameScale, float tau, const std::string &dir) const {
        std::ostringstream in;
        in << hw << " " << (u8 ? 1 : 0) << " " << tau << " " << frameScale << " " << frame.cols << " "
           << frame.rows << " " << m.width << " " << m.height << "\n";
        for (int l = 0; l < 3; ++l)
            in << scale << " " << zp << "\n";
        for (const std::string &c : cells) {
            // Signed stored values as the reference reads them.
            std::istringstream words(c);
            std::string w;
            for (int k = 0; words >> w; ++k) {
                int v = std::stoi(w);
                if (k >= 4 && !u8 && v > 127)
                    v -= 256;
                in << v << " ";
            }
            in << "\n";
        }
        const std::string file = dir + "/hand_in.txt";
        std::ofstream(file) << in.str();
        int status = -1;
        std::string out = ipctest::Shell("/usr/bin/python3 " HAND_REFERENCE " < " + file, &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }
};

std::string Text(const std::vector<hand_node_t> &nodes) {
    std::string s;
    char line[128];
    for (const hand_node_t &n : nodes) {
        snprintf(line, sizeof(line), "%d %d %d %d %.9g\n", static_cast<int>(n.box.x),
                 static_cast<int>(n.box.y), static_cast<int>(n.box.width), static_cast<int>(n.box.height),
                 n.score);
        s += line;
    }
    return s;
}

std::string ReferenceText(const std::string &python) {
    std::string s;
    std::istringstream in(python);
    char line[128];
    for (int x, y, w, h; in >> x >> y >> w >> h;) {
        double score;
        in >> score;
        snprintf(line, sizeof(line), "%d %d %d %d %.9g\n", x, y, w, h, static_cast<float>(score));
        s += line;
    }
    return s;
}

// Random cells on every level, both sizes, layouts and element types, frames
// of several scales (boxes cut by the frame): the numpy decoder's boxes.
TEST(HandDecoder, BoxesMatchReference) {
    ipctest::TempRoot root;
    std::mt19937 rng(75);
    struct Case {
        const DetectorMember &m;
        int hw;
        bool u8;
        int cols, rows;
        float scale;
    };
    const Case cases[] = {
        {kHand512Member, 0, true, 1280, 720, 2.5f},  {kHand512Member, 2, false, 1280, 720, 2.5f},
        {kHand512Member, 2, true, 512, 288, 1.0f},   {kHand1024Member, 0, true, 1920, 1080, 1.875f},
        {kHand1024Member, 2, false, 700, 500, 1.0f}, {kHand512Member, 1, true, 300, 200, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.m.width) + " hw " + std::to_string(c.hw) + (c.u8 ? " u8" : " s8"));
        const int zp = c.u8 ? 128 : 0;
        HandOutputs o(c.m, c.hw, c.u8, 0.05f, static_cast<float>(zp));
        // Distinct class values: no two scores tie, so the order is defined.
        std::vector<int> classValues;
        for (int v = -100; v <= 100; v += 2)
            classValues.push_back(v);
        std::shuffle(classValues.begin(), classValues.end(), rng);
        for (int k = 0; k < 60; ++k) {
            const int l = static_cast<int>(rng() % 3), a = static_cast<int>(rng() % 3);
            const int col = static_cast<int>(rng() % c.m.Columns(l)),
                      row = static_cast<int>(rng() % c.m.Rows(l));
            auto r = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
            o.Set(l, a, col, row,
                  {r(-60, 60) + zp, r(-60, 60) + zp, r(-30, 30) + zp, r(-30, 30) + zp, 60 + zp,
                   classValues[k] + zp});
        }
        cv::Mat frame(c.rows, c.cols, CV_8UC3);
        const std::string got = Text(o.Decode(frame, c.scale, 0.3f));
        EXPECT_EQ(got, ReferenceText(o.Reference(frame, c.scale, 0.3f, root.path())));
        EXPECT_FALSE(got.empty());
    }
}

// One hand, logits (2, 0, 0, 0.4): the box of the 32 x 18 level's cell
// (30, 9), anchor (73, 100), reaches past a 500-column frame.
TEST(HandDecoder, FrameBoundsAndLayouts) {
    std::vector<std::vector<hand_node_t>> all;
    for (int hw : {0, 2}) {
        for (bool u8 : {true, false}) {
            if (hw == 0 && !u8)
                continue;
            HandOutputs o(kHand512Member, hw, u8, 0.05f, u8 ? 128.0f : 0.0f);
            o.SetLogits(1, 1, 30, 9, {2, 0, 0, 0.4f, 3, 3});
            o.SetLogits(2, 0, 0, 0, {-2, -2, 0, 0, 3, 3});  // starts left of the frame
            all.push_back(o.Decode(cv::Mat(288, 500, CV_8UC3), 1.0f, 0.5f));
        }
    }
    ASSERT_EQ(all[0].size(), 2u);
    const hand_node_t &right = all[0][0].box.x > 100 ? all[0][0] : all[0][1];
    const hand_node_t &left = all[0][0].box.x > 100 ? all[0][1] : all[0][0];
    EXPECT_EQ(right.box.x + right.box.width, 499.0f);  // columns - 1
    EXPECT_EQ(left.box.x, 0.0f);
    EXPECT_EQ(right.direction, 0);
    EXPECT_EQ(right.track_id, -1);
    for (size_t k = 1; k < all.size(); ++k)
        EXPECT_EQ(Text(all[k]), Text(all[0])) << "layout " << k;
    // No outputs, an unknown input size: no hands.
    std::vector<hand_node_t> none;
    float s[3] = {}, z[3] = {};
    info_t infos[3] = {};
    cvx_hw_type_t hw = 0;
    EXPECT_EQ(
        qvo_PostProcessQVOHand(nullptr, cv::Mat(288, 512, CV_8UC3), 1, none, s, z, 512, 288, infos, hw, 0.5f),
        0);
    __nnout outs[3] = {};
    EXPECT_EQ(
        qvo_PostProcessQVOHand(outs, cv::Mat(288, 512, CV_8UC3), 1, none, s, z, 640, 360, infos, hw, 0.5f),
        0);
    EXPECT_TRUE(none.empty());
}

// Two boxes of which the weaker covers the stronger: IoU exactly 0.40 keeps
// both, 0.41 drops the weaker; objectness 0 goes behind unsorted.
TEST(HandDecoder, SuppressionAtTheThreshold) {
    struct Case {
        float weak_width;  // the strong box is 0.25 x 0.5, the weak one w x 0.5, same centre
        bool kept;
    };
    const Case cases[] = {{0.625f, true}, {0.25f / 0.41f, false}, {0.25f / 0.39f, true}};
    for (const Case &c : cases) {
        hand_detection_ d[3] = {
            {{0.5f, 0.5f, c.weak_width, 0.5f}, 0.6f, 0.9f, 1, 0},
            {{0.1f, 0.1f, 0.1f, 0.1f}, 0.0f, 0.0f, 1, 0},
            {{0.5f, 0.5f, 0.25f, 0.5f}, 0.8f, 0.9f, 1, 0},
        };
        EXPECT_NEAR(QVO_hand_box_iou(d[0].box, d[2].box), 0.25f / c.weak_width, 1e-6);
        do_nms_sort(d, 3, 1, 0.4f);
        EXPECT_EQ(d[0].score, 0.8f);
        EXPECT_EQ(d[1].score, c.kept ? 0.6f : 0.0f) << c.weak_width;
        EXPECT_EQ(d[2].objectness, 0.0f);
    }
    EXPECT_EQ(QVO_hand_overlap(0, 2, 3, 2), -1.0f);
    EXPECT_EQ(QVO_hand_box_intersection({0, 0, 2, 2}, {3, 0, 2, 2}), 0.0f);
    EXPECT_EQ(QVO_hand_box_union({0, 0, 2, 2}, {1, 0, 2, 2}), 6.0f);
}

// The routines the library exports for other decoders.
TEST(HandDecoder, ExportedHelpers) {
    HandOutputs o(kHand512Member, 0, true, 0.05f, 128);
    o.Set(0, 2, 4, 5, {128, 128, 128, 128, 200, 128});
    o.Set(0, 0, 0, 0, {128, 128, 128, 128, 150, 128});
    EXPECT_EQ(yolo_hand_num_detections(o.levels[0].data(), 16, 9, 160, 0), 1);
    EXPECT_EQ(QVO_hand_num_detections(o.levels[0].data(), 16, 9, 140, 0), 2);
    const int n = 16 * 9;
    hand_box_ b = get_yolo_box_uint8(o.levels[0].data() + 2 * 6 * n + 5 * 16 + 4, n,
                                     kHand512Member.Anchor(0, 2), 4, 5, 16, 9, 512, 288, 0.05f, 128);
    EXPECT_FLOAT_EQ(b.x, 4.5f / 16);
    EXPECT_FLOAT_EQ(b.y, 5.5f / 9);
    EXPECT_FLOAT_EQ(b.w, 454.0f / 512);
    EXPECT_FLOAT_EQ(b.h, 383.0f / 288);
    const int8_t v[6] = {0, 0, 20, 0, 0, 0};
    b = get_yolo_box_int8(v, 1, kHand512Member.Anchor(2, 0), 0, 0, 64, 36, 512, 288, 0.05f, 0);
    EXPECT_NEAR(b.w, std::exp(1.0f) * 20 / 512, 1e-6);
    std::string out = Captured([] {
        hand_detection_ *d = QVO_hand_make_network_boxes(3, 5);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d[2].score, 0.0f);
        // A 1280 x 720 image letterboxed into 512 x 512: the band's top edge maps to 0.
        d[0].box = {0.5f, 0.5f - 0.28125f / 2, 1.0f, 0.28125f};
        correct_yolo_boxes(d, 1, 1280, 720, 512, 512);
        EXPECT_NEAR(d[0].box.y - d[0].box.h / 2, 0.0f, 1e-6);
        EXPECT_NEAR(d[0].box.h, 0.5f, 1e-6);
        free(d);
    });
    EXPECT_EQ(out, "lcoords > 4 !!!!!!!!!!!!!\nlcoords > 4 !!!!!!!!!!!!!\nlcoords > 4 !!!!!!!!!!!!!\n");
}

// ---- Hands: the swipe marks ----

hand_node_t Node(float x, float y, float w, float h) {
    hand_node_t n;
    n.box = cv::Rect2f(x, y, w, h);
    n.score = 0.9f;
    n.direction = -1;
    n.track_id = -1;
    return n;
}

class HandsSwipe : public ::testing::Test {
protected:
    void SetUp() override { Hands::GetInstance().Reset(); }
    void TearDown() override { Hands::GetInstance().Reset(); }
    int Frame(std::vector<hand_node_t> nodes) {
        Hands::GetInstance().Update(nodes.data(), nodes.size());
        return nodes.empty() ? -1 : nodes[0].direction;
    }
};

// A hand that grows past 1.2 times its reference and moves more than the
// reference's width: marked with the move's direction.
TEST_F(HandsSwipe, DirectionsFromTheReference) {
    struct Case {
        cv::Rect2f to;
        int direction;
    };
    const Case cases[] = {
        {{170, 100, 62, 50}, 2},  // right by 76 (> 50), more than 1.2 x wider
        {{-30, 100, 62, 50}, 1},  // left
        {{100, 170, 50, 62}, 4},  // down
        {{100, 30, 50, 62}, 3},   // up
        {{170, 100, 60, 50}, 0},  // exactly 1.2 x wider: not more
        {{140, 100, 60, 50}, 0},  // moved less than the width
        {{160, 160, 60, 60}, 0},  // diagonal
    };
    for (const Case &c : cases) {
        Hands::GetInstance().Reset();
        Frame({Node(100, 100, 50, 50)});
        // Six frames settle; the hand stays where it is.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Frame({Node(100, 100, 50, 50)}), 0);
        // Matched by distance (no overlap) or by overlap.
        EXPECT_EQ(Frame({Node(c.to.x, c.to.y, c.to.width, c.to.height)}), c.direction)
            << c.to.x << "," << c.to.y;
    }
}

// In a scene's first five frames the list is not replaced: new hands are
// dropped and the first frame's hands stay.
TEST_F(HandsSwipe, FirstFiveFramesKeepTheList) {
    Hands &h = Hands::GetInstance();
    Frame({Node(0, 0, 20, 20)});
    ASSERT_EQ(h.hands.size(), 1u);
    for (int f = 2; f <= 5; ++f) {
        Frame({Node(0, 0, 20, 20), Node(500, 500, 20, 20)});
        EXPECT_EQ(h.hands.size(), 1u) << f;
        EXPECT_EQ(h.next_hands.size(), 1u);
        EXPECT_EQ(h.active_frames, f);
    }
    Frame({Node(0, 0, 20, 20), Node(500, 500, 20, 20)});  // sixth frame: replaced
    ASSERT_EQ(h.hands.size(), 2u);
    EXPECT_EQ(h.hands[0].box.x, 500.0f);  // the new hands first
    // A frame without hands ends the scene once the list is empty.
    Frame({});
    EXPECT_EQ(h.active_frames, 7);
    EXPECT_TRUE(h.hands.empty());  // neither matched
    Frame({});
    EXPECT_EQ(h.active_frames, 0);
}

// ---- networks over fixture models ----

class HandNets : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        Hands::GetInstance().Reset();
    }
    void TearDown() override {
        hand_set_clock(nullptr);
        Hands::GetInstance().Reset();
        NnTest::TearDown();
    }
    void WriteDetector(const DetectorMember &m, int hw, const std::vector<std::vector<SetCell>> &runs,
                       int rowsCut = 0) {
        SetHw(hw == 0 ? "0" : "2");
        WriteModel(m.model_file, dettest::Model(m, hw, runs, NN_TENSOR_INT8, 0.05f, 0, rowsCut));
    }
    // Ten float32 scores per run; `values` other than 10 makes the refusal.
    void WriteClassifier(const std::vector<std::vector<float>> &runs, int values = kHandClasses) {
        vontuk::ModelBuilder b;
        b.Input(nntest::ImageSpec(3, 128, 128, NN_TENSOR_UINT8));
        vontuk::TensorSpec s = nntest::OutputSpec(values, 1, 1, 1.0f, 0);
        s.packed_format = NN_TENSOR_FLOAT32;
        b.Output(s, runs);
        WriteModel("hand_class2_binary.nb", b);
    }
    static qvo_iva_hand_param_t Param(int detect, int cls, int mode = 0, int tracking = 0) {
        qvo_iva_hand_param_t p{};
        p.detect_enable = detect;
        p.class_enable = cls;
        p.detect_mode = mode;
        p.tracking_enable = tracking;
        p.detect_score_thresh = 0.5f;
        p.class_score_thresh = 0.5f;
        p.detect_size_thresh = 0;
        snprintf(p.model_dir, sizeof(p.model_dir), "%s", nntest::kModelDir);
        return p;
    }
    static std::vector<qvo_iva_hand_result_t> Detect(hand_nn_struct *h, const cv::Mat &frame,
                                                     int expect = 0) {
        qvo_iva_hand_input_t in;
        in.scale = 0;
        in.frame = frame;
        std::vector<qvo_iva_hand_result_t> out;
        EXPECT_EQ(qvo_iva_hand_detect(h, &in, &out), expect);
        return out;
    }
};

// 512 and any size but 1024 load the small model; the run takes the whole
// input the size names.
TEST_F(HandNets, SizeSelectsTheModel) {
    const SetCell hand{2, 2, 12, 12, {0, 0, 0, 0, 3, 3}};
    WriteDetector(kHand512Member, 2, {{hand}});
    WriteDetector(kHand1024Member, 2, {{hand}});
    struct Case {
        int size, width, height, bytes;
    };
    for (const Case &c :
         {Case{512, 512, 288, 442368}, Case{768, 512, 288, 442368}, Case{1024, 1024, 576, 1769472}}) {
        SCOPED_TRACE(c.size);
        std::string out;
        hand_detect_network_t *net = nullptr;
        out = Captured([&] { net = QVO_hand_detect_network_init(nntest::kModelDir, c.size); });
        ASSERT_NE(net, nullptr) << out;
        EXPECT_NE(out.find("hand detect network set up success"), std::string::npos);
        EXPECT_EQ(net->input_width, c.width);
        EXPECT_EQ(net->input.size, c.bytes);
        cv::Mat image(c.height, c.width, CV_8UC3, cv::Scalar(1, 2, 3)), frame(720, 1280, CV_8UC3);
        std::vector<hand_node_t> nodes;
        net->conf_threshold = 0.5f;
        EXPECT_EQ(QVO_hand_detect_network_process(net, &image, &frame, 0, 2.5f, &nodes), 0);
        EXPECT_EQ(vontuk_standin_last_input(nullptr, 0, nullptr), c.bytes);
        EXPECT_EQ(nodes.size(), 1u);
        // A run without outputs finds no hands.
        setenv("VONTUK_FAIL_OUTPUT", "1", 1);
        nodes.clear();
        EXPECT_EQ(QVO_hand_detect_network_process(net, &image, &frame, 1, 2.5f, &nodes), 0);
        unsetenv("VONTUK_FAIL_OUTPUT");
        EXPECT_TRUE(nodes.empty());
        // An image of the other size is refused, not copied.
        cv::Mat other(c.height / 2, c.width / 2, CV_8UC3);
        EXPECT_EQ(QVO_hand_detect_network_process(net, &other, &frame, 0, 2.5f, &nodes), -1);
        QVO_hand_detect_network_deinit(net);
    }
}

TEST_F(HandNets, BadModelsAreRefused) {
    for (int hw : {0, 2}) {
        SCOPED_TRACE(hw);
        WriteDetector(kHand512Member, hw, {{}}, 1);  // each level one row short
        std::string out =
            Captured([] { EXPECT_EQ(QVO_hand_detect_network_init(nntest::kModelDir, 512), nullptr); });
        EXPECT_NE(out.find("8-bit values expected"), std::string::npos) << out;
        EXPECT_NE(out.find("hand detect network set up fail"), std::string::npos) << out;
        EXPECT_EQ(vontuk_standin_live_modules(), 0);
    }
    for (int values : {9, 11}) {
        WriteClassifier({std::vector<float>(values, 0.1f)}, values);
        std::string out =
            Captured([] { EXPECT_EQ(QVO_hand_class_qvo_network_init(nntest::kModelDir), nullptr); });
        EXPECT_NE(out.find("the output 0 is not 10 values"), std::string::npos) << out;
        EXPECT_NE(out.find("hand_class_network_setup failed"), std::string::npos) << out;
    }
    std::string out = Captured([] { EXPECT_EQ(QVO_hand_detect_network_init("/nowhere/", 512), nullptr); });
    EXPECT_NE(out.find("QVO_hand_detect_network_init CHECK PTR 419"), std::string::npos) << out;
}

TEST_F(HandNets, ClassifierBestScore) {
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        WriteClassifier(
            {{0.1f, 0.2f, 0.7f, 0.7f, 0, 0, 0, 0, 0, 0}, {-1, -2, -3, -4, -5, -6, -7, -8, -9, -1}});
        hand_class_network_t *net = QVO_hand_class_qvo_network_init(nntest::kModelDir);
        ASSERT_NE(net, nullptr);
        cv::Mat crop(128, 128, CV_8UC3, cv::Scalar(5, 5, 5));
        ASSERT_EQ(QVO_hand_class_qvo_network_process(net, &crop), 0);
        EXPECT_EQ(net->best_class, 2);  // the first of two equal scores
        EXPECT_FLOAT_EQ(net->best_score, 0.7f);
        EXPECT_EQ(net->class_count, 10);
        ASSERT_EQ(QVO_hand_class_qvo_network_process(net, &crop), 0);
        EXPECT_EQ(net->best_class, 0);  // nothing above 0
        EXPECT_EQ(net->best_score, 0.0f);
        cv::Mat small(64, 128, CV_8UC3);
        std::string out = Captured([&] { EXPECT_EQ(QVO_hand_class_qvo_network_process(net, &small), -1); });
        EXPECT_NE(out.find("is wrong size !"), std::string::npos);
        setenv("VONTUK_FAIL_OUTPUT", "1", 1);
        out = Captured([&] { EXPECT_EQ(QVO_hand_class_qvo_network_process(net, &crop), -1); });
        unsetenv("VONTUK_FAIL_OUTPUT");
        EXPECT_NE(out.find("QVO_hand_class_qvo_network_process CHECK PTR 215"), std::string::npos);
        QVO_hand_class_qvo_network_deinit(net);
    }
}

// ---- handles ----

TEST_F(HandNets, InitModesAndParameters) {
    WriteDetector(kHand512Member, 2, {{}});
    WriteClassifier({std::vector<float>(10, 0.1f)});
    qvo_iva_hand_param_t p = Param(1, 0, 2);
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_hand_init(&p), nullptr); });
    EXPECT_NE(out.find("\"IVA_HAND_MODE_RECOGNITION: hand mode init detect failed\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("HAND_DETECT_MODE init failed"), std::string::npos);
    p = Param(0, 0);
    out = Captured([&] { EXPECT_EQ(qvo_iva_hand_init(&p), nullptr); });
    EXPECT_NE(out.find("The hand mode set error"), std::string::npos);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);

    p = Param(1, 1);
    hand_nn_struct *h = qvo_iva_hand_init(&p);
    ASSERT_NE(h, nullptr);
    qvo_iva_hand_param_t q = p;
    q.detect_mode = 1;
    q.class_mode = 1;
    q.detect_score_thresh = 0.9f;
    q.class_enable = 0;
    out = Captured([&] { EXPECT_EQ(qvo_iva_hand_param_set(h, &q), 0); });
    EXPECT_NE(out.find(" Can't change detect_mode, will keep old\n"), std::string::npos) << out;
    qvo_iva_hand_param_t got{};
    EXPECT_EQ(qvo_iva_hand_param_get(h, &got), 0);
    EXPECT_EQ(got.detect_mode, 0);
    EXPECT_EQ(got.class_mode, 0);
    EXPECT_EQ(got.detect_score_thresh, 0.5f);
    EXPECT_EQ(got.class_enable, 0);  // turning off is allowed
    q.class_enable = 1;              // and on again, as init had it
    qvo_iva_hand_param_set(h, &q);
    qvo_iva_hand_param_get(h, &got);
    EXPECT_EQ(got.class_enable, 1);

    // A second handle without the classifier; a detector-only handle may not
    // turn it on.
    qvo_iva_hand_param_t d = Param(1, 0);
    hand_nn_struct *h2 = qvo_iva_hand_init(&d);
    ASSERT_NE(h2, nullptr);
    d.class_enable = 1;
    out = Captured([&] { qvo_iva_hand_param_set(h2, &d); });
    EXPECT_NE(out.find(" Can't enable class_enable if initialize is class_enable=0"), std::string::npos);
    EXPECT_EQ(vontuk_standin_calls("cvx_module_create"), 2);  // one detector, one classifier
    EXPECT_EQ(qvo_iva_hand_deinit(h), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 1);  // the detector stays for h2
    EXPECT_EQ(Detect(h2, cv::Mat(288, 512, CV_8UC3)).size(), 0u);
    EXPECT_EQ(qvo_iva_hand_deinit(h2), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);

    out = Captured([] {
        EXPECT_EQ(qvo_iva_hand_deinit(nullptr), -1);
        EXPECT_EQ(qvo_iva_hand_param_set(nullptr, nullptr), -1);
    });
    EXPECT_NE(out.find("\"Please check the validity of the parameters for iva_hand_deinit\""),
              std::string::npos);
    EXPECT_NE(out.find("\"iva_hand_handle is NULL\""), std::string::npos);
}

// A handle whose classifier failed gives back only what it took: the other
// handle's detector stays loaded and in use.
TEST_F(HandNets, FailedInitLeavesOtherHandlesAlone) {
    WriteDetector(kHand512Member, 2, {{}});
    qvo_iva_hand_param_t p = Param(1, 0);
    hand_nn_struct *a = qvo_iva_hand_init(&p);
    ASSERT_NE(a, nullptr);
    qvo_iva_hand_param_t bad = Param(1, 1);  // no classifier model
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_hand_init(&bad), nullptr); });
    EXPECT_NE(out.find("\"IVA_HAND_MODE_RECOGNITION: hand mode init class failed\""), std::string::npos)
        << out;
    qvo_iva_hand_param_t noClass = Param(1, 1);
    noClass.class_mode = 1;  // classifier asked for, none created
    hand_nn_struct *b = qvo_iva_hand_init(&noClass);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(qvo_iva_hand_deinit(b), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 1);
    EXPECT_EQ(Detect(a, cv::Mat(288, 512, CV_8UC3)).size(), 0u);
    EXPECT_EQ(qvo_iva_hand_deinit(a), 0);
    EXPECT_EQ(vontuk_standin_live_modules(), 0);
}

// A network hand of 36 x 36 in a 512 x 288 frame: 42 x 42 after the margin
// ((int)(36 x 0.1) = 3 on each side); the size threshold decides.
TEST_F(HandNets, SizeThresholdAfterTheMargin) {
    // Level 2 (64 x 36), slot 2, anchor (42, 40): a 36 x 36 box centred on (100, 100).
    const SetCell cell{2, 2, 12, 12, {0, 0, std::log(36.0f / 42), std::log(36.0f / 40), 3, 3}};
    struct Case {
        int thresh;
        bool reported;
    };
    for (int hw : {0, 2}) {
        WriteDetector(kHand512Member, hw, {{cell}});
        for (const Case &c : {Case{50, false}, Case{42, true}, Case{43, false}}) {
            SCOPED_TRACE("hw " + std::to_string(hw) + " thresh " + std::to_string(c.thresh));
            qvo_iva_hand_param_t p = Param(1, 0);
            p.detect_size_thresh = c.thresh;
            hand_nn_struct *h = qvo_iva_hand_init(&p);
            ASSERT_NE(h, nullptr);
            auto r = Detect(h, cv::Mat(288, 512, CV_8UC3, cv::Scalar(9, 9, 9)));
            ASSERT_EQ(r.size(), c.reported ? 1u : 0u);
            if (c.reported) {
                EXPECT_EQ(r[0].x, 79.0f);
                EXPECT_EQ(r[0].width, 42.0f);
                EXPECT_EQ(r[0].height, 42.0f);
                EXPECT_EQ(r[0].class_index, -1);
                EXPECT_EQ(r[0].track_id, -1);
            }
            qvo_iva_hand_deinit(h);
        }
    }
    // The net image of another size than the detector's.
    qvo_iva_hand_param_t p = Param(1, 0);
    hand_nn_struct *h = qvo_iva_hand_init(&p);
    qvo_iva_hand_input_t in;
    in.frame = cv::Mat(576, 1024, CV_8UC3);
    in.net_image = cv::Mat(576, 1024, CV_8UC3);
    in.scale = 1;
    std::vector<qvo_iva_hand_result_t> out;
    std::string text = Captured([&] { EXPECT_EQ(qvo_iva_hand_detect(h, &in, &out), -1); });
    EXPECT_NE(text.find("the needed input image size is 512x288, but given 1024x576"), std::string::npos)
        << text;
    qvo_iva_hand_deinit(h);
}

int64_t g_now = 0;
int64_t FakeClock() {
    return g_now;
}

// Scripted clip of one tracked hand: entries 0.1 s apart, the box moving
// right by its width over the last five intervals.
TEST_F(HandNets, SwipeHistoriesOfTrackedHands) {
    struct Case {
        int class_index;
        float dx_total;  // over the five intervals, in box widths
        float dy_total;
        int sixth;  // direction of the sixth entry
    };
    const Case cases[] = {
        {3, 1.0f, 0, 2},   // vx = 2.0 > 0.8
        {2, 1.0f, 0, 0},   // not the open hand
        {3, -1.0f, 0, 1},  // left
        {3, 0, 0.5f, 4},   // vy = 1.0 > 0.6, down
        {3, 0.3f, 0, 0},   // vx = 0.6: below the threshold
    };
    hand_set_clock(FakeClock);
    for (const Case &c : cases) {
        std::vector<float> scores(10, 0.0f);
        scores[c.class_index] = 0.9f;
        WriteClassifier({scores});
        qvo_iva_hand_param_t p = Param(0, 1);
        hand_nn_struct *h = qvo_iva_hand_init(&p);
        ASSERT_NE(h, nullptr);
        cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(3, 3, 3));
        for (int f = 0; f < 7; ++f) {
            g_now = 1000000000LL + f * 100000000LL;
            const float k = static_cast<float>(std::min(f, 5)) / 5;
            std::vector<qvo_iva_hand_result_t> r(1);
            r[0] = {200 + k * c.dx_total * 80, 200 + k * c.dy_total * 80, 80, 80, 0.9f, 0, 7, -1, 12};
            ASSERT_EQ(iva_hand_class_process(h, &frame, &r), 0);
            EXPECT_EQ(r[0].class_index, c.class_index);
            if (f < 5) {
                EXPECT_EQ(r[0].direction, 0) << "entry " << f + 1;  // five entries or fewer: none
            } else if (f == 5) {
                EXPECT_EQ(r[0].direction, c.sixth) << c.class_index << " " << c.dx_total;
            }
        }
        // Untracked results get no direction; a history holds ten entries.
        std::vector<qvo_iva_hand_result_t> r(1);
        r[0] = {0, 0, 80, 80, 0.9f, 0, 7, -1, -1};
        ASSERT_EQ(iva_hand_class_process(h, &frame, &r), 0);
        EXPECT_EQ(r[0].direction, 0);
        for (int f = 0; f < 10; ++f) {
            r[0].track_id = 12;
            iva_hand_class_process(h, &frame, &r);
        }
        EXPECT_EQ(h->swipe_history[12].size(), 10u);
        qvo_iva_hand_deinit(h);
    }
}

// Detection, tracking and classification together: the track is confirmed
// on its third frame and keeps its id.
TEST_F(HandNets, TrackedHandsThroughDetect) {
    const SetCell cell{2, 2, 12, 12, {0, 0, 0, 0, 3, 3}};
    WriteDetector(kHand512Member, 2, {{cell}});
    std::vector<float> scores(10, 0.0f);
    scores[3] = 0.8f;
    WriteClassifier({scores});
    qvo_iva_hand_param_t p = Param(1, 1, 0, 1);
    hand_nn_struct *h = qvo_iva_hand_init(&p);
    ASSERT_NE(h, nullptr);
    std::vector<int> ids;
    for (int f = 0; f < 5; ++f) {
        auto r = Detect(h, cv::Mat(288, 512, CV_8UC3, cv::Scalar(9, 9, 9)));
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].class_index, 3);
        EXPECT_FLOAT_EQ(r[0].class_score, 0.8f);
        ids.push_back(r[0].track_id);
    }
    EXPECT_EQ(ids[0], -1);
    EXPECT_GE(ids[4], 1);
    EXPECT_EQ(ids[3], ids[4]);
    std::vector<qvo_iva_hand_result_t> r = Detect(h, cv::Mat(288, 512, CV_8UC3));
    qvo_iva_hand_clear(&r);
    EXPECT_EQ(r.capacity(), 0u);
    qvo_iva_hand_deinit(h);
}

// The handle's tracker: the hand table, tunables from the environment.
TEST_F(HandNets, TrackerParameters) {
    WriteDetector(kHand512Member, 2, {{}});
    setenv("HAND_MAX_AGE", "40", 1);
    setenv("HAND_MAX_IOU_DISTANCE", "55", 1);
    qvo_iva_hand_param_t p = Param(1, 0, 0, 1);
    hand_nn_struct *h = qvo_iva_hand_init(&p);
    unsetenv("HAND_MAX_AGE");
    unsetenv("HAND_MAX_IOU_DISTANCE");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->tracker, nullptr);
    const tracking_param_t &t = h->tracker->param;
    EXPECT_EQ(t.feature_dim, 1);
    EXPECT_EQ(t.max_age, 40);
    EXPECT_EQ(t.n_init, 3);
    EXPECT_EQ(t.nn_budget, 100);
    EXPECT_FLOAT_EQ(t.max_cosine_distance, 0.30f);
    EXPECT_FLOAT_EQ(t.max_iou_distance, 0.55f);
    EXPECT_FLOAT_EQ(t.max_gap_num, 3.0f);
    EXPECT_EQ(t.max_iou_age, 100);
    EXPECT_EQ(t.track_flag, 6);
    EXPECT_FLOAT_EQ(t.max_cosine_distance_ignore_pos, 0.02f);
    EXPECT_EQ(t.score_thr3, -1.0f);
    EXPECT_EQ(t.kf_r_scale, 1.0f);
    qvo_iva_hand_deinit(h);
    // Tracking with neither network running: refused after all.
    qvo_iva_hand_param_t none = Param(0, 1, 0, 1);
    none.class_mode = 1;
    EXPECT_EQ(qvo_iva_hand_init(&none), nullptr);
}

// iva_run hand on a 1280 x 720 frame: the 512 x 288 hand scaled by 2.5.
TEST_F(HandNets, IvaRunHand) {
    WriteDetector(kHand512Member, 2, {{{2, 2, 12, 12, {0, 0, 0, 0, 3, 3}}}});
    cv::imwrite(root_("/f0.png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 60, 90)));
    int status = -1;
    std::string text = ipctest::Shell(
        "cd " + root_.path() + " && " IVA_RUN " hand --set detect_score_thresh=0.5 --out r.json f0.png 2>&1",
        &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    // Corners (197.5, 200) and (302.5, 300) in the frame, rounded away from
    // zero, then the 10 % margin: 10 pixels each side.
    EXPECT_EQ(ipctest::ReadFile(root_("/r.json")),
              "{\"frame\":0,\"result\":0,\"nodes\":[{\"score\":0.907398,\"class_score\":0,\"class\":-1,"
              "\"direction\":0,\"track_id\":-1,\"box\":[188, 190, 125, 120]}]}\n");
    ipctest::Shell("cd " + root_.path() + " && " IVA_RUN " hand --set detect_mode=2 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
