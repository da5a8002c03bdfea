// The plate decoder on crafted maps: boxes and corners against a numpy
// re-implementation for every element type and both layouts, the threshold,
// the clamps, the suppression and the capacity bounds.
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "car_plate_detect.h"
#include "plate_fixture.h"
#include "test_support.h"

namespace {

using platetest::Cell;
using platetest::kCols;
using platetest::kRows;

// A record as init makes it, without a model: the decoder reads the geometry,
// the capacity and, for the layout, the hardware type.
class Record {
public:
    explicit Record(int hw, int capacity = 100) : candidates_(2 * capacity), plates_(capacity) {
        memset(&net_, 0, sizeof(net_));
        net_.width = platetest::kWidth;
        net_.height = platetest::kHeight;
        net_.grid_rows = kRows;
        net_.grid_cols = kCols;
        net_.plate_capacity = capacity;
        net_.candidates = candidates_.data();
        net_.plates = plates_.data();
        net_.platform.hw_type = hw;
        net_.instance = &instance_;
        instance_.out_info = &outs_;
        outs_.valid = 1;
        outs_.num = 3;
    }
    car_plate_detect_network_t *net() { return &net_; }

    // decode alone, from `start` on.
    std::vector<LPInfo> Decode(const platetest::StoredMaps &m, float thresh, int start = 0) {
        int count = start;
        decode(&net_, m.bytes[0].data(), m.info[0], m.bytes[1].data(), m.info[1], m.bytes[2].data(),
               m.info[2], candidates_.data(), &count, thresh);
        EXPECT_LE(count, 2 * net_.plate_capacity);
        return std::vector<LPInfo>(candidates_.begin() + start, candidates_.begin() + count);
    }
    // The whole post-processing, as process runs it.
    std::vector<CLPInfo> Plates(platetest::StoredMaps &m, float conf, float nms) {
        infos_.assign(m.info, m.info + 3);
        outs_.info = infos_.data();
        __nnout outputs[3] = {};
        for (int k = 0; k < 3; ++k)
            outputs[k].buf = m.bytes[k].data();
        net_.plate_count = 0;
        EXPECT_EQ(ALPD_PostProcess_mode0(&net_, outputs, {conf, nms, {0, 0, 0, 0}}), 0);
        EXPECT_LE(net_.plate_count, net_.plate_capacity);
        return std::vector<CLPInfo>(plates_.begin(), plates_.begin() + net_.plate_count);
    }

private:
    car_plate_detect_network_t net_;
    nn_instance_t instance_{};
    tensor_info outs_{};
    std::vector<info_t> infos_;
    std::vector<LPInfo> candidates_;
    std::vector<CLPInfo> plates_;
};

struct Type {
    const char *name;
    uint32_t format;
    float scale;
    int zp;
};
const Type kTypes[] = {
    {"uint8", NN_TENSOR_UINT8, 0.0625f, 131},
    {"int8", NN_TENSOR_INT8, 0.0625f, -3},
    {"float16", NN_TENSOR_FLOAT16, 1.0f, 0},
    {"float32", NN_TENSOR_FLOAT32, 1.0f, 0},
};

void PrintTo(const Type &t, std::ostream *os) {
    *os << t.name;
}

platetest::StoredMaps Maps(const std::vector<Cell> &cells, const Type &t, bool interleaved) {
    // Distinct scales per map, so that a map read by another map's
    // description shows.
    const info_t infos[3] = {
        platetest::MapInfo(t.format, t.scale / 8, t.zp - 100 * (t.format == NN_TENSOR_UINT8), 1),
        platetest::MapInfo(t.format, t.scale, t.zp, 4),
        platetest::MapInfo(t.format, t.scale * 2, t.zp + 1, 8)};
    return platetest::Store(platetest::LogicalMaps(cells), infos, interleaved);
}

// The numpy reference of one set of maps: its candidates and plates.
struct Reference {
    std::vector<std::vector<double>> candidates, plates;
};

Reference RunReference(const ipctest::TempRoot &root, const platetest::StoredMaps &m, int hw, int cap,
                       float conf, float nms) {
    std::ostringstream job;
    job.precision(9);
    job << platetest::kWidth << ' ' << platetest::kHeight << ' ' << hw << ' ' << cap << ' ' << conf << ' '
        << nms;
    for (int k = 0; k < 3; ++k) {
        const std::string path = root.path() + "/map" + std::to_string(k) + ".raw";
        ipctest::WriteFile(path, std::string(m.bytes[k].begin(), m.bytes[k].end()));
        job << ' ' << m.info[k].data_format << ' ' << m.info[k].scale << ' ' << m.info[k].zp << ' ' << path;
    }
    job << ' ' << root.path() << "/cand.txt " << root.path() << "/plates.txt\n";
    ipctest::WriteFile(root.path() + "/jobs.txt", job.str());
    int status = -1;
    std::string out = ipctest::Shell(
        "/usr/bin/python3 " CAR_REFERENCE " plates " + root.path() + "/jobs.txt 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    auto read = [](const std::string &text) {
        std::vector<std::vector<double>> rows;
        for (const std::string &line : ipctest::SplitLines(text)) {
            std::istringstream in(line);
            std::vector<double> r;
            double v;
            while (in >> v)
                r.push_back(v);
            if (!r.empty())
                rows.push_back(r);
        }
        return rows;
    };
    return {read(ipctest::ReadFile(root.path() + "/cand.txt")),
            read(ipctest::ReadFile(root.path() + "/plates.txt"))};
}

template <class Info>
std::vector<double> Fields(const Info &p) {
    std::vector<double> r = {p.x1, p.y1, p.x2, p.y2};
    r.insert(r.end(), p.landmark_x, p.landmark_x + 4);
    r.insert(r.end(), p.landmark_y, p.landmark_y + 4);
    r.push_back(p.score);
    return r;
}

template <class Info>
void ExpectEqualRows(const std::vector<Info> &got, const std::vector<std::vector<double>> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const std::vector<double> g = Fields(got[i]);
        ASSERT_EQ(want[i].size(), g.size());
        for (size_t f = 0; f < g.size(); ++f)
            EXPECT_NEAR(g[f], want[i][f], 1e-4 * std::max(1.0, std::fabs(want[i][f])))
                << "row " << i << " field " << f;
    }
}

