// The five detector decoders on crafted output tensors: boxes against a numpy
// re-implementation (detector_reference.py) for each member, element type and
// hardware type; thresholds, suppression at the overlap limit, two-class
// candidates and the 200-box bound.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "detector_network.h"
#include "test_support.h"

namespace {

using Decoder = int (*)(const __nnout *, detector_result_box_ *, unsigned *, detector_detect_param_t, float *,
                        float *, info_t *, const cvx_hw_type_t &);

// Pairs a member description with the decode function under test. It holds the description by
// reference, so the description must outlive the table.
struct Member {
    const DetectorMember &m;
    Decoder decode;
};
// HardwareTypesAgree and the threshold tests walk this whole table, so an entry added here is
// covered by them at once; the reference comparison needs its own Layout lines.
const Member kMembers[] = {
    {kCigaretteMember, qvo_PostProcessCigaretteDetect_fast}, {kCatdogMember, qvo_PostProcessCatdogDetect_fast},
    {kMouseMember, qvo_PostProcessMouseDetect_fast},         {kPhoneMember, qvo_PostProcessPlayPhone_fast},
    {kFireMember, qvo_PostProcessFireDetect_fast},           {kEbikeMember, qvo_PostProcessEbikeDetect_fast},
};
const Member &ByName(const std::string &name) {
    for (const Member &m : kMembers)
        if (name == m.m.family)
            return m;
    // An unknown name falls back to the first entry instead of failing, so a misspelt name makes a
    // test run on the cigarette member.
    return kMembers[0];
}

using Box = std::tuple<int, int, int, int, float, int>;  // x1 y1 x2 y2 score class

// One run's outputs, every cell-anchor at the lowest value of its element
// type unless set; stored values are given in the element type.
class Outputs {
public:
    // Fixes the element type, then gives each level its own scale and zero point and fills it with
    // the lowest stored value.
    Outputs(const Member &member, int hw, uint32_t format) : mb_(member), hw_(hw), format_(format) {
        const DetectorMember &m = member.m;
        // The format alone decides signedness for members with phone_boxes; for the others
        // hardware types below 2 are unsigned whatever the format says. With NN_TENSOR_INT8 on
        // type 0, phone bytes are signed and mouse bytes unsigned.
        unsigned_ = m.phone_boxes ? format == NN_TENSOR_UINT8 : (hw < 2 || format == NN_TENSOR_UINT8);
        for (int l = 0; l < m.levels; ++l) {
            // Distinct per level, so that a mixed-up slot shows.
            scales_[l] = 0.05f * (1.0f + 0.3f * l);
            // Levels 0, 1 and 2 get 120, 125 and 130 when unsigned, and -10, -3 and 4 when signed.
            // Both progressions hold whole numbers, so the casts to int elsewhere lose nothing.
            zps_[l] = unsigned_ ? 120.0f + 5 * l : -10.0f + 7 * l;
            // The byte 0x80 is -128 when read as int8, the signed counterpart of 0.
            data_[l].assign(static_cast<size_t>(m.Columns(l)) * m.Rows(l) * 3 * m.Channels(),
                            unsigned_ ? 0 : 0x80);
        }
    }
    const DetectorMember &M() const { return mb_.m; }
    bool Unsigned() const { return unsigned_; }
    float Scale(int l) const { return scales_[l]; }
    float Zp(int l) const { return zps_[l]; }
    // Call this before filling cells of the level: bytes already stored are not requantised, while
    // Run and Reference both pass on the scale and zero point current at their call.
    void SetQuant(int l, float scale, float zp) {
        scales_[l] = scale;
        zps_[l] = zp;
    }

