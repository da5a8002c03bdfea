// Platform layer over the simulated device: every request code and payload,
// memory, mapping, cache synchronisation, submit, invoke, wait and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orvu_dev_sim.h"
#include "orvu_platform.h"

namespace {

using orvu_dev::HwConfig;
using orvu_dev::Simulator;

// Substring match, so a check stays valid whatever the platform layer prints around the expected
// text.
bool contains(const std::string &haystack, const std::string &needle) {
    return haystack.find(needle) != std::string::npos;
}

class PlatformTest : public testing::Test {
protected:
    // Each test body starts with a device already opened with the default HwConfig. A test that
    // needs another device state closes ctx first and opens again.
    void SetUp() override { open_device(HwConfig()); }
    // Also runs after tests that end with ctx at ORVU_PLATFORM_NONE, so closing that value has to
    // be harmless.
    void TearDown() override { orvu_platform_close(ctx); }

    // The new simulator is installed before the open, because the open must already reach it.
    // Replacing sim destroys the previous simulator, so a caller closes a context opened on that
    // one beforehand. A failed ASSERT here returns from this helper only, not from the test that
    // called it.
    void open_device(const HwConfig &hw) {
        sim.reset(new Simulator(hw));
        sim->install();
        // gtest allows one stdout capture at a time, so this one ends before the test body can
        // start its own.
        testing::internal::CaptureStdout();
        ASSERT_EQ(orvu_platform_open(&ctx, &info), 0);
        banner = testing::internal::GetCapturedStdout();
        ASSERT_NE(ctx, ORVU_PLATFORM_NONE);
    }

    // Zero-initialises the request, so shared_swap stays off and the defaults give flags 0x5 (see
    // AllocationFlagsFollowTheRequest). A failure is recorded but does not stop the test. The
    // caller frees the block.
    orvu_platform_memory alloc(int32_t size, bool own = false, bool model = true) {
        orvu_platform_alloc_request req{};
        req.size = size;
        req.own_memory = own;
        req.model_memory = model;
        EXPECT_EQ(orvu_platform_alloc_mem(ctx, &req), 0);
        return req.memory;
    }

    // Submits one hardware task whose commands are `commands` (16-byte test
    // commands), with `fixups` address fixups starting at fixup id 0.
    void submit(const std::vector<uint32_t> &commands, uint32_t fixups = 0) {
        // The request carries plain pointers, so commands and task record are kept in members that
        // outlive the call. The next submit() overwrites both.
        m_commands = commands;
        // The record is reused between submits, so words left by an earlier call have to go first.
        m_task.fill(0);
        m_task[0] = 1;  // active module 0
        // Sizes are in bytes: the usual four words give 16.
        m_task[4] = (uint32_t)(commands.size() * 4);
        m_task[6] = fixups;
        orvu_platform_submit_request req{};
        req.command_size = (uint32_t)(commands.size() * 4);
        req.task_count = 1;
        req.commands = m_commands.data();
        req.tasks = m_task.data();
        // No profiling buffer goes in with the network; the profiling tests attach one later
        // through orvu_platform_enable_profiling.
        req.profiling_mem = ORVU_MEMORY_NONE;
        req.swap_mem = ORVU_MEMORY_NONE;
        req.submit_option = 1;
        // The two 32-bit halves differ, so a truncated or swapped value would show when
        // InvokeRunsTheNetworkWithPerRunAddresses compares it.
        req.info_value = 0x1122334455667788ll;
        ASSERT_EQ(orvu_platform_submit(ctx, &req), 0);
    }

