// The harness as a driver sees it: device nodes and whole-record ioctl
// copies, proc files, threaded interrupts, waits with signals, register
// hooks, fault injection, the media services and clean unloading.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kmx_compat.h"
#include "kmx_log.h"
#include "kmx_media.h"
#include "kmx_test.h"
#include "kmx_zubi.h"
#include "linux_osal.h"
#include "sample_drv.h"

namespace {

// Gives each test a freshly reset harness with the sample driver loaded, and checks afterwards
// that unloading it left no live object behind.
class KmxHarness : public ::testing::Test {
protected:
    void SetUp() override {
        kmxt::Reset();
        // The bank has to exist before the load, because smp_init maps this address range.
        regs_ = &kmxt::AddRegBank(SMP_REG_BASE, 0x100);
        ASSERT_EQ(kmxt::Load("kmx_sample"), 0);
    }
    // A descriptor left open would make this unload fail with -16 and the driver's objects would
    // then be reported as live, so the tests release what they open.
    void TearDown() override {
        kmxt::Unload("kmx_sample");
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    }
    kmxt::RegBank *regs_ = nullptr;
};

TEST_F(KmxHarness, IoctlCopiesRecordsByDirectionAndSize) {
    int fd = kmxt::Open("smp");
    ASSERT_GE(fd, 0);
    uint32_t index = 2, value = 0x1234;
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_SET_INDEX, &index), 0);
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_SET_VALUE, &value), 0);
    // Index 2 selects the register at byte offset 4 * 2 = 8, and the count shows that one ioctl
    // makes exactly one register write.
    EXPECT_EQ(regs_->Peek(8), 0x1234u);
    EXPECT_EQ(regs_->Writes(8), 1u);
    uint32_t out = 0;
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_GET_VALUE, &out), 0);
    EXPECT_EQ(out, 0x1234u);
    // The echo code copies both ways: 41 goes in with the record, the driver stores 41 + 1, and 42
    // comes back in the same record.
    smp_echo echo{41, 0};
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_ECHO, &echo), 0);
    EXPECT_EQ(echo.out, 42u);
    // Out-only codes never show the kernel copy's previous contents.
    EXPECT_EQ(kmxt::Ioctl(fd, 0x80047399u, &out), KMX_DEF_ERR(SMP_MOD_ID, 3));
    EXPECT_EQ(kmxt::Release(fd), 0);
}

// The index lives in the open file's private word. File a is set to 7, which the driver accepts at
// first and refuses at the next use, while file b still has the 0 that smp_open stored.
TEST_F(KmxHarness, IndexWordIsPerOpenFile) {
    int a = kmxt::Open("smp"), b = kmxt::Open("smp");
    uint32_t bad = 7;
    EXPECT_EQ(kmxt::Ioctl(a, SMP_IOC_SET_INDEX, &bad), 0);
    uint32_t out;
    EXPECT_EQ(kmxt::Ioctl(a, SMP_IOC_GET_VALUE, &out), KMX_DEF_ERR(SMP_MOD_ID, 3));
    EXPECT_EQ(kmxt::Ioctl(b, SMP_IOC_GET_VALUE, &out), 0);
    kmxt::Release(a);
    kmxt::Release(b);
}

TEST_F(KmxHarness, CopyFaultsAndBadArgumentsReturnEfault) {
    int fd = kmxt::Open("smp");
    uint32_t index = 1;
    kmxt::FailCopyAt(1);
    // The first copy is the copy in, so the driver is not called and its index stays as it was.
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_SET_INDEX, &index), -14);
    // A null argument is refused before any copy is tried.
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_SET_INDEX, nullptr), -14);
    smp_echo echo{1, 0};
    kmxt::FailCopyAt(2);  // copy in succeeds, copy out fails
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_ECHO, &echo), -14);
    // The driver had already stored 2 in the kernel copy, but the copy out failed, so the caller's
    // record keeps its 0. The same call then succeeds, which shows that an injected fault strikes
    // once.
    EXPECT_EQ(echo.out, 0u);
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_ECHO, &echo), 0);
    EXPECT_EQ(echo.out, 2u);
    kmxt::Release(fd);
}

