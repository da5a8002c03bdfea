/*
 * Drives the GPIO start-up and the reset key thread against fake sysfs files, with time replaced
 * by a counter. The thread sleeps through TestSleep, which counts polls and rewrites the key file
 * between them, so a press is scripted as a start poll and a length. Hooks for the Wi-Fi clear and
 * the prompt player record what the thread decides, and the tests compare those records. The hooks
 * and files must be in place before Init starts the thread, and Deinit must end it before they are
 * taken away.
 */
#include "ipc_cfg.h"
#include "ipc_gpio.h"
#include "ipc_prompt.h"
#include "ipc_system.h"

#include "test_support.h"

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const int kLines[] = {507, 508, 504, 502, 503, 500, 501};

// The key as the reset thread sees it: pressed from poll pressAt for
// pressFor polls (0: never), driven by the test clock between polls.
std::string g_keyFile;
// The counters are atomic because the reset thread changes them while the test thread reads them.
std::atomic<int> g_polls{0};
std::atomic<int> g_pressAt{0};
std::atomic<int> g_pressFor{0};
std::atomic<int> g_clears{0};
// Guards g_waits and g_prompts, which the reset thread appends to.
std::mutex g_mutex;
std::vector<unsigned> g_waits;
std::vector<std::string> g_prompts;
std::atomic<int> g_playResult{0};

// Stands in for the thread's sleep. A 100 ms sleep is a poll; other lengths are the pauses after
// prompts, which are noted and not slept.
void TestSleep(unsigned ms) {
    if (ms == 100) {
        int poll = ++g_polls;
        int at = g_pressAt, n = g_pressFor;
        // With a start of 4 and a length of 5, polls 4 to 8 see the key down.
        bool pressed = n > 0 && poll >= at && poll < at + n;
        ipctest::WriteFile(g_keyFile, pressed ? "1\n" : "0\n");
        // A poll takes about 0.2 ms instead of 100, so a five-second press passes quickly without
        // a busy loop.
        usleep(200);
    } else {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_waits.push_back(ms);
    }
}
int CountClear() {
    ++g_clears;
    return 0;
}
int RecordPrompt(const char *path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_prompts.push_back(path);
    return g_playResult;
}

std::string Logged(const std::function<void()> &fn) {
    ipctest::StdoutCapture cap;
    fn();
    return cap.Take();
}

bool WaitFor(const std::function<bool()> &cond) {
    return ipctest::WaitFor(cond, 30s);
}

// Looks for the thread by name among this process's tasks. The kernel ends the comm text with a
// newline, hence the one in the comparison.
bool ResetThreadAlive() {
    DIR *d = opendir("/proc/self/task");
    bool found = false;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::string comm = ipctest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
        found = found || comm == "ResetProc\n";
    }
    closedir(d);
    return found;
}

