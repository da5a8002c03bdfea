/*
 * Checks the CPU and memory figures that a background task computes from two proc-style files. The
 * fixture points the task at files it writes itself, and each test starts the task with Init and
 * reads results through GetUsage. Figures are in hundredths of a percent, so 10000 means fully
 * used. The CPU figure comes from the difference between two samples, so a test must let the first
 * sample happen before it changes the counters.
 */
#include "ipc_dev_info.h"

#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

class DevInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        stat_ = root_("/stat");
        mem_ = root_("/meminfo");
        // The paths are set before Init, so the task's first sample already reads the test's
        // files.
        IPC_DEV_INFO_SetSources(stat_.c_str(), mem_.c_str());
    }
    void TearDown() override {
        // The task is stopped before its paths change; null paths restore the real proc files.
        IPC_DEV_INFO_Deinit();
        IPC_DEV_INFO_SetSources(nullptr, nullptr);
    }
    void Stat(unsigned user, unsigned idle) {
        char line[128];
        // The user count is the first number and the idle count the fourth. The cpu0 line is there
        // to show that the total line alone is used.
        snprintf(line, sizeof line, "cpu  %u 0 0 %u 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7\n", user, idle);
        ipctest::WriteFile(stat_, line);
    }
    void Mem(unsigned long total, unsigned long freeKb) {
        // MemAvailable is a decoy: 1000 total with 250 free must give 7500, while using the 1 kB
        // would give 9990.
        ipctest::WriteFile(mem_, "MemTotal:       " + std::to_string(total) + " kB\nMemFree:        " +
                                     std::to_string(freeKb) + " kB\nMemAvailable:   1 kB\n");
    }
    static void Usage(unsigned *cpu, unsigned *mem) { IPC_DEV_INFO_GetUsage(cpu, mem); }
    // A figure holds for one 300 ms cycle (the next interval without new
    // ticks reads 0), so poll for it rather than sleep past it.
    static bool SeeCpu(unsigned expect) {
        // Five cycles of 300 ms, enough for a loaded machine.
        auto deadline = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < deadline) {
            unsigned cpu, mem;
            IPC_DEV_INFO_GetUsage(&cpu, &mem);
            if (cpu == expect)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    ipctest::TempRoot root_;
    std::string stat_, mem_;
};

TEST_F(DevInfoTest, ZeroUntilTheFirstCycleThenFiguresOfTheInterval) {
    Stat(100, 100);
    Mem(1000, 250);
    ASSERT_EQ(IPC_DEV_INFO_Init(), 0);
    EXPECT_EQ(IPC_DEV_INFO_Init(), 0);  // second call: nothing more
    // Started at 1, so the zeros below must have been written by the call.
    unsigned cpu = 1, mem = 1;
    Usage(&cpu, &mem);
    EXPECT_EQ(cpu, 0u);
    EXPECT_EQ(mem, 0u);
    std::this_thread::sleep_for(100ms);  // the task's first sample, taken as it starts
    struct {
        // The expected value is busy ticks over all new ticks: +1 user and +3 idle give 1 / 4, or
        // 2500.
        unsigned dUser, dIdle, expect;
    } cases[] = {{50, 50, 5000}, {40, 0, 10000}, {1, 3, 2500}, {0, 80, 0}, {7, 0, 10000}};
    unsigned user = 100, idle = 100;
    for (const auto &c : cases) {
        user += c.dUser;
        idle += c.dIdle;
        Stat(user, idle);
        EXPECT_TRUE(SeeCpu(c.expect)) << "user +" << c.dUser << " idle +" << c.dIdle;
        Usage(&cpu, &mem);
        EXPECT_EQ(mem, 7500u);
    }
}

TEST_F(DevInfoTest, UnreadableFilesKeepTheLastValues) {
    Stat(10, 10);
    Mem(2000, 1000);
    ASSERT_EQ(IPC_DEV_INFO_Init(), 0);
    std::this_thread::sleep_for(100ms);
    Stat(20, 20);
    ASSERT_TRUE(SeeCpu(5000));
    // Removed straight after the figure appears, as one more cycle on the unchanged file would
    // publish 0.
    unlink(stat_.c_str());
    unlink(mem_.c_str());
    // Long enough for at least two further cycles to fail.
    std::this_thread::sleep_for(700ms);
    unsigned cpu, mem;
    Usage(&cpu, &mem);
    EXPECT_EQ(cpu, 5000u);
    EXPECT_EQ(mem, 5000u);
}

TEST_F(DevInfoTest, StopReturnsWithinACycle) {
    Stat(1, 1);
    Mem(1, 1);
    ASSERT_EQ(IPC_DEV_INFO_Init(), 0);
    auto start = std::chrono::steady_clock::now();
    IPC_DEV_INFO_Deinit();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

unsigned long MemField(const std::string &text, const std::string &key) {
    auto at = text.find(key);
    // stoul skips the padding after the key and stops at " kB". A missing key gives 0.
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + key.size()));
}

TEST_F(DevInfoTest, AgreesWithTheRealProcFiles) {
    IPC_DEV_INFO_SetSources(nullptr, nullptr);
    ASSERT_EQ(IPC_DEV_INFO_Init(), 0);
    std::this_thread::sleep_for(700ms);
    unsigned cpu, mem;
    Usage(&cpu, &mem);
    std::string info = ipctest::ReadFile("/proc/meminfo");
    unsigned long total = MemField(info, "MemTotal:"), freeKb = MemField(info, "MemFree:");
    ASSERT_GT(total, 0u);
    double expect = 10000.0 - freeKb * 10000.0 / total;
    // Allows two percentage points, because free memory moves between the task's sample and this
    // read.
    EXPECT_NEAR(mem, expect, 200.0);
    EXPECT_LE(cpu, 10000u);
}

}  // namespace
