// The keypoint table of the pose side.
#include "pose_types.h"

// Position is the keypoint number, shared by the name map and the sigmas below, so any reordering
// must change both tables.
const char *const pose_keypoint_names[kPoseKeypointNum] = {
    "nose",           "left_eye",   "right_eye",   "left_ear",   "right_ear",   "left_shoulder",
    "right_shoulder", "left_elbow", "right_elbow", "left_wrist", "right_wrist", "left_hip",
    "right_hip",      "left_knee",  "right_knee",  "left_ankle", "right_ankle"};

const std::map<std::string, int32_t> pose_keypoint_index = [] {
    std::map<std::string, int32_t> m;
    // Numbers come from table position, so "left_wrist" maps to 9.
    for (int32_t k = 0; k < kPoseKeypointNum; ++k)
        m.emplace(pose_keypoint_names[k], k);
    return m;
}();

// Indexed like the names; compute_oks2 doubles and squares each value.
const float pose_keypoint_sigmas[kPoseKeypointNum] = {0.026f, 0.025f, 0.025f, 0.035f, 0.035f, 0.079f,
                                                      0.079f, 0.072f, 0.072f, 0.062f, 0.062f, 0.107f,
                                                      0.107f, 0.087f, 0.087f, 0.089f, 0.089f};
