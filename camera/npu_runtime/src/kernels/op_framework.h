// What every CPU operator kernel shares: the precondition check, element
// counts, and the mapped view of an operand for one run step.
#ifndef ORVU_KERNELS_OP_FRAMEWORK_H
#define ORVU_KERNELS_OP_FRAMEWORK_H

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernels/kernel_context.h"
#include "kernels/op_type.h"
#include "records.h"

namespace orvu {
namespace runtime {

// Reports a failed kernel check (condition, source, line, function) on
// standard error. The kernel then returns false: the node is not executed
// and the invoke goes on.
void op_precondition_failed(const char *condition, const char *file, int line, const char *function);

#define ORVU_OP_CHECK(cond)                                                               \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            ::orvu::runtime::op_precondition_failed(#cond, __FILE__, __LINE__, __func__); \
            return false;                                                                 \
        }                                                                                 \
    } while (0)

// An unhandled type or value: reported with the condition "0".
#define ORVU_OP_FAIL()                                                              \
    do {                                                                            \
        ::orvu::runtime::op_precondition_failed("0", __FILE__, __LINE__, __func__); \
        return false;                                                               \
    } while (0)

// Number of elements of a dimension list; -1 when a dimension is negative
// (an unresolved dynamic shape) or the product leaves the int32 range.
int64_t element_count(const std::vector<int32_t> &dims);
int64_t element_count(const std::array<int32_t, 4> &shape);
// Product of dims[begin, end); 1 for an empty range, -1 as above.
int64_t dims_product(const std::vector<int32_t> &dims, size_t begin, size_t end);

// First scale and zero point of a quantised tensor (1 and 0 when absent).
float tensor_scale(const TensorInfo &t);
// Float to int32 truncating toward zero, saturating, NaN giving 0.
int32_t saturate_int32(double v);
int64_t saturate_int64(double v);
template <typename T>
T clamp_to(int64_t v, int64_t lo, int64_t hi) {
    return (T)(v < lo ? lo : v > hi ? hi : v);
}
int64_t tensor_zero_point(const TensorInfo &t);

// One operand of a run step: element 0 in the mapped buffer and the bytes
// that follow it. Elements are read and written through memcpy, so tensor
// data need not be aligned for its type.
struct Operand {
    const TensorInfo *tensor = nullptr;
    uint8_t *base = nullptr;
    int64_t capacity = 0;  // bytes from element 0 to the end of the buffer

    bool tiled() const { return tensor->layout == 2; }
    // Element offset of a flat index: tiled for layout 2, plain otherwise.
    int64_t offset(int64_t flat) const { return tiled() ? tensor->tiled_element_offset(flat) : flat; }

    // Whether flat elements 0 .. count-1 of the given size lie inside the
    // buffer, addressed plainly or by the tensor's layout.
    bool fits(int64_t count, int64_t size) const;
    bool fits_by_layout(int64_t count, int64_t size) const;
    template <typename T>
    bool fits(int64_t count) const {
        return fits(count, (int64_t)sizeof(T));
    }
    template <typename T>
    bool fits_by_layout(int64_t count) const {
        return fits_by_layout(count, (int64_t)sizeof(T));
    }

    // Plain access: element i at i elements after element 0.
    template <typename T>
    T get(int64_t i) const {
        T v;
        memcpy(&v, base + i * (int64_t)sizeof(T), sizeof(T));
        return v;
    }
    template <typename T>
    void set(int64_t i, T v) const {
        memcpy(base + i * (int64_t)sizeof(T), &v, sizeof(T));
    }
    // Access by layout.
    template <typename T>
    T at(int64_t flat) const {
        return get<T>(offset(flat));
    }
    template <typename T>
    void put(int64_t flat, T v) const {
        set<T>(offset(flat), v);
    }
    uint8_t *bytes(int64_t i, int64_t size) const { return base + i * size; }
};

// The buffer mappings of one run step, released in reverse order when the
// step ends whatever way it ends. A failed mapping prints why and gives
// false; the kernel then returns false.
class OpMappings {
public:
    OpMappings(KernelContext &ctx, InvokeInfo &invoke) : m_ctx(ctx), m_invoke(invoke) {}
    ~OpMappings() { release(); }
    OpMappings(const OpMappings &) = delete;
    OpMappings &operator=(const OpMappings &) = delete;

    // The tensor record of an operand index; null when there is none.
    const TensorInfo *tensor(int32_t index) const;
    // The context's buffer table entry of a tensor; null when there is none.
    const BufferInfo *model_buffer_info(int32_t tensor) const;
    KernelContext &context() { return m_ctx; }

    // Through the invoke's input or output lookup.
    bool input(int32_t tensor, Operand &op);
    bool output(int32_t tensor, Operand &op);
    // Straight from the context's buffer table, without the invoke's bindings.
    bool model_buffer(int32_t tensor, Operand &op);
    void release();

private:
    enum class Source { Input, Output, Model };
    bool map(int32_t tensor, Source source, Operand &op);

    KernelContext &m_ctx;
    InvokeInfo &m_invoke;
    std::vector<BufferInfo *> m_mapped;
};

}  // namespace runtime
}  // namespace orvu

#endif  // ORVU_KERNELS_OP_FRAMEWORK_H