// Plates of all sizes and places: overlapping pairs, one clamped at each
// side, corners off the input, a cell at the threshold and one below.
const std::vector<Cell> kCrafted = {
    {3, 5, 0.9375f, {0.5f, 0.25f, 1.5f, 0.75f}, {-3, -2, 4, -2.5f, 4.5f, 3, -3.5f, 2.5f}},
    {3, 6, 0.8125f, {0.75f, 0.25f, 1.25f, 0.5f}, {-2, -1, 3, -1, 3, 2, -2, 2}},
    {0, 0, 0.75f, {1.0f, 1.0f, 0.25f, 0.0f}, {-6, -5, 2, -5, 2, 1, -6, 1}},
    {31, 47, 0.6875f, {0.0f, -0.5f, 2.0f, 1.75f}, {-2, -3, 7, -3, 7, 6, -2, 6}},
    {16, 20, 0.875f, {-1.0f, -0.75f, 0.5f, -0.25f}, {-1.5f, -0.5f, 1.5f, -0.5f, 1.5f, 0.5f, -1.5f, 0.5f}},
    {16, 21, 0.625f, {-0.5f, -0.5f, 0.25f, 0.0f}, {-1, -1, 1, -1, 1, 1, -1, 1}},
    {25, 10, 0.5f, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},  // at the threshold: never a plate
    {20, 40, 0.25f, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
};

class PlateDecode : public ::testing::TestWithParam<std::tuple<Type, int>> {
protected:
    const Type &type() const { return std::get<0>(GetParam()); }
    int hw() const { return std::get<1>(GetParam()); }
    ipctest::TempRoot root_;
};

TEST_P(PlateDecode, CraftedMapsGiveTheReferenceBoxesAndCorners) {
    platetest::StoredMaps m = Maps(kCrafted, type(), hw() == 2);
    Record rec(hw());
    const std::vector<LPInfo> cands = rec.Decode(m, 0.5f);
    const std::vector<CLPInfo> plates = rec.Plates(m, 0.5f, 0.3f);
    const Reference ref = RunReference(root_, m, hw(), 100, 0.5f, 0.3f);
    ASSERT_EQ(ref.candidates.size(), 6u);
    ExpectEqualRows(cands, ref.candidates);
    for (const LPInfo &c : cands)
        EXPECT_EQ(c.valid, 1);
    // The pairs side by side overlap above 0.3: two of the six go.
    ASSERT_EQ(ref.plates.size(), 4u);
    ExpectEqualRows(plates, ref.plates);
    // The clamps and the unclamped corners of the edge cells.
    EXPECT_FLOAT_EQ(plates[2].x1, 0.0f);  // cell (0, 0), score 0.75
    EXPECT_FLOAT_EQ(plates[2].y1, 0.0f);
    EXPECT_LT(plates[2].landmark_x[0], 0.0f);
    EXPECT_FLOAT_EQ(plates[3].x2, 191.0f);  // cell (31, 47)
    EXPECT_FLOAT_EQ(plates[3].y2, 127.0f);
    EXPECT_GT(plates[3].landmark_x[1], 191.0f);
}

// The same stored maps read with a format nobody writes: no candidates.
TEST_P(PlateDecode, ScoreMapOfAnotherTypeGivesNoCandidate) {
    platetest::StoredMaps m = Maps(kCrafted, type(), hw() == 2);
    m.info[0].data_format = NN_TENSOR_INT16;
    Record rec(hw());
    EXPECT_TRUE(rec.Decode(m, -1.0f).empty());
    EXPECT_TRUE(rec.Plates(m, -1.0f, 0.3f).empty());
}

INSTANTIATE_TEST_SUITE_P(TypesAndLayouts, PlateDecode,
                         ::testing::Combine(::testing::ValuesIn(kTypes), ::testing::Values(0, 2)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 2 ? "_interleaved" : "_planar");
                         });