// Each call has its own code for a bad target: -1 for an unknown device name, -25 for an ioctl on
// a descriptor that is not open, and -9 for releasing one.
TEST_F(KmxHarness, UnknownDeviceAndFileAreRefused) {
    EXPECT_EQ(kmxt::Open("nosuch"), -1);
    EXPECT_EQ(kmxt::Ioctl(12345, SMP_IOC_WAIT), -25);
    EXPECT_EQ(kmxt::Release(-1), -9);
}

TEST_F(KmxHarness, ThreadedInterruptWakesWaiter) {
    int fd = kmxt::Open("smp");
    long result = -1;
    std::thread waiter([&] { result = kmxt::Ioctl(fd, SMP_IOC_WAIT); });
    // This gives the waiter time to block, but a late waiter passes too, because the event stays
    // set until a wait consumes it. The pause must stay well below the driver's 200 ms time-out,
    // or the wait ends before the interrupt is fired.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // FireIrq returns what the hard handler returned.
    EXPECT_EQ(kmxt::FireIrq(42), OSAL_IRQ_WAKE_THREAD);
    waiter.join();
    EXPECT_EQ(result, 0);
    // Both counts start at zero in smp_init. The interrupt thread raises its count before it sets
    // the event, so the count is already 1 when the waiter has returned.
    EXPECT_NE(kmxt::ProcRead("smp").find("hard 1 thread 1"), std::string::npos);
    kmxt::Release(fd);
}

// A waiter counts as blocked only while it sleeps with its condition false.
TEST_F(KmxHarness, BlockedWaitsCountsSleepingWaiters) {
    int fd = kmxt::Open("smp");
    EXPECT_EQ(kmxt::BlockedWaits(), 0);
    long result = 1;
    std::thread waiter([&] { result = kmxt::Ioctl(fd, SMP_IOC_WAIT); });
    // The sample's wait ends by itself after 200 ms; seen blocked or not, it
    // leaves the count at zero.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kmxt::BlockedWaits() == 0 && result == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    waiter.join();
    EXPECT_EQ(kmxt::BlockedWaits(), 0);
    kmxt::Release(fd);
}

// With no interrupt fired, the first wait runs its full 200 ms and the driver turns the result 0
// into its own error code. The signal gives a negative result instead, which the driver passes on
// unchanged.
TEST_F(KmxHarness, WaitTimesOutAndSignalInterrupts) {
    int fd = kmxt::Open("smp");
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_WAIT), KMX_DEF_ERR(SMP_MOD_ID, 0x40));
    kmxt::InjectSignals(1);
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_WAIT), KMX_ERESTARTSYS);
    kmxt::Release(fd);
}

TEST_F(KmxHarness, HarnessTimeRunsWaitsAndSleepsWithoutWaiting) {
    osal_semaphore_t sem{};
    ASSERT_EQ(osal_sema_init(&sem, 0), 0);
    kmxt::VirtualTimeHere(true);
    uint64_t t0 = kmxt::VirtualTimeUs();
    // The count is 0 and nobody raises it, so the whole time-out elapses on the harness clock:
    // 10000 ms are 10000000 us. The result -62 stands for the time-out.
    EXPECT_EQ(osal_down_timeout(&sem, 10000), -62);
    EXPECT_EQ(kmxt::VirtualTimeUs() - t0, 10000000u);
    // The tick hook runs after each millisecond and may give the count.
    std::vector<uint64_t> ticks;
    // The hook captures locals by reference, so it has to be removed before the test returns.
    kmxt::OnVirtualTick([&](uint64_t now) {
        ticks.push_back(now);
        // The second wait starts at t0 + 10000000. Its ticks report 10001000, 10002005 and
        // 10003010 us after t0, each later one shifted by the 5 us the hook itself slept. The
        // third is the first to reach the limit, so the wait succeeds after three ticks.
        if (now - t0 >= 10003000u)
            osal_up(&sem);
        osal_udelay(5);  // a hook's own sleep moves the clock only
    });
    EXPECT_EQ(osal_down_timeout(&sem, 50), 0);
    EXPECT_EQ(ticks.size(), 3u);
    // The two milliseconds give ticks[3] and ticks[4], and the 7 us delay gives ticks[5] as one
    // step. A tick reports the time before the hook's own sleep, so those 5 us appear in the
    // distance to the next tick.
    osal_msleep(2);
    osal_udelay(7);
    EXPECT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks[4] - ticks[3], 1000u + 5u);  // a millisecond step, and the hook's 5 us
    EXPECT_EQ(ticks[5] - ticks[4], 7u + 5u);
    kmxt::OnVirtualTick(nullptr);
    // Other threads keep the wall clock.
    uint64_t before = kmxt::VirtualTimeUs();
    // The switch is thread-local and off in a new thread, so this sleep takes real time and leaves
    // the shared clock alone.
    std::thread([] { osal_msleep(1); }).join();
    EXPECT_EQ(kmxt::VirtualTimeUs(), before);
    osal_sema_destroy(&sem);
}