    // TearDown runs before the members are destroyed, so the context is closed while its simulator
    // still exists.
    std::unique_ptr<Simulator> sim;
    orvu_platform_context ctx = ORVU_PLATFORM_NONE;
    orvu_platform_device_info info{};
    std::string banner;
    std::vector<uint32_t> m_commands;
    std::array<uint32_t, 32> m_task{};
};

TEST_F(PlatformTest, OpenReadsTheHardwareInformation) {
    EXPECT_EQ(banner, "[orvu] orvu usr space version 1.3.0.1\n");
    EXPECT_EQ(info.version, 0x0200u);
    // MHz here, while ctx->core_freq_cur and the profiling data hold Hz: the same clock reads 1000
    // in this field and 1000000000 there.
    EXPECT_EQ(info.core_mhz, 1000u);
    EXPECT_EQ(info.axi_mhz, 800u);
    EXPECT_EQ(info.device_word, 0x4f525655u);
    EXPECT_EQ(info.sram_size, 0x100000u);
    EXPECT_EQ(info.sram_base, 0x3f000000u);
    // Request 0 is the hardware information query, and one open sends it once.
    EXPECT_EQ(sim->requests(0), 1);
    orvu_platform_close(ctx);
    // TearDown closes ctx again, so the closed handle must not stay in it.
    ctx = ORVU_PLATFORM_NONE;
    EXPECT_EQ(sim->open_files(), 0);
}

// Opening without a device still returns 0 and yields a context. The missing device shows up in
// the later calls: allocation and wait return -1, and the zero count of request 1 proves that the
// allocation stopped before the driver.
TEST_F(PlatformTest, MissingDeviceLeavesAContextThatRefusesEverything) {
    // The open below overwrites ctx, so the context from SetUp has to be closed first.
    orvu_platform_close(ctx);
    sim->set_fail_open(true);
    testing::internal::CaptureStdout();
    ASSERT_EQ(orvu_platform_open(&ctx, &info), 0);
    orvu_platform_alloc_request req{};
    req.size = 64;
    EXPECT_EQ(orvu_platform_alloc_mem(ctx, &req), -1);
    EXPECT_EQ(orvu_platform_wait_with_ioctl(ctx), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "[ORVUU ERROR] orvu_platform_open: unable open /dev/orvu0 ")) << out;
    EXPECT_EQ(sim->requests(1), 0);
}

// Unlike a missing device, a device that opens but cannot answer the information query makes the
// open itself fail. The caller gets no context, and the file opened on the way is closed again.
TEST_F(PlatformTest, FailedHardwareInformationClosesTheDevice) {
    orvu_platform_close(ctx);
    // Armed after SetUp, whose own open has already used request 0; this hits the second open.
    sim->fail_request(0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_open(&ctx, &info), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(),
                         "Failed to retrieve firmware and hardware information data"));
    EXPECT_EQ(ctx, ORVU_PLATFORM_NONE);
    EXPECT_EQ(sim->open_files(), 0);
}

TEST_F(PlatformTest, AllocationFlagsFollowTheRequest) {
    struct Case {
        bool own, model, swap;
        // Bit 0x1 is set in each case; own memory adds 0x2, model memory 0x4 and shared swap 0x20.
        // The last case is thus 0x1 + 0x4 + 0x20 = 0x25.
        uint32_t flags;
    } cases[] = {{false, false, false, 0x1},
                 {true, false, false, 0x3},
                 {false, true, false, 0x5},
                 {false, true, true, 0x25}};
    for (const Case &c : cases) {
        orvu_platform_alloc_request req{};
        // Not a multiple of 4096, so the size checks below would notice a size rounded up to whole
        // pages.
        req.size = 5000;
        req.own_memory = c.own;
        req.model_memory = c.model;
        req.shared_swap = c.swap;
        ASSERT_EQ(orvu_platform_alloc_mem(ctx, &req), 0);
        // The handle is the simulator's key for the block and is read out of the record, so this
        // lookup has to come before the free.
        orvu_dev::Block b = sim->block(req.memory->u.alloc.arg.handle);
        EXPECT_EQ(b.flags, c.flags);
        EXPECT_EQ(b.size, 5000u);
        EXPECT_EQ(req.device_address, b.phys);
        // EXPECT_EQ takes its arguments by reference and a packed member may be misaligned, so a
        // local copy is compared.
        const uint64_t addr2 = req.memory->u.alloc.arg.addr2;  // a packed driver field
        EXPECT_EQ(req.addr2, addr2);
        EXPECT_EQ(orvu_platform_mem_size(req.memory), 5000u);
        EXPECT_EQ(orvu_platform_free_mem(ctx, req.memory), 0);
    }
    EXPECT_EQ(sim->block_count(), 0u);
}

