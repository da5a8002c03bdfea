// Reading one output tensor of a detector by its own element type, scale and
// zero point. 8-bit tensors go through a 256-entry table built once per run,
// so the decoders dequantise and test thresholds without arithmetic per value.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "qvo_nn_types.h"

namespace facedet {

inline float HalfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1u, exp = (h >> 10) & 0x1fu, mant = h & 0x3ffu;
    float v;
    if (exp == 0)
        v = std::ldexp(static_cast<float>(mant), -24);
    else if (exp == 31)
        v = mant ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mant | 0x400u), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

// Elements of a description: product of its first four dimensions (0 for a
// negative size).
inline int64_t Elements4(const info_t &info) {
    int64_t n = 1;
    for (int d = 0; d < 4; ++d)
        n *= info.sizes_of_dim[d] > 0 ? info.sizes_of_dim[d] : 0;
    return n;
}

class TensorReader {
public:
    TensorReader() = default;
    TensorReader(const void *data, const info_t &info) : data_(data), format_(info.data_format) {
        if (format_ == NN_TENSOR_UINT8 || format_ == NN_TENSOR_INT8) {
            for (int q = 0; q < 256; ++q) {
                const int v = format_ == NN_TENSOR_UINT8 ? q : static_cast<int8_t>(q);
                lut_[q] = static_cast<float>(v - info.zp) * info.scale;
            }
        }
    }
    // Dequantised value at element `i`; 0 for an element type nobody reads.
    float At(size_t i) const {
        switch (format_) {
            case NN_TENSOR_FLOAT32: {
                float v;
                memcpy(&v, static_cast<const uint8_t *>(data_) + 4 * i, 4);
                return v;
            }
            case NN_TENSOR_FLOAT16: {
                uint16_t h;
                memcpy(&h, static_cast<const uint8_t *>(data_) + 2 * i, 2);
                return HalfToFloat(h);
            }
            case NN_TENSOR_UINT8:
            case NN_TENSOR_INT8:
                return lut_[static_cast<const uint8_t *>(data_)[i]];
            default:
                return 0.0f;
        }
    }
    bool Readable() const { return data_ != nullptr; }

private:
    const void *data_ = nullptr;
    uint32_t format_ = 0xffffffffu;
    float lut_[256] = {};
};

}  // namespace facedet
