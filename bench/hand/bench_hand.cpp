// bench_hand: ms per frame of qvo_iva_hand_detect (1280 x 720, five tracked
// hands: decode, five classifications, tracking, swipes) against the 40 ms
// budget of 25 fps, and the decoder alone against a float decode of every
// cell-anchor followed by cv::dnn::NMSBoxes on the same tensors, in the
// same run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <opencv2/dnn.hpp>

#include "detector_fixture.h"
#include "hand_network.h"
#include "qvo_iva_hand.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Real value of one int8 step with zero point 0, so the tensors can hold -6.4 to 6.35.
constexpr float kScale = 0.05f;

// Five hands on the 32 x 18 level, well apart, distinct scores.
std::vector<dettest::SetCell> FiveHands() {
    std::vector<dettest::SetCell> cells;
    // The cells fall on columns 3, 9, 15, 21, 27 and rows 4, 6, 8, 4, 6. The last two values are
    // logits: sigmoid(3.0) is about 0.953, so the first hand scores about 0.907 and the fifth
    // about 0.922, all above the 0.5 threshold used below.
    for (int i = 0; i < 5; ++i)
        cells.push_back({1, 1, 3 + 6 * i, 4 + 2 * (i % 3), {0, 0, 0, 0, 3.0f + 0.1f * i, 3.0f}});
    return cells;
}

// The usual post-processing: every cell-anchor dequantised and decoded in
// float, then NMSBoxes.
int ReferenceDecode(const std::vector<int8_t> (&level)[3], const DetectorMember &m, float tau) {
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int l = 0; l < 3; ++l) {
        const int cols = m.Columns(l), n = cols * m.Rows(l);
        for (int j = 0; j < n; ++j)
            for (int a = 0; a < 3; ++a) {
                // Each cell holds 18 consecutive values, six per anchor: cell 2, anchor 1 starts
                // at 2 * 18 + 6 = 42.
                const int8_t *c = &level[l][static_cast<size_t>(j) * 18 + a * 6];
                float v[6];
                for (int k = 0; k < 6; ++k)
                    v[k] = c[k] * kScale;
                const float obj = sig(v[4]);
                // j runs row by row, so j % cols is the column and the integer quotient j / cols
                // the row. A zero offset gives sigmoid 0.5, the cell's middle: column 3 of 32
                // becomes 3.5 / 32 = 0.109 of the width.
                const float x = (sig(v[0]) + j % cols) / cols, y = (sig(v[1]) + j / cols) / m.Rows(l);
                const float w = std::exp(v[2]) * m.Anchor(l, a)[0] / m.width;
                const float h = std::exp(v[3]) * m.Anchor(l, a)[1] / m.height;
                // Moves from centre to top-left corner, as cv::Rect2d expects, and from fractions
                // back to network pixels.
                boxes.emplace_back((x - w / 2) * m.width, (y - h / 2) * m.height, w * m.width, h * m.height);
                scores.push_back(sig(v[5]) * obj);
            }
    }
    std::vector<int> kept;
    // Scores below tau are dropped only here, so the loop above pays the full float decode for
    // every cell-anchor.
    cv::dnn::NMSBoxes(boxes, scores, tau, 0.4f, kept);
    return static_cast<int>(kept.size());
}

}  // namespace

