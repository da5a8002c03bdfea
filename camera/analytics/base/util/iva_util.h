/*
 * Inner forms of the utilities of qvo_iva_util.h, for the families inside
 * the library, and the geometry helpers behind the polygon test.
 */
#ifndef QVO_IVA_UTIL_INNER_H
#define QVO_IVA_UTIL_INNER_H

#include <vector>

#include <opencv2/core.hpp>

struct Line {
    cv::Point2d start;
    cv::Point2d end;
};

int iva_util_line_and_line_intersection(const std::vector<cv::Point2d> &line1,
                                        const std::vector<cv::Point2d> &line2);
int iva_util_line_rect_intersection(const std::vector<cv::Point2d> &line, const cv::Rect &rect);
int iva_util_rect_and_rect_intersection(const cv::Mat &frame, const cv::Rect &box, const cv::Rect &area);
int iva_util_rect_and_irregular_polygon_intersection(const cv::Mat &frame, const cv::Rect &box,
                                                     const std::vector<cv::Point2d> &polygon);
int iva_util_video_coverd_and_blur_detect(const cv::Mat &frame, float threshold);
int iva_util_move_object_detect(const cv::Mat &frame, std::vector<cv::Rect> &boxes, const cv::Rect &roi,
                                int threshold, int kernel);

// Segments that touch or overlap count as intersecting.
bool intersection(const Line &l1, const Line &l2);
bool is_pt_in_polygon(cv::Point2d point, const std::vector<cv::Point2d> &polygon, int count);
// Overlap of two polygons, rasterised at 1/scale, in the caller's pixels.
float get_two_poly_intersection_area(const std::vector<cv::Point2d> &polygon1,
                                     const std::vector<cv::Point2d> &polygon2, int width, int height,
                                     float scale);

float get_cover_score(const cv::Mat &frame);
bool is_image_blurred(const cv::Mat &frame);
void find_edgeless_lines(const cv::Mat &edges, std::vector<cv::Rect> &out, float ratio);

#endif
