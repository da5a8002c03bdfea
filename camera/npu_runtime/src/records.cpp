// Element sizes, the file-to-runtime type mapping and the NHWC shape rule.
#include "records.h"

#include <climits>

namespace orvu {

int32_t data_type_size(int32_t type) {
    static const int32_t kSizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 2, 1};
    return type >= 0 && type <= 12 ? kSizes[type] : 0;
}

bool data_type_from_file(uint32_t file_value, DataType *out) {
    // The file places the float types before the 64-bit integers.
    static const DataType kFromFile[] = {
        DataType::UInt8, DataType::Int8,    DataType::UInt16,  DataType::Int16,  DataType::UInt32,
        DataType::Int32, DataType::Float16, DataType::Float32, DataType::UInt64, DataType::Int64};
    if (file_value > 9) {
        return false;
    }
    *out = kFromFile[file_value];
    return true;
}

namespace runtime {

bool derive_shape(TensorInfo &t, const std::vector<int32_t> &dims, size_t aux_entries,
                  size_t offset_entries) {
    t.original_shape = dims;
    t.shape = {1, 1, 1, 1};
    const size_t n = dims.size();
    if (t.dynamic) {
        for (size_t k = 0; k < n && k < 4; ++k) {
            t.shape[k] = -1;
        }
        for (size_t k = 0; k < aux_entries && k < 4; ++k) {
            t.aux_shape[k] = 0;
        }
        t.data_offsets.assign(offset_entries, 0);
        t.line_strides.assign(offset_entries, 0);
        t.surface_strides.assign(offset_entries, 0);
        t.cube_strides.assign(offset_entries, 0);
        return true;
    }
    // Right-aligned; leading dimensions beyond four fold into N, which must
    // stay an int32 like every other extent.
    std::array<int64_t, 4> shape{{1, 1, 1, 1}};
    for (size_t k = 0; k < n; ++k) {
        const size_t pos = 4 + k >= n ? 4 + k - n : 0;
        shape[pos] *= dims[k];
        if (shape[pos] > INT32_MAX || shape[pos] < INT32_MIN) {
            return false;
        }
    }
    for (size_t k = 0; k < 4; ++k) {
        t.shape[k] = (int32_t)shape[k];
    }
    return true;
}

}  // namespace runtime
}  // namespace orvu
