// Task preparation: command streams copied into one buffer, address,
// dependency and register fixups, the task records and the network submit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "context.h"
#include "model_builder.h"
#include "orvu_dev_sim.h"

namespace {

using orvu::runtime::AddrFixupRecord;
using orvu::runtime::Context;
using orvu_test::addr_fixup;
using orvu_test::build_model;
using orvu_test::FixupConfigDef;
using orvu_test::FixupDef;
using orvu_test::hw_node;
using orvu_test::Ints;
using orvu_test::ModelDef;
using orvu_test::NodeDef;
using orvu_test::tensor_on;

namespace rt = orvu::runtime;

// Packs the values into bytes in host byte order, four per word, so word n of a command stream
// starts at byte 4 * n, the unit the fixups' register offsets use.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    size_t i = 0;
    for (uint32_t v : values) {
        memcpy(&bytes[i], &v, 4);
        i += 4;
    }
    return bytes;
}

// Copies through memcpy, so the offset need not be aligned. Nothing checks the range: offset + 4
// must not exceed the size, which is why tests assert that the load succeeded before reading.
uint32_t word_at(const std::vector<uint8_t> &bytes, size_t offset) {
    uint32_t v;
    memcpy(&v, &bytes[offset], 4);
    return v;
}

// A device pool with four buffers: 0 input, 1 output, 2 and 3 internal.
ModelDef device_model(uint8_t hw_major = 2) {
    ModelDef m;
    m.hw_major = hw_major;
    m.pools = {{4096, 0}};
    // Buffers lie 256 bytes apart in the one pool. Buffer 2 at 512 is what the address test
    // subtracts to get back to the pool's device address.
    m.buffers = {{0, 0, 16, {}}, {0, 256, 16, {}}, {0, 512, 16, {}}, {0, 768, 16, {}}};
    // Tensor i sits on buffer i, so the tensor numbers given to nodes and the buffer numbers given
    // to fixups can be read as the same thing.
    m.tensors = std::vector<orvu_test::TensorDef>{tensor_on(0), tensor_on(1), tensor_on(2), tensor_on(3)};
    m.inputs = {0};
    m.outputs = {1};
    // Entry 0: plain 32-bit address; 1: the divided, shifted field of the
    // example; 2: divisor 0; 3: register entry; 4: shift of 32.
    m.fixup_config = std::vector<FixupConfigDef>{{0, 0xffffffff, 1, {}},
                                                 {4, 0xff0, 16, {}},
                                                 {0, 0xff, 0, {}},
                                                 {2, 0xc, 1, {7, 8, 9}},
                                                 {32, 0xff00, 1, {}}};
    return m;
}

class TasksTest : public testing::Test {
protected:
    void SetUp() override { sim.install(); }
    // The context is released here and not left to its destructor, because the counts below are
    // only meaningful once it has given its blocks and files back. This runs after every test, so
    // a failed load and a context the test released itself must pass it as well.
    void TearDown() override {
        ctx.release();
        EXPECT_EQ(sim.block_count(), 0u);
        EXPECT_EQ(sim.open_files(), 0);
    }

    // Builds the model into the fixture and loads it from memory. There must be no return between
    // starting and ending the capture, or stdout would stay captured; the text is kept so that a
    // failed assertion can print it.
    bool load(const ModelDef &m) {
        bytes = build_model(m);
        ORVU_INPUT_ARGS args{0, ORVU_MODEL_SOURCE_MEMORY, 1, bytes.data(), (int32_t)bytes.size()};
        testing::internal::CaptureStdout();
        bool ok = ctx.initialize(args);
        printed = testing::internal::GetCapturedStdout();
        return ok;
    }

    // Declared before the context, so it is destroyed after it: members go in reverse order.
    orvu_dev::Simulator sim;
    Context ctx;
    std::vector<uint8_t> bytes;
    std::string printed;
};

