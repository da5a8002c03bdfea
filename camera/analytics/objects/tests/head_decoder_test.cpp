// The head decoder on crafted output tensors: boxes against a numpy
// re-implementation (head_reference.py) for each element type and layout;
// the logit threshold, suppression at the overlap limit, the size filter and
// the capacity.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "head_detect.h"
#include "test_support.h"

namespace {

using Box = std::tuple<float, float, float, float, float>;  // x1 y1 x2 y2 score

head_detect_param_t Param(float tau, float nms = 0.65f, int minSide = 10, int maxSide = 200) {
    return {tau, nms, minSide, minSide, maxSide, maxSide};
}

// One run's outputs of a W x H model: every cell-anchor at the lowest value
// of its element type unless set.
class Outputs {
public:
    Outputs(int width, int height, int hw, uint32_t format, int capacity = 200)
        : width_(width), height_(height), hw_(hw), format_(format) {
        unsigned_ = hw < 2 || format == NN_TENSOR_UINT8;
        for (int l = 0; l < 3; ++l) {
            info_[l] = info_t{};
            info_[l].data_format = hw < 2 ? static_cast<uint32_t>(NN_TENSOR_UINT8) : format;
            // Distinct per level, so that a mixed-up level shows.
            info_[l].scale = 0.05f * (1.0f + 0.25f * l);
            info_[l].zp = unsigned_ ? 120 + 4 * l : -6 + 5 * l;
            const int s = 8 << l;
            data_[l].assign(static_cast<size_t>(width / s) * (height / s) * 15, unsigned_ ? 0 : 0x80);
        }
        outInfo_ = {1, 3, info_};
        instance_.out_info = &outInfo_;
        net_.instance = &instance_;
        net_.width = width;
        net_.height = height;
        net_.hw_type = hw;
        net_.capacity = capacity;
    }

    // Stored values (in the element type) of cell-anchor (l, a, col, row).
    void Set(int l, int a, int col, int row, const std::vector<int> &v) {
        const int s = 8 << l, cols = width_ / s;
        const size_t cells = static_cast<size_t>(cols) * (height_ / s), k = static_cast<size_t>(row) * cols + col;
        std::ostringstream line;
        line << l << ' ' << a << ' ' << col << ' ' << row;
        for (int c = 0; c < 5; ++c) {
            const size_t i = hw_ == 2 ? k * 15 + a * 5 + c : (5 * a + c) * cells + k;
            data_[l][i] = static_cast<uint8_t>(v[c]);
            line << ' ' << v[c];
        }
        cells_.push_back(line.str());
    }
    // Logits, quantised to the nearest stored value.
    void SetLogits(int l, int a, int col, int row, const std::vector<float> &logits) {
        std::vector<int> v;
        for (float t : logits) {
            int q = static_cast<int>(std::lround(t / info_[l].scale + info_[l].zp));
            v.push_back(unsigned_ ? std::min(std::max(q, 0), 255) : std::min(std::max(q, -128), 127));
        }
        Set(l, a, col, row, v);
    }

    std::vector<Box> Run(head_detect_param_t p) {
        __nnout outs[3] = {};
        for (int l = 0; l < 3; ++l)
            outs[l].buf = data_[l].data();
        std::vector<head_detect_result_box_> boxes(net_.capacity + 8, head_detect_result_box_{7, 7, 7, 7, 7});
        int count = -1;
        EXPECT_EQ(PostProcessHeadDetect(&net_, outs, boxes.data(), &count, p), 0);
        EXPECT_LE(count, net_.capacity);
        for (size_t i = count; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].x1, 7) << "written past the count at " << i;
        std::vector<Box> out;
        for (int i = 0; i < count; ++i)
            out.emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2, boxes[i].score);
        return out;
    }

    std::vector<Box> Reference(head_detect_param_t p) const {
        std::ostringstream in;
        in.precision(9);
        in << width_ << ' ' << height_ << ' ' << hw_ << ' ' << format_ << ' ' << p.score_thresh << ' '
           << p.nms_thresh << ' ' << p.min_height << ' ' << p.min_width << ' ' << p.max_height << ' '
           << p.max_width << ' ' << net_.capacity << '\n';
        for (int l = 0; l < 3; ++l)
            in << info_[l].scale << ' ' << info_[l].zp << '\n';
        for (const std::string &c : cells_)
            in << c << '\n';
        ipctest::TempRoot root;
        const std::string input = root.path() + "/cells.txt";
        EXPECT_TRUE(ipctest::WriteFile(input, in.str()));
        int status = -1;
        std::string text = ipctest::Shell("/usr/bin/python3 " HEAD_REFERENCE " < " + input, &status);
        EXPECT_EQ(status, 0) << text;
        std::vector<Box> out;
        std::istringstream lines(text);
        double x1, y1, x2, y2, score;
        while (lines >> x1 >> y1 >> x2 >> y2 >> score)
            out.emplace_back(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                             static_cast<float>(y2), static_cast<float>(score));
        return out;
    }

