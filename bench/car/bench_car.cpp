// bench_car: the plate stage on one car, as the car family runs it on the
// 192 x 128 search area: decoding of the detector's three 48 x 32 int8 maps
// (hardware type 2, interleaved) with four plates, suppression, and the
// alignment of each plate to 112 x 32. Against a reference run in the same
// process on the same maps and corners: every map dequantised to float, a
// float decode of each passing cell and cv::dnn::NMSBoxes; the alignment by
// cv::estimateAffinePartial2D and cv::warpAffine. Interleaved, best of five
// rounds each. Targets: decode at most 0.8 of its reference, alignment at
// most 1.2 of its reference.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "car_plate_detect.h"
#include "car_plate_recog.h"
#include "plate_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using platetest::Cell;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr float kConf = 0.5f, kNms = 0.3f;

// Four plates, each a 3 x 2 patch of passing cells around its centre.
std::vector<Cell> Plates() {
    const int centres[4][2] = {{8, 10}, {12, 33}, {22, 16}, {26, 40}};
    std::vector<Cell> cells;
    for (int p = 0; p < 4; ++p)
        for (int di = 0; di < 2; ++di)
            for (int dj = -1; dj <= 1; ++dj) {
                const float s = 0.9f - 0.05f * p - 0.1f * (di + std::abs(dj));
                const float w = 2.2f - 0.1f * p, h = 0.9f;
                cells.push_back({centres[p][0] + di,
                                 centres[p][1] + dj,
                                 s,
                                 {w - 0.25f * dj, h - 0.2f * di, w + 0.25f * dj, h + 0.2f * di},
                                 {-30.0f - 4 * dj, -10.0f + 3, 30.0f - 4 * dj, -12.0f, 31.0f - 4 * dj,
                                  9.0f - 4 * di, -29.0f - 4 * dj, 11.0f - 4 * di}});
            }
    return cells;
}

struct Reference {
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    std::vector<std::array<float, 8>> corners;
    std::vector<float> maps[3];
    std::vector<int> kept;
};

// The usual post-processing: the three maps converted to float, then each
// passing cell decoded, then NMSBoxes.
size_t ReferenceDecode(const platetest::StoredMaps &m, Reference &r) {
    for (int k = 0; k < 3; ++k) {
        const size_t n = m.bytes[k].size();
        r.maps[k].resize(n);
        const float scale = m.info[k].scale, zp = static_cast<float>(m.info[k].zp);
        for (size_t i = 0; i < n; ++i)
            r.maps[k][i] = (static_cast<float>(static_cast<int8_t>(m.bytes[k][i])) - zp) * scale;
    }
    r.boxes.clear();
    r.scores.clear();
    r.corners.clear();
    for (int i = 0; i < platetest::kRows; ++i)
        for (int j = 0; j < platetest::kCols; ++j) {
            const size_t e = static_cast<size_t>(i) * platetest::kCols + j;
            const float s = r.maps[0][e];
            if (!(s > kConf))
                continue;
            const float *d = &r.maps[1][e * 4], *l = &r.maps[2][e * 8];
            const float x = 4.0f * j, y = 4.0f * i;
            const float x1 = std::max(0.0f, x - 4 * std::exp(d[0])),
                        y1 = std::max(0.0f, y - 4 * std::exp(d[1]));
            const float x2 = std::min(191.0f, x + 4 * std::exp(d[2])),
                        y2 = std::min(127.0f, y + 4 * std::exp(d[3]));
            r.boxes.emplace_back(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
            r.scores.push_back(s);
            std::array<float, 8> c;
            for (int k = 0; k < 4; ++k) {
                c[2 * k] = x + l[2 * k];
                c[2 * k + 1] = y + l[2 * k + 1];
            }
            r.corners.push_back(c);
        }
    cv::dnn::NMSBoxes(r.boxes, r.scores, kConf, kNms, r.kept);
    return r.kept.size();
}

const std::vector<cv::Point2f> kTargets = {{103, 29}, {9, 29}, {9, 3}, {103, 3}};

// Its RANSAC threshold past any corner's error: all four corners are fitted,
// as the least-squares fit of the library does.
cv::Mat Similarity(const std::vector<cv::Point2f> &corners) {
    return cv::estimateAffinePartial2D(corners, kTargets, cv::noArray(), cv::RANSAC, 1000.0);
}

}  // namespace

int CarFrameRow();  // car_frame.cpp