TEST_F(TasksTest, CommandStreamsAreCopiedBackToBackAndSubmitted) {
    ModelDef m = device_model();
    // Different sizes and contents make a swapped, padded or overlapping copy show up.
    std::vector<uint8_t> a(100), b(60);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = (uint8_t)i;
    // The cast wraps after 255: byte 56 would be 256 and becomes 0, so the stream ends in 0, 1, 2,
    // 3.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = (uint8_t)(200 + i);
    m.nodes.push_back(hw_node({0}, {2}, a));
    m.nodes.push_back(hw_node({2}, {1}, b));
    // All 16 low bits are set in both masks so that the checks below show which of them the load
    // keeps.
    m.nodes[0].hw->active = 0xffff;
    m.nodes[0].hw->output = 0xffff;
    m.nodes[0].hw->perf = std::array<int32_t, 3>{11, 22, 33};
    // Bits 0, 2, 9 and 11. No access types are set on this node, so they have to be derived from
    // this mask.
    m.nodes[1].hw->access_mask = 0x0a05;
    ASSERT_TRUE(load(m)) << printed;

    ASSERT_EQ(ctx.command_buffer().size(), 160u);
    EXPECT_EQ(memcmp(ctx.command_buffer().data(), a.data(), 100), 0);
    EXPECT_EQ(memcmp(ctx.command_buffer().data() + 100, b.data(), 60), 0);
    const auto &t = ctx.tasks();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0][rt::kTaskCommandOffset], 0u);
    EXPECT_EQ(t[0][rt::kTaskCommandSize], 100u);
    EXPECT_EQ(t[1][rt::kTaskCommandOffset], 100u);
    EXPECT_EQ(t[1][rt::kTaskCommandSize], 60u);
    // 0xffff is cut to the low 14 bits here, while the output mask below keeps only bits 0, 12 and
    // 13.
    EXPECT_EQ(t[0][rt::kTaskActiveModules], 0x3fffu);
    EXPECT_EQ(t[0][rt::kTaskOutputModules], 0x3001u);
    EXPECT_EQ(t[0][rt::kTaskPerf], 11u);
    EXPECT_EQ(t[0][rt::kTaskPerf + 2], 33u);
    // All ones stands for no dependency; 0 is a real value, as the write dependency test shows.
    EXPECT_EQ(t[0][rt::kTaskWriteDependency], 0xffffffffu);
    // Without access_types, the access mask gives memory kind 1.
    EXPECT_EQ(t[1][rt::kTaskMemoryModules], 0x0a05u);
    // Types 0, 2, 9 and 11 come out as 1 and the other eight as 0.
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(t[1][rt::kTaskAccessTypes + k], (0x0a05u >> k) & 1u) << k;
    }
    // Hardware nodes carry no name; a software node gets its operator's, such as "Add" in the
    // crossing test.
    EXPECT_TRUE(ctx.nodes()[0].name.empty());

    ASSERT_EQ(sim.networks(), 1);
    orvu_ioc_submit s = sim.last_submit();
    // 100 + 60 bytes: both streams go to the device in a single submit.
    EXPECT_EQ(s.command_size, 160u);
    EXPECT_EQ(s.task_count, 2u);
    EXPECT_EQ(s.dependency_count, 0u);
    EXPECT_EQ(s.submit_option, 0u);  // submit option 1 of the arguments selects 0
    EXPECT_EQ(s.has_profiling, 0);
}

