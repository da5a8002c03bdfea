// Software operator framework: registration of a model's CPU nodes with
// their kernels, dispatch of a task to its kernel, and the operand mappings
// and tiled addressing that every kernel uses.
#include "kernels/op_framework.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "context.h"
#include "kernels/kernels.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

// Connects a model's CPU nodes to their kernels and gives those kernels bounded views of tensor
// memory. At registration a node's type is looked up in a static table, its operand counts and
// parameter kind are checked, and its prepare step runs; at run time a task index leads to the
// node and the same table gives the run step. Kernels obtain operands through OpMappings, which
// resolves a tensor to its buffer, maps it and remembers it for release. Element access on an
// Operand is unchecked, so a kernel has to call the fits checks first.
void op_precondition_failed(const char *condition, const char *file, int line, const char *function) {
    fprintf(stderr, "[ORVUU] precondition failed: %s (%s:%d, %s)\n", condition, file, line, function);
}

namespace {

// Testing after each factor keeps count within int32 before the next multiplication, so the 64-bit
// product cannot overflow. An empty list gives 1 and {0, -1} still gives -1; {65536, 65536, 0}
// also gives -1, because the limit is passed before the zero is reached.
int64_t product(const int32_t *dims, size_t n) {
    int64_t count = 1;
    for (size_t k = 0; k < n; ++k) {
        if (dims[k] < 0) {
            return -1;
        }
        count *= dims[k];
        if (count > INT32_MAX) {
            return -1;
        }
    }
    return count;
}

// For broken dispatch invariants: it ends the process, whereas a failed kernel check only makes
// that kernel return false.
[[noreturn]] void fatal(const char *condition) {
    fprintf(stderr, "[ORVUU] precondition failed: %s\n", condition);
    abort();
}

}  // namespace

int64_t element_count(const std::vector<int32_t> &dims) {
    return product(dims.data(), dims.size());
}

int64_t element_count(const std::array<int32_t, 4> &shape) {
    return product(shape.data(), shape.size());
}

// A range reaching past the list is cut to it: begin 1 and end 9 on {2, 3, 4} give 12.
int64_t dims_product(const std::vector<int32_t> &dims, size_t begin, size_t end) {
    if (begin >= end || begin >= dims.size()) {
        return 1;
    }
    if (end > dims.size()) {
        end = dims.size();
    }
    return product(dims.data() + begin, end - begin);
}

float tensor_scale(const TensorInfo &t) {
    return t.scale.empty() ? 1.0f : t.scale[0];
}

int64_t tensor_zero_point(const TensorInfo &t) {
    return t.zero_point.empty() ? 0 : t.zero_point[0];
}

