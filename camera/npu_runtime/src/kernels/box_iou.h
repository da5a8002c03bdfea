// Corner-encoded boxes and their intersection over union, shared by the
// suppression kernels.
#ifndef ORVU_KERNELS_BOX_IOU_H
#define ORVU_KERNELS_BOX_IOU_H

#include <algorithm>

namespace orvu {
namespace runtime {

struct BoxCornerEncoding {
    float ymin, xmin, ymax, xmax;
};

// IoU of two boxes whose corners are already ordered; 0 when either area is
// not positive.
inline float box_iou(const BoxCornerEncoding &a, const BoxCornerEncoding &b) {
    const float area_a = (a.ymax - a.ymin) * (a.xmax - a.xmin);
    const float area_b = (b.ymax - b.ymin) * (b.xmax - b.xmin);
    if (area_a <= 0 || area_b <= 0) {
        return 0.0f;
    }
    const float ih = std::max(std::min(a.ymax, b.ymax) - std::max(a.ymin, b.ymin), 0.0f);
    const float iw = std::max(std::min(a.xmax, b.xmax) - std::max(a.xmin, b.xmin), 0.0f);
    const float intersection = ih * iw;
    return intersection / (area_a + area_b - intersection);
}

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_BOX_IOU_H
