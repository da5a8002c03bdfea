// Image steps that several measures and finders of the library share.
#ifndef QVO_IVA_IMAGE_OPS_H
#define QVO_IVA_IMAGE_OPS_H

#include <vector>

#include <opencv2/core.hpp>

// A grey copy of an RGB frame (a one-channel frame is copied as it is).
cv::Mat iva_grey_image(const cv::Mat &frame);
// The conversion behind it, for 8-bit frames of 3 or 4 channels (the first
// weighs as red): BT.601 in 14-bit fixed point, into grey (made
// rows x cols when it is not). False for any other frame.
bool iva_rgb_to_grey(const cv::Mat &src, cv::Mat &grey);

// Frame difference against a background kept by the caller: the boxes of the
// regions where |grey - background| exceeds threshold, after an erosion and
// a dilation with a kernel x kernel square (none for a kernel below 1, which
// OpenCV refuses). The frame becomes the background. False, with no boxes,
// on the first frame and when the size changed (said on standard output).
struct IvaFrameDifference {
    cv::Mat background;
    bool primed = false;
};
bool iva_frame_difference(IvaFrameDifference &state, const cv::Mat &grey, int threshold, int kernel,
                          std::vector<cv::Rect> &boxes);

#endif
