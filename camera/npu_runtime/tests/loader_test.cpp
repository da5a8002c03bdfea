// Model loading and parsing into the runtime records, without a device.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "context.h"
#include "model_builder.h"
#include "orvu_dev_sim.h"

namespace {

using orvu::DataType;
using orvu::runtime::Context;
using orvu_test::build_model;
using orvu_test::Ints;
using orvu_test::ModelDef;
using orvu_test::TensorDef;

bool loads(const ModelDef &def, Context &ctx) {
    std::vector<uint8_t> bytes = build_model(def);
    return ctx.load_model(ORVU_MODEL_TYPE_LOADABLE, bytes.data(), bytes.size());
}

bool loads(const ModelDef &def) {
    Context ctx;
    bool ok = loads(def, ctx);
    ctx.release();
    return ok;
}

ModelDef with_tensor(const TensorDef &t) {
    ModelDef m;
    m.tensors->push_back(t);
    return m;
}

TEST(OrvuRecords, ElementSizes) {
    const int32_t sizes[] = {1, 1, 2, 2, 4, 4, 8, 8, 2, 4, 8, 2, 1};
    for (int32_t t = 0; t <= 12; ++t) {
        EXPECT_EQ(orvu::data_type_size(t), sizes[t]) << t;
    }
    EXPECT_EQ(orvu::data_type_size(13), 0);
    EXPECT_EQ(orvu::data_type_size(-1), 0);
}

TEST(OrvuLoader, ShapesAreAlignedRightAndFoldedIntoN) {
    struct Case {
        Ints dims;
        std::array<int32_t, 4> shape;
    } cases[] = {
        {{7}, {1, 1, 1, 7}},          {{1, 10, 4}, {1, 1, 10, 4}},     {{2, 3, 5}, {1, 2, 3, 5}},
        {{1, 4, 4, 3}, {1, 4, 4, 3}}, {{2, 3, 4, 5, 6}, {6, 4, 5, 6}},  // the leading n-3 dimensions fold
                                                                        // into N
    };
    for (const Case &c : cases) {
        TensorDef t;
        t.shape = c.dims;
        ModelDef m = with_tensor(t);
        Context ctx;
        ASSERT_TRUE(loads(m, ctx));
        const auto &info = ctx.tensors()[2];
        EXPECT_EQ(info.shape, c.shape);
        EXPECT_EQ(info.original_shape, c.dims);
        EXPECT_FALSE(info.dynamic);
        ctx.release();
    }
}

TEST(OrvuLoader, DynamicTensorHasUnknownShapeAndZeroStrides) {
    TensorDef t;
    t.shape = Ints{-1, 224, 224, 3};
    t.aux_shape = Ints{5, 6};
    t.data_offset = Ints{64, 128};
    t.line_stride = t.surface_stride = t.cube_stride = Ints{9, 9};
    Context ctx;
    ASSERT_TRUE(loads(with_tensor(t), ctx));
    const auto &info = ctx.tensors()[2];
    EXPECT_TRUE(info.dynamic);
    EXPECT_EQ(info.shape, (std::array<int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(info.aux_shape, (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(info.data_offsets, (Ints{0, 0}));
    EXPECT_EQ(info.line_strides, (Ints{0, 0}));
    EXPECT_EQ(info.cube_strides, (Ints{0, 0}));
    ctx.release();
}

TEST(OrvuLoader, TensorFieldsAndFileTypes) {
    struct Case {
        uint8_t file_type;
        DataType type;
    } cases[] = {{0, DataType::UInt8},   {5, DataType::Int32},  {6, DataType::Float16},
                 {7, DataType::Float32}, {8, DataType::UInt64}, {9, DataType::Int64}};
    for (const Case &c : cases) {
        TensorDef t;
        t.type = c.file_type;
        t.layout = 2;
        t.shape = Ints{2, 8};
        t.aux_shape = Ints{1, 2, 3};
        t.scale = std::vector<float>{0.25f, 0.5f};
        t.zero_point = std::vector<int64_t>{-7};
        t.data_offset = Ints{4};
        t.line_stride = Ints{16};
        t.surface_stride = Ints{32};
        t.cube_stride = Ints{64};
        Context ctx;
        ASSERT_TRUE(loads(with_tensor(t), ctx));
        const auto &info = ctx.tensors()[2];
        EXPECT_EQ(info.type, c.type) << (int)c.file_type;
        EXPECT_EQ(info.index, 2);
        EXPECT_EQ(info.layout, 2);
        EXPECT_EQ(info.aux_shape, (std::array<int32_t, 4>{1, 2, 3, 0}));
        EXPECT_EQ(info.scale, (std::vector<float>{0.25f, 0.5f}));
        EXPECT_EQ(info.zero_point, (std::vector<int64_t>{-7}));
        EXPECT_EQ(info.data_offsets, (Ints{4}));
        EXPECT_EQ(info.surface_strides, (Ints{32}));
        ctx.release();
    }
}

TEST(OrvuLoader, VirtualTensorNeedsNothingButItsBuffer) {
    TensorDef t;
    t.buffer = -1;
    t.type = 7;
    t.shape.reset();
    t.aux_shape.reset();
    t.scale.reset();
    t.zero_point.reset();
    t.data_offset.reset();
    Context ctx;
    ASSERT_TRUE(loads(with_tensor(t), ctx));
    const auto &info = ctx.tensors()[2];
    EXPECT_EQ(info.index, 2);
    EXPECT_EQ(info.buffer, -1);
    EXPECT_EQ(info.type, DataType::Invalid);
    EXPECT_EQ(info.shape, (std::array<int32_t, 4>{1, 1, 1, 1}));
    ctx.release();
}

TEST(OrvuLoader, IncompleteOrInvalidModelsAreRefused) {
    struct Case {
        const char *what;
        std::function<void(ModelDef &)> edit;
    } cases[] = {
        {"file data type 10", [](ModelDef &m) { (*m.tensors)[0].type = 10; }},
        {"layout 12", [](ModelDef &m) { (*m.tensors)[0].layout = 12; }},
        {"buffer index past the list", [](ModelDef &m) { (*m.tensors)[0].buffer = 2; }},
        {"no shape", [](ModelDef &m) { (*m.tensors)[0].shape.reset(); }},
        {"no aux_shape", [](ModelDef &m) { (*m.tensors)[0].aux_shape.reset(); }},
        {"no scale", [](ModelDef &m) { (*m.tensors)[0].scale.reset(); }},
        {"no zero_point", [](ModelDef &m) { (*m.tensors)[0].zero_point.reset(); }},
        {"no data_offset", [](ModelDef &m) { (*m.tensors)[0].data_offset.reset(); }},
        {"aux_shape of five",
         [](ModelDef &m) {
             (*m.tensors)[0].aux_shape = Ints{1, 1, 1, 1, 1};
         }},
        {"strides missing",
         [](ModelDef &m) {
             (*m.tensors)[0].data_offset = Ints{0};
             (*m.tensors)[0].line_stride = Ints{1};
         }},
        {"stride length differs",
         [](ModelDef &m) {
             auto &t = (*m.tensors)[0];
             t.data_offset = Ints{0, 8};
             t.line_stride = t.surface_stride = Ints{1, 1};
             t.cube_stride = Ints{1};
         }},
        {"dynamic with five dimensions",
         [](ModelDef &m) {
             (*m.tensors)[0].shape = Ints{-1, 1, 1, 1, 1};
         }},
        {"leading dimensions folding past int32",
         [](ModelDef &m) {
             (*m.tensors)[0].shape = Ints{335548160, 524288, 1, 1, 1, 1};
         }},
        {"no tensor list", [](ModelDef &m) { m.tensors.reset(); }},
        {"input index past the tensors", [](ModelDef &m) { m.inputs = {5}; }},
        {"output on a virtual tensor",
         [](ModelDef &m) {
             m.tensors->push_back(TensorDef());
             m.tensors->back().buffer = -1;
             m.outputs = {2};
         }},
        {"empty fixup configuration", [](ModelDef &m) { m.fixup_config.emplace(); }},
        {"buffer beyond its pool", [](ModelDef &m) { m.buffers[1].offset = 250; }},
        {"buffer in a missing pool", [](ModelDef &m) { m.buffers[1].pool = 3; }},
        {"constant data shorter than the buffer",
         [](ModelDef &m) {
             m.buffers.push_back({0, 32, 8, std::vector<uint8_t>{1, 2}});
         }},
        {"node output past the tensors",
         [](ModelDef &m) {
             m.nodes.push_back({{0}, {9}, 25});
         }},
    };
    for (const Case &c : cases) {
        ModelDef m;
        c.edit(m);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(loads(m)) << c.what;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(loads(ModelDef()));
}

TEST(OrvuLoader, TruncatedAndCorruptedBytesAreRefused) {
    ModelDef def;
    def.metadata = {{"sum_macc", "12"}};
    std::vector<uint8_t> bytes = build_model(def);
    for (size_t n = 1; n < bytes.size(); ++n) {
        Context ctx;
        EXPECT_FALSE(ctx.load_model(ORVU_MODEL_TYPE_LOADABLE, bytes.data(), n)) << n;
        ctx.release();
    }
    // Every offset word pointed past the end.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::vector<uint8_t> bad = bytes;
        bad[i] = bad[i + 1] = bad[i + 2] = 0xff;
        bad[i + 3] = 0x7f;
        Context ctx;
        testing::internal::CaptureStdout();
        ctx.load_model(ORVU_MODEL_TYPE_LOADABLE, bad.data(), bad.size());  // refused or read in bounds
        testing::internal::GetCapturedStdout();
        ctx.release();
    }
}

TEST(OrvuLoader, UnalignedModelBytesLoad) {
    std::vector<uint8_t> bytes = build_model(ModelDef());
    std::vector<uint8_t> shifted(bytes.size() + 1);
    memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    Context ctx;
    EXPECT_TRUE(ctx.load_model(ORVU_MODEL_TYPE_LOADABLE, shifted.data() + 1, bytes.size()));
    ctx.release();
}

TEST(OrvuLoader, FixupConfigurationMetadataAndVersion) {
    ModelDef m;
    m.fixup_config = std::vector<orvu_test::FixupConfigDef>{{4, 0xff0, 16, {1, 2, 3}}};
    m.metadata = {{"author", "x"}, {"sum_macc", "1.5e9"}};
    m.minor.reset();
    m.info_value = 77;
    m.memory_usage = 2048;
    setenv("ORVU_PRINT_VERSION", "1", 1);
    Context ctx;
    testing::internal::CaptureStdout();
    bool ok = loads(m, ctx);
    std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ORVU_PRINT_VERSION");
    ASSERT_TRUE(ok);
    EXPECT_EQ(out,
              "loable ver: 1.3.3;\nloable compiler_ver: 4.5.6;\n"
              "loable hw_ver: 0.0; silicon hw_ver: 0.0;\n");
    ORVU_CONTEXT_INFO info{};
    EXPECT_EQ(ctx.get_context_info(&info), 0);
    EXPECT_DOUBLE_EQ(info.sum_macc, 1.5e9);
    EXPECT_EQ(info.info_value, 77);
    EXPECT_EQ(info.memory_usage, 2048);
    ctx.release();
}

TEST(OrvuLoader, ConstantsAreCopiedIntoHostPools) {
    ModelDef m;
    m.pools.push_back({32, 8});
    m.buffers.push_back({1, 8, 4, std::vector<uint8_t>{9, 8, 7, 6, 5}});
    m.buffers.push_back({-1, 0, 0, {}});
    Context ctx;
    ASSERT_TRUE(loads(m, ctx));
    const auto &buffers = ctx.buffers();
    ASSERT_TRUE(buffers[2].host);
    ASSERT_NE(buffers[2].data, nullptr);
    EXPECT_EQ(memcmp(buffers[2].data, "\x09\x08\x07\x06", 4), 0);
    EXPECT_EQ(buffers[2].device_address, 0u);
    EXPECT_EQ(buffers[2].access, orvu::runtime::BufferInfo::None);
    // Inputs, outputs and buffers without a pool are not placed at load.
    EXPECT_EQ(buffers[0].data, nullptr);
    EXPECT_EQ(buffers[3].data, nullptr);
    EXPECT_TRUE(ctx.pools()[1].allocated);
    EXPECT_FALSE(ctx.pools()[0].allocated);
    EXPECT_EQ(ctx.io_buffer_map().size(), 2u);
    ctx.release();
}

TEST(OrvuLoader, DevicePoolsNeedADevice) {
    ModelDef m;
    m.pools.push_back({32, 0});
    m.buffers.push_back({1, 0, 4, {}});
    EXPECT_FALSE(loads(m));
}

TEST(OrvuLoader, DevicePoolsTakeDeviceMemoryAndFlushTheirConstants) {
    orvu_dev::HwConfig hw;
    hw.version = 0;
    orvu_dev::Simulator sim(hw);
    sim.install();
    ModelDef m;
    m.pools.push_back({4096, 0});
    m.buffers.push_back({1, 256, 8, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}});
    m.buffers.push_back({1, 512, 8, {}});
    std::vector<uint8_t> bytes = build_model(m);
    ORVU_INPUT_ARGS args{0, ORVU_MODEL_SOURCE_MEMORY, 1, bytes.data(), (int32_t)bytes.size()};
    Context ctx;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ctx.initialize(args));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(sim.block_count(), 1u);  // one pool, allocated once for both buffers
    orvu_dev::Block block = sim.block(sim.block_handles()[0]);
    EXPECT_EQ(block.size, 4096u);
    EXPECT_EQ(block.flags, 0x5u);  // model memory
    EXPECT_EQ(memcmp(block.mem.data() + 256, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
    EXPECT_EQ(block.syncs_to_device, 1);
    EXPECT_EQ(ctx.buffers()[2].device_address, block.phys + 256);
    EXPECT_EQ(ctx.buffers()[3].device_address, block.phys + 512);
    EXPECT_EQ(ctx.buffers()[2].data, nullptr);  // the copy's mapping ended with it
    EXPECT_EQ(sim.mmaps(), sim.munmaps());
    EXPECT_FALSE(ctx.bottomhalf_started());
    ctx.release();
    EXPECT_EQ(sim.block_count(), 0u);
    EXPECT_EQ(sim.open_files(), 0);
}

TEST(OrvuLoader, OperatorWithoutKernelIsRefused) {
    ModelDef m;
    m.nodes.push_back({{0}, {1}, 55});  // Maximum
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loads(m));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid/unsupported operator: 55\n");
}

TEST(OrvuLoader, RunSplitAfterTheLastHardwareNode) {
    // H S H S S over a chain of tensors 0 -> 1 -> ... -> 5; tensor 6 is a
    // constant nobody writes, read by node 4.
    ModelDef m;
    m.pools = {{512, 4}};
    m.buffers.clear();
    m.tensors->clear();
    for (int i = 0; i < 7; ++i) {
        m.buffers.push_back({0, i * 16, 16, {}});
        m.tensors->push_back(TensorDef());
        (*m.tensors)[i].buffer = i;
    }
    const int32_t types[] = {511, 25, 511, 25, 25};
    for (int j = 0; j < 5; ++j) {
        m.nodes.push_back({j == 4 ? Ints{4, 6} : Ints{j}, {j + 1}, types[j]});
    }
    m.inputs = {0};
    m.outputs = {5};
    std::vector<uint8_t> bytes = build_model(m);
    const auto &model = *orvu::loadable::GetModel(bytes.data());
    struct Case {
        const char *env;
        int32_t last_hw;
        Ints cross;
    } cases[] = {
        {nullptr, 2, {3, 4}}, {"ORVU_INVOKE_PARALLEL_DISABLE", 4, {}}, {"ORVU_SHARE_SWAP_MEM_ENABLE", 4, {}}};
    for (const Case &c : cases) {
        if (c.env)
            setenv(c.env, "1", 1);
        Context ctx;
        if (c.env)
            unsetenv(c.env);
        ASSERT_TRUE(ctx.parse_pools(model) && ctx.parse_buffers(model) && ctx.parse_tensors(model) &&
                    ctx.parse_inputs_and_outputs(model) && ctx.plan_parallel_invoke(model));
        EXPECT_EQ(ctx.last_hw_task(), c.last_hw) << (c.env ? c.env : "default");
        EXPECT_EQ(ctx.cross_buffers(), c.cross);
        EXPECT_EQ(ctx.buffers()[3].producers, (Ints{2}));
    }
}

TEST(OrvuLoader, OptionsFromTheEnvironment) {
    struct Case {
        const char *name, *value;
        bool parallel_disable, share_swap;
    } cases[] = {{"ORVU_SHARE_SWAP_MEM_ENABLE", "1", true, true},
                 {"ORVU_INVOKE_PARALLEL_DISABLE", "abc", false, false},
                 {"ORVU_INVOKE_PARALLEL_DISABLE", "2", true, false}};
    for (const Case &c : cases) {
        setenv(c.name, c.value, 1);
        Context ctx;
        unsetenv(c.name);
        EXPECT_EQ(ctx.options().parallel_disable, c.parallel_disable) << c.name << "=" << c.value;
        EXPECT_EQ(ctx.options().share_swap, c.share_swap);
    }
}

}  // namespace
