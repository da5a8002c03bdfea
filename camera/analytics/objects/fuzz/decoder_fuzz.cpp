// Both decoders on arbitrary output bytes, scales, zero points, element
// types and hardware types: no crash, no read outside the outputs, at most
// 200 boxes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "carperson_detect.h"

namespace {
constexpr size_t kBytes[3] = {64 * 36 * 21, 32 * 18 * 21, 16 * 9 * 21};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Header: 3 scales, 3 zero points, conf, nms (floats), format, hw type.
    constexpr size_t kHead = 8 * 4 + 2;
    if (size < kHead)
        return 0;
    float f[8];
    memcpy(f, data, sizeof(f));
    info_t infos[3] = {};
    infos[0].data_format = data[32] % 8;
    cvx_hw_type_t hw = static_cast<int8_t>(data[33]);
    data += kHead;
    size -= kHead;
    // Each output its own exact-size heap block, so ASan sees any overrun.
    std::vector<uint8_t *> blocks;
    __nnout outs[3] = {};
    for (int k = 0; k < 3; ++k) {
        auto *b = static_cast<uint8_t *>(malloc(kBytes[k]));
        for (size_t i = 0; i < kBytes[k]; ++i)
            b[i] = size ? data[(i * 2654435761u + k) % size] : 0;
        outs[k].buf = b;
        blocks.push_back(b);
    }
    std::vector<person_detect_result_box_> p(kCarPersonMaxBoxes);
    std::vector<car_detect_result_box_> c(kCarPersonMaxBoxes);
    unsigned n = 0;
    qvo_PostProcessPersonDetect_fast(outs, p.data(), &n, {f[6], f[7]}, f, f + 3, infos, hw);
    if (n > static_cast<unsigned>(kCarPersonMaxBoxes))
        abort();
    qvo_PostProcessCarDetect_fast(outs, c.data(), &n, {f[6], f[7]}, f, f + 3, infos, hw);
    if (n > static_cast<unsigned>(kCarPersonMaxBoxes))
        abort();
    for (uint8_t *b : blocks)
        free(b);
    return 0;
}