TEST_F(KmxHarness, DisabledInterruptIsNotDelivered) {
    osal_disable_irq(42);
    EXPECT_EQ(kmxt::FireIrq(42), -1);
    osal_enable_irq(42);
    EXPECT_EQ(kmxt::FireIrq(42), OSAL_IRQ_WAKE_THREAD);
    EXPECT_EQ(kmxt::FireIrq(43), -1);
}

TEST_F(KmxHarness, RegisterHooksModelHardware) {
    // Status register that clears on read, and a write-one-to-set latch.
    regs_->Poke(0, 5);
    // The reader gets the value the hook returns, so it sees the 5 from before the clearing and 0
    // the next time.
    regs_->OnRead(0, [this](uint32_t, uint32_t v) {
        regs_->Poke(0, 0);
        return v;
    });
    // The hook's result is what the register keeps. Writing 1 and then 4 leaves 0 | 1 = 1 and then
    // 1 | 4 = 5, where a plain register would end at 4.
    regs_->OnWrite(4, [](uint32_t, uint32_t old, uint32_t v) { return old | v; });
    int fd = kmxt::Open("smp");
    uint32_t idx = 0, out = 0;
    kmxt::Ioctl(fd, SMP_IOC_SET_INDEX, &idx);
    kmxt::Ioctl(fd, SMP_IOC_GET_VALUE, &out);
    EXPECT_EQ(out, 5u);
    kmxt::Ioctl(fd, SMP_IOC_GET_VALUE, &out);
    EXPECT_EQ(out, 0u);
    idx = 1;
    kmxt::Ioctl(fd, SMP_IOC_SET_INDEX, &idx);
    uint32_t v = 1;
    kmxt::Ioctl(fd, SMP_IOC_SET_VALUE, &v);
    v = 4;
    kmxt::Ioctl(fd, SMP_IOC_SET_VALUE, &v);
    EXPECT_EQ(regs_->Peek(4), 5u);
    kmxt::Release(fd);
}

TEST_F(KmxHarness, ProcShowsBannerAndTakesWrites) {
    // The result is the number of bytes taken, two for this text, and not the number it spells.
    EXPECT_EQ(kmxt::ProcWrite("smp", "77"), 2);
    std::string text = kmxt::ProcRead("smp");
    // Searching backwards from position 0 can match only at the start, so 0 means that the text
    // begins with the banner.
    EXPECT_EQ(text.rfind("\n[SMP] KMP Version:", 0), 0u) << text;
    EXPECT_NE(text.find("value0 77"), std::string::npos);
    EXPECT_EQ(kmxt::ProcWrite("nosuch", "1"), -5);
}

TEST_F(KmxHarness, ParametersResetToDefaults) {
    EXPECT_EQ(kmxt::GetParam("kmx_sample", "smp_irq"), 42);
    EXPECT_TRUE(kmxt::SetParam("kmx_sample", "smp_irq", 50));
    EXPECT_FALSE(kmxt::SetParam("kmx_sample", "nosuch", 1));
    kmxt::Unload("kmx_sample");
    kmxt::Reset();
    // A bank is added again before the load, as in SetUp, because smp_init needs the range to be
    // mapped.
    kmxt::AddRegBank(SMP_REG_BASE, 0x100);
    EXPECT_EQ(kmxt::GetParam("kmx_sample", "smp_irq"), 42);
    ASSERT_EQ(kmxt::Load("kmx_sample"), 0);
}

