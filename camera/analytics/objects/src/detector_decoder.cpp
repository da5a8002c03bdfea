// Decoder of the single-class detectors' quantised outputs: the objectness
// pre-filter in the stored domain, candidates from anchors, per-class
// unstable sort and suppression, boxes in network pixels. One body for the
// five members; the phone member differs only in its box formula.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "detector_network.h"

namespace {

using Candidate = DetectorCandidate;

// 1 / (1 + e^-t): the exponential in single, the division in double precision.
inline float Sigmoid(float t) {
    // For a very negative t the single-precision exponential overflows to infinity and the result
    // is 0; t = 0 gives 0.5.
    return static_cast<float>(1.0 / (1.0 + static_cast<double>(std::exp(-t))));
}

// Objectness threshold of one level in its stored domain: truncated, saturated.
int QuantisedThreshold(float tau, float scale, float zp, int lo, int hi) {
    // Inverts the sigmoid: logit = -ln(1/tau - 1). A tau of 0.25 gives u = 3 and a logit of about
    // -1.0986; with scale 0.1 and zp 128 that is q = 117.01, returned as 117. The small terms keep
    // a zero tau or zero scale from dividing by zero.
    const double u = 1.0 / (tau + (tau == 0 ? 1e-8 : 0.0)) - 1.0;
    const float logit = static_cast<float>(-std::log(u));
    const double q = logit / (scale + (scale == 0 ? 1e-8 : 0.0)) + zp;
    if (std::isnan(q))
        return hi;  // tau above 1: nothing passes
    if (q <= lo)
        return lo;
    // Covers tau = 1 as well, where u is 0 and the logit infinite. The scan tests with a strict
    // "greater than", so no stored value passes the type's maximum.
    if (q >= hi)
        return hi;
    return static_cast<int>(q);
}

// Appends the cells that pass the objectness test, with anchors outermost, then levels, then
// cells. That order is the input of an unstable sort, so changing the loops can change which of
// several equal scores survives.
template <class T>
void ScanLevels(const DetectorMember &m, const __nnout *outputs, float tau, const float *scales, const float *zps,
          cvx_hw_type_t hw, std::vector<Candidate> &out) {
    const int lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    const bool interleaved = hw == 2;
    const int K = m.Channels();
    int thresholds[kDetectorMaxLevels];
    // Worked out once per level, since each level has its own scale and zero point.
    for (int l = 0; l < m.levels; ++l)
        thresholds[l] = QuantisedThreshold(tau, scales[l], zps[l], lo, hi);
    for (int a = 0; a < 3; ++a) {
        for (int l = 0; l < m.levels; ++l) {
            // Type 2 returns the finest level first.
            const T *data = static_cast<const T *>(outputs[interleaved ? m.levels - 1 - l : l].buf);
            if (data == nullptr)
                continue;
            const int cols = m.Columns(l), rows = m.Rows(l), n = cols * rows;
            const float scale = scales[l], zp = zps[l];
            const float aw = m.Anchor(l, a)[0], ah = m.Anchor(l, a)[1];
            const T qt = static_cast<T>(thresholds[l]);
            // Offsets of the two layouts. Interleaved keeps all 3 * K values of a cell together;
            // planar keeps one full grid per channel. With K = 6, n = 100, anchor 1, cell 7 and
            // channel 4, the interleaved index is 6 + 7 * 18 + 4 = 136 and the planar one 600 + 7
            // + 400 = 1007.
            const size_t cellStep = interleaved ? static_cast<size_t>(3 * K) : 1;
            const size_t chanStep = interleaved ? 1 : static_cast<size_t>(n);
            const size_t base = interleaved ? static_cast<size_t>(a) * K : static_cast<size_t>(a) * K * n;
            for (int j = 0; j < n; ++j) {
                const T *cell = data + base + j * cellStep;
                // Compares stored integers, so a rejected cell costs no exponential.
                if (!(cell[4 * chanStep] > qt))
                    continue;
                // Back to real values: a stored 138 with zp 128 and scale 0.1 becomes 1.0.
                auto dq = [&](int c) { return (static_cast<float>(cell[c * chanStep]) - zp) * scale; };
                // Cells run row by row: with 64 columns, j = 70 is column 6 of row 1.
                const int col = j % cols, row = j / cols;
                Candidate c;
                if (m.phone_boxes) {
                    // Centre and size come out in network pixels. The centre may lie from half a
                    // cell before the cell to half a cell past it, and the size reaches at most
                    // four times the anchor; raw zeros give the cell's middle and exactly the
                    // anchor's size.
                    const float s = static_cast<float>(m.Stride(l));
                    c.x = (2 * Sigmoid(dq(0)) - 0.5f + col) * s;
                    c.y = (2 * Sigmoid(dq(1)) - 0.5f + row) * s;
                    const double gw = 2 * Sigmoid(dq(2)), gh = 2 * Sigmoid(dq(3));
                    c.w = static_cast<float>(aw * (gw * gw));
                    c.h = static_cast<float>(ah * (gh * gh));
                } else {
                    // Centre and size come out as fractions of the network image, which is why
                    // detector_decode multiplies them by its width and height.
                    c.x = (Sigmoid(dq(0)) + col) / cols;
                    c.y = (Sigmoid(dq(1)) + row) / rows;
                    c.w = std::exp(dq(2)) * aw / m.width;
                    c.h = std::exp(dq(3)) * ah / m.height;
                }
                c.objectness = Sigmoid(dq(4));
                // Fills the array to its full length, so slots beyond the member's classes hold 0
                // rather than leftover memory. A product not above tau is zeroed too, even though
                // the objectness alone passed.
                for (int k = 0; k < kDetectorMaxClasses; ++k) {
                    const float p = k < m.classes ? Sigmoid(dq(5 + k)) * c.objectness : 0.0f;
                    c.probs[k] = p > tau ? p : 0.0f;
                }
                c.sort_class = 0;
                out.push_back(c);
            }
        }
    }
}

// Puts the higher probability first. Each side is read through its own sort_class, so the order
// means something only while both hold the same class.
int CompareCandidates(const void *pa, const void *pb) {
    const auto *a = static_cast<const Candidate *>(pa);
    const auto *b = static_cast<const Candidate *>(pb);
    const float d = a->probs[a->sort_class] - b->probs[b->sort_class];
    if (d < 0)
        return 1;
    if (d > 0)
        return -1;
    return 0;
}

// Two 2 x 2 boxes centred at (1,1) and (2,1) overlap by 1 x 2, giving 2 / (4 + 4 - 2) = 0.33.
// Testing both signs matters: for boxes apart in both directions, two negative extents would
// multiply to a positive area.
float Iou(const Candidate &p, const Candidate &q) {
    const float w = std::min(p.x + p.w / 2, q.x + q.w / 2) - std::max(p.x - p.w / 2, q.x - q.w / 2);
    const float h = std::min(p.y + p.h / 2, q.y + q.h / 2) - std::max(p.y - p.h / 2, q.y - q.h / 2);
    const float inter = (w >= 0 && h >= 0) ? w * h : 0.0f;
    return inter / (p.w * p.h + q.w * q.h - inter);
}

}  // namespace

