// Runs end to end through the exported functions over the simulated device:
// inputs set or bound, the accelerator's tasks and the CPU tail, outputs read
// back; cache synchronisation, run handles, failures and injected faults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model_files.h"
#include "orvu.h"
#include "orvu_dev_sim.h"

namespace {

using orvu_test::file_args;
using orvu_test::model_path;

template <typename F>
std::string stdout_of(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

bool contains(const std::string &haystack, const std::string &needle) {
    return haystack.find(needle) != std::string::npos;
}

std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> v(16);
    for (size_t i = 0; i < v.size(); ++i) {
        v[i] = (uint8_t)(seed + i * 3);
    }
    return v;
}

class InvokeTest : public testing::Test {
protected:
    void SetUp() override { sim.install(); }

    void TearDown() override {
        stdout_of([&] {
            for (ORVU_CONTEXT h = 0; h < 8; ++h) {
                OrvuDestroyContext(h);
            }
        });
        // Every context gave back what it took from the device.
        EXPECT_EQ(sim.block_count(), 0u);
        EXPECT_EQ(sim.open_files(), 0);
        EXPECT_EQ(sim.mmaps(), sim.munmaps());
    }

    ORVU_CONTEXT create(const std::string &stem) {
        std::string path = model_path(stem);
        ORVU_INPUT_ARGS args = file_args(path);
        ORVU_CONTEXT h = -1;
        OrvuStatus status = 1;
        stdout_of([&] { status = OrvuCreateContext(&h, &args); });
        EXPECT_EQ(status, 0) << stem;
        return h;
    }

    // The device block whose physical range holds `phys`.
    orvu_dev::Block block_at(uint64_t phys) {
        for (uint64_t handle : sim.block_handles()) {
            orvu_dev::Block b = sim.block(handle);
            if (phys >= b.phys && phys < b.phys + b.size) {
                return b;
            }
        }
        return orvu_dev::Block();
    }

    orvu_dev::Simulator sim;
};

TEST_F(InvokeTest, AcceleratorCopiesTheSetInputToTheSetOutput) {
    ORVU_CONTEXT h = create("hw_copy");
    std::vector<uint8_t> in = pattern(7), out(16, 0);
    ASSERT_EQ(OrvuSetInput(h, 0, in.data()), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out.data()), 0);
    ORVU_INVOKE_HANDLE id = 0;
    ASSERT_EQ(OrvuInvokeNoWait(h, &id, 0), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(out, in);

    // The copy landed where the output buffer lives in the pool: offset 256.
    ASSERT_EQ(sim.block_count(), 1u);
    orvu_dev::Block pool = sim.block(sim.block_handles()[0]);
    EXPECT_EQ(memcmp(pool.mem.data() + 256, in.data(), 16), 0);
    // Set input: one range flush; the run: one whole-block flush for the
    // input, one whole-block invalidation for the output and one range
    // invalidation for the copy to the destination.
    EXPECT_EQ(pool.syncs_to_device, 2);
    EXPECT_EQ(pool.syncs_to_cpu, 2);
    EXPECT_EQ(sim.requests(5), 1);
    EXPECT_EQ(sim.requests(15), 1);
}

TEST_F(InvokeTest, BoundApplicationMemoryIsWhereTheRunReadsAndWrites) {
    ORVU_CONTEXT h = create("hw_copy");
    ORVU_MEMORY_HANDLE in_handle = -1, out_handle = -1;
    void *in_addr = nullptr, *out_addr = nullptr;
    ASSERT_EQ(OrvuAllocateMemory(h, 16, &in_handle, &in_addr), 0);
    ASSERT_EQ(OrvuAllocateMemory(h, 64, &out_handle, &out_addr), 0);
    EXPECT_NE(in_handle, out_handle);
    std::vector<uint8_t> in = pattern(40);
    memcpy(in_addr, in.data(), 16);

    ORVU_BIND_BUFFER_REQUEST bind{};
    bind.type = ORVU_BUFFER_TYPE_MEMORY;
    bind.id0 = (int32_t)in_handle;
    ASSERT_EQ(OrvuBindInput(h, 0, &bind), 0);
    const int32_t in_key = bind.key;
    EXPECT_NE(in_key, (int32_t)in_handle);  // a key is not the handle
    bind = {};
    bind.id0 = (int32_t)out_handle;
    bind.map = 1;
    ASSERT_EQ(OrvuBindOutput(h, 0, &bind), 0);
    EXPECT_EQ(bind.address, out_addr);

    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(memcmp(out_addr, in.data(), 16), 0);
    // The model's own input and output buffers were never placed: their
    // pool holds nothing else, so it was not allocated.
    EXPECT_EQ(sim.block_count(), 2u);

    // Rebinding the model buffer back by a set: the run reads it again.
    std::vector<uint8_t> again = pattern(90), out(16, 0);
    ASSERT_EQ(OrvuSetInput(h, 0, again.data()), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out.data()), 0);
    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(out, again);