TEST_F(TasksTest, AddressFixupsPatchTheWordAndRecordWhatEachRunRepoints) {
    ModelDef m = device_model();
    // Words: 0 buffer 2 (internal), 1 buffer 0 (input), 2 SRAM, 3 the
    // example's field, 4 divisor 0, 5 shift 32.
    std::vector<uint8_t> cmd = words({0, 0, 0, 0x007, 0xaaaaaaaa, 0x12345678});
    m.nodes.push_back(hw_node(
        {0}, {1}, cmd,
        {addr_fixup(2, 0, 4), addr_fixup(0, 4, -4), addr_fixup(-1, 8, 0x20),
         addr_fixup(-1, 12, 0x560 - 0x3f000000, 1), addr_fixup(2, 16, 0, 2), addr_fixup(3, 20, 0, 4)}));
    ASSERT_TRUE(load(m)) << printed;
    const auto &cb = ctx.command_buffer();
    // Buffer 2 lies 512 bytes into the pool, so this gives the pool's device address without
    // fixing a number the simulator chooses.
    const uint64_t pool = ctx.buffers()[2].device_address - 512;
    EXPECT_EQ(word_at(cb, 0), (uint32_t)(pool + 512 + 4));
    // The input is not placed at load: address 0 plus offset -4, re-pointed at every run.
    EXPECT_EQ(word_at(cb, 4), 0xfffffffcu);
    // Buffer -1 selects SRAM, whose base 0x3f000000 is added to the offset 0x20.
    EXPECT_EQ(word_at(cb, 8), 0x3f000020u);
    // The offset cancels the SRAM base and leaves 0x560. Divided by 16 that is 0x56, shifted left
    // by 4 it is 0x560, and masked with 0xff0 it replaces only that field, so the 7 in the low
    // bits of the old word survives.
    EXPECT_EQ(word_at(cb, 12), 0x567u);
    // With divisor 0 nothing is divided: the field under mask 0xff becomes 0 and the other bits
    // stay.
    EXPECT_EQ(word_at(cb, 16), 0xaaaaaa00u);
    // A shift of 32 would be undefined in C++ on a 32-bit value. The field must read 0, so 0x56
    // under mask 0xff00 is cleared and the rest of 0x12345678 stays.
    EXPECT_EQ(word_at(cb, 20), 0x12340078u);

    // Only the input's fixup is recorded: the others do not change per run.
    ASSERT_EQ(ctx.io_addr_fixups().size(), 1u);
    const AddrFixupRecord &r = ctx.io_addr_fixups()[0];
    EXPECT_EQ(r.id, 0u);
    EXPECT_EQ(r.buffer, 0u);
    // The record holds the offset as an unsigned word, so the cast is needed to see -4 again.
    EXPECT_EQ((int32_t)r.offset, -4);
    EXPECT_EQ(r.reg_offset, 4u);
    EXPECT_EQ(r.mask, 0xffffffffu);
    EXPECT_TRUE(ctx.cross_addr_fixups().empty());
    EXPECT_EQ(ctx.tasks()[0][rt::kTaskFirstAddrFixup], 0u);
    EXPECT_EQ(ctx.tasks()[0][rt::kTaskAddrFixups], 1u);
}

TEST_F(TasksTest, BufferThatIsOutputAndCrossingGetsTwoRecords) {
    // H writes buffer 1 (the model output), S reads it: the output is also a
    // crossing buffer of the split run.
    ModelDef m = device_model();
    // Three fixups, but buffer 2 is internal and only hardware nodes touch it, so it gets its
    // address at load and no record.
    m.nodes.push_back(
        hw_node({0}, {1}, words({0, 0, 0}), {addr_fixup(0, 0), addr_fixup(1, 4), addr_fixup(2, 8)}));
    m.nodes.push_back(hw_node({0}, {2}, words({0}), {addr_fixup(1, 0)}));
    m.nodes.push_back(NodeDef({1, 1}, {3}, 0));  // Add
    ASSERT_TRUE(load(m)) << printed;
    // Task 2 is the software node, so the last hardware task is 1.
    EXPECT_EQ(ctx.last_hw_task(), 1);
    ASSERT_EQ(ctx.io_addr_fixups().size(), 3u);
    ASSERT_EQ(ctx.cross_addr_fixups().size(), 2u);
    // Ids count across both lists in the order the records are made.
    EXPECT_EQ(ctx.io_addr_fixups()[0].id, 0u);     // buffer 0
    EXPECT_EQ(ctx.io_addr_fixups()[1].id, 1u);     // buffer 1 ...
    EXPECT_EQ(ctx.cross_addr_fixups()[0].id, 2u);  // ... and again as crossing
    EXPECT_EQ(ctx.io_addr_fixups()[2].id, 3u);     // second node
    EXPECT_EQ(ctx.cross_addr_fixups()[1].id, 4u);
    const auto &t = ctx.tasks();
    // First index and count span both lists: task 0 owns ids 0 to 2 (two input/output records and
    // one crossing), and task 1 starts at 3 with two more.
    EXPECT_EQ(t[0][rt::kTaskFirstAddrFixup], 0u);
    EXPECT_EQ(t[0][rt::kTaskAddrFixups], 3u);
    EXPECT_EQ(t[1][rt::kTaskFirstAddrFixup], 3u);
    EXPECT_EQ(t[1][rt::kTaskAddrFixups], 2u);
    EXPECT_EQ(t[2], rt::Context::TaskRecord{});  // a software task's record stays zero
    EXPECT_EQ(ctx.nodes()[2].name, "Add");
}

