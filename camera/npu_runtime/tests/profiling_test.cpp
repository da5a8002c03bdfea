// Profiling of runs and the debug output: the profiling block, the figures of
// a run, the profile report, output dumps and the debug folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "context.h"
#include "model_builder.h"
#include "model_files.h"
#include "orvu.h"
#include "orvu_dev_sim.h"

namespace {

using orvu::runtime::Context;
using orvu_test::build_model;
using orvu_test::hw_node;
using orvu_test::ModelDef;

// A file that cannot be opened yields an empty string, so a missing dump or report shows up in the
// caller's checks on size or content.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string &haystack, const std::string &needle) {
    return haystack.find(needle) != std::string::npos;
}

// Environment variables set for one test and restored after it.
class ScopedEnv {
public:
    // Keeps the name as a pointer, so it must outlive the object; the tests pass string literals.
    // setenv copies the value, so that may be a temporary. The last argument, 1, replaces a value
    // already set.
    ScopedEnv(const char *name, const std::string &value) : m_name(name) { setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { unsetenv(m_name); }

private:
    const char *m_name;
};

// A model of `tasks` hardware tasks of one 16-byte command each.
std::vector<uint8_t> hw_tasks(int tasks, uint8_t hw_major) {
    ModelDef m;
    m.hw_major = hw_major;
    for (int i = 0; i < tasks; ++i) {
        // The nodes are identical, with the same input tensor 0 and output tensor 1, so the number
        // of tasks is what varies.
        m.nodes.push_back(hw_node({0}, {1}, std::vector<uint8_t>(16, 0)));
    }
    return build_model(m);
}

// Loads the model from memory and discards what is printed, so it must not be called while another
// capture is running. Callers pass a temporary that is gone when this returns, so the context
// cannot rely on these bytes afterwards.
bool init(Context &ctx, const std::vector<uint8_t> &bytes) {
    ORVU_INPUT_ARGS args{0, ORVU_MODEL_SOURCE_MEMORY, 0, bytes.data(), (int32_t)bytes.size()};
    testing::internal::CaptureStdout();
    bool ok = ctx.initialize(args);
    testing::internal::GetCapturedStdout();
    return ok;
}

TEST(OrvuProfiling, BlockIsSizedByTasksAndAllocatedOnce) {
    struct Case {
        uint32_t version;
        // Expected size for ten tasks. Both fit 256 bytes plus a share per task, 256 or 512: 256 +
        // 2560 = 2816 and 256 + 5120 = 5376.
        uint64_t size;
    } cases[] = {{0x0200, 2816}, {0x0300, 5376}};
    for (const Case &c : cases) {
        orvu_dev::HwConfig hw;
        hw.version = c.version;
        orvu_dev::Simulator sim(hw);
        sim.install();
        Context ctx;
        // The model's major version is taken from the simulated hardware: 0x0300 >> 8 = 3.
        ASSERT_TRUE(init(ctx, hw_tasks(10, (uint8_t)(c.version >> 8))));
        EXPECT_EQ(sim.block_count(), 0u);  // the model's buffers live in its host pool
        EXPECT_EQ(ctx.enable_profiling(), 0);
        EXPECT_EQ(ctx.enable_profiling(), 0);
        ASSERT_EQ(sim.block_count(), 1u);
        orvu_dev::Block block = sim.block(sim.block_handles()[0]);
        EXPECT_EQ(block.size, c.size) << std::hex << c.version;
        EXPECT_EQ(block.flags, 0x5u);
        EXPECT_TRUE(sim.profiling_on());
        // Enabling twice sends the switch to the driver twice, but the block is allocated the
        // first time alone.
        EXPECT_EQ(sim.profiling_switches(), 2);
        EXPECT_EQ(ctx.disable_profiling(), 0);
        EXPECT_FALSE(sim.profiling_on());
        EXPECT_EQ(ctx.enable_profiling(), 0);  // the same block again
        EXPECT_EQ(sim.block_count(), 1u);
        // Disabling keeps the block for the next enable; it is given back when the context is
        // released.
        ctx.release();
        EXPECT_EQ(sim.block_count(), 0u);
    }
}

TEST(OrvuProfiling, ReadsBeforeEnablingAndFailedBlocks) {
    orvu_dev::Simulator sim;
    sim.install();
    Context ctx;
    ASSERT_TRUE(init(ctx, hw_tasks(2, 2)));
    ORVU_PROFILING_DATA data{};
    // Profiling is off here, yet the result is 4 and not 1: the null pointer is checked before the
    // state.
    EXPECT_EQ(ctx.get_profiling_data(nullptr), 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ctx.get_profiling_data(&data), 1);
    // Request 1 is the allocation of the profiling block, so the enable fails before profiling is
    // switched on.
    sim.fail_request(1, 1);
    EXPECT_EQ(ctx.enable_profiling(), 3);
    EXPECT_EQ(ctx.get_profiling_data(&data), 1);  // the failed enable left profiling off
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(printed, "profiling is not enabled\n")) << printed;
    EXPECT_TRUE(contains(printed, "failed to enable profiling\n")) << printed;
    ctx.release();
}

