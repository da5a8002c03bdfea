// Decoder of the head detector's outputs: the logit pre-filter, anchor
// boxes of three levels, greedy suppression and the size filter.
#include <algorithm>
#include <cmath>
#include <vector>

#include "head_detect.h"
#include "nn_base_tools.h"

namespace {

// Turns the raw tensors of three output levels into head boxes in network pixels. decode_v2 picks
// a reader for the tensor format and DecodeLevel appends cells above the threshold as centre and
// size relative to the network input. PostProcessHeadDetect sorts them by score, drops overlapping
// ones, filters by size and writes corners to the caller's array. Anchors are width and height in
// network pixels, and their level order must match the outputs and Stride.
constexpr float kAnchors[kHeadLevels][3][2] = {
    {{4, 5}, {6, 8}, {10, 12}}, {{15, 19}, {23, 30}, {39, 52}}, {{72, 97}, {123, 164}, {209, 297}}};

// Suppression is quadratic: a flood of cells passing the threshold (noise, a
// hostile model) must not stall the frame, so only the best are compared.
constexpr size_t kSuppressMax = 1000;

// Gives 8, 16 and 32 for levels 0, 1 and 2.
inline int Stride(int level) { return 8 << level; }

inline float Sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// One level: value c of anchor a of cell k through `dq`, candidates whose
// confidence passes appended.
template <class Dequant>
void DecodeLevel(const head_detect_network_t *net, int level, float pass, bool interleaved, const Dequant &dq,
                 std::vector<head_candidate_t> *out) {
    const int s = Stride(level);
    // The grid comes from the network size, not from the tensor, so the buffer must hold 15 values
    // (3 anchors of 5) for rows * cols cells.
    const int rows = net->height / s, cols = net->width / s;
    const size_t cells = static_cast<size_t>(rows) * cols;
    const float W = static_cast<float>(net->width), H = static_cast<float>(net->height);
    // Interleaved data keeps the 15 values of a cell together, planar data keeps one plane per
    // value. For k = 2, a = 1, c = 4 and 100 cells the index is 2 * 15 + 9 = 39 or 9 * 100 + 2 =
    // 902.
    auto index = [&](size_t k, int a, int c) {
        return interleaved ? k * 15 + static_cast<size_t>(a * 5 + c) : static_cast<size_t>(5 * a + c) * cells + k;
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const size_t k = static_cast<size_t>(r) * cols + c;
            for (int a = 0; a < 3; ++a) {
                const float conf = dq(index(k, a, 4));
                // The raw logit is compared, so rejected anchors cost no exponential. The negated
                // form also rejects NaN.
                if (!(pass < conf))
                    continue;
                const float sx = Sigmoid(dq(index(k, a, 0))), sy = Sigmoid(dq(index(k, a, 1)));
                const float sw = 2 * Sigmoid(dq(index(k, a, 2))), sh = 2 * Sigmoid(dq(index(k, a, 3)));
                // The centre can lie from half a cell before the cell's origin to 1.5 cells after
                // it: sx = 0.5 in column 10 at stride 8 gives (1 - 0.5 + 10) * 8 = 84. Sizes run
                // from 0 to 4 times the anchor, with 0.5 giving the anchor itself.
                const float cx = (2 * sx - 0.5f + c) * s, cy = (2 * sy - 0.5f + r) * s;
                const float hw = kAnchors[level][a][0] * sw * sw / 2, hh = kAnchors[level][a][1] * sh * sh / 2;
                // Corners are clipped first and centre and size taken from the clipped box, so
                // overlap is measured on the visible part.
                const float x1 = std::min(std::max(cx - hw, 0.0f), W - 1), x2 = std::min(std::max(cx + hw, 0.0f), W - 1);
                const float y1 = std::min(std::max(cy - hh, 0.0f), H - 1), y2 = std::min(std::max(cy + hh, 0.0f), H - 1);
                const float score = Sigmoid(conf);
                out->push_back({(x1 + x2) / 2 / W, (y1 + y2) / 2 / H, (x2 - x1) / W, (y2 - y1) / H, score, score, 1, 0});
            }
        }
    }
}

// Intersection over union. Two 0.2 x 0.2 boxes shifted by 0.1 sideways share 0.02 of a union of
// 0.06, about 0.33. Two boxes without area give NaN, which fails the caller's > test.
float Overlap(const head_candidate_t &p, const head_candidate_t &q) {
    const float w = std::min(p.x + p.w / 2, q.x + q.w / 2) - std::max(p.x - p.w / 2, q.x - q.w / 2);
    const float h = std::min(p.y + p.h / 2, q.y + q.h / 2) - std::max(p.y - p.h / 2, q.y - q.h / 2);
    if (w < 0 || h < 0)
        return 0;
    const float inter = w * h;
    return inter / (p.w * p.h + q.w * q.h - inter);
}

}  // namespace

