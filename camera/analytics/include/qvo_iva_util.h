/*
 * libqvo_iva_cv: geometry and scene utilities in frame pixel coordinates.
 * A line is a vector of exactly two points; a polygon is closed from its last
 * point back to the first. Arguments are taken by value (the boxes of the
 * moving-object finder are its output).
 */
#ifndef QVO_IVA_UTIL_H
#define QVO_IVA_UTIL_H

#include <vector>

#include <opencv2/core.hpp>

extern "C" {

// 1 when the segments cross strictly (touching and collinear overlap: 0).
int qvo_iva_util_line_and_line_intersection(std::vector<cv::Point2d> line1, std::vector<cv::Point2d> line2);
// 1 when the segment lies inside the rectangle or crosses its border.
int qvo_iva_util_line_rect_intersection(std::vector<cv::Point2d> line, cv::Rect rect);
// 1 when the bottom edge of `box` (where an object stands) meets `area`.
int qvo_iva_util_rect_and_rect_intersection(cv::Mat frame, cv::Rect box, cv::Rect area);
// 1 when more than POLY_INTERSECT_PERCENT (default 20) per cent of the box
// lies inside the polygon.
int qvo_iva_util_rect_and_irregular_polygon_intersection(cv::Mat frame, cv::Rect box,
                                                         std::vector<cv::Point2d> polygon);
// 2 covered (or empty frame), 1 blurred, 0 normal.
int qvo_iva_util_video_coverd_and_blur_detect(cv::Mat frame, float threshold);
// Boxes of what moved since the previous call that meet `roi`. The
// background is process-wide: one caller, on one thread, at a time.
int qvo_iva_util_move_object_detect(cv::Mat frame, std::vector<cv::Rect> &boxes, cv::Rect roi, int threshold,
                                    int kernel);

int qvo_iva_image_quality_init(void);
int qvo_iva_image_quality_detect(void);
void qvo_iva_image_quality_deinit(void);
}

#endif
