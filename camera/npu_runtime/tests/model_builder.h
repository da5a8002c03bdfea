// Builds compiled model files for tests, field by field, so that each case
// can leave out or break exactly one thing.
#ifndef ORVU_TEST_MODEL_BUILDER_H
#define ORVU_TEST_MODEL_BUILDER_H

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loadable_generated.h"

namespace orvu_test {

namespace fb = flatbuffers;
namespace lb = orvu::loadable;

using Ints = std::vector<int32_t>;

// Describes a model as plain structs and serialises it into FlatBuffers bytes that a test can hand
// to the runtime. A default ModelDef is a small complete model, so a test changes just the fields
// it is about. An unset optional leaves its field out of the file, while an optional holding an
// empty vector writes a vector of length 0. build_model() works from the leaves up, since
// FlatBuffers needs a child finished before its parent table starts. Indices are not checked
// against the lists they refer to, so a model with dangling references can be built too.
struct TensorDef {
    int32_t buffer = 0;
    uint8_t type = 0;
    uint8_t layout = 0;
    std::optional<Ints> shape = Ints{1};
    std::optional<Ints> aux_shape = Ints{};
    std::optional<std::vector<float>> scale = std::vector<float>{};
    std::optional<std::vector<int64_t>> zero_point = std::vector<int64_t>{};
    std::optional<Ints> data_offset = Ints{};
    // These have no initialiser, so the strides are absent from the file until a test sets them,
    // unlike the vectors above, which are present.
    std::optional<Ints> line_stride, surface_stride, cube_stride;
};

inline TensorDef tensor_on(int32_t buffer) {
    TensorDef t;
    t.buffer = buffer;
    return t;
}

// An unset data describes a range of the pool with no bytes in the file; a set one is embedded in
// the model. size is not derived from data, so a test has to keep the two in step itself.
struct BufferDef {
    int32_t pool = 0;
    int32_t offset = 0;
    int32_t size = 0;
    std::optional<std::vector<uint8_t>> data;
};

// One fixup of a hardware node: kind 1 address, 2 dependency, 4 register.
struct FixupDef {
    // Selects the fields that build_model() reads: 1 takes buffer, offset and reg_offset, 2 takes
    // first, second and third, 4 takes value. Another number gets a FixupKind3 table that carries
    // none of them, with the number itself still stored as the kind.
    uint8_t kind = 1;
    uint8_t type = 0;
    int32_t buffer = 0, offset = 0;
    uint32_t reg_offset = 0;
    int32_t first = 0, second = 0, third = 0, value = 0;
    bool no_table = false;  // the union's type without its table
};

// kind keeps its default of 1. The arguments do not follow the field order: reg_offset comes
// before offset, and swapping the two still compiles.
inline FixupDef addr_fixup(int32_t buffer, uint32_t reg_offset, int32_t offset = 0, uint8_t type = 0) {
    FixupDef f;
    f.buffer = buffer;
    f.reg_offset = reg_offset;
    f.offset = offset;
    f.type = type;
    return f;
}

struct HwDef {
    std::optional<int32_t> active = 1, output = 1;
    uint32_t access_mask = 0;
    std::optional<std::vector<uint8_t>> commands = std::vector<uint8_t>{};
    std::optional<std::vector<FixupDef>> fixups = std::vector<FixupDef>{};
    std::optional<std::array<int32_t, 3>> perf = std::array<int32_t, 3>{};
    std::optional<std::vector<uint8_t>> access_types;
};

// build_model() looks at softmax_axis first and then at hw, so a node with both set is written
// with softmax parameters and its hw is ignored. With neither set, the node has a type but no
// parameter table.
struct NodeDef {
    NodeDef(Ints in = {}, Ints out = {}, int32_t t = 0)
        : inputs(std::move(in)), outputs(std::move(out)), type(t) {}

