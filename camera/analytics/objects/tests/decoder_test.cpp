// The two-class decoder on crafted output tensors: boxes against a numpy
// re-implementation of the formulas, thresholds, per-class suppression and
// the 200-box bound, for both layouts and element types.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "carperson_detect.h"
#include "test_support.h"

namespace {

constexpr int kCols[3] = {64, 32, 16};
constexpr int kRows[3] = {36, 18, 9};

// Stored values of one cell-anchor: box x, y, w, h, objectness, car, person.
using Values = std::array<int, 7>;

struct Cell {
    int k, a, x, y;
    Values q;
};

// Three outputs of one run, every cell-anchor below any objectness threshold
// unless set.
class Tensors {
public:
    Tensors(int hw, bool u8, float scale = 0.1f, int zp = 0) : hw_(hw), u8_(u8) {
        for (int k = 0; k < 3; ++k) {
            // Distinct per output, so that a mixed-up slot order shows.
            scales_[k] = scale * (1.0f + 0.25f * k);
            zps_[k] = u8 ? zp + 128 : zp;
            data_[k].assign(static_cast<size_t>(kCols[k]) * kRows[k] * 21, u8 ? 0 : 0x80);
        }
    }
    int Zp(int k) const { return zps_[k]; }
    float Scale(int k) const { return scales_[k]; }
    void SetScale(int k, float s) { scales_[k] = s; }

    // q as values relative to the zero point.
    void Set(const Cell &c) {
        cells_.push_back(c);
        const int n = kCols[c.k] * kRows[c.k], j = c.y * kCols[c.k] + c.x;
        for (int v = 0; v < 7; ++v) {
            size_t pos = hw_ == 2 ? static_cast<size_t>(j) * 21 + c.a * 7 + v : static_cast<size_t>(c.a * 7 + v) * n + j;
            int stored = std::clamp(c.q[v] + zps_[c.k], u8_ ? 0 : -128, u8_ ? 255 : 127);
            data_[c.k][pos] = static_cast<uint8_t>(stored);
        }
    }

    template <class Box, class Fn>
    std::vector<Box> Run(Fn decode, float conf, float nms) {
        __nnout outs[3] = {};
        info_t infos[3] = {};
        float scales[3], zps[3];
        for (int k = 0; k < 3; ++k) {
            outs[k].buf = data_[k].data();
            infos[k].data_format = u8_ ? NN_TENSOR_UINT8 : NN_TENSOR_INT8;
            scales[2 - k] = scales_[k];
            zps[2 - k] = static_cast<float>(zps_[k]);
        }
        std::vector<Box> boxes(kCarPersonMaxBoxes + 8);
        unsigned count = 999;
        cvx_hw_type_t hw = hw_;
        EXPECT_EQ(decode(outs, boxes.data(), &count, person_detect_param_t{conf, nms}, scales, zps, infos, hw), 0);
        EXPECT_LE(count, static_cast<unsigned>(kCarPersonMaxBoxes));
        boxes.resize(std::min<unsigned>(count, kCarPersonMaxBoxes));
        return boxes;
    }

