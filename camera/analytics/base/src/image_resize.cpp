// qvo_resize and uniform_scale: bring frames and crops to a network's input
// size, optionally keeping the aspect with the image in the top-left corner.
#include <algorithm>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "image_resize_bilinear.h"
#include "qvo_iva_image.h"

// Scales 8-bit or other OpenCV images to a fixed target size and returns or stores the ratio of
// source to target, which callers can use to map results back. qvo_resize picks a scaled size,
// resizes with the fixed-point routine for mode 1 or with cv::resize for other modes, then pads
// onto a canvas if the target is not filled. It reports failure as -1 and leaves dst unassigned in
// that case. uniform_scale is the plain variant that keeps the aspect on a black canvas.
extern "C" float qvo_resize(const cv::Mat &source, cv::Mat &dst, int width, int height, int keep_ratio,
                            int mode, int pad) {
    // A header of its own: the caller may pass the same Mat as destination.
    const cv::Mat src = source;
    if (src.empty() || width <= 0 || height <= 0) {
        printf("exception caught: %s\n", "empty source or target size");
        return -1.0f;
    }
    // A deep copy gives dst pixels of its own, so later writes to it do not reach the source.
    if (src.cols == width && src.rows == height) {
        cv::Mat copy;
        src.copyTo(copy);
        dst = copy;
        return 1.0f;
    }

    float s;
    int w, h;
    if (keep_ratio == 1) {
        // The larger ratio fits both sides. For 1920x1080 into 640x640, s is max(3, 1.6875) = 3,
        // giving 640x360. The min calls stop float rounding from exceeding the canvas.
        s = std::max(static_cast<float>(src.cols) / static_cast<float>(width),
                     static_cast<float>(src.rows) / static_cast<float>(height));
        w = std::min(static_cast<int>(static_cast<float>(src.cols) / s), width);
        h = std::min(static_cast<int>(static_cast<float>(src.rows) / s), height);
    } else {
        w = width;
        h = height;
        s = static_cast<float>(src.cols / width);
    }
    // Rounding can leave a very thin source with nothing to scale.
    w = std::max(w, 1);
    h = std::max(h, 1);

    cv::Mat scaled;
    if (w == src.cols && h == src.rows) {
        // This shares the source pixels, but only briefly: an exact target match returned earlier,
        // so the canvas copy below follows.
        scaled = src;
    } else if (mode == 1) {
        if (src.depth() != CV_8U || src.channels() > 4) {
            printf("exception caught: %s\n", "bilinear mode takes 8-bit images of 1 to 4 channels");
            return -1.0f;
        }
        // The resize writes every pixel: no need to clear the new image first.
        scaled.create(h, w, CV_8UC(src.channels()));
        qvo_resize_bilinear_u8(src.data, src.cols, src.rows, src.step[0], scaled.data, scaled.cols,
                               scaled.rows, scaled.step[0], src.channels());
    } else {
        try {
            cv::resize(src, scaled, cv::Size(w, h), 0, 0, mode);
        } catch (const cv::Exception &e) {
            printf("exception caught: %s\n", e.what());
            return -1.0f;
        }
    }

    if (w == width && h == height) {
        dst = scaled;
        return s;
    }
    try {
        cv::Mat canvas(height, width, CV_MAKETYPE(src.depth(), src.channels()), cv::Scalar(pad, pad, pad, 0));
        scaled.copyTo(canvas(cv::Rect(0, 0, w, h)));
        dst = canvas;
    } catch (const cv::Exception &e) {
        printf("exception caught: %s\n", e.what());
        return -1.0f;
    }
    return s;
}

extern "C" void uniform_scale(const cv::Mat &source, cv::Mat &dst, float *scale, int *scaled_width,
                              int *scaled_height, int width, int height) {
    const cv::Mat src = source;
    float s = std::max(static_cast<float>(src.cols) / static_cast<float>(width),
                       static_cast<float>(src.rows) / static_cast<float>(height));
    int w = static_cast<int>(static_cast<float>(src.cols) / s);
    int h = static_cast<int>(static_cast<float>(src.rows) / s);
    if (scale)
        *scale = s;
    if (scaled_width)
        *scaled_width = w;
    if (scaled_height)
        *scaled_height = h;
    cv::Mat scaled;
    cv::resize(src, scaled, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // The canvas is CV_8UC3 and the source must match: with another type copyTo would reallocate
    // the temporary view and leave the canvas black.
    dst = cv::Mat::zeros(height, width, CV_8UC3);
    scaled.copyTo(dst(cv::Rect(0, 0, w, h)));
}
