// Face boxes in frame coordinates, the distance estimate, and the forehead
// point derived from the 106 fine landmarks.
#include "face_geometry.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qvo_iva_image.h"
#include "qvo_iva_measure.h"

namespace {

// One axis of a box scaled to the frame: start at least 0, end at most
// limit; returns the length.
void ScaleAxis(float lo, float hi, float s, float limit, float *start, float *length) {
    // Scales first and clamps afterwards, so the limit is in frame pixels and not in detector
    // pixels.
    float x = lo * s;
    if (x < 0)
        x = 0;
    // The end is worked out from the unclamped start, so cutting the start shortens the box
    // instead of shifting it. With lo = -10, hi = 50 and s = 2 the start becomes 0, the end is -20
    // + 120 = 100, and the length is 100, not 120.
    float end = lo * s + (hi - lo) * s;
    if (end > limit)
        end = limit;
    *start = x;
    *length = end - x;
}

bool Inside(const cv::Rect2f &r, float max_x, float max_y) {
    return !(r.x < 0 || r.x + r.width > max_x || r.y < 0 || r.y + r.height > max_y);
}

}  // namespace

float iva_face_detect_img_get(const cv::Mat &frame, cv::Mat &out, int width, int height) {
    return qvo_resize(frame, out, width, height, 1, 1, 127);
}

// Widens the box by a fifth on each side, hence 1.4 times the size. When the left or top margin is
// cut at 0 the size is not reduced, so the box reaches further the other way: x = 10 and width 100
// give 0 to 140, where an uncut margin would end at 130.
cv::Rect2f face_crop_rect(const cv::Rect2f &face, int frame_width, int frame_height) {
    const float x = std::max(0.0f, face.x - 0.2f * face.width);
    const float y = std::max(0.0f, face.y - 0.2f * face.height);
    const float w = std::min(1.4f * face.width, static_cast<float>(frame_width) - x);
    const float h = std::min(1.4f * face.height, static_cast<float>(frame_height) - y);
    return {x, y, w, h};
}

// Rebuilds nodes from the detector's last result, with s taking detector coordinates to frame
// coordinates. Old entries are dropped first, so a missing network leaves an empty list. faces and
// raw_boxes are read at the same index and must stay in step.
void iva_face_info_get_base_face(const face_detect_network_t *net, const cv::Mat &frame,
                                 std::vector<qvo_iva_face_node_t> *nodes, float s) {
    std::vector<qvo_iva_face_node_t>().swap(*nodes);
    if (net == nullptr || net->faces == nullptr || net->raw_boxes == nullptr)
        return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    // The last valid pixel position, 639 for a frame 640 wide.
    const float max_x = static_cast<float>(frame.cols - 1), max_y = static_cast<float>(frame.rows - 1);
    for (int i = 0; i < net->face_num; ++i) {
        const CFaceInfo &f = net->faces[i];
        // Written as negated comparisons so that NaN coordinates are refused too.
        if (!(f.x1 < f.x2) || !(f.y1 < f.y2)) {
            puts("The face rect is wrong");
            continue;
        }
        cv::Rect2f face;
        ScaleAxis(f.x1, f.x2, s, max_x, &face.x, &face.width);
        ScaleAxis(f.y1, f.y2, s, max_y, &face.y, &face.height);
        // Keeps nearly square boxes: 90 x 100 passes, 80 x 100 fails because 80 < 85. The test
        // sees the clamped box, so a 100 x 100 face with 20 pixels beyond the frame edge is
        // dropped as well.
        if (static_cast<double>(face.width) < 0.85 * face.height ||
            static_cast<double>(face.height) < 0.85 * face.width || !Inside(face, max_x, max_y))
            continue;
        const CFaceInfo &raw = net->raw_boxes[i];
        cv::Rect2f det;
        ScaleAxis(raw.x1, raw.x2, s, max_x, &det.x, &det.width);
        ScaleAxis(raw.y1, raw.y2, s, max_y, &det.y, &det.height);
        if (!Inside(det, max_x, max_y))
            continue;
        qvo_iva_face_node_t node;
        node.face_rect = face;
        node.score = f.score;
        node.det_rect = det;
        for (int k = 0; k < 5; ++k) {
            // Landmarks are scaled but not clamped, so they may lie outside the frame.
            node.points.x[k] = f.landmark_x[k] * s;
            node.points.y[k] = f.landmark_y[k] * s;
        }
        node.eye_distance =
            std::hypot(node.points.x[0] - node.points.x[1], node.points.y[0] - node.points.y[1]);
        node.point_conf[0] = f.landmark_score[0];
        node.point_conf[1] = f.landmark_score[1];
        node.crop_rect = face_crop_rect(face, frame.cols, frame.rows);
        // The time is taken once before the loop, so faces of one frame share the same stamp.
        node.timestamp[0] = static_cast<int32_t>(now.tv_sec);
        node.timestamp[1] = static_cast<int32_t>(now.tv_usec);
        node.track_id = -1;
        nodes->push_back(std::move(node));
    }
}