    // Stored values, clamped to the element type.
    void Set(int l, int a, int col, int row, const std::vector<int> &v) {
        // Channels missing from v get the zero point, which is logit 0, and values beyond the
        // member's channel count are ignored. One list of seven values can therefore serve members
        // with different class counts.
        const int K = M().Channels(), n = M().Columns(l) * M().Rows(l), cell = row * M().Columns(l) + col;
        std::vector<int> bytes;
        for (int c = 0; c < K; ++c) {
            int q = std::clamp(c < static_cast<int>(v.size()) ? v[c] : static_cast<int>(zps_[l]),
                               unsigned_ ? 0 : -128, unsigned_ ? 255 : 127);
            // Hardware type 2 keeps all values of a cell together; the other types store one full
            // plane per channel. With K = 6, slot 1, channel 4 and cell 2, the positions are 2 *
            // 18 + 6 + 4 = 46 and 10 * n + 2.
            size_t pos = hw_ == 2 ? static_cast<size_t>(cell) * 3 * K + a * K + c
                                  : static_cast<size_t>(a * K + c) * n + cell;
            data_[l][pos] = static_cast<uint8_t>(q);
            // The mask turns a negative value into its raw byte, -1 into 255, so the reference
            // receives bytes and has to work out the signedness from the format and hardware type.
            bytes.push_back(q & 0xff);
        }
        std::ostringstream line;
        line << l << ' ' << a << ' ' << col << ' ' << row;
        for (int b : bytes)
            line << ' ' << b;
        // Setting a cell-anchor twice overwrites its bytes in the tensor but leaves both lines
        // here, in call order.
        cells_.push_back(line.str());
    }
    // Logits relative to the zero point, in units of the level's scale.
    void SetLogits(int l, int a, int col, int row, const std::vector<float> &logits) {
        // Inverts dequantisation by t / scale + zp, rounded to nearest: on unsigned level 0, logit
        // 1.5 becomes 1.5 / 0.05 + 120 = 150. Set then clamps what falls outside the element type.
        std::vector<int> q;
        for (float t : logits)
            q.push_back(static_cast<int>(std::lround(t / scales_[l] + zps_[l])));
        Set(l, a, col, row, q);
    }

    // Decodes the stored tensors and checks the output contract on the way: return value 0, count
    // within the bound, nothing written behind the count.
    std::vector<Box> Run(float tau, float nms, bool dropLevel0 = false) {
        __nnout outs[kDetectorMaxLevels] = {};
        info_t infos[kDetectorMaxLevels] = {};
        for (int l = 0; l < M().levels; ++l) {
            // Type 2 lists its outputs in reverse, so with four levels level 0 sits in slot 3.
            // Scales and zero points stay in level order for both kinds; reversing them too would
            // pair levels with the wrong quantisation.
            const int o = hw_ == 2 ? M().levels - 1 - l : l;
            outs[o].buf = dropLevel0 && l == 0 ? nullptr : data_[l].data();
            infos[o].data_format = format_;
        }
        // Eight boxes beyond the bound, and a fill value of 7 in every field, let the loop below
        // notice writes past the count or slightly past the limit.
        std::vector<detector_result_box_> boxes(kDetectorMaxBoxes + 8, detector_result_box_{7, 7, 7, 7, 7, 7});
        // The start value lies above the bound, so a decoder that never sets the count fails the
        // check.
        unsigned count = 999;
        cvx_hw_type_t hw = hw_;
        EXPECT_EQ(mb_.decode(outs, boxes.data(), &count, {tau, nms}, scales_, zps_, infos, hw), 0);
        EXPECT_LE(count, static_cast<unsigned>(kDetectorMaxBoxes));
        for (size_t i = count; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].x1, 7) << "written past the count at " << i;
        std::vector<Box> out;
        // The expectation on count does not stop the function, so the index is bounded again here.
        for (unsigned i = 0; i < std::min<unsigned>(count, kDetectorMaxBoxes); ++i)
            out.emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2, boxes[i].score, boxes[i].class_id);
        return out;
    }

    // Runs the Python reference on the same cells. Its input is one line with member, hardware
    // type, format and thresholds, then scale and zero point per level, then the cells in the
    // order they were set.
    std::vector<Box> Reference(float tau, float nms) const {
        std::ostringstream in;
        // Nine significant digits bring any float back unchanged; the default of six would give
        // the reference slightly different scales and thresholds.
        in.precision(9);
        in << M().family << ' ' << hw_ << ' ' << format_ << ' ' << tau << ' ' << nms << '\n';
        for (int l = 0; l < M().levels; ++l)
            in << scales_[l] << ' ' << zps_[l] << '\n';
        for (const std::string &c : cells_)
            in << c << '\n';
        const std::string input = ipctest::TempRoot().path() + "/cells.txt";
        EXPECT_TRUE(ipctest::WriteFile(input, in.str()));
        int status = -1;
        std::string text = ipctest::Shell("/usr/bin/python3 " DETECTOR_REFERENCE " < " + input, &status);
        EXPECT_EQ(status, 0) << text;
        std::vector<Box> out;
        std::istringstream lines(text);
        int x1, y1, x2, y2, k;
        double score;
        // Reading ends at the first text that does not parse as a box, so the exit status check
        // above is what tells a failed script from an empty result.
        while (lines >> x1 >> y1 >> x2 >> y2 >> score >> k)
            out.emplace_back(x1, y1, x2, y2, static_cast<float>(score), k);
        return out;
    }

