// DetectionPostProcess: quantised centre-size box encodings decoded against
// quantised anchors, then per-class ("regular") or best-class ("fast")
// non-max suppression, once per batch element.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "kernels/box_iou.h"
#include "kernels/kernels.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

namespace {

// Turns box encodings and class scores into a bounded list of detections for each batch element.
// do_detection_post_process cuts the operands into batch slices and decodes the boxes;
// NonMaxSuppressionMultiClass then converts the scores and picks the per-class or best-class
// helper. Both helpers rely on the same single-class suppression and write through
// write_detection. Decoding must come first, since suppression and output look up corners by box
// index. A failure in one batch element ends the run, with the results of earlier elements already
// written.
constexpr int c_num_coord_box = 4;

// Carries the four scale divisors here, not a box. It is filled by position, so the field order
// must match the initialiser in do_detection_post_process.
struct CenterSizeEncoding {
    float y, x, h, w;
};

// index is a position in the flattened score table, from which both the box and the class can be
// recovered by division and remainder.
struct Detection {
    int32_t index;
    float score;
};

// The operand of one batch element: the buffer split into equal parts.
Operand batch_slice(const Operand &op, int64_t b, int64_t B) {
    // The leading offset is added back so that the whole buffer is divided, and each slice keeps
    // that same offset within its part. A 400-byte buffer with B = 4 gives steps of 100, so slice
    // 2 starts 200 bytes further on. The remaining capacity reaches to the end of the buffer, not
    // of the slice.
    const int64_t buffer_size = op.capacity + op.tensor->data_offsets[0];
    const int64_t step = buffer_size / B;
    Operand s = op;
    s.base += b * step;
    s.capacity -= b * step;
    return s;
}

// box_iou expects ordered corners. Equal edges pass here; such a box has zero area and an IoU of 0
// with other boxes.
bool ValidateBoxes(const std::vector<BoxCornerEncoding> &boxes, int64_t num_boxes) {
    for (int64_t i = 0; i < num_boxes; ++i) {
        if (boxes[i].ymin > boxes[i].ymax || boxes[i].xmin > boxes[i].xmax) {
            return false;
        }
    }
    return true;
}

// The centre is the encoded offset divided by its scale, times the anchor size, plus the anchor
// centre. The size is the anchor size times the exponential of the scaled encoding.
bool DecodeCenterSizeBoxes(const TensorInfo &input_box_encodings, const TensorInfo &anchors,
                           const Operand &enc, const Operand &anc, const CenterSizeEncoding &scales,
                           std::vector<BoxCornerEncoding> &decoded) {
    ORVU_OP_CHECK(input_box_encodings.original_shape.size() >= 3);
    const int64_t num_boxes = input_box_encodings.original_shape[1];
    // c is the stride between encodings and may exceed 4; values after the fourth are skipped.
    // Anchors are read with a fixed stride of 4.
    const int64_t c = input_box_encodings.original_shape[2];
    ORVU_OP_CHECK(input_box_encodings.original_shape[2] >= c_num_coord_box);
    ORVU_OP_CHECK(input_box_encodings.type == DataType::UInt8);
    ORVU_OP_CHECK(num_boxes >= 0 && enc.fits<uint8_t>(num_boxes * c) && anc.fits<uint8_t>(num_boxes * 4));
    const auto deq = [](const TensorInfo &t, uint8_t q) {
        return (float)((int32_t)q - (int32_t)(float)tensor_zero_point(t)) * tensor_scale(t);
    };
    // The vector is reused between batch elements and its size later serves as the box count, so
    // it must match num_boxes exactly.
    decoded.resize(num_boxes);
    for (int64_t i = 0; i < num_boxes; ++i) {
        const float y = deq(input_box_encodings, enc.get<uint8_t>(i * c)),
                    x = deq(input_box_encodings, enc.get<uint8_t>(i * c + 1)),
                    h = deq(input_box_encodings, enc.get<uint8_t>(i * c + 2)),
                    w = deq(input_box_encodings, enc.get<uint8_t>(i * c + 3));
        const float ay = deq(anchors, anc.get<uint8_t>(i * 4)),
                    ax = deq(anchors, anc.get<uint8_t>(i * 4 + 1)),
                    ah = deq(anchors, anc.get<uint8_t>(i * 4 + 2)),
                    aw = deq(anchors, anc.get<uint8_t>(i * 4 + 3));
        // fma rounds the product and the sum only once, in double, before narrowing to float. With
        // y = 1, scale 10, ah = 0.5 and ay = 0.4 the centre is 0.45.
        const float ycenter = (float)fma((double)y / (double)scales.y, (double)ah, (double)ay);
        const float xcenter = (float)fma((double)x / (double)scales.x, (double)aw, (double)ax);
        // An encoded h of 0 keeps the anchor height: ah = 0.5 gives a half height of 0.25, so a
        // centre at 0.45 spans 0.2 to 0.7. A negative anchor size would swap the corners, which
        // ValidateBoxes refuses later.
        const float half_h = (float)(exp((double)h / (double)scales.h) * 0.5 * (double)ah);
        const float half_w = (float)(exp((double)w / (double)scales.w) * 0.5 * (double)aw);
        decoded[i] = {ycenter - half_h, xcenter - half_w, ycenter + half_h, xcenter + half_w};
    }
    return true;
}

// False with an empty selection when the IoU threshold is outside (0, 1].
bool NonMaxSuppressionSingleClassHelper(const DetectionPostProcessOpParams &p,
                                        const std::vector<BoxCornerEncoding> &decoded_boxes,
                                        const std::vector<float> &scores, int32_t max_detections,
                                        std::vector<int32_t> &selected, bool *checks_ok) {
    // *checks_ok is set to false ahead of each check and back to true after it, so that a caller
    // can tell a failed check from an unusable threshold, as both return false.
    selected.clear();
    *checks_ok = false;
    ORVU_OP_CHECK(max_detections >= 0);
    *checks_ok = true;
    // Written as a negated range test so that a NaN threshold is refused too.
    if (!(p.nms_iou_threshold > 0.0f && p.nms_iou_threshold <= 1.0f)) {
        return false;
    }
    const int64_t num_boxes = (int64_t)decoded_boxes.size();
    *checks_ok = false;
    ORVU_OP_CHECK(ValidateBoxes(decoded_boxes, num_boxes) == true);
    *checks_ok = true;
    std::vector<int32_t> kept;
    for (int64_t i = 0; i < num_boxes; ++i) {
        // A score equal to the threshold is kept.
        if (scores[i] >= p.nms_score_threshold) {
            kept.push_back((int32_t)i);
        }
    }
    // Highest score first; the stable sort leaves equal scores in box order, so the lower index
    // wins.
    std::stable_sort(kept.begin(), kept.end(), [&](int32_t a, int32_t b) { return scores[a] > scores[b]; });
    const size_t limit = std::min(kept.size(), (size_t)max_detections);
    // Flags run parallel to kept, not to the boxes. remaining counts the flags still set and ends
    // the loop once no candidate is left.
    std::vector<bool> active(kept.size(), true);
    size_t remaining = kept.size();
    for (size_t i = 0; i < kept.size() && selected.size() < limit && remaining > 0; ++i) {
        if (!active[i]) {
            continue;
        }
        selected.push_back(kept[i]);
        active[i] = false;
        --remaining;
        for (size_t j = i + 1; j < kept.size(); ++j) {
            // An IoU equal to the threshold does not suppress. With scores 0.9, 0.8 and 0.7 and
            // threshold 0.5, an overlap of 0.6 with the first box drops the second, while an
            // overlap of exactly 0.5 lets the third be selected.
            if (active[j] && box_iou(decoded_boxes[kept[i]], decoded_boxes[kept[j]]) > p.nms_iou_threshold) {
                active[j] = false;
                --remaining;
            }
        }
    }
    return true;
}

// Outputs of one batch element, initialised by position in the order of the node's outputs.
struct PostProcessOutputs {
    Operand boxes, classes, scores, num;
};

// A box takes four consecutive floats, so position 2 fills box values 8 to 11 but only entry 2 of
// classes and scores.
void write_detection(const PostProcessOutputs &o, int64_t pos, const BoxCornerEncoding &box, float cls,
                     float score) {
    o.boxes.set<float>(4 * pos, box.ymin);
    o.boxes.set<float>(4 * pos + 1, box.xmin);
    o.boxes.set<float>(4 * pos + 2, box.ymax);
    o.boxes.set<float>(4 * pos + 3, box.xmax);
    o.classes.set<float>(pos, cls);
    o.scores.set<float>(pos, score);
}

// Suppresses each class on its own and merges the survivors into one running list, sorted by
// falling score and capped at max_detections. The same box can appear under several classes.
bool NonMaxSuppressionMultiClassRegularHelper(const DetectionPostProcessOpParams &p,
                                              const std::vector<BoxCornerEncoding> &decoded,
                                              const std::vector<float> &scores, int64_t num_boxes,
                                              int64_t num_classes_with_background, int64_t label_offset,
                                              const PostProcessOutputs &o) {
    // One class cannot fill more than the whole output, so the smaller limit applies.
    const int32_t num_detections_per_class = std::min(p.detections_per_class, p.max_detections);
    ORVU_OP_CHECK(num_detections_per_class > 0);
    ORVU_OP_CHECK(p.max_detections >= 0);
    ORVU_OP_CHECK(o.boxes.fits<float>(4 * (int64_t)p.max_detections) &&
                  o.classes.fits<float>(p.max_detections) && o.scores.fits<float>(p.max_detections) &&
                  o.num.fits<float>(1));
    std::vector<Detection> kept;
    std::vector<float> class_scores(num_boxes);
    std::vector<int32_t> selected;
    for (int64_t col = 0; col < p.num_classes; ++col) {
        for (int64_t row = 0; row < num_boxes; ++row) {
            // label_offset steps over the extra column in front of the classes: with 4 columns and
            // 3 classes it is 1, and class 0 reads column 1.
            class_scores[row] = scores[row * num_classes_with_background + col + label_offset];
        }
        bool checks_ok = true;
        // The return value is ignored on purpose: an IoU threshold out of range leaves the
        // selection empty and the output zero-filled. Only a failed check stops the run.
        NonMaxSuppressionSingleClassHelper(p, decoded, class_scores, num_detections_per_class, selected,
                                           &checks_ok);
        if (!checks_ok) {
            return false;
        }
        std::vector<Detection> fresh;
        for (int32_t row : selected) {
            // Box 5, class 2, 4 columns and offset 1 give index 23. The output loop undoes this:
            // 23 / 4 = 5, and 23 % 4 - 1 = 2.
            fresh.push_back(
                {(int32_t)(row * num_classes_with_background + col + label_offset), class_scores[row]});
        }
        // Stable merge; on equal scores the later class goes first.
        std::vector<Detection> merged;
        // Both lists are already in falling score order, so one linear pass keeps the result
        // sorted.
        size_t i = 0, j = 0;
        while (i < kept.size() || j < fresh.size()) {
            if (j < fresh.size() && (i == kept.size() || fresh[j].score >= kept[i].score)) {
                merged.push_back(fresh[j++]);
            } else {
                merged.push_back(kept[i++]);
            }
        }
        // Trimming after each class loses nothing, because later classes can only push an entry
        // further down. The min keeps resize from growing a short list.
        merged.resize(std::min(merged.size(), (size_t)p.max_detections));
        kept.swap(merged);
    }
    // Every slot up to max_detections is written; those past the last detection become zeros, so
    // no values of a previous run remain in them.
    for (int64_t i = 0; i < p.max_detections; ++i) {
        if (i < (int64_t)kept.size()) {
            const int64_t anchor = kept[i].index / num_classes_with_background;
            const int64_t cls = kept[i].index % num_classes_with_background - label_offset;
            write_detection(o, i, decoded[anchor], (float)cls, kept[i].score);
        } else {
            write_detection(o, i, {0, 0, 0, 0}, 0.0f, 0.0f);
        }
    }
    o.num.set<float>(0, (float)kept.size());
    return true;
}

// Runs a single suppression over all boxes, each ranked by its best class score, and then writes
// the top n_cat classes of every surviving box.
bool NonMaxSuppressionMultiClassFastHelper(const DetectionPostProcessOpParams &p,
                                           const std::vector<BoxCornerEncoding> &decoded,
                                           const std::vector<float> &scores, int64_t num_boxes,
                                           int64_t num_classes_with_background, int64_t label_offset,
                                           const PostProcessOutputs &o) {
    const int32_t max_categories_per_anchor = p.max_classes_per_detection;
    ORVU_OP_CHECK(max_categories_per_anchor > 0);
    ORVU_OP_CHECK(p.max_detections >= 0);
    const int64_t n_cat = std::min<int64_t>(max_categories_per_anchor, p.num_classes);
    // Slots are spaced by max_categories_per_anchor even when fewer classes exist. With a limit of
    // 3 and 2 classes, the second box starts at slot 3, fills 3 and 4 and leaves 5 unwritten.
    const int64_t positions = (int64_t)max_categories_per_anchor * p.max_detections;
    ORVU_OP_CHECK(o.boxes.fits<float>(4 * positions) && o.classes.fits<float>(positions) &&
                  o.scores.fits<float>(positions) && o.num.fits<float>(1));
    std::vector<float> max_scores(num_boxes);
    std::vector<int32_t> best(num_boxes * n_cat);
    std::vector<int32_t> order(p.num_classes);
    for (int64_t row = 0; row < num_boxes; ++row) {
        const float *s = scores.data() + row * num_classes_with_background + label_offset;
        // The common case needs only a scan; the strict comparison keeps the lowest class among
        // equal scores.
        if (n_cat == 1) {
            int32_t m = 0;
            for (int32_t k = 1; k < p.num_classes; ++k) {
                m = s[k] > s[m] ? k : m;
            }
            best[row] = m;
        } else {
            // Refilled for each box, since the partial sort leaves the previous permutation
            // behind. n_cat never exceeds num_classes, so the middle iterator stays in range. The
            // order of equal scores is unspecified here.
            std::iota(order.begin(), order.end(), 0);
            std::partial_sort(order.begin(), order.begin() + n_cat, order.end(),
                              [s](int32_t a, int32_t b) { return s[a] > s[b]; });
            std::copy(order.begin(), order.begin() + n_cat, best.begin() + row * n_cat);
        }
        // The first entry is the best class. It exists because prepare_detection_post_process
        // demands at least one class when this mode has a positive class limit.
        max_scores[row] = s[best[row * n_cat]];
    }
    std::vector<int32_t> selected;
    bool checks_ok = true;
    // Unlike the per-class helper, this one also fails when the IoU threshold is out of range.
    if (!NonMaxSuppressionSingleClassHelper(p, decoded, max_scores, p.max_detections, selected, &checks_ok)) {
        return false;
    }
    for (size_t k = 0; k < selected.size(); ++k) {
        const int64_t row = selected[k];
        for (int64_t j = 0; j < n_cat; ++j) {
            const int32_t cls = best[row * n_cat + j];
            write_detection(o, (int64_t)max_categories_per_anchor * (int64_t)k + j, decoded[row], (float)cls,
                            scores[row * num_classes_with_background + cls + label_offset]);
        }
    }
    // Counts surviving boxes, not box and class pairs.
    o.num.set<float>(0, (float)selected.size());
    return true;
}

bool NonMaxSuppressionMultiClass(const DetectionPostProcessOpParams &p, const TensorInfo &input_box_encodings,
                                 const TensorInfo &input_class_predictions, const Operand &predictions,
                                 const std::vector<BoxCornerEncoding> &decoded, const PostProcessOutputs &o) {
    const int64_t num_boxes = input_box_encodings.original_shape[1];
    ORVU_OP_CHECK(input_class_predictions.original_shape.size() >= 3);
    ORVU_OP_CHECK(input_class_predictions.original_shape[1] == num_boxes);
    const int64_t num_classes_with_background = input_class_predictions.original_shape[2];
    const int64_t num_classes = p.num_classes;
    // Together with the next check this limits label_offset to 0 or 1, so the score table has at
    // most one column more than there are classes.
    ORVU_OP_CHECK((num_classes_with_background - num_classes) <= 1);
    ORVU_OP_CHECK(num_classes_with_background >= num_classes);
    ORVU_OP_CHECK(num_classes >= 0);
    const int64_t label_offset = num_classes_with_background - num_classes;
    ORVU_OP_CHECK(input_class_predictions.type == DataType::UInt8);
    const int64_t count = num_boxes * num_classes_with_background;
    ORVU_OP_CHECK(predictions.fits<uint8_t>(count));
    const float s = tensor_scale(input_class_predictions),
                z = (float)tensor_zero_point(input_class_predictions);
    // The whole table is converted once up front, as both helpers read the scores as floats, and
    // the thresholds are compared with real values.
    std::vector<float> scores(count);
    for (int64_t i = 0; i < count; ++i) {
        scores[i] = ((float)predictions.get<uint8_t>(i) - z) * s;
    }
    return p.use_regular_nms
               ? NonMaxSuppressionMultiClassRegularHelper(p, decoded, scores, num_boxes,
                                                          num_classes_with_background, label_offset, o)
               : NonMaxSuppressionMultiClassFastHelper(p, decoded, scores, num_boxes,
                                                       num_classes_with_background, label_offset, o);
}

}  // namespace