int main() {
    const info_t infos[3] = {platetest::MapInfo(NN_TENSOR_INT8, 1.0f / 128, 0, 1),
                             platetest::MapInfo(NN_TENSOR_INT8, 1.0f / 32, 0, 4),
                             platetest::MapInfo(NN_TENSOR_INT8, 0.25f, 0, 8)};
    platetest::StoredMaps maps = platetest::Store(platetest::LogicalMaps(Plates()), infos, true);

    car_plate_detect_network_t net;
    memset(&net, 0, sizeof(net));
    std::vector<LPInfo> candidates(200);
    std::vector<CLPInfo> plates(100);
    net.width = 192;
    net.height = 128;
    net.grid_rows = platetest::kRows;
    net.grid_cols = platetest::kCols;
    net.plate_capacity = 100;
    net.candidates = candidates.data();
    net.plates = plates.data();
    net.platform.hw_type = 2;
    std::vector<info_t> outInfos(infos, infos + 3);
    tensor_info outs = {1, 3, outInfos.data()};
    nn_instance_t instance = {};
    instance.out_info = &outs;
    net.instance = &instance;
    __nnout outputs[3] = {};
    for (int k = 0; k < 3; ++k)
        outputs[k].buf = maps.bytes[k].data();

    cv::Mat area(128, 192, CV_8UC3);
    cv::randu(area, 0, 255);
    cv::GaussianBlur(area, area, cv::Size(5, 5), 1.5);

    Reference ref;
    auto ours = [&]() {
        net.plate_count = 0;
        ALPD_PostProcess_mode0(&net, outputs, {kConf, kNms, {0, 0, 0, 0}});
        return static_cast<size_t>(net.plate_count);
    };
    const size_t found = ours(), refFound = ReferenceDecode(maps, ref);
    // The same corners for both alignments: the plates we found, in the
    // alignment's order (bottom-right first).
    std::vector<landmark> corners(found);
    std::vector<std::vector<cv::Point2f>> points(found);
    for (size_t p = 0; p < found; ++p)
        for (int n = 0; n < 4; ++n) {
            corners[p].points[n][0] = net.plates[p].landmark_x[(n + 2) % 4];
            corners[p].points[n][1] = net.plates[p].landmark_y[(n + 2) % 4];
            points[p].emplace_back(corners[p].points[n][0], corners[p].points[n][1]);
        }
    double maxDiff = 0;
    for (size_t p = 0; p < found; ++p) {
        cv::Mat a = align_LP_112x32(area, &corners[p]), b;
        cv::warpAffine(area, b, Similarity(points[p]), cv::Size(112, 32),
                       cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(127, 0, 0));
        maxDiff = std::max(maxDiff, cv::norm(a, b, cv::NORM_INF));
    }

    const int frames = 2000;
    double decodeOurs = 1e30, decodeRef = 1e30, alignOurs = 1e30, alignRef = 1e30;
    for (int round = 0; round < 6; ++round) {
        double t[4] = {0, 0, 0, 0};
        for (int i = 0; i < frames; ++i) {
            auto a = Clock::now();
            ours();
            auto b = Clock::now();
            ReferenceDecode(maps, ref);
            auto c = Clock::now();
            for (size_t p = 0; p < found; ++p) {
                cv::Mat aligned = align_LP_112x32(area, &corners[p]);
            }
            auto d = Clock::now();
            for (size_t p = 0; p < found; ++p) {
                cv::Mat aligned;
                cv::warpAffine(area, aligned, Similarity(points[p]),
                               cv::Size(112, 32), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                               cv::Scalar(127, 0, 0));
            }
            auto e = Clock::now();
            t[0] += Ms(a, b);
            t[1] += Ms(b, c);
            t[2] += Ms(c, d);
            t[3] += Ms(d, e);
        }
        if (round == 0)
            continue;  // warm-up
        decodeOurs = std::min(decodeOurs, t[0] / frames);
        decodeRef = std::min(decodeRef, t[1] / frames);
        alignOurs = std::min(alignOurs, t[2] / frames);
        alignRef = std::min(alignRef, t[3] / frames);
    }
    const double r1 = decodeOurs / decodeRef, r2 = alignOurs / alignRef;
    printf("%zu plates from %zu cells, reference %zu; alignments differ by at most %.0f grey levels\n", found,
           Plates().size(), refFound, maxDiff);
    printf("per car: decode %.4f ms, reference %.4f ms; align %.4f ms, reference %.4f ms\n", decodeOurs,
           decodeRef, alignOurs, alignRef);
    printf("targets: decode / reference <= 0.8 %s, align / reference <= 1.2 %s\n",
           r1 <= 0.8 ? "met" : "NOT met", r2 <= 1.2 ? "met" : "NOT met");
    printf("car plates: decode / reference %.3f, align / reference %.3f\n", r1, r2);
    const int frame = CarFrameRow();
    return found == refFound && frame == 0 ? 0 : 1;
}