private:
    // A reference, so the Member must outlive this object; the tests pass entries of the static
    // kMembers table.
    const Member &mb_;
    int hw_;
    uint32_t format_;
    bool unsigned_;
    float scales_[kDetectorMaxLevels], zps_[kDetectorMaxLevels];
    std::vector<uint8_t> data_[kDetectorMaxLevels];
    std::vector<std::string> cells_;
};

// Compares two results box by box. Unless ordered is set, both copies are sorted first, by
// corners, then score, then class, and the traced index refers to that sorted order.
void ExpectSame(std::vector<Box> got, std::vector<Box> want, bool ordered) {
    if (!ordered) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
    }
    // The assertion leaves only this helper; the calling test goes on. It also keeps the loop from
    // indexing past the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::get<0>(got[i]), std::get<0>(want[i]));
        EXPECT_EQ(std::get<1>(got[i]), std::get<1>(want[i]));
        EXPECT_EQ(std::get<2>(got[i]), std::get<2>(want[i]));
        EXPECT_EQ(std::get<3>(got[i]), std::get<3>(want[i]));
        // Scores may differ by a few units in the last place, since the two sides compute them
        // separately; corners and class must match exactly.
        EXPECT_FLOAT_EQ(std::get<4>(got[i]), std::get<4>(want[i]));
        EXPECT_EQ(std::get<5>(got[i]), std::get<5>(want[i]));
    }
}

struct Layout {
    const char *member;
    int hw;
    uint32_t format;
};

class DecoderAgainstReference : public ::testing::TestWithParam<Layout> {};

// Cells on every level with objectness around the quantised threshold,
// overlapping neighbours and mixed class scores.
TEST_P(DecoderAgainstReference, CraftedCells) {
    const Layout &p = GetParam();
    Outputs o(ByName(p.member), p.hw, p.format);
    const float tau = 0.3f;
    // A fixed seed per hardware type and format makes each failure repeatable. Adding or
    // reordering rnd calls changes all cells drawn after them.
    uint32_t seed = 12345u + p.hw * 7u + p.format;
    auto rnd = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        // Drops the low eight bits, which have short periods in a generator of this kind. Both
        // ends are included: rnd(-2, 2) has five outcomes.
        return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
    };
    const int K = o.M().Channels();
    for (int l = 0; l < o.M().levels; ++l) {
        const int q = static_cast<int>(o.Zp(l) + 0.8473f / o.Scale(l));  // near logit(0.3)
        for (int i = 0; i < 8; ++i) {
            // Few columns and rows crowd the eight cells together, so that neighbouring boxes can
            // overlap and suppression has work to do.
            const int a = rnd(0, 2), col = rnd(0, std::min(5, o.M().Columns(l) - 1)), row = rnd(0, 3);
            std::vector<int> v(K);
            for (int c = 0; c < 4; ++c)
                v[c] = static_cast<int>(o.Zp(l)) + rnd(-30, 30);
            v[4] = i < 3 ? q + rnd(-2, 2) : q + rnd(3, 60);
            for (int c = 5; c < K; ++c)
                v[c] = static_cast<int>(o.Zp(l)) + rnd(-10, 70);
            o.Set(l, a, col, row, v);
        }
        // Two near-copies of one box: one must suppress the other.
        o.SetLogits(l, 1, 7, 2, std::vector<float>(K, 2.0f));
        // Column 7 lies outside the random columns 0 to 5, so no random cell can replace this
        // pair.
        o.SetLogits(l, 1, 7, 3, {0.1f, -0.9f, 0.05f, 0.05f, 1.5f, 1.7f, 1.0f});
    }
    std::vector<Box> want = o.Reference(tau, 0.45f);
    // Guards against a pass in which decoder and reference agree on almost nothing.
    ASSERT_GT(want.size(), 4u);
    // Two classes sort twice, and boxes without a score in the last class
    // come in no particular order.
    ExpectSame(o.Run(tau, 0.45f), want, o.M().classes == 1);
}