// Copies the parameters into the node, so that the run reads plain fields and not the serialized
// model.
bool prepare_detection_post_process(KernelContext &, NodeInfo &node,
                                    const loadable::DetectionPostProcessParams &params) {
    DetectionPostProcessOpParams &p = node.op_params.detection_post_process;
    p.max_detections = params.max_detections();
    p.max_classes_per_detection = params.max_classes_per_detection();
    p.detections_per_class = params.detections_per_class();
    p.num_classes = params.num_classes();
    p.use_regular_nms = params.use_regular_nms();
    p.nms_score_threshold = params.nms_score_threshold();
    p.nms_iou_threshold = params.nms_iou_threshold();
    p.y_scale = params.y_scale();
    p.x_scale = params.x_scale();
    p.h_scale = params.h_scale();
    p.w_scale = params.w_scale();
    // The fast mode picks the best of num_classes per anchor: there must be one.
    ORVU_OP_CHECK(p.use_regular_nms || p.max_classes_per_detection <= 0 || p.num_classes > 0);
    return true;
}

bool do_detection_post_process(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    // The inputs are, in order, box encodings, class predictions and anchors. The counts are
    // checked before the fixed indices below are used.
    const size_t input_count = 3, output_count = 4;
    ORVU_OP_CHECK(node.inputs.size() == input_count);
    ORVU_OP_CHECK(node.outputs.size() == output_count);
    OpMappings maps(ctx, invoke);
    Operand enc, pred, anchors;
    PostProcessOutputs out;
    if (!maps.input(node.inputs[0], enc) || !maps.input(node.inputs[1], pred) ||
        !maps.input(node.inputs[2], anchors) || !maps.output(node.outputs[0], out.boxes) ||
        !maps.output(node.outputs[1], out.classes) || !maps.output(node.outputs[2], out.scores) ||
        !maps.output(node.outputs[3], out.num)) {
        return false;
    }
    const DetectionPostProcessOpParams &p = node.op_params.detection_post_process;
    ORVU_OP_CHECK(!enc.tensor->original_shape.empty());
    // A batch of 0 skips the loop and succeeds without writing; batch_slice therefore never
    // divides by zero.
    const int64_t B = enc.tensor->original_shape[0];
    ORVU_OP_CHECK(B >= 0);
    const CenterSizeEncoding scales{p.y_scale, p.x_scale, p.h_scale, p.w_scale};
    std::vector<BoxCornerEncoding> decoded;
    for (int64_t b = 0; b < B; ++b) {
        const PostProcessOutputs o{batch_slice(out.boxes, b, B), batch_slice(out.classes, b, B),
                                   batch_slice(out.scores, b, B), batch_slice(out.num, b, B)};
        // Anchors are passed unsliced, because all batch elements share one set.
        if (!DecodeCenterSizeBoxes(*enc.tensor, *anchors.tensor, batch_slice(enc, b, B), anchors, scales,
                                   decoded) ||
            !NonMaxSuppressionMultiClass(p, *enc.tensor, *pred.tensor, batch_slice(pred, b, B), decoded, o)) {
            return false;
        }
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
