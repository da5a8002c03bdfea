#include "qvo_jpeg.h"

#include <opencv2/imgcodecs.hpp>

void cls_qvo_jpeg::init(int mode, int q, int fmt) {
    // 1 and 2 are the settings callers use for the default encoder: all software here.
    encode_mode = (mode == 1 || mode == 2) ? 0 : mode;
    quality = q < 95 ? q : 95;
    format = fmt;
}

std::vector<unsigned char> cls_qvo_jpeg::compress(cv::Mat &image) {
    std::vector<unsigned char> out;
    if (encode_mode != 0)
        return out;
    cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, quality});
    return out;
}
