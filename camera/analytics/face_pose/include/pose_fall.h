// Fall judgement of pose nodes: torso and leg lean from the vertical, per
// track smoothed over frames and watched for fast growth.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_pose.h"

// Frame-rate counter of a handle; the wall clock comes from pose_now_ns.
struct FPSCounter {
    int32_t frame_count = 0;
    float fps = 0.0f;
    int64_t last_time = 0;  // ns
};

struct fall_rate_t {
    float torso_angle = 0.0f;
    float reserved = 0.0f;
    float leg_angle = 0.0f;
    int64_t frame_index = 0;
};

struct pose_fall_node_t {
    fall_rate_t rate;  // smoothed angles and the frame of their last update
    int32_t track_id = 0;
    int32_t fast_count = 0;  // fast-motion frames since the last alarm
    int32_t reserved[4] = {};
};

class PoseFallDetector {
public:
    void pose_detect_fall(const cv::Mat &frame, std::vector<qvo_iva_pose_node_t> &nodes, FPSCounter &fps,
                          float sensitivity);
    static float cal_3points_angle(cv::Point p1, cv::Point p2, cv::Point p3);
    void cal_tempory_pose_angle(const body_keypoints *kp, fall_rate_t &rate) const;
    void cal_pose_fall_rate(const body_keypoints *kp, fall_rate_t &current, const fall_rate_t &previous,
                            int frame_height, float fps, float (*rates)[2]) const;
    int is_node_in_buf(int track_id, int &index) const;
    int create_node_buf(qvo_iva_pose_node_t &node);
    // kp is the head of a node: its track id is read from the node.
    int create_node_buf_helper(const body_keypoints *kp);

    std::vector<pose_fall_node_t> fall_nodes;
    int64_t frame_index = 0;
    float torso_base = 20.0f;
    float leg_base = 40.0f;
};

// Wall clock of the frame-rate counters in ns; tests replace it (nullptr
// restores the real one).
using pose_clock_fn = int64_t (*)();
void pose_set_clock(pose_clock_fn clock);
int64_t pose_now_ns();