TEST_F(TasksTest, DependencyAndRegisterFixups) {
    ModelDef m = device_model();
    // Grows the list from 5 entries so that 23 and 24 exist. A dependency fixup of type 23 takes
    // its value field from entry 23 and its modes from the entry after it.
    m.fixup_config->resize(33);
    (*m.fixup_config)[23] = {5, 0x1f0, 1, {}};
    (*m.fixup_config)[24] = {9, 0x600, 1, {1, 2, 3}};
    FixupDef dep;
    dep.kind = 2;
    dep.type = 23;
    dep.first = 100;
    dep.second = 200;
    dep.third = 300;
    FixupDef reg;
    reg.kind = 4;
    reg.type = 3;
    reg.value = -5;
    // The register fixup stands between two dependency fixups, so the load has to sort them by
    // kind and count each kind on its own.
    m.nodes.push_back(hw_node({0}, {1}, words({0}), {dep, reg, dep}));
    ASSERT_TRUE(load(m)) << printed;
    ASSERT_EQ(ctx.dependency_fixups().size(), 2u);
    const rt::DependencyFixupRecord &d = ctx.dependency_fixups()[0];
    EXPECT_EQ(d.mode, 1u);
    EXPECT_EQ(d.first, 100);
    EXPECT_EQ(d.second, 200);
    EXPECT_EQ(d.third, 300);
    // Shift 5 and mask 0x1f0 come from entry 23; the modes 1 to 3, shift 9 and mask 0x600 below
    // come from entry 24.
    EXPECT_EQ(d.value_shift, 5);
    EXPECT_EQ(d.value_mask, 0x1f0u);
    EXPECT_EQ(d.modes[0], 1u);
    EXPECT_EQ(d.modes[2], 3u);
    EXPECT_EQ(d.mode_shift, 9);
    EXPECT_EQ(d.mode_mask, 0x600u);
    ASSERT_EQ(ctx.register_fixups().size(), 1u);
    const rt::RegisterFixupRecord &r = ctx.register_fixups()[0];
    EXPECT_EQ(r.zero, 0u);
    EXPECT_EQ(r.value, -5);
    // Shift, mask and modes are those of entry 3 in the shared model, {2, 0xc, 1, {7, 8, 9}}.
    EXPECT_EQ(r.shift, 2);
    EXPECT_EQ(r.mask, 0xcu);
    EXPECT_EQ(r.modes[1], 8u);
    EXPECT_EQ(ctx.tasks()[0][rt::kTaskDependencyFixups], 2u);
    EXPECT_EQ(ctx.tasks()[0][rt::kTaskRegisterFixups], 1u);
    orvu_ioc_submit s = sim.last_submit();
    EXPECT_EQ(s.dependency_count, 2u);
    EXPECT_EQ(s.register_count, 1u);
}

