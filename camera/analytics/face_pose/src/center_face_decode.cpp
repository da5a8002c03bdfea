// Center-face decoding: a stride-4 heat map with box scale, centre offset and
// landmark maps, 8-bit planar (hardware types 0 and 1) or interleaved (2).
#include <algorithm>
#include <cmath>
#include <mutex>

#include "face_detect.h"

namespace {

// Held for the whole copy in both accessors, so a reader cannot see a half-written record.
std::mutex g_globals_mutex;
center_face_globals_t g_globals = {512, 288, 0.7f, 0.3f};

// Appends to candidates from *count onwards and never resets it, so the caller sets the starting
// value. A null pointer leaves everything untouched.
template <class T, bool kInterleaved>
void Decode(const T *heat, float heat_scale, int32_t heat_zp, const T *scale, float scale_scale,
            int32_t scale_zp, const T *offset, float offset_scale, int32_t offset_zp, const T *landmark,
            float landmark_scale, int32_t landmark_zp, FaceInfo *candidates, int32_t *count,
            float score_thresh, uint32_t dim0, uint32_t dim1, uint32_t dim2) {
    if (heat == nullptr || scale == nullptr || offset == nullptr || landmark == nullptr ||
        candidates == nullptr || count == nullptr)
        return;
    // One copy serves the whole run, so a concurrent center_face_set_globals cannot change the
    // clamping bounds between two boxes.
    const center_face_globals_t g = center_face_globals();
    const float in_w = static_cast<float>(g.input_w), in_h = static_cast<float>(g.input_h);
    const size_t rows = dim1, cols = kInterleaved ? dim2 : dim0, n = rows * cols;
    // Moves the threshold into quantised units to spare a multiplication per cell; this needs a
    // positive scale. For 0.5 and a scale of 1/256 the limit is 128, so with zero point 0 a raw
    // 129 passes and 128 does not.
    const float heat_limit = score_thresh / heat_scale;
    // Channel ch of cell i in a tensor of `channels` channels.
    auto at = [n](const T *t, size_t channels, size_t ch, size_t i) {
        // With n = 9216, channel 3 of cell 7 in a 10-channel tensor is element 73 interleaved and
        // 27655 planar.
        return static_cast<float>(kInterleaved ? t[i * channels + ch] : t[ch * n + i]);
    };
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < cols; ++c) {
            const size_t i = r * cols + c;
            const float h = at(heat, 1, 0, i) - static_cast<float>(heat_zp);
            // The negated test also skips the cell when the limit is NaN, as from 0 / 0.
            if (!(h > heat_limit))
                continue;
            // Checked before the write to stay inside the array. Once it is full, the cells kept
            // are the first in row order, whatever their scores.
            if (*count >= kCenterFaceMaxCandidates)
                return;
            // Sizes are stored as logarithms in units of the stride: 0 gives 4 pixels, 2 gives
            // about 29.6. Channel 0 is vertical and channel 1 horizontal, here and in the offsets.
            const float bh = 4.0f * std::exp((at(scale, 2, 0, i) - scale_zp) * scale_scale);
            const float bw = 4.0f * std::exp((at(scale, 2, 1, i) - scale_zp) * scale_scale);
            const float oy = (at(offset, 2, 0, i) - offset_zp) * offset_scale;
            const float ox = (at(offset, 2, 1, i) - offset_zp) * offset_scale;
            FaceInfo &d = candidates[*count];
            // For c = 10, ox = 0.2 and bw = 20 the centre is 10.7 * 4 = 42.8, so x1 = 32.8 and x2
            // = 52.8.
            d.x1 = std::min(std::max((c + ox + 0.5f) * 4.0f - bw / 2, 0.0f), in_w);
            d.y1 = std::min(std::max((r + oy + 0.5f) * 4.0f - bh / 2, 0.0f), in_h);
            d.x2 = std::min(in_w, d.x1 + bw);
            d.y2 = std::min(in_h, d.y1 + bh);
            // Landmarks are fractions of the box size from its top-left corner, y before x in each
            // pair: with x1 = 32.8 and bw = 20, 0.3 lands at 38.8. They are not clamped to the
            // input.
            for (size_t k = 0; k < 5; ++k) {
                d.landmark_x[k] = d.x1 + (at(landmark, 10, 2 * k + 1, i) - landmark_zp) * landmark_scale * bw;
                d.landmark_y[k] = d.y1 + (at(landmark, 10, 2 * k, i) - landmark_zp) * landmark_scale * bh;
            }
            d.score = h * heat_scale;
            d.valid = 1;
            ++*count;
        }
    }
}

}  // namespace

center_face_globals_t center_face_globals() {
    std::lock_guard<std::mutex> lock(g_globals_mutex);
    return g_globals;
}

void center_face_set_globals(const center_face_globals_t &g) {
    std::lock_guard<std::mutex> lock(g_globals_mutex);
    g_globals = g;
}

extern "C" {

// Planar layout: dim0 is the width, dim1 the height, and dim2 goes unused.
void decode_u8(const uint8_t *heat, float heat_scale, int32_t heat_zp, const uint8_t *scale,
               float scale_scale, int32_t scale_zp, const uint8_t *offset, float offset_scale,
               int32_t offset_zp, const uint8_t *landmark, float landmark_scale, int32_t landmark_zp,
               FaceInfo *candidates, int32_t *count, float score_thresh, uint32_t dim0, uint32_t dim1,
               uint32_t dim2, uint32_t /*dim3*/) {
    Decode<uint8_t, false>(heat, heat_scale, heat_zp, scale, scale_scale, scale_zp, offset, offset_scale,
                           offset_zp, landmark, landmark_scale, landmark_zp, candidates, count, score_thresh,
                           dim0, dim1, dim2);
}

// Interleaved layout: dim1 is the height, dim2 the width, and dim0 goes unused.
void decode_i8(const int8_t *heat, float heat_scale, int32_t heat_zp, const int8_t *scale, float scale_scale,
               int32_t scale_zp, const int8_t *offset, float offset_scale, int32_t offset_zp,
               const int8_t *landmark, float landmark_scale, int32_t landmark_zp, FaceInfo *candidates,
               int32_t *count, float score_thresh, uint32_t dim0, uint32_t dim1, uint32_t dim2,
               uint32_t /*dim3*/) {
    Decode<int8_t, true>(heat, heat_scale, heat_zp, scale, scale_scale, scale_zp, offset, offset_scale,
                         offset_zp, landmark, landmark_scale, landmark_zp, candidates, count, score_thresh,
                         dim0, dim1, dim2);
}

}  // extern "C"