platetest::StoredMaps Float32Maps(const std::vector<Cell> &cells, bool interleaved = false) {
    const info_t infos[3] = {platetest::MapInfo(NN_TENSOR_FLOAT32, 1, 0, 1),
                             platetest::MapInfo(NN_TENSOR_FLOAT32, 1, 0, 4),
                             platetest::MapInfo(NN_TENSOR_FLOAT32, 1, 0, 8)};
    return platetest::Store(platetest::LogicalMaps(cells), infos, interleaved);
}

// A score equal to the threshold is not above it, for every element type.
TEST(PlateThreshold, ScoreEqualToTheThresholdMakesNoCandidate) {
    for (const Type &t : kTypes) {
        SCOPED_TRACE(t.name);
        // 0.75 is stored exactly by all four types.
        const info_t infos[3] = {platetest::MapInfo(t.format, t.scale, t.zp, 1),
                                 platetest::MapInfo(t.format, t.scale, t.zp, 4),
                                 platetest::MapInfo(t.format, t.scale, t.zp, 8)};
        platetest::StoredMaps m =
            platetest::Store(platetest::LogicalMaps({{7, 7, 0.75f, {}, {}}}), infos, false);
        Record rec(0);
        EXPECT_TRUE(rec.Decode(m, 0.75f).empty());
        EXPECT_EQ(rec.Decode(m, std::nextafter(0.75f, 0.0f)).size(), 1u);
        EXPECT_TRUE(rec.Plates(m, 0.75f, 0.3f).empty());
    }
}

