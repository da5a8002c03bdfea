// Camera-cover and blur check. Cover: a flat image stays self-similar under
// horizontal shifts, a textured one does not. Blur: whole rows or columns
// without edges at decreasing Canny thresholds.
#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "iva_image_ops.h"
#include "iva_util.h"

// Grades a frame as covered, blurred or usable. The entry point takes the cover score first and
// tests blur only when that score reaches the threshold; both work on the grey image. The score
// compares pixels a and b up to 10 columns apart through ab/(a²+b²), which peaks at 0.5 when they
// are equal, then counts the shifts whose mean nearly matches the best one. On an evenly grey
// frame all nine counted shifts pass, giving (10 - 9) / 10 = 0.1.
float get_cover_score(const cv::Mat &frame) {
    cv::Mat g;
    iva_grey_image(frame).convertTo(g, CV_32F);
    if (g.cols <= 10 || g.rows == 0)
        return 0;  // too narrow to measure texture: as flat as it gets
    const int w = g.cols - 10;
    const cv::Mat a = g(cv::Rect(0, 0, w, g.rows));
    float m[11] = {0};
    float best = 0;
    for (int s = 1; s <= 10; ++s) {
        const cv::Mat b = g(cv::Rect(s, 0, w, g.rows));
        cv::Mat num = a.mul(b), den = a.mul(a) + b.mul(b), q;
        cv::divide(num, den, q);
        m[s] = static_cast<float>(cv::mean(q)[0]);
        best = s == 1 ? m[s] : std::max(best, m[s]);
    }
    float n[11];
    for (int s = 1; s <= 10; ++s)
        n[s] = m[s] / best;  // 0/0 for a black frame: NaN, never counted
    int c = 0;
    for (int s = 2; s <= 10; ++s)
        if (n[s] > 0.9945f)
            ++c;
    // A single passing shift costs a tenth only if it is shift 2 at 0.996 or more; otherwise the
    // score stays at 1.0.
    if (c == 1)
        return n[2] >= 0.996f ? 0.9f : 1.0f;
    return (10 - c) / 10.0f;
}

// Canny marks edge pixels with 255, so sum / 255 counts them, and a line with fewer than five is
// edgeless. The share must exceed ratio: at 0.2, 640 columns need more than 128. Appends to out
// without clearing it.
void find_edgeless_lines(const cv::Mat &edges, std::vector<cv::Rect> &out, float ratio) {
    cv::Mat col_sum, row_sum;
    cv::reduce(edges, col_sum, 0, cv::REDUCE_SUM, CV_32S);
    cv::reduce(edges, row_sum, 1, cv::REDUCE_SUM, CV_32S);
    int k = 0, r = 0;
    for (int i = 0; i < col_sum.cols; ++i)
        k += col_sum.at<int>(0, i) / 255 < 5;
    for (int i = 0; i < row_sum.rows; ++i)
        r += row_sum.at<int>(i, 0) / 255 < 5;
    if (edges.cols * ratio < k)
        out.emplace_back(0, 0, k, edges.rows - 1);
    if (edges.rows * ratio < r)
        out.emplace_back(0, 0, edges.cols - 1, r);
}

bool is_image_blurred(const cv::Mat &frame) {
    cv::Mat s;
    cv::blur(iva_grey_image(frame), s, cv::Size(3, 3));
    cv::Mat e;
    std::vector<cv::Rect> list;
    cv::Canny(s, e, 50, 150, 3);
    find_edgeless_lines(e, list, 0.2f);
    if (!list.empty())
        return true;
    cv::Canny(s, e, 10, 90, 3);
    list.clear();
    find_edgeless_lines(e, list, 0.25f);
    if (list.size() > 1)
        return true;
    if (list.empty())
        return false;
    const cv::Rect roi = list[0] & cv::Rect(0, 0, s.cols, s.rows);
    if (roi.empty())
        return false;
    std::vector<cv::Rect> second;
    cv::Canny(s(roi), e, 10, 40, 3);
    find_edgeless_lines(e, second, 0.1f);
    return !second.empty();
}

// Returns 2 for an empty or covered frame, 1 for a blurred one, else 0. Cover goes first because a
// flat frame has no edges either and would come out as blurred.
int iva_util_video_coverd_and_blur_detect(const cv::Mat &frame, float threshold) {
    if (frame.empty() || frame.data == nullptr)
        return 2;
    if (get_cover_score(frame) < threshold)
        return 2;
    return is_image_blurred(frame) ? 1 : 0;
}
