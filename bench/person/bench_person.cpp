// bench_person: ms per frame of qvo_iva_person_detect (1280 x 720, ten tracked
// persons) against the 40 ms budget of 25 fps, and the detection stage
// (resize, input writing, decoding) against cv::resize + a float decode of
// every cell-anchor + cv::dnn::NMSBoxes on the same tensors, in the same run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "carperson_detect.h"
#include "carperson_fixture.h"
#include "qvo_iva_image.h"
#include "qvo_iva_person.h"
#include "test_support.h"
#include "vontuk_model.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converting to double milliseconds first keeps the fraction, so stages well under one millisecond
// still add up.
double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Ten persons on the 32 x 18 level, well apart, distinct scores.
std::vector<cptest::SetCell> Persons() {
    std::vector<cptest::SetCell> cells;
    // The column is 2 + (i % 5) * 6 and the row 4 + (i / 5) * 8: i = 7 gives column 14, row 12.
    // The largest are 26 and 12, so all ten stay inside the level.
    for (int i = 0; i < 10; ++i)
        cells.push_back({1, 2, 2 + (i % 5) * 6, 4 + (i / 5) * 8, {0, 0, 0, 0, 3.0f + 0.1f * i, -3, 3.0f + 0.1f * i}});
    return cells;
}

// The usual post-processing: every cell-anchor dequantised and decoded in
// float, then NMSBoxes per class.
int ReferenceDecode(const std::vector<int8_t> (&q)[3], float scale, std::vector<int> &kept) {
    // Width and height in network input pixels, three per level: level k with anchor a reads row 3
    // * k + a.
    static const float anchors[9][2] = {{10, 13}, {16, 30},  {33, 23},   {30, 61},  {62, 45},
                                        {59, 119}, {116, 90}, {156, 198}, {373, 326}};
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    auto sig = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
    for (int k = 0; k < 3; ++k) {
        // s is the size of one cell in input pixels: 32 columns give 512 / 32 = 16.
        const int cols = cptest::kCols[k], n = cols * cptest::kRows[k], s = 512 / cols;
        for (int a = 0; a < 3; ++a)
            for (int j = 0; j < n; ++j) {
                float v[7];
                // The tensor is planar: each of the 7 channels of an anchor is a whole plane of n
                // cells, so one candidate is gathered from seven distant places. The zero point is
                // taken as 0.
                for (int c = 0; c < 7; ++c)
                    v[c] = q[k][static_cast<size_t>(a * 7 + c) * n + j] * scale;
                float obj = sig(v[4]);
                // The sigmoid form lets a centre leave its cell by half a cell either way. A raw 0
                // gives 0.5, so column 14 at stride 16 lands on x = (0.5 + 14) * 16 = 232.
                float cx = (2 * sig(v[0]) - 0.5f + j % cols) * s, cy = (2 * sig(v[1]) - 0.5f + j / cols) * s;
                // The squared factor runs from 0 to 4 times the anchor; a raw 0 gives exactly the
                // anchor size.
                float gw = 2 * sig(v[2]), gh = 2 * sig(v[3]);
                float w = anchors[3 * k + a][0] * gw * gw, h = anchors[3 * k + a][1] * gh * gh;
                boxes.emplace_back(cx - w / 2, cy - h / 2, w, h);
                scores.push_back(sig(v[6]) * obj);
            }
    }
    // No candidate was dropped earlier, so the 0.35 score cut happens here. Both thresholds must
    // equal those given to person_detect_network_process, or the two box counts can't be compared.
    cv::dnn::NMSBoxes(boxes, scores, 0.35f, 0.45f, kept);
    return static_cast<int>(kept.size());
}

}  // namespace

int main() {
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/etc/qvo_nndata/"));
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    std::vector<std::vector<float>> features;
    // Each vector has its single 1 at a different index (0, 20, up to 180), so any two are
    // orthogonal and the persons look fully unlike each other.
    for (int i = 0; i < 10; ++i) {
        std::vector<float> f(256, 0.0f);
        f[i * 20] = 1.0f;
        features.push_back(f);
    }
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, features);
    reid.Write(root("/etc/qvo_nndata/reid_v2.nb"));
    cptest::Model({Persons()}).Write(root("/etc/qvo_nndata/carperson_detectv2.nb"));

    cv::Mat frame(720, 1280, CV_8UC3);
    cv::randu(frame, 0, 255);
    const int frames = 200;

    // Whole detect, tracking ten persons.
    qvo_iva_person_param param;
    qvo_iva_person_struct *h = qvo_iva_person_init(&param);
    if (h == nullptr)
        return 1;
    std::vector<qvo_iva_person_node_t> nodes;
    qvo_iva_person_input_t in;
    in.frame = frame;
    // Untimed calls first, so that start-up costs stay out of the mean.
    for (int i = 0; i < 20; ++i) {
        qvo_iva_person_detect(h, &in, &nodes);
        qvo_iva_person_clear(&nodes);
    }
    auto t0 = Clock::now();
    size_t tracked = 0;
    for (int i = 0; i < frames; ++i) {
        qvo_iva_person_detect(h, &in, &nodes);
        tracked = nodes.size();
        qvo_iva_person_clear(&nodes);
    }
    const double whole = Ms(t0, Clock::now()) / frames;
    qvo_iva_person_deinit(h);

    // Detection stage alone against the reference, interleaved.
    person_detect_network_t *net = person_detect_network_init("/etc/qvo_nndata/");
    if (net == nullptr)
        return 1;
    // Quantised before the timed loop, so the reference isn't charged for it. A raw 3.0 becomes 30
    // at the scale of 0.1 that ReferenceDecode is given.
    auto f = cptest::Frames(Persons());
    std::vector<int8_t> q[3];
    for (int k = 0; k < 3; ++k)
        for (float v : f[k])
            q[k].push_back(static_cast<int8_t>(std::max(-128.0f, std::min(127.0f, std::round(v / 0.1f)))));
    std::vector<uint8_t> input(512 * 288 * 3);
    double ours = 0, ref = 0;
    int refKept = 0;
    // The stamp b ends our stage and starts the reference, and each side creates its own output
    // image inside its timed part.
    for (int i = 0; i < frames; ++i) {
        auto a = Clock::now();
        cv::Mat netImage;
        qvo_resize(frame, netImage, 512, 288, 1, 1, 127);
        person_detect_network_process(net, &netImage, {0.35f, 0.45f});
        auto b = Clock::now();
        cv::Mat small;
        cv::resize(frame, small, cv::Size(512, 288));
        memcpy(input.data(), small.data, input.size());
        std::vector<int> kept;
        refKept = ReferenceDecode(q, 0.1f, kept);
        auto c = Clock::now();
        ours += Ms(a, b);
        ref += Ms(b, c);
    }
    const unsigned found = net->count;
    person_detect_network_deinit(net);
    const double ratio = ours / ref;
    printf("tracked %zu persons; detection stage %.3f ms, reference %.3f ms (%u and %d boxes)\n", tracked,
           ours / frames, ref / frames, found, refKept);
    // A share of 0.25 means 10 ms per frame. A missed target is only printed; the exit code stays
    // 0.
    printf("targets: detection / reference <= 0.8 %s, share <= 0.25 %s\n", ratio <= 0.8 ? "met" : "NOT met",
           whole / 40.0 <= 0.25 ? "met" : "NOT met");
    printf("person: %.3f ms per frame, %.4f of the 40 ms budget; detection / reference %.3f\n", whole, whole / 40.0,
           ratio);
    return 0;
}
