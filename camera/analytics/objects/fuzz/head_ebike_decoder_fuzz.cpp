// The head decoder and the e-bike decoder on arbitrary output bytes, scales,
// zero points, element types, thresholds and hardware types: no crash, no
// read outside the outputs, at most 200 boxes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detector_network.h"
#include "head_detect.h"

namespace {

size_t ElementBytes(uint32_t format) {
    return format == NN_TENSOR_FLOAT32 ? 4 : format == NN_TENSOR_FLOAT16 ? 2 : 1;
}

// Each output its own exact-size heap block, so ASan sees any overrun.
uint8_t *Block(size_t n, const uint8_t *data, size_t size, int l) {
    auto *b = static_cast<uint8_t *>(malloc(n ? n : 1));
    for (size_t i = 0; i < n; ++i)
        b[i] = size ? data[(i * 2654435761u + l) % size] : 0;
    return b;
}

void Head(const uint8_t *head, const float *f, const uint8_t *data, size_t size) {
    // The two models' inputs and a small odd one.
    static const int kSizes[][2] = {{512, 288}, {768, 432}, {40, 36}};
    const int *wh = kSizes[head[1] % 3];
    info_t infos[kHeadLevels] = {};
    const cvx_hw_type_t hw = static_cast<int8_t>(head[3]);
    tensor_info outInfo = {1, kHeadLevels, infos};
    nn_instance_t instance{};
    instance.out_info = &outInfo;
    head_detect_network_t net{};
    net.instance = &instance;
    net.width = wh[0];
    net.height = wh[1];
    net.hw_type = hw;
    net.capacity = 200;
    __nnout outs[kHeadLevels] = {};
    for (int l = 0; l < kHeadLevels; ++l) {
        infos[l].data_format = head[2] % 6;
        infos[l].scale = f[2 + l];
        memcpy(&infos[l].zp, &f[6 + l], sizeof(infos[l].zp));  // any 32-bit zero point
        const int s = 8 << l;
        const size_t n = static_cast<size_t>(wh[0] / s) * (wh[1] / s) * 15 *
                         ElementBytes(head_output_format(infos[l], hw));
        outs[l].buf = Block(n, data, size, l);
    }
    std::vector<head_detect_result_box_> boxes(200);
    int n = 0;
    const head_detect_param_t p = {f[0], f[1], head[4] % 64, head[5] % 64, 200, 200};
    PostProcessHeadDetect(&net, outs, boxes.data(), &n, p);
    if (n < 0 || n > 200)
        abort();
    for (const __nnout &o : outs)
        free(o.buf);
}

void Ebike(const uint8_t *head, const float *f, const uint8_t *data, size_t size) {
    const DetectorMember &m = kEbikeMember;
    info_t infos[kDetectorMaxLevels] = {};
    for (info_t &i : infos)
        i.data_format = head[2] % 8;
    const cvx_hw_type_t hw = static_cast<int8_t>(head[3]);
    __nnout outs[kDetectorMaxLevels] = {};
    for (int l = 0; l < m.levels; ++l) {
        const int o = hw == 2 ? m.levels - 1 - l : l;
        outs[o].buf = Block(static_cast<size_t>(m.Columns(l)) * m.Rows(l) * 3 * m.Channels(), data, size, l);
    }
    std::vector<Ebike_detect_result_box_> boxes(kDetectorMaxBoxes);
    unsigned n = 0;
    qvo_PostProcessEbikeDetect_fast(outs, boxes.data(), &n, {f[0], f[1]}, const_cast<float *>(f + 2),
                                    const_cast<float *>(f + 6), infos, hw);
    if (n > static_cast<unsigned>(kDetectorMaxBoxes))
        abort();
    for (int l = 0; l < m.levels; ++l)
        free(outs[l].buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Header: decoder, input size, format, hw type, two size limits; tau,
    // nms, 4 scales, 4 zero points (floats).
    constexpr size_t kHead = 6 + 10 * 4;
    if (size < kHead)
        return 0;
    float f[10];
    memcpy(f, data + 6, sizeof(f));
    if (data[0] % 2 == 0)
        Head(data, f, data + kHead, size - kHead);
    else
        Ebike(data, f, data + kHead, size - kHead);
    return 0;
}