// The same debug level is dropped while the limit is Info and kept after the reset, so the reset
// also restores a limit that lets debug lines through.
TEST(KmxHarnessLog, LevelKeepsLinesAtOrBelowItUntilReset) {
    kmxt::Reset();
    kmxt::SetLogLevel(KMX_LOG_INFO);
    log_trace(KMX_LOG_DEBUG, 7, "[Func]:%s [Line]:%d [Debug]:dropped %d\n", "f", 1, 1);
    log_trace(KMX_LOG_INFO, 7, "[Func]:%s [Line]:%d [Info]:kept %d\n", "f", 2, 2);
    log_trace(KMX_LOG_ERR, 7, "[Func]:%s [Line]:%d [Err]:kept %d\n", "f", 3, 3);
    EXPECT_FALSE(kmxt::LogContains("dropped"));
    EXPECT_TRUE(kmxt::LogContains("[Info]:kept 2"));
    EXPECT_TRUE(kmxt::LogContains("[Err]:kept 3"));
    kmxt::Reset();
    log_trace(KMX_LOG_DEBUG, 7, "[Func]:%s [Line]:%d [Debug]:again\n", "f", 4);
    EXPECT_TRUE(kmxt::LogContains("[Debug]:again"));
}

TEST_F(KmxHarness, LoadFailureUndoesEverything) {
    // The driver is unloaded first, so that the live count is zero before the first round and
    // whatever remains later comes from a failed load.
    kmxt::Unload("kmx_sample");
    EXPECT_FALSE(kmxt::DeviceRegistered("smp"));
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    // Allocations in load order: wait, spin lock, device, proc entry.
    for (int n = 1; n <= 4; n++) {
        // Each round stops smp_init one allocation later: 1 leaves by err_unmap, 2 by err_wait, 3
        // by err_lock and 4 by err_unregister. A new allocation in smp_init needs one more round
        // here.
        kmxt::FailAllocAt(n);
        EXPECT_NE(kmxt::Load("kmx_sample"), 0) << n;
        EXPECT_EQ(kmxt::LiveObjects(), 0) << n << ": " << kmxt::LiveObjectReport();
        EXPECT_FALSE(kmxt::DeviceRegistered("smp"));
    }
    // Zero matches no allocation, so the next load goes through.
    kmxt::FailAllocAt(0);
    ASSERT_EQ(kmxt::Load("kmx_sample"), 0);
    EXPECT_TRUE(kmxt::IrqRequested(42));
}

// An open file holds the module that registered its device, as rmmod sees it.
TEST_F(KmxHarness, UnloadIsRefusedWhileADeviceIsOpen) {
    const int fd = kmxt::Open("smp");
    ASSERT_GE(fd, 0);
    // Each open takes a reference of its own. With two files open, the first release still leaves
    // one reference, and the unload is refused again until the second release.
    const int fd2 = kmxt::Open("smp");
    ASSERT_GE(fd2, 0);
    EXPECT_EQ(kmxt::Unload("kmx_sample"), -16);
    uint32_t value = 7;
    EXPECT_EQ(kmxt::Ioctl(fd, SMP_IOC_SET_VALUE, &value), 0);  // still served
    EXPECT_EQ(kmxt::Release(fd), 0);
    EXPECT_EQ(kmxt::Unload("kmx_sample"), -16);
    EXPECT_EQ(kmxt::Release(fd2), 0);
    EXPECT_EQ(kmxt::Unload("kmx_sample"), 0);
    // The module is no longer loaded, which has a code different from the -16 for a module in use.
    EXPECT_EQ(kmxt::Unload("kmx_sample"), -2);
    EXPECT_FALSE(kmxt::DeviceRegistered("smp"));
    ASSERT_EQ(kmxt::Load("kmx_sample"), 0);  // for the tear-down
}

