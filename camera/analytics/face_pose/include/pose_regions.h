// What one pose detection does between the network and the caller: crop
// regions (fixed polygon or around the previous person), node conversion
// into frame pixels, and tracking with re-identification.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "pose_types.h"
#include "qvo_iva_pose.h"

struct pose_nn_struct;

// ---- crop regions ----

// Keys "y_min", "x_min", "y_max", "x_max", "height", "width": fractions of
// the frame height (y) and width (x), possibly outside 0..1.
using pose_region_t = std::map<std::string, float>;

cv::Rect get_region_boundingbox(const std::vector<cv::Point> &points);
// A view of the rectangle cut to the image; empty when nothing is left.
cv::Mat crop_image_from_region(cv::Mat &image, cv::Rect &rect);
pose_region_t dynamic_init_crop_region(int frame_height, int frame_width);
bool torso_visible(const qvo_iva_pose_node_t &node);
void determine_torso_and_body_range(const qvo_iva_pose_node_t &node,
                                    std::map<std::string, std::vector<float>> &targets, float center_y,
                                    float center_x, std::vector<float> &ranges);
pose_region_t dynamic_determine_crop_region(const qvo_iva_pose_node_t &node, int frame_height,
                                            int frame_width);
cv::Rect dynamic_region_2_fixed(const cv::Mat &frame, pose_region_t &region);
float dynamic_crop_and_resize_image(cv::Mat &frame, cv::Mat &net_image, pose_region_t &region, int &pad_left,
                                    int &pad_top, int &offset_x, int &offset_y, int input_width,
                                    int input_height);

// ---- node conversion ----

void cvt_detection_to_nodes(POSE_HVQ::PoseDetections &detections, float pose_score_thresh,
                            float detect_score_thresh, int detect_size_thresh, float scale, int pad_top,
                            int pad_left, const cv::Rect &offset, std::vector<qvo_iva_pose_node_t> &nodes);
body_keypoints *gen_head_top(body_keypoints *kp);

// ---- tracking ----

// Overlap of a and b over the area of a.
float iou_calculate(const cv::Rect2d &a, const cv::Rect2d &b);
void pose_tracking_process(pose_nn_struct *registry, std::vector<qvo_iva_pose_node_t> &nodes, cv::Mat &frame);