TEST_F(PlatformTest, FailedAllocationAndFreeAreReported) {
    sim->fail_request(1);
    orvu_platform_alloc_request req{};
    req.size = 4096;
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_alloc_mem(ctx, &req), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Failed to request 4 KBytes memory!"));

    orvu_platform_memory mem = alloc(64);
    // An injected failure hits one request and is then used up, which is why the repeated free at
    // the end goes through with the same record.
    sim->fail_request(2);
    testing::internal::CaptureStdout();
    EXPECT_NE(orvu_platform_free_mem(ctx, mem), 0);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "Failed to free buffer!"));
    EXPECT_EQ(sim->block_count(), 1u);  // the record stays; a second free succeeds
    EXPECT_EQ(orvu_platform_free_mem(ctx, mem), 0);
}

// A block has one mapping, shared by its users and counted. The first map call creates it, later
// calls raise the count and return the same base plus their offset, and the unmap that brings the
// count to zero removes it. Two maps and two unmaps therefore cost one mmap and one munmap.
TEST_F(PlatformTest, MappingsAreSharedAndCounted) {
    orvu_platform_memory mem = alloc(256);
    auto *a = static_cast<uint8_t *>(orvu_platform_map_mem(ctx, mem, 0));
    auto *b = static_cast<uint8_t *>(orvu_platform_map_mem(ctx, mem, 16));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 16);
    memset(a, 0x5a, 256);
    uint8_t back = 0;
    // Offset 255 is the last byte of the block. Reading it by physical address shows that the
    // mapping reaches the device's memory up to its end.
    ASSERT_TRUE(sim->read(orvu_platform_mem_phys(mem) + 255, &back, 1));
    EXPECT_EQ(back, 0x5a);
    orvu_platform_unmap_mem(ctx, mem);
    orvu_platform_unmap_mem(ctx, mem);
    EXPECT_EQ(sim->mmaps(), 1);
    EXPECT_EQ(sim->munmaps(), 1);
    testing::internal::CaptureStdout();
    // One unmap too many: the count is already zero, so the call prints a message and must not
    // unmap a second time.
    orvu_platform_unmap_mem(ctx, mem);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "this memory has been ummaped!"));
    EXPECT_EQ(sim->munmaps(), 1);
    orvu_platform_free_mem(ctx, mem);
}

TEST_F(PlatformTest, BlocksTheDriverMappedNeedNoMediaLibrary) {
    // Set before the allocation, so that the block comes with a mapping made by the driver. Map
    // and unmap then work on that pointer, and both mapping counters stay at zero.
    sim->set_driver_maps(true);
    orvu_platform_memory mem = alloc(128);
    EXPECT_NE(orvu_platform_map_mem(ctx, mem, 8), nullptr);
    orvu_platform_unmap_mem(ctx, mem);
    EXPECT_EQ(sim->mmaps(), 0);
    EXPECT_EQ(sim->munmaps(), 0);
    orvu_platform_free_mem(ctx, mem);
}

// A failed mmap must leave the count at zero. Had it been raised, the single unmap at the end
// would bring it from 2 to 1 and munmaps() would stay 0 instead of 1.
TEST_F(PlatformTest, FailedMediaMappingIsNotCounted) {
    orvu_platform_memory mem = alloc(128);
    sim->set_fail_mmap(true);
    EXPECT_EQ(orvu_platform_map_mem(ctx, mem, 0), nullptr);
    sim->set_fail_mmap(false);
    EXPECT_NE(orvu_platform_map_mem(ctx, mem, 0), nullptr);
    orvu_platform_unmap_mem(ctx, mem);
    EXPECT_EQ(sim->munmaps(), 1);
    orvu_platform_free_mem(ctx, mem);
}