    Ints inputs, outputs;
    int32_t type = 0;
    std::optional<HwDef> hw;
    std::optional<int32_t> softmax_axis;  // a SoftmaxParams table with beta 1
};

// A hardware node over the given command bytes and fixups.
inline NodeDef hw_node(Ints inputs, Ints outputs, std::vector<uint8_t> commands,
                       std::vector<FixupDef> fixups = {}) {
    NodeDef n(std::move(inputs), std::move(outputs), 511);
    // The optional must hold an object before the assignments below can reach into it. The fields
    // not assigned here keep the HwDef defaults, such as active and output of 1.
    n.hw = HwDef{};
    n.hw->commands = std::move(commands);
    n.hw->fixups = std::move(fixups);
    return n;
}

struct FixupConfigDef {
    int32_t shift = 0;
    uint32_t mask = 0;
    int32_t divisor = 0;
    std::vector<uint32_t> modes;
};

// By default one pool of 256 bytes holds two 16-byte buffers, at offsets 0 and 16. Tensor 0 lies
// on the first and is the input, tensor 1 lies on the second and is the output, and there are no
// nodes. A test that replaces one of these lists must keep the indices in the others in step.
struct ModelDef {
    std::optional<uint8_t> major = 1, minor = 2, patch = 3;
    uint8_t hw_major = 0, hw_minor = 0;
    std::vector<std::pair<int32_t, uint8_t>> pools = {{256, 4}};  // size, kind
    std::vector<BufferDef> buffers = {{0, 0, 16, {}}, {0, 16, 16, {}}};
    std::optional<std::vector<TensorDef>> tensors = std::vector<TensorDef>{tensor_on(0), tensor_on(1)};
    std::vector<NodeDef> nodes;
    Ints inputs = {0}, outputs = {1};
    int32_t axi_sram_size = 0;
    std::optional<std::vector<FixupConfigDef>> fixup_config;
    int32_t memory_usage = 0;
    int64_t info_value = 0;
    std::vector<std::pair<std::string, std::string>> metadata;
};

inline std::vector<uint8_t> build_model(const ModelDef &m) {
    fb::FlatBufferBuilder b;
    // The version is filled through the table builder, because that allows a single number to be
    // skipped. The table stays open until Finish(), so nothing else may be created in b before
    // then.
    lb::VersionBuilder vb(b);
    if (m.major)
        vb.add_major(*m.major);
    if (m.minor)
        vb.add_minor(*m.minor);
    if (m.patch)
        vb.add_patch(*m.patch);
    auto version = vb.Finish();
    auto hw = lb::CreateHwVersion(b, m.hw_major, m.hw_minor);
    std::vector<fb::Offset<lb::Pool>> pools;
    for (const auto &p : m.pools)
        pools.push_back(lb::CreatePool(b, p.first, p.second));
    std::vector<fb::Offset<lb::Buffer>> buffers;
    for (const auto &x : m.buffers)
        buffers.push_back(lb::CreateBufferDirect(b, x.pool, x.offset, x.size, x.data ? &*x.data : nullptr));
    std::vector<fb::Offset<lb::Tensor>> tensors;
    if (m.tensors) {
        for (const auto &t : *m.tensors) {
            // Turns an optional into the pointer that the Direct functions expect, where null
            // means no field. It takes a reference so that the pointer refers to the definition in
            // m and not to a copy that is gone after the call.
            auto opt = [](const auto &o) { return o ? &*o : nullptr; };
            tensors.push_back(lb::CreateTensorDirect(
                b, t.buffer, (lb::DataType)t.type, (lb::DataLayout)t.layout, opt(t.shape), opt(t.aux_shape),
                opt(t.scale), opt(t.zero_point), opt(t.data_offset), opt(t.line_stride),
                opt(t.surface_stride), opt(t.cube_stride)));
        }
    }
    std::vector<fb::Offset<lb::Node>> nodes;
    for (const auto &n : m.nodes) {
        if (n.softmax_axis) {
            auto params = lb::CreateSoftmaxParams(b, 1.0f, *n.softmax_axis);
            nodes.push_back(lb::CreateNodeDirect(b, &n.inputs, &n.outputs, n.type,
                                                 lb::NodeParams_SoftmaxParams, params.Union()));
            continue;
        }
        if (!n.hw) {
            nodes.push_back(lb::CreateNodeDirect(b, &n.inputs, &n.outputs, n.type));
            continue;
        }
        const HwDef &h = *n.hw;
        std::vector<fb::Offset<lb::FixupParams>> fixups;
        if (h.fixups) {
            for (const FixupDef &f : *h.fixups) {
                fb::Offset<void> kind;
                if (f.kind == 1)
                    kind = lb::CreateAddrFixup(b, f.buffer, f.offset, f.reg_offset).Union();
                else if (f.kind == 2)
                    kind = lb::CreateDependencyFixup(b, f.first, f.second, f.third).Union();
                else if (f.kind == 4)
                    kind = lb::CreateRegisterFixup(b, f.value).Union();
                else
                    kind = lb::CreateFixupKind3(b).Union();
                // The table has already been written into the buffer; a null offset merely leaves
                // it unreferenced. The kind below is still stored, which gives a union that has a
                // type but no value.
                if (f.no_table)
                    kind = fb::Offset<void>();
                fixups.push_back(
                    lb::CreateFixupParams(b, (lb::FixupType)f.type, (lb::FixupKind)f.kind, kind));
            }
        }
        fb::Offset<lb::PerfParams> perf;
        if (h.perf)
            perf = lb::CreatePerfParams(b, (*h.perf)[0], (*h.perf)[1], (*h.perf)[2]);
        // The vectors have to exist before the HardwareParams table is opened, because FlatBuffers
        // does not allow a vector to be built inside an open table. The 0 for an unset one is a
        // placeholder that the matching test below keeps from being added.
        auto commands = h.commands ? b.CreateVector(*h.commands) : 0;
        auto fixup_vec = h.fixups ? b.CreateVector(fixups) : 0;
        auto access = h.access_types ? b.CreateVector(*h.access_types) : 0;
        lb::HardwareParamsBuilder hb(b);
        if (h.active)
            hb.add_active_modules(*h.active);
        if (h.output)
            hb.add_output_modules(*h.output);
        hb.add_access_mask(h.access_mask);
        if (h.commands)
            hb.add_commands(commands);
        if (h.fixups)
            hb.add_fixups(fixup_vec);
        if (h.perf)
            hb.add_perf(perf);
        if (h.access_types)
            hb.add_access_types(access);
        auto params = hb.Finish();
        nodes.push_back(lb::CreateNodeDirect(b, &n.inputs, &n.outputs, n.type, lb::NodeParams_HardwareParams,
                                             params.Union()));
    }
    std::vector<fb::Offset<lb::FixupConfig>> fixups;
    if (m.fixup_config) {
        for (const auto &f : *m.fixup_config)
            fixups.push_back(lb::CreateFixupConfigDirect(b, 0, 0, f.shift, f.mask, f.divisor, &f.modes));
    }
    // Passing the list by the optional and not by its length keeps two cases apart: a set but
    // empty fixup_config writes an empty list, an unset one writes no list.
    auto hw_config =
        lb::CreateHardwareConfigDirect(b, m.axi_sram_size, 0, m.fixup_config ? &fixups : nullptr);
    auto compiler = lb::CreateCompilerVersion(b, 4, 5, 6);
    auto info = lb::CreateInfo(b, m.memory_usage, compiler, m.info_value);
    std::vector<fb::Offset<lb::Metadata>> metadata;
    for (const auto &e : m.metadata)
        metadata.push_back(lb::CreateMetadataDirect(b, e.first.c_str(), e.second.c_str()));
    // Among the lists, just tensors can be missing here. Pools, buffers, nodes, inputs, outputs
    // and metadata are passed by address, so an empty one becomes a vector of length 0.
    auto model = lb::CreateModelDirect(b, version, hw, &pools, &buffers, m.tensors ? &tensors : nullptr,
                                       &nodes, &m.inputs, &m.outputs, hw_config, info, &metadata);
    b.Finish(model);
    // The builder owns its memory and is destroyed on return, so the finished bytes are copied
    // out.
    return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace orvu_test

#endif  // ORVU_TEST_MODEL_BUILDER_H
