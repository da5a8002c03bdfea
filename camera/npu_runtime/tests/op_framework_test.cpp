// The software operator framework: op-type names, registration of nodes
// with their kernels, dispatch, operand mapping and tiled addressing.
#include <gtest/gtest.h>

#include "kernel_harness.h"

namespace {

using namespace orvu_test;
using orvu::runtime::EnumNameOpType;
using orvu::runtime::OpType;

// Checks how software nodes are named, accepted, run and refused, mostly through KernelHarness. A
// test makes tensors and output buffers in the harness, builds a node from their indices, and then
// calls prepare() to check the node or run() to have it executed as well. The dispatch tests reach
// into the context through KernelTestAccess to place a node by hand or to spoil a buffer. Results
// are read back from the output tensor, and refusals show as false.
TEST(OrvuOpTypes, NamesByValue) {
    const struct {
        int32_t type;
        const char *name;
    } cases[] = {{0, "Add"},
                 {36, "Gather"},
                 {60, "PadV2"},
                 {123, "SelectV2"},
                 {150, "Gelu"},
                 {161, "RightShift"},
                 {256, "DetectionPostProcess"},
                 {260, "Erf"},
                 {511, "Hardware"},
                 {2147483647, "Unknown"},
                 {162, ""},
                 {255, ""},
                 {257, ""},
                 {512, ""},
                 {-1, ""}};
    for (const auto &c : cases) {
        EXPECT_STREQ(EnumNameOpType(c.type), c.name) << c.type;
    }
}

TEST(OrvuTiledOffset, ChannelGroupsOf16AndCubesRoundedTo32) {
    TensorInfo t;
    t.shape = {1, 2, 3, 20};
    // Element 117 is (1 * 3 + 2) * 20 + 17. Channel 17 is place 1 of the second group of 16, whose
    // surface starts after 2 * 3 * 16 = 96 elements; row 1, column 2 adds 5 * 16 = 80, so the
    // result is 96 + 80 + 1 = 177.
    EXPECT_EQ(t.tiled_offset<uint8_t>(117), 177);  // row 1, column 2, channel 17
    // The result counts elements, not bytes: it is 177 again, and the factor of 4 makes it byte
    // 708.
    EXPECT_EQ(t.tiled_offset<int32_t>(117) * 4, 708);
    EXPECT_EQ(t.tiled_offset<uint8_t>(0), 0);
    EXPECT_EQ(t.tiled_offset<uint8_t>(16), 96);  // channel 16 starts the second surface
    t.shape = {2, 1, 1, 16};
    // Element 16 is the first of the second batch. One batch fills just 16 bytes here, and
    // rounding that up to 32 moves the second one to 32.
    EXPECT_EQ(t.tiled_offset<uint8_t>(16), 32);
}

TEST(OrvuOpRegistration, UnsupportedTypeRefusesTheModel) {
    KernelHarness h;
    int32_t a = h.tensor<int32_t>(DataType::Int32, {1}, {1});
    NodeInfo n = h.node(55, {a, a}, {a});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.prepare(n));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid/unsupported operator: 55\n");
    n.type = 511;  // hardware nodes never reach the kernels
    testing::internal::CaptureStdout();
    EXPECT_FALSE(h.prepare(n));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid/unsupported operator: 511\n");
}

TEST(OrvuOpRegistration, PreparedNodesAreNamedByType) {
    KernelHarness h;
    int32_t f = h.tensor<float>(DataType::Float32, {2}, {1, 2});
    int32_t ax = h.tensor<int32_t>(DataType::Int32, {1}, {0});
    int32_t out = h.output(DataType::Int32, {1}, 4);
    NodeInfo arg = h.node(56, {f, ax}, {out});
    ASSERT_TRUE(h.prepare(arg));
    EXPECT_EQ(arg.name, "ArgMax");
    NodeInfo erf = h.node(260, {f}, {h.output(DataType::Float32, {2}, 8)});
    ASSERT_TRUE(h.prepare(erf));
    EXPECT_EQ(erf.name, "Erf");
    // The float tensor serves as condition, both choices and output. That is enough for prepare(),
    // and the kernel is not run here.
    NodeInfo sel = h.node(123, {f, f, f}, {f});
    ASSERT_TRUE(h.prepare(sel));
    EXPECT_EQ(sel.name, "SelectV2");
}

TEST(OrvuOpRegistration, PadV2RunsThePadKernel) {
    KernelHarness h;
    int32_t in = h.tensor<int32_t>(DataType::Int32, {2}, {7, 8});
    // One element of padding before and one after turn 2 elements into 4, hence the output of 16
    // bytes.
    int32_t pads = h.tensor<int32_t>(DataType::Int32, {1, 2}, {1, 1});
    int32_t value = h.tensor<int32_t>(DataType::Int32, {1}, {-5});
    int32_t out = h.output(DataType::Int32, {4}, 16);
    NodeInfo n = h.node(60, {in, pads, value}, {out});
    ASSERT_TRUE(h.run(n));
    EXPECT_EQ(n.name, "PadV2");
    EXPECT_EQ(h.read<int32_t>(out, 4), (std::vector<int32_t>{-5, 7, 8, -5}));
}