    EXPECT_EQ(OrvuFreeMemory(h, (int32_t)in_handle), 0);
    EXPECT_EQ(OrvuFreeMemory(h, (int32_t)in_handle), 4);
    EXPECT_EQ(OrvuFreeMemory(h, (int32_t)out_handle), 0);
}

TEST_F(InvokeTest, ExternalMemoryIsImportedOnceAndReleasedByUnbind) {
    ORVU_CONTEXT h = create("hw_copy");
    ORVU_BIND_BUFFER_REQUEST in{};
    in.type = ORVU_BUFFER_TYPE_EXTERNAL_1;
    in.id0 = 0x1000;
    in.id1 = 0;
    in.size = 16;
    in.map = 1;
    ASSERT_EQ(OrvuBindInput(h, 0, &in), 0);
    ASSERT_NE(in.address, nullptr);
    std::vector<uint8_t> data = pattern(3);
    memcpy(in.address, data.data(), 16);
    ORVU_BIND_BUFFER_REQUEST again = in;
    again.map = 0;
    ASSERT_EQ(OrvuBindInput(h, 0, &again), 0);
    EXPECT_EQ(again.key, in.key);
    EXPECT_EQ(sim.requests(12), 1);

    ORVU_BIND_BUFFER_REQUEST out{};
    out.type = ORVU_BUFFER_TYPE_EXTERNAL_2;
    out.id0 = 0x2000;
    out.size = 16;
    out.map = 1;
    ASSERT_EQ(OrvuBindOutput(h, 0, &out), 0);
    EXPECT_NE(out.key, in.key);
    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(memcmp(out.address, data.data(), 16), 0);

    ORVU_BIND_BUFFER_REQUEST bad{};
    bad.type = 3;
    std::string printed = stdout_of([&] { EXPECT_EQ(OrvuBindInput(h, 0, &bad), 1); });
    EXPECT_TRUE(contains(printed, "invalid external buffer type 3\n")) << printed;
    bad.type = ORVU_BUFFER_TYPE_MEMORY;
    bad.id0 = 12345;
    printed = stdout_of([&] { EXPECT_EQ(OrvuBindOutput(h, 0, &bad), 4); });
    EXPECT_TRUE(contains(printed, "invalid memory handle for output binding\n")) << printed;
    EXPECT_EQ(OrvuBindInput(h, 1, &in), 4);

    const size_t before = sim.block_count();
    EXPECT_EQ(OrvuUnBind(h, in.key), 0);
    EXPECT_EQ(sim.block_count(), before - 1);
    EXPECT_EQ(OrvuUnBind(h, -1), 0);
    EXPECT_EQ(sim.block_count(), before - 2);
    EXPECT_EQ(OrvuUnBind(h, out.key), 0);  // nothing left to release
    EXPECT_EQ(sim.requests(13), 2);
    EXPECT_EQ(sim.mmaps(), sim.munmaps());
}

TEST_F(InvokeTest, HostPoolsAreNeverSynchronised) {
    orvu_dev::HwConfig hw;
    hw.version = 0;  // the model's revision
    orvu_dev::Simulator local(hw);
    local.install();
    ORVU_CONTEXT h = create("host_only");  // pool kind 4: process memory, no tasks
    std::vector<uint8_t> in(48, 9), out(40, 1);
    ASSERT_EQ(OrvuSetInput(h, 0, in.data()), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out.data()), 0);
    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0));  // the output buffer, zero-filled, copied out
    EXPECT_EQ(local.requests(8), 0);
    EXPECT_EQ(local.requests(5), 0);
    EXPECT_EQ(local.block_count(), 0u);
    EXPECT_EQ(OrvuDestroyContext(h), 0);
    EXPECT_EQ(local.open_files(), 0);
    sim.install();
}

