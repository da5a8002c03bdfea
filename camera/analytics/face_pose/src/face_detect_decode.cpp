// V2 face detector decoding: six outputs (a box and a landmark tensor for
// each of the strides 8, 16 and 32), three anchors per cell, objectness
// tested against the logit of the threshold before anything is computed.
#include <cmath>
#include <cstring>

#include "face_detect.h"
#include "face_tensor.h"

namespace {

constexpr int kStrides[3] = {8, 16, 32};
// Indexed by stride, anchor and then width or height, in pixels of the network input. Larger
// strides carry larger anchors.
constexpr float kAnchors[3][3][2] = {
    {{4, 5}, {6, 8}, {10, 12}}, {{15, 19}, {23, 30}, {39, 52}}, {{72, 97}, {123, 164}, {209, 297}}};

inline double Sigmoid(double v) {
    return 1.0 / (1.0 + std::exp(-v));
}

inline float Clip(float v, float hi) {
    if (v < 0)
        v = 0;
    return v > hi ? hi : v;
}

}  // namespace

// Any mode other than 0 and 2 gets 768 x 448. The sizes are multiples of 32, so the decoder's
// divisions by the strides leave no remainder. ModelFile must pick its file by the same rule.
void face_detect_mode_size(int mode, int *width, int *height) {
    if (mode == 0) {
        *width = 512;
        *height = 288;
    } else if (mode == 2) {
        *width = 1024;
        *height = 576;
    } else {
        *width = 768;
        *height = 448;
    }
}

// Appends to `candidates` from *count onwards, so the caller sets the count to zero first.
// Unusable arguments return quietly without adding anything.
void decode(face_detect_network_t *net, __nnout *outputs, tensor_info *infos, FaceInfo *candidates,
            int32_t *count, float score_thresh) {
    if (net == nullptr || outputs == nullptr || infos == nullptr || infos->info == nullptr ||
        candidates == nullptr || count == nullptr || infos->num < 6)
        return;
    // The sigmoid is monotonic, so comparing raw values with this logit equals comparing scores
    // with the threshold, without an exponential per anchor. A threshold of 0.5 gives 0. Zero is
    // replaced by a tiny value to avoid dividing by it.
    const double t = score_thresh == 0.0f ? 1e-8 : static_cast<double>(score_thresh);
    const double logit = -std::log(1.0 / t - 1.0);
    const bool interleaved = net->platform.hw_type == 2;
    for (int k = 0; k < 3; ++k) {
        const int s = kStrides[k];
        // An input of 768 x 448 has 96 x 56 = 5376 cells at stride 8 and 24 x 14 = 336 at stride
        // 32.
        const int rows = net->input_h / s, cols = net->input_w / s;
        const size_t n = static_cast<size_t>(rows) * cols;
        const info_t &box_info = infos->info[2 * k], &lm_info = infos->info[2 * k + 1];
        // The decoder reads 15 and 45 values per cell: never past a short tensor.
        if (outputs[2 * k].buf == nullptr || outputs[2 * k + 1].buf == nullptr ||
            facedet::Elements4(box_info) < static_cast<int64_t>(15 * n) ||
            facedet::Elements4(lm_info) < static_cast<int64_t>(45 * n))
            continue;
        const facedet::TensorReader box(outputs[2 * k].buf, box_info), lm(outputs[2 * k + 1].buf, lm_info);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const size_t i = static_cast<size_t>(r) * cols + c;
                for (int a = 0; a < 3; ++a) {
                    // Lets in one candidate more than max_faces, so the array needs max_faces + 1
                    // entries. The break leaves just the anchor loop; later cells run into the
                    // same test.
                    if (*count > net->max_faces)
                        break;
                    auto bv = [&](int f) {
                        // Interleaved data keeps a cell's 15 values together, otherwise each value
                        // has its own plane of n cells. With i = 10, a = 1, f = 4 and n = 336 the
                        // index is 159 interleaved and 9 * 336 + 10 = 3034 planar.
                        return box.At(interleaved ? 15 * i + 5 * a + f : (5 * a + f) * n + i);
                    };
                    const float o = bv(4);
                    // Written as a negation so that a NaN is skipped as well.
                    if (!(o > logit))
                        continue;
                    FaceInfo &d = candidates[*count];
                    // The centre may move from half a cell before to one and a half cells past the
                    // cell's origin. A raw value of 0 in column 10 at stride 8 gives (1 - 0.5 +
                    // 10) * 8 = 84.
                    const double cx = (2 * Sigmoid(bv(0)) - 0.5 + c) * s;
                    const double cy = (2 * Sigmoid(bv(1)) - 0.5 + r) * s;
                    // Squared below, this scales the anchor by 0 to 4; a raw 0 yields the anchor's
                    // own size.
                    const double gw = 2 * Sigmoid(bv(2)), gh = 2 * Sigmoid(bv(3));
                    const double hw = kAnchors[k][a][0] * gw * gw / 2, hh = kAnchors[k][a][1] * gh * gh / 2;
                    const float xmax = static_cast<float>(net->input_w - 1),
                                ymax = static_cast<float>(net->input_h - 1);
                    d.x1 = Clip(static_cast<float>(cx - hw), xmax);
                    d.x2 = Clip(static_cast<float>(cx + hw), xmax);
                    d.y1 = Clip(static_cast<float>(cy - hh), ymax);
                    d.y2 = Clip(static_cast<float>(cy + hh), ymax);
                    for (int j = 0; j < 5; ++j) {
                        auto lv = [&](int g) {
                            return lm.At(interleaved ? 45 * i + 15 * a + 3 * j + g
                                                     : (15 * a + 3 * j + g) * n + i);
                        };
                        // Landmark coordinates are used without a sigmoid, unlike the box: 0.5 in
                        // column 10 at stride 8 gives 84. They are not clipped and may lie outside
                        // the input.
                        d.landmark_x[j] = static_cast<float>((2.0 * lv(0) - 0.5 + c) * s);
                        d.landmark_y[j] = static_cast<float>((2.0 * lv(1) - 0.5 + r) * s);
                        d.landmark_score[j] = static_cast<float>(Sigmoid(lv(2)));
                    }
                    d.score = static_cast<float>(Sigmoid(o));
                    d.valid = 1;
                    ++*count;
                }
            }
        }
    }
}

// Decodes the outputs, suppresses overlaps and leaves the result in net->faces and net->face_num.
// The return value is 0 even when buffers are missing, in which case face_num is left untouched;
// the caller therefore clears it beforehand.
extern "C" int face_detect_PostProcess_mode0(face_detect_network_t *net, __nnout *outputs) {
    if (net == nullptr || net->candidates == nullptr || net->faces == nullptr || net->raw_boxes == nullptr)
        return 0;
    int32_t count = 0;
    decode(net, outputs, net->output_info, net->candidates, &count, net->score_thresh);
    // The decoder may hold max_faces + 1 candidates; the kept areas hold max_faces.
    net->face_num = face_sort_and_suppress(net->candidates, count, net->nms_thresh, net->faces,
                                           net->raw_boxes, net->max_faces, true);
    // Comes after suppression, so overlaps are judged on the boxes as decoded.
    squareBox(net, net->faces, net->face_num);
    return 0;
}
