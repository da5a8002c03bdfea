// Body-pose vocabulary shared by the pose decoders and the pose family: the
// seventeen keypoints (COCO person order), their name map and similarity
// sigmas, and the records every decoder fills.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

constexpr int kPoseKeypointNum = 17;

// Names by index; left and right are the person's own sides.
extern const char *const pose_keypoint_names[kPoseKeypointNum];
// Name to index, built while the library is loaded and never changed.
extern const std::map<std::string, int32_t> pose_keypoint_index;
// Per-keypoint sigmas of the keypoint similarity (already divided by 10).
extern const float pose_keypoint_sigmas[kPoseKeypointNum];

namespace POSE_HVQ {

// One person. keypoints: 3 x 17 float, column k = keypoint k, rows y, x
// (input pixels) and score. Copies share the matrix data.
struct OnePoseRet {
    cv::Mat keypoints;
    float box_y1 = 0.0f;
    float box_x1 = 0.0f;
    float box_y2 = 0.0f;
    float box_x2 = 0.0f;
    float score = 0.0f;
};

// All persons of one run; only the first `count` poses are valid.
struct PoseDetections {
    int32_t count = 0;
    std::vector<OnePoseRet> poses;
};

}  // namespace POSE_HVQ
