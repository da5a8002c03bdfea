// Memory of a context: handle numbers, application blocks, the shared swap
// pool and host pools.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "context.h"
#include "model_builder.h"
#include "orvu_dev_sim.h"

namespace {

using orvu::runtime::Context;
using orvu_test::build_model;

// A model for the simulator's default device (revision 2.0).
struct ModelDef : orvu_test::ModelDef {
    ModelDef() { hw_major = 2; }
};

bool init(Context &ctx, const std::vector<uint8_t> &bytes, std::string *printed = nullptr) {
    ORVU_INPUT_ARGS args{0, ORVU_MODEL_SOURCE_MEMORY, 0, bytes.data(), (int32_t)bytes.size()};
    testing::internal::CaptureStdout();
    bool ok = ctx.initialize(args);
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) {
        *printed = out;
    }
    return ok;
}

TEST(OrvuMemory, HandleNumbersSearchOnFromTheLastOneAndWrapAround) {
    Context ctx;
    for (int32_t n = 0; n < 32768; ++n) {
        ASSERT_EQ(ctx.take_number(), n);
    }
    EXPECT_EQ(ctx.take_number(), -1);  // all taken
    ctx.return_number(5);
    ctx.return_number(40000);  // not a number of the bitmap: ignored
    ctx.set_next_number(32767);
    EXPECT_EQ(ctx.take_number(), 5);
    EXPECT_EQ(ctx.handles_in_use(), 32768u);
    ctx.return_number(9);
    ctx.return_number(7);
    EXPECT_EQ(ctx.take_number(), 7);  // from the next position (6) on
    EXPECT_EQ(ctx.take_number(), 9);
    ctx.release();
}

TEST(OrvuMemory, FailedAllocationsGiveTheirNumbersBack) {
    orvu_dev::Simulator sim;
    sim.install();
    Context ctx;
    ASSERT_TRUE(init(ctx, build_model(ModelDef())));
    ORVU_MEMORY_HANDLE handle = -1;
    void *address = nullptr;
    ASSERT_EQ(ctx.allocate_memory(64, &handle, &address), 0);
    EXPECT_EQ(ctx.handles_in_use(), 2u);  // the handle and its buffer key
    sim.fail_request(1, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ctx.allocate_memory(64, &handle, &address), 3);
    testing::internal::GetCapturedStdout();
    sim.set_fail_mmap(true);
    EXPECT_EQ(ctx.allocate_memory(64, &handle, &address), 1);
    sim.set_fail_mmap(false);
    EXPECT_EQ(ctx.handles_in_use(), 2u);
    EXPECT_EQ(sim.block_count(), 1u);

    // A full bitmap: the message names the call.
    for (int32_t n = ctx.take_number(); n >= 0; n = ctx.take_number()) {
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(ctx.allocate_memory(64, &handle, &address), 1);
    ORVU_RUNTIME_EXT_MEM_REQUEST ext{};
    ext.size = 64;
    EXPECT_EQ(ctx.allocate_memory_ext(&ext), 1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[ORVUU ERROR] allocate_memory: the handle pool is full,please release memory"),
              std::string::npos)
        << printed;
    EXPECT_NE(
        printed.find("[ORVUU ERROR] allocate_memory_ext: the handle pool is full,please release memory"),
        std::string::npos);
    EXPECT_EQ(sim.block_count(), 1u);
    ctx.release();
    EXPECT_EQ(sim.block_count(), 0u);  // application memory is freed with the context
    EXPECT_EQ(sim.mmaps(), sim.munmaps());
}

// An input or output whose buffer has no pool has no storage to set.
TEST(OrvuMemory, SetOfABufferWithoutPoolIsRefused) {
    orvu_dev::Simulator sim;
    sim.install();
    ModelDef m;
    m.buffers[0].pool = -1;
    m.buffers[1].pool = -1;
    Context ctx;
    ASSERT_TRUE(init(ctx, build_model(m)));
    uint8_t data[16] = {};
    EXPECT_EQ(ctx.set_input(0, data), 2);
    EXPECT_EQ(ctx.set_output(0, data), 2);
    EXPECT_EQ(ctx.set_input(1, data), 4);
    EXPECT_EQ(ctx.set_input(0, nullptr), 4);
    ctx.release();
}

// Pool kind 1 (a low bit, neither bit 2 nor 3) with the share switch on is the
// shared swap pool; a model can have one.
TEST(OrvuMemory, SharedSwapPool) {
    struct Case {
        int pools;
        bool loads;
    } cases[] = {{1, true}, {2, false}};
    for (const Case &c : cases) {
        orvu_dev::Simulator sim;
        sim.install();
        ModelDef m;
        for (int p = 0; p < c.pools; ++p) {
            m.pools.push_back({2048, 1});
            m.buffers.push_back({1 + p, 0, 64, {}});
        }
        m.pools.push_back({1024, 5});  // kind 5: device memory, never shared
        m.buffers.push_back({1 + c.pools, 0, 64, {}});
        setenv("ORVU_SHARE_SWAP_MEM_ENABLE", "1", 1);
        Context ctx;
        unsetenv("ORVU_SHARE_SWAP_MEM_ENABLE");
        std::string printed;
        EXPECT_EQ(init(ctx, build_model(m), &printed), c.loads) << c.pools;
        EXPECT_NE(printed.find("[share pool] pool.index 1, pool.size 2 KBytes.\n"), std::string::npos)
            << printed;
        if (c.loads) {
            uint32_t shared = 0;
            for (uint64_t h : sim.block_handles()) {
                shared += (sim.block(h).flags & 0x20) ? 1 : 0;
            }
            EXPECT_EQ(shared, 1u);
        } else {
            EXPECT_NE(printed.find("[share pool] pool.index 2, pool.size 2 KBytes.\n"), std::string::npos);
            EXPECT_NE(
                printed.find("[ORVUU ERROR] allocate_pool: if you want use Share swap memory,mem_reuse must "
                             "be enabled when compiling the model."),
                std::string::npos)
                << printed;
            EXPECT_EQ(sim.block_count(), 0u);
        }
        ctx.release();
    }
}

}  // namespace