int main() {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/etc/qvo_nndata/"));
    const DetectorMember &m = kHand512Member;
    dettest::Model(m, 2, {FiveHands()}).Write(root("/etc/qvo_nndata/hand_detect_512.nb"));
    vontuk::ModelBuilder cls;
    vontuk::TensorSpec out;
    out.channels = kHandClasses;
    out.packed_format = NN_TENSOR_FLOAT32;
    // Class 3 alone clears the 0.5 class threshold, which is why the timed loop counts results
    // with class_index 3.
    std::vector<float> scores(kHandClasses, 0.05f);
    scores[3] = 0.9f;
    cls.Input(nntest::ImageSpec(3, 128, 128, NN_TENSOR_UINT8)).Output(out, {scores});
    cls.Write(root("/etc/qvo_nndata/hand_class2_binary.nb"));

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 255);
    const int frames = 200;

    qvo_iva_hand_param_t param{};
    param.detect_enable = param.class_enable = param.tracking_enable = 1;
    param.detect_score_thresh = 0.5f;
    param.class_score_thresh = 0.5f;
    snprintf(param.model_dir, sizeof(param.model_dir), "/etc/qvo_nndata/");
    hand_nn_struct *h = qvo_iva_hand_init(&param);
    if (h == nullptr)
        return 1;
    std::vector<qvo_iva_hand_result_t> hands;
    qvo_iva_hand_input_t in;
    in.scale = 0;
    in.frame = frame;
    // Twenty untimed calls keep first-call costs out of the average.
    for (int i = 0; i < 20; ++i)
        qvo_iva_hand_detect(h, &in, &hands);
    auto t0 = Clock::now();
    size_t tracked = 0;
    for (int i = 0; i < frames; ++i) {
        qvo_iva_hand_detect(h, &in, &hands);
        // Reset on each frame, so the printed count is that of the last frame and not a sum over
        // 200.
        tracked = 0;
        for (const qvo_iva_hand_result_t &r : hands)
            tracked += r.track_id >= 0 && r.class_index == 3;
    }
    const double whole = Ms(t0, Clock::now()) / frames;
    qvo_iva_hand_clear(&hands);
    qvo_iva_hand_deinit(h);

    // The decoder alone against the reference on the same int8 tensors
    // (hardware type 2: interleaved, finest level first).
    std::vector<int8_t> level[3];
    __nnout outs[3] = {};
    info_t infos[3] = {};
    float scales[3], zps[3];
    for (int l = 0; l < 3; ++l) {
        const int n = m.Columns(l) * m.Rows(l);
        std::vector<float> f = dettest::LevelFrame(m, l, FiveHands());  // channel-major
        level[l].assign(static_cast<size_t>(n) * 18, 0);
        // Turns channel-major into interleaved order: element c * n + j moves to j * 18 + c.
        // Values are divided by the scale and rounded, so 3.1 becomes 62; the clamp comes before
        // the cast because converting an out-of-range float to int8_t is undefined.
        for (int c = 0; c < 18; ++c)
            for (int j = 0; j < n; ++j)
                level[l][static_cast<size_t>(j) * 18 + c] = static_cast<int8_t>(std::max(
                    -128.0f, std::min(127.0f, std::round(f[static_cast<size_t>(c) * n + j] / kScale))));
        // The slots run opposite to the level index: level 0 goes into outs[2]. The buffers are
        // borrowed from level, which must stay unresized while outs is in use. Format, scale and
        // zero point are equal for all three, so their order does not matter here.
        outs[2 - l].buf = level[l].data();
        infos[l].data_format = NN_TENSOR_INT8;
        scales[l] = kScale;
        zps[l] = 0;
    }
    double ours = 0, ref = 0;
    size_t found = 0;
    int refFound = 0;
    cvx_hw_type_t hw = 2;
    for (int i = 0; i < frames + 5; ++i) {
        std::vector<hand_node_t> nodes;
        auto a = Clock::now();
        qvo_PostProcessQVOHand(outs, frame, 2.5f, nodes, scales, zps, m.width, m.height, infos, hw, 0.5f);
        // This one reading ends the decoder's interval and starts the reference's, so both are
        // timed back to back on every pass.
        auto b = Clock::now();
        refFound = ReferenceDecode(level, m, 0.5f);
        auto c = Clock::now();
        found = nodes.size();
        if (i >= 5) {  // warm-up frames left out
            ours += Ms(a, b);
            ref += Ms(b, c);
        }
    }
    const double ratio = ours / ref;
    // A frame of 6 ms gives 0.15, just on the target.
    const double share = whole / 40.0;
    printf("tracked and classified %zu hands; decode %.4f ms, reference %.3f ms (%zu and %d boxes)\n",
           tracked, ours / frames, ref / frames, found, refFound);
    printf("targets: share of 40 ms <= 0.15 %s, decode / reference <= 0.8 %s\n",
           share <= 0.15 ? "met" : "NOT met", ratio <= 0.8 ? "met" : "NOT met");
    printf("hand: %.3f ms per frame, %.4f of the 40 ms budget; decode / reference %.4f\n", whole, share,
           ratio);
    // Missed targets are only printed; they do not change the exit status.
    return 0;
}