int32_t saturate_int32(double v) {
    // Only NaN differs from itself. This test and the range tests must precede the cast, since
    // converting a NaN or out-of-range double to an integer is undefined.
    if (v != v) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

int64_t saturate_int64(double v) {
    if (v != v) {
        return 0;
    }
    // As a double this literal rounds to 2^63, so the test catches each value too large for int64;
    // the next smaller double, 2^63 - 1024, converts exactly.
    if (v >= 9223372036854775807.0) {
        return INT64_MAX;
    }
    if (v <= -9223372036854775808.0) {
        return INT64_MIN;
    }
    return (int64_t)v;
}

int64_t TensorInfo::tiled_element_offset(int64_t i) const {
    const int64_t H = shape[1], W = shape[2], C = shape[3];
    const int64_t hwc = H * W * C, wc = W * C;
    // An empty or negative extent would lead to division by zero below, so the index is returned
    // unchanged.
    if (hwc <= 0) {
        return i;
    }
    const int64_t n = i / hwc, r = i % hwc;
    const int64_t y = r / wc, s = r % wc;
    const int64_t x = s / C, c = s % C;
    const int64_t line = W * 16, surface = H * line, groups = (C + 15) / 16;
    // Each batch is rounded up to a multiple of 32 elements. With H = W = 1 and C = 3 a surface
    // has 16 elements, yet the second batch starts at 32.
    const int64_t cube = (surface * groups + 31) / 32 * 32;
    return n * cube + (c / 16) * surface + y * line + x * 16 + (c % 16);
}

// ---------------------------------------------------------------- operands

bool Operand::fits(int64_t count, int64_t size) const {
    // Dividing the capacity instead of multiplying the count avoids overflow. A count of 0 fits
    // even an empty buffer, and a partial element at the end is not counted: 10 bytes hold two
    // 4-byte elements.
    return count >= 0 && (count == 0 || count <= capacity / size);
}

bool Operand::fits_by_layout(int64_t count, int64_t size) const {
    if (!tiled()) {
        return fits(count, size);
    }
    if (count <= 0) {
        return count == 0;
    }
    const int64_t full = element_count(tensor->shape);
    if (full <= 0) {
        return false;
    }
    // Offsets are not monotonic in the flat index; the last element of the
    // whole tensor (or of the last batch touched) has the largest one.
    int64_t extent;
    // Even a short prefix needs room for the whole tensor. In shape {1, 1, 2, 20} element 19 lies
    // at offset 35 but element 20 at 16, so the offset of the last element asked for would not
    // bound the earlier ones.
    if (count <= full) {
        extent = tensor->tiled_element_offset(full - 1) + 1;
    } else {
        // A count beyond the tensor's own size is rounded up to whole batches. Shape {1, 1, 1, 3}
        // with count 4 touches two batches, so flat element 5 at offset 34 gives an extent of 35.
        const int64_t hwc = full / tensor->shape[0];
        extent = tensor->tiled_element_offset(((count - 1) / hwc + 1) * hwc - 1) + 1;
    }
    return extent <= capacity / size;
}

const TensorInfo *OpMappings::tensor(int32_t index) const {
    return index >= 0 && (size_t)index < m_ctx.tensor_records().size() ? &m_ctx.tensor_records()[index]
                                                                       : nullptr;
}

const BufferInfo *OpMappings::model_buffer_info(int32_t index) const {
    const TensorInfo *t = tensor(index);
    return t && t->buffer >= 0 && (size_t)t->buffer < m_ctx.buffer_records().size()
               ? &m_ctx.buffer_records()[t->buffer]
               : nullptr;
}

bool OpMappings::input(int32_t tensor, Operand &op) {
    return map(tensor, Source::Input, op);
}

bool OpMappings::output(int32_t tensor, Operand &op) {
    return map(tensor, Source::Output, op);
}

bool OpMappings::model_buffer(int32_t tensor, Operand &op) {
    return map(tensor, Source::Model, op);
}

// Shared path of the three lookups, which differ in where the buffer record comes from and in the
// access mode. The operand is written only on success.
bool OpMappings::map(int32_t index, Source source, Operand &op) {
    if (index < 0 || (size_t)index >= m_ctx.tensor_records().size()) {
        fprintf(stderr, "[ORVUU] kernel operand %d is not a tensor\n", index);
        return false;
    }
    const TensorInfo &t = m_ctx.tensor_records()[index];
    if (t.buffer < 0 || (size_t)t.buffer >= m_ctx.buffer_records().size() || t.data_offsets.empty()) {
        fprintf(stderr, "[ORVUU] tensor %d has no buffer for a kernel\n", index);
        return false;
    }
    BufferInfo &buffer = source == Source::Input    ? m_ctx.get_input_buffer(index, m_invoke)
                         : source == Source::Output ? m_ctx.get_output_buffer(index, m_invoke)
                                                    : m_ctx.buffer_records()[t.buffer];
    const int32_t offset = t.data_offsets[0];
    if (buffer.size == 0 && offset == 0) {
        // An empty tensor: nothing to map, nothing to address.
        static uint8_t no_data;
        // A non-null base with capacity 0 lets zero-length memory calls receive a valid pointer,
        // while the fits checks refuse every count above 0.
        op.tensor = &t;
        op.base = &no_data;
        op.capacity = 0;
        return true;
    }
    // An offset equal to the size is accepted and leaves a capacity of 0.
    if (buffer.size < 0 || offset < 0 || offset > buffer.size) {
        fprintf(stderr, "[ORVUU] tensor %d lies outside its buffer\n", index);
        return false;
    }
    void *data =
        m_ctx.map_buffer(buffer, source == Source::Output ? BufferInfo::Write : BufferInfo::Read, false);
    if (!data) {
        return false;
    }
    // Several operands may share one buffer. map_buffer is called for each of them, but the buffer
    // is recorded once, so release unmaps it once.
    bool known = false;
    for (BufferInfo *b : m_mapped) {
        known = known || b == &buffer;
    }
    if (!known) {
        m_mapped.push_back(&buffer);
    }
    op.tensor = &t;
    op.base = static_cast<uint8_t *>(data) + offset;
    op.capacity = buffer.size - offset;
    return true;
}

// Clearing the list makes a repeated call harmless, so a kernel may release early and the
// destructor then finds nothing to do.
void OpMappings::release() {
    for (auto it = m_mapped.rbegin(); it != m_mapped.rend(); ++it) {
        m_ctx.unmap_buffer(**it, false);
    }
    m_mapped.clear();
}

// ------------------------------------------------------------ registration

namespace {

// Operand counts of a table row (see kernels.h).
struct OperandCounts {
    uint8_t inputs;
    uint8_t outputs;
};

using PrepareFn = bool (*)(KernelContext &ctx, NodeInfo &node, const loadable::Node &model_node);
using RunFn = bool (*)(KernelContext &ctx, const NodeInfo &node, InvokeInfo &invoke);

// One operator: its type, operand counts, the parameter table its prepare
// step reads (NodeParams_NONE: none) and its two steps.
struct OpKernel {
    OpType type;
    OperandCounts counts;
    loadable::NodeParams params;
    PrepareFn prepare;
    RunFn run;
};

// Adapts a prepare step without parameters to the common PrepareFn signature. The step is a
// template argument, so the table can hold a plain function pointer.
template <bool (*Step)(KernelContext &, NodeInfo &)>
bool prepare_plain(KernelContext &ctx, NodeInfo &node, const loadable::Node &) {
    return Step(ctx, node);
}

// The table kind has been checked against the row before this runs.
template <typename Table, bool (*Step)(KernelContext &, NodeInfo &, const Table &)>
bool prepare_with(KernelContext &ctx, NodeInfo &node, const loadable::Node &model_node) {
    return Step(ctx, node, *static_cast<const Table *>(model_node.params()));
}

// Turns one entry of the kernel list into a table row by pasting names: kernel mul refers to
// prepare_mul and do_mul, so both functions must exist under those names.
#define ORVU_PLAIN_ROW(type, kernel, inputs, outputs) \
    {OpType::type,                                    \
     {inputs, outputs},                               \
     loadable::NodeParams_NONE,                       \
     prepare_plain<prepare_##kernel>,                 \
     do_##kernel},
// One Table name supplies both the enum value tested at registration and the type prepare_with
// casts to, so the two cannot disagree.
#define ORVU_ROW_WITH(type, kernel, inputs, outputs, Table) \
    {OpType::type,                                          \
     {inputs, outputs},                                     \
     loadable::NodeParams_##Table,                          \
     prepare_with<loadable::Table, prepare_##kernel>,       \
     do_##kernel},
const OpKernel kOpKernels[] = {ORVU_OP_KERNELS(ORVU_PLAIN_ROW, ORVU_ROW_WITH)};
#undef ORVU_PLAIN_ROW
#undef ORVU_ROW_WITH

// A linear scan in which the first row with the type wins. The pointer refers to the static table
// and stays valid; null means that no kernel has this type.
const OpKernel *find_kernel(int32_t type) {
    for (const OpKernel &k : kOpKernels) {
        if (static_cast<int32_t>(k.type) == type) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace

bool Context::prepare_software_op(NodeInfo &node, const loadable::Node &model_node) {
    const OpKernel *kernel = find_kernel(node.type);
    if (!kernel) {
        printf("invalid/unsupported operator: %d\n", node.type);
        return false;
    }
    const OperandCounts &counts = kernel->counts;
    // The table's counts are minimums, checked before any kernel code so that a kernel can index
    // that many operands. A kernel that needs an exact number tests it again, as do_multinomial
    // does.
    if (node.inputs.size() < counts.inputs || node.outputs.size() < counts.outputs) {
        printf("%s: %zu inputs and %zu outputs, %u and %u needed\n", EnumNameOpType(node.type),
               node.inputs.size(), node.outputs.size(), counts.inputs, counts.outputs);
        return false;
    }
    // A parameter table of another kind, or none, leaves the prepare step
    // nothing to read: the node is refused.
    if (kernel->params != loadable::NodeParams_NONE &&
        (model_node.params_type() != kernel->params || !model_node.params())) {
        printf("%s: node without %s\n", EnumNameOpType(node.type),
               loadable::EnumNameNodeParams(kernel->params));
        return false;
    }
    if (!kernel->prepare(*this, node, model_node)) {
        return false;
    }
    // Reached only when the prepare step has succeeded, so a refused node is not given its name
    // here.
    node.name = EnumNameOpType(node.type);
    return true;
}

// ---------------------------------------------------------------- dispatch

bool Context::run_software_node(const NodeInfo &node, InvokeInfo &invoke) {
    const OpKernel *kernel = find_kernel(node.type);
    if (!kernel) {
        // Registration refuses every other type.
        fatal("software node of a registered type");
    }
    return kernel->run(*this, node, invoke);
}

void Context::do_software_op(int32_t task_index, InvokeInfo &invoke) {
    if (!(task_index >= 0)) {
        fatal("task_index >= 0");
    }
    // The same index addresses a task and its node, so it has to lie within both lists.
    if (!(task_index < (int32_t)m_tasks.size()) || (size_t)task_index >= m_nodes.size()) {
        fatal("task_index < (int32_t)m_tasks.size()");
    }
    NodeInfo &node = m_nodes[task_index];
    // Read once, so that the start and end of the measurement agree even if profiling is switched
    // while the kernel runs.
    const bool profiling = m_sw_profiling.load();
    std::chrono::steady_clock::time_point start;
    if (profiling) {
        start = std::chrono::steady_clock::now();
    }
    (void)run_software_node(node, invoke);
    // The kernel's result has been dropped by now, so a node whose checks failed is timed like any
    // other.
    if (profiling) {
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        // Truncated to whole microseconds: 1999 ns counts as 1, and a run shorter than 1000 ns
        // adds 0.
        const int64_t us = ns / 1000;
        // run_time keeps only this latest run, while m_sw_op_time accumulates over nodes and runs.
        // The relaxed atomic store keeps the value whole for a concurrent atomic reader but orders
        // no other memory.
        __atomic_store_n(&node.run_time, us, __ATOMIC_RELAXED);
        m_sw_op_time.fetch_add(us);
    }
}

}  // namespace runtime
}  // namespace orvu
