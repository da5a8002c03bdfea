// The e-bike family: its filters, second suppression and class vote on
// tables of boxes and labels, and the family over fixture models: boxes,
// tracking with the vote on a scripted clip, regions, records and bad input.
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detector_fixture.h"
#include "ebike_stages.h"

namespace {

using dettest::SetCell;

std::string Captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

qvo_iva_Ebike_param_t Param(int tracking = 0) {
    qvo_iva_Ebike_param_t p{};
    p.score_thresh = 0.5f;
    p.nms_thresh = 0.45f;
    p.tracking_enable = tracking;
    p.class0_enable = p.class1_enable = p.class2_enable = 1;
    snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
    return p;
}

qvo_iva_detector_node_t Box(double x, double y, double w, double h, float score = 0.9f, int label = 0) {
    return {label, score, cv::Rect2d(x, y, w, h)};
}

std::vector<qvo_iva_detector_node_t> Kept(const qvo_iva_Ebike_param_t &p, int W, int H,
                                          const std::vector<qvo_iva_detector_node_t> &boxes) {
    std::vector<qvo_iva_detector_node_t> out;
    for (const qvo_iva_Ebike_node_t &n : ebike_filter_boxes(p, W, H, boxes)) {
        EXPECT_EQ(n.track_id, -1);
        out.push_back({n.label, n.score, n.box});
    }
    return out;
}

// On 1920 x 1080 the margin is 19 pixels on both axes.
TEST(EbikeStages, BorderFilter) {
    struct Case {
        const char *what;
        qvo_iva_detector_node_t box;
        bool kept;
    };
    const Case cases[] = {
        {"x 18", Box(18, 100, 200, 200), false},
        {"y 18", Box(100, 18, 200, 200), false},
        {"x 19 y 19, ends 19 inside", Box(19, 19, 1920 - 38, 1080 - 38), true},
        {"ends 18 inside on the right", Box(19, 19, 1920 - 37, 200), false},
        {"ends 18 inside at the bottom", Box(19, 19, 200, 1080 - 37), false},
    };
    for (int enable : {1, 0}) {
        auto p = Param();
        p.border_filter_enable = enable;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(enable));
            EXPECT_EQ(Kept(p, 1920, 1080, {c.box}).size(), c.kept || enable == 0 ? 1u : 0u);
        }
    }
}

// The fraction of the frame in single precision: equal to the threshold stays.
TEST(EbikeStages, AreaFilter) {
    struct Case {
        float thresh;
        double w, h;
        bool kept;
    };
    const Case cases[] = {{0.01f, 10, 10, true}, {0.01f, 9, 10, false}, {0.0f, 0.5, 0.5, true}, {0.25f, 50, 50, true},
                          {0.2501f, 50, 50, false}};
    for (const Case &c : cases) {
        auto p = Param();
        p.area_ratio_thresh = c.thresh;
        EXPECT_EQ(Kept(p, 100, 100, {Box(20, 20, c.w, c.h)}).size(), c.kept ? 1u : 0u) << c.thresh << " " << c.w;
    }
}

// A, B, C of descending score and different classes: B over A, C over B but
// not over A. B, already suppressed, still suppresses C: only A stays.
TEST(EbikeStages, SuppressionAcrossClassesChains) {
    auto p = Param();
    const auto a = Box(0, 0, 100, 100, 0.9f, 0), b = Box(30, 0, 100, 100, 0.8f, 1), c = Box(60, 0, 100, 100, 0.7f, 2);
    auto kept = Kept(p, 1000, 1000, {c, a, b});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].label, 0);
    // At the overlap limit both stay (B over A is 7000 / 13000); best first.
    p.nms_thresh = 7000.0f / 13000.0f;
    kept = Kept(p, 1000, 1000, {b, a});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].label, 0);
    EXPECT_EQ(kept[1].label, 1);
}