// Values of the model file index the command stream, the configuration and
// the buffers: a bad one refuses the model, never patches outside it.
TEST_F(TasksTest, BadHardwareNodesAreRefused) {
    // Each case holds a label for the failure message and a change applied to a fresh copy of the
    // good model.
    struct Case {
        const char *what;
        std::function<void(ModelDef &)> change;
    } cases[] = {
        {"reg_offset past the commands", [](ModelDef &m) { (*m.nodes[0].hw->fixups)[0].reg_offset = 6; }},
        {"huge reg_offset", [](ModelDef &m) { (*m.nodes[0].hw->fixups)[0].reg_offset = 0xfffffffe; }},
        {"buffer index out of range", [](ModelDef &m) { (*m.nodes[0].hw->fixups)[0].buffer = 4; }},
        {"fixup type without entry", [](ModelDef &m) { (*m.nodes[0].hw->fixups)[0].type = 5; }},
        {"no fixup configuration", [](ModelDef &m) { m.fixup_config.reset(); }},
        {"unknown fixup kind", [](ModelDef &m) { (*m.nodes[0].hw->fixups)[0].kind = 3; }},
        {"dependency type outside the list",
         [](ModelDef &m) {
             (*m.nodes[0].hw->fixups)[0].kind = 2;
             (*m.nodes[0].hw->fixups)[0].type = 16;
         }},
        {"dependency mode entry missing",
         [](ModelDef &m) {
             (*m.nodes[0].hw->fixups)[0].kind = 2;
             (*m.nodes[0].hw->fixups)[0].type = 15;
         }},
        {"register fixup of type 2",
         [](ModelDef &m) {
             (*m.nodes[0].hw->fixups)[0].kind = 4;
             (*m.nodes[0].hw->fixups)[0].type = 2;
         }},
        {"register entry with two modes",
         [](ModelDef &m) {
             (*m.nodes[0].hw->fixups)[0].kind = 4;
             (*m.nodes[0].hw->fixups)[0].type = 3;
             (*m.fixup_config)[3].modes = {1, 2};
         }},
        {"address fixup without its table", [](ModelDef &m) { (*m.nodes[0].hw->fixups)[0].no_table = true; }},
        {"dependency fixup without its table",
         [](ModelDef &m) {
             // Entries 23 and 24 have to be present here, otherwise the load could be refused for
             // a missing entry and the missing table would go untested.
             m.fixup_config->resize(33);
             (*m.fixup_config)[24] = {9, 0x600, 1, {1, 2, 3}};
             (*m.nodes[0].hw->fixups)[0].kind = 2;
             (*m.nodes[0].hw->fixups)[0].type = 23;
             (*m.nodes[0].hw->fixups)[0].no_table = true;
         }},
        {"register fixup without its table",
         [](ModelDef &m) {
             (*m.fixup_config)[3].modes = {1, 2, 3};
             (*m.nodes[0].hw->fixups)[0].kind = 4;
             (*m.nodes[0].hw->fixups)[0].type = 3;
             (*m.nodes[0].hw->fixups)[0].no_table = true;
         }},
        {"active modules 0", [](ModelDef &m) { m.nodes[0].hw->active = 0; }},
        {"output modules missing", [](ModelDef &m) { m.nodes[0].hw->output.reset(); }},
        {"no commands", [](ModelDef &m) { m.nodes[0].hw->commands.reset(); }},
        {"no fixups", [](ModelDef &m) { m.nodes[0].hw->fixups.reset(); }},
        {"no perf", [](ModelDef &m) { m.nodes[0].hw->perf.reset(); }},
        {"eleven access types",
         [](ModelDef &m) { m.nodes[0].hw->access_types = std::vector<uint8_t>(11, 1); }},
        {"access type 3",
         [](ModelDef &m) {
             // Twelve is the right length, so the value 3 at index 7 is the only fault.
             m.nodes[0].hw->access_types = std::vector<uint8_t>(12, 1);
             (*m.nodes[0].hw->access_types)[7] = 3;
         }},
        {"no hardware parameters", [](ModelDef &m) { m.nodes[0].hw.reset(); }},
    };
    auto base = [] {
        ModelDef m = device_model();
        // Two words give 8 bytes of commands: a patch at offset 6 would reach byte 9, and
        // 0xfffffffe + 4 wraps to 2 in 32 bits, so a plain sum would pass a bounds check. With
        // four buffers and five configuration entries, buffer 4 and type 5 are the first indices
        // out of range.
        m.nodes.push_back(hw_node({0}, {1}, words({0, 0}), {addr_fixup(2, 0)}));
        return m;
    };
    ASSERT_TRUE(load(base())) << printed;  // each case breaks exactly one thing of a good model
    for (const Case &c : cases) {
        ModelDef m = base();
        c.change(m);
        // A simulator per case keeps its counts apart from the other cases and from the model
        // already loaded in the fixture. It is declared before the context so that it outlives it.
        orvu_dev::Simulator local;
        local.install();
        Context refused;
        std::vector<uint8_t> b = build_model(m);
        ORVU_INPUT_ARGS args{0, ORVU_MODEL_SOURCE_MEMORY, 0, b.data(), (int32_t)b.size()};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(refused.initialize(args)) << c.what;
        testing::internal::GetCapturedStdout();
        // The context is still alive and was not released, so these zeros show that the failed
        // initialize cleans up by itself.
        EXPECT_EQ(local.block_count(), 0u) << c.what;
        EXPECT_EQ(local.open_files(), 0) << c.what;
        EXPECT_EQ(local.networks(), 0) << c.what;
    }
    // The last local simulator is gone, and the fixture's context, loaded through this one, is
    // still to be released in TearDown.
    sim.install();
}