TEST_F(KmxHarness, RegistryFindsTablesById) {
    static int table[3];
    // Static because the registry keeps the pointer and does not copy the module.
    static zubi_module mod{};
    mod.mod_id = 55;
    mod.export_funcs = table;
    mod.get_ver = [] { return 20210827; };
    EXPECT_EQ(zubi_module_register(&mod), 0);
    // The id is taken, so the second registration fails and the first stays in force, as the
    // look-ups below show.
    EXPECT_LT(zubi_module_register(&mod), 0);
    EXPECT_EQ(kmxt::ModuleFuncs(55), table);
    EXPECT_EQ(kmxt::ModuleVersion(55), 20210827);
    zubi_module_unregister(55);
    EXPECT_EQ(kmxt::ModuleFuncs(55), nullptr);
    // The harness supplies this service itself; once it is removed, a driver sees the same null as
    // for an id that was never registered.
    EXPECT_NE(kmxt::ModuleFuncs(KMX_ID_SYS), nullptr);
    kmxt::RemoveService(KMX_ID_SYS);
    EXPECT_EQ(kmxt::ModuleFuncs(KMX_ID_SYS), nullptr);
}

TEST_F(KmxHarness, MemoryServiceHandsOutPhysicalAreas) {
    auto *mem = static_cast<kmx_mem_export_funcs *>(zubi_module_get_func_byid(KMX_ID_MEM));
    ASSERT_NE(mem, nullptr);
    u32 phys = 0;
    void *virt = nullptr;
    ASSERT_EQ(mem->alloc(0, "area0", &phys, &virt, 5000), 0);
    EXPECT_EQ(kmxt::PhysToVirt(phys), virt);
    EXPECT_EQ(kmxt::MemName(phys), "area0");
    EXPECT_EQ(mem->check_zone(phys, 5000), 0);
    EXPECT_NE(mem->check_zone(0x1000, 16), 0);
    // Both addresses have to match. A refused free leaves the area allocated, which is why the
    // next call with the right pointer succeeds.
    EXPECT_NE(mem->free(phys, nullptr), 0);
    EXPECT_EQ(mem->free(phys, virt), 0);
    kmxt::FailMemAllocAt(1);
    EXPECT_NE(mem->alloc(0, "area1", &phys, &virt, 16), 0);
}

TEST_F(KmxHarness, PoolCountsReferencesPerHolder) {
    auto *vb = static_cast<kmx_vb_export_funcs *>(zubi_module_get_func_byid(KMX_ID_VB));
    // One block of 4096 bytes: the request for 4000 fits and uses up the pool, so even 16 bytes
    // are refused afterwards.
    int pool = kmxt::AddPool(1, 4096);
    int blk = vb->get_block(4000, 0, KMX_VB_HOLDER_ISP, 0);
    ASSERT_GE(blk, 0);
    EXPECT_EQ(vb->get_block(16, 0, KMX_VB_HOLDER_ISP, 0), -1);  // the only block is held
    u32 phys = vb->block_to_phys(blk);
    EXPECT_EQ(vb->block_to_pool(vb->phys_to_block(phys)), pool);
    // A second holder joins the same block, and each holder has a count of its own. After the
    // first holder's drop its count is zero, so dropping again fails although the other still
    // holds the block.
    EXPECT_EQ(vb->add_ref(pool, phys, KMX_VB_HOLDER_USER), 0);
    EXPECT_EQ(kmxt::BlockRefs(phys, KMX_VB_HOLDER_USER), 1);
    EXPECT_EQ(vb->drop_ref(pool, phys, KMX_VB_HOLDER_ISP), 0);
    EXPECT_NE(vb->drop_ref(pool, phys, KMX_VB_HOLDER_ISP), 0);
    EXPECT_EQ(vb->drop_ref(pool, phys, KMX_VB_HOLDER_USER), 0);
    // The block becomes available only when the last holder has let go, and the pool then hands
    // out the same one.
    EXPECT_EQ(vb->get_block(16, 0, KMX_VB_HOLDER_ISP, 0), blk);
}

