// Plate detector decoding: the score map is scanned in its stored type, the
// box distances and corners of the passing cells are read by each map's own
// description, then a greedy pixel-inclusive suppression keeps the plates.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "car_plate_detect.h"
#include "nn_base_tools.h"

namespace {

// One element of a map, dequantised by the map's own description.
class MapReader {
public:
    // Keeps the pointer but copies the description, so the map must stay valid as long as the
    // reader is used.
    MapReader(const uint8_t *data, const info_t &info) : data_(data), info_(info) {}

    bool Known() const {
        return info_.data_format == NN_TENSOR_FLOAT32 || info_.data_format == NN_TENSOR_FLOAT16 ||
               info_.data_format == NN_TENSOR_UINT8 || info_.data_format == NN_TENSOR_INT8;
    }
    // i counts elements, not bytes, and is not checked against the map's size. The 8-bit types
    // give (q - zp) * scale: q 130 with zero point 128 and scale 0.5 gives 1.0.
    float At(size_t i) const {
        switch (info_.data_format) {
            case NN_TENSOR_UINT8:
                // 64 bits: a hostile zero point must not overflow the difference.
                return static_cast<float>(static_cast<int64_t>(data_[i]) - info_.zp) * info_.scale;
            case NN_TENSOR_INT8:
                return static_cast<float>(static_cast<int64_t>(static_cast<int8_t>(data_[i])) - info_.zp) *
                       info_.scale;
            case NN_TENSOR_FLOAT16: {
                uint16_t h;
                // Copied bytewise because the map is a plain byte pointer with no promise of
                // alignment for wider types.
                memcpy(&h, data_ + 2 * i, sizeof(h));
                return NNBaseTools::half_to_float(h);
            }
            case NN_TENSOR_FLOAT32: {
                float v;
                memcpy(&v, data_ + 4 * i, sizeof(v));
                return v;
            }
            default:
                return 0.0f;
        }
    }

private:
    const uint8_t *data_;
    info_t info_;
};

// Intersection over union with both edge pixels counted, so 0 to 9 is 10 px wide. Boxes 0..9 and
// 5..14 of equal rows 0..9 share 50 of 150 px and give 0.33.
float Overlap(const LPInfo &a, const LPInfo &b) {
    const float area_a = (a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f);
    const float area_b = (b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f);
    float iw = std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1.0f;
    float ih = std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1.0f;
    // Boxes apart in both directions would otherwise multiply two negative lengths into a positive
    // overlap.
    iw = iw > 0 ? iw : 0.0f;
    ih = ih > 0 ? ih : 0.0f;
    const float inter = iw * ih;
    return inter / (area_a + area_b - inter);
}

inline float Clamp(float v, float hi) {
    if (v < 0)
        v = 0;
    return v > hi ? hi : v;
}

}  // namespace

// Appends behind the *count entries already in candidates and writes the new total back; an early
// return leaves *count as it was. candidates must have room for twice the plate capacity, as
// car_plate_detect_network_init allocates.
void decode(car_plate_detect_network_t *net, const uint8_t *score_data, info_t score_info,
            const uint8_t *box_data, info_t box_info, const uint8_t *landmark_data, info_t landmark_info,
            LPInfo *candidates, int *count, float score_thresh) {
    if (net == nullptr || candidates == nullptr || count == nullptr)
        return;
    const MapReader score(score_data, score_info), box(box_data, box_info), lm(landmark_data, landmark_info);
    // A score map of another type has no scores: no candidates.
    if (score_data == nullptr || box_data == nullptr || landmark_data == nullptr || !score.Known())
        return;
    const int rows = net->grid_rows, cols = net->grid_cols;
    const size_t hw = static_cast<size_t>(rows) * cols;
    // On type 2 the values of a cell lie side by side, otherwise each channel is a plane of its
    // own. With 100 cells, value 2 of cell 7 in the box map is element 30 interleaved and 207 in
    // planes.
    const bool interleaved = net->platform.hw_type == 2;
    const int limit = 2 * net->plate_capacity;
    const float xmax = static_cast<float>(net->width - 1), ymax = static_cast<float>(net->height - 1);
    int n = *count;
    for (int i = 0; i < rows && n < limit; ++i) {
        for (int j = 0; j < cols; ++j) {
            const size_t e = static_cast<size_t>(i) * cols + j;
            const float s = score.At(e);
            // Written as a negation so that a NaN score is dropped too, which the sort in
            // ALPD_PostProcess_mode0 relies on for a valid ordering.
            if (!(s > score_thresh))
                continue;
            // The outer loop tests the limit only between rows; without this test a row could
            // write past the array.
            if (n >= limit)
                break;
            auto bv = [&](int c) { return box.At(interleaved ? e * 4 + c : c * hw + e); };
            auto lv = [&](int c) { return lm.At(interleaved ? e * 8 + c : c * hw + e); };
            const float x = static_cast<float>(kPlateGridStride * j),
                        y = static_cast<float>(kPlateGridStride * i);
            LPInfo &d = candidates[n++];
            // The map holds logarithms of the distances from the cell's point to the four sides,
            // in units of 4 px. At x 100 a value of 1.0986 means 4 * 3 = 12 px, so the left side
            // lies at 88.
            d.x1 = Clamp(x - 4.0f * std::exp(bv(0)), xmax);
            d.y1 = Clamp(y - 4.0f * std::exp(bv(1)), ymax);
            d.x2 = Clamp(x + 4.0f * std::exp(bv(2)), xmax);
            d.y2 = Clamp(y + 4.0f * std::exp(bv(3)), ymax);
            for (int k = 0; k < 4; ++k) {
                // Corners are signed pixel offsets from the same point and are not clamped here;
                // iva_car_read_plates limits them after scaling.
                d.landmark_x[k] = x + lv(2 * k);
                d.landmark_y[k] = y + lv(2 * k + 1);
            }
            d.score = s;
            d.valid = 1;
        }
    }
    *count = n;
}