TEST_F(PlatformTest, CacheSynchronisationChecksRangeAndMode) {
    orvu_platform_memory mem = alloc(1024);
    const uint64_t handle = mem->u.alloc.arg.handle;
    struct Case {
        // With 1 as first value, the next two are offset and length in the block; with 0 the range
        // is not used. In the 1024-byte block 512 + 512 just fits and 512 + 513 = 1025 does not.
        // Offset -4 with length 8 would end at 4, inside the block, so the lower bound needs a
        // check of its own.
        orvu_platform_sync_request req;
        int result;
        const char *message;
    } cases[] = {
        {{1, 512, 512, ORVU_SYNC_FOR_DEVICE}, 0, nullptr},
        {{0, 0, 0, ORVU_SYNC_FOR_DEVICE}, 0, nullptr},
        {{1, 512, 513, ORVU_SYNC_FOR_DEVICE}, -1, "invalid space to sync cache!"},
        {{1, -4, 8, ORVU_SYNC_FOR_DEVICE}, -1, "invalid space to sync cache!"},
        {{0, 0, 0, 7}, -1, "invalid mem sync mode!"},
        {{0, 0, 0, ORVU_SYNC_FOR_CPU}, 0, nullptr},  // no network yet: nothing to invalidate
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(orvu_platform_sync_mem(ctx, mem, &c.req), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.message) {
            EXPECT_TRUE(contains(out, c.message)) << out;
        }
    }
    // Request 8 is the cache synchronisation. Of the six cases the first two reach the driver; the
    // three bad ones are refused before it, and the one for the CPU returns 0 without a request.
    EXPECT_EQ(sim->requests(8), 2);
    EXPECT_EQ(sim->block(handle).syncs_to_device, 2);
    EXPECT_EQ(sim->block(handle).syncs_to_cpu, 0);

    // Once a network is submitted, the same synchronisation for the CPU that was skipped above
    // does reach the driver.
    submit({0, 0, 0, 0});
    orvu_platform_sync_request for_cpu{0, 0, 0, ORVU_SYNC_FOR_CPU};
    EXPECT_EQ(orvu_platform_sync_mem(ctx, mem, &for_cpu), 0);
    EXPECT_EQ(sim->block(handle).syncs_to_cpu, 1);
    orvu_platform_free_mem(ctx, mem);
}

TEST_F(PlatformTest, ImportAndRelease) {
    orvu_platform_import_request bad{};
    // Types 0 and 1 are imported elsewhere in these tests. Type 2 is refused silently: no message
    // and no request 12.
    bad.type = 2;
    bad.size = 64;
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_import_mem(ctx, &bad), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sim->requests(12), 0);

    orvu_platform_import_request req{};
    req.type = 1;
    req.ext_addr = 0xabcd0000;
    req.size = 4096;
    ASSERT_EQ(orvu_platform_import_mem(ctx, &req), 0);
    orvu_dev::Block b = sim->block(req.memory->u.import.arg.handle);
    EXPECT_TRUE(b.imported);
    EXPECT_EQ(b.ext_addr, 0xabcd0000u);
    EXPECT_EQ(b.ext_type, 1u);
    EXPECT_EQ(req.device_address, b.phys);
    EXPECT_EQ(req.memory->u.import.arg.one, 1u);
    // A block of the other kind is refused by the wrong release call.
    testing::internal::CaptureStdout();
    // The record remembers whether it was allocated or imported. The refused free must leave it
    // intact, because the release right after uses the same pointer.
    EXPECT_EQ(orvu_platform_free_mem(ctx, req.memory), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "unsupport memory type!"));
    EXPECT_EQ(orvu_platform_release_mem(ctx, req.memory), 0);
    EXPECT_EQ(sim->block_count(), 0u);

    // req still holds its type, size and external address, so this import fails in the driver
    // alone and the message can name the address.
    sim->fail_request(12);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_import_mem(ctx, &req), -1);
    EXPECT_TRUE(
        contains(testing::internal::GetCapturedStdout(), "Failed to import extern memory [ 0xABCD0000 ] !"));
}

