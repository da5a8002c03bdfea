// In-memory records of a loaded model: one per tensor, buffer, pool and node,
// indexed exactly as the model's lists, plus the record of one run.
#ifndef ORVU_RECORDS_H
#define ORVU_RECORDS_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernels/op_params.h"
#include "orvu_platform.h"

namespace orvu {

enum class DataType : int32_t {
    Invalid = -1,
    UInt8 = 0,
    Int8 = 1,
    UInt16 = 2,
    Int16 = 3,
    UInt32 = 4,
    Int32 = 5,
    UInt64 = 6,
    Int64 = 7,
    Float16 = 8,
    Float32 = 9,
    Float64 = 10,
    Reserved2Byte = 11,
    Bool = 12,
};

// Element size in bytes; 0 for values outside 0..12.
int32_t data_type_size(int32_t type);
inline int32_t data_type_size(DataType type) {
    return data_type_size(static_cast<int32_t>(type));
}

// Model files number their types differently; false for file values above 9.
bool data_type_from_file(uint32_t file_value, DataType *out);

// 0 row-major, 2 tiled in channel groups of 16, 3 in groups of 8; 0..11 valid.
using DataLayout = int32_t;
constexpr DataLayout kMaxDataLayout = 11;

namespace runtime {

struct TensorInfo {
    int32_t index = -1;
    int32_t buffer = -1;  // negative: virtual tensor without storage
    DataType type = DataType::Invalid;
    DataLayout layout = -1;
    std::vector<int32_t> original_shape;
    std::array<int32_t, 4> shape{{1, 1, 1, 1}};  // N, H, W, C
    std::array<int32_t, 4> aux_shape{{0, 0, 0, 0}};
    std::vector<float> scale;
    std::vector<int64_t> zero_point;
    std::vector<int32_t> data_offsets;
    std::vector<int32_t> line_strides;
    std::vector<int32_t> surface_strides;
    std::vector<int32_t> cube_strides;
    bool dynamic = false;

    // Element offset of flat index i in the tiled layout (channel groups of
    // 16, batch cubes rounded up to 32 elements), in elements of T.
    template <typename T>
    int32_t tiled_offset(int32_t i) const {
        return (int32_t)tiled_element_offset(i);
    }
    int64_t tiled_element_offset(int64_t i) const;
};

// Fills shape (and, for a dynamic tensor, the zeroed offsets and strides) from
// the model's dimension list; the rank-to-NHWC folding rule lives here only.
// False when a folded extent leaves the int32 range.
bool derive_shape(TensorInfo &t, const std::vector<int32_t> &dims, size_t aux_entries, size_t offset_entries);

struct BufferInfo {
    enum AccessMode : int32_t { None = -1, Read = 0, Write = 1 };

    int32_t index = -1;
    int32_t pool = -1;  // negative: no storage of its own
    int32_t offset = 0;
    int32_t size = 0;
    void *data = nullptr;
    uint64_t device_address = 0;
    orvu_platform_memory memory = ORVU_MEMORY_NONE;
    bool host = false;
    std::vector<int32_t> producers;
    bool keep_mapped = false;
    AccessMode access = None;  // Write while any current user writes
    bool placed = false;       // model buffers: storage assigned once
    int32_t users = 0;         // CPU users of the mapping; it ends with the last
};

struct PoolInfo {
    int32_t index = -1;
    int32_t size = 0;
    uint8_t kind = 0;
    void *host_block = nullptr;
    uint64_t device_address = 0;
    orvu_platform_memory memory = ORVU_MEMORY_NONE;
    bool host = false;
    bool allocated = false;
};

// Parameters a software operator's prepare step keeps for its run step; each
// kernel adds its member.
union OpParams {
    uint8_t raw[64];
    GatherOpParams gather;
    SoftmaxOpParams softmax;
    LocalResponseNormalizationOpParams local_response_normalization;
    GeluOpParams gelu;
    ResizeBilinearOpParams resize_bilinear;
    StridedSliceOpParams strided_slice;
    OneHotOpParams one_hot;
    MultinomialOpParams multinomial;
    DetectionPostProcessOpParams detection_post_process;
};
static_assert(sizeof(OpParams) == 64, "op_params is a fixed 64-byte record");

struct NodeInfo {
    static constexpr int32_t kHardware = 511;

    int32_t type = 0;
    std::string name;
    OpParams op_params{};
    std::vector<int32_t> inputs;
    std::vector<int32_t> outputs;
    std::vector<float> lookup_table;
    std::array<uint8_t, 256> byte_table{};
    int64_t run_time = 0;
    int64_t cpu_dram_access = 0;
};

enum orvu_buffer_type_t : int32_t { ORVU_BUFFER_MODEL = 1, ORVU_BUFFER_MEMORY_MAP = 2 };
using IoBufferMap = std::map<int32_t, std::pair<orvu_buffer_type_t, int32_t>>;

struct InvokeInfo {
    int64_t handle = 0;
    int32_t status = 0;  // 0 correct so far, 1 failed
    int32_t start_index = 0;
    int32_t end_index = 0;
    int32_t half_start = 0;
    int32_t half_end = 0;
    int32_t curr_task_index = 0;
    IoBufferMap bindings;
    int32_t buffer_set = -1;
    // The output destinations as they were when the run started, like the
    // bindings: a set or bind for the next run does not race this one.
    std::vector<void *> destinations;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_RECORDS_H
