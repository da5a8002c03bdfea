// bench_head: ms per frame of qvo_iva_head_detect (1280 x 720, ten tracked
// heads: decode, ten re-identifications, the tracker) against the 40 ms
// budget of 25 fps, and the head decoder against a float decode of every
// cell-anchor followed by cv::dnn::NMSBoxes on the same tensors, in the same
// run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "head_detect.h"
#include "head_fixture.h"
#include "qvo_iva_head.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The strides 8, 16 and 32 give grids of 96 x 54, 48 x 27 and 24 x 13 cells; 432 / 32 is 13.5, and
// the integer division drops the half row.
constexpr int kW = 768, kH = 432;
// One int8 step is 0.05 of a logit, so a tensor can hold -6.4 to 6.35.
constexpr float kScale = 0.05f;
const float kAnchors[3][3][2] = {
    {{4, 5}, {6, 8}, {10, 12}}, {{15, 19}, {23, 30}, {39, 52}}, {{72, 97}, {123, 164}, {209, 297}}};

// Ten heads on the stride-16 level, well apart, distinct scores.
std::vector<headtest::Cell> Heads() {
    std::vector<headtest::Cell> cells;
    // The columns are 4, 12, 20, 28 and 36 and the rows 5 and 17, which fit the 48 x 27 grid. The
    // last argument rises by 0.1, two int8 steps at kScale, so the values stay distinct after
    // quantising.
    for (int i = 0; i < 10; ++i)
        cells.push_back(headtest::Centred(1, 1, 4 + (i % 5) * 8, 5 + (i / 5) * 12, 3.0f + 0.1f * i));
    return cells;
}

// The same logical frames as int8 cells of the interleaved layout.
struct Tensors {
    std::vector<int8_t> level[3];
    Tensors() {
        for (int l = 0; l < 3; ++l) {
            const int s = 8 << l, n = (kW / s) * (kH / s);
            const std::vector<float> f = headtest::LevelFrame(kW, kH, l, Heads());
            level[l].resize(static_cast<size_t>(n) * 15);
            // The source is planar, with value c of cell k at c * n + k; the target keeps a cell's
            // 15 values together. On level 1 n is 1296, so value 4 of cell 10 moves from 5194 to
            // 154. Clamping comes before the cast because casting an out-of-range float is
            // undefined: 3.0 becomes 60, and 7.0 would become 127.
            for (int c = 0; c < 15; ++c)
                for (int k = 0; k < n; ++k)
                    level[l][static_cast<size_t>(k) * 15 + c] = static_cast<int8_t>(
                        std::max(-128.0f, std::min(127.0f, std::round(f[static_cast<size_t>(c) * n + k] / kScale))));
        }
    }
};

// The usual post-processing: every cell-anchor dequantised and decoded in
// float, then NMSBoxes.
int ReferenceDecode(const Tensors &t, float tau, float nms) {
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int l = 0; l < 3; ++l) {
        const int s = 8 << l, cols = kW / s, n = cols * (kH / s);
        for (int k = 0; k < n; ++k)
            for (int a = 0; a < 3; ++a) {
                const int8_t *c = &t.level[l][static_cast<size_t>(k) * 15 + a * 5];
                float v[5];
                for (int i = 0; i < 5; ++i)
                    v[i] = c[i] * kScale;
                // A logit of 0 puts the centre in the middle of its cell: column 4 at stride 16
                // gives (0.5 + 4) * 16 = 72. The offset spans -0.5 to 1.5 cells, so a centre may
                // lie in a neighbouring cell.
                const float cx = (2 * sig(v[0]) - 0.5f + k % cols) * s, cy = (2 * sig(v[1]) - 0.5f + k / cols) * s;
                // Squared below, these factors scale the anchor by 0 to 4; a logit of 0 leaves its
                // size unchanged.
                const float gw = 2 * sig(v[2]), gh = 2 * sig(v[3]);
                const float w = kAnchors[l][a][0] * gw * gw, h = kAnchors[l][a][1] * gh * gh;
                boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
                // Nothing is dropped by score here: all 20376 cell-anchors are decoded and go to
                // NMSBoxes, which applies tau itself.
                scores.push_back(sig(v[4]));
            }
    }
    std::vector<int> kept;
    cv::dnn::NMSBoxes(boxes, scores, tau, nms, kept);
    return static_cast<int>(kept.size());
}

}  // namespace

