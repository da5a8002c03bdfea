// Output tensor tools of the face and pose decoders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "qvo_nn_types.h"

class NNBaseTools {
public:
    // Every output i below count into destinations[i] (sized by the caller)
    // as float: quantised 8-bit dequantised, float16 widened, float32 copied.
    static int cvt_all_tensor_to_float(__nnout *outputs, int count, info_t *infos, float **destinations);
    // In place: 8-bit matrix of 1 to 4 channels to float, (v - zp) * scale.
    static int dequant_8smat(cv::Mat &matrix, info_t &info);
    static int save_mat_to_txt(cv::Mat &matrix, std::string path);
    // Headers of count planes of height x width over buffer, no copy.
    template <typename T>
    static void splitbuffer(std::vector<cv::Mat> &planes, T *buffer, int width, int height, int count);
    // The float16 widening of cvt_all_tensor_to_float. No table and no
    // special case for infinities: halves with a zero exponent (zero and
    // subnormals) become a signed zero. Inline for the decoders' fuzz targets.
    static float half_to_float(uint16_t half) {
        uint32_t bits = static_cast<uint32_t>(half & 0x8000u) << 16;
        if ((half & 0x7c00u) != 0)
            bits |= (static_cast<uint32_t>(half & 0x7fffu) << 13) + 0x38000000u;
        float value;
        memcpy(&value, &bits, sizeof(value));
        return value;
    }
};

extern template void NNBaseTools::splitbuffer<signed char>(std::vector<cv::Mat> &, signed char *, int, int,
                                                           int);
extern template void NNBaseTools::splitbuffer<float>(std::vector<cv::Mat> &, float *, int, int, int);
extern template void NNBaseTools::splitbuffer<unsigned char>(std::vector<cv::Mat> &, unsigned char *, int,
                                                             int, int);
