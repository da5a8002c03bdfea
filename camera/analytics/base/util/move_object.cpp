// Frame-difference moving-object finder. The background is the previous
// call's frame, whoever made that call: process-wide, unlocked state.
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "iva_util.h"

namespace {

cv::Mat g_background;
bool g_first_frame = true;

}  // namespace

int iva_util_move_object_detect(const cv::Mat &frame, std::vector<cv::Rect> &boxes, const cv::Rect &roi,
                                int threshold, int kernel) {
    if (frame.empty()) {
        puts("The frame is empty");
        return -1;
    }
    boxes.clear();
    cv::Mat g;
    if (frame.channels() == 1)
        g = frame.clone();
    else
        cv::cvtColor(frame, g, cv::COLOR_RGB2GRAY);
    if (g_first_frame) {
        g_background = g;
        g_first_frame = false;
        return 0;
    }
    if (g.size() != g_background.size()) {
        g_background = g;
        puts("The backgound img and current img is not same size, skip it");
        return 0;
    }
    cv::Mat d, bin;
    cv::absdiff(g_background, g, d);
    cv::threshold(d, bin, threshold, 255, cv::THRESH_BINARY);
    if (kernel > 0) {
        const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernel, kernel));
        cv::erode(bin, bin, element);
        cv::dilate(bin, bin, element);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (const auto &c : contours) {
        const cv::Rect r = cv::boundingRect(c);
        if (r.x > roi.x + roi.width || r.y > roi.y + roi.height || roi.x > r.x + r.width ||
            roi.y > r.y + r.height)
            continue;
        boxes.push_back(r);
    }
    g_background = g;
    return static_cast<int>(boxes.size());
}
