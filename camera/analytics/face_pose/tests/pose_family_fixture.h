// Fixtures of the pose family: a multi-person model that sees one standing
// person (or several), the one-feature re-identification model, parameter
// records pointing at the test's model folder, and hand-made nodes.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pose_family.h"
#include "pose_fixture.h"
#include "qvo_iva_pose.h"

namespace posetest {

// Vertical cell offsets of the 17 keypoints from the centre cell, in
// quarter cells (the regression scale): head above, ankles below.
constexpr int8_t kStandDy[17] = {-24, -26, -26, -24, -24, -16, -16, -8, -8, 0, 0, 0, 0, 12, 12, 24, 24};

// One standing person at centre cell (y, x) with a box of h x w cells.
inline void PlaceStanding(OutputSet &s, int y, int x, int h = 16, int w = 8) {
    s.planes[5].At(0, y, x) = 50;                          // centre 0.5
    s.planes[1].At(0, y, x) = static_cast<int8_t>(2 * h);  // sizes at scale 0.5
    s.planes[1].At(1, y, x) = static_cast<int8_t>(2 * w);
    for (int k = 0; k < 17; ++k) {
        s.planes[4].At(2 * k, y, x) = kStandDy[k];
        // Left points to the image right by one cell, right points to the left.
        s.planes[4].At(2 * k + 1, y, x) = static_cast<int8_t>(k == 0 ? 0 : (k % 2 ? 4 : -4));
        s.planes[2].At(k, y, x) = 60;  // keypoint score 3.0
    }
}

inline vontuk::ModelBuilder PersonsModel(const std::vector<std::pair<int, int>> &centres) {
    OutputSet s = MvmOutputs();
    for (auto [y, x] : centres)
        PlaceStanding(s, y, x);
    return CentreModel(s, 512, 288);
}

// Every crop is described by the same unit feature.
inline vontuk::ModelBuilder ReidModel() {
    std::vector<float> feature(256, 0.0f);
    feature[0] = 1.0f;
    vontuk::ModelBuilder reid;
    vontuk::TensorSpec out;
    out.channels = 256;
    out.packed_format = NN_TENSOR_FLOAT32;
    reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
    return reid;
}

inline qvo_iva_pose_param_t PoseParam(int mode = 0, int tracking = 0, int fall = 0) {
    qvo_iva_pose_param_t p;
    p.detect_mode = mode;
    p.tracking_enable = tracking;
    p.fall_det_enable = fall;
    snprintf(p.model_path, sizeof(p.model_path), "%s", nntest::kModelDir);
    return p;
}

// A node with the given keypoints (index, x, y, score) and box.
inline qvo_iva_pose_node_t MakeNode(const std::vector<std::vector<float>> &points, cv::Rect2d box = {},
                                    int track_id = -1, float score = 1.0f) {
    qvo_iva_pose_node_t n;
    for (const auto &p : points) {
        body_keypoints &k = n.keypoints[static_cast<int>(p[0])];
        k.x = static_cast<int>(p[1]);
        k.y = static_cast<int>(p[2]);
        k.score = p[3];
    }
    n.box = box;
    n.track_id = track_id;
    n.score = score;
    return n;
}

}  // namespace posetest