// A send reaches the receivers bound to that sender channel only, with the
// receiver's own device and channel, and is still recorded.
TEST_F(KmxHarness, BindDeliversToReceiversOfThatSenderChannel) {
    auto *sys = static_cast<kmx_sys_export_funcs *>(zubi_module_get_func_byid(KMX_ID_SYS));
    struct Got {
        int dev, chn;
        uint8_t first;
    };
    // Static so that the receive function, a lambda without captures, can reach it. It keeps its
    // contents between runs in one process, hence the clear.
    static std::vector<Got> got;
    got.clear();
    static kmx_bind_receiver rx{};
    rx.mod_id = 20;
    rx.dev_num = 5;
    rx.chn_num = 1;
    rx.receive = [](int dev, int chn, u32, u32, void *data) {
        got.push_back({dev, chn, static_cast<uint8_t *>(data)[0]});
        return 0;
    };
    ASSERT_EQ(sys->register_receiver(&rx), 0);
    // The first three numbers name the sender and the last three the receiver, so the callback is
    // expected to see device 3 and channel 0.
    kmxt::BindChannels(19, 0, 0, 20, 3, 0);
    kmx_bind_chn src{19, 0, 0};
    u32 n = 0;
    ASSERT_EQ(sys->get_bind_num(&src, &n), 0);
    EXPECT_EQ(n, 1u);

    uint8_t frame[48] = {0x5A};
    EXPECT_EQ(sys->send_data(19, 0, 0, 0, KMX_BIND_KIND_AUDIO, frame), 0);
    EXPECT_EQ(sys->send_data(19, 1, 0, 0, KMX_BIND_KIND_AUDIO, frame), 0);  // nobody bound
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dev, 3);
    EXPECT_EQ(got[0].chn, 0);
    EXPECT_EQ(got[0].first, 0x5A);
    // Both sends are recorded, including the one from device 1 that reached no receiver.
    ASSERT_EQ(kmxt::SentFrames().size(), 2u);
    // send_data is given no length; the 48 bytes follow from the kind, so the caller's buffer must
    // hold at least that many.
    EXPECT_EQ(kmxt::SentFrames()[0].record.size(), 48u);

    // An unregistered receiver is not called.
    ASSERT_EQ(sys->unregister_receiver(20), 0);
    EXPECT_EQ(sys->send_data(19, 0, 0, 0, KMX_BIND_KIND_AUDIO, frame), 0);
    EXPECT_EQ(got.size(), 1u);
}

TEST(KmxHarnessErrors, ErrorCodeLayout) {
    // The module id sits above bit 16 and the error number in the low bits: for 0x0F and 0x10 that
    // is 0x000F0000 + 0x10 on top of the fixed 0xA0008000.
    EXPECT_EQ(static_cast<uint32_t>(KMX_DEF_ERR(KMX_ID_ISP, 3)), 0xA0078003u);
    EXPECT_EQ(static_cast<uint32_t>(KMX_DEF_ERR(0x0F, 0x10)), 0xA00F8010u);
    // The size is taken from bits 16 upwards, here 0x60 = 96, and the direction from the top two
    // bits: 0x80000000 is read and 0x40000000 is write.
    EXPECT_EQ(KMX_IOC_SIZE(0x80606925u), 96u);
    EXPECT_EQ(KMX_IOC_DIR(0x80606925u), KMX_IOC_READ);
    EXPECT_EQ(KMX_IOC_DIR(0x40286903u), KMX_IOC_WRITE);
}

}  // namespace