// Runs a real copy in the simulator and follows it from submit to deletion. The network is
// submitted to copy src to dst, but the address passed with the invoke sends the result to another
// block.
TEST_F(PlatformTest, InvokeRunsTheNetworkWithPerRunAddresses) {
    orvu_platform_memory src = alloc(64);
    orvu_platform_memory dst = alloc(64);
    orvu_platform_memory other = alloc(64);
    const uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(sim->write(orvu_platform_mem_phys(src), pattern, 16));
    // The command is four words: operation, destination, source and byte count. The final 1
    // announces one address fixup, the one that the invoke below supplies.
    submit({orvu_dev::ORVU_SIM_COPY, (uint32_t)orvu_platform_mem_phys(dst),
            (uint32_t)orvu_platform_mem_phys(src), 16},
           1);
    orvu_ioc_submit sent = sim->last_submit();
    EXPECT_EQ(sent.task_count, 1u);
    EXPECT_EQ(sent.command_size, 16u);
    EXPECT_EQ(sent.submit_option, 1u);
    const uint64_t info_value = sent.info_value;  // a packed driver field
    EXPECT_EQ(info_value, 0x1122334455667788ull);
    // The driver chooses the network id, and the context keeps it for later calls.
    EXPECT_EQ(ctx->net_id, sent.net_id);

    // The run re-points the destination word (offset 4) at another block.
    orvu_platform_addr_fixup fixup{4, 0, 0xffffffffu, 1, orvu_platform_mem_phys(other)};
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 1, &fixup), 0);
    // -1 means that no result has been collected yet for the current invoke. Failed waits leave it
    // at -1 too, as FailedWaitsAreFailures checks.
    EXPECT_EQ(ctx->waited_id, -1);
    EXPECT_EQ(orvu_platform_wait_with_ioctl(ctx), 0);
    uint8_t out[16] = {};
    ASSERT_TRUE(sim->read(orvu_platform_mem_phys(other), out, 16));
    EXPECT_EQ(memcmp(out, pattern, 16), 0);
    // dst still starts with 0 where the pattern has 1, so the copy was redirected and not made
    // twice. The read also replaces the pattern left in out.
    ASSERT_TRUE(sim->read(orvu_platform_mem_phys(dst), out, 16));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(ctx->core_freq_cur, 1000000000u);
    // Each completed wait adds the run's time, 100 here, until the profiling data is read.
    EXPECT_EQ(ctx->elapsed_total, 100);
    EXPECT_EQ(sim->requests(6), 1);  // the wait deleted the invoke

    // Collected already: no second wait request.
    EXPECT_EQ(orvu_platform_wait_with_ioctl(ctx), 0);
    EXPECT_EQ(sim->requests(15), 1);
    EXPECT_EQ(orvu_platform_submit_del(ctx), 0);
    EXPECT_EQ(sim->networks(), 0);
    for (orvu_platform_memory m : {src, dst, other}) {
        orvu_platform_free_mem(ctx, m);
    }
}

// A wait can fail in two ways: the driver call itself, or an invoke that ended with a non-zero
// status. Either way the caller gets -1, waited_id stays at -1 and the invoke is still deleted, so
// the count of request 6 goes from 1 to 2.
TEST_F(PlatformTest, FailedWaitsAreFailures) {
    submit({0, 0, 0, 0});
    // The driver call itself fails: the zero-filled status must not read as done.
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 0, nullptr), 0);
    sim->fail_request(15);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_wait_with_ioctl(ctx), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "ioctl err. ret=-1"));
    EXPECT_EQ(ctx->waited_id, -1);
    EXPECT_EQ(sim->requests(6), 1);

    // The invoke completed with an error status.
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 0, nullptr), 0);
    sim->set_wait_status(9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_wait_with_ioctl(ctx), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "invoke err,return status=9"));
    EXPECT_EQ(ctx->waited_id, -1);
    EXPECT_EQ(sim->requests(6), 2);
}

// The second word of the command is the status to fail with. The invoke is accepted; the 3
// surfaces in the wait, since the task runs after the invoke call has been taken.
TEST_F(PlatformTest, CommandFailureEndsTheInvokeWithItsStatus) {
    submit({orvu_dev::ORVU_SIM_FAIL, 3, 0, 0});
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 0, nullptr), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvu_platform_wait_with_ioctl(ctx), -1);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "invoke err,return status=3"));
}