int main() {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/etc/qvo_nndata/"));
    setenv("VONTUK_HW_TYPE", "2", 1);
    std::vector<std::vector<float>> features;
    for (int i = 0; i < 10; ++i) {
        std::vector<float> f(128, 0.0f);
        // The ones sit at 0, 12, up to 108, so the ten vectors are orthogonal and no two heads
        // resemble each other.
        f[i * 12] = 1.0f;
        features.push_back(f);
    }
    headtest::ReidModel(128, features).Write(root("/etc/qvo_nndata/head_reid_v1p0.nb"));
    headtest::Model(kW, kH, {Heads()}).Write(root("/etc/qvo_nndata/head_detect768_v2p0.nb"));

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 255);
    const int frames = 200;

    // Whole detect, tracking ten heads.
    qvo_iva_head_param_t param{};
    param.score_thresh = 0.5f;
    param.detect_enable = 1;
    param.tracking_enable = 1;
    param.detect_mode = 1;
    snprintf(param.model_path, sizeof(param.model_path), "/etc/qvo_nndata/");
    qvo_iva_head_struct *h = qvo_iva_head_init(&param);
    if (h == nullptr)
        return 1;
    std::vector<qvo_iva_head_node_t> nodes;
    qvo_iva_head_input_t in{};
    in.frame = frame;
    // Twenty untimed calls first, so that start-up costs and the first tracked frames stay out of
    // the average.
    for (int i = 0; i < 20; ++i) {
        qvo_iva_head_detect(h, &in, &nodes);
        qvo_iva_head_clear(&nodes);
    }
    auto t0 = Clock::now();
    size_t tracked = 0;
    for (int i = 0; i < frames; ++i) {
        qvo_iva_head_detect(h, &in, &nodes);
        // Reset per frame, so the printed count is that of the last timed frame, not a sum.
        tracked = 0;
        for (const qvo_iva_head_node_t &n : nodes)
            tracked += n.track_id >= 0 ? 1 : 0;
        qvo_iva_head_clear(&nodes);
    }
    const double whole = Ms(t0, Clock::now()) / frames;
    qvo_iva_head_deinit(h);

    // The decoder alone against the reference, interleaved.
    Tensors t;
    info_t infos[3] = {};
    for (info_t &i : infos) {
        i.data_format = NN_TENSOR_INT8;
        i.scale = kScale;
    }
    tensor_info outInfo = {1, 3, infos};
    nn_instance_t instance{};
    instance.out_info = &outInfo;
    // Filled by hand instead of by qvo_iva_head_init. It points to instance, which points to
    // outInfo and on to infos, so these locals must outlive the decode calls.
    head_detect_network_t net{};
    net.instance = &instance;
    net.width = kW;
    net.height = kH;
    net.hw_type = 2;
    net.capacity = 200;
    __nnout outs[3] = {};
    // The outputs borrow t's vectors; t must not be resized or destroyed while outs is in use.
    for (int l = 0; l < 3; ++l)
        outs[l].buf = t.level[l].data();
    std::vector<head_detect_result_box_> boxes(200);
    // The 0.5 and 0.65 appear again in the ReferenceDecode call; change them together, or the two
    // sides no longer do the same work.
    const head_detect_param_t p = {0.5f, 0.65f, 10, 10, 200, 200};
    double ours = 0, ref = 0;
    int found = 0, refFound = 0;
    for (int i = 0; i < frames + 5; ++i) {
        auto a = Clock::now();
        PostProcessHeadDetect(&net, outs, boxes.data(), &found, p);
        auto b = Clock::now();
        refFound = ReferenceDecode(t, 0.5f, 0.65f);
        auto c = Clock::now();
        if (i >= 5) {  // warm-up frames left out
            ours += Ms(a, b);
            ref += Ms(b, c);
        }
    }
    // Of the 205 rounds only the last 200 were added up, hence the division by frames.
    ours /= frames;
    ref /= frames;
    const double share = whole / 40.0, ratio = ours / ref;
    printf("tracked %zu heads; decode %.4f ms, reference %.3f ms (%d and %d boxes)\n", tracked, ours, ref, found,
           refFound);
    // A missed target is only printed; the exit code stays 0. A share of 0.2 means 8 ms per frame.
    printf("targets: share of 40 ms <= 0.2 %s, decode / reference <= 0.8 %s\n", share <= 0.2 ? "met" : "NOT met",
           ratio <= 0.8 ? "met" : "NOT met");
    printf("head: %.3f ms per frame, %.4f of the 40 ms budget; decode / reference %.4f\n", whole, share, ratio);
    return 0;
}
