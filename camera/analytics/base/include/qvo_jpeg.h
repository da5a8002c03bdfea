/*
 * JPEG encoder of the face upload stage: an image in, a complete JPEG file in
 * memory out. A plain value type holding three settings; compress only reads
 * them, so one instance may encode on several threads at once.
 */
#ifndef QVO_JPEG_H
#define QVO_JPEG_H

#include <vector>

#include <opencv2/core.hpp>

class cls_qvo_jpeg {
public:
    cls_qvo_jpeg() {}
    ~cls_qvo_jpeg() {}

    /* Modes 0, 1 and 2 select the software encoder, any other disables it;
     * quality is capped at 95; format is kept for the caller. */
    void init(int encode_mode, int quality, int format);
    /* The JPEG file (SOI to EOI) of image as OpenCV reads it (8-bit BGR),
     * empty when encoding is disabled. */
    std::vector<unsigned char> compress(cv::Mat &image);

    int encode_mode;
    int quality;
    int format;
};

#endif
