// NonMaxSuppressionV4: greedy selection over float boxes by score, with a
// score threshold, an IoU threshold and a maximum count; candidates wait in
// a max-heap so that only as many as needed are taken out.
#include <vector>

#include "kernels/box_iou.h"
#include "kernels/kernels.h"
#include "kernels/op_framework.h"

namespace orvu {
namespace runtime {

namespace {

// Picks boxes in descending score order and drops each candidate that overlaps an already kept box
// too much. The run step maps and checks the operands, then NonMaxSuppression pushes the boxes
// above the score threshold into a binary max-heap and pops them one at a time against the kept
// list. Chosen indices go straight into the output tensor while their count comes back through a
// pointer. The run step then stores the count and zeroes the unused tail.
struct Candidate {
    int32_t index;
    float score;
};

// The new entry rises by moving smaller parents down and is written once, at its final slot. An
// equal parent stops the climb.
void heap_push(std::vector<Candidate> &heap, Candidate c) {
    heap.push_back(c);
    size_t i = heap.size() - 1;
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!(heap[parent].score < c.score)) {
            break;
        }
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = c;
}

// The heap must not be empty, since element 0 is read at once; the caller's loop condition ensures
// this.
Candidate heap_pop(std::vector<Candidate> &heap) {
    const Candidate top = heap[0];
    const Candidate last = heap.back();
    heap.pop_back();
    const size_t n = heap.size();
    if (n == 0) {
        return top;
    }
    // The hole at the root sinks to a leaf, then the former last element
    // rises from there.
    size_t hole = 0, child = 2;
    // child is the right child of the hole, so both children exist while it is below n. On a tie
    // the right child moves up. The order in which equal scores come out depends on these steps,
    // so another heap routine could select different boxes.
    while (child < n) {
        if (heap[child - 1].score > heap[child].score) {
            --child;
        }
        heap[hole] = heap[child];
        hole = child;
        child = 2 * child + 2;
    }
    // Here the hole has only a left child, at n - 1. With n = 2 the hole is 0 and child is 2, so
    // heap[1] moves to the root and the hole becomes 1.
    if (child == n) {
        heap[hole] = heap[child - 1];
        hole = child - 1;
    }
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(heap[parent].score < last.score)) {
            break;
        }
        heap[hole] = heap[parent];
        hole = parent;
    }
    heap[hole] = last;
    return top;
}

// Taking the minimum and maximum of each coordinate accepts boxes given by either pair of opposite
// corners: (3, 4, 1, 2) becomes (1, 2, 3, 4).
BoxCornerEncoding normalised(const Operand &boxes, int64_t i) {
    const float y1 = boxes.get<float>(4 * i), x1 = boxes.get<float>(4 * i + 1),
                y2 = boxes.get<float>(4 * i + 2), x2 = boxes.get<float>(4 * i + 3);
    return {std::min(y1, y2), std::min(x1, x2), std::max(y1, y2), std::max(x1, x2)};
}

}  // namespace

void NonMaxSuppression(const Operand &boxes, int64_t num_boxes, const Operand &scores,
                       int32_t max_output_size, float iou_threshold, float score_threshold,
                       const Operand &selected_indices, int32_t *num_selected) {
    std::vector<Candidate> heap;
    for (int64_t i = 0; i < num_boxes; ++i) {
        const float s = scores.get<float>(i);
        // The comparison is strict, so a score equal to the threshold is dropped. A NaN score
        // fails it too, which keeps the heap's ordering well defined.
        if (score_threshold < s) {
            heap_push(heap, {(int32_t)i, s});
        }
    }
    const int64_t n_out = std::min<int64_t>((int64_t)heap.size(), max_output_size);
    std::vector<int32_t> selected;
    while ((int64_t)selected.size() < n_out && !heap.empty()) {
        const Candidate c = heap_pop(heap);
        const BoxCornerEncoding box = normalised(boxes, c.index);
        bool keep = true;
        // The newest kept box is compared first and the walk ends at the first overlap; the
        // direction affects only how soon that happens, not the outcome.
        for (auto it = selected.rbegin(); it != selected.rend() && keep; ++it) {
            // An IoU equal to the threshold suppresses the candidate, while a NaN IoU makes the
            // comparison false and keeps it.
            keep = !(box_iou(box, normalised(boxes, *it)) >= iou_threshold);
        }
        if (keep) {
            selected_indices.set<int32_t>((int64_t)selected.size(), c.index);
            selected.push_back(c.index);
        }
    }
    *num_selected = (int32_t)selected.size();
}

bool prepare_non_max_suppression_v4(KernelContext &, NodeInfo &) {
    return true;
}

bool do_non_max_suppression_v4(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke) {
    // The soft-suppression form with a sixth input is not supported.
    ORVU_OP_CHECK(node.inputs.size() == 5);
    OpMappings maps(ctx, invoke);
    Operand boxes, scores, max_size, iou, score_threshold, selected, valid;
    if (!maps.input(node.inputs[0], boxes) || !maps.input(node.inputs[1], scores) ||
        !maps.input(node.inputs[2], max_size) || !maps.input(node.inputs[3], iou) ||
        !maps.input(node.inputs[4], score_threshold) || !maps.output(node.outputs[0], selected) ||
        !maps.output(node.outputs[1], valid)) {
        return false;
    }
    ORVU_OP_CHECK(!boxes.tensor->original_shape.empty());
    const int64_t num_boxes = boxes.tensor->original_shape[0];
    ORVU_OP_CHECK(num_boxes >= 0 && boxes.fits<float>(4 * num_boxes) && scores.fits<float>(num_boxes));
    ORVU_OP_CHECK(max_size.fits<int32_t>(1) && iou.fits<float>(1) && score_threshold.fits<float>(1));
    const int32_t max_output_size = max_size.get<int32_t>(0);
    ORVU_OP_CHECK(max_output_size >= 0);
    // The index output must hold max_output_size entries even when fewer boxes are kept, because
    // the tail is filled as well.
    ORVU_OP_CHECK(selected.fits<int32_t>(max_output_size) && valid.fits<int32_t>(1));
    valid.set<int32_t>(0, 0);
    int32_t valid_outputs = 0;
    NonMaxSuppression(boxes, num_boxes, scores, max_output_size, iou.get<float>(0),
                      score_threshold.get<float>(0), selected, &valid_outputs);
    valid.set<int32_t>(0, valid_outputs);
    // With a maximum of 5 and 2 boxes kept, slots 2 to 4 become 0. Since 0 is also a real box
    // index, only the count tells the two apart.
    for (int64_t i = valid_outputs; i < max_output_size; ++i) {
        selected.set<int32_t>(i, 0);
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