// Everything written to a sysfs control file, in order: a FIFO read while
// fn runs, as each write would otherwise overwrite the last.
std::string Written(const std::string &fifo, size_t expect, const std::function<void()> &fn) {
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened before fn runs, because opening a FIFO for writing blocks until a reader exists.
    // Non-blocking mode keeps this open from waiting for a writer in turn.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::string got;
    std::thread reader([&] {
        for (auto end = std::chrono::steady_clock::now() + 30s;
             got.size() < expect && std::chrono::steady_clock::now() < end;) {
            char buf[64];
            // Zero only means that no writer has the FIFO open just now. Each value may come from
            // its own open and close, so the loop goes on until the expected length or the
            // deadline.
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    fn();
    reader.join();
    close(fd);
    // A FIFO left behind would block the next writer.
    unlink(fifo.c_str());
    ipctest::WriteFile(fifo, "");
    return got;
}

class GpioTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int line : kLines) {
            std::string dir = root_("/sys/class/gpio/gpio" + std::to_string(line));
            ipctest::MakeDirs(dir);
            ipctest::WriteFile(dir + "/direction", "");
            // The "x" is a marker: a "0" found later must have been written by Init.
            ipctest::WriteFile(dir + "/value", "x");
        }
        ipctest::WriteFile(root_("/sys/class/gpio/export"), "");
        ipctest::WriteFile(root_("/sys/class/gpio/unexport"), "");
        g_keyFile = root_("/sys/class/gpio/gpio504/value");
        ipctest::WriteFile(g_keyFile, "0\n");
        // No reset thread runs here, since the previous TearDown ended it, so the plain vectors
        // below can be cleared without the lock.
        g_polls = 0;
        g_pressAt = 0;
        g_pressFor = 0;
        g_clears = 0;
        g_playResult = 0;
        g_waits.clear();
        g_prompts.clear();
        IPC_SYSTEM_ResetFlags();
        IPC_GPIO_SetSleep(TestSleep);
        IPC_GPIO_SetClearWifiHook(CountClear);
        IPC_PROMPT_SetPlayer(RecordPrompt);
    }
    void TearDown() override {
        // Stops the thread first, as it may still call the hooks and read files under root_.
        IPC_GPIO_Deinit();
        IPC_GPIO_SetSleep(nullptr);
        IPC_GPIO_SetClearWifiHook(nullptr);
        IPC_PROMPT_SetPlayer(nullptr);
    }
    // Presses the key for the given number of polls and waits until the
    // thread has seen it released for a while.
    void Press(int polls) {
        // Starts a few polls ahead so the press is seen from its first poll. At poll 10, a press
        // of 5 covers polls 13 to 17, and the wait ends after poll 23.
        int at = g_polls + 3;
        g_pressAt = at;
        g_pressFor = polls;
        ASSERT_TRUE(WaitFor([&] { return g_polls > at + polls + 5; }));
    }
    ipctest::TempRoot root_;
};

TEST_F(GpioTest, InitClaimsTheLinesInOrderAndDeinitReleasesThem) {
    std::string exported =
        Written(root_("/sys/class/gpio/export"), 21, [] { EXPECT_EQ(IPC_GPIO_Init(), 0); });
    EXPECT_EQ(exported, "507508504502503500501");
    for (int line : kLines) {
        std::string dir = root_("/sys/class/gpio/gpio" + std::to_string(line));
        SCOPED_TRACE(line);
        EXPECT_EQ(ipctest::ReadFile(dir + "/direction"), line == 504 ? "in" : "out");
        // The key is an input, so its value is left alone.
        if (line != 504) {
            EXPECT_EQ(ipctest::ReadFile(dir + "/value"), "0");
        }
    }
    EXPECT_TRUE(WaitFor(ResetThreadAlive));
    std::string released =
        Written(root_("/sys/class/gpio/unexport"), 21, [] { EXPECT_EQ(IPC_GPIO_Deinit(), 0); });
    EXPECT_EQ(released, "507508504502503500501");
    // Checked without waiting, because Deinit must not return before the thread has ended.
    EXPECT_FALSE(ResetThreadAlive());
}

TEST_F(GpioTest, SecondInitAndDeinitWithoutInitOnlyLog) {
    std::string out = Logged([] { EXPECT_EQ(IPC_GPIO_Deinit(), -1); });
    EXPECT_NE(out.find("gpio not init\n"), std::string::npos) << out;
    ASSERT_EQ(IPC_GPIO_Init(), 0);
    // A repeated Init succeeds, unlike a Deinit with nothing to stop.
    out = Logged([] { EXPECT_EQ(IPC_GPIO_Init(), 0); });
    EXPECT_NE(out.find("gpio already init\n"), std::string::npos) << out;
    EXPECT_EQ(IPC_GPIO_Deinit(), 0);
    EXPECT_FALSE(ResetThreadAlive());
    // Started again after a stop, one thread polls: a press counts once.
    ASSERT_EQ(IPC_GPIO_Init(), 0);
    Press(10);
    EXPECT_EQ(g_clears.load(), 1);
}

TEST_F(GpioTest, MissingLinesStillStartTheThread) {
    ipctest::Shell("rm -rf '" + root_("/sys") + "'");
    std::string out = Logged([] { EXPECT_EQ(IPC_GPIO_Init(), 0); });
    EXPECT_NE(out.find("open /sys/class/gpio/export error\n"), std::string::npos) << out;
    // An unreadable key is neither pressed nor released.
    EXPECT_TRUE(WaitFor([] { return g_polls > 60; }));
    EXPECT_EQ(g_clears.load(), 0);
    EXPECT_EQ(IPC_SYSTEM_WipeRequested(), 0);
    EXPECT_EQ(IPC_GPIO_Deinit(), 0);
    EXPECT_FALSE(ResetThreadAlive());
}

