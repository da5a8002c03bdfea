// Writes a prepared image into the model's input buffer in the layout of the
// platform: planar B, G, R planes on hardware types 0 and 1, the packed bytes
// (less 128 for a signed model) on type 2.
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_iva_image.h"

void qvo_image_preprocess(cv::Mat &image, __nn_input &input, __cvx_memory_data_t &memory,
                          cvx_platform_info_t *platform, tensor_info *inputs) {
    const int n = image.rows * image.cols;
    input.size = 3 * n;
    if (platform == nullptr)
        return;
    auto *data = static_cast<unsigned char *>(memory.data);
    if (platform->hw_type == 0 || platform->hw_type == 1) {
        // Split straight into the input buffer: no intermediate copy.
        std::vector<cv::Mat> planes = {
            cv::Mat(image.rows, image.cols, CV_8UC1, data),
            cv::Mat(image.rows, image.cols, CV_8UC1, data ? data + n : nullptr),
            cv::Mat(image.rows, image.cols, CV_8UC1, data ? data + 2 * n : nullptr)};
        cv::split(image, planes);
        input.buf = memory.data;
    } else if (platform->hw_type == 2) {
        if (inputs != nullptr && inputs->info != nullptr && inputs->info[0].data_format == 3) {
            cv::Mat shifted(image.rows, image.cols, CV_8SC3);
            const unsigned char *src = image.ptr<unsigned char>();
            auto *dst = shifted.ptr<unsigned char>();
            for (int i = 0; i < 3 * n; ++i)
                dst[i] = static_cast<unsigned char>(src[i] - 128);
            memcpy(data, shifted.data, static_cast<size_t>(input.size));
        } else {
            memcpy(data, image.data, static_cast<size_t>(input.size));
        }
        input.buf = memory.input_addr;
    }
}