float iva_face_evaluate_distance_v3(const face_points_t &p, float focal_length,
                                    const qvo_iva_face_attrib_t &attrib) {
    const double mx = (static_cast<double>(p.x[0]) + p.x[1]) / 2,
                 my = (static_cast<double>(p.y[0]) + p.y[1]) / 2;
    // Pixel distance from the midpoint of points 0 and 1 to point 2; it shrinks as the face moves
    // away.
    const float d = static_cast<float>(std::hypot(p.x[2] - mx, p.y[2] - my));
    float r;
    // With age or gender unknown the length used for the oldest group is taken.
    if (attrib.age < 0 || attrib.gender < 0) {
        r = 5.5f;
    } else if (attrib.gender != 0 && attrib.gender != 1) {
        r = 0.0f;
    } else {
        static const float kLength[6] = {2.0f, 2.5f, 3.0f, 3.5f, 4.5f, 5.5f};
        static const float kLimits[5] = {1, 3, 6, 12, 19};
        // Counts the limits the age exceeds, which is the table index. Age 6 exceeds 1 and 3 but
        // not 6, giving index 2 and 3.0.
        int above = 0;
        for (float limit : kLimits)
            above += attrib.age > limit;
        r = kLength[above];
    }
    // Pinhole relation: real length over pixel length times focal length. With r = 5.5, d = 55 and
    // a focal length of 1000 this gives 100, returned as 1.0. The small term avoids a division by
    // zero when the points coincide.
    const float cm = static_cast<float>(r / (d + 1e-6) * focal_length);
    return static_cast<float>(cm * 0.01);
}

face_line_t lineFromPoints(const cv::Point2f &p, const cv::Point2f &q) {
    face_line_t l;
    // The added 0.0001 keeps a vertical segment from dividing by zero; its slope becomes very
    // large instead.
    l.slope = static_cast<float>(static_cast<double>(p.y - q.y) / (static_cast<double>(p.x - q.x) + 0.0001));
    l.intercept = p.y - l.slope * p.x;
    l.length = std::hypot(p.x - q.x, p.y - q.y);
    return l;
}

// Solves a * x + b = c * x + d, so the slopes must differ. With a = 1, b = 0, c = -1 and d = 4, x
// is 4 / 2 = 2 and y is 2.
cv::Point2f find_intersection(float a, float b, float c, float d) {
    const float x = (d - b) / (a - c);
    return {x, b + a * x};
}

cv::Point2f func(float x, float slope, float intercept) {
    return {x, intercept + slope * x};
}

cv::Point2f point_along(const cv::Point2f &p, const cv::Point2f &q, float slope, float intercept,
                        float length) {
    // Horizontal share of a step of the given length along the line: slope 0.75 and length 5 give
    // 5 / 1.25 = 4, with 3 vertically. Of the two candidates, the one farther from q is returned.
    const float dx = length / std::sqrt(1 + slope * slope);
    const cv::Point2f a = func(p.x - dx, slope, intercept), b = func(p.x + dx, slope, intercept);
    const float da = std::hypot(a.x - q.x, a.y - q.y), db = std::hypot(b.x - q.x, b.y - q.y);
    return da > db ? a : b;
}

void gen_forehead_point(cv::Point2f *out, const std::vector<cv::Point2f> &lm) {
    if (lm.size() <= 105) {
        *out = {0.0f, 0.0f};
        return;
    }
    const face_line_t a = lineFromPoints(lm[72], lm[86]);
    const face_line_t b = lineFromPoints(lm[46], lm[97]);
    const cv::Point2f p = find_intersection(a.slope, a.intercept, b.slope, b.intercept);
    // Starts where the two lines cross and moves 1.6 times the length of segment 72-86 along it,
    // away from point 86.
    const cv::Point2f q = point_along(p, lm[86], a.slope, a.intercept, 1.6f * a.length);
    // Near vertical the slope grows so large that the line form loses precision. The point is then
    // set straight above the midpoint of 46 and 97: midpoint (60, 50) and length 20 give (60, 18),
    // since y grows downwards.
    if (std::fabs(gen_tan(a.slope) - 90.0f) < 5.0f)
        *out = {(lm[46].x + lm[97].x) / 2, (lm[46].y + lm[97].y) / 2 - 1.6f * a.length};
    else
        *out = q;
}
