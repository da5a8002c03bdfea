// Decoder of the two-class model's three quantised outputs: the quantised
// objectness pre-filter, both layouts and element types, per-class sort and
// suppression; one body for the person (class 1) and car (class 0) results.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "carperson_detect.h"

namespace {

// Turns three quantised output grids into pixel boxes for one class. Scan compares the stored
// objectness with a threshold converted to the same quantised domain and dequantises the cells
// that pass. Decode then sorts the candidates per class, suppresses overlaps by zeroing scores,
// and writes up to 200 rounded boxes. A class score of 0 means out of the running from Scan to the
// end. The grids times their strides all cover 512x288 pixels, such as 64x36 at stride 8, and the
// boxes are in those pixels.
constexpr float kAnchors[9][2] = {{10, 13}, {16, 30},  {33, 23},   {30, 61},  {62, 45},
                                  {59, 119}, {116, 90}, {156, 198}, {373, 326}};
constexpr int kColumns[3] = {64, 32, 16};
constexpr int kRows[3] = {36, 18, 9};
constexpr int kStrides[3] = {8, 16, 32};
// Suppression is quadratic: a flood of cells clearing the threshold (noise,
// a hostile model) must not stall the frame, so only the best are compared.
constexpr int kSuppressMax = 1000;

// Holds the scores of both classes because one candidate list serves both sorts. sort_class
// travels in the record since qsort passes no context to its comparison.
struct Candidate {
    float box[4];  // centre x, centre y, width, height
    float class_scores[2];
    float objectness;
    int sort_class;
};

inline float Sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// Objectness threshold of one output in its stored domain (truncated, clamped).
int QuantisedThreshold(float conf, float scale, float zp, int lo, int hi) {
    // Inverts the sigmoid, then applies the output's scale and zero point. For conf 0.75 u is 1/3
    // and l about 1.0986; with scale 0.1 and zero point 0 that makes q 10.986, stored as 10, so a
    // raw 11 passes. The small terms avoid a division by zero.
    double u = 1.0 / (conf + (conf == 0 ? 1e-8 : 0.0)) - 1.0;
    float l = static_cast<float>(-std::log(u));
    double q = l / (scale + (scale == 0 ? 1e-8 : 0.0)) + zp;
    // A conf above 1 makes u negative and its logarithm not-a-number. No stored value exceeds the
    // type's maximum, so no cell passes.
    if (std::isnan(q))
        return hi;  // nothing clears an undefined threshold
    if (q <= lo)
        return lo;
    if (q >= hi)
        return hi;
    return static_cast<int>(q);  // truncation toward zero
}

template <class T>
void Scan(const __nnout *outputs, float conf, const float *scales, const float *zps, bool interleaved,
          std::vector<Candidate> &cands) {
    const int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    int thresholds[3];
    // The scales and zero points come in the reverse order of the outputs: entry 0 belongs to
    // output 2, the one with stride 32.
    for (int k = 0; k < 3; ++k)
        thresholds[k] = QuantisedThreshold(conf, scales[2 - k], zps[2 - k], lo, hi);
    for (int a = 0; a < 3; ++a) {
        for (int k = 2; k >= 0; --k) {
            const T *data = static_cast<const T *>(outputs[k].buf);
            // A missing output is skipped, and the others are still decoded.
            if (data == nullptr)
                continue;
            const int cols = kColumns[k], n = cols * kRows[k];
            const float scale = scales[2 - k], zp = zps[2 - k];
            // Three anchors belong to each output: output 1 uses rows 3 to 5 of the table.
            const float aw = kAnchors[3 * k + a][0], ah = kAnchors[3 * k + a][1];
            const float s = static_cast<float>(kStrides[k]);
            // The cast cannot wrap, because the threshold was clamped to the range of T.
            const T qt = static_cast<T>(thresholds[k]);
            for (int j = 0; j < n; ++j) {
                auto at = [&](int c) -> float {
                    // Seven channels per anchor (four for the box, objectness, two classes) make
                    // 21 per cell. For cell 2, anchor 1, channel 4 the interleaved position is 42
                    // + 7 + 4 = 53; the planar one on the 16x9 grid is 11 * 144 + 2 = 1586.
                    size_t pos = interleaved ? static_cast<size_t>(j) * 21 + a * 7 + c
                                             : static_cast<size_t>(a * 7 + c) * n + j;
                    return (static_cast<float>(data[pos]) - zp) * scale;
                };
                // The same position formula as in at, for channel 4, but the value is read raw.
                // Most cells can thus be rejected without an exponential; a change of layout has
                // to be made in both places.
                size_t opos = interleaved ? static_cast<size_t>(j) * 21 + a * 7 + 4 : static_cast<size_t>(a * 7 + 4) * n + j;
                if (!(data[opos] > qt))
                    continue;
                Candidate c;
                const int x = j % cols, y = j / cols;
                // The centre can lie up to half a cell outside its own cell. A raw value that
                // dequantises to 0 in column 3 at stride 8 gives (1 - 0.5 + 3) * 8 = 28.
                c.box[0] = (2 * Sigmoid(at(0)) - 0.5f + x) * s;
                c.box[1] = (2 * Sigmoid(at(1)) - 0.5f + y) * s;
                float gw = 2 * Sigmoid(at(2)), gh = 2 * Sigmoid(at(3));
                // The squared factor runs from 0 to 4, so a box is at most four times its anchor
                // per side; an input of 0 gives the anchor's own size.
                c.box[2] = aw * gw * gw;
                c.box[3] = ah * gh * gh;
                c.objectness = Sigmoid(at(4));
                for (int i = 0; i < 2; ++i) {
                    float sc = Sigmoid(at(5 + i)) * c.objectness;
                    // The pre-filter looked at objectness alone. The product with the class score
                    // can still fall below conf, and 0 then takes the candidate out for this
                    // class.
                    c.class_scores[i] = sc > conf ? sc : 0.0f;
                }
                c.sort_class = 0;
                cands.push_back(c);
            }
        }
    }
}

// Returns 1 for the smaller score, which makes qsort order from high to low. Equal scores have no
// defined order.
int CompareCandidates(const void *pa, const void *pb) {
    const auto *a = static_cast<const Candidate *>(pa);
    const auto *b = static_cast<const Candidate *>(pb);
    float va = a->sort_class < 0 ? a->objectness : a->class_scores[a->sort_class];
    float vb = b->sort_class < 0 ? b->objectness : b->class_scores[b->sort_class];
    if (va < vb)
        return 1;
    if (va > vb)
        return -1;
    return 0;
}

float Iou(const Candidate &p, const Candidate &q) {
    float w = std::min(p.box[0] + p.box[2] / 2, q.box[0] + q.box[2] / 2) -
              std::max(p.box[0] - p.box[2] / 2, q.box[0] - q.box[2] / 2);
    float h = std::min(p.box[1] + p.box[3] / 2, q.box[1] + q.box[3] / 2) -
              std::max(p.box[1] - p.box[3] / 2, q.box[1] - q.box[3] / 2);
    // A negative overlap on either axis means the boxes are apart; without the test two negative
    // sides would multiply to a positive area. Two 10x10 boxes shifted by 5 along one axis give 50
    // / 150, about 0.33.
    float inter = (w >= 0 && h >= 0) ? w * h : 0.0f;
    return inter / (p.box[2] * p.box[3] + q.box[2] * q.box[3] - inter);
}

// count must be a valid pointer, as it is zeroed before the other pointers are tested; a null
// among those yields 0 boxes and the return value 0. boxes needs room for 200 records.
template <class Box>
int Decode(int report_class, const __nnout *outputs, Box *boxes, unsigned *count, person_detect_param_t param,
           const float *scales, const float *zps, const info_t *infos, cvx_hw_type_t hw) {
    *count = 0;
    if (outputs == nullptr || boxes == nullptr || scales == nullptr || zps == nullptr || infos == nullptr)
        return 0;
    const float conf = param.conf_threshold, nms = param.nms_threshold;
    std::vector<Candidate> c;
    const bool interleaved = hw == 2;
    // The format of the first output decides for all three, and anything other than unsigned 8-bit
    // is read as signed.
    if (infos[0].data_format == NN_TENSOR_UINT8)
        Scan<uint8_t>(outputs, conf, scales, zps, interleaved, c);
    else
        Scan<int8_t>(outputs, conf, scales, zps, interleaved, c);

    // Records whose objectness underflowed to 0 go to the end and out.
    int k = static_cast<int>(c.size()) - 1;
    // i stays put after a swap, because the record brought in from the end has not been looked at
    // yet.
    for (int i = 0; i <= k;) {
        if (c[i].objectness == 0) {
            std::swap(c[i], c[k]);
            --k;
        } else {
            ++i;
        }
    }
    const int total = k + 1;
    // Class 1 is sorted last, so persons come out by falling person score. Cars are suppressed in
    // the first pass and then reordered by person score, which also decides which 200 remain if
    // more survive.
    for (int cls = 0; cls < 2; ++cls) {
        for (int i = 0; i < total; ++i)
            c[i].sort_class = cls;
        if (total > 0)
            qsort(c.data(), total, sizeof(Candidate), CompareCandidates);
        // The other class's scores are never reported; its sort still runs
        // because the last sort fixes the order of the result.
        if (cls != report_class)
            continue;
        int kept = 0;
        const int compared = std::min(total, kSuppressMax);
        for (int i = 0; i < total; ++i) {
            if (c[i].class_scores[cls] == 0)
                continue;
            if (i >= kSuppressMax) {
                // Beyond the compared range nothing was checked for overlap, so the score is
                // cleared to keep such a candidate out of the result.
                c[i].class_scores[cls] = 0;
                continue;
            }
            // Persons are read in this order, so the first 200 kept are final.
            if (cls == 1 && kept == kCarPersonMaxBoxes)
                break;
            ++kept;
            // Greedy suppression: the stronger candidate stays and clears the weaker ones after
            // it. An overlap equal to nms is kept, and so are two boxes of zero area, whose ratio
            // is not-a-number.
            for (int j = i + 1; j < compared; ++j)
                if (c[j].class_scores[cls] != 0 && Iou(c[i], c[j]) > nms)
                    c[j].class_scores[cls] = 0;
        }
    }
    // The result area holds 200 records: the first 200 of the sorted order.
    unsigned n = 0;
    for (const Candidate &d : c) {
        if (n >= static_cast<unsigned>(kCarPersonMaxBoxes))
            break;
        float score = d.class_scores[report_class];
        if (!(score > conf))
            continue;
        Box &b = boxes[n++];
        // Centre and size become corners, not clipped to the image: centre 4 with width 10 gives
        // x1 = -1.
        b.x1 = static_cast<int32_t>(roundf(d.box[0] - d.box[2] / 2));
        b.y1 = static_cast<int32_t>(roundf(d.box[1] - d.box[3] / 2));
        b.x2 = static_cast<int32_t>(roundf(d.box[0] + d.box[2] / 2));
        b.y2 = static_cast<int32_t>(roundf(d.box[1] + d.box[3] / 2));
        b.score = score;
    }
    *count = n;
    return 0;
}

}  // namespace

extern "C" {

int qvo_PostProcessPersonDetect_fast(const __nnout *outputs, person_detect_result_box_ *boxes, unsigned *count,
                                     person_detect_param_t param, float *scales, float *zero_points,
                                     info_t *output_infos, const cvx_hw_type_t &hw_type) {
    return Decode(1, outputs, boxes, count, param, scales, zero_points, output_infos, hw_type);
}

int qvo_PostProcessCarDetect_fast(const __nnout *outputs, car_detect_result_box_ *boxes, unsigned *count,
                                  car_detect_param_t param, float *scales, float *zero_points, info_t *output_infos,
                                  const cvx_hw_type_t &hw_type) {
    // Decode takes the person parameter type, so car_detect_param_t has to stay convertible to it.
    return Decode(0, outputs, boxes, count, param, scales, zero_points, output_infos, hw_type);
}

}  // extern "C"