INSTANTIATE_TEST_SUITE_P(
    Members, DecoderAgainstReference,
    ::testing::Values(Layout{"cigarette", 0, NN_TENSOR_UINT8}, Layout{"cigarette", 2, NN_TENSOR_UINT8},
                      Layout{"cigarette", 2, NN_TENSOR_INT8}, Layout{"catdog", 1, NN_TENSOR_UINT8},
                      Layout{"catdog", 2, NN_TENSOR_UINT8}, Layout{"catdog", 2, NN_TENSOR_INT8},
                      Layout{"mouse", 0, NN_TENSOR_UINT8}, Layout{"mouse", 0, NN_TENSOR_INT8},
                      Layout{"mouse", 2, NN_TENSOR_UINT8}, Layout{"mouse", 2, NN_TENSOR_INT8},
                      Layout{"phone", 0, NN_TENSOR_UINT8}, Layout{"phone", 0, NN_TENSOR_INT8},
                      Layout{"phone", 2, NN_TENSOR_UINT8}, Layout{"phone", 2, NN_TENSOR_INT8},
                      Layout{"fire", 0, NN_TENSOR_UINT8}, Layout{"fire", 2, NN_TENSOR_UINT8},
                      Layout{"fire", 2, NN_TENSOR_INT8}, Layout{"Ebike", 0, NN_TENSOR_UINT8},
                      Layout{"Ebike", 2, NN_TENSOR_UINT8}, Layout{"Ebike", 2, NN_TENSOR_INT8}),
    [](const ::testing::TestParamInfo<Layout> &i) {
        // Test names may hold only letters, digits and underscores and must be unique, hence the
        // words built from all three fields.
        return std::string(i.param.member) + "_hw" + std::to_string(i.param.hw) +
               (i.param.format == NN_TENSOR_UINT8 ? "_u8" : "_i8");
    });

// The same cells on hardware types 0 and 2 give the same boxes.
TEST(DetectorDecoder, HardwareTypesAgree) {
    for (const Member &mb : kMembers) {
        SCOPED_TRACE(mb.m.family);
        std::vector<Box> got[2];
        for (int t = 0; t < 2; ++t) {
            Outputs o(mb, t == 0 ? 0 : 2, NN_TENSOR_UINT8);
            for (int l = 0; l < mb.m.levels; ++l)
                o.SetLogits(l, l % 3, 3 + l, 2, {0.2f * l, -0.3f, 0.4f, -0.1f, 2.0f + 0.1f * l, 1.5f, 0.5f});
            got[t] = o.Run(0.4f, 0.45f);
        }
        // One box per level and class: no candidate may be lost or suppressed, so the comparison
        // below cannot pass on two empty results. For the e-bike member the third class is filled
        // up with logit 0.
        EXPECT_EQ(got[0].size(), static_cast<size_t>(mb.m.levels * mb.m.classes));
        ExpectSame(got[1], got[0], true);
    }
}

TEST(DetectorDecoder, ThresholdOneOrMoreGivesNone) {
    for (const Member &mb : kMembers) {
        for (float tau : {1.0f, 1.5f}) {
            SCOPED_TRACE(std::string(mb.m.family) + " " + std::to_string(tau));
            Outputs o(mb, 2, NN_TENSOR_INT8);
            for (int l = 0; l < mb.m.levels; ++l)
                o.Set(l, 0, 1, 1, std::vector<int>(mb.m.Channels(), 127));
            EXPECT_TRUE(o.Run(tau, 0.45f).empty());
            // The same tensors do give boxes at 0.9, which shows that the threshold, not the data,
            // emptied the result above.
            EXPECT_FALSE(o.Run(0.9f, 0.45f).empty());
        }
    }
}