    // The numpy reference of every cell set: x1 y1 x2 y2, car and person score.
    std::vector<std::tuple<int, int, int, int, double, double>> Reference() const {
        std::ostringstream in;
        for (const Cell &c : cells_) {
            in << c.k << ' ' << c.a << ' ' << c.x << ' ' << c.y << ' ' << scales_[c.k] << ' ' << zps_[c.k];
            for (int v = 0; v < 7; ++v)
                in << ' ' << std::clamp(c.q[v] + zps_[c.k], u8_ ? 0 : -128, u8_ ? 255 : 127);
            in << '\n';
        }
        std::string out = ipctest::Shell("printf '" + in.str() + "' | /usr/bin/python3 " CARPERSON_REFERENCE);
        std::istringstream lines(out);
        std::vector<std::tuple<int, int, int, int, double, double>> r;
        int x1, y1, x2, y2;
        double s0, s1;
        while (lines >> x1 >> y1 >> x2 >> y2 >> s0 >> s1)
            r.emplace_back(x1, y1, x2, y2, s0, s1);
        return r;
    }

private:
    int hw_;
    bool u8_;
    float scales_[3];
    int zps_[3];
    std::vector<uint8_t> data_[3];
    std::vector<Cell> cells_;
};

template <class Box>
std::vector<std::tuple<int, int, int, int>> Corners(const std::vector<Box> &boxes) {
    std::vector<std::tuple<int, int, int, int>> r;
    for (const Box &b : boxes)
        r.emplace_back(b.x1, b.y1, b.x2, b.y2);
    std::sort(r.begin(), r.end());
    return r;
}

struct Layout {
    int hw;
    bool u8;
};
const Layout kLayouts[] = {{0, true}, {1, false}, {2, false}, {2, true}, {0, false}};

class PersonDecoder : public ::testing::TestWithParam<Layout> {};

// Far-apart cell-anchors on all three outputs and slots, with varied values.
TEST_P(PersonDecoder, CraftedCellsGiveTheReferenceBoxes) {
    Tensors t(GetParam().hw, GetParam().u8, 0.05f, 3);
    const Cell cells[] = {
        {2, 0, 1, 1, {10, -20, 5, -5, 60, -40, 50}},   {2, 1, 13, 7, {-30, 25, -10, 15, 40, -60, 30}},
        {2, 2, 8, 4, {0, 0, 0, 0, 80, -80, 80}},       {1, 0, 3, 15, {7, 7, -7, 12, 55, -30, 45}},
        {1, 2, 29, 2, {-15, 40, 20, -25, 70, -50, 20}}, {0, 1, 60, 33, {35, -35, 25, 25, 50, -45, 60}},
        {0, 2, 5, 30, {-5, 5, -12, 9, 45, -70, 65}},
    };
    for (const Cell &c : cells)
        t.Set(c);
    auto boxes = t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, 0.45f);
    std::vector<std::tuple<int, int, int, int>> want;
    for (auto &r : t.Reference())
        if (std::get<5>(r) > 0.35)
            want.emplace_back(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
    std::sort(want.begin(), want.end());
    ASSERT_GE(want.size(), 5u);
    EXPECT_EQ(Corners(boxes), want);
    for (auto &b : boxes)
        EXPECT_GT(b.score, 0.35f);
}

// Score exactly at the threshold: not reported; one step above: reported.
TEST_P(PersonDecoder, ScoreEqualToThresholdIsNotReported) {
    // Objectness at the zero point gives 0.5; a person value of 1 step of a
    // scale s with sigmoid(s) == 0.7f gives a score of exactly 0.35f.
    float s = 0.8473f;
    while (1.0f / (1.0f + std::exp(-s)) < 0.7f)
        s = std::nextafter(s, 1.0f);
    while (1.0f / (1.0f + std::exp(-s)) > 0.7f)
        s = std::nextafter(s, 0.0f);
    ASSERT_EQ(1.0f / (1.0f + std::exp(-s)), 0.7f);
    for (float conf : {0.35f, std::nextafter(0.35f, 0.0f)}) {
        Tensors t(GetParam().hw, GetParam().u8, 1.0f, 10);
        for (int k = 0; k < 3; ++k)
            t.SetScale(k, s);
        t.Set({2, 1, 4, 4, {0, 0, 0, 0, 0, -100, 1}});
        auto boxes = t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, conf, 0.45f);
        EXPECT_EQ(boxes.size(), conf == 0.35f ? 0u : 1u) << conf;
    }
}

// Two 116 x 90 boxes 32 px apart: IoU 7560 / 13320. Kept at a threshold equal
// to it, one suppressed just below it.
TEST_P(PersonDecoder, SuppressionNeedsIoUAboveTheThreshold) {
    const float iou = 7560.0f / 13320.0f;
    for (float nms : {iou, std::nextafter(iou, 0.0f)}) {
        Tensors t(GetParam().hw, GetParam().u8, 0.1f, 0);
        t.Set({2, 0, 5, 4, {0, 0, 0, 0, 60, -60, 60}});
        t.Set({2, 0, 6, 4, {0, 0, 0, 0, 50, -60, 50}});
        auto boxes = t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, nms);
        ASSERT_EQ(boxes.size(), nms == iou ? 2u : 1u);
        EXPECT_EQ(boxes[0].x1, 5 * 32 + 16 - 58);  // the higher score first
    }
}

// A person over a car (IoU 0.84), the car more confident: each decoder gives
// its own class, and neither class suppresses the other.
TEST_P(PersonDecoder, PersonOverCarStaysInItsOwnResult) {
    Tensors t(GetParam().hw, GetParam().u8, 0.1f, 0);
    t.Set({2, 2, 5, 4, {0, 0, 0, 0, 40, -60, 50}});  // person
    t.Set({2, 2, 6, 4, {0, 0, 0, 0, 80, 60, -60}});  // car
    auto persons = t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, 0.45f);
    auto cars = t.Run<car_detect_result_box_>(qvo_PostProcessCarDetect_fast, 0.35f, 0.45f);
    ASSERT_EQ(persons.size(), 1u);
    ASSERT_EQ(cars.size(), 1u);
    EXPECT_EQ(persons[0].x1, static_cast<int>(std::round(5.5f * 32 - 186.5f)));
    EXPECT_EQ(cars[0].x1, static_cast<int>(std::round(6.5f * 32 - 186.5f)));
}

// 300 separate persons: the first 200 of the sorted order, highest scores.
TEST_P(PersonDecoder, ThreeHundredSurvivorsGiveTwoHundred) {
    Tensors t(GetParam().hw, GetParam().u8, 0.05f, 0);
    for (int i = 0; i < 300; ++i)  // every second cell of output 0, 10 x 13 boxes
        t.Set({0, 0, (i % 32) * 2, (i / 32) * 2, {0, 0, 0, 0, 100, -100, 20 + i / 3}});
    auto boxes = t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, 0.45f);
    ASSERT_EQ(boxes.size(), 200u);
    for (size_t i = 1; i < boxes.size(); ++i)
        EXPECT_GE(boxes[i - 1].score, boxes[i].score);
    // The 100 lowest scores (values 20 to 53, 53 shared with the kept) are left out.
    Tensors low(GetParam().hw, GetParam().u8, 0.05f, 0);
    low.Set({0, 0, 0, 0, {0, 0, 0, 0, 100, -100, 20 + 100 / 3}});
    auto cut = low.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, 0.45f);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(boxes.back().score, cut[0].score);
}