// A switch other than 1 drops its class, also the value 2.
TEST(EbikeStages, ClassSwitches) {
    const std::vector<qvo_iva_detector_node_t> boxes = {Box(0, 0, 10, 10, 0.9f, 0), Box(100, 0, 10, 10, 0.8f, 1),
                                                        Box(200, 0, 10, 10, 0.7f, 2), Box(300, 0, 10, 10, 0.6f, 3)};
    struct Case {
        int c0, c1, c2;
        std::vector<int> labels;
    };
    const Case cases[] = {{1, 1, 1, {0, 1, 2}}, {1, 1, 2, {0, 1}}, {0, 1, 1, {1, 2}}, {2, -1, 1, {2}}, {0, 0, 0, {}}};
    for (const Case &c : cases) {
        auto p = Param();
        p.class0_enable = c.c0;
        p.class1_enable = c.c1;
        p.class2_enable = c.c2;
        std::vector<int> labels;
        for (const auto &n : Kept(p, 1000, 1000, boxes))
            labels.push_back(n.label);
        EXPECT_EQ(labels, c.labels) << c.c0 << c.c1 << c.c2;
    }
}

// One track's labels on its first three confirmed frames decide its class;
// the first two report -1, the third and later the track with the decision.
TEST(EbikeStages, ClassVote) {
    struct Case {
        int labels[3];
        int decided;
    };
    const Case cases[] = {{{0, 1, 2}, 0}, {{1, 2, 1}, 1}, {{2, 0, 2}, 2}, {{1, 1, 0}, 1}, {{0, 2, 0}, 0},
                          {{2, 2, 2}, 2}, {{2, 1, 1}, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.labels[0]) + std::to_string(c.labels[1]) + std::to_string(c.labels[2]));
        std::vector<object_table> table;
        for (int f = 0; f < 5; ++f) {
            std::vector<qvo_iva_Ebike_node_t> nodes = {{f < 3 ? c.labels[f] : (c.decided + 1) % 3, 0.9f, {}, 7},
                                                       {1, 0.8f, {}, -1}};
            ebike_class_vote(&table, &nodes);
            EXPECT_EQ(nodes[0].track_id, f < 2 ? -1 : 7) << f;
            if (f >= 2) {
                EXPECT_EQ(nodes[0].label, c.decided) << f;
            }
            EXPECT_EQ(nodes[1].track_id, -1);
            EXPECT_EQ(nodes[1].label, 1);
        }
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].label, c.decided);
        EXPECT_TRUE(table[0].history.empty());
    }
}

// The 200th entry makes the 50 oldest go; a removed track starts anew.
TEST(EbikeStages, VoteTableTrim) {
    std::vector<object_table> table;
    for (int id = 1; id <= 199; ++id) {
        std::vector<qvo_iva_Ebike_node_t> nodes = {{0, 0.9f, {}, id}};
        ebike_class_vote(&table, &nodes);
    }
    ASSERT_EQ(table.size(), 199u);
    std::vector<qvo_iva_Ebike_node_t> nodes = {{2, 0.9f, {}, 200}};
    ebike_class_vote(&table, &nodes);
    ASSERT_EQ(table.size(), 150u);
    EXPECT_EQ(table.front().track_id, 51);
    EXPECT_EQ(table.back().track_id, 200);
    nodes = {{1, 0.9f, {}, 3}};
    ebike_class_vote(&table, &nodes);
    EXPECT_EQ(nodes[0].track_id, -1);
    EXPECT_EQ(table.back().track_id, 3);
    EXPECT_EQ(table.back().history, std::vector<int>{1});
}

// The rodent cell of the fixture, decoding to (100, 40, 140, 80), with the
// class logits given.
SetCell EbikeCell(float c0, float c1, float c2, float dx = 4.4f) {
    return {2, 2, 14, 7, {dx, 0.0f, 0.0f, 0.35f, 3.0f, c0, c1, c2}};
}

class EbikeFamily : public nntest::NnTest {
protected:
    void TearDown() override {
        for (const char *v : {"EBIKE_LOG_EN", "EBIKE_N_INIT"})
            unsetenv(v);
        NnTest::TearDown();
    }
    void Write(int hw, const std::vector<std::vector<SetCell>> &runs, uint32_t packed = NN_TENSOR_INT8) {
        SetHw(hw == 0 ? "0" : "2");
        WriteModel("Ebike_detect_v1p0.nb", dettest::Model(kEbikeMember, hw, runs, packed));
    }
    std::vector<qvo_iva_Ebike_node_t> Detect(qvo_iva_Ebike_struct *h, const cv::Mat &frame, int expect = 0) {
        qvo_iva_Ebike_input_t in{};
        in.frame = frame;
        std::vector<qvo_iva_Ebike_node_t> nodes;
        EXPECT_EQ(qvo_iva_Ebike_detect(h, &in, &nodes), expect);
        return nodes;
    }
    static cv::Mat Frame(int w, int h) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(40, 80, 120)); }
};