// A run over an input that was never set, or over an output whose external
// memory was unbound since, has no buffer to use there: the run fails before
// anything reaches the accelerator (it would be sent to address 0), the
// process goes on.
TEST_F(InvokeTest, RunsOverMissingBuffersFailWithoutCrashing) {
    ORVU_CONTEXT h = create("hw_copy");
    std::string printed = stdout_of([&] {
        ASSERT_EQ(OrvuInvoke(h), 0);
        EXPECT_EQ(OrvuWait(h), 1);
    });
    EXPECT_TRUE(contains(printed, "has no device memory")) << printed;
    EXPECT_TRUE(sim.invoke_requests().empty());

    std::vector<uint8_t> in = pattern(2);
    ASSERT_EQ(OrvuSetInput(h, 0, in.data()), 0);
    ORVU_BIND_BUFFER_REQUEST out{};
    out.type = ORVU_BUFFER_TYPE_EXTERNAL_1;
    out.id0 = 0x7000;
    out.size = 16;
    ASSERT_EQ(OrvuBindOutput(h, 0, &out), 0);
    ASSERT_EQ(OrvuUnBind(h, out.key), 0);
    printed = stdout_of([&] {
        ASSERT_EQ(OrvuInvoke(h), 0);
        EXPECT_EQ(OrvuWait(h), 1);
    });
    EXPECT_TRUE(contains(printed, "get_buffer,not find =")) << printed;
    EXPECT_TRUE(sim.invoke_requests().empty());

    // A set output binds the model buffer again and the next run works.
    std::vector<uint8_t> result(16);
    ASSERT_EQ(OrvuSetOutput(h, 0, result.data()), 0);
    ASSERT_EQ(OrvuInvoke(h), 0);
    EXPECT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(result, in);
    const std::vector<orvu_dev::InvokeRequest> asked = sim.invoke_requests();
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_FALSE(asked[0].fixup_addresses.empty());
    for (uint64_t address : asked[0].fixup_addresses) {
        EXPECT_NE(address, 0u);
    }
}

TEST_F(InvokeTest, RunHandlesCountUpAndAreCollectedByIdOrAll) {
    ORVU_CONTEXT h = create("hw_copy");
    std::vector<uint8_t> in = pattern(1), out(16);
    ASSERT_EQ(OrvuSetInput(h, 0, in.data()), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out.data()), 0);
    ORVU_INVOKE_HANDLE ids[3] = {};
    for (auto &id : ids) {
        ASSERT_EQ(OrvuInvokeNoWait(h, &id, 0), 0);
    }
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(OrvuWaitWithId(h, 2), 0);
    std::string printed = stdout_of([&] { EXPECT_EQ(OrvuWaitWithId(h, 2), 4); });
    EXPECT_EQ(printed, "invalid invoke handle 2\n");
    EXPECT_EQ(OrvuWaitWithId(h, -1), 0);  // 1 and 3
    printed = stdout_of([&] { EXPECT_EQ(OrvuWait(h), 1); });
    EXPECT_EQ(printed, "invoke list is empty,please check your app!\n");
    EXPECT_EQ(OrvuWaitWithId(h, -1), 0);
    EXPECT_EQ(out, in);
}

TEST_F(InvokeTest, FailedRunsReportFailureAtTheirWait) {
    ORVU_CONTEXT h = create("hw_copy");
    std::vector<uint8_t> in = pattern(1), out(16);
    ASSERT_EQ(OrvuSetInput(h, 0, in.data()), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out.data()), 0);
    sim.set_wait_status(9);
    std::string printed = stdout_of([&] {
        ASSERT_EQ(OrvuInvoke(h), 0);
        ASSERT_EQ(OrvuInvoke(h), 0);
        EXPECT_EQ(OrvuWaitWithId(h, -1), 1);  // stops at the first failed run
        EXPECT_EQ(OrvuWaitWithId(h, -1), 1);
    });
    EXPECT_TRUE(contains(printed, "invoke err,return status=9")) << printed;
    sim.set_wait_status(0);
    ASSERT_EQ(OrvuInvoke(h), 0);
    EXPECT_EQ(OrvuWait(h), 0);
}

