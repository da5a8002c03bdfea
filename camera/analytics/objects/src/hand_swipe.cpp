// Swipe marks of the hand detector: each frame's boxes follow the boxes of
// the frame before (first by overlap, then by nearest centre), and a hand
// that moved more than its reference width or height while growing past it
// is marked with the direction of the move.
#include <cmath>
#include <cstdlib>

#include "hand_network.h"

namespace {

bool Overlap(const cv::Rect2f &a, const cv::Rect2f &b) {
    if (a.x + a.width < b.x || b.x + b.width < a.x || a.y + a.height < b.y || b.y + b.height < a.y)
        return false;
    return (a & b).area() > 0;
}

}  // namespace

Hands &Hands::GetInstance() {
    static Hands instance;
    return instance;
}

Hands::~Hands() = default;

void Hands::Reset() {
    hands.clear();
    next_hands.clear();
    matched.clear();
    active_frames = 0;
}

int32_t Hands::Follow(Hand &h, hand_node_t &n) {
    const float x = n.box.x, y = n.box.y, w = n.box.width, hn = n.box.height;
    const float rw = h.ref_box.width, rh = h.ref_box.height;
    // The reference follows the hand while it shrinks: the swipe is measured
    // from the smallest box of the move.
    const bool take = (w < 0.9f * rw && (hn < 1.5f * rh || w * hn < rw * rh * 1.5f)) ||
                      (hn < 0.9f * rh && w < 1.5f * rw) ||
                      (hn < 0.9f * rh && w >= 1.5f * rw && w * hn < rw * rh * 1.5f);
    if (take)
        h.ref_box = n.box;
    const cv::Rect2f &r = h.ref_box;
    const float dx = (x + w / 2) - (r.x + r.width / 2), dy = (y + hn / 2) - (r.y + r.height / 2);
    int32_t d = 0;
    if (std::fabs(dx) > 1.5f * std::fabs(dy)) {
        if (w > 1.2f * r.width && std::fabs(dx) > r.width)
            d = dx < 0 ? 1 : dx > 0 ? 2 : 0;
    } else if (std::fabs(dy) > 1.5f * std::fabs(dx)) {
        if (hn > 1.2f * r.height && std::fabs(dy) > r.height)
            d = dy < 0 ? 3 : dy > 0 ? 4 : 0;
    }
    n.direction = d;
    h.direction = d;
    h.box = n.box;
    return d;
}

void Hands::Update(hand_node_t *nodes, size_t count) {
    next_hands.clear();
    // Only whether a scene is in its first five frames matters: the count
    // stops rising rather than overflow on a camera that never sees a
    // frame without hands.
    if (hands.empty() && count == 0)
        active_frames = 0;
    else if (active_frames < 1000000)
        ++active_frames;
    if (hands.empty()) {
        for (size_t i = 0; i < count; ++i) {
            nodes[i].direction = 0;
            hands.push_back({0, 0, nodes[i].box, nodes[i].box});
        }
        return;
    }
    matched.assign(count, 0);
    for (Hand &h : hands)
        h.state = 0;
    for (size_t i = 0; i < count; ++i) {
        for (Hand &h : hands) {
            if (Overlap(h.box, nodes[i].box)) {
                Follow(h, nodes[i]);
                h.state = 1;
                matched[i] = 1;
                break;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (matched[i])
            continue;
        const cv::Rect2f &n = nodes[i].box;
        Hand *best = nullptr;
        float nearest = 10000;
        for (Hand &h : hands) {
            if (h.state != 0)
                continue;
            const float d = std::fabs(2 * n.x + n.width - 2 * h.box.x - h.box.width) +
                            std::fabs(2 * n.y + n.height - 2 * h.box.y - h.box.height);
            if (d < nearest) {
                nearest = d;
                best = &h;
            }
        }
        if (best != nullptr) {
            Follow(*best, nodes[i]);
            best->state = 2;
            matched[i] = 1;
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (!matched[i])
            next_hands.push_back({0, 0, nodes[i].box, nodes[i].box});
    // The first frames of a scene only settle the references.
    if (active_frames >= 1 && active_frames <= 5)
        return;
    std::vector<Hand> kept = next_hands;
    for (const Hand &h : hands)
        if (h.state != 0)
            kept.push_back(h);
    hands.swap(kept);
}
