// A context with host-memory tensors on which single CPU operator nodes are
// prepared and run, without a model file or a device.
#ifndef ORVU_TEST_KERNEL_HARNESS_H
#define ORVU_TEST_KERNEL_HARNESS_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "context.h"
#include "kernels/op_framework.h"
#include "loadable_generated.h"

namespace orvu {
namespace runtime {

struct KernelTestAccess {
    static std::vector<TensorInfo> &tensors(Context &c) { return c.m_tensors; }
    static std::vector<BufferInfo> &buffers(Context &c) { return c.m_buffers; }
    static std::vector<NodeInfo> &nodes(Context &c) { return c.m_nodes; }
    static std::vector<Context::TaskRecord> &tasks(Context &c) { return c.m_tasks; }
    static bool run(Context &c, const NodeInfo &node, InvokeInfo &invoke) {
        return c.run_software_node(node, invoke);
    }
};

}  // namespace runtime
}  // namespace orvu

namespace orvu_test {

using orvu::DataType;
using orvu::runtime::Context;
using orvu::runtime::KernelTestAccess;
using orvu::runtime::NodeInfo;
using orvu::runtime::TensorInfo;
using Dims = std::vector<int32_t>;
using I32 = std::vector<int32_t>;
using F32 = std::vector<float>;
using U8 = std::vector<uint8_t>;
using S8 = std::vector<int8_t>;
namespace lb = orvu::loadable;

// Builds the parameter table of a node in a flatbuffer of its own.
using ParamsFn = std::function<flatbuffers::Offset<void>(flatbuffers::FlatBufferBuilder &)>;

// Where a tensor's bytes lie: in plain heap storage, or between
// inaccessible pages so that a read or write outside them faults at once.
enum class Guard { None, After, Before };

struct TensorOptions {
    int32_t layout = 0;
    float scale = 1.0f;
    int64_t zero_point = 0;
    bool dynamic = false;
    size_t extra_bytes = 0;  // room in the buffer after the data
    Guard guard = Guard::None;
};

// Pages with an inaccessible page on either side; the bytes end at the upper
// guard (Guard::After) or start at the lower one (Guard::Before).
class GuardedBytes {
public:
    GuardedBytes(size_t bytes, Guard guard) {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        const size_t inner = (bytes + page - 1) / page * page;
        m_size = inner + 2 * page;
        void *p = mmap(nullptr, m_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            abort();
        }
        m_base = static_cast<uint8_t *>(p);
        if (inner && mprotect(m_base + page, inner, PROT_READ | PROT_WRITE) != 0) {
            abort();
        }
        data = guard == Guard::After ? m_base + page + inner - bytes : m_base + page;
    }
    ~GuardedBytes() { munmap(m_base, m_size); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    uint8_t *data = nullptr;

private:
    uint8_t *m_base = nullptr;
    size_t m_size = 0;
};

class KernelHarness {
public:
    KernelHarness() = default;
    ~KernelHarness() { ctx.release(); }

    // A tensor holding the given bytes; dims right-aligned into N, H, W, C.
    int32_t tensor(DataType type, const Dims &dims, const void *data, size_t bytes,
                   const TensorOptions &o = {}) {
        storage.emplace_back(bytes + o.extra_bytes, 0);
        uint8_t *bytes_at = storage.back().data();
        if (o.guard != Guard::None) {
            guarded.emplace_back(bytes + o.extra_bytes, o.guard);
            bytes_at = guarded.back().data;
        }
        if (bytes) {
            memcpy(bytes_at, data, bytes);
        }
        auto &buffers = KernelTestAccess::buffers(ctx);
        orvu::runtime::BufferInfo b;
        b.index = (int32_t)buffers.size();
        b.host = true;
        b.data = bytes_at;
        b.size = (int32_t)(bytes + o.extra_bytes);
        buffers.push_back(b);
        auto &tensors = KernelTestAccess::tensors(ctx);
        TensorInfo t;
        t.index = (int32_t)tensors.size();
        t.buffer = b.index;
        t.type = type;
        t.layout = o.layout;
        t.scale = {o.scale};
        t.zero_point = {o.zero_point};
        t.dynamic = false;
        orvu::runtime::derive_shape(t, dims, 4, 1);
        t.dynamic = o.dynamic;
        t.data_offsets = {0};
        t.line_strides = {0};
        t.surface_strides = {0};
        t.cube_strides = {0};
        tensors.push_back(t);
        return t.index;
    }
    template <typename T>
    int32_t tensor(DataType type, const Dims &dims, const std::vector<T> &values,
                   const TensorOptions &o = {}) {
        return tensor(type, dims, values.data(), values.size() * sizeof(T), o);
    }
    // An output with room for count elements of size bytes, filled with fill.
    int32_t output(DataType type, const Dims &dims, size_t bytes, const TensorOptions &o = {},
                   uint8_t fill = 0xAB) {
        std::vector<uint8_t> init(bytes, fill);
        return tensor(type, dims, init.data(), bytes, o);
    }
    template <typename T>
    std::vector<T> read(int32_t t, size_t count) {
        std::vector<T> out(count);
        if (count == 0) {
            return out;
        }
        memcpy(out.data(), KernelTestAccess::buffers(ctx)[tensor_info(t).buffer].data, count * sizeof(T));
        return out;
    }
    TensorInfo &tensor_info(int32_t t) { return KernelTestAccess::tensors(ctx)[t]; }

    // Prepares a node through the registration path; false when refused.
    bool prepare(NodeInfo &node, ParamsFn params = nullptr,
                 orvu::loadable::NodeParams kind = orvu::loadable::NodeParams_NONE) {
        flatbuffers::FlatBufferBuilder fbb;
        auto p = params ? params(fbb) : flatbuffers::Offset<void>();
        auto n =
            orvu::loadable::CreateNode(fbb, fbb.CreateVector(node.inputs), fbb.CreateVector(node.outputs),
                                       node.type, params ? kind : orvu::loadable::NodeParams_NONE, p);
        fbb.Finish(n);
        const auto *model_node = flatbuffers::GetRoot<orvu::loadable::Node>(fbb.GetBufferPointer());
        return ctx.prepare_software_op(node, *model_node);
    }
    NodeInfo node(int32_t type, std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
        NodeInfo n;
        n.type = type;
        n.inputs = std::move(inputs);
        n.outputs = std::move(outputs);
        return n;
    }
    // Prepares and runs; false when either step refuses.
    bool run(NodeInfo &node, ParamsFn params = nullptr,
             orvu::loadable::NodeParams kind = orvu::loadable::NodeParams_NONE) {
        return prepare(node, params, kind) && KernelTestAccess::run(ctx, node, invoke);
    }

    Context ctx;
    orvu::runtime::InvokeInfo invoke;
    std::deque<std::vector<uint8_t>> storage;  // unused for guarded tensors
    std::deque<GuardedBytes> guarded;
};

}  // namespace orvu_test

#endif  // ORVU_TEST_KERNEL_HARNESS_H
