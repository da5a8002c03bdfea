// Software operator framework: registration of a model's CPU nodes with
// their kernels, dispatch of a task to its kernel, and the operand mappings
// and tiled addressing that every kernel uses.
#include "kernels/op_framework.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "loadable_generated.h"

namespace orvu {
namespace runtime {

void op_precondition_failed(const char *condition, const char *file, int line, const char *function) {
    fprintf(stderr, "[ORVUU] precondition failed: %s (%s:%d, %s)\n", condition, file, line, function);
}

namespace {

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
    if (hwc <= 0) {
        return i;
    }
    const int64_t n = i / hwc, r = i % hwc;
    const int64_t y = r / wc, s = r % wc;
    const int64_t x = s / C, c = s % C;
    const int64_t line = W * 16, surface = H * line, groups = (C + 15) / 16;
    const int64_t cube = (surface * groups + 31) / 32 * 32;
    return n * cube + (c / 16) * surface + y * line + x * 16 + (c % 16);
}

// ---------------------------------------------------------------- operands

bool Operand::fits(int64_t count, int64_t size) const {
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
    if (count <= full) {
        extent = tensor->tiled_element_offset(full - 1) + 1;
    } else {
        const int64_t hwc = full / tensor->shape[0];
        extent = tensor->tiled_element_offset(((count - 1) / hwc + 1) * hwc - 1) + 1;
    }
    return extent <= capacity / size;
}

const TensorInfo *OpMappings::tensor(int32_t index) const {
    return index >= 0 && (size_t)index < m_ctx.m_tensors.size() ? &m_ctx.m_tensors[index] : nullptr;
}

const BufferInfo *OpMappings::model_buffer_info(int32_t index) const {
    const TensorInfo *t = tensor(index);
    return t && t->buffer >= 0 && (size_t)t->buffer < m_ctx.m_buffers.size() ? &m_ctx.m_buffers[t->buffer]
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

bool OpMappings::map(int32_t index, Source source, Operand &op) {
    if (index < 0 || (size_t)index >= m_ctx.m_tensors.size()) {
        fprintf(stderr, "[ORVUU] kernel operand %d is not a tensor\n", index);
        return false;
    }
    const TensorInfo &t = m_ctx.m_tensors[index];
    if (t.buffer < 0 || (size_t)t.buffer >= m_ctx.m_buffers.size() || t.data_offsets.empty()) {
        fprintf(stderr, "[ORVUU] tensor %d has no buffer for a kernel\n", index);
        return false;
    }
    BufferInfo &buffer = source == Source::Input    ? m_ctx.get_input_buffer(index, m_invoke)
                         : source == Source::Output ? m_ctx.get_output_buffer(index, m_invoke)
                                                    : m_ctx.m_buffers[t.buffer];
    const int32_t offset = t.data_offsets[0];
    if (buffer.size == 0 && offset == 0) {
        // An empty tensor: nothing to map, nothing to address.
        static uint8_t no_data;
        op.tensor = &t;
        op.base = &no_data;
        op.capacity = 0;
        return true;
    }
    if (buffer.size < 0 || offset < 0 || offset > buffer.size) {
        fprintf(stderr, "[ORVUU] tensor %d lies outside its buffer\n", index);
        return false;
    }
    void *data =
        m_ctx.map_buffer(buffer, source == Source::Output ? BufferInfo::Write : BufferInfo::Read, false);
    if (!data) {
        return false;
    }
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

void OpMappings::release() {
    for (auto it = m_mapped.rbegin(); it != m_mapped.rend(); ++it) {
        m_ctx.unmap_buffer(**it, false);
    }
    m_mapped.clear();
}

// ------------------------------------------------------------ registration

namespace {

// Fewest operands each kernel reads without checking the counts itself;
// a node with fewer cannot be run and refuses the model. Kernels that check
// their counts (and report it) at run time have 0 here.
struct OperandCounts {
    uint8_t inputs;
    uint8_t outputs;
};

bool known_operand_counts(int32_t type, OperandCounts *counts) {
    switch (static_cast<OpType>(type)) {
        case OpType::Add:
        case OpType::Sub:
        case OpType::Mul:
        case OpType::Div:
        case OpType::Pow:
        case OpType::FloorDiv:
        case OpType::Equal:
        case OpType::NotEqual:
        case OpType::Less:
        case OpType::GreaterEqual:
        case OpType::ArgMax:
        case OpType::ArgMin:
        case OpType::Gather:
            *counts = {2, 1};
            return true;
        case OpType::Select:
        case OpType::SelectV2:
        case OpType::Range:
            *counts = {3, 1};
            return true;
        case OpType::Cast:
        case OpType::Gelu:
        case OpType::ResizeBilinear:
        case OpType::Shape:
            *counts = {1, 1};
            return true;
        case OpType::ScatterNd:
            *counts = {3, 1};
            return true;
        case OpType::StridedSlice:
            *counts = {4, 1};
            return true;
        case OpType::TopkV2:
            *counts = {2, 2};
            return true;
        case OpType::OneHot:
            *counts = {4, 1};
            return true;
        case OpType::NonMaxSuppressionV4:
            *counts = {5, 2};
            return true;
        case OpType::Pad:
        case OpType::PadV2:
        case OpType::FloorMod:
        case OpType::GatherNd:
        case OpType::ReduceProd:
        case OpType::Multinomial:
        case OpType::DetectionPostProcess:
        case OpType::Softmax:
        case OpType::LogSoftmax:
        case OpType::L2Normalization:
        case OpType::LocalResponseNormalization:
        case OpType::Quantize:
        case OpType::Dequantize:
        case OpType::Sqrt:
        case OpType::Rsqrt:
        case OpType::Exp:
        case OpType::Log:
        case OpType::Sin:
        case OpType::Cos:
        case OpType::Erf:
        case OpType::Ceil:
        case OpType::Floor:
        case OpType::Round:
        case OpType::Elu:
            *counts = {0, 0};
            return true;
        default:
            return false;
    }
}

}  // namespace

bool Context::prepare_software_op(NodeInfo &node, const loadable::Node &model_node) {
    OperandCounts counts{};
    if (!known_operand_counts(node.type, &counts)) {
        printf("invalid/unsupported operator: %d\n", node.type);
        return false;
    }
    if (node.inputs.size() < counts.inputs || node.outputs.size() < counts.outputs) {
        printf("%s: %zu inputs and %zu outputs, %u and %u needed\n", EnumNameOpType(node.type),
               node.inputs.size(), node.outputs.size(), counts.inputs, counts.outputs);
        return false;
    }
    // A parameter table of another kind, or none, leaves the prepare step
    // nothing to read: the node is refused.
#define ORVU_PREPARE_WITH(Table, step)                                          \
    {                                                                           \
        const loadable::Table *params = model_node.params_as_##Table();         \
        if (!params) {                                                          \
            printf("%s: node without " #Table "\n", EnumNameOpType(node.type)); \
            return false;                                                       \
        }                                                                       \
        ok = step(node, *params);                                               \
        break;                                                                  \
    }
    bool ok = false;
    switch (static_cast<OpType>(node.type)) {
        case OpType::Add:
            ok = prepare_add(node);
            break;
        case OpType::Sub:
            ok = prepare_sub(node);
            break;
        case OpType::Mul:
            ok = prepare_mul(node);
            break;
        case OpType::Div:
            ok = prepare_div(node);
            break;
        case OpType::Pow:
            ok = prepare_pow(node);
            break;
        case OpType::FloorDiv:
            ok = prepare_floor_div(node);
            break;
        case OpType::FloorMod:
            ok = prepare_floor_mod(node);
            break;
        case OpType::Equal:
            ok = prepare_equal(node);
            break;
        case OpType::NotEqual:
            ok = prepare_not_equal(node);
            break;
        case OpType::Less:
            ok = prepare_less(node);
            break;
        case OpType::GreaterEqual:
            ok = prepare_greater_equal(node);
            break;
        case OpType::Select:
        case OpType::SelectV2:
            ok = prepare_select(node);
            break;
        case OpType::Sqrt:
            ok = prepare_sqrt(node);
            break;
        case OpType::Rsqrt:
            ok = prepare_rsqrt(node);
            break;
        case OpType::Exp:
            ok = prepare_exp(node);
            break;
        case OpType::Log:
            ok = prepare_log(node);
            break;
        case OpType::Sin:
            ok = prepare_sin(node);
            break;
        case OpType::Cos:
            ok = prepare_cos(node);
            break;
        case OpType::Erf:
            ok = prepare_erf(node);
            break;
        case OpType::Ceil:
            ok = prepare_ceil(node);
            break;
        case OpType::Floor:
            ok = prepare_floor(node);
            break;
        case OpType::Round:
            ok = prepare_round(node);
            break;
        case OpType::Elu:
            ok = prepare_elu(node);
            break;
        case OpType::Quantize:
            ok = prepare_quantize(node);
            break;
        case OpType::Dequantize:
            ok = prepare_dequantize(node);
            break;
        case OpType::Cast:
            ok = prepare_cast(node);
            break;
        case OpType::ArgMax:
            ok = prepare_arg_max(node);
            break;
        case OpType::ArgMin:
            ok = prepare_arg_min(node);
            break;
        case OpType::Gather:
            ORVU_PREPARE_WITH(GatherParams, prepare_gather)
        case OpType::GatherNd:
            ok = prepare_gather_nd(node);
            break;
        case OpType::ScatterNd:
            ok = prepare_scatter_nd(node);
            break;
        case OpType::Pad:
        case OpType::PadV2:
            ok = prepare_pad(node);
            break;
        case OpType::StridedSlice:
            ORVU_PREPARE_WITH(StridedSliceParams, prepare_strided_slice)
        case OpType::ResizeBilinear:
            ORVU_PREPARE_WITH(ResizeBilinearParams, prepare_resize_bilinear)
        case OpType::Shape:
            ORVU_PREPARE_WITH(ShapeParams, prepare_shape)
        case OpType::Range:
            ok = prepare_range(node);
            break;
        case OpType::Softmax:
            ORVU_PREPARE_WITH(SoftmaxParams, prepare_softmax)
        case OpType::LogSoftmax:
            ok = prepare_log_softmax(node);
            break;
        case OpType::L2Normalization:
            ok = prepare_l2_normalization(node);
            break;
        case OpType::LocalResponseNormalization:
            ORVU_PREPARE_WITH(LocalResponseNormalizationParams, prepare_local_response_normalization)
        case OpType::Gelu:
            ORVU_PREPARE_WITH(GeluParams, prepare_gelu)
        case OpType::NonMaxSuppressionV4:
            ok = prepare_non_max_suppression_v4(node);
            break;
        case OpType::DetectionPostProcess:
            ORVU_PREPARE_WITH(DetectionPostProcessParams, prepare_detection_post_process)
        case OpType::TopkV2:
            ok = prepare_topk_v2(node);
            break;
        case OpType::ReduceProd:
            ok = prepare_reduce_prod(node);
            break;
        case OpType::OneHot:
            ORVU_PREPARE_WITH(OneHotParams, prepare_one_hot)
        case OpType::Multinomial:
            ORVU_PREPARE_WITH(MultinomialParams, prepare_multinomial)
        default:
            break;
    }
#undef ORVU_PREPARE_WITH
    if (!ok) {
        return false;
    }
    node.name = EnumNameOpType(node.type);
    return true;
}

// ---------------------------------------------------------------- dispatch

bool Context::run_software_node(const NodeInfo &node, InvokeInfo &invoke) {
    switch (static_cast<OpType>(node.type)) {
        case OpType::Add:
            return do_add(node, invoke);
        case OpType::Sub:
            return do_sub(node, invoke);
        case OpType::Mul:
            return do_mul(node, invoke);
        case OpType::Div:
            return do_div(node, invoke);
        case OpType::Pow:
            return do_pow(node, invoke);
        case OpType::FloorDiv:
            return do_floor_div(node, invoke);
        case OpType::FloorMod:
            return do_floor_mod(node, invoke);
        case OpType::Equal:
            return do_equal(node, invoke);
        case OpType::NotEqual:
            return do_not_equal(node, invoke);
        case OpType::Less:
            return do_less(node, invoke);
        case OpType::GreaterEqual:
            return do_greater_equal(node, invoke);
        case OpType::Select:
        case OpType::SelectV2:
            return do_select(node, invoke);
        case OpType::Sqrt:
            return do_sqrt(node, invoke);
        case OpType::Rsqrt:
            return do_rsqrt(node, invoke);
        case OpType::Exp:
            return do_exp(node, invoke);
        case OpType::Log:
            return do_log(node, invoke);
        case OpType::Sin:
            return do_sin(node, invoke);
        case OpType::Cos:
            return do_cos(node, invoke);
        case OpType::Erf:
            return do_erf(node, invoke);
        case OpType::Ceil:
            return do_ceil(node, invoke);
        case OpType::Floor:
            return do_floor(node, invoke);
        case OpType::Round:
            return do_round(node, invoke);
        case OpType::Elu:
            return do_elu(node, invoke);
        case OpType::Quantize:
            return do_quantize(node, invoke);
        case OpType::Dequantize:
            return do_dequantize(node, invoke);
        case OpType::Cast:
            return do_cast(node, invoke);
        case OpType::ArgMax:
            return do_arg_max(node, invoke);
        case OpType::ArgMin:
            return do_arg_min(node, invoke);
        case OpType::Gather:
            return do_gather(node, invoke);
        case OpType::GatherNd:
            return do_gather_nd(node, invoke);
        case OpType::ScatterNd:
            return do_scatter_nd(node, invoke);
        case OpType::Pad:
        case OpType::PadV2:
            return do_pad(node, invoke);
        case OpType::StridedSlice:
            return do_strided_slice(node, invoke);
        case OpType::ResizeBilinear:
            return do_resize_bilinear(node, invoke);
        case OpType::Shape:
            return do_shape(node, invoke);
        case OpType::Range:
            return do_range(node, invoke);
        case OpType::Softmax:
            return do_softmax(node, invoke);
        case OpType::LogSoftmax:
            return do_log_softmax(node, invoke);
        case OpType::L2Normalization:
            return do_l2_normalization(node, invoke);
        case OpType::LocalResponseNormalization:
            return do_local_response_normalization(node, invoke);
        case OpType::Gelu:
            return do_gelu(node, invoke);
        case OpType::NonMaxSuppressionV4:
            return do_non_max_suppression_v4(node, invoke);
        case OpType::DetectionPostProcess:
            return do_detection_post_process(node, invoke);
        case OpType::TopkV2:
            return do_topk_v2(node, invoke);
        case OpType::ReduceProd:
            return do_reduce_prod(node, invoke);
        case OpType::OneHot:
            return do_one_hot(node, invoke);
        case OpType::Multinomial:
            return do_multinomial(node, invoke);
        default:
            // Registration refuses every other type.
            fatal("software node of a registered type");
    }
}

void Context::do_software_op(int32_t task_index, InvokeInfo &invoke) {
    if (!(task_index >= 0)) {
        fatal("task_index >= 0");
    }
    if (!(task_index < (int32_t)m_tasks.size()) || (size_t)task_index >= m_nodes.size()) {
        fatal("task_index < (int32_t)m_tasks.size()");
    }
    NodeInfo &node = m_nodes[task_index];
    const bool profiling = m_sw_profiling.load();
    std::chrono::steady_clock::time_point start;
    if (profiling) {
        start = std::chrono::steady_clock::now();
    }
    (void)run_software_node(node, invoke);
    if (profiling) {
        const int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                .count();
        const int64_t us = ns / 1000;
        __atomic_store_n(&node.run_time, us, __ATOMIC_RELAXED);
        m_sw_op_time.fetch_add(us);
    }
}

}  // namespace runtime
}  // namespace orvu
