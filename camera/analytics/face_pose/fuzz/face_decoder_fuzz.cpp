// The V2 and center-face decoders with suppression on arbitrary tensor
// bytes, scales, zero points, element types, hardware types and thresholds
// (0 included): no crash, no read outside a tensor, at most 300 kept faces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "face_detect.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size, pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    float Float() {
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        float f;
        memcpy(&f, b, 4);
        return f;
    }
    int32_t Int() { return static_cast<int8_t>(Byte()) * 3; }
};

// An exact-size heap block filled from the input, so ASan sees any overrun.
uint8_t *Block(size_t bytes, const Reader &r, int salt) {
    auto *b = static_cast<uint8_t *>(malloc(bytes ? bytes : 1));
    if (r.size == 0) {
        memset(b, 0, bytes);
        return b;
    }
    // The input repeated from a point of its own: cheap for large tensors.
    const size_t start = (static_cast<size_t>(salt) * 2654435761u) % r.size;
    for (size_t i = 0; i < bytes;) {
        const size_t from = (start + i) % r.size, n = std::min(bytes - i, r.size - from);
        memcpy(b + i, r.data + from, n);
        i += n;
    }
    return b;
}

void FuzzV2(Reader &r) {
    const int mode = r.Byte() % 3;
    face_detect_network_t net = {};
    face_detect_mode_size(mode == 1 ? 0 : mode, &net.input_w, &net.input_h);  // 768 rarely: large tensors
    net.max_faces = 300;
    net.platform.hw_type = static_cast<int8_t>(r.Byte()) % 4;
    net.score_thresh = (r.Byte() & 1) ? 0.0f : r.Float();
    net.nms_thresh = r.Float();
    std::vector<CFaceInfo> faces(300), raw(300);
    std::vector<FaceInfo> cands(600);
    net.faces = faces.data();
    net.raw_boxes = raw.data();
    net.candidates = cands.data();
    info_t infos[6] = {};
    tensor_info ti = {1, 6, infos};
    net.output_info = &ti;
    __nnout outs[6] = {};
    std::vector<uint8_t *> blocks;
    for (int t = 0; t < 6; ++t) {
        const int s = 8 << (t / 2);
        info_t &info = infos[t];
        info.data_format = r.Byte() % 6;
        info.scale = r.Float();
        info.zp = r.Int();
        info.sizes_of_dim[0] = net.input_w / s;
        info.sizes_of_dim[1] = net.input_h / s;
        // Now and then a tensor shorter than the grid: the decoder must skip it.
        info.sizes_of_dim[2] = (t % 2 == 0 ? 15 : 45) - (r.Byte() % 8 == 0 ? 1 : 0);
        info.sizes_of_dim[3] = 1;
        const size_t bytes = static_cast<size_t>(info.sizes_of_dim[0]) * info.sizes_of_dim[1] *
                             info.sizes_of_dim[2] * (nn_tensor_element_bytes(info.data_format) ?: 1);
        blocks.push_back(Block(bytes, r, t));
        outs[t].buf = blocks.back();
    }
    face_detect_PostProcess_mode0(&net, outs);
    if (net.face_num < 0 || net.face_num > 300)
        abort();
    for (uint8_t *b : blocks)
        free(b);
}

void FuzzCenter(Reader &r) {
    const uint32_t rows = 1 + r.Byte() % 72, cols = 1 + r.Byte() % 128;
    const bool interleaved = r.Byte() & 1;
    const int channels[4] = {1, 2, 2, 10};
    float scales[4];
    int32_t zps[4];
    std::vector<uint8_t *> maps;
    for (int t = 0; t < 4; ++t) {
        scales[t] = r.Float();
        zps[t] = r.Int();
        maps.push_back(Block(static_cast<size_t>(rows) * cols * channels[t], r, 10 + t));
    }
    const float thresh = (r.Byte() & 1) ? 0.0f : r.Float();
    // One candidate per cell at most.
    std::vector<FaceInfo> cands(static_cast<size_t>(rows) * cols);
    int32_t count = 0;
    if (interleaved)
        decode_i8(reinterpret_cast<int8_t *>(maps[0]), scales[0], zps[0], reinterpret_cast<int8_t *>(maps[1]),
                  scales[1], zps[1], reinterpret_cast<int8_t *>(maps[2]), scales[2], zps[2],
                  reinterpret_cast<int8_t *>(maps[3]), scales[3], zps[3], cands.data(), &count, thresh, 10,
                  rows, cols, 1);
    else
        decode_u8(maps[0], scales[0], zps[0], maps[1], scales[1], zps[1], maps[2], scales[2], zps[2], maps[3],
                  scales[3], zps[3], cands.data(), &count, thresh, cols, rows, 10, 1);
    if (count < 0 || count > static_cast<int32_t>(rows * cols))
        abort();
    // A few hundred are enough to exercise suppression without a quadratic stall.
    std::vector<CFaceInfo> faces(300), raw(300);
    const int n = face_sort_and_suppress(cands.data(), count < 500 ? count : 500, 0.3f, faces.data(),
                                         raw.data(), 300, false);
    squareBox(faces.data(), n);
    for (uint8_t *b : maps)
        free(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r{data, size};
    if (r.Byte() & 1)
        FuzzCenter(r);
    else
        FuzzV2(r);
    return 0;
}
