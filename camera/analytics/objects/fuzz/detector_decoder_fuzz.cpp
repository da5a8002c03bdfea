// The five detector decoders on arbitrary output bytes, scales, zero points,
// element types, thresholds and hardware types: no crash, no read outside
// the outputs, at most 200 boxes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detector_network.h"

namespace {
const DetectorMember *const kMembers[] = {&kCigaretteMember, &kCatdogMember, &kMouseMember, &kPhoneMember,
                                          &kFireMember};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Header: member, format, hw type; tau, nms, 4 scales, 4 zero points (floats).
    constexpr size_t kHead = 3 + 10 * 4;
    if (size < kHead)
        return 0;
    const DetectorMember &m = *kMembers[data[0] % 5];
    info_t infos[kDetectorMaxLevels] = {};
    for (info_t &i : infos)
        i.data_format = data[1] % 8;
    cvx_hw_type_t hw = static_cast<int8_t>(data[2]);
    float f[10];
    memcpy(f, data + 3, sizeof(f));
    data += kHead;
    size -= kHead;
    // Each output its own exact-size heap block, so ASan sees any overrun.
    std::vector<uint8_t *> blocks;
    __nnout outs[kDetectorMaxLevels] = {};
    for (int l = 0; l < m.levels; ++l) {
        const int o = hw == 2 ? m.levels - 1 - l : l;
        const size_t n = static_cast<size_t>(m.Columns(l)) * m.Rows(l) * 3 * m.Channels();
        auto *b = static_cast<uint8_t *>(malloc(n));
        for (size_t i = 0; i < n; ++i)
            b[i] = size ? data[(i * 2654435761u + l) % size] : 0;
        outs[o].buf = b;
        blocks.push_back(b);
    }
    std::vector<detector_result_box_> boxes(kDetectorMaxBoxes);
    unsigned n = 0;
    detector_decode(m, outs, boxes.data(), &n, {f[0], f[1]}, f + 2, f + 6, infos, hw);
    if (n > static_cast<unsigned>(kDetectorMaxBoxes))
        abort();
    for (uint8_t *b : blocks)
        free(b);
    return 0;
}