private:
    int width_, height_, hw_;
    uint32_t format_;
    bool unsigned_;
    info_t info_[3];
    tensor_info outInfo_{};
    nn_instance_t instance_{};
    head_detect_network_t net_{};
    std::vector<uint8_t> data_[3];
    std::vector<std::string> cells_;
};

// Equal scores come in no fixed order: both sides sorted by score, then place.
void ExpectSame(std::vector<Box> got, std::vector<Box> want) {
    auto order = [](const Box &a, const Box &b) {
        if (std::get<4>(a) != std::get<4>(b))
            return std::get<4>(a) > std::get<4>(b);
        return a < b;
    };
    std::sort(got.begin(), got.end(), order);
    std::sort(want.begin(), want.end(), order);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(std::get<0>(got[i]), std::get<0>(want[i]), 1e-3);
        EXPECT_NEAR(std::get<1>(got[i]), std::get<1>(want[i]), 1e-3);
        EXPECT_NEAR(std::get<2>(got[i]), std::get<2>(want[i]), 1e-3);
        EXPECT_NEAR(std::get<3>(got[i]), std::get<3>(want[i]), 1e-3);
        EXPECT_FLOAT_EQ(std::get<4>(got[i]), std::get<4>(want[i]));
    }
}

struct Layout {
    int width, height, hw;
    uint32_t format;
};

class HeadAgainstReference : public ::testing::TestWithParam<Layout> {};

// Cells on every level with confidences around the threshold, overlapping
// neighbours, heads at the edges and sizes around the size limits.
TEST_P(HeadAgainstReference, CraftedCells) {
    const Layout &p = GetParam();
    Outputs o(p.width, p.height, p.hw, p.format);
    uint32_t seed = 777u + p.hw * 13u + p.format + p.width;
    auto rnd = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
    };
    for (int l = 0; l < 3; ++l) {
        const int s = 8 << l, cols = p.width / s, rows = p.height / s;
        for (int i = 0; i < 14; ++i) {
            std::vector<float> t = {rnd(-40, 40) / 20.0f, rnd(-40, 40) / 20.0f, rnd(-30, 30) / 20.0f,
                                    rnd(-30, 30) / 20.0f, i < 4 ? rnd(-18, -16) / 20.0f : rnd(-10, 80) / 20.0f};
            o.SetLogits(l, rnd(0, 2), rnd(0, cols - 1), rnd(0, rows - 1), t);
        }
        // Near-copies of one box, and heads against the left and right edges.
        o.SetLogits(l, 1, cols / 2, rows / 2, {0.1f, 0.1f, 0.2f, 0.2f, 2.5f});
        o.SetLogits(l, 1, cols / 2, rows / 2 + 0, {0.1f, 0.1f, 0.2f, 0.2f, 2.5f});
        o.SetLogits(l, 2, cols / 2 + 1, rows / 2, {-0.9f, 0.0f, 0.3f, 0.3f, 2.0f});
        o.SetLogits(l, 2, 0, 1, {-2.0f, 0.0f, 0.5f, 0.0f, 3.0f});
        o.SetLogits(l, 2, cols - 1, 1, {2.0f, 0.0f, 0.5f, 0.0f, 3.1f});
    }
    for (head_detect_param_t param : {Param(0.4f), Param(0.4f, 0.3f, 5, 60), Param(0.6f, 0.65f, 1, 400)}) {
        SCOPED_TRACE(param.score_thresh);
        std::vector<Box> want = o.Reference(param);
        ASSERT_GT(want.size(), 4u);
        ExpectSame(o.Run(param), want);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeadAgainstReference,
                         ::testing::Values(Layout{512, 288, 0, NN_TENSOR_UINT8}, Layout{512, 288, 2, NN_TENSOR_INT8},
                                           Layout{512, 288, 2, NN_TENSOR_UINT8}, Layout{768, 432, 1, NN_TENSOR_UINT8},
                                           Layout{768, 432, 2, NN_TENSOR_INT8}),
                         [](const ::testing::TestParamInfo<Layout> &i) {
                             return std::to_string(i.param.width) + "_hw" + std::to_string(i.param.hw) +
                                    (i.param.format == NN_TENSOR_UINT8 ? "_u8" : "_i8");
                         });