TEST(DetectorDecoder, NoCandidateWritesNothing) {
    for (const Member &mb : kMembers) {
        SCOPED_TRACE(mb.m.family);
        // No cell is set, so every byte is 0. With a count of 0, Run checks that the entire box
        // buffer still holds its fill value.
        Outputs o(mb, 0, NN_TENSOR_UINT8);
        EXPECT_TRUE(o.Run(0.0f, 0.45f).empty());  // tau 0: the threshold saturates at the lowest value
    }
}

// Both class scores above the threshold: two boxes, class 0 first.
TEST(DetectorDecoder, TwoClassCandidateGivesTwoBoxes) {
    for (const char *name : {"catdog", "fire"}) {
        SCOPED_TRACE(name);
        Outputs o(ByName(name), 2, NN_TENSOR_INT8);
        // Objectness 3, class logits 2 and 1. At level 1 (scale 0.065, zero point -3) they are
        // stored as 43, 28 and 12.
        o.SetLogits(1, 0, 4, 4, {0, 0, 0, 0, 3, 2, 1});
        std::vector<Box> got = o.Run(0.5f, 0.45f);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(std::get<5>(got[0]), 0);
        EXPECT_EQ(std::get<5>(got[1]), 1);
        // Both boxes come from one cell-anchor and coincide, so they survive only because
        // suppression works within a class.
        EXPECT_EQ(std::get<0>(got[0]), std::get<0>(got[1]));
        EXPECT_EQ(std::get<3>(got[0]), std::get<3>(got[1]));
        EXPECT_GT(std::get<4>(got[0]), std::get<4>(got[1]));
        ExpectSame(got, o.Reference(0.5f, 0.45f), true);
    }
}

// The e-bike member's three class scores above the threshold: three boxes
// of one place, class 0 first.
TEST(DetectorDecoder, ThreeClassCandidateGivesThreeBoxes) {
    for (int hw : {0, 2}) {
        SCOPED_TRACE(hw);
        Outputs o(ByName("Ebike"), hw, NN_TENSOR_UINT8);
        o.SetLogits(2, 1, 20, 10, {0, 0, 0, 0, 3, 2, 1.5f, 1});
        std::vector<Box> got = o.Run(0.5f, 0.45f);
        ASSERT_EQ(got.size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(std::get<5>(got[k]), k);
            EXPECT_EQ(std::get<0>(got[k]), std::get<0>(got[0]));
        }
        EXPECT_GT(std::get<4>(got[0]), std::get<4>(got[1]));
        EXPECT_GT(std::get<4>(got[1]), std::get<4>(got[2]));
        ExpectSame(got, o.Reference(0.5f, 0.45f), true);
    }
}

// Suppression needs an overlap above the limit: at the limit both stay.
TEST(DetectorDecoder, OverlapAtTheLimitKeepsBoth) {
    // Phone boxes at dq 0 are exact: anchors (26, 36) and (56, 36) on one
    // centre overlap by 26 x 36 of 56 x 36.
    Outputs o(ByName("phone"), 2, NN_TENSOR_INT8);
    o.SetQuant(1, 0.05f, 0);
    // The smaller box lies inside the larger one, so the union is the larger area: 936 / 2016,
    // about 0.464. Stored 60 and 50 are logits 3 and 2.5.
    o.Set(1, 1, 3, 3, {0, 0, 0, 0, 60, 60});
    o.Set(1, 2, 3, 3, {0, 0, 0, 0, 50, 50});
    const float iou = 936.0f / 2016.0f;
    EXPECT_EQ(o.Run(0.3f, iou).size(), 2u);
    // One float step lower the same overlap exceeds the limit, and the weaker box goes.
    EXPECT_EQ(o.Run(0.3f, std::nextafter(iou, 0.0f)).size(), 1u);
    ExpectSame(o.Run(0.3f, iou), o.Reference(0.3f, iou), true);
}