// Runs one call for each table entry with its driver request made to fail, and expects -1 and the
// entry's message. The block, import, network and invoke created first give every call something
// valid to work on, so that it gets as far as the driver.
TEST_F(PlatformTest, EveryRequestFailureIsReported) {
    orvu_platform_memory mem = alloc(64);
    orvu_platform_import_request imp{};
    imp.type = 0;
    imp.size = 64;
    ASSERT_EQ(orvu_platform_import_mem(ctx, &imp), 0);
    submit({0, 0, 0, 0});
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 0, nullptr), 0);
    struct Case {
        // Request code that is made to fail just before the entry's call.
        unsigned nr;
        const char *message;
        std::function<int()> call;
    } cases[] = {
        {8, "Failed to flush mem cache!",
         [&] {
             orvu_platform_sync_request r{0, 0, 0, ORVU_SYNC_FOR_DEVICE};
             return orvu_platform_sync_mem(ctx, mem, &r);
         }},
        {13, "Release extern memory!", [&] { return orvu_platform_release_mem(ctx, imp.memory); }},
        {6, "Failed to snd invoke del command!", [&] { return orvu_platform_invoke_del(ctx); }},
        {5, "Failed to send invoke command!", [&] { return orvu_platform_invoke(ctx, 0, 0, 0, nullptr); }},
        {3, "Failed to submit network!",
         [&] {
             // m_task still holds the record that submit() filled above.
             orvu_platform_submit_request r{};
             r.task_count = 1;
             r.tasks = m_task.data();
             return orvu_platform_submit(ctx, &r);
         }},
        {4, "Failed to submit delete network!", [&] { return orvu_platform_submit_del(ctx); }},
        {14, "disable_profiling Failed!",
         [&] {
             // The result of this call is not used. The fixed -1 satisfies the common check in the
             // loop, so this entry tests the message alone.
             orvu_platform_disable_profiling(ctx);
             return -1;
         }},
    };
    for (const Case &c : cases) {
        sim->fail_request(c.nr);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), -1) << c.nr;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(contains(out, c.message)) << c.nr << ": " << out;
    }
    // The failed release in the table left the import in place, so it is released for real here.
    orvu_platform_release_mem(ctx, imp.memory);
    orvu_platform_free_mem(ctx, mem);
}

TEST_F(PlatformTest, ProfilingSwitchesAndASlowCoreClock) {
    // open_device replaces both simulator and ctx, so the default device is closed first.
    orvu_platform_close(ctx);
    HwConfig hw;
    hw.core_hz = 500000;  // below 1 MHz: cycles per microsecond round to 0
    open_device(hw);
    submit({0, 0, 0, 0});
    orvu_platform_memory block = alloc(512);
    orvu_platform_enable_profiling(ctx, block);
    EXPECT_TRUE(sim->profiling_on());
    EXPECT_EQ(ctx->profiling_mem, block);
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(orvu_platform_wait_with_ioctl(ctx), 0);
    orvu_platform_layer_profile layers[1];
    orvu_platform_profiling_data data;
    // Filled with ones, so a zero found later was written by the call and is not a leftover.
    memset(&data, 0xff, sizeof(data));
    testing::internal::CaptureStdout();
    orvu_platform_get_profiling_data(ctx, layers, sizeof(layers), &data);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "The core_freq_cur is invalid!"));
    // 500000 / 1000000 is 0 in whole numbers, and cycles cannot be divided by it, so the time is
    // reported as 0 along with the message.
    EXPECT_EQ(data.elapsed_us, 0u);
    EXPECT_EQ(data.core_freq_cur, 500000u);
    EXPECT_EQ(data.elapsed_total, 100u);
    // Reading hands the accumulated wait time over and restarts the count in the context.
    EXPECT_EQ(ctx->elapsed_total, 0);
    orvu_platform_disable_profiling(ctx);
    EXPECT_FALSE(sim->profiling_on());

    testing::internal::CaptureStdout();
    // Enabling without a buffer merely prints; the refusal shows in the read below, which returns
    // -1.
    orvu_platform_enable_profiling(ctx, ORVU_MEMORY_NONE);
    EXPECT_TRUE(contains(testing::internal::GetCapturedStdout(), "profiling buffer is nullptr!"));
    EXPECT_EQ(orvu_platform_get_profiling_data(ctx, layers, sizeof(layers), &data), -1);
    orvu_platform_free_mem(ctx, block);
}