// Width 10 network pixels (anchor (10, 12) at its own size): kept with a
// minimum width of 10, dropped with 11; likewise the other three limits.
TEST(HeadDecoder, SizeLimitsAreInclusive) {
    struct Case {
        int minW, minH, maxW, maxH;
        bool kept;
    };
    const Case cases[] = {{10, 12, 200, 200, true}, {11, 12, 200, 200, false}, {10, 13, 200, 200, false},
                          {1, 1, 10, 12, true},     {1, 1, 9, 12, false},      {1, 1, 10, 11, false}};
    for (int hw : {0, 2}) {
        Outputs o(512, 288, hw, NN_TENSOR_INT8);
        o.SetLogits(0, 2, 10, 10, {0, 0, 0, 0, 3});
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(hw) + " " + std::to_string(c.minW) + " " + std::to_string(c.maxW));
            std::vector<Box> got = o.Run({0.5f, 0.65f, c.minH, c.minW, c.maxH, c.maxW});
            ASSERT_EQ(got.size(), c.kept ? 1u : 0u);
            if (c.kept) {
                ExpectSame(got, {Box(79, 78, 89, 90, std::get<4>(got[0]))});
            }
        }
    }
}

// A threshold of 0 is a finite logit threshold (every confidence above the
// lowest passes); 1 or more lets nothing pass.
TEST(HeadDecoder, ThresholdBounds) {
    Outputs o(512, 288, 2, NN_TENSOR_INT8);
    o.SetLogits(1, 0, 5, 5, {0, 0, 0, 0, -4.0f});
    EXPECT_EQ(o.Run(Param(0.0f)).size(), 1u);
    EXPECT_EQ(o.Run(Param(0.05f)).size(), 0u);  // sigmoid(-4) = 0.018
    for (float tau : {1.0f, 1.5f})
        EXPECT_TRUE(o.Run(Param(tau)).empty()) << tau;
}

// Two heads whose overlap equals the limit both stay; just below it the
// weaker goes. The limit is measured on the decoded boxes, so it holds up to
// rounding: 1e-4 either side.
TEST(HeadDecoder, OverlapAtTheLimitKeepsBoth) {
    for (int hw : {0, 2}) {
        Outputs o(512, 288, hw, NN_TENSOR_INT8);
        o.SetLogits(0, 2, 10, 10, {0, 0, 0, 0, 3.0f});
        o.SetLogits(0, 2, 11, 10, {-1.1f, 0, 0, 0, 2.0f});  // the same rows, 4 pixels to the right
        std::vector<Box> all = o.Run(Param(0.5f, 0.99f));
        ASSERT_EQ(all.size(), 2u);
        const float inter =
            std::min(std::get<2>(all[0]), std::get<2>(all[1])) - std::max(std::get<0>(all[0]), std::get<0>(all[1]));
        const float wa = std::get<2>(all[0]) - std::get<0>(all[0]), wb = std::get<2>(all[1]) - std::get<0>(all[1]);
        const float overlap = inter / (wa + wb - inter);  // same rows: widths stand for areas
        ASSERT_GT(overlap, 0.3f);
        EXPECT_EQ(o.Run(Param(0.5f, overlap + 1e-4f)).size(), 2u);
        EXPECT_EQ(o.Run(Param(0.5f, overlap - 1e-4f)).size(), 1u);
        ExpectSame(o.Run(Param(0.5f, overlap - 1e-4f)), o.Reference(Param(0.5f, overlap - 1e-4f)));
    }
}

// 250 separate survivors: the 200 best-scored, best first.
TEST(HeadDecoder, TwoHundredFiftySurvivorsKeepTheBest) {
    for (int hw : {0, 2}) {
        Outputs o(512, 288, hw, NN_TENSOR_UINT8);
        std::vector<float> scores;
        for (int i = 0; i < 250; ++i) {
            const float conf = 0.5f + 0.02f * (i % 125) + (i >= 125 ? 0.01f : 0.0f);
            o.SetLogits(0, 2, 2 * (i % 25) + 1, 2 * (i / 25) + 1, {0, 0, 0, 0, conf});
        }
        std::vector<Box> got = o.Run(Param(0.5f));
        std::vector<Box> want = o.Reference(Param(0.5f));
        ASSERT_EQ(want.size(), 200u);
        ASSERT_EQ(got.size(), 200u);
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_GE(std::get<4>(got[i - 1]), std::get<4>(got[i]));
        // The weakest kept is at least as strong as any of the 50 dropped.
        EXPECT_FLOAT_EQ(std::get<4>(got.back()), std::get<4>(want.back()));
    }
}

}  // namespace