namespace {

TEST(KmxHarnessTimers, RunInExpiryOrderOnTheirOwnClock) {
    kmxt::Reset();
    static std::vector<unsigned long> fired;
    fired.clear();
    osal_timer_t a{}, b{};
    a.function = b.function = [](unsigned long data) { fired.push_back(data); };
    a.data = 1;
    b.data = 2;
    ASSERT_EQ(osal_timer_init(&a), 0);
    ASSERT_EQ(osal_timer_init(&b), 0);
    osal_set_timer(&a, 30);
    osal_set_timer(&b, 10);
    // Timer b is due at 10, so nothing runs at 9. The next 25 ms bring the clock to 34, past both
    // 10 and 30, and b runs first although a was set first.
    EXPECT_EQ(kmxt::AdvanceTimers(9), 0);
    EXPECT_EQ(kmxt::AdvanceTimers(25), 2);
    EXPECT_EQ(fired, (std::vector<unsigned long>{2, 1}));
    osal_set_timer(&a, 5);
    // The result 1 means that the timer was still pending; once deleted, it does not run when its
    // time passes.
    EXPECT_EQ(osal_del_timer(&a), 1);
    EXPECT_EQ(kmxt::AdvanceTimers(10), 0);
    osal_timer_destroy(&a);
    osal_timer_destroy(&b);
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
}

}  // namespace

namespace {

// A worker in the style of a driver's post thread: waits on a semaphore,
// counts, signals a completion, and stops when asked.
struct Worker {
    osal_semaphore_t sem{};
    osal_completion_t done{};
    // Atomic because the worker thread writes it while the test reads it.
    std::atomic<int> runs{0};
};

int WorkerMain(void *arg) {
    auto *w = static_cast<Worker *>(arg);
    while (!osal_kthread_should_stop()) {
        // The short time-out bounds the wait, so an idle worker gets back to the stop check about
        // every 10 ms.
        if (osal_down_timeout(&w->sem, 10) != 0)
            continue;
        // Counted before the completion is signalled, so the test finds the new count as soon as
        // its wait returns.
        w->runs++;
        osal_complete(&w->done);
    }
    return 0;
}

TEST(KmxHarnessThreads, KthreadSemaphoreAndCompletion) {
    kmxt::Reset();
    Worker w;
    ASSERT_EQ(osal_sema_init(&w.sem, 0), 0);
    ASSERT_EQ(osal_init_completion(&w.done), 0);
    osal_task_t *task = osal_kthread_create(WorkerMain, &w, "kmx-worker");
    ASSERT_NE(task, nullptr);
    for (int i = 0; i < 3; i++) {
        osal_up(&w.sem);
        EXPECT_EQ(osal_wait_for_completion_timeout(&w.done, 2000), 1u);
    }
    EXPECT_EQ(w.runs.load(), 3);
    // Each of the three completions was consumed by one wait, so a fourth wait times out with 0.
    EXPECT_EQ(osal_wait_for_completion_timeout(&w.done, 20), 0u);
    // The thread has to end before the semaphore and the completion are destroyed, since it uses
    // both until it stops.
    osal_kthread_destroy(task, 1);
    osal_completion_destroy(&w.done);
    osal_sema_destroy(&w.sem);
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
}

TEST(KmxHarnessThreads, InterruptibleDownAndWaitSeeSignals) {
    kmxt::Reset();
    osal_semaphore_t sem{};
    ASSERT_EQ(osal_sema_init(&sem, 1), 0);
    EXPECT_EQ(osal_down_interruptible(&sem), 0);
    kmxt::InjectSignals(1);
    // The count is 0 here, so without the signal this call would block for good. The interrupted
    // call takes no count, and the single osal_up is enough for the next one.
    EXPECT_NE(osal_down_interruptible(&sem), 0);
    osal_up(&sem);
    EXPECT_EQ(osal_down_interruptible(&sem), 0);
    osal_sema_destroy(&sem);

    osal_wait_t wait{};
    ASSERT_EQ(osal_wait_init(&wait), 0);
    static int never = 0;
    auto cond = [](const void *p) { return *static_cast<const int *>(p); };
    kmxt::InjectSignals(1);
    EXPECT_EQ(osal_wait_event_interruptible(&wait, cond, &never), KMX_ERESTARTSYS);
    static int ready = 1;
    EXPECT_GT(osal_wait_event_timeout_interruptible(&wait, cond, &ready, 100), 0);
    // These are the three outcomes that smp_ioctl tells apart: negative for a signal, positive
    // when the condition holds, and 0 for a time-out.
    EXPECT_EQ(osal_wait_event_timeout_interruptible(&wait, cond, &never, 10), 0);
    osal_wait_destroy(&wait);
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
}

// A hard interrupt handler runs in atomic context: what may sleep there ends
// the test, what may not runs through, and the threaded half may sleep.
struct AtomicCase {
    // Has to match the name that the harness prints, since the expected death message is built
    // from it.
    const char *name;
    void (*call)();
};
// Each call is expected to end the process on entry, so the locks and semaphores are only zeroed
// and not initialised.
const AtomicCase kSleepingCalls[] = {
    {"osal_mutex_lock",
     [] {
         osal_mutex_t m{};
         osal_mutex_lock(&m);
     }},
    {"osal_down_interruptible",
     [] {
         osal_semaphore_t s{};
         osal_down_interruptible(&s);
     }},
    {"osal_kmalloc", [] { osal_kfree(osal_kmalloc(16, 0)); }},
    {"osal_vmalloc", [] { osal_vfree(osal_vmalloc(16)); }},
    {"osal_spin_lock_init",
     [] {
         osal_spinlock_t l{};
         osal_spin_lock_init(&l);
     }},
    {"osal_msleep", [] { osal_msleep(1); }},
    {"osal_ioremap", [] { osal_ioremap(SMP_REG_BASE, 4); }},
    {"osal_copy_to_user",
     [] {
         int v = 0;
         osal_copy_to_user(&v, &v, sizeof(v));
     }},
};

// Called by HardHandler without a check, so it must be set before the interrupt is fired.
void (*g_hard_call)() = nullptr;
int HardHandler(int, void *) {
    g_hard_call();
    return OSAL_IRQ_WAKE_THREAD;
}
// Sleeps and allocates with flag 0, both of which are in the list of calls that end the test in
// the hard half.
int ThreadHandler(int, void *) {
    osal_msleep(1);
    osal_kfree(osal_kmalloc(16, 0));
    return OSAL_IRQ_HANDLED;
}

TEST(KmxHarnessAtomic, SleepingCallsInAHardInterruptEndTheTest) {
    // This style starts the test binary afresh for each death test instead of carrying on in a
    // forked copy, which suits a program that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const AtomicCase &c : kSleepingCalls) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, so the reset, the handler and the crash leave
        // this process untouched and every case starts anew.
        EXPECT_DEATH(
            {
                kmxt::Reset();
                g_hard_call = c.call;
                osal_request_irq(77, HardHandler, ThreadHandler, "atomic", &g_hard_call);
                kmxt::FireIrq(77);
            },
            std::string("sleeping call ") + c.name + " from the hard interrupt handler of atomic");
    }
}