// With no nodes there is nothing to measure. Enabling succeeds without sending request 14 to the
// driver, and reading succeeds with zero figures.
TEST(OrvuProfiling, ModelWithoutHardwareTasksNeedsNoDriver) {
    orvu_dev::Simulator sim;
    sim.install();
    ModelDef m;
    m.hw_major = 2;
    Context ctx;
    ASSERT_TRUE(init(ctx, build_model(m)));
    EXPECT_EQ(ctx.enable_profiling(), 0);
    ORVU_PROFILING_DATA data;
    // A non-zero fill proves that the zeros below are written by the call.
    memset(&data, 0x55, sizeof(data));
    EXPECT_EQ(ctx.get_profiling_data(&data), 0);
    EXPECT_EQ(data.elapsed_us, 0u);
    EXPECT_EQ(data.core_freq_cur, 0u);
    EXPECT_EQ(data.elapsed_in_hw_op, 0u);
    EXPECT_EQ(sim.requests(14), 0);
    ctx.release();
}

TEST(OrvuProfiling, FiguresOfARunThroughTheExports) {
    orvu_dev::Simulator sim;
    sim.install();
    std::string path = orvu_test::model_path("hw_copy");
    ORVU_INPUT_ARGS args = orvu_test::file_args(path);
    ORVU_CONTEXT h = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(OrvuCreateContext(&h, &args), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(OrvuEnableProfiling(h), 0);
    uint8_t in[16] = {1, 2, 3}, out[16] = {};
    ASSERT_EQ(OrvuSetInput(h, 0, in), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out), 0);
    // Two runs tell the figures apart: elapsed_in_hw_op adds up over the waits, while elapsed_us
    // comes from the block as the last run left it.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(OrvuInvoke(h), 0);
        ASSERT_EQ(OrvuWait(h), 0);
    }
    ORVU_PROFILING_DATA data{};
    ASSERT_EQ(OrvuGetProfilingData(h, &data), 0);
    EXPECT_EQ(data.core_freq_cur, 1000000000u);
    EXPECT_EQ(data.axi_freq_cur, 800000000u);
    EXPECT_EQ(data.memory_usage, 4096);
    EXPECT_EQ(data.elapsed_in_hw_op, 200u);  // two waits of 100 us
    // The simulator's clock advances 10 units (of 1024 cycles) per task and
    // the block holds the last run: it ended at 20, i.e. 20480 cycles at
    // 1000 cycles per microsecond.
    EXPECT_EQ(data.elapsed_us, 20u);
    EXPECT_EQ(data.mem_pool_size, 64u << 20);
    ASSERT_EQ(OrvuGetProfilingData(h, &data), 0);
    EXPECT_EQ(data.elapsed_in_hw_op, 0u);  // restarted by the read
    EXPECT_EQ(OrvuDisableProfiling(h), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvuGetProfilingData(h, &data), 1);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvuDestroyContext(h), 0);
    testing::internal::GetCapturedStdout();
    // Destroying the context frees the profiling block even though profiling was disabled before.
    EXPECT_EQ(sim.block_count(), 0u);
}

