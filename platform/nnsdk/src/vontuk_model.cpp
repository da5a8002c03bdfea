// Model container: serialisation, parsing and the fixture generator.
#include "vontuk_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vontuk {

namespace {

// Converts models to and from container bytes, and builds fixture models from logical float
// values. The builder collects input and output descriptions separately, stores each output frame
// in three layouts, and joins the lists when the model is built for writing. Serialize and Parse
// walk the same fields in the same order, so a format change has to be made in both. Parse fills a
// local model and hands it over only after the last check has passed.
constexpr char kMagic[4] = {'V', 'N', 'B', 'M'};
constexpr uint32_t kVersion = 1;
// Applies to inputs and outputs separately, so a family can hold up to 128 descriptions.
constexpr uint32_t kMaxTensors = 64;
// 256 MiB, applied to a single tensor and to all frames of one output in one layout, not to the
// container as a whole.
constexpr uint64_t kMaxPayload = 256u << 20;

// Lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern rather than converting the value, so the float comes back exactly.
void PutF32(std::vector<uint8_t> &out, float f) {
    uint32_t v;
    memcpy(&v, &f, sizeof(v));
    PutU32(out, v);
}

// Bounds-checked cursor over bytes it does not own. pos_ never exceeds size_, and a failed read
// leaves the position where it was.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool U32(uint32_t *v) {
        // Compares what remains instead of computing pos_ + 4, so the test cannot overflow; the
        // subtraction relies on pos_ never passing size_.
        if (size_ - pos_ < 4)
            return false;
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
        pos_ += 4;
        return true;
    }
    bool I32(int32_t *v) {
        uint32_t u;
        if (!U32(&u))
            return false;
        // Keeps the bits, so a zero point of -3 written as 0xFFFFFFFD reads back as -3.
        memcpy(v, &u, sizeof(u));
        return true;
    }
    bool F32(float *f) {
        uint32_t u;
        if (!U32(&u))
            return false;
        memcpy(f, &u, sizeof(u));
        return true;
    }
    bool Bytes(size_t n, std::vector<uint8_t> *out) {
        // Checked before the assign, so an oversized length from the file is refused without
        // allocating anything.
        if (size_ - pos_ < n)
            return false;
        out->assign(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return true;
    }
    bool AtEnd() const { return pos_ == size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Describes one logical tensor as a family reports it. For 3 channels, height 4 and width 5,
// planar sizes are 5, 4, 3, 1 and packed sizes 3, 4, 5, 1.
info_t MakeInfo(const TensorSpec &spec, Family family) {
    info_t info;
    memset(&info, 0, sizeof(info));
    info.dim_num = 4;
    if (family == kPlanar) {
        info.sizes_of_dim[0] = spec.width;
        info.sizes_of_dim[1] = spec.height;
        info.sizes_of_dim[2] = spec.channels;
        info.data_format = NN_TENSOR_UINT8;
        info.scale = spec.planar_scale;
        info.zp = spec.planar_zp;
    } else {
        info.sizes_of_dim[0] = spec.channels;
        info.sizes_of_dim[1] = spec.height;
        info.sizes_of_dim[2] = spec.width;
        info.data_format = spec.packed_format;
        info.scale = spec.packed_scale;
        info.zp = spec.packed_zp;
    }
    info.sizes_of_dim[3] = 1;
    if (spec.batch > 0) {
        // Runs from the top down so that no size is overwritten before it has moved. The trailing
        // 1 drops out and dim_num stays 4: a batch of 2 turns 5, 4, 3, 1 into 2, 5, 4, 3.
        for (int d = 3; d > 0; --d)
            info.sizes_of_dim[d] = info.sizes_of_dim[d - 1];
        info.sizes_of_dim[0] = spec.batch;
    }
    info.quantization_format =
        info.data_format == NN_TENSOR_FLOAT32 || info.data_format == NN_TENSOR_FLOAT16 ? 0 : 1;
    return info;
}

// Rebiases the exponent from 127 to 15 and keeps the top ten mantissa bits; 1.0 becomes 0x3C00.
// Values below the normal half range become signed zero, and exponents of 31 and above become
// signed infinity.
uint16_t FloatToHalf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    uint32_t sign = (bits >> 16) & 0x8000u;
    int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    if (exponent <= 0)
        return static_cast<uint16_t>(sign);  // too small: zero
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7c00u);
    uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    // Bit 12 is the highest bit dropped. A carry out of a full mantissa runs into the exponent,
    // which yields the next larger half value.
    if (mantissa & 0x1000u)
        ++half;  // round half up
    return static_cast<uint16_t>(half);
}

// Rounds to the nearest step, adds the zero point, then clamps to the element's range. With scale
// 0.5 and zero point 128, 3.0 gives 134, while 100.0 gives 328 and is clamped to 255.
long Quantise(float value, const info_t &info, long lo, long hi) {
    // A scale of 0 counts as 1, which avoids dividing by zero.
    float scale = info.scale != 0.0f ? info.scale : 1.0f;
    long q = std::lround(value / scale) + info.zp;
    return q < lo ? lo : (q > hi ? hi : q);
}

}  // namespace

