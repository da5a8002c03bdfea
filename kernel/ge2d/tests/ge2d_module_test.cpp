// Module bring-up and tear-down, the framework records, the proc file and
// the exported function table.
#include <atomic>
#include <thread>

#include "ge2d_fixture.h"

namespace ge2dt {
namespace {

// Fixture for loading and unloading the module. Tests that expect a working device go through the
// base class's Load(), while those that expect a failed or skipped probe call kmxt::Load
// themselves, because they must look at the state a broken bring-up leaves. ExpectProbeFails does
// one such load, check and unload, so it can be called repeatedly within one test.
class Ge2dModuleTest : public Ge2dTest {
protected:
    // A failed probe leaves the driver registered but nothing of the device.
    void ExpectProbeFails(const char *log) {
        // Loading returns 0 even though the probe fails, so the return value cannot show the
        // failure. The log text and the absent registrations have to.
        ASSERT_EQ(kmxt::Load("kmx_ge2d"), 0);
        // The message ties the failure to one step of the bring-up; a probe that broke off
        // somewhere else would not satisfy the caller.
        EXPECT_TRUE(kmxt::LogContains(log)) << log;
        EXPECT_FALSE(kmxt::DeviceRegistered("ge2d"));
        EXPECT_FALSE(kmxt::ModuleRegistered(KMX_ID_GE2D));
        EXPECT_FALSE(kmxt::IrqRequested(kIrq));
        // The driver itself is still registered here, so objects can be counted as leaked only
        // after the unload.
        kmxt::Unload("kmx_ge2d");
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    }
};

TEST_F(Ge2dModuleTest, LoadRegistersEverythingAndUnloadLeavesNothing) {
    Load();
    EXPECT_TRUE(kmxt::DeviceRegistered("ge2d"));
    EXPECT_TRUE(kmxt::ModuleRegistered(KMX_ID_GE2D));
    EXPECT_EQ(kmxt::ModuleVersion(KMX_ID_GE2D), 20210827);
    EXPECT_TRUE(kmxt::IrqRequested(kIrq));
    EXPECT_TRUE(kmxt::ProcExists("ge2d"));
    EXPECT_TRUE(kmxt::LogContains("ge2d clock is 667 MHZ"));
    // Powered on: soft reset done, power bit 8 clear again.
    EXPECT_GE(model_.Resets(), 1);
    EXPECT_EQ(PowerWord() & 0x100, 0);
    Unload();
    EXPECT_FALSE(kmxt::DeviceRegistered("ge2d"));
    EXPECT_FALSE(kmxt::ModuleRegistered(KMX_ID_GE2D));
    EXPECT_FALSE(kmxt::IrqRequested(kIrq));
    EXPECT_FALSE(kmxt::ProcExists("ge2d"));
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
    EXPECT_EQ(kmxt::DevmMappings(), 0);
    // A second load works the same.
    Load();
    EXPECT_TRUE(kmxt::DeviceRegistered("ge2d"));
}

// Each case sets one limit outside its range: 401 jobs, 801 tasks, then 0 and -1. All four must
// stop the bring-up with the same message.
TEST_F(Ge2dModuleTest, BadLimitsFailTheInitAndLeaveNothing) {
    struct Case {
        const char *param;
        int value;
    } cases[] = {{"max_ge2d_job", 401}, {"max_ge2d_task", 801}, {"max_ge2d_job", 0}, {"max_ge2d_task", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.param) + "=" + std::to_string(c.value));
        // The cases look for identical text, so a message left from the previous case would let
        // this one pass without failing.
        kmxt::ClearLog();
        ASSERT_TRUE(kmxt::SetParam("kmx_ge2d", c.param, c.value));
        ExpectProbeFails("ge2d init buffer fail");
        // Puts back 200, the value the proc file shows when nothing is set, so that the next case
        // has a single bad parameter.
        kmxt::SetParam("kmx_ge2d", c.param, 200);
    }
}

// Every allocation of the bring-up failing in turn unwinds completely.
TEST_F(Ge2dModuleTest, EveryFailedAllocationUnwinds) {
    ASSERT_TRUE(kmxt::SetParam("kmx_ge2d", "max_ge2d_job", 4));
    int failed = 0;
    // n is the position of the allocation made to fail, counted from 1. If the bring-up needed 10
    // allocations, n = 1 to 10 would fail and n = 11 would bring the device up and end the loop
    // with failed at 10.
    for (int n = 1; n < 40; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        kmxt::FailAllocAt(n);
        ASSERT_EQ(kmxt::Load("kmx_ge2d"), 0);
        // Must be read before the unload, which removes the device whether or not the probe
        // succeeded.
        bool up = kmxt::DeviceRegistered("ge2d");
        // Disarms the hook. On the pass where n lies beyond the last allocation the failure is
        // still pending and could otherwise hit later code.
        kmxt::FailAllocAt(0);
        kmxt::Unload("kmx_ge2d");
        EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
        EXPECT_FALSE(kmxt::ModuleRegistered(KMX_ID_GE2D));
        if (up)
            break;  // past the last allocation
        failed++;
    }
    // Guards against an empty run: if the hook had no effect, the first pass would break out with
    // failed at 0 and nothing would have been tested.
    EXPECT_GT(failed, 8);
    // Memory requests have their own failure hook; failing the first or the second must stop the
    // probe with the same message.
    for (int n = 1; n <= 2; n++) {
        kmxt::FailMemAllocAt(n);
        ExpectProbeFails("ge2d request memory");
    }
}

TEST_F(Ge2dModuleTest, NoInterruptOrPowerWordFailsTheInit) {
    // Drops the platform the fixture set up, so it can be rebuilt by hand without an interrupt and
    // without the power word.
    kmxt::Reset();
    kmxt::AddDtNode("ge2d", "corvane, kmp-ge2d-vyn");
    kmxt::AddDtResource("ge2d", "ge2d", kRegPhys, kRegSize);
    // The fixture reaches the registers through regs_, which therefore has to follow the bank
    // created after the reset.
    regs_ = &kmxt::AddRegBank(kRegPhys, kRegSize);
    ExpectProbeFails("get ge2d irq resource error");
    // With the interrupt present the probe gets one step further and fails at the mapping instead,
    // which also fixes the order of the two steps.
    kmxt::AddDtIrq("ge2d", "ge2d", static_cast<int>(kIrq));  // still no power word bank
    ExpectProbeFails("rmmap failed");
}

TEST_F(Ge2dModuleTest, OtherCompatibleIsNotProbed) {
    kmxt::Reset();
    kmxt::AddDtNode("ge2d", "corvane, kmp-ge2d-other");
    ASSERT_EQ(kmxt::Load("kmx_ge2d"), 0);
    EXPECT_FALSE(kmxt::DeviceRegistered("ge2d"));
    kmxt::Unload("kmx_ge2d");
    EXPECT_EQ(kmxt::LiveObjects(), 0);
}

TEST_F(Ge2dModuleTest, ProcShowsBannerAndCounts) {
    Load();
    std::string text = kmxt::ProcRead("ge2d");
    EXPECT_NE(text.find("[GE2D]"), std::string::npos);
    EXPECT_NE(text.find("-------- GE2D INFO -------\n"), std::string::npos);
    EXPECT_NE(text.find(" MaxJobCnt FreeJobCnt CreateJobCnt BusyJobCnt UsedJobCnt\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("       200,        200,          0,          0,          0\n"), std::string::npos)
        << text;
    // The line break right after the third number tells this row from the job row above, which
    // starts with the same two numbers but goes on to five columns.
    EXPECT_NE(text.find("       200,        200,          0\n"), std::string::npos) << text;

    Surface d = NewSurface(40, 16, 2);
    ge2d_quick_fill_arg a = FillRecord(Begin(), d, Rect(0, 0, 16, 2), 0);
    ASSERT_EQ(Io(GE2D_IOC_QUICK_FILL, &a), 0);
    text = kmxt::ProcRead("ge2d");
    // The open job has moved from free to created, 200 = 199 + 1, and its single fill has taken
    // one entry from the second row as well.
    EXPECT_NE(text.find("       200,        199,          1,          0,          0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("       200,        199,          0\n"), std::string::npos) << text;
    ASSERT_EQ(EndBlock(a.handle), 0);
    // BeginCnt JobEnd UsedCnt JobERR once the release thread gave the job back.
    for (int i = 0; i < 2000 && kmxt::ProcRead("ge2d").find(
                                    "         1,          1,          1,          0\n") == std::string::npos;
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The poll gives up silently after 2000 rounds of 5 ms, about 10 s, so the text is read once
    // more and checked here.
    text = kmxt::ProcRead("ge2d");
    EXPECT_NE(text.find("         1,          1,          1,          0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("       200,        200,          0,          0,          0\n"), std::string::npos)
        << text;
}

TEST_F(Ge2dModuleTest, QueryStateShowsAnIoctlInFlight) {
    Load();
    int state = 0;
    ASSERT_EQ(kmxt::ModuleQueryState(KMX_ID_GE2D, &state), 0);
    EXPECT_EQ(state, 17);
    Surface d = NewSurface(40, 16, 2);
    ge2d_quick_fill_arg a = FillRecord(Begin(), d, Rect(0, 0, 16, 2), 0);
    ASSERT_EQ(Io(GE2D_IOC_QUICK_FILL, &a), 0);
    // Holding the engine keeps the ioctl below from returning, which gives the poll a lasting
    // state to observe.
    model_.Hold(true);
    std::atomic<long> ret{1};
    std::thread t([&] { ret = EndBlock(a.handle); });
    bool busy = false;
    // The thread may not have entered its ioctl yet, so the state is polled for up to 5000 rounds
    // of 1 ms. It reads 17 with no call running and 34 during one.
    for (int i = 0; i < 5000 && !busy; i++) {
        kmxt::ModuleQueryState(KMX_ID_GE2D, &state);
        busy = state == 34;
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(busy);
    // Has to come before the join, since the thread cannot return while the engine is held.
    model_.Release();
    t.join();
    EXPECT_EQ(ret, 0);
    kmxt::ModuleQueryState(KMX_ID_GE2D, &state);
    EXPECT_EQ(state, 17);
}

// The exported end_job takes a plain function pointer, which cannot capture test variables, so the
// callback reports through these globals.
int g_callbacks;
uint8_t g_cb_data[GE2D_CB_DATA_SIZE];
void Callback(void *data) {
    std::memcpy(g_cb_data, data, sizeof(g_cb_data));
    g_callbacks++;
}

TEST_F(Ge2dModuleTest, ExportedTableRunsJobsForOtherModules) {
    Load();
    auto *f = static_cast<ge2d_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_GE2D));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->reserved7, nullptr);
    EXPECT_EQ(f->get_max_job_num(), 200);
    EXPECT_EQ(f->get_max_task_num(), 200);
    Surface d = NewSurface(40, 16, 2);
    u64 h = 0;
    ASSERT_EQ(f->begin_job(&h), 0);
    ge2d_quick_fill_arg a = FillRecord(h, d, Rect(0, 0, 16, 2), 0x7F000000);
    ASSERT_EQ(f->quick_fill(&a), 0);
    uint8_t data[GE2D_CB_DATA_SIZE];
    // Byte i holds i + 3, so byte 0 is 3 and byte 119 is 122; checking both shows that the copy
    // reached that far with its order intact.
    for (size_t i = 0; i < sizeof(data); i++)
        data[i] = static_cast<uint8_t>(i + 3);
    g_callbacks = 0;
    ASSERT_EQ(f->end_job(h, Callback, data), 0);
    std::memset(data, 0, sizeof(data));  // the job keeps its own copy
    // The interrupt only tells that the engine has finished. The callback may run later, hence the
    // separate poll of up to 2000 rounds of 2 ms.
    ASSERT_TRUE(model_.WaitInterrupts(1));
    for (int i = 0; i < 2000 && g_callbacks == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(g_cb_data[0], 3);
    EXPECT_EQ(g_cb_data[119], 122);
    // Format 40 stores one byte per pixel, taken from the top byte of the fill colour 0x7F000000.
    EXPECT_EQ(*d.At(3, 1, 1), 0x7F);
}

// rmmod with "ge2d" open is refused and the open file is still served;
// once it is closed, a caller blocked through the exported table (which no
// file pins) is woken and has left before the jobs are freed.
TEST_F(Ge2dModuleTest, UnloadWaitsForNoOpenFileAndWakesBlockedCallers) {
    Load();
    // -16 is -EBUSY: the file opened by the fixture is still there, so the unload must change
    // nothing.
    EXPECT_EQ(kmxt::Unload("kmx_ge2d"), -16);
    EXPECT_TRUE(kmxt::DeviceRegistered("ge2d"));
    auto *funcs = static_cast<ge2d_export_funcs *>(kmxt::ModuleFuncs(KMX_ID_GE2D));
    ASSERT_NE(funcs, nullptr);
    Surface dst = NewSurface(40, 16, 2);
    const uint64_t h = Begin();
    ge2d_quick_fill_arg fill = FillRecord(h, dst, Rect(0, 0, 16, 2), 0x10000000u);
    ASSERT_EQ(Io(GE2D_IOC_QUICK_FILL, &fill), 0);
    model_.Hold(true);  // the job never finishes
    std::atomic<int> ret{1};
    std::atomic<bool> inside{false};
    std::thread caller([&] {
        inside = true;
        ret = funcs->end_job_block(h, nullptr, nullptr);
    });
    // The flag only proves that the thread has started, so a short sleep follows to let it get
    // from there into the blocking call.
    while (!inside)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its wait
    kmxt::Release(fd_);
    fd_ = -1;
    EXPECT_EQ(kmxt::Unload("kmx_ge2d"), 0);
    // Tells the fixture that the module is already gone, just as fd_ = -1 tells it that the file
    // is closed.
    loaded_ = false;
    // The engine is still held, so this join can only return because the unload woke the caller.
    caller.join();
    EXPECT_EQ(ret.load(), kErrBusy);
    EXPECT_FALSE(kmxt::DeviceRegistered("ge2d"));
    // The surfaces belong to the test and go first, so that the count covers only what the driver
    // left.
    FreeSurfaces();
    EXPECT_EQ(kmxt::LiveObjects(), 0) << kmxt::LiveObjectReport();
}

}  // namespace
}  // namespace ge2dt
