// What both face detectors do after decoding: sort, pixel-inclusive overlap
// suppression, and squaring the kept boxes.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "face_detect.h"

// The + 1 counts both edge pixels, so a box from 0 to 9 is 10 wide. Two such squares shifted by 5
// in x share 5 * 10 = 50 pixels, giving 50 / (100 + 100 - 50) = 0.33.
float face_box_overlap(const FaceInfo &a, const FaceInfo &b) {
    const float iw = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1) + 1.0f);
    const float ih = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1) + 1.0f);
    const float inter = iw * ih;
    const float area_a = (a.x2 - a.x1 + 1.0f) * (a.y2 - a.y1 + 1.0f);
    const float area_b = (b.x2 - b.x1 + 1.0f) * (b.y2 - b.y1 + 1.0f);
    return inter / (area_a + area_b - inter);
}

// Reorders candidates and clears valid on the suppressed ones, so the caller's array is used up.
// Both faces and raw_boxes need room for max_kept entries; the return value says how many were
// filled.
int face_sort_and_suppress(FaceInfo *candidates, int count, float thresh, CFaceInfo *faces,
                           CFaceInfo *raw_boxes, int max_kept, bool copy_landmark_scores) {
    if (count <= 0 || max_kept <= 0)
        return 0;
    // A stable order keeps equal scores as decoded, so results repeat exactly.
    std::stable_sort(candidates, candidates + count,
                     [](const FaceInfo &a, const FaceInfo &b) { return a.score > b.score; });
    int kept = 0;
    for (int i = 0; i < count && kept < max_kept; ++i) {
        FaceInfo &c = candidates[i];
        if (!c.valid)
            continue;
        CFaceInfo &f = faces[kept];
        f.x1 = c.x1;
        f.y1 = c.y1;
        f.x2 = c.x2;
        f.y2 = c.y2;
        memcpy(f.landmark_x, c.landmark_x, sizeof(f.landmark_x));
        memcpy(f.landmark_y, c.landmark_y, sizeof(f.landmark_y));
        if (copy_landmark_scores)
            memcpy(f.landmark_score, c.landmark_score, sizeof(f.landmark_score));
        f.score = c.score;
        // Same index as faces, so the box as decoded can still be found after squareBox has
        // changed the other copy.
        raw_boxes[kept].x1 = c.x1;
        raw_boxes[kept].y1 = c.y1;
        raw_boxes[kept].x2 = c.x2;
        raw_boxes[kept].y2 = c.y2;
        ++kept;
        // Earlier entries were already kept or dropped, so only lower or equal scores remain to be
        // tested. An overlap equal to the threshold survives.
        for (int j = i + 1; j < count; ++j)
            if (candidates[j].valid && face_box_overlap(c, candidates[j]) > thresh)
                candidates[j].valid = 0;
    }
    return kept;
}

namespace {

// Grows the shorter side about the centre. A box x 30..70, y 20..80 has half = 30 and becomes x
// 20..80. Clamping to the image comes last, so a box at the border may end up not square.
void Square(CFaceInfo *faces, int32_t count, int width, int height) {
    for (int32_t i = 0; i < count; ++i) {
        CFaceInfo &f = faces[i];
        const float w = f.x2 - f.x1, h = f.y2 - f.y1;
        const float cx = f.x1 + w / 2, cy = f.y1 + h / 2;
        const float half = std::max(w, h) / 2;
        f.x1 = cx - half > 0 ? cx - half : 0.0f;
        f.y1 = cy - half > 0 ? cy - half : 0.0f;
        f.x2 = std::min(static_cast<float>(width - 1), cx + half);
        f.y2 = std::min(static_cast<float>(height - 1), cy + half);
    }
}

}  // namespace

void squareBox(CFaceInfo *faces, int32_t count) {
    const center_face_globals_t g = center_face_globals();
    Square(faces, count, g.input_w, g.input_h);
}

void squareBox(face_detect_network_t *net, CFaceInfo *faces, int32_t count) {
    Square(faces, count, net->input_w, net->input_h);
}
