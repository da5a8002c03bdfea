// Layouts of the exported records on the camera's 32-bit ARM hard-float ABI.
// The cross build compiles this file; on a 64-bit host pointers widen the
// records that hold one, so only the pointer-free ones are checked there.
#include <cstddef>

#include "orvu.h"

// Compile-time checks only: a mismatch stops the build, and nothing here runs. Offsets are pinned
// beside sizes because two swapped fields of equal width would leave the size unchanged.
static_assert(sizeof(OrvuStatus) == 4, "OrvuStatus");
static_assert(sizeof(ORVU_DEVICE_INFO) == 20 && offsetof(ORVU_DEVICE_INFO, rating) == 16, "device info");
// The offsets also fix any padding between fields; sum_macc at 24 has the last eight bytes of the
// 32.
static_assert(sizeof(ORVU_CONTEXT_INFO) == 32 && offsetof(ORVU_CONTEXT_INFO, node_count) == 8 &&
                  offsetof(ORVU_CONTEXT_INFO, info_value) == 16 &&
                  offsetof(ORVU_CONTEXT_INFO, sum_macc) == 24,
              "context info");
// dims has the 16 bytes from 12 up to size at 28.
static_assert(sizeof(ORVU_TENSOR_DESC) == 48 && offsetof(ORVU_TENSOR_DESC, dims) == 12 &&
                  offsetof(ORVU_TENSOR_DESC, size) == 28 && offsetof(ORVU_TENSOR_DESC, scale) == 32 &&
                  offsetof(ORVU_TENSOR_DESC, zero_point) == 40,
              "tensor desc");
static_assert(sizeof(ORVU_INVOKE_HANDLE) == 8, "invoke handle");
// The two elapsed fields are the last two words, at 96 and 100.
static_assert(sizeof(ORVU_PROFILING_DATA) == 104 && offsetof(ORVU_PROFILING_DATA, elapsed_in_hw_op) == 96 &&
                  offsetof(ORVU_PROFILING_DATA, elapsed_in_sw_op) == 100,
              "profiling data");

#if defined(__arm__)
// The offsets below rest on these basics: four-byte pointers, and 64-bit values aligned to eight.
static_assert(sizeof(void *) == 4 && alignof(int64_t) == 8 && alignof(double) == 8, "ARM EABI");
static_assert(sizeof(ORVU_CONTEXT) == 4, "context handle");
static_assert(sizeof(ORVU_INPUT_ARGS) == 20 && offsetof(ORVU_INPUT_ARGS, submit_option) == 8 &&
                  offsetof(ORVU_INPUT_ARGS, data) == 12 && offsetof(ORVU_INPUT_ARGS, size) == 16,
              "input args");
// Five consecutive words from 16 to the end hold size, map and address, with key closing the
// record at 28.
static_assert(sizeof(ORVU_BIND_BUFFER_REQUEST) == 32 && offsetof(ORVU_BIND_BUFFER_REQUEST, id0) == 8 &&
                  offsetof(ORVU_BIND_BUFFER_REQUEST, size) == 16 &&
                  offsetof(ORVU_BIND_BUFFER_REQUEST, map) == 20 &&
                  offsetof(ORVU_BIND_BUFFER_REQUEST, address) == 24 &&
                  offsetof(ORVU_BIND_BUFFER_REQUEST, key) == 28,
              "bind request");
// addr2 at 24 leaves eight bytes up to the end of the record.
static_assert(sizeof(ORVU_RUNTIME_EXT_MEM_REQUEST) == 32 &&
                  offsetof(ORVU_RUNTIME_EXT_MEM_REQUEST, option2) == 12 &&
                  offsetof(ORVU_RUNTIME_EXT_MEM_REQUEST, handle) == 16 &&
                  offsetof(ORVU_RUNTIME_EXT_MEM_REQUEST, address) == 20 &&
                  offsetof(ORVU_RUNTIME_EXT_MEM_REQUEST, addr2) == 24,
              "ext mem request");
#endif