// Polls are 100 ms apart: n polls held is a press of n / 10 seconds.
TEST_F(GpioTest, ShortPressesClearWifiOnlyBetweenHalfASecondAndOnePointFour) {
    // The rows sit on both sides of each limit: 4 and 5 polls, 14 and 15, and 49 as the longest
    // press short of the five-second reset.
    struct Case {
        int polls;
        int clears;
    } cases[] = {{1, 0}, {4, 0}, {5, 1}, {10, 1}, {14, 1}, {15, 0}, {30, 0}, {49, 0}};
    ASSERT_EQ(IPC_GPIO_Init(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.polls);
        g_clears = 0;
        Press(c.polls);
        EXPECT_EQ(g_clears.load(), c.clears);
        EXPECT_EQ(IPC_SYSTEM_WipeRequested(), 0);
    }
    // Short presses leave the thread running for the next one.
    EXPECT_TRUE(ResetThreadAlive());
}

// Adds a configuration changed from its defaults, so that a restore can be seen.
class GpioLongPressTest : public GpioTest {
protected:
    void SetUp() override {
        GpioTest::SetUp();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_CFG_GetParam(0, 2, 0, &defaults_), 0);
        // The enable flag is inverted, so it differs from the default whichever way that is set.
        IPC_CFG_REBOOT_S changed = {defaults_.u32Enable ? 0u : 1u, 3, 1234};
        ASSERT_EQ(IPC_CFG_SetParam(0, 2, 0, &changed), 0);
    }
    void TearDown() override {
        // The thread can touch the configuration, so it is stopped before the configuration is
        // closed.
        GpioTest::TearDown();
        IPC_CFG_UnInit();
    }
    IPC_CFG_REBOOT_S defaults_{};
};

TEST_F(GpioLongPressTest, FiveSecondsHeldRestoresAndAsksForRebootWithWipe) {
    ASSERT_EQ(IPC_GPIO_Init(), 0);
    // Held on after the sequence started: it still runs once.
    g_pressAt = g_polls + 3;
    // Far longer than needed, so the key is still down while the sequence runs.
    g_pressFor = 1000;
    ASSERT_TRUE(WaitFor([] { return IPC_SYSTEM_WipeRequested() == 1; }));
    // The sequence starts on the fiftieth pressed poll, the first being g_pressAt itself, and no
    // poll follows it.
    EXPECT_EQ(g_polls.load(), g_pressAt + 49);
    EXPECT_EQ(g_clears.load(), 0);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_prompts, (std::vector<std::string>{"/sound/start_reset.wav", "/sound/reset_success.wav",
                                                       "/sound/reboot_device.wav"}));
        // One pause per prompt, in the same order as the prompts.
        EXPECT_EQ(g_waits, (std::vector<unsigned>{3000, 2000, 2000}));
    }
    IPC_CFG_REBOOT_S now{};
    ASSERT_EQ(IPC_CFG_GetParam(0, 2, 0, &now), 0);
    EXPECT_EQ(now.u32Enable, defaults_.u32Enable);
    EXPECT_EQ(now.u32Clock, defaults_.u32Clock);
    // The thread ends by itself after the request.
    EXPECT_TRUE(WaitFor([] { return !ResetThreadAlive(); }));
}

TEST_F(GpioLongPressTest, RefusedPromptsAreNotWaitedFor) {
    // Set before the press, so the player refuses the first prompt too. The sequence still tries
    // the three prompts and makes the request.
    g_playResult = -1;
    ASSERT_EQ(IPC_GPIO_Init(), 0);
    g_pressAt = g_polls + 3;
    g_pressFor = 50;
    ASSERT_TRUE(WaitFor([] { return IPC_SYSTEM_WipeRequested() == 1; }));
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_EQ(g_prompts.size(), 3u);
    EXPECT_TRUE(g_waits.empty());
}

}  // namespace