// A fault at each driver request during a whole cycle of one context: the
// call that meets it reports the status it is specified to, and nothing stays
// allocated, imported, mapped or open afterwards.
TEST_F(InvokeTest, InjectedFaultsReportTheirStatusAndLeakNothing) {
    struct Case {
        const char *model;
        unsigned nr;
        OrvuStatus create, alloc, bind_ext, set, wait;
    } cases[] = {
        {"hw_then_add", 1, 1, 0, 0, 0, 0},  // allocation of the pool of the internal buffer
        {"hw_copy", 1, 0, 3, 0, 0, 0},      // the first allocation is the application's
        {"hw_copy", 3, 1, 0, 0, 0, 0},      // submit
        {"hw_copy", 5, 0, 0, 0, 0, 1},      // start invoke
        {"hw_then_add", 5, 0, 0, 0, 0, 1},  // ... of a split run
        {"hw_copy", 8, 0, 0, 0, 0, 0},      // cache sync: logged, the data is still there
        {"hw_copy", 12, 0, 0, 1, 0, 0},     // import
        {"hw_copy", 15, 0, 0, 0, 0, 1},     // wait
        {"hw_then_add", 15, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        sim.fail_request(c.nr, 1);
        std::string path = model_path(c.model);
        ORVU_INPUT_ARGS args = file_args(path);
        ORVU_CONTEXT h = -1;
        OrvuStatus status = 0;
        stdout_of([&] { status = OrvuCreateContext(&h, &args); });
        EXPECT_EQ(status, c.create) << "request " << c.nr;
        if (status != 0) {
            EXPECT_EQ(sim.block_count(), 0u) << "request " << c.nr;
            EXPECT_EQ(sim.open_files(), 0);
            sim.fail_request(c.nr, 0);
            continue;
        }
        stdout_of([&] {
            ORVU_MEMORY_HANDLE mh = -1;
            void *addr = nullptr;
            EXPECT_EQ(OrvuAllocateMemory(h, 16, &mh, &addr), c.alloc) << "request " << c.nr;
            ORVU_BIND_BUFFER_REQUEST ext{};
            ext.type = ORVU_BUFFER_TYPE_EXTERNAL_1;
            ext.id0 = 0x5000;
            ext.size = 16;
            ext.map = 1;
            EXPECT_EQ(OrvuBindOutput(h, 0, &ext), c.bind_ext) << "request " << c.nr;
            std::vector<uint8_t> in = pattern(5), out(16);
            EXPECT_EQ(OrvuSetInput(h, 0, in.data()), c.set) << "request " << c.nr;
            EXPECT_EQ(OrvuSetOutput(h, 0, out.data()), 0);
            EXPECT_EQ(OrvuInvoke(h), 0);
            EXPECT_EQ(OrvuWait(h), c.wait) << "request " << c.nr;
            if (c.wait == 0) {
                EXPECT_EQ(out, in) << "request " << c.nr;
            }
            EXPECT_EQ(OrvuDestroyContext(h), 0);
        });
        EXPECT_EQ(sim.block_count(), 0u) << "request " << c.nr;
        EXPECT_EQ(sim.open_files(), 0);
        EXPECT_EQ(sim.mmaps(), sim.munmaps()) << "request " << c.nr;
        sim.fail_request(c.nr, 0);
    }
    // Application memory: a refused allocation and a refused mapping.
    ORVU_CONTEXT h = create("hw_copy");
    ORVU_MEMORY_HANDLE mh = -1;
    void *addr = nullptr;
    sim.fail_request(1, 1);
    stdout_of([&] { EXPECT_EQ(OrvuAllocateMemory(h, 16, &mh, &addr), 3); });
    sim.set_fail_mmap(true);
    EXPECT_EQ(OrvuAllocateMemory(h, 16, &mh, &addr), 1);
    ORVU_RUNTIME_EXT_MEM_REQUEST ext{};
    ext.size = 32;
    EXPECT_EQ(OrvuAllocateMemoryExt(h, &ext), 1);
    sim.set_fail_mmap(false);
    EXPECT_EQ(sim.block_count(), 0u);
    EXPECT_EQ(OrvuAllocateMemory(h, 0, &mh, &addr), 4);
    EXPECT_EQ(OrvuAllocateMemory(h, 16, nullptr, &addr), 4);
    EXPECT_EQ(OrvuAllocateMemoryExt(h, nullptr), 4);
}

TEST_F(InvokeTest, AllocateMemoryExtChoosesTheMemoryKind) {
    ORVU_CONTEXT h = create("hw_copy");
    struct Case {
        int32_t option1, option2;
        uint32_t flags;
    } cases[] = {{0, 0, 0x3}, {1, 0, 0x3}, {0, 1, 0x5}};
    for (const Case &c : cases) {
        ORVU_RUNTIME_EXT_MEM_REQUEST req{};
        req.size = 100;
        req.option1 = c.option1;
        req.option2 = c.option2;
        ASSERT_EQ(OrvuAllocateMemoryExt(h, &req), 0);
        ASSERT_NE(req.address, nullptr);
        bool found = false;
        for (uint64_t handle : sim.block_handles()) {
            orvu_dev::Block b = sim.block(handle);
            if ((b.phys | 0x100000000ull) == req.addr2) {
                EXPECT_EQ(b.flags, c.flags);
                EXPECT_EQ(b.size, 100u);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(OrvuFreeMemory(h, req.handle), 0);
    }
}

// The accelerator copies into an internal buffer and the CPU adds it to
// itself: a run split between the two threads, the crossing buffer in a
// per-run buffer set.
TEST_F(InvokeTest, SplitRunHandsTheAcceleratorResultToTheCpuTail) {
    ORVU_CONTEXT h = create("hw_then_add");
    int32_t in[4] = {1, -2, 300, 1 << 20};
    for (int run = 0; run < 5; ++run) {
        int32_t out[4] = {};
        in[0] = run;
        ASSERT_EQ(OrvuSetInput(h, 0, in), 0);
        ASSERT_EQ(OrvuSetOutput(h, 0, out), 0);
        ASSERT_EQ(OrvuInvoke(h), 0);
        ASSERT_EQ(OrvuWait(h), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(out[i], 2 * in[i]) << "run " << run << " element " << i;
        }
    }
    // Several runs in flight at once: each binds its own input and output
    // memory, and a run uses the bindings as they were when it started.
    constexpr int kRuns = 6;
    ORVU_MEMORY_HANDLE in_h[kRuns], out_h[kRuns];
    void *in_a[kRuns], *out_a[kRuns];
    ORVU_INVOKE_HANDLE ids[kRuns];
    for (int r = 0; r < kRuns; ++r) {
        ASSERT_EQ(OrvuAllocateMemory(h, 16, &in_h[r], &in_a[r]), 0);
        ASSERT_EQ(OrvuAllocateMemory(h, 16, &out_h[r], &out_a[r]), 0);
        int32_t v[4] = {r, r + 1, r + 2, r + 3};
        memcpy(in_a[r], v, 16);
        ORVU_BIND_BUFFER_REQUEST bind{};
        bind.id0 = (int32_t)in_h[r];
        ASSERT_EQ(OrvuBindInput(h, 0, &bind), 0);
        bind = {};
        bind.id0 = (int32_t)out_h[r];
        ASSERT_EQ(OrvuBindOutput(h, 0, &bind), 0);
        ASSERT_EQ(OrvuInvokeNoWait(h, &ids[r], 0), 0);
    }
    for (int r = kRuns - 1; r >= 0; --r) {
        ASSERT_EQ(OrvuWaitWithId(h, ids[r]), 0);
    }
    for (int r = 0; r < kRuns; ++r) {
        int32_t v[4];
        memcpy(v, out_a[r], 16);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(v[i], 2 * (r + i)) << "run " << r;
        }
        EXPECT_EQ(OrvuFreeMemory(h, (int32_t)in_h[r]), 0);
        EXPECT_EQ(OrvuFreeMemory(h, (int32_t)out_h[r]), 0);
    }
}

// The application sets the output of the next run while the previous one
// still copies out on the bottom half, and reads the profiling figures while
// the top half adds to them: every run copies to the destination that was
// set when it started, and no record is written by two threads at once (run
// this one under ThreadSanitizer).
TEST_F(InvokeTest, OutputsSetForTheNextRunWhileOneCopiesOut) {
    ORVU_CONTEXT h = create("hw_then_add");
    const int32_t in[4] = {3, -4, 5, 1 << 10};
    ASSERT_EQ(OrvuSetInput(h, 0, in), 0);
    ASSERT_EQ(OrvuEnableProfiling(h), 0);
    constexpr int kRuns = 48;
    std::vector<std::array<int32_t, 4>> outs(kRuns);
    std::vector<ORVU_INVOKE_HANDLE> ids(kRuns);
    for (int r = 0; r < kRuns; ++r) {
        outs[r].fill(0);
        ASSERT_EQ(OrvuSetOutput(h, 0, outs[r].data()), 0);
        ASSERT_EQ(OrvuInvokeNoWait(h, &ids[r], 0), 0);
        ORVU_PROFILING_DATA data{};
        stdout_of([&] { OrvuGetProfilingData(h, &data); });
        if (r >= 4) {  // a few runs in flight at any time
            ASSERT_EQ(OrvuWaitWithId(h, ids[r - 4]), 0);
        }
    }
    for (int r = kRuns - 4; r < kRuns; ++r) {
        ASSERT_EQ(OrvuWaitWithId(h, ids[r]), 0);
    }
    for (int r = 0; r < kRuns; ++r) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(outs[r][i], 2 * in[i]) << "run " << r << " element " << i;
        }
    }
}