TEST(OrvuOpRegistration, RefusesNodesTheKernelCannotRead) {
    KernelHarness h;
    int32_t a = h.tensor<int32_t>(DataType::Int32, {1}, {1});
    // Too few operands for a kernel that reads them unchecked.
    NodeInfo add = h.node(0, {a}, {a});
    EXPECT_FALSE(h.prepare(add));
    NodeInfo topk = h.node(48, {a, a}, {a});
    EXPECT_FALSE(h.prepare(topk));
    // A parameter table missing, or of another kind.
    NodeInfo softmax = h.node(25, {a}, {a});
    EXPECT_FALSE(h.prepare(softmax));
    NodeInfo gather = h.node(36, {a, a}, {a});
    EXPECT_FALSE(h.prepare(
        gather,
        [](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateSoftmaxParams(fbb, 1.0f, 0).Union(); },
        lb::NodeParams_SoftmaxParams));
    // The same node passes once it has its own kind of table, which shows that the softmax table
    // alone caused the refusal above.
    EXPECT_TRUE(h.prepare(
        gather, [](flatbuffers::FlatBufferBuilder &fbb) { return lb::CreateGatherParams(fbb, 0, 0).Union(); },
        lb::NodeParams_GatherParams));
}

TEST(OrvuOpDispatch, ProfilingRecordsTimeOnlyWhenEnabled) {
    KernelHarness h;
    int32_t a = h.tensor<float>(DataType::Float32, {4}, {1, 4, 9, 16});
    int32_t out = h.output(DataType::Float32, {4}, 16);
    NodeInfo n = h.node(75, {a}, {out});
    ASSERT_TRUE(h.prepare(n));
    // A value that no measurement gives, so the first run can show that run_time is left
    // untouched. It has to be set before push_back(), which stores a copy; from there on the test
    // reads the node in the context and not n.
    n.run_time = -7;
    KernelTestAccess::nodes(h.ctx).push_back(n);
    KernelTestAccess::tasks(h.ctx).resize(1);
    h.ctx.m_sw_op_time = 0;
    h.ctx.do_software_op(0, h.invoke);
    EXPECT_EQ(KernelTestAccess::nodes(h.ctx)[0].run_time, -7);
    EXPECT_EQ(h.ctx.m_sw_op_time.load(), 0);
    EXPECT_EQ(h.read<float>(out, 4), (std::vector<float>{1, 2, 3, 4}));
    h.ctx.m_sw_profiling = true;
    h.ctx.do_software_op(0, h.invoke);
    // Zero is accepted because a kernel this small may finish too quickly to measure.
    EXPECT_GE(KernelTestAccess::nodes(h.ctx)[0].run_time, 0);
    // The total was still 0 after the unprofiled run, so it must equal the time of this one run.
    EXPECT_EQ(h.ctx.m_sw_op_time.load(), KernelTestAccess::nodes(h.ctx)[0].run_time);
}

TEST(OrvuOpDispatch, UnmappableOutputReleasesInputsAndFails) {
    KernelHarness h;
    int32_t a = h.tensor<float>(DataType::Float32, {2}, {1, 2});
    int32_t out = h.output(DataType::Float32, {2}, 8);
    // Device memory that the platform cannot map.
    auto &buffer = KernelTestAccess::buffers(h.ctx)[h.tensor_info(out).buffer];
    buffer.host = false;
    buffer.data = nullptr;
    NodeInfo n = h.node(47, {a}, {out});
    EXPECT_FALSE(h.run(n));
    // The input must not stay mapped when the output fails; its access state has to be None again.
    EXPECT_EQ(KernelTestAccess::buffers(h.ctx)[h.tensor_info(a).buffer].access,
              orvu::runtime::BufferInfo::None);
}

TEST(OrvuOpDispatch, OperandsMustLieInsideTheirBuffers) {
    KernelHarness h;
    int32_t a = h.tensor<float>(DataType::Float32, {4}, {1, 2, 3, 4});
    // Four floats need 16 bytes, so the last one would end 4 bytes past this buffer.
    int32_t out = h.output(DataType::Float32, {4}, 12);  // room for three
    NodeInfo n = h.node(47, {a}, {out});
    EXPECT_FALSE(h.run(n));
    EXPECT_EQ(h.read<uint8_t>(out, 1)[0], 0xAB);  // nothing written
    h.tensor_info(a).data_offsets = {20};         // past the end of its buffer
    // This output has its full 16 bytes, so the refusal can come only from the input, whose
    // 16-byte buffer ends before offset 20.
    int32_t out2 = h.output(DataType::Float32, {4}, 16);
    NodeInfo m = h.node(47, {a}, {out2});
    EXPECT_FALSE(h.run(m));
    h.tensor_info(a).buffer = -1;  // no storage
    EXPECT_FALSE(h.run(m));
}

}  // namespace
