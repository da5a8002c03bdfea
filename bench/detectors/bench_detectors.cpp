// bench_detectors: ms per frame of the smoking decoder (four levels up to
// 256 x 144 cells) and the rodent decoder, with a few passing cells, as a
// share of the 40 ms budget of 25 fps and against a float decode of every
// cell-anchor followed by cv::dnn::NMSBoxes on the same tensors, in the
// same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/dnn.hpp>

#include "detector_network.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// With zero point 0, an int8 byte times this step covers logits from -6.4 to 6.35. Measure hands
// the same value to the decoder, so both sides read the bytes alike.
constexpr float kScale = 0.05f;

// Interleaved int8 outputs (hardware type 2, finest level first), objectness
// -10 everywhere but in `cells` objects spread over the levels.
struct Tensors {
    // Held by reference, so the member must outlive the tensors.
    const DetectorMember &m;
    std::vector<int8_t> level[kDetectorMaxLevels];

    Tensors(const DetectorMember &member, int cells) : m(member) {
        const int K = m.Channels();
        for (int l = 0; l < m.levels; ++l) {
            const int n = m.Columns(l) * m.Rows(l);
            level[l].assign(static_cast<size_t>(n) * 3 * K, 0);
            for (int j = 0; j < n; ++j)
                for (int a = 0; a < 3; ++a)
                    level[l][static_cast<size_t>(j) * 3 * K + a * K + 4] = -128;
        }
        // With four levels, twelve objects visit each pair of level and anchor once, since 4 and 3
        // share no factor. Object 0 has bytes 60 and 50, logits 3.0 and 2.5, so its score is 0.953
        // * 0.924 = 0.88, well over the 0.5 threshold. 60 + i has to fit int8, which limits cells
        // to 68.
        for (int i = 0; i < cells; ++i) {
            const int l = i % m.levels, a = i % 3;
            const int col = (7 * i + 3) % m.Columns(l), row = (5 * i + 2) % m.Rows(l);
            int8_t *c = &level[l][(static_cast<size_t>(row) * m.Columns(l) + col) * 3 * K + a * K];
            c[0] = 10, c[1] = -10, c[2] = 4, c[3] = -4, c[4] = 60 + i, c[5] = 50 + i;
        }
    }
};

// The usual post-processing: every cell-anchor dequantised and decoded in
// float, then NMSBoxes.
int ReferenceDecode(const Tensors &t, float tau, float nms) {
    const DetectorMember &m = t.m;
    const int K = m.Channels();
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int l = 0; l < m.levels; ++l) {
        const int cols = m.Columns(l), n = cols * m.Rows(l);
        for (int j = 0; j < n; ++j)
            for (int a = 0; a < 3; ++a) {
                const int8_t *c = &t.level[l][static_cast<size_t>(j) * 3 * K + a * K];
                // Channels() may be at most 7, or the loop below writes past this array, and at
                // least 6, because v[5] is read.
                float v[7];
                for (int k = 0; k < K; ++k)
                    v[k] = c[k] * kScale;
                const float obj = sig(v[4]);
                // j counts cells row by row, so j % cols is the column and j / cols, an integer
                // division, the row. Object 0, in column 3 with byte 10 (logit 0.5), gives x =
                // (0.622 + 3) / cols.
                const float x = (sig(v[0]) + j % cols) / cols, y = (sig(v[1]) + j / cols) / m.Rows(l);
                const float w = std::exp(v[2]) * m.Anchor(l, a)[0] / m.width;
                const float h = std::exp(v[3]) * m.Anchor(l, a)[1] / m.height;
                boxes.emplace_back((x - w / 2) * m.width, (y - h / 2) * m.height, w * m.width, h * m.height);
                // No cell-anchor is dropped before this point, so a 256 x 144 level alone hands
                // NMSBoxes 110592 candidates; its score threshold removes the weak ones.
                scores.push_back(sig(v[5]) * obj);
            }
    }
    std::vector<int> kept;
    cv::dnn::NMSBoxes(boxes, scores, tau, nms, kept);
    return static_cast<int>(kept.size());
}

struct Result {
    double ours, ref;
    unsigned found;
    int refFound;
};

Result Measure(const DetectorMember &m, int frames) {
    Tensors t(m, 12);
    __nnout outs[kDetectorMaxLevels] = {};
    info_t infos[kDetectorMaxLevels] = {};
    float scales[kDetectorMaxLevels], zps[kDetectorMaxLevels];
    for (int l = 0; l < m.levels; ++l) {
        // The buffers go in reversed: level 0 takes the last slot. The infos, scales and zero
        // points are filled in plain order, which makes no difference only because all levels
        // share the same values.
        outs[m.levels - 1 - l].buf = t.level[l].data();
        infos[l].data_format = NN_TENSOR_INT8;
        scales[l] = kScale;
        zps[l] = 0;
    }
    // The decoder receives just a pointer and no capacity, so the buffer is given the full
    // kDetectorMaxBoxes.
    std::vector<detector_result_box_> boxes(kDetectorMaxBoxes);
    Result r{0, 0, 0, 0};
    for (int i = 0; i < frames + 5; ++i) {
        auto a = Clock::now();
        detector_decode(m, outs, boxes.data(), &r.found, {0.5f, 0.45f}, scales, zps, infos, 2);
        auto b = Clock::now();
        r.refFound = ReferenceDecode(t, 0.5f, 0.45f);
        auto c = Clock::now();
        if (i >= 5) {  // warm-up frames left out
            r.ours += Ms(a, b);
            r.ref += Ms(b, c);
        }
    }
    r.ours /= frames;
    r.ref /= frames;
    return r;
}

}  // namespace

int main() {
    const int frames = 100;
    const Result cig = Measure(kCigaretteMember, frames);
    const Result mouse = Measure(kMouseMember, frames);
    // The sums are divided, not the two ratios averaged, so the slower detector weighs more. A
    // missed target is only printed; the exit status stays 0.
    const double ratio = (cig.ours + mouse.ours) / (cig.ref + mouse.ref);
    printf("cigarette: decode %.4f ms, reference %.3f ms (%u and %d boxes)\n", cig.ours, cig.ref, cig.found,
           cig.refFound);
    printf("mouse: decode %.4f ms, reference %.3f ms (%u and %d boxes)\n", mouse.ours, mouse.ref, mouse.found,
           mouse.refFound);
    const double share = std::max(cig.ours, mouse.ours) / 40.0;
    printf("targets: decode / reference <= 0.5 %s, share of 40 ms <= 0.05 %s (%.4f)\n",
           ratio <= 0.5 ? "met" : "NOT met", share <= 0.05 ? "met" : "NOT met", share);
    printf("detectors: cigarette %.4f ms, mouse %.4f ms per frame; decode / reference %.4f\n", cig.ours, mouse.ours,
           ratio);
    return 0;
}
