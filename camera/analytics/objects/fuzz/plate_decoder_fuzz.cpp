// The plate decoder and suppression on arbitrary map bytes, element types,
// scales, zero points, thresholds, grid sizes, capacities and hardware types:
// no crash, no read outside the maps, at most the capacity in plates.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "car_plate_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Header: 3 scales, conf, nms (floats), 3 zero points (int32), 3 formats,
    // hw type, width and height in cells, capacity.
    constexpr size_t kHead = 5 * 4 + 3 * 4 + 3 + 4;
    if (size < kHead)
        return 0;
    float f[5];
    int32_t zp[3];
    memcpy(f, data, sizeof(f));
    memcpy(zp, data + 20, sizeof(zp));
    const uint8_t *h = data + 32;
    info_t infos[3] = {};
    car_plate_detect_network_t net;
    memset(&net, 0, sizeof(net));
    net.platform.hw_type = static_cast<int8_t>(h[3]) % 4;
    net.grid_cols = 1 + h[4] % 64;
    net.grid_rows = 1 + h[5] % 48;
    net.width = 4 * net.grid_cols;
    net.height = 4 * net.grid_rows;
    net.plate_capacity = 1 + h[6] % 120;
    data += kHead;
    size -= kHead;
    // Each map its own exact-size heap block, so ASan sees any overrun.
    const size_t cells = static_cast<size_t>(net.grid_rows) * net.grid_cols;
    std::vector<uint8_t *> blocks;
    __nnout outs[3] = {};
    for (int k = 0; k < 3; ++k) {
        infos[k].data_format = h[k] % 8;
        infos[k].scale = f[k];
        infos[k].zp = zp[k];
        const size_t eb = nn_tensor_element_bytes(infos[k].data_format);
        const size_t bytes = cells * kPlateMapChannels[k] * (eb ? eb : 1);
        auto *b = static_cast<uint8_t *>(malloc(bytes));
        for (size_t i = 0; i < bytes; ++i)
            b[i] = size ? data[(i * 2654435761u + k) % size] : 0;
        outs[k].buf = b;
        blocks.push_back(b);
    }
    std::vector<LPInfo> candidates(2 * static_cast<size_t>(net.plate_capacity));
    std::vector<CLPInfo> plates(net.plate_capacity);
    net.candidates = candidates.data();
    net.plates = plates.data();
    tensor_info outInfo = {1, 3, infos};
    nn_instance_t instance = {};
    instance.out_info = &outInfo;
    net.instance = &instance;
    ALPD_PostProcess_mode0(&net, outs, {f[3], f[4], {0, 0, 0, 0}});
    if (net.plate_count < 0 || net.plate_count > net.plate_capacity)
        abort();
    squareBox(&net, net.plates, net.plate_count);
    for (uint8_t *b : blocks)
        free(b);
    return 0;
}