// The first 200 boxes of the final order remain: the best scores.
TEST(DetectorDecoder, ThreeHundredSurvivorsGiveTwoHundred) {
    for (int hw : {0, 2}) {
        SCOPED_TRACE(hw);
        Outputs o(ByName("cigarette"), hw, NN_TENSOR_UINT8);
        // Zero point 128 makes the four box values below logit 0, so each box keeps its anchor's
        // size. It must be set before the cells are stored.
        o.SetQuant(3, 0.02f, 128);
        // Finest level, anchor (8, 8), cells 3 apart: no overlaps.
        for (int i = 0; i < 300; ++i)
            o.Set(3, 0, (i % 80) * 3, (i / 80) * 3, {128, 128, 128, 128, 200 + i % 50, 150 + i / 50 * 10 + i % 7});
        std::vector<Box> got = o.Run(0.5f, 0.45f);
        ASSERT_EQ(got.size(), 200u);
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_GE(std::get<4>(got[i - 1]), std::get<4>(got[i]));
        std::vector<Box> want = o.Reference(0.5f, 0.45f);
        ASSERT_EQ(want.size(), 200u);
        // Equal scores may swap places; the set of the best 200 may not.
        ExpectSame(got, want, false);
    }
}

// Cell (0, 0) of the 16 x 9 level with every box channel at dq 0: centre
// (16, 16), size of the anchor (52, 72).
TEST(DetectorDecoder, PhoneCellAtDqZero) {
    for (int hw : {0, 2}) {
        Outputs o(ByName("phone"), hw, NN_TENSOR_UINT8);
        o.SetLogits(0, 0, 0, 0, {0, 0, 0, 0, 3, 3});
        std::vector<Box> got = o.Run(0.5f, 0.45f);
        ASSERT_EQ(got.size(), 1u);
        // The corners are (-10, -20, 42, 52): boxes reaching over the frame edge are not clipped.
        // The score is copied from the result, so only corners and class are tested.
        EXPECT_EQ(got[0], Box(16 - 26, 16 - 36, 16 + 26, 16 + 36, std::get<4>(got[0]), 0));
    }
}

// Negative zero points keep negative thresholds: byte zp passes only above it.
TEST(DetectorDecoder, SignedThresholdsBelowZero) {
    for (const char *name : {"mouse", "phone"}) {
        SCOPED_TRACE(name);
        Outputs o(ByName(name), 2, NN_TENSOR_INT8);
        for (int l = 0; l < 3; ++l) {
            o.SetQuant(l, 0.1f, -100.0f + 10 * l);  // tau 0.5: logit 0, threshold = zp
            const int zp = -100 + 10 * l;
            // Objectness equal to the threshold must be rejected, and one step more in the next
            // cell accepted, which leaves one box per level, three in all.
            o.Set(l, 0, 2, 2, {zp, zp, zp, zp, zp, 127, 127});
            o.Set(l, 1, 4, 2, {zp, zp, zp, zp, zp + 1, 127, 127});
        }
        std::vector<Box> got = o.Run(0.5f, 0.45f);
        EXPECT_EQ(got.size(), 3u);
        ExpectSame(got, o.Reference(0.5f, 0.45f), true);
    }
}

TEST(DetectorDecoder, MissingOutputIsSkipped) {
    Outputs o(ByName("mouse"), 2, NN_TENSOR_INT8);
    o.SetLogits(0, 0, 2, 2, {0, 0, 0, 0, 3, 3});
    o.SetLogits(1, 0, 2, 2, {0, 0, 0, 0, 3, 3});
    EXPECT_EQ(o.Run(0.5f, 0.45f).size(), 2u);
    // Only the box of level 1 remains. On hardware type 2 the missing level 0 is the last output
    // slot, not the first.
    EXPECT_EQ(o.Run(0.5f, 0.45f, true).size(), 1u);
}

// A level whose scale sends sizes to infinity: corners saturate, no overflow.
TEST(DetectorDecoder, HostileScaleSaturatesCorners) {
    Outputs o(ByName("mouse"), 2, NN_TENSOR_INT8);
    o.SetQuant(0, 1e30f, 0);
    o.Set(0, 0, 3, 3, {0, 0, 100, 100, 1, 1});
    std::vector<Box> got = o.Run(0.5f, 0.45f);
    ASSERT_EQ(got.size(), 1u);
    // Converting a float outside the int range is undefined in C++, so the decoder has to limit
    // the corners before the cast.
    EXPECT_EQ(std::get<0>(got[0]), INT32_MIN);
    EXPECT_EQ(std::get<2>(got[0]), INT32_MAX);
}

}  // namespace
