// Decoder of the hand detector: the single-class YOLO scan of the detector
// families, the hand's own suppression records and box routines, and boxes
// in frame pixels bounded by the frame.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hand_network.h"

namespace {

// Anchor pairs (width, height in input pixels), entry 0 first; the coarse
// level takes entries 6 to 8.
constexpr float kHandAnchors[9][2] = {{20, 31},   {20, 52},   {42, 40},   {38, 72},  {73, 100},
                                      {148, 101}, {118, 186}, {271, 188}, {454, 383}};

// The result lies between 0 and 1, which keeps a decoded centre inside its own grid cell.
inline float Sigmoid(float t) {
    return static_cast<float>(1.0 / (1.0 + static_cast<double>(std::exp(-t))));
}

// Turns the four raw box values of one anchor into a box given as centre and size, in fractions of
// the network input. In column 3 of 16, a value equal to the zero point gives (0.5 + 3) / 16 =
// 0.21875 for x; for the width, with an anchor of 20 and an input of 512, it gives 20 / 512, about
// 0.039.
template <class T>
hand_box_ YoloBox(const T *v, int step, const float *anchor, int column, int row, int columns, int rows,
                  int iw, int ih, float scale, float zp) {
    // The step is the distance between two values of the same anchor, so one routine reads both
    // interleaved and planar outputs.
    auto dq = [&](int c) { return (static_cast<float>(v[c * step]) - zp) * scale; };
    hand_box_ b;
    b.x = (Sigmoid(dq(0)) + column) / columns;
    b.y = (Sigmoid(dq(1)) + row) / rows;
    b.w = std::exp(dq(2)) * anchor[0] / iw;
    b.h = std::exp(dq(3)) * anchor[1] / ih;
    return b;
}

// A corner at or past the frame's limit ends on its last pixel; below 1 it
// starts at 0.
int Bound(float v, int limit) {
    const int32_t c = detector_corner(v);
    if (c < 1)
        return 0;
    if (c >= limit)
        return limit - 1;
    return c;
}

}  // namespace

// clang-format off
const DetectorMember kHand512Member = {"hand", "hand_detect_512.nb", 512, 288, 3, 1, false, kHandAnchors,
                                       "HandDetect", "HAND_DET_LOG_EN", "HAND_PERF_EN", "HAND_PERF_STEP",
                                       nullptr, "hand detect network set up fail"};
// Differs from the 512 member in model file and input size alone; qvo_PostProcessQVOHand tells the
// two apart by that size.
const DetectorMember kHand1024Member = {"hand", "hand_detect_1024.nb", 1024, 576, 3, 1, false, kHandAnchors,
                                        "HandDetect", "HAND_DET_LOG_EN", "HAND_PERF_EN", "HAND_PERF_STEP",
                                        nullptr, "hand detect network set up fail"};
// clang-format on

