// Output tensor tools: float conversion, dequantisation, planes, text dumps.
#include "nn_base_tools.h"

#include <cstring>
#include <fstream>
#include <iostream>

#include "nn_vontuk_api.h"

// Each destination must already have room for as many floats as its tensor has elements, and all
// three arrays must hold at least count entries.
int NNBaseTools::cvt_all_tensor_to_float(__nnout *outputs, int count, info_t *infos, float **destinations) {
    if (outputs == nullptr || infos == nullptr || destinations == nullptr)
        return -1;
    for (int i = 0; i < count; ++i) {
        const info_t &info = infos[i];
        const int m = nn_tensor_elements4(info);
        // An empty tensor is skipped before its buffer or destination is touched.
        if (m == 0)
            continue;
        const auto *src = static_cast<const unsigned char *>(outputs[i].buf);
        float *dst = destinations[i];
        for (int k = 0; k < m; ++k) {
            switch (info.data_format) {
                case NN_TENSOR_UINT8:
                    // The real value is (raw - zp) * scale: raw 130 with zp 128 and scale 0.5
                    // gives 1.0.
                    dst[k] = static_cast<float>(src[k] - info.zp) * info.scale;
                    break;
                case NN_TENSOR_INT8:
                    // The cast restores the sign: byte 0xFE must count as -2, not 254. With zp -4
                    // and scale 0.5 it gives 1.0.
                    dst[k] = static_cast<float>(static_cast<signed char>(src[k]) - info.zp) * info.scale;
                    break;
                case NN_TENSOR_FLOAT16: {
                    uint16_t half;
                    // The offset is in bytes, two per element. Copying avoids reading a 16-bit
                    // value through a pointer that may not be aligned for it.
                    memcpy(&half, src + 2 * k, sizeof(half));
                    dst[k] = half_to_float(half);
                    break;
                }
                case NN_TENSOR_FLOAT32:
                    memcpy(&dst[k], src + 4 * k, sizeof(float));
                    break;
                default:
                    // An unhandled format fills the destination with zeros, and the call still
                    // returns 0.
                    dst[k] = 0.0f;
                    break;
            }
        }
    }
    return 0;
}

int NNBaseTools::dequant_8smat(cv::Mat &matrix, info_t &info) {
    if (matrix.data == nullptr || matrix.total() == 0)
        return -1;
    const int channels = matrix.channels();
    if (channels < 1 || channels > 4)
        return -1;
    // Converting first matters because OpenCV saturates 8-bit arithmetic: -100 minus 50 would stop
    // at -128. For 8-bit input the result also gets new storage, so a plane made by splitbuffer
    // leaves the tensor's bytes unchanged.
    matrix.convertTo(matrix, CV_MAKETYPE(CV_32F, channels));
    matrix = (matrix - cv::Scalar(info.zp)) * info.scale;
    return 0;
}

int NNBaseTools::save_mat_to_txt(cv::Mat &matrix, std::string path) {
    // An existing file at this path is emptied, even if the matrix has no rows.
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        std::cout << "Failed to open file for writing." << std::endl;
        return -1;
    }
    for (int r = 0; r < matrix.rows; ++r) {
        for (int c = 0; c < matrix.cols; ++c) {
            switch (matrix.depth()) {
                case CV_8S:
                    out << matrix.at<signed char>(r, c) << " ";
                    break;
                case CV_8U:
                    out << matrix.at<unsigned char>(r, c) << " ";
                    break;
                case CV_32S:
                    out << matrix.at<int>(r, c) << " ";
                    break;
                case CV_32F:
                    out << matrix.at<float>(r, c) << " ";
                    break;
                // Other depths write no values, so the file holds only line ends and the call
                // still returns 0.
                default:
                    break;
            }
        }
        out << std::endl;
    }
    out.close();
    return 0;
}

// The caller sizes planes beforehand. The loop stops at the smaller of count and planes.size(),
// and entries past that point are left alone.
template <typename T>
void NNBaseTools::splitbuffer(std::vector<cv::Mat> &planes, T *buffer, int width, int height, int count) {
    const int type = cv::DataType<T>::type;
    for (int i = 0; i < count && i < static_cast<int>(planes.size()); ++i) {
        // Each plane is a view without a copy, so buffer must outlive it. The offset counts
        // elements of T: with 80 x 60 planes, plane 2 starts at element 9600. Widening to size_t
        // keeps large products from overflowing int.
        planes[i] = cv::Mat(height, width, type, buffer + static_cast<size_t>(i) * width * height);
    }
}

// The template body is defined in this source file, so a further element type needs its own line
// here to link from elsewhere.
template void NNBaseTools::splitbuffer<signed char>(std::vector<cv::Mat> &, signed char *, int, int, int);
template void NNBaseTools::splitbuffer<float>(std::vector<cv::Mat> &, float *, int, int, int);
template void NNBaseTools::splitbuffer<unsigned char>(std::vector<cv::Mat> &, unsigned char *, int, int, int);