void decode_v2(const head_detect_network_t *net, const __nnout *outputs, head_detect_param_t param,
               std::vector<head_candidate_t> *candidates) {
    if (net == nullptr || outputs == nullptr || candidates == nullptr || net->instance == nullptr ||
        net->instance->out_info == nullptr || net->instance->out_info->num < kHeadLevels)
        return;
    const float t = param.score_thresh;
    // Keeps a zero threshold from dividing by zero: pass becomes about -18.4. A threshold of 0.25
    // gives -ln(3), about -1.1, and 1 gives infinity, which nothing passes.
    const double e = t == 0 ? 1e-8 : 0.0;
    // sigmoid(v) > t  <=>  v > -ln(1 / t - 1); t above 1 gives NaN: nothing passes.
    const float pass = -static_cast<float>(std::log(1.0 / (t + e) - 1.0));
    const bool interleaved = net->hw_type == 2;
    for (int l = 0; l < kHeadLevels; ++l) {
        const void *buf = outputs[l].buf;
        // A level without a buffer, or with a format not handled below, adds no candidates; the
        // other levels are still decoded.
        if (buf == nullptr)
            continue;
        const info_t &info = net->instance->out_info->info[l];
        const uint32_t format = head_output_format(info, net->hw_type);
        const float scale = info.scale, zp = static_cast<float>(info.zp);
        if (format == NN_TENSOR_UINT8 || format == NN_TENSOR_INT8) {
            // Every stored byte dequantised once: the scan is a table look-up.
            float table[256];
            for (int q = 0; q < 256; ++q) {
                // The same byte means different values: 200 stays 200 as unsigned but is -56 as
                // signed. With zp = -128 and scale = 0.1 the signed one becomes 7.2.
                const int v = format == NN_TENSOR_UINT8 ? q : static_cast<int8_t>(static_cast<uint8_t>(q));
                table[q] = (static_cast<float>(v) - zp) * scale;
            }
            const auto *p = static_cast<const uint8_t *>(buf);
            DecodeLevel(net, l, pass, interleaved, [&](size_t i) { return table[p[i]]; }, candidates);
        } else if (format == NN_TENSOR_FLOAT16) {
            const auto *p = static_cast<const uint16_t *>(buf);
            DecodeLevel(net, l, pass, interleaved, [&](size_t i) { return NNBaseTools::half_to_float(p[i]); },
                        candidates);
        } else if (format == NN_TENSOR_FLOAT32) {
            const auto *p = static_cast<const float *>(buf);
            DecodeLevel(net, l, pass, interleaved, [&](size_t i) { return p[i]; }, candidates);
        }
    }
}

int PostProcessHeadDetect(const head_detect_network_t *net, const __nnout *outputs, head_detect_result_box_ *boxes,
                          int *count, head_detect_param_t param) {
    // Set before the other checks, so a rejected call reads as no heads; the return value is 0
    // either way.
    if (count != nullptr)
        *count = 0;
    if (net == nullptr || boxes == nullptr || count == nullptr)
        return 0;
    std::vector<head_candidate_t> c;
    decode_v2(net, outputs, param, &c);
    c.erase(std::remove_if(c.begin(), c.end(), [](const head_candidate_t &d) { return d.score2 == 0; }), c.end());
    // Best first: both the cut to kSuppressMax and the greedy pass below rely on this order.
    std::sort(c.begin(), c.end(), [](const head_candidate_t &a, const head_candidate_t &b) { return a.score > b.score; });
    if (c.size() > kSuppressMax)
        c.resize(kSuppressMax);
    // Greedy suppression taken lazily: a candidate's fate depends only on the
    // survivors before it, so the scan ends once the box array is full.
    const float W = static_cast<float>(net->width), H = static_cast<float>(net->height);
    // Points into c, so c must not grow, shrink or be reordered from here on.
    std::vector<const head_candidate_t *> survivors;
    int n = 0;
    for (const head_candidate_t &d : c) {
        if (n >= net->capacity)
            break;
        if (d.score == 0)
            continue;
        bool suppressed = false;
        for (const head_candidate_t *s : survivors)
            if (Overlap(*s, d) > param.nms_thresh) {
                suppressed = true;
                break;
            }
        if (suppressed)
            continue;
        // Recorded before the score and size filters: a head of the wrong size is not reported but
        // still suppresses weaker boxes over it.
        survivors.push_back(&d);
        if (!(d.score > param.score_thresh))
            continue;
        const float bw = d.w * W, bh = d.h * H;
        // Keeps NaN away from the cast to long, which has no defined result for it.
        if (!(bw >= 0 && bh >= 0))
            continue;
        // Fractions are cut off before the limits are tested, so with limits of 10 and 200 a width
        // of 200.9 passes and 9.9 does not.
        const long iw = static_cast<long>(bw), ih = static_cast<long>(bh);
        if (iw < param.min_width || iw > param.max_width || ih < param.min_height || ih > param.max_height)
            continue;
        head_detect_result_box_ &b = boxes[n++];
        // Back from relative centre and size to corners: x = 0.5 and w = 0.1 at W = 640 give 288
        // and 352.
        b.x1 = std::min(std::max((d.x - d.w / 2) * W, 0.0f), W);
        b.x2 = std::min(std::max((d.x + d.w / 2) * W, 0.0f), W);
        b.y1 = std::min(std::max((d.y - d.h / 2) * H, 0.0f), H);
        b.y2 = std::min(std::max((d.y + d.h / 2) * H, 0.0f), H);
        b.score = d.score;
    }
    *count = n;
    return 0;
}

