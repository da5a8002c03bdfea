// Geometry of the face family: fitting a frame into the detector input,
// detector output to face nodes, distance estimate, forehead point.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "face_detect.h"
#include "qvo_iva_face.h"

// Letterboxes `frame` into width x height (top-left, pad 127); the scale
// from detector pixels to frame pixels, -1 on failure.
float iva_face_detect_img_get(const cv::Mat &frame, cv::Mat &out, int width, int height);

// Replaces `nodes` by the detector's kept faces in frame coordinates.
void iva_face_info_get_base_face(const face_detect_network_t *net, const cv::Mat &frame,
                                 std::vector<qvo_iva_face_node_t> *nodes, float scale);

// The snapshot box: the face widened by 0.2 of its size on each side,
// inside the frame.
cv::Rect2f face_crop_rect(const cv::Rect2f &face, int frame_width, int frame_height);

// Metres from the camera, from the nose-to-eyes length.
float iva_face_evaluate_distance_v3(const face_points_t &points, float focal_length,
                                    const qvo_iva_face_attrib_t &attrib);

struct face_line_t {
    float slope;
    float intercept;
    float length;
};
face_line_t lineFromPoints(const cv::Point2f &p, const cv::Point2f &q);
cv::Point2f find_intersection(float a, float b, float c, float d);
cv::Point2f func(float x, float slope, float intercept);
cv::Point2f point_along(const cv::Point2f &p, const cv::Point2f &q, float slope, float intercept,
                        float length);
void gen_forehead_point(cv::Point2f *out, const std::vector<cv::Point2f> &landmarks);