extern "C" {

// Length shared by two spans given as centre and size. It is negative when they lie apart: centres
// 10 and 20 with sizes of 4 give 12 - 18 = -6.
float QVO_hand_overlap(float c1, float s1, float c2, float s2) {
    return std::min(c1 + s1 / 2, c2 + s2 / 2) - std::max(c1 - s1 / 2, c2 - s2 / 2);
}

float QVO_hand_box_intersection(hand_box_ a, hand_box_ b) {
    const float w = QVO_hand_overlap(a.x, a.w, b.x, b.w);
    const float h = QVO_hand_overlap(a.y, a.h, b.y, b.h);
    // Needed before the product, because boxes apart on both axes would otherwise multiply two
    // negatives into a positive area.
    if (w < 0 || h < 0)
        return 0;
    return w * h;
}

float QVO_hand_box_union(hand_box_ a, hand_box_ b) {
    return a.w * a.h + b.w * b.h - QVO_hand_box_intersection(a, b);
}

float QVO_hand_box_iou(hand_box_ a, hand_box_ b) {
    // Two 2 x 2 boxes with centres 1 apart along x share 2 of a union of 4 + 4 - 2 = 6, which
    // gives about 0.33.
    return QVO_hand_box_intersection(a, b) / QVO_hand_box_union(a, b);
}

int QVO_hand_nms_comparator(const void *pa, const void *pb) {
    const auto *a = static_cast<const hand_detection_ *>(pa);
    const auto *b = static_cast<const hand_detection_ *>(pb);
    // Sorts from high to low, hence 1 for the smaller a. A negative sort_class ranks by objectness
    // instead of the score.
    const float d = b->sort_class >= 0 ? a->score - b->score : a->objectness - b->objectness;
    if (d < 0)
        return 1;
    if (d > 0)
        return -1;
    return 0;
}

void do_nms_sort(hand_detection_ *items, int total, int classes, float nms_threshold) {
    if (items == nullptr || total <= 0)
        return;
    // The first callback returns a reference, so the suppression can write to the score of an item
    // it rejects. The class argument is ignored because a hand has one score.
    detector_suppress(
        items, total, classes, nms_threshold, QVO_hand_nms_comparator,
        [](hand_detection_ &d, int) -> float & { return d.score; },
        [](const hand_detection_ &a, const hand_detection_ &b) { return QVO_hand_box_iou(a.box, b.box); });
}

// Turns the raw outputs of one run into boxes in frame pixels: collects candidates, suppresses
// overlaps, then scales and bounds the rest. It appends to nodes without clearing it and returns 0
// on each path, so an empty result is not an error.
int qvo_PostProcessQVOHand(const __nnout *outputs, cv::Mat frame, float scale,
                           std::vector<hand_node_t> &nodes, float *scales, float *zero_points,
                           int input_width, int input_height, info_t *output_infos, cvx_hw_type_t &hw_type,
                           float conf_threshold) {
    // A run without outputs finds no hands.
    if (outputs == nullptr || scales == nullptr || zero_points == nullptr || output_infos == nullptr)
        return 0;
    const DetectorMember *m = nullptr;
    for (const DetectorMember *c : {&kHand512Member, &kHand1024Member})
        if (input_width == c->width && input_height == c->height)
            m = c;
    // An input size that fits neither member has no known grid, so nothing is decoded.
    if (m == nullptr)
        return 0;
    std::vector<DetectorCandidate> found;
    detector_candidates(*m, outputs, conf_threshold, scales, zero_points, output_infos, hw_type, found);
    std::vector<hand_detection_> c(found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        const DetectorCandidate &d = found[i];
        c[i] = {{d.x, d.y, d.w, d.h}, d.probs[0], d.objectness, 1, 0};
    }
    do_nms_sort(c.data(), static_cast<int>(c.size()), 1, kHandNmsThresh);
    const float iw = static_cast<float>(input_width), ih = static_cast<float>(input_height);
    for (const hand_detection_ &d : c) {
        // Tested again because the suppression may have changed the scores; written in this form
        // it also drops a score that is not a number.
        if (!(d.score > conf_threshold))
            continue;
        // Goes from a fraction to network pixels and then to frame pixels. With centre 0.5, width
        // 0.1, input 512 and scale 3.75 the edges are about 864 and 1056.
        const int x1 = Bound((d.box.x - d.box.w / 2) * iw * scale, frame.cols);
        const int x2 = Bound((d.box.x + d.box.w / 2) * iw * scale, frame.cols);
        const int y1 = Bound((d.box.y - d.box.h / 2) * ih * scale, frame.rows);
        const int y2 = Bound((d.box.y + d.box.h / 2) * ih * scale, frame.rows);
        // A box wholly outside the frame ends with both corners on the same edge pixel: in a frame
        // 1920 wide, 2000 and 2100 both become 1919. The width is then 0 and the box is dropped.
        if (x2 - x1 > 0 && y2 - y1 > 0) {
            hand_node_t n;
            n.box = cv::Rect2f(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2 - x1),
                               static_cast<float>(y2 - y1));
            n.score = d.score;
            n.direction = 0;
            n.track_id = -1;
            nodes.push_back(n);
        }
    }
    return 0;
}