TEST_F(PlatformTest, ProfilingReadsTheStampsOfARun) {
    submit({0, 0, 0, 0});
    orvu_platform_memory block = alloc(512);
    orvu_platform_enable_profiling(ctx, block);
    ASSERT_EQ(orvu_platform_invoke(ctx, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(orvu_platform_wait_with_ioctl(ctx), 0);
    // submit() sends one task, and the decoder needs one record per task.
    orvu_platform_layer_profile layers[1];
    orvu_platform_profiling_data data{};
    ASSERT_EQ(orvu_platform_get_profiling_data(ctx, layers, sizeof(layers), &data), 0);
    EXPECT_EQ(layers[0].words[10], 10u * 1024);  // the simulator's task takes 10 x 1024 cycles
    // 10240 cycles at 1000 cycles per microsecond make 10.24, cut to 10. elapsed_total below is a
    // separate figure that comes from the wait.
    EXPECT_EQ(data.elapsed_us, 10u);             // at 1 GHz
    EXPECT_EQ(data.elapsed_total, 100u);
    EXPECT_EQ(data.axi_freq_cur, 800000000u);
    // Fewer per-layer records than tasks: the decoder refuses.
    EXPECT_EQ(orvu_platform_get_profiling_data(ctx, layers, 0, &data), -1);
    orvu_platform_free_mem(ctx, block);
}

// One entry of a hand-made profiling block. The narrow layout carries v1 and kind; f1, v2 and f2
// are written in the wide one alone.
struct ProfileEntry {
    uint32_t v1;
    uint8_t kind, f1;
    uint32_t v2;
    uint8_t f2;
};

// Packs the entries one after another: 8 bytes each when narrow, 16 when wide, unused bytes zero.
// The wide entry {7, 2, 0, 3, 1} has 7 in bytes 0 to 3, 2 in byte 4, 0 in byte 5, 3 in bytes 8 to
// 11 and 1 in byte 13.
std::vector<uint8_t> profile_block(const std::vector<ProfileEntry> &entries, bool wide) {
    const size_t size = wide ? 16 : 8;
    std::vector<uint8_t> block(entries.size() * size, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint8_t *e = block.data() + i * size;
        memcpy(e, &entries[i].v1, 4);
        e[4] = entries[i].kind;
        if (wide) {
            e[5] = entries[i].f1;
            memcpy(e + 8, &entries[i].v2, 4);
            e[13] = entries[i].f2;
        }
    }
    return block;
}

TEST(OrvuProfilingDecoder, NarrowEntriesAndHardwareGroups) {
    // Task 0 reads through module 0 (SRAM) and writes through module 9 (DRAM);
    // task 1 is a software task; task 2 only has stamps.
    std::vector<std::array<uint32_t, 32>> tasks(3);
    for (auto &t : tasks)
        t.fill(0);
    tasks[0][0] = 1;
    // Bit n stands for module n, and its entry in the block has kind n + 1: modules 0 and 9 are
    // matched by kinds 1 and 10.
    tasks[0][2] = (1u << 0) | (1u << 9);
    // Word 14 + n says which memory module n uses: 2 for SRAM, 1 for DRAM.
    tasks[0][14 + 0] = 2;
    tasks[0][14 + 9] = 1;
    tasks[2][0] = 1;
    // Entries follow the order of the tasks: two access counts and two stamps for task 0, then the
    // stamps of task 2. Task 1 has a zero first word and no entries, so the decoder must not
    // consume any for it.
    std::vector<uint8_t> block = profile_block({{10, 1, 0, 0, 0},
                                                {5, 10, 0, 0, 0},
                                                {100, 15, 0, 0, 0},
                                                {150, 18, 0, 0, 0},
                                                {200, 15, 0, 0, 0},
                                                {260, 18, 0, 0, 0}},
                                               false);
    orvu_platform_layer_profile layers[3];
    orvu_platform_profiling_totals totals;
    ASSERT_EQ(orvu_platform_parse_profiling_data(0x0200, block.data(), (uint32_t)block.size(), tasks.data(),
                                                 3, layers, sizeof(layers), &totals),
              0);
    const uint32_t *w = layers[0].words;
    EXPECT_EQ(w[0], 0u);
    EXPECT_EQ(w[1], 0u);    // DRAM read
    // Access counts are in units of 16: the 5 of kind 10 gives 80, the 10 of kind 1 gives 160.
    EXPECT_EQ(w[2], 80u);   // DRAM write
    EXPECT_EQ(w[3], 160u);  // SRAM read
    EXPECT_EQ(w[6], 160u);  // SRAM first-class read
    // Stamps are in units of 1024 cycles. Kind 15 is the start (100) and kind 18 the end (150), so
    // the duration is 50 units.
    EXPECT_EQ(w[10], 50u * 1024);
    EXPECT_EQ(w[12], 100u * 1024);
    EXPECT_EQ(w[14], 150u * 1024);
    EXPECT_EQ(layers[1].words[10], 0u);
    EXPECT_EQ(layers[2].words[12], 200u * 1024);
    // Groups end at 150 and 260: 410 x 1024 cycles.
    EXPECT_EQ(totals.total_cycles, 410u * 1024);
    EXPECT_EQ(totals.sram_read, 160u);
    EXPECT_EQ(totals.dram_write, 80u);
}

TEST(OrvuProfilingDecoder, WideEntriesSplitByTheirFlags) {
    // The words from 14 on stay zero: in the wide layout the entry's own flags, not the task
    // record, decide between SRAM and DRAM.
    std::array<uint32_t, 32> task{};
    task[0] = 1;
    task[2] = (1u << 1) | (1u << 2) | (1u << 4);                    // kinds 2, 3 and 5
    std::vector<uint8_t> block = profile_block({{7, 2, 0, 3, 1},    // SRAM part wins: d dropped
                                                {9, 3, 1, 0, 0},    // flagged: all SRAM
                                                {4, 5, 0, 0, 0},    // DRAM only
                                                {30, 15, 1, 0, 0},  // flagged stamp reads as 0
                                                {40, 18, 0, 0, 0}},
                                               true);
    orvu_platform_layer_profile layer;
    orvu_platform_profiling_totals totals;
    ASSERT_EQ(orvu_platform_parse_profiling_data(0x0300, block.data(), (uint32_t)block.size(), &task, 1,
                                                 &layer, sizeof(layer), &totals),
              0);
    EXPECT_EQ(layer.words[7], 0u);        // DRAM second-class
    // The second value, 3, counts as SRAM because its flag is set, and the 7 beside it appears
    // nowhere.
    EXPECT_EQ(layer.words[8], 3u * 16);   // SRAM second-class
    EXPECT_EQ(layer.words[6], 9u * 16);   // SRAM first-class
    EXPECT_EQ(layer.words[1], 4u * 16);   // DRAM read
    // Sum of both SRAM entries: 3 + 9 = 12 units of 16, or 192.
    EXPECT_EQ(layer.words[3], 12u * 16);  // SRAM read
    EXPECT_EQ(layer.words[12], 0u);
    EXPECT_EQ(layer.words[14], 40u * 1024);
}

// The getter reports 0 for both clocks although this device runs at 1000 and 800 MHz, so a 0 from
// it is not a measurement. The setter accepts a value and returns 0.
TEST_F(PlatformTest, WorkingFrequencyHasNoEffect) {
    int32_t core = 0, axi = 0;
    EXPECT_EQ(orvu_platform_get_working_frequency(ctx, &core, &axi), 0);
    EXPECT_EQ(core, 0);
    EXPECT_EQ(axi, 0);
    EXPECT_EQ(orvu_platform_set_working_frequency(ctx, 128), 0);
}

}  // namespace
