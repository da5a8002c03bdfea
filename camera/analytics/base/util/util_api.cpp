// Exported forms of the utilities: arguments by value, the work in the
// inner functions.
#include "iva_util.h"
#include "qvo_iva_util.h"

// Forwards each geometry, cover and motion call to its inner function and returns that result
// unchanged. Passing a cv::Mat by value copies only its header, so the pixels stay shared with the
// caller, while point vectors are copied whole. The image quality calls at the end forward
// nothing.
int qvo_iva_util_line_and_line_intersection(std::vector<cv::Point2d> line1, std::vector<cv::Point2d> line2) {
    return iva_util_line_and_line_intersection(line1, line2);
}

int qvo_iva_util_line_rect_intersection(std::vector<cv::Point2d> line, cv::Rect rect) {
    return iva_util_line_rect_intersection(line, rect);
}

int qvo_iva_util_rect_and_rect_intersection(cv::Mat frame, cv::Rect box, cv::Rect area) {
    return iva_util_rect_and_rect_intersection(frame, box, area);
}

int qvo_iva_util_rect_and_irregular_polygon_intersection(cv::Mat frame, cv::Rect box,
                                                         std::vector<cv::Point2d> polygon) {
    return iva_util_rect_and_irregular_polygon_intersection(frame, box, polygon);
}

int qvo_iva_util_video_coverd_and_blur_detect(cv::Mat frame, float threshold) {
    return iva_util_video_coverd_and_blur_detect(frame, threshold);
}

// `boxes` is a reference, unlike the other arguments, because the found rectangles go back to the
// caller through it.
int qvo_iva_util_move_object_detect(cv::Mat frame, std::vector<cv::Rect> &boxes, cv::Rect roi, int threshold,
                                    int kernel) {
    return iva_util_move_object_detect(frame, boxes, roi, threshold, kernel);
}

// The three quality calls hold no state, so they can run in any order.
int qvo_iva_image_quality_init(void) {
    return 0;
}

int qvo_iva_image_quality_detect(void) {
    return 0;
}

void qvo_iva_image_quality_deinit(void) {}