// The network's class in frame pixels, on both layouts and element types;
// tracking off: every record -1 with the network's label.
TEST_F(EbikeFamily, BoxesAndLabels) {
    for (int hw : {0, 2}) {
        for (uint32_t packed : {NN_TENSOR_INT8, NN_TENSOR_UINT8}) {
            SCOPED_TRACE(std::to_string(hw) + " " + std::to_string(packed));
            Write(hw, {{EbikeCell(-5, 3, -5)}, {EbikeCell(-5, -5, 3)}}, packed);
            auto p = Param();
            qvo_iva_Ebike_struct *h = qvo_iva_Ebike_init(&p);
            ASSERT_NE(h, nullptr);
            for (int label : {1, 2}) {
                auto nodes = Detect(h, Frame(1920, 1080));
                ASSERT_EQ(nodes.size(), 1u);
                EXPECT_EQ(nodes[0].label, label);
                EXPECT_EQ(nodes[0].box, cv::Rect2d(375, 150, 150, 150));
                EXPECT_EQ(nodes[0].track_id, -1);
            }
            EXPECT_EQ(qvo_iva_Ebike_deinit(h), 0);
        }
    }
}

// A car-sized object crossing slowly, labelled 1, 2, 1 by the network on
// its first three confirmed frames and 0 after: -1 until the vote decides
// on the third confirmed frame, then its id with class 1.
TEST_F(EbikeFamily, TrackedClassVote) {
    const float labels[][3] = {{3, -5, -5}, {-5, -5, 3}, {-5, 3, -5}, {-5, -5, 3}, {-5, 3, -5}, {3, -5, -5},
                               {3, -5, -5}};
    std::vector<std::vector<SetCell>> runs;
    for (int f = 0; f < 7; ++f)
        runs.push_back({EbikeCell(labels[f][0], labels[f][1], labels[f][2], 4.4f + 0.02f * f)});
    Write(2, runs);
    auto p = Param(1);
    qvo_iva_Ebike_struct *h = qvo_iva_Ebike_init(&p);
    // Confirmed from the third frame (three hits); decided on the fifth.
    const int wantLabel[] = {0, 2, 1, 2, 1, 1, 1};
    int id = -1;
    for (int f = 0; f < 7; ++f) {
        SCOPED_TRACE(f);
        auto nodes = Detect(h, Frame(1920, 1080));
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].label, wantLabel[f]);
        if (f < 4) {
            EXPECT_EQ(nodes[0].track_id, -1);
        } else {
            EXPECT_GE(nodes[0].track_id, 0);
            if (id < 0)
                id = nodes[0].track_id;
            EXPECT_EQ(nodes[0].track_id, id);
        }
    }
    qvo_iva_Ebike_deinit(h);
}

TEST_F(EbikeFamily, Regions) {
    Write(2, {{EbikeCell(3, -5, -5)}});
    struct Case {
        std::vector<std::vector<cv::Point2d>> regions;
        bool kept;
    };
    const Case cases[] = {
        {{}, true},
        {{{{0, 0}, {100, 0}, {100, 100}}}, false},
        {{{{0, 0}, {100, 0}, {100, 100}}, {{400, 200}, {600, 200}, {600, 400}, {400, 400}}}, true},
        {{{{400, 200}, {600, 200}}}, false},  // two vertices: no region
    };
    for (const Case &c : cases) {
        auto p = Param();
        p.regions = c.regions;
        qvo_iva_Ebike_struct *h = qvo_iva_Ebike_init(&p);
        EXPECT_EQ(Detect(h, Frame(1920, 1080)).size(), c.kept ? 1u : 0u) << c.regions.size();
        qvo_iva_Ebike_deinit(h);
    }
}

