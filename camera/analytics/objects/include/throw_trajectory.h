/*
 * Thrown-object internals: the least-squares polynomial fit, one candidate
 * trajectory with its judgement, and the candidate boxes of a foreground
 * mask, which tests drive one by one.
 */
#ifndef THROW_TRAJECTORY_H
#define THROW_TRAJECTORY_H

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "hungarian_algorithm.h"
#include "iva_cve.h"
#include "qvo_iva_throw.h"

// Coefficients a0 .. a_order (constant first) of the least-squares
// polynomial through (x, y), from the normal equations in float. Fewer
// points than order + 1, lengths that differ or order 0 give order + 1
// zeros, said on standard output.
std::vector<float> FitterLeastSquareMethod(const std::vector<float> &x, const std::vector<float> &y,
                                           uint8_t order);

// One candidate trajectory: the boxes matched to it frame by frame.
class LineProp {
public:
    // Reads the THROW_ trajectory tunables.
    LineProp(int32_t width, int32_t height, const std::vector<cv::Rect_<int>> &boxes, int64_t start_time,
             int32_t min_points);
    LineProp(const LineProp &) = default;
    LineProp &operator=(const LineProp &) = default;
    ~LineProp() = default;

    void add_point(const cv::Rect_<int> &box, int64_t timestamp);
    // Squared distance of a new box corner to the path, max_dist2 when it does not fit.
    int32_t get_dist(int32_t x, int32_t y, int64_t timestamp);
    // 0 collecting, 1 confirmed, -1 too few points, -2 rejected.
    int32_t update();

    int32_t cal_x_diff() const;
    int32_t cal_y_diff() const;
    int32_t check_down() const;
    static std::vector<int32_t> get_nosame_list(const std::vector<cv::Rect_<int>> &boxes);
    static int32_t count_same_freq(const std::vector<int32_t> &indices,
                                   const std::vector<cv::Rect_<int>> &boxes);
    static int32_t count_skip_freq(const std::vector<int32_t> &frames);
    static float cal_loss(const std::vector<float> &t, const std::vector<float> &v, float a0, float a1,
                          float a2);
    static float value_to_score(double a, double b, double c);
    static float find_min(const std::vector<float> &v);
    static float find_max(const std::vector<float> &v);
    static int32_t find_index(const std::vector<float> &v, float x);
    static double get_mean(const std::vector<float> &v);
    static double get_var(const std::vector<float> &v, double mean);

    int32_t width, height;
    std::vector<cv::Rect_<int>> rects;
    int64_t start_time;
    int32_t max_dist2;
    int32_t min_dy, max_dy;
    int32_t max_dx;
    int32_t updates;
    int32_t last_frame;
    int32_t max_lost;
    int32_t min_points;
    std::vector<int32_t> frames;
    int32_t total_height;
    int32_t max_step_x, max_step_y;
    bool falling;
    std::vector<float> times;
    std::vector<float> xs, ys;

private:
    // Index of the path's highest point (the last one holding the smallest y).
    size_t top_index() const;
};

// A float limit truncated toward zero, as the family computes its limits,
// saturated to the int32 range (0 for not-a-number): tunables and records
// far out of range give extreme limits, not undefined conversions.
int32_t iva_throw_trunc(float v);

// The sort order of the open trajectories: more boxes first.
bool check_line_prop(const LineProp &a, const LineProp &b);

// Squared pixel distance for a percentage of the 960 x 540 diagonal, and a
// box area for millionths of the frame, both truncated as the family does.
int32_t iva_throw_pdist2(int32_t percent);
int32_t iva_throw_area(int32_t ppm);

// Candidate boxes of a foreground mask: bounding rectangles of the outer
// contours with min_area < area < max_area, a box whose top-left corner lies
// closer than min_dist2 (squared) to a kept one dropped.
std::vector<cv::Rect_<int>> iva_throw_candidates(const cv::Mat &mask, int32_t min_area, int32_t max_area,
                                                 int32_t min_dist2);

// The detection context behind a handle.
struct throw_detect_ctx_t {
    std::vector<LineProp> throw_td_lines;
    std::unique_ptr<HungarianAlgorithm> throw_td_hungarian;
    std::unique_ptr<IVA_CVE_GMM_INFO_T> throw_td_gmm;
    std::unique_ptr<int64_t> throw_td_lastt;
    std::unique_ptr<uint8_t> throw_td_first;
    std::unique_ptr<qvo_iva_throw_param_t> throw_td_param;
    std::unique_ptr<IVA_CVE_ERODE_DILATE_INFO_T> throw_td_ed;
    cv::Mat throw_td_grey;  // the grey frame of three-channel input, reused
};

#endif