template <class Box>
float CornerIou(const Box &p, const Box &q) {
    float w = std::min(p.x2, q.x2) - std::max(p.x1, q.x1), h = std::min(p.y2, q.y2) - std::max(p.y1, q.y1);
    float inter = (w > 0 && h > 0) ? w * h : 0.0f;
    float uni = float(p.x2 - p.x1) * (p.y2 - p.y1) + float(q.x2 - q.x1) * (q.y2 - q.y1) - inter;
    return uni > 0 ? inter / uni : 0.0f;
}

// Every cell-anchor of all three outputs clears the objectness threshold, as
// noise or a broken model can make it: the result stays bounded, in score
// order, and no two reported boxes of a class overlap above the threshold.
TEST_P(PersonDecoder, EveryCellScoringStaysBoundedAndSuppressed) {
    Tensors t(GetParam().hw, GetParam().u8, 0.05f, 0);
    int i = 0;
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a)
            for (int y = 0; y < kRows[k]; ++y)
                for (int x = 0; x < kCols[k]; ++x, ++i)
                    t.Set({k, a, x, y, {(i * 7) % 21 - 10, (i * 11) % 21 - 10, (i * 5) % 9 - 4, (i * 3) % 9 - 4, 100,
                                        20 + (i * 13) % 60, 20 + (i * 17) % 60}});
    const float nms = 0.45f;
    auto persons = t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, nms);
    auto cars = t.Run<car_detect_result_box_>(qvo_PostProcessCarDetect_fast, 0.35f, nms);
    EXPECT_EQ(persons.size(), static_cast<size_t>(kCarPersonMaxBoxes));
    EXPECT_FALSE(cars.empty());
    for (size_t j = 1; j < persons.size(); ++j)
        EXPECT_GE(persons[j - 1].score, persons[j].score);
    // Corners are rounded, hence the margin over the threshold.
    auto no_overlap = [&](const auto &boxes) {
        for (size_t p = 0; p < boxes.size(); ++p)
            for (size_t q = p + 1; q < boxes.size(); ++q)
                ASSERT_LE(CornerIou(boxes[p], boxes[q]), nms + 0.05f) << p << ' ' << q;
    };
    no_overlap(persons);
    no_overlap(cars);
}

TEST_P(PersonDecoder, EmptyFrameGivesNoBox) {
    Tensors t(GetParam().hw, GetParam().u8);
    EXPECT_TRUE(t.Run<person_detect_result_box_>(qvo_PostProcessPersonDetect_fast, 0.35f, 0.45f).empty());
    EXPECT_TRUE(t.Run<car_detect_result_box_>(qvo_PostProcessCarDetect_fast, 0.0f, 0.45f).empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, PersonDecoder, ::testing::ValuesIn(kLayouts));

class CarDecoder : public ::testing::TestWithParam<Layout> {};

TEST_P(CarDecoder, CarsDecodeToTheReferenceAndPersonsStayOut) {
    Tensors t(GetParam().hw, GetParam().u8, 0.05f, -2);
    t.Set({2, 1, 3, 3, {10, -20, 5, -5, 60, 50, -40}});
    t.Set({1, 0, 20, 10, {-8, 12, 15, 2, 70, 45, -50}});
    t.Set({0, 2, 40, 20, {0, 0, 0, 0, 70, -50, 45}});  // a person
    auto cars = t.Run<car_detect_result_box_>(qvo_PostProcessCarDetect_fast, 0.35f, 0.4f);
    std::vector<std::tuple<int, int, int, int>> want;
    for (auto &r : t.Reference())
        if (std::get<4>(r) > 0.35)
            want.emplace_back(std::get<0>(r), std::get<1>(r), std::get<2>(r), std::get<3>(r));
    std::sort(want.begin(), want.end());
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(Corners(cars), want);
}

INSTANTIATE_TEST_SUITE_P(Layouts, CarDecoder, ::testing::ValuesIn(kLayouts));

// Missing outputs, nonsense scales: no crash, no box past the area.
TEST(PersonDecoderInput, NullOutputsAndOddScales) {
    __nnout outs[3] = {};
    info_t infos[3] = {};
    float scales[3] = {NAN, 0.0f, INFINITY}, zps[3] = {0, 0, 0};
    std::vector<person_detect_result_box_> boxes(kCarPersonMaxBoxes);
    unsigned count = 7;
    cvx_hw_type_t hw = 5;
    EXPECT_EQ(qvo_PostProcessPersonDetect_fast(outs, boxes.data(), &count, {0.35f, 0.45f}, scales, zps, infos, hw), 0);
    EXPECT_EQ(count, 0u);
}

}  // namespace