TEST_F(TasksTest, FailedSubmitFailsTheLoad) {
    ModelDef m = device_model();
    m.nodes.push_back(hw_node({0}, {1}, words({0}), {addr_fixup(2, 0)}));
    // Request 3 is the network submit. TearDown then checks that the failed load left no block or
    // file behind.
    sim.fail_request(3, 1);
    EXPECT_FALSE(load(m));
    EXPECT_NE(printed.find("Failed to submit network!"), std::string::npos) << printed;
    EXPECT_EQ(sim.networks(), 0);
}

TEST_F(TasksTest, SoftwareOnlyModelHasNoCommandsAndSubmitsNothing) {
    ModelDef m = device_model();
    m.nodes.push_back(NodeDef({0, 0}, {1}, 0));
    ASSERT_TRUE(load(m)) << printed;
    EXPECT_TRUE(ctx.command_buffer().empty());
    EXPECT_EQ(ctx.tasks()[0], rt::Context::TaskRecord{});
    EXPECT_EQ(sim.networks(), 0);
    // Not just no network: the submit request was never made.
    EXPECT_EQ(sim.requests(3), 0);
    EXPECT_FALSE(ctx.bottomhalf_started());
}

// On the first hardware revision a module-12 writer that switches between
// the two memory kinds after an earlier writer needs a write dependency.
TEST(OrvuTasks, WriteDependencyBetweenDramAndSramWriters) {
    for (uint32_t version : {0x0000u, 0x0200u}) {
        orvu_dev::HwConfig hw;
        hw.version = version;
        orvu_dev::Simulator sim(hw);
        sim.install();
        // The major revision is the high byte of the version, 0 or 2, so model and simulated
        // device agree.
        ModelDef m = device_model((uint8_t)(version >> 8));
        // Each node writes through module 12 only, and its single non-zero access type, at index
        // 10, is the memory kind under test.
        auto writer = [&](uint8_t kind, int32_t active) {
            NodeDef n = hw_node({0}, {1}, words({0}));
            n.hw->active = active;
            n.hw->output = 1 << 12;
            n.hw->access_types = std::vector<uint8_t>(12, 0);
            (*n.hw->access_types)[10] = kind;
            return n;
        };
        // The kinds run 1, 2, 2, 1, 2. Task 1 switches after task 0 and gets a dependency, task 2
        // keeps its predecessor's kind and gets none, and task 3 switches with 0xc, which sets bit
        // 3 as well as bit 2.
        m.nodes = {writer(1, 4), writer(2, 4), writer(2, 4), writer(1, 0xc), writer(2, 4)};
        std::vector<uint8_t> b = build_model(m);
        ORVU_INPUT_ARGS args{0, ORVU_MODEL_SOURCE_MEMORY, 0, b.data(), (int32_t)b.size()};
        Context ctx;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ctx.initialize(args));
        testing::internal::GetCapturedStdout();
        const uint32_t none = 0xffffffffu;
        // Task 3 activates module 3 as well: it gets no dependency but is
        // still the last writer, so task 4 switches from its kind 1.
        const uint32_t expected[] = {none, 0, none, none, 0};
        // Task 4 expects 0 although the writer before it is task 3, so the value is not that
        // writer's index. With version 0x0200 no task has a dependency.
        for (size_t t = 0; t < 5; ++t) {
            EXPECT_EQ(ctx.tasks()[t][rt::kTaskWriteDependency], version == 0 ? expected[t] : none)
                << "version " << version << " task " << t;
            // Kinds 1 and 2 both set bit 10: the mask tells that the module uses memory, not which
            // kind.
            EXPECT_EQ(ctx.tasks()[t][rt::kTaskMemoryModules], 1u << 10);
        }
        ctx.release();
    }
}

}  // namespace

namespace {

// A context released under a call that still holds it starts no more runs:
// no thread is left to execute them.
TEST_F(TasksTest, RunsAfterReleaseAreRefused) {
    ModelDef m = device_model();
    m.nodes.push_back(hw_node({0}, {1}, words({0})));
    ASSERT_TRUE(load(m)) << printed;
    ctx.release();
    ORVU_INVOKE_HANDLE id = 0;
    // The call returns 1 and queues nothing, so no run is left pending that could never finish.
    EXPECT_EQ(ctx.invoke(&id, 0), 1);
    EXPECT_EQ(ctx.pending_runs(), 0u);
}

}  // namespace