size_t TensorBytes(const info_t &info) {
    size_t count = 1;
    // Sizes beyond dim_num are ignored, and a negative size counts as 0 and makes the whole tensor
    // empty.
    for (uint32_t i = 0; i < info.dim_num && i < 6; ++i)
        count *= static_cast<size_t>(std::max(info.sizes_of_dim[i], 0));
    return count * nn_tensor_element_bytes(info.data_format);
}

// Writes one element of 1, 2 or 4 bytes, so out needs that much room. Wider elements go through
// memcpy because out need not be aligned. An unknown format writes nothing.
void StoreElement(float value, const info_t &info, uint8_t *out) {
    switch (info.data_format) {
        case NN_TENSOR_FLOAT32:
            memcpy(out, &value, 4);
            break;
        case NN_TENSOR_FLOAT16: {
            uint16_t h = FloatToHalf(value);
            memcpy(out, &h, 2);
            break;
        }
        case NN_TENSOR_UINT8:
            out[0] = static_cast<uint8_t>(Quantise(value, info, 0, 255));
            break;
        case NN_TENSOR_INT8:
            out[0] = static_cast<uint8_t>(static_cast<int8_t>(Quantise(value, info, -128, 127)));
            break;
        case NN_TENSOR_UINT16: {
            uint16_t v = static_cast<uint16_t>(Quantise(value, info, 0, 65535));
            memcpy(out, &v, 2);
            break;
        }
        case NN_TENSOR_INT16: {
            int16_t v = static_cast<int16_t>(Quantise(value, info, -32768, 32767));
            memcpy(out, &v, 2);
            break;
        }
        default:
            break;
    }
}

