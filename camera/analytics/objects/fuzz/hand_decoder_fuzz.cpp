// The hand decoder on arbitrary output bytes, scales, zero points, element
// types, thresholds, hardware types, frame sizes and scales: no crash, no
// read outside the outputs, every box inside the frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hand_network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Header: size, format, hw type, frame columns and rows (2 bytes each);
    // threshold, frame scale, 3 scales, 3 zero points (floats).
    constexpr size_t kHead = 7 + 8 * 4;
    if (size < kHead)
        return 0;
    const DetectorMember &m = data[0] & 1 ? kHand1024Member : kHand512Member;
    info_t infos[3] = {};
    for (info_t &i : infos)
        i.data_format = data[1] % 8;
    cvx_hw_type_t hw = static_cast<int8_t>(data[2]);
    const int cols = 1 + (data[3] | (data[4] << 8)) % 2048, rows = 1 + (data[5] | (data[6] << 8)) % 2048;
    float f[8];
    memcpy(f, data + 7, sizeof(f));
    data += kHead;
    size -= kHead;
    // Each output its own exact-size heap block, so ASan sees any overrun.
    std::vector<uint8_t *> blocks;
    __nnout outs[3] = {};
    for (int l = 0; l < 3; ++l) {
        const int o = hw == 2 ? 2 - l : l;
        const size_t n = static_cast<size_t>(m.Columns(l)) * m.Rows(l) * 18;
        auto *b = static_cast<uint8_t *>(malloc(n));
        for (size_t i = 0; i < n; ++i)
            b[i] = size ? data[(i * 2654435761u + l) % size] : 0;
        outs[o].buf = b;
        blocks.push_back(b);
    }
    // A frame header only: the decoder reads its size, never its pixels.
    cv::Mat frame(rows, cols, CV_8UC1, static_cast<void *>(blocks[0]));
    std::vector<hand_node_t> nodes;
    qvo_PostProcessQVOHand(outs, frame, f[1], nodes, f + 2, f + 5, m.width, m.height, infos, hw, f[0]);
    for (const hand_node_t &n : nodes) {
        if (!(n.box.x >= 0 && n.box.y >= 0 && n.box.width > 0 && n.box.height > 0 &&
              n.box.x + n.box.width <= cols - 1 && n.box.y + n.box.height <= rows - 1))
            abort();
    }
    for (uint8_t *b : blocks)
        free(b);
    return 0;
}
