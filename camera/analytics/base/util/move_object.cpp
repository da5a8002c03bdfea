// Frame-difference moving-object finder. The background is the previous
// call's frame, whoever made that call: process-wide, unlocked state.
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "iva_image_ops.h"
#include "iva_util.h"

namespace {

IvaFrameDifference g_background;

}  // namespace

int iva_util_move_object_detect(const cv::Mat &frame, std::vector<cv::Rect> &boxes, const cv::Rect &roi,
                                int threshold, int kernel) {
    if (frame.empty()) {
        puts("The frame is empty");
        return -1;
    }
    boxes.clear();
    std::vector<cv::Rect> found;
    if (!iva_frame_difference(g_background, iva_grey_image(frame), threshold, kernel, found))
        return 0;
    for (const cv::Rect &r : found) {
        if (r.x > roi.x + roi.width || r.y > roi.y + roi.height || roi.x > r.x + r.width ||
            roi.y > r.y + r.height)
            continue;
        boxes.push_back(r);
    }
    return static_cast<int>(boxes.size());
}