// Counts the anchors whose fifth value, the one after the four box values, is above thresh. The
// threshold is compared with the raw byte, so it must already be quantized. The data must hold
// columns x rows x 18 bytes.
int yolo_hand_num_detections(const uint8_t *data, int columns, int rows, int thresh, cvx_hw_type_t hw_type) {
    if (data == nullptr || columns <= 0 || rows <= 0)
        return 0;
    const int n = columns * rows;
    const bool interleaved = hw_type == 2;
    int count = 0;
    for (int a = 0; a < 3; ++a)
        for (int j = 0; j < n; ++j) {
            // For a 16 x 9 grid, anchor 1 and cell 2, the interleaved index is 2 * 18 + 6 + 4 = 46
            // and the planar one is 10 * 144 + 2 = 1442.
            const size_t at = interleaved ? static_cast<size_t>(j) * 18 + a * 6 + 4
                                          : static_cast<size_t>(a * 6 + 4) * n + j;
            if (data[at] > thresh)
                ++count;
        }
    return count;
}

int QVO_hand_num_detections(const uint8_t *data, int columns, int rows, int thresh, cvx_hw_type_t hw_type) {
    return yolo_hand_num_detections(data, columns, rows, thresh, hw_type);
}

// The records start zeroed and come from calloc, so the caller releases them with free(). More
// than 4 coords brings a message for each record but no failure.
hand_detection_ *QVO_hand_make_network_boxes(int count, int coords) {
    if (count <= 0)
        return nullptr;
    auto *d = static_cast<hand_detection_ *>(calloc(static_cast<size_t>(count), sizeof(hand_detection_)));
    if (d == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (coords > 4)
            printf("lcoords > 4 !!!!!!!!!!!!!\n");
    return d;
}

// The int8 variant below shares this layout and arithmetic; what differs is that the bytes are
// read as signed, so the zero point must fit that reading.
hand_box_ get_yolo_box_uint8(const uint8_t *values, int step, const float *anchor, int column, int row,
                             int columns, int rows, int input_width, int input_height, float scale,
                             float zero_point) {
    return YoloBox(values, step, anchor, column, row, columns, rows, input_width, input_height, scale,
                   zero_point);
}

hand_box_ get_yolo_box_int8(const int8_t *values, int step, const float *anchor, int column, int row,
                            int columns, int rows, int input_width, int input_height, float scale,
                            float zero_point) {
    return YoloBox(values, step, anchor, column, row, columns, rows, input_width, input_height, scale,
                   zero_point);
}

// Removes the borders of an image that was scaled to fit and centred, turning fractions of the
// network input into fractions of the image, in place.
void correct_yolo_boxes(hand_detection_ *dets, int count, int w, int h, int netw, int neth) {
    if (dets == nullptr || w <= 0 || h <= 0 || netw <= 0 || neth <= 0)
        return;
    // The image's size inside the input once scaled to fit.
    int new_w, new_h;
    // The smaller ratio limits the scaling. An image of 1920 x 1440 in 512 x 288 has ratios of
    // 0.267 and 0.2, so the height fills the input and the width becomes 1920 * 288 / 1440 = 384.
    if (static_cast<float>(netw) / w < static_cast<float>(neth) / h) {
        new_w = netw;
        new_h = h * netw / w;
    } else {
        new_h = neth;
        new_w = w * neth / h;
    }
    const float fw = static_cast<float>(new_w) / netw, fh = static_cast<float>(new_h) / neth;
    for (int i = 0; i < count; ++i) {
        hand_box_ &b = dets[i].box;
        // In that example fw is 0.75 and the border on each side is 0.125, so x 0.125 becomes 0
        // and x 0.875 becomes 1, while a width of 0.15 becomes 0.2.
        b.x = (b.x - (1 - fw) / 2) / fw;
        b.y = (b.y - (1 - fh) / 2) / fh;
        b.w /= fw;
        b.h /= fh;
    }
}

}  // extern "C"