std::vector<uint8_t> Serialize(const Model &model) {
    std::vector<uint8_t> out(kMagic, kMagic + 4);
    PutU32(out, kVersion);
    PutU32(out, 0);  // total size, patched below
    PutU32(out, model.inputs);
    PutU32(out, model.outputs);
    for (int f = 0; f < kFamilies; ++f) {
        for (const info_t &info : model.infos[f]) {
            PutU32(out, info.dim_num);
            // All six sizes are written whatever dim_num says, so each description takes a fixed
            // 44 bytes.
            for (int d = 0; d < 6; ++d)
                PutU32(out, static_cast<uint32_t>(info.sizes_of_dim[d]));
            PutU32(out, info.data_format);
            PutU32(out, info.quantization_format);
            PutF32(out, info.scale);
            PutU32(out, static_cast<uint32_t>(info.zp));
        }
    }
    for (const OutputPayload &p : model.payloads) {
        PutU32(out, p.frames);
        for (int l = 0; l < kLayouts; ++l) {
            // The reader multiplies this by the frame count to find the payload's length, so each
            // layout must hold a whole number of equally sized frames.
            PutU32(out, static_cast<uint32_t>(p.FrameBytes(static_cast<Layout>(l))));
            out.insert(out.end(), p.bytes[l].begin(), p.bytes[l].end());
        }
    }
    const uint32_t total = static_cast<uint32_t>(out.size());
    // The total sits at bytes 8 to 11, after magic and version, where AnnouncedSize reads it.
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

bool Parse(const uint8_t *data, size_t size, Model *model, std::string *error) {
    auto fail = [&](const char *why) {
        if (error)
            *error = why;
        return false;
    };
    // 20 bytes is the fixed header: the magic and four 32-bit fields. The size test comes before
    // the comparison so that short data is not read.
    if (data == nullptr || size < 20 || memcmp(data, kMagic, 4) != 0)
        return fail("not a model container");
    Reader r(data + 4, size - 4);
    uint32_t version, total;
    Model m;
    if (!r.U32(&version) || version != kVersion)
        return fail("unknown container version");
    if (!r.U32(&total) || total != size)
        return fail("container size does not match");
    if (!r.U32(&m.inputs) || !r.U32(&m.outputs))
        return fail("truncated header");
    // At least one input is required, which cvx_module_input_set relies on; having no outputs is
    // allowed.
    if (m.inputs == 0 || m.inputs > kMaxTensors || m.outputs > kMaxTensors)
        return fail("bad tensor count");
    for (int f = 0; f < kFamilies; ++f) {
        for (uint32_t i = 0; i < m.inputs + m.outputs; ++i) {
            info_t info;
            memset(&info, 0, sizeof(info));
            bool ok = r.U32(&info.dim_num);
            for (int d = 0; ok && d < 6; ++d)
                ok = r.I32(&info.sizes_of_dim[d]);
            ok = ok && r.U32(&info.data_format) && r.U32(&info.quantization_format) && r.F32(&info.scale) &&
                 r.I32(&info.zp);
            if (!ok)
                return fail("truncated tensor description");
            if (info.dim_num > 6)
                return fail("bad dimension count");
            // Checks all six sizes, including those dim_num leaves unused.
            for (int d = 0; d < 6; ++d) {
                if (info.sizes_of_dim[d] < 0 || info.sizes_of_dim[d] > (1 << 16))
                    return fail("bad dimension size");
            }
            if (TensorBytes(info) > kMaxPayload)
                return fail("tensor too large");
            m.infos[f].push_back(info);
        }
    }
    for (uint32_t o = 0; o < m.outputs; ++o) {
        OutputPayload p;
        // Zero frames are refused because the output fetch takes the run number modulo this count.
        if (!r.U32(&p.frames) || p.frames == 0 || p.frames > 4096)
            return fail("bad frame count");
        for (int l = 0; l < kLayouts; ++l) {
            uint32_t frameBytes;
            if (!r.U32(&frameBytes))
                return fail("truncated payload");
            // Computed in 64 bits: 1 MiB frames times 4096 would wrap to 0 in 32 bits and slip
            // under the limit.
            uint64_t total = static_cast<uint64_t>(frameBytes) * p.frames;
            if (total > kMaxPayload || !r.Bytes(static_cast<size_t>(total), &p.bytes[l]))
                return fail("truncated payload");
        }
        m.payloads.push_back(std::move(p));
    }
    if (!r.AtEnd())
        return fail("trailing bytes");
    *model = std::move(m);
    return true;
}

size_t AnnouncedSize(const uint8_t *data) {
    if (data == nullptr)
        return 0;
    for (int i = 0; i < 4; ++i) {
        if (data[i] != static_cast<uint8_t>(kMagic[i]))
            return 0;
    }
    uint32_t total = 0;
    // This is only the header's claim; the caller has to compare it with the memory it really
    // holds before parsing.
    for (int i = 0; i < 4; ++i)
        total |= static_cast<uint32_t>(data[8 + i]) << (8 * i);
    return total;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes) {
    std::ifstream in(path, std::ios::binary);
    // Only a failed open is reported here. An empty file succeeds with no bytes, and Parse then
    // rejects it.
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

ModelBuilder &ModelBuilder::Input(const TensorSpec &spec) {
    // Both families get a description at the same index, so a tensor's number means the same in
    // either list.
    for (int f = 0; f < kFamilies; ++f)
        inputInfos_[f].push_back(MakeInfo(spec, static_cast<Family>(f)));
    ++model_.inputs;
    return *this;
}

ModelBuilder &ModelBuilder::Output(const TensorSpec &spec, const std::vector<std::vector<float>> &frames) {
    info_t planar = MakeInfo(spec, kPlanar);
    info_t packed = MakeInfo(spec, kPacked);
    outputInfos_[kPlanar].push_back(planar);
    outputInfos_[kPacked].push_back(packed);
    const size_t plane = static_cast<size_t>(spec.height) * spec.width;
    const size_t item = plane * spec.channels;
    const size_t count = item * static_cast<size_t>(spec.batch > 0 ? spec.batch : 1);
    const size_t pb = nn_tensor_element_bytes(packed.data_format);
    OutputPayload p;
    p.frames = static_cast<uint32_t>(frames.size());
    for (const std::vector<float> &values : frames) {
        std::vector<uint8_t> raw(count), own(count * pb), planes(count * pb);
        for (size_t i = 0; i < count; ++i) {
            // Missing values count as 0.0, which quantised formats store as the zero point; values
            // beyond count are ignored.
            const float v = i < values.size() ? values[i] : 0.0f;
            // Splits the channel-major index into batch item, channel and pixel. With 3 channels
            // of 2 x 2 and i = 17, base is 12, c is 1 and yx is 1, so the interleaved position is
            // 12 + 1 * 3 + 1 = 16.
            const size_t base = i / item * item, c = i % item / plane, yx = i % plane;
            StoreElement(v, planar, &raw[i]);
            StoreElement(v, packed, &planes[i * pb]);
            StoreElement(v, packed, &own[(base + yx * spec.channels + c) * pb]);
        }
        // Frames are joined end to end, and FrameBytes later recovers one frame's size by
        // division.
        p.bytes[kRawPlanar].insert(p.bytes[kRawPlanar].end(), raw.begin(), raw.end());
        p.bytes[kPackedOwn].insert(p.bytes[kPackedOwn].end(), own.begin(), own.end());
        p.bytes[kPackedPlanes].insert(p.bytes[kPackedPlanes].end(), planes.begin(), planes.end());
    }
    model_.payloads.push_back(std::move(p));
    ++model_.outputs;
    return *this;
}

// Puts inputs before outputs however the Input and Output calls were mixed. It works on a copy, so
// more tensors can be added afterwards.
Model ModelBuilder::Build() const {
    Model m = model_;
    for (int f = 0; f < kFamilies; ++f) {
        m.infos[f] = inputInfos_[f];
        m.infos[f].insert(m.infos[f].end(), outputInfos_[f].begin(), outputInfos_[f].end());
    }
    return m;
}

bool ModelBuilder::Write(const std::string &path) const {
    std::vector<uint8_t> bytes = Serialize(Build());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The stream's state covers both the open and the write, because writing to a stream that
    // failed to open does nothing and leaves it failed.
    return static_cast<bool>(out);
}

}  // namespace vontuk
