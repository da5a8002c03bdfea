// Movement value of each track: how the bottom edge of its detection box
// moved against a recent box of the same track, counted up or down within
// +-move_limit.
#include <algorithm>

#include "face_best_shot.h"
#include "qvo_iva_nn.h"

namespace {

// Number of recent boxes kept for each track. Slot wraps positions by it, so it must not exceed
// the first dimension of boxes.
constexpr int kRing = 10;

// In C++ the remainder of a negative number is negative or zero, hence the second addition.
// Position -2 gives -2 + 10 = 8, the row written two steps before row 0.
int Slot(int pos) {
    return ((pos % kRing) + kRing) % kRing;
}

}  // namespace

void cls_face_hvq_move_v2::init() {
    look_back = 3;
    move_limit = 5;
    move_thresh = static_cast<float>(get_param_env("FACE_UPLOAD_MOVE_THRESH", 10) / 100.0);
    max_age = get_param_env("FACE_MAX_AGE", 100);
}

void cls_face_hvq_move_v2::create_buff(qvo_iva_face_struct *, const qvo_iva_face_node_t &node) {
    face_move_node_t buf;
    buf.track_id = node.track_id;
    buf.boxes[0][0] = node.det_rect.x;
    buf.boxes[0][1] = node.det_rect.y;
    buf.boxes[0][2] = node.det_rect.width;
    buf.boxes[0][3] = node.det_rect.height;
    bufs.push_back(buf);
}

void cls_face_hvq_move_v2::run(qvo_iva_face_struct *face, std::vector<qvo_iva_face_node_t> *faces) {
    if (faces == nullptr)
        return;
    // Every track ages first and a match below sets the count back to 0, so lost_cnt is the number
    // of runs since the track was last seen.
    for (face_move_node_t &b : bufs)
        ++b.lost_cnt;
    for (qvo_iva_face_node_t &node : *faces) {
        if (node.track_id == -1)
            continue;
        auto it = std::find_if(bufs.begin(), bufs.end(),
                               [&](const face_move_node_t &b) { return b.track_id == node.track_id; });
        // A first sighting has no earlier box to compare with, so it only stores one and leaves
        // move_dir as it was.
        if (it == bufs.end()) {
            create_buff(face, node);
            continue;
        }
        face_move_node_t &b = *it;
        float ref_y = 0, ref_h = 0;
        if (look_back >= 1) {
            const float *ref = b.boxes[Slot(b.box_pos)];
            // Goes from the oldest wanted row to the newest and takes the first with a positive
            // width. With look_back 3 and box_pos 0 it tries rows 8, 9 and 0.
            for (int k = b.box_pos - look_back + 1; k <= b.box_pos; ++k) {
                if (b.boxes[Slot(k)][2] > 0) {
                    ref = b.boxes[Slot(k)];
                    break;
                }
            }
            ref_y = ref[1];
            ref_h = ref[3];
        }
        const cv::Rect2f &r = node.det_rect;
        const float dy = (r.y + r.height) - (ref_y + ref_h);
        // The threshold grows with the taller box, so near and far faces are judged alike. At 0.10
        // and a height of 100 the bottom edge must move more than 10 pixels; a smaller shift
        // leaves the count alone.
        const float thr = move_thresh * std::max(ref_h, r.height);
        if (dy > thr) {
            if (b.move_cnt != move_limit)
                ++b.move_cnt;
        } else if (dy < -thr) {
            if (b.move_cnt != -move_limit)
                --b.move_cnt;
        }
        node.move_dir = b.move_cnt;
        b.box_pos = Slot(b.box_pos + 1);
        b.boxes[b.box_pos][0] = r.x;
        b.boxes[b.box_pos][1] = r.y;
        b.boxes[b.box_pos][2] = r.width;
        b.boxes[b.box_pos][3] = r.height;
        b.lost_cnt = 0;
    }
    const int32_t limit = max_age + 1;
    bufs.erase(std::remove_if(bufs.begin(), bufs.end(),
                              [limit](const face_move_node_t &b) { return b.lost_cnt > limit; }),
               bufs.end());
}