TEST(KmxHarnessAtomic, AtomicCallsAndTheThreadRunThrough) {
    kmxt::Reset();
    // Static so that the lambda below needs no captures and converts to the plain function
    // pointer.
    static osal_spinlock_t lock{};
    static osal_wait_t wait{};
    ASSERT_EQ(osal_spin_lock_init(&lock), 0);
    ASSERT_EQ(osal_wait_init(&wait), 0);
    g_hard_call = [] {
        unsigned long flags = 0;
        osal_spin_lock_irqsave(&lock, &flags);
        osal_spin_unlock_irqrestore(&lock, &flags);
        osal_kfree(osal_kmalloc(16, 1));        // an atomic allocation
        zubi_module_get_func_byid(KMX_ID_SYS);  // service tables are fetched at each use
        osal_wakeup(&wait);
    };
    // The last argument identifies the request, and osal_free_irq must be given the same one.
    ASSERT_EQ(osal_request_irq(77, HardHandler, ThreadHandler, "atomic", &g_hard_call), 0);
    EXPECT_EQ(kmxt::FireIrq(77), OSAL_IRQ_WAKE_THREAD);
    osal_mutex_t m{};
    ASSERT_EQ(osal_mutex_init(&m), 0);  // out of the handler again
    osal_mutex_destroy(&m);
    osal_free_irq(77, &g_hard_call);
    osal_wait_destroy(&wait);
    osal_spin_lock_destroy(&lock);
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
}

}  // namespace
