// Helpers of the pose decoders: indices from tensor values that never leave
// their map, and the shape checks of the centre models' outputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "face_tensor.h"
#include "qvo_nn_types.h"

namespace posedec {

// Toward zero like a C cast, but defined for every value: NaN gives 0 and
// magnitudes beyond the int range saturate.
inline int SatTrunc(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

inline int ClampInt(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Buffers of the first `count` outputs are all there and the grid is one a
// plane header can describe.
inline bool PlanesReadable(const __nnout *outputs, const int *index, int count, unsigned width,
                           unsigned height) {
    if (outputs == nullptr || width > 32768u || height > 32768u)
        return false;
    for (int i = 0; i < count; ++i)
        if (outputs[index != nullptr ? index[i] : i].buf == nullptr)
            return false;
    return true;
}

// Every output i of `count` holds at least channels[i] planes of the grid as
// 8-bit values; prints what is wrong under `who`.
inline bool Outputs8BitFit(const char *who, const info_t *infos, int available, const int *channels,
                           int count, unsigned width, unsigned height) {
    if (available < count) {
        printf("%s: the model has %d outputs, %d expected\n", who, available, count);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const int64_t want = static_cast<int64_t>(channels[i]) * width * height;
        if (nn_tensor_element_bytes(infos[i].data_format) != 1 || facedet::Elements4(infos[i]) != want) {
            printf("%s: output %d must hold %d planes of %ux%u 8-bit values\n", who, i, channels[i], width,
                   height);
            return false;
        }
    }
    return true;
}

}  // namespace posedec
