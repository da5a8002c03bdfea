// Model container of the NN SDK stand-in (the ".nb" files of the model folder).
//
// Little-endian, laid out as:
//   "VNBM", u32 version (1), u32 total size in bytes, u32 inputs, u32 outputs
//   two description sets, hardware types 0/1 ("planar") then type 2 ("packed"),
//     each one record per tensor, inputs first:
//     u32 dim_num, i32 sizes_of_dim[6], u32 data_format, u32 quantization_format,
//     f32 scale, i32 zp
//   per output: u32 frame count, then for each of the three layouts
//     (format 1; format 2 order 0; format 2 order 2) u32 bytes per frame and
//     the frames' bytes. One frame is a constant output; more frames are a
//     per-run sequence that repeats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvo_nn_types.h"

namespace vontuk {

enum Family { kPlanar = 0, kPacked = 1, kFamilies = 2 };
// Output payload layouts: format 1 (raw uint8, planar description's order),
// format 2 in the packed description's own order (channels interleaved), and
// format 2 channel after channel (order 2).
enum Layout { kRawPlanar = 0, kPackedOwn = 1, kPackedPlanes = 2, kLayouts = 3 };

struct OutputPayload {
    uint32_t frames = 0;
    std::vector<uint8_t> bytes[kLayouts];  // frames x bytes per frame each

    size_t FrameBytes(Layout layout) const { return frames ? bytes[layout].size() / frames : 0; }
};

struct Model {
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    std::vector<info_t> infos[kFamilies];  // inputs, then outputs
    std::vector<OutputPayload> payloads;   // one per output
};

// Serialised container; Parse fails (false, with a reason) on anything short,
// oversized or inconsistent.
std::vector<uint8_t> Serialize(const Model &model);
bool Parse(const uint8_t *data, size_t size, Model *model, std::string *error);
// Size a container announces in its header, 0 when the bytes are no container.
// Reads the header only; the magic is compared byte by byte so that a short
// zero-terminated buffer is never read past its end.
size_t AnnouncedSize(const uint8_t *data);
bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes);

size_t TensorBytes(const info_t &info);

// ---- fixture generator ----

// A logical tensor: channels x height x width values (channel-major), and how
// each hardware family stores it.
struct TensorSpec {
    // 0: no batch dimension. N > 0: N items of C x H x W, reported as the
    // first dimension of both descriptions; every layout keeps item after item.
    int batch = 0;
    int channels = 1;
    int height = 1;
    int width = 1;
    // Hardware types 0 and 1 always store unsigned 8-bit.
    float planar_scale = 1.0f;
    int planar_zp = 0;
    // Hardware type 2 stores the model's own element type.
    uint32_t packed_format = NN_TENSOR_INT8;
    float packed_scale = 1.0f;
    int packed_zp = 0;
};

class ModelBuilder {
public:
    // An image input of the given geometry; its packed element type is uint8
    // or int8 (the preprocessing shifts int8 inputs by 128).
    ModelBuilder &Input(const TensorSpec &spec);
    // An output returning `frames` in turn (one frame: a constant). Each frame
    // holds channels x height x width logical values, channel-major.
    ModelBuilder &Output(const TensorSpec &spec, const std::vector<std::vector<float>> &frames);
    Model Build() const;
    bool Write(const std::string &path) const;

private:
    std::vector<info_t> inputInfos_[kFamilies];
    std::vector<info_t> outputInfos_[kFamilies];
    Model model_;
};

// Stored value of a logical value in a description's element type.
void StoreElement(float value, const info_t &info, uint8_t *out);

}  // namespace vontuk