TEST_F(InvokeTest, SoftmaxOfTheAcceleratorResult) {
    ORVU_CONTEXT h = create("hw_then_softmax");
    const float in[4] = {1.0f, 2.0f, 3.0f, -1.5f};
    float out[4] = {};
    ASSERT_EQ(OrvuSetInput(h, 0, in), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out), 0);
    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    float sum = 0;
    for (float v : in) {
        sum += expf(v);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[i], expf(in[i]) / sum, 1e-6) << i;
    }
}

TEST_F(InvokeTest, ParallelDisableRunsTheWholeModelOnOneThread) {
    setenv("ORVU_INVOKE_PARALLEL_DISABLE", "1", 1);
    ORVU_CONTEXT h = create("hw_then_add");
    unsetenv("ORVU_INVOKE_PARALLEL_DISABLE");
    int32_t in[4] = {5, 6, 7, 8}, out[4] = {};
    ASSERT_EQ(OrvuSetInput(h, 0, in), 0);
    ASSERT_EQ(OrvuSetOutput(h, 0, out), 0);
    const size_t blocks = sim.block_count();
    ASSERT_EQ(OrvuInvoke(h), 0);
    ASSERT_EQ(OrvuWait(h), 0);
    EXPECT_EQ(out[3], 16);
    EXPECT_EQ(sim.block_count(), blocks);  // no buffer set was made
}

TEST_F(InvokeTest, ContextsOnSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRuns = 20;
    ORVU_CONTEXT handles[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        handles[t] = create(t % 2 ? "hw_then_add" : "hw_copy");
    }
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ORVU_CONTEXT h = handles[t];
            for (int r = 0; r < kRuns; ++r) {
                int32_t in[4] = {t, r, t * r, 7}, out[4] = {};
                if (OrvuSetInput(h, 0, in) != 0 || OrvuSetOutput(h, 0, out) != 0 || OrvuInvoke(h) != 0 ||
                    OrvuWait(h) != 0) {
                    failures[t]++;
                    continue;
                }
                const int factor = t % 2 ? 2 : 1;
                for (int i = 0; i < 4; ++i) {
                    if (out[i] != factor * in[i]) {
                        failures[t]++;
                    }
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    }
}

}  // namespace
