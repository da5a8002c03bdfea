/*
 * Runs the automatic reboot with a fake clock and a counting hook in place of a real reboot, and
 * checks when it asks for one. Each test sets g_clock, stores a reboot record through the
 * configuration, sleeps for longer than one cycle and then reads g_requests. Both globals are
 * atomics because the module works in the background while the test thread changes the clock and
 * reads the count.
 */
#include "ipc_auto_reboot.h"
#include "ipc_cfg.h"

#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::atomic<time_t> g_clock{0};
std::atomic<int> g_requests{0};
time_t FakeNow() {
    return g_clock.load();
}
void CountReboot() {
    ++g_requests;
}

// 2026-12-16 is a Wednesday (weekday 3).
time_t At(int day, int hour, int min, int sec) {
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    // timegm reads the fields as UTC, which matches the TZ set in SetUp. At(16, 3, 0, 0) is 3 *
    // 3600 = 10800 seconds past midnight, the clock value used in the cases.
    return timegm(&t);
}

class AutoRebootTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        g_requests = 0;
        // The fakes go in before Init, so the module starts with them in place.
        IPC_AUTO_REBOOT_SetClock(FakeNow);
        IPC_AUTO_REBOOT_SetRebootHook(CountReboot);
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_AUTO_REBOOT_Init(), 0);
    }
    void TearDown() override {
        IPC_AUTO_REBOOT_Deinit();
        IPC_CFG_UnInit();
        IPC_AUTO_REBOOT_SetClock(nullptr);
        IPC_AUTO_REBOOT_SetRebootHook(nullptr);
    }
    int Set(unsigned enable, unsigned week, unsigned clock) {
        IPC_CFG_REBOOT_S r = {enable, week, clock};
        return IPC_CFG_SetParam(0, 2, 0, &r);
    }
    ipctest::TempRoot root_;
};

TEST_F(AutoRebootTest, RebootsOnlyAtTheSetSecondOfTheRightDay) {
    struct {
        unsigned week, clock;
        time_t now;
        bool due;
    } cases[] = {
        {7, 10800, At(16, 2, 59, 59), false}, {7, 10800, At(16, 3, 0, 0), true},
        {7, 10800, At(16, 3, 0, 1), false},   {3, 10800, At(15, 3, 0, 0), false},  // Tuesday
        {3, 10800, At(16, 3, 0, 0), true},                                         // Wednesday
        {0, 0, At(20, 0, 0, 0), true},                                             // Sunday midnight
        {6, 86399, At(19, 23, 59, 59), true},
    };
    for (const auto &c : cases) {
        // A due reboot keeps asking after its second has passed, so a fresh Init is needed to keep
        // one case's result out of the next.
        IPC_AUTO_REBOOT_Deinit();
        g_requests = 0;
        g_clock = c.now;
        ASSERT_EQ(IPC_AUTO_REBOOT_Init(), 0);
        ASSERT_EQ(Set(1, c.week, c.clock), 0);
        std::this_thread::sleep_for(1200ms);  // more than one 900 ms cycle
        EXPECT_EQ(g_requests.load() > 0, c.due) << "week " << c.week << " clock " << c.clock;
        // Switched off so that the next Init does not find this case's record still enabled.
        ASSERT_EQ(Set(0, c.week, c.clock), 0);
    }
}

TEST_F(AutoRebootTest, OnceDueItAsksAgainOnEveryCycle) {
    g_clock = At(16, 3, 0, 0);
    ASSERT_EQ(Set(1, 7, 10800), 0);
    std::this_thread::sleep_for(300ms);
    g_clock = At(16, 3, 0, 5);  // the clock moved past the second: still due
    std::this_thread::sleep_for(2000ms);
    // 2000 ms holds two full 900 ms cycles, hence at least two requests.
    EXPECT_GE(g_requests.load(), 2);
}

TEST_F(AutoRebootTest, DisabledNeverReboots) {
    g_clock = At(16, 0, 0, 0);
    EXPECT_EQ(Set(0, 7, 0), 0);  // unchanged from the defaults: reported as success
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(g_requests.load(), 0);
}

}  // namespace