void detector_candidates(const DetectorMember &m, const __nnout *outputs, float tau, const float *scales,
                         const float *zps, const info_t *infos, cvx_hw_type_t hw, std::vector<DetectorCandidate> &out) {
    // The phone model's element type follows its description alone.
    const bool u8 = infos[0].data_format == NN_TENSOR_UINT8 || (!m.phone_boxes && (hw == 0 || hw == 1));
    if (u8)
        ScanLevels<uint8_t>(m, outputs, tau, scales, zps, hw, out);
    else
        ScanLevels<int8_t>(m, outputs, tau, scales, zps, hw, out);
}

int detector_decode(const DetectorMember &m, const __nnout *outputs, detector_result_box_ *boxes, unsigned *count,
                    detector_detect_param_t param, const float *scales, const float *zps, const info_t *infos,
                    cvx_hw_type_t hw) {
    // The function returns 0 on each path, missing arguments included, so the outcome has to be
    // read from *count.
    if (count == nullptr)
        return 0;
    *count = 0;
    if (outputs == nullptr || boxes == nullptr || scales == nullptr || zps == nullptr || infos == nullptr)
        return 0;
    const float tau = param.score_thresh;
    std::vector<Candidate> c;
    detector_candidates(m, outputs, tau, scales, zps, infos, hw, c);
    // The accessor returns a reference, so a probability can be cleared in place; the loop below
    // tests the probabilities again for that reason.
    detector_suppress(c.data(), static_cast<int>(c.size()), m.classes, param.nms_thresh, CompareCandidates,
                      [](Candidate &d, int k) -> float & { return d.probs[k]; }, Iou);
    // The result area holds kDetectorMaxBoxes: the first of the final order.
    const float W = m.phone_boxes ? 1.0f : static_cast<float>(m.width);
    // Phone boxes are already in pixels, so their factor is 1. For the others, a fraction of 0.25
    // in a 640-pixel width becomes 160.
    const float H = m.phone_boxes ? 1.0f : static_cast<float>(m.height);
    unsigned n = 0;
    for (const Candidate &d : c) {
        // One candidate yields a box for each class still above tau, so it can appear twice with
        // different class_id values. The limit sits in this inner test because n can reach it
        // between two classes.
        for (int k = 0; k < m.classes && n < static_cast<unsigned>(kDetectorMaxBoxes); ++k) {
            if (!(d.probs[k] > tau))
                continue;
            detector_result_box_ &b = boxes[n++];
            b.x1 = detector_corner((d.x - d.w / 2) * W);
            b.y1 = detector_corner((d.y - d.h / 2) * H);
            b.x2 = detector_corner((d.x + d.w / 2) * W);
            b.y2 = detector_corner((d.y + d.h / 2) * H);
            b.score = d.probs[k];
            b.class_id = k;
        }
    }
    *count = n;
    return 0;
}

extern "C" {

// Defines one exported decoder that binds a member to detector_decode. The family's box and
// parameter types are passed on without a cast, so they must convert to the detector_ types.
#define DETECTOR_DECODER(F, DECODER, MEMBER)                                                                       \
    int DECODER(const __nnout *outputs, F##_detect_result_box_ *boxes, unsigned *count, F##_detect_param_t param, \
                float *scales, float *zero_points, info_t *output_infos, const cvx_hw_type_t &hw_type) {           \
        return detector_decode(MEMBER, outputs, boxes, count, param, scales, zero_points, output_infos, hw_type); \
    }
DETECTOR_DECODER(cigarette, qvo_PostProcessCigaretteDetect_fast, kCigaretteMember)
DETECTOR_DECODER(catdog, qvo_PostProcessCatdogDetect_fast, kCatdogMember)
DETECTOR_DECODER(mouse, qvo_PostProcessMouseDetect_fast, kMouseMember)
DETECTOR_DECODER(phone, qvo_PostProcessPlayPhone_fast, kPhoneMember)
DETECTOR_DECODER(fire, qvo_PostProcessFireDetect_fast, kFireMember)
DETECTOR_DECODER(Ebike, qvo_PostProcessEbikeDetect_fast, kEbikeMember)
#undef DETECTOR_DECODER

}  // extern "C"