TEST(PlateClamp, EdgeCellsAreClampedToTheInput) {
    struct Case {
        const char *what;
        Cell cell;
        float want[4];
    } cases[] = {
        // x = 0, e^d0 = 2: left -8 raised to 0.
        {"column 0", {10, 0, 0.9f, {std::log(2.0f), 0, 0, 0}, {}}, {0, 36, 4, 44}},
        // x = 188, e^d2 = 5: right 208 lowered to 191.
        {"last column", {10, 47, 0.9f, {0, 0, std::log(5.0f), 0}, {}}, {184, 36, 191, 44}},
        {"top row", {0, 5, 0.9f, {0, std::log(3.0f), 0, 0}, {}}, {16, 0, 24, 4}},
        {"bottom row", {31, 5, 0.9f, {0, 0, 0, 2.0f}, {}}, {16, 120, 24, 127}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platetest::StoredMaps m = Float32Maps({c.cell});
        Record rec(0);
        std::vector<LPInfo> cands = rec.Decode(m, 0.5f);
        ASSERT_EQ(cands.size(), 1u);
        EXPECT_NEAR(cands[0].x1, c.want[0], 1e-4);
        EXPECT_NEAR(cands[0].y1, c.want[1], 1e-4);
        EXPECT_NEAR(cands[0].x2, c.want[2], 1e-4);
        EXPECT_NEAR(cands[0].y2, c.want[3], 1e-4);
    }
}

TEST(PlateSuppression, OverlapMustBeAboveTheThreshold) {
    // Around (4, 4) e^d = 1.25 makes the box 0,0,9,9; around (12, 12) e^d =
    // 1.75 to the left and top and 0.5 to the right and bottom make 5,5,14,14:
    // inclusive 10 x 10 each, overlap 25 / 175 = 0.143.
    const float d1 = std::log(1.25f), d7 = std::log(1.75f), d2 = std::log(0.5f);
    const Cell a = {1, 1, 0.9f, {d1, d1, d1, d1}, {}};
    const Cell b = {3, 3, 0.8f, {d7, d7, d2, d2}, {}};
    Record rec(0);
    platetest::StoredMaps m = Float32Maps({a, b});
    std::vector<CLPInfo> kept = rec.Plates(m, 0.5f, 0.3f);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NEAR(kept[0].x1, 0, 1e-4);
    EXPECT_NEAR(kept[0].x2, 9, 1e-4);
    EXPECT_NEAR(kept[1].x1, 5, 1e-4);
    EXPECT_NEAR(kept[1].y2, 14, 1e-4);
    EXPECT_EQ(rec.Plates(m, 0.5f, 0.14f).size(), 1u);  // 25/175 = 0.1429 > 0.14

    // Boxes 0,0,8,8 and 4,0,12,8 (e^d = 1): overlap exactly 45/117. Equal to
    // the threshold both stay; just below it the lower score goes.
    platetest::StoredMaps edge = Float32Maps({{1, 1, 0.9f, {}, {}}, {1, 2, 0.8f, {}, {}}});
    const float iou = 45.0f / 117.0f;
    EXPECT_EQ(rec.Plates(edge, 0.5f, iou).size(), 2u);
    std::vector<CLPInfo> one = rec.Plates(edge, 0.5f, std::nextafter(iou, 0.0f));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FLOAT_EQ(one[0].score, 0.9f);
}

TEST(PlateSuppression, NoCellAboveTheThresholdGivesNoPlate) {
    Record rec(2);
    platetest::StoredMaps m = Float32Maps({{5, 5, 0.4f, {}, {}}}, true);
    EXPECT_TRUE(rec.Plates(m, 0.5f, 0.3f).empty());
}

// 300 separate passing cells with room for 100 plates: at most 200
// candidates, the first in cell order, and the 100 best of them kept.
TEST(PlateCapacity, ThreeHundredCellsKeepAtMostOneHundred) {
    std::vector<Cell> cells;
    for (int n = 0; n < 300; ++n) {
        const int i = (n / 24) * 2, j = (n % 24) * 2;
        cells.push_back({i, j, 0.6f + 0.001f * static_cast<float>((n * 37) % 300), {}, {}});
    }
    for (int hw : {0, 2}) {
        SCOPED_TRACE(hw);
        platetest::StoredMaps m = Float32Maps(cells, hw == 2);
        Record rec(hw, 100);
        std::vector<LPInfo> cands = rec.Decode(m, 0.5f);
        ASSERT_EQ(cands.size(), 200u);
        EXPECT_FLOAT_EQ(cands[199].x1 + 4, 4.0f * cells[199].j);
        // A count that starts inside the array only fills what is left.
        EXPECT_EQ(rec.Decode(m, 0.5f, 150).size(), 50u);
        EXPECT_TRUE(rec.Decode(m, 0.5f, 200).empty());
        std::vector<CLPInfo> plates = rec.Plates(m, 0.5f, 0.3f);
        ASSERT_EQ(plates.size(), 100u);
        for (size_t k = 1; k < plates.size(); ++k)
            EXPECT_GE(plates[k - 1].score, plates[k].score);
        float best = 0;
        for (int n = 0; n < 200; ++n)
            best = std::max(best, cells[n].score);
        EXPECT_FLOAT_EQ(plates[0].score, best);
    }
    // A capacity of one: two candidates, one plate.
    Record small(0, 1);
    platetest::StoredMaps m = Float32Maps(cells);
    EXPECT_EQ(small.Decode(m, 0.5f).size(), 2u);
    EXPECT_EQ(small.Plates(m, 0.5f, 0.3f).size(), 1u);
}

TEST(PlateSquare, BoxesBecomeSquaresInsideTheInput) {
    struct Case {
        CLPInfo in;
        float want[4];
    } cases[] = {
        {{40, 50, 80, 60, {}, {}, 0.9f}, {40, 35, 80, 75}},          // wide: side 40
        {{10, 10, 14, 30, {}, {}, 0.9f}, {2, 10, 22, 30}},           // tall: side 20
        {{0, 20, 30, 26, {}, {}, 0.9f}, {0, 8, 30, 38}},             // left at 0 stays 0
        {{170, 100, 191, 127, {}, {}, 0.9f}, {167, 100, 191, 127}},  // right and bottom lowered
    };
    Record rec(0);
    for (Case &c : cases) {
        CLPInfo p = c.in;
        squareBox(rec.net(), &p, 1);
        EXPECT_FLOAT_EQ(p.x1, c.want[0]);
        EXPECT_FLOAT_EQ(p.y1, c.want[1]);
        EXPECT_FLOAT_EQ(p.x2, c.want[2]);
        EXPECT_FLOAT_EQ(p.y2, c.want[3]);
    }
}

}  // namespace