// Adds to net->plates from plate_count on, so the caller sets plate_count to 0 first, as
// car_plate_detect_network_process does. The return value is 0 even when nothing could be decoded;
// the number of plates is in plate_count.
extern "C" int ALPD_PostProcess_mode0(car_plate_detect_network_t *net, __nnout *outputs,
                                      plate_detect_param_t param) {
    if (net == nullptr || outputs == nullptr || net->instance == nullptr ||
        net->instance->out_info == nullptr || net->instance->out_info->num < 3 ||
        net->candidates == nullptr || net->plates == nullptr)
        return 0;
    const info_t *infos = net->instance->out_info->info;
    net->score_map = static_cast<const uint8_t *>(outputs[0].buf);
    net->box_map = static_cast<const uint8_t *>(outputs[1].buf);
    net->landmark_map = static_cast<const uint8_t *>(outputs[2].buf);
    int count = 0;
    decode(net, net->score_map, infos[0], net->box_map, infos[1], net->landmark_map, infos[2],
           net->candidates, &count, param.conf_threshold);
    LPInfo *c = net->candidates;
    // Suppression depends on this order: a kept plate can then only remove those that score no
    // higher.
    std::sort(c, c + count, [](const LPInfo &a, const LPInfo &b) { return a.score > b.score; });
    for (int i = 0; i < count && net->plate_count < net->plate_capacity; ++i) {
        if (!c[i].valid)
            continue;
        CLPInfo &p = net->plates[net->plate_count++];
        p.x1 = c[i].x1;
        p.y1 = c[i].y1;
        p.x2 = c[i].x2;
        p.y2 = c[i].y2;
        memcpy(p.landmark_x, c[i].landmark_x, sizeof(p.landmark_x));
        memcpy(p.landmark_y, c[i].landmark_y, sizeof(p.landmark_y));
        p.score = c[i].score;
        // Only kept plates suppress others. If A removes B, and B overlaps C but A does not, C
        // stays. An overlap equal to the threshold keeps both.
        for (int j = i + 1; j < count; ++j)
            if (c[j].valid && Overlap(c[i], c[j]) > param.nms_threshold)
                c[j].valid = 0;
    }
    return 0;
}

// Widens the shorter side about the centre: 100..160 by 50..70 becomes 100..160 by 30..90. Sides
// are then cut at the input's edges, so a box near an edge may end up not square.
void squareBox(car_plate_detect_network_t *net, CLPInfo *plates, int count) {
    if (net == nullptr || plates == nullptr)
        return;
    const float xmax = static_cast<float>(net->width - 1), ymax = static_cast<float>(net->height - 1);
    for (int i = 0; i < count; ++i) {
        CLPInfo &p = plates[i];
        const float w = p.x2 - p.x1, h = p.y2 - p.y1;
        const float cx = p.x1 + w / 2, cy = p.y1 + h / 2;
        const float half = std::max(w, h) / 2;
        p.x1 = cx - half > 0 ? cx - half : 0.0f;
        p.y1 = cy - half > 0 ? cy - half : 0.0f;
        p.x2 = cx + half >= xmax ? xmax : cx + half;
        p.y2 = cy + half >= ymax ? ymax : cy + half;
    }
}