class DebugOutputTest : public testing::Test {
protected:
    void SetUp() override { sim.install(); }
    void TearDown() override {
        // With -f a missing folder is no error, so tests that create nothing under root pass as
        // well.
        std::string cmd = "rm -rf '" + root + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // Debug folders are board paths: under the test's own root.
    std::string root = testing::TempDir() + "orvu_debug_" + std::to_string(getpid());
    // Declared after root because members are initialised in order and this one reads it.
    ScopedEnv env_root{"IPCAM_ROOT", root};
    orvu_dev::Simulator sim;
};

// The folder name is the file name without its directory, split at either kind of slash, and
// without the last extension only: net.2024.bin becomes net.2024. An empty path falls back to
// orvu_model. The parent is /tmp unless the variable names another, and is placed below
// IPCAM_ROOT.
TEST_F(DebugOutputTest, FolderIsNamedAfterTheModelFile) {
    struct Case {
        const char *out_path;  // ORVU_DEBUG_OUTPUT_PATH, or none
        const char *model;
        std::string folder;
    } cases[] = {
        {nullptr, "/models/net.2024.bin", root + "/tmp/net.2024"},
        {"/data/dbg", "/models/net.2024.bin", root + "/data/dbg/net.2024"},
        {"/data/dbg", "C:\\models\\face", root + "/data/dbg/face"},
        {"/data/dbg", "", root + "/data/dbg/orvu_model"},
    };
    for (const Case &c : cases) {
        if (c.out_path) {
            setenv("ORVU_DEBUG_OUTPUT_PATH", c.out_path, 1);
        }
        Context ctx;
        testing::internal::CaptureStdout();
        ctx.setup_debug_folder(c.model);
        std::string printed = testing::internal::GetCapturedStdout();
        // Cleared after each case, so that no case inherits the path of the one before.
        unsetenv("ORVU_DEBUG_OUTPUT_PATH");
        EXPECT_EQ(ctx.debug_folder(), c.folder) << c.model;
        EXPECT_EQ(printed, "create debug_folder " + c.folder + " \n");
        struct stat st;
        // Nothing creates root beforehand, so the parent folders have to be made too.
        EXPECT_TRUE(stat(c.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.folder;
    }
}

// Debug mode dumps the outputs of every hardware group and writes the
// profile report when the figures are read.
TEST_F(DebugOutputTest, DumpsAndReport) {
    // Both variables must be set before the context is created, because the debug folder is made
    // during creation.
    ScopedEnv env_debug("ORVU_ENABLE_DEBUG_AND_PROFILING", "1");
    ScopedEnv env_path("ORVU_DEBUG_OUTPUT_PATH", "/dbg");
    std::string path = orvu_test::model_path("hw_then_add");
    ORVU_INPUT_ARGS args = orvu_test::file_args(path);
    ORVU_CONTEXT h = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(OrvuCreateContext(&h, &args), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    const std::string folder = root + "/dbg/hw_then_add";
    EXPECT_TRUE(contains(printed, "create debug_folder " + folder + " \n")) << printed;

    ASSERT_EQ(OrvuEnableProfiling(h), 0);
    int32_t in[4] = {10, 20, 30, 40}, out[4] = {};
    ASSERT_EQ(OrvuSetInput(h, 0, in), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    printed = testing::internal::GetCapturedStdout();
    // The hardware node passes the input on unchanged and the Add on the CPU turns 40 into 80, so
    // the dump checked below must hold the input and not the final output.
    EXPECT_EQ(out[3], 80);
    // The hardware node writes tensor 1, the buffer handed to the CPU tail.
    EXPECT_TRUE(contains(printed, "save_output_data as " + folder + "/node_0_output_1_data.bin \n"))
        << printed;
    EXPECT_TRUE(contains(printed, "\x1b[32mdump [node 0] output 1 finished.\x1b[0m\n")) << printed;
    std::string dump = read_file(folder + "/node_0_output_1_data.bin");
    ASSERT_EQ(dump.size(), 16u);
    EXPECT_EQ(memcmp(dump.data(), in, 16), 0);

    ORVU_PROFILING_DATA data{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(OrvuGetProfilingData(h, &data), 0);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(printed, "save_profile_info as " + folder + "/profile_info.txt \n")) << printed;
    std::string report = read_file(folder + "/profile_info.txt");
    EXPECT_TRUE(contains(report, "model_path: " + path + "\n\nmodel_name: hw_then_add\n")) << report;
    EXPECT_TRUE(contains(report, "\ncore_freq_cur   : 1000000000\naxi_freq_cur    : 800000000\n")) << report;
    EXPECT_TRUE(contains(report, "elapsed_in_hw_op       : 100 us\n")) << report;
    // 4096 bytes are about 0.004 MBytes, which two decimals print as 0.00.
    EXPECT_TRUE(contains(report, "memory_usage(From Compiler): 0x00001000 Bytes \t 0.00 MBytes\n")) << report;
    EXPECT_TRUE(contains(report, "index   ,node_id ,op_name         ,gclk-start  ,")) << report;
    // The Add runs on the CPU and has no stamps, so its clock column stays 0.
    EXPECT_TRUE(contains(report, "\n1       ,1       ,Add             ,0           ,")) << report;
    // The hardware row has an empty op_name. Its single task starts at 0 and takes 10 units of
    // 1024 cycles, hence 10240.
    EXPECT_TRUE(
        contains(report, "\n0       ,0       ,                ,0           ,10240       ,10240       ,"))
        << report;
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvuDestroyContext(h), 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(DebugOutputTest, PerLayerInvokesSendEveryHardwareTaskAlone) {
    ScopedEnv env_debug("ORVU_ENABLE_DEBUG_AND_PROFILING", "1");
    ScopedEnv env_layer("ORVU_INVOKE_PER_LAYER", "1");
    // Replaces the fixture's simulator, so the requests counted below come from this test's
    // context alone.
    orvu_dev::Simulator local;
    local.install();
    Context ctx;
    ASSERT_TRUE(init(ctx, hw_tasks(3, 2)));
    uint8_t in[16] = {};
    ASSERT_EQ(ctx.set_input(0, in), 0);
    ORVU_INVOKE_HANDLE id = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ctx.invoke(&id, 0), 0);
    ASSERT_EQ(ctx.wait(), 0);
    EXPECT_EQ(local.requests(5), 1);  // profiling off: one group
    ASSERT_EQ(ctx.enable_profiling(), 0);
    ASSERT_EQ(ctx.invoke(&id, 0), 0);
    ASSERT_EQ(ctx.wait(), 0);
    testing::internal::GetCapturedStdout();
    // With profiling on, each of the three tasks becomes an invoke of its own: 1 from the first
    // run plus 3 makes 4.
    EXPECT_EQ(local.requests(5), 4);
    ctx.release();
    // Puts the fixture's simulator back before local goes out of scope, so that the installed one
    // still exists afterwards.
    sim.install();
}

}  // namespace