TEST_F(EbikeFamily, ParamSetAndGet) {
    Write(2, {{EbikeCell(3, -5, -5)}});
    auto p = Param(0);
    qvo_iva_Ebike_struct *h = qvo_iva_Ebike_init(&p);
    auto q = p;
    q.tracking_enable = 1;
    q.class0_enable = 0;
    q.regions = {{{0, 0}, {10, 0}, {10, 10}}};
    snprintf(q.model_path, sizeof(q.model_path), "/elsewhere/");
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_Ebike_param_set(h, &q), 0); });
    EXPECT_NE(out.find("Cannot change the tracking mode, will keep the same"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot change the model path, will keep the same"), std::string::npos) << out;
    qvo_iva_Ebike_param_t got{};
    ASSERT_EQ(qvo_iva_Ebike_param_get(h, &got), 0);
    EXPECT_EQ(got.tracking_enable, 0);
    EXPECT_EQ(got.class0_enable, 0);
    EXPECT_STREQ(got.model_path, nntest::kModelDir);
    EXPECT_EQ(got.regions.size(), 1u);
    EXPECT_TRUE(Detect(h, Frame(1920, 1080)).empty());
    q = p;
    out = Captured([&] { qvo_iva_Ebike_param_set(h, &q); });
    EXPECT_EQ(out.find("Cannot change the tracking mode"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot change the model path"), std::string::npos) << out;
    EXPECT_EQ(Detect(h, Frame(1920, 1080)).size(), 1u);
    qvo_iva_Ebike_deinit(h);
}

// Failures at the first checks leave the caller's vector; later ones empty it.
TEST_F(EbikeFamily, FailuresAndTheVector) {
    std::vector<qvo_iva_Ebike_node_t> nodes(3);
    qvo_iva_Ebike_input_t in{};
    in.frame = Frame(640, 360);
    std::string out = Captured([&] { EXPECT_EQ(qvo_iva_Ebike_detect(nullptr, &in, &nodes), -1); });
    EXPECT_NE(out.find("\"iva_Ebike_handle is NULL, please init first\""), std::string::npos) << out;
    for (auto call : {+[] { return qvo_iva_Ebike_deinit(nullptr); },
                      +[] { return qvo_iva_Ebike_param_set(nullptr, nullptr); },
                      +[] { return qvo_iva_Ebike_param_get(nullptr, nullptr); }}) {
        out = Captured([&] { EXPECT_EQ(call(), -1); });
        EXPECT_NE(out.find("\"iva_Ebike_handle is NULL\""), std::string::npos) << out;
    }
    // No model in the folder: the handle is made, its detects fail.
    auto p = Param();
    qvo_iva_Ebike_struct *h = nullptr;
    out = Captured([&] { h = qvo_iva_Ebike_init(&p); });
    EXPECT_NE(out.find("The Ebike detect network init fail"), std::string::npos) << out;
    EXPECT_NE(out.find("qvo_iva_Ebike_init success"), std::string::npos) << out;
    ASSERT_NE(h, nullptr);
    out = Captured([&] { EXPECT_EQ(qvo_iva_Ebike_detect(h, &in, &nodes), -1); });
    EXPECT_NE(out.find("\"Ebike_detect network is NULL, please init first\""), std::string::npos) << out;
    EXPECT_EQ(nodes.size(), 3u);
    qvo_iva_Ebike_deinit(h);
    // A network run that fails empties the vector.
    Write(2, {{EbikeCell(3, -5, -5)}});
    h = qvo_iva_Ebike_init(&p);
    setenv("VONTUK_FAIL_INPUT", "1", 1);
    out = Captured([&] { EXPECT_EQ(qvo_iva_Ebike_detect(h, &in, &nodes), -1); });
    unsetenv("VONTUK_FAIL_INPUT");
    EXPECT_NE(out.find("Ebike detect network process failed"), std::string::npos) << out;
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(qvo_iva_Ebike_clear(&nodes), 0);
    qvo_iva_Ebike_deinit(h);
}

TEST_F(EbikeFamily, BoxLogLine) {
    Write(2, {{EbikeCell(3, -5, -5)}});
    setenv("EBIKE_LOG_EN", "1", 1);
    auto p = Param();
    qvo_iva_Ebike_struct *h = qvo_iva_Ebike_init(&p);
    std::string out = Captured([&] { Detect(h, Frame(512, 288)); });
    EXPECT_NE(out.find("Ebike det 0 100 40 140 80 "), std::string::npos) << out;
    qvo_iva_Ebike_deinit(h);
}

}  // namespace
