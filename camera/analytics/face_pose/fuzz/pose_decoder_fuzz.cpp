// The three pose decoders on arbitrary output bytes (regressions, offsets and
// box sizes pointing anywhere), grids, element types, scales, zero points
// (NaN, infinities and 0 included) and tunables: no crash, nothing read
// outside a plane, and a result that is whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pose_decoders.h"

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
    int32_t Int() {
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        int32_t v;
        memcpy(&v, b, 4);
        return v;
    }
};

// An exact-size heap block filled from the rest of the input, so ASan sees
// any read past a plane.
struct Block {
    std::vector<uint8_t> bytes;
    Block(size_t n, const Reader &r, size_t salt) : bytes(n) {
        const size_t rest = r.size > r.pos ? r.size - r.pos : 0;
        for (size_t i = 0; i < n && rest > 0; ++i)
            bytes[i] = r.data[r.pos + (i * 131 + salt * 7919) % rest];
    }
};

// Scale: usually a plain one, else any float from the input.
float Scale(Reader &r) {
    const uint8_t pick = r.Byte();
    if (pick < 160)
        return 0.001f + (pick % 64) / 64.0f;
    return r.Float();
}

int32_t ZeroPoint(Reader &r) {
    const uint8_t pick = r.Byte();
    return pick < 200 ? static_cast<int8_t>(r.Byte()) : r.Int();
}

info_t Description(Reader &r, int channels, unsigned w, unsigned h, uint32_t format) {
    info_t info{};
    info.dim_num = 4;
    info.sizes_of_dim[0] = channels;
    info.sizes_of_dim[1] = static_cast<int32_t>(h);
    info.sizes_of_dim[2] = static_cast<int32_t>(w);
    info.sizes_of_dim[3] = 1;
    info.data_format = format;
    info.scale = Scale(r);
    info.zp = ZeroPoint(r);
    return info;
}

void Check(const POSE_HVQ::PoseDetections &d) {
    if (d.count < 0 || static_cast<size_t>(d.count) > d.poses.size())
        abort();
    for (int i = 0; i < d.count; ++i) {
        const cv::Mat &k = d.poses[static_cast<size_t>(i)].keypoints;
        if (k.rows != 3 || k.cols != kPoseKeypointNum || k.type() != CV_32F)
            abort();
    }
}

// Centre models: channels per output, small grids (cheap units) and now and
// then the model's own, 8-bit planes, sometimes a description that lies
// about a size.
template <typename Decoder>
void FuzzCentre(Reader &r, const int *channels, int outputs, bool anyFormat) {
    const bool real = (r.Byte() & 15) == 0;
    const unsigned w = real ? (outputs == 6 ? 128u : 48u) : 1u + r.Byte() % 40;
    const unsigned h = real ? (outputs == 6 ? 72u : 48u) : 1u + r.Byte() % 24;
    std::vector<info_t> infos;
    std::vector<Block> blocks;
    std::vector<__nnout> outs(static_cast<size_t>(outputs));
    const uint8_t spoil = r.Byte();
    for (int i = 0; i < outputs; ++i) {
        uint32_t format = (r.Byte() & 1) ? NN_TENSOR_INT8 : NN_TENSOR_UINT8;
        if (anyFormat && (spoil & 0x80))
            format = r.Byte() % 7;
        int ch = channels[i];
        if (spoil % 16 == static_cast<uint8_t>(i))
            ch += (spoil & 0x40) ? 1 : -1;  // a description that does not fit the planes
        infos.push_back(Description(r, ch, w, h, format));
        // The buffer as large as the description says, as a runtime hands it.
        const size_t bytes = static_cast<size_t>(std::max(ch, 0)) * w * h *
                             std::max<uint32_t>(nn_tensor_element_bytes(format), 1);
        blocks.emplace_back(bytes, r, static_cast<size_t>(i));
    }
    for (int i = 0; i < outputs; ++i)
        outs[static_cast<size_t>(i)].buf = blocks[static_cast<size_t>(i)].bytes.data();
    Decoder dec;
    POSE_HVQ::PoseDetections d;
    if (dec.decode(outs.data(), infos.data(), w, h, d) == 0)
        Check(d);
}

void FuzzSimple(Reader &r) {
    // The limb scoring is quadratic in the candidates: small grids.
    const unsigned w = r.Byte() % 16, h = r.Byte() % 12;
    if (r.Byte() & 1) {
        // Tunables from the input: any integer, divided as the decoder does.
        setenv("POSE_THRES_POINT", std::to_string(r.Int() % 200).c_str(), 1);
        setenv("POSE_THRES_LINE", std::to_string(r.Int()).c_str(), 1);
        setenv("POSE_THRES_LCON", std::to_string(r.Int()).c_str(), 1);
        setenv("POSE_MIN_POINT_NUM", std::to_string(r.Int()).c_str(), 1);
        setenv("POSE_MIN_CON_POINT_NUM", std::to_string(r.Int()).c_str(), 1);
    } else {
        for (const char *v : {"POSE_THRES_POINT", "POSE_THRES_LINE", "POSE_THRES_LCON", "POSE_MIN_POINT_NUM",
                              "POSE_MIN_CON_POINT_NUM"})
            unsetenv(v);
    }
    const size_t cells = static_cast<size_t>(w) * h;
    Block conf(15 * cells * sizeof(float), r, 1), paf(26 * cells * sizeof(float), r, 2);
    // Sparse maps as a network gives them: most bytes of a float cleared.
    if (r.Byte() & 1)
        for (size_t i = 0; i < conf.bytes.size(); i += 4)
            if (conf.bytes[i] & 0x0f)
                memset(&conf.bytes[i], 0, 4);
    std::vector<float> c(15 * cells), p(26 * cells);
    if (cells > 0) {
        memcpy(c.data(), conf.bytes.data(), conf.bytes.size());
        memcpy(p.data(), paf.bytes.data(), paf.bytes.size());
    }
    SimplePoseDecoder dec;
    POSE_HVQ::PoseDetections d;
    if (dec.decode(c.data(), p.data(), w, h, d) == 0)
        Check(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader r{data, size};
    switch (r.Byte() % 3) {
        case 0:
            FuzzCentre<MVMNetDecoder>(r, MVMNetDecoder::kChannels, MVMNetDecoder::kOutputs, false);
            break;
        case 1:
            FuzzCentre<MVSNetDecoder>(r, MVSNetDecoder::kChannels, MVSNetDecoder::kOutputs, true);
            break;
        default:
            FuzzSimple(r);
            break;
    }
    return 0;
}
