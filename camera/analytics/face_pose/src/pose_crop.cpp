// Crop regions of a pose detection: the bounding rectangle of a fixed
// polygon, and the dynamic square around the hips of the previous person
// (or around the whole frame when there is none).
#include <algorithm>
#include <cmath>

#include "pose_regions.h"
#include "pose_util.h"
#include "qvo_iva_image.h"

namespace {

// Derives the crop for the pose network from the previous person's keypoints. A square around the
// hip midpoint is used when the torso is visible and the square is not too large, otherwise a
// square around the whole frame. The region travels as a map of fractions of frame height and
// width, which may lie below 0 or above 1. It is turned into pixels and clipped to the frame only
// just before the crop is cut and resized.
constexpr float kScoreBound = 0.2f;
// Margins on the farthest distance from the hip centre, for the torso points and for all scored
// points.
constexpr float kTorsoFactor = 1.9f;
constexpr float kBodyFactor = 1.2f;

float Score(const qvo_iva_pose_node_t &node, const char *name) {
    return node.keypoints[pose_keypoint_index.at(name)].score;
}

}  // namespace

// The right and bottom edges are exclusive: points (10,20) and (30,50) give a 20 x 30 rectangle
// that leaves out column 30 and row 50.
cv::Rect get_region_boundingbox(const std::vector<cv::Point> &points) {
    if (points.empty())
        return cv::Rect();
    int x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (const cv::Point &p : points) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// The result shares its pixels with image, so writing to it changes the frame. A rectangle at x =
// -10 with width 50 keeps columns 0 to 39; one without overlap gives an empty Mat.
cv::Mat crop_image_from_region(cv::Mat &image, cv::Rect &rect) {
    const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    const int w = std::min(image.cols, rect.x + rect.width) - x0;
    const int h = std::min(image.rows, rect.y + rect.height) - y0;
    if (w <= 0 || h <= 0 || x0 >= image.cols || y0 >= image.rows)
        return cv::Mat();
    return image(cv::Rect(x0, y0, w, h));
}

// The longer frame side becomes the side of the square. For 1920 x 1080 the height is 1.778, with
// y_min -0.389 and y_max 1.389, while x runs from 0 to 1. Both dimensions must be non-zero.
pose_region_t dynamic_init_crop_region(int frame_height, int frame_width) {
    const double H = frame_height, W = frame_width;
    float box_h, box_w, y_min, x_min;
    if (W > H) {
        box_h = static_cast<float>(W / H);
        box_w = 1.0f;
        y_min = static_cast<float>((H * 0.5 - W * 0.5) / H);
        x_min = 0.0f;
    } else {
        box_h = 1.0f;
        box_w = static_cast<float>(H / W);
        y_min = 0.0f;
        x_min = static_cast<float>((W * 0.5 - H * 0.5) / W);
    }
    return {{"y_min", y_min},         {"x_min", x_min},  {"y_max", y_min + box_h},
            {"x_max", x_min + box_w}, {"height", box_h}, {"width", box_w}};
}

// One hip and one shoulder are enough, and they may be on opposite sides.
bool torso_visible(const qvo_iva_pose_node_t &node) {
    return (Score(node, "left_hip") > kScoreBound || Score(node, "right_hip") > kScoreBound) &&
           (Score(node, "left_shoulder") > kScoreBound || Score(node, "right_shoulder") > kScoreBound);
}

// Targets hold {y, x}, and ranges come out as torso y, torso x, body y, body x. Every keypoint
// name must already be in targets: operator[] would add an empty vector, and t[0] would then read
// past its end.
void determine_torso_and_body_range(const qvo_iva_pose_node_t &node,
                                    std::map<std::string, std::vector<float>> &targets, float center_y,
                                    float center_x, std::vector<float> &ranges) {
    float torso_y = 0.0f, torso_x = 0.0f, body_y = 0.0f, body_x = 0.0f;
    for (const char *name : {"left_shoulder", "right_shoulder", "left_hip", "right_hip"}) {
        const std::vector<float> &t = targets[name];
        torso_y = std::max(torso_y, std::fabs(center_y - t[0]));
        torso_x = std::max(torso_x, std::fabs(center_x - t[1]));
    }
    for (const auto &kv : pose_keypoint_index) {
        if (node.keypoints[kv.second].score < kScoreBound)
            continue;
        const std::vector<float> &t = targets[kv.first];
        body_y = std::max(body_y, std::fabs(center_y - t[0]));
        body_x = std::max(body_x, std::fabs(center_x - t[1]));
    }
    ranges = {torso_y, torso_x, body_y, body_x};
}

pose_region_t dynamic_determine_crop_region(const qvo_iva_pose_node_t &node, int frame_height,
                                            int frame_width) {
    std::map<std::string, std::vector<float>> targets;
    for (const auto &kv : pose_keypoint_index)
        targets[kv.first] = {static_cast<float>(node.keypoints[kv.second].y),
                             static_cast<float>(node.keypoints[kv.second].x)};
    if (!torso_visible(node))
        return dynamic_init_crop_region(frame_height, frame_width);
    const float H = static_cast<float>(frame_height), W = static_cast<float>(frame_width);
    const float cy = (targets["left_hip"][0] + targets["right_hip"][0]) * 0.5f;
    const float cx = (targets["left_hip"][1] + targets["right_hip"][1]) * 0.5f;
    std::vector<float> r;
    determine_torso_and_body_range(node, targets, cy, cx, r);
    // Shoulders 200 pixels above the hips ask for 380 and ankles 400 below for 480, so half
    // becomes 480.
    float half = std::max({r[1] * kTorsoFactor, r[0] * kTorsoFactor, r[2] * kBodyFactor, r[3] * kBodyFactor});
    // Nothing is gained beyond the farthest frame edge. With the hips at (300, 500) in 1920 x 1080
    // the cap is 1620; a half still above 960 falls back to the whole frame.
    half = std::min(half, std::max({cx, W - cx, cy, H - cy}));
    if (half > static_cast<float>(std::max(frame_width, frame_height) / 2))
        return dynamic_init_crop_region(frame_height, frame_width);
    const float corner_y = cy - half, corner_x = cx - half, side = 2.0f * half;
    const float y_min = corner_y / H, x_min = corner_x / W;
    const float y_max = (corner_y + side) / H, x_max = (corner_x + side) / W;
    return {{"y_min", y_min}, {"x_min", x_min},          {"y_max", y_max},
            {"x_max", x_max}, {"height", y_max - y_min}, {"width", x_max - x_min}};
}

// Clips to the frame: the whole-frame square of a 1920 x 1080 image comes back as exactly that
// image. A region wholly outside yields a width or height of zero or less, which
// crop_image_from_region turns into an empty Mat.
cv::Rect dynamic_region_2_fixed(const cv::Mat &frame, pose_region_t &region) {
    const float W = static_cast<float>(frame.cols), H = static_cast<float>(frame.rows);
    const int y0 = std::max(posedec::SatTrunc(H * region["y_min"]), 0);
    const int x0 = std::max(posedec::SatTrunc(W * region["x_min"]), 0);
    const int y1 = posedec::SatTrunc(H * region["y_max"]);
    const int x1 = posedec::SatTrunc(W * region["x_max"]);
    region["width"];
    region["height"];
    return cv::Rect(x0, y0, std::min(x1, frame.cols) - x0, std::min(frame.rows, y1) - y0);
}

float dynamic_crop_and_resize_image(cv::Mat &frame, cv::Mat &net_image, pose_region_t &region, int &pad_left,
                                    int &pad_top, int &offset_x, int &offset_y, int input_width,
                                    int input_height) {
    cv::Rect rect = dynamic_region_2_fixed(frame, region);
    cv::Mat crop = crop_image_from_region(frame, rect);
    if (crop.empty()) {
        // A previous person of no extent gives a square of side 0: use the
        // whole frame rather than feed the network nothing.
        rect = cv::Rect(0, 0, frame.cols, frame.rows);
        crop = frame;
    }
    pad_left = 0;
    pad_top = 0;
    // Taken after the fallback above, so the offsets belong to the crop that is really resized.
    offset_x = rect.x;
    offset_y = rect.y;
    return qvo_resize(crop, net_image, input_width, input_height, 1, 1, 127);
}
