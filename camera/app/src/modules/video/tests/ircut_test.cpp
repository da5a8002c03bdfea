// IR-cut day/night on the simulated media library: the "IrCut" thread's
// decisions are read back from the GPIO lines it drives (each value file is
// a FIFO, so every pulse is seen) and from the calibration sets it loads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "ipc_video_ircut.h"
#include "video_fixture.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

// Runs the day/night switch as a real thread and judges it by what it writes to four GPIO lines,
// by its status and by the calibration sets it loads. The recorder puts a FIFO in place of each
// line's value file and collects the bytes, so a test can compare a line's whole history with a
// string such as "1010". Light level and time of day are inputs the tests set themselves, through
// a file and a replaced clock. The recorder has to exist before the switch starts and outlive its
// stop, which the fixture's set-up and tear-down see to.
constexpr int kLines[] = {502, 503, 507, 508};

// Every value written to the four lines, in order per line.
class GpioRecorder {
public:
    explicit GpioRecorder(const ipctest::TempRoot &root) {
        for (int gpio : kLines) {
            std::string dir = root("/sys/class/gpio/gpio" + std::to_string(gpio));
            ipctest::MakeDirs(dir);
            std::string path = dir + "/value";
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
            // Held open for reading, so the writer never blocks and nothing is lost.
            fds_[gpio] = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_GE(fds_[gpio], 0) << path;
        }
        // Started last, when the descriptor map is complete; the map does not change afterwards.
        // Regular draining keeps the FIFOs from filling up.
        thread_ = std::thread([this] {
            while (!stop_) {
                Drain();
                std::this_thread::sleep_for(1ms);
            }
            Drain();
        });
    }
    // The thread must be joined before the descriptors are closed, as it may still be reading from
    // them.
    ~GpioRecorder() {
        stop_ = true;
        thread_.join();
        for (auto &kv : fds_)
            close(kv.second);
    }
    // Drains first, so bytes written just before the call are included. A line that was never
    // written gives an empty string, which is how the tests state that it stayed untouched.
    std::string Values(int gpio) {
        Drain();
        std::lock_guard<std::mutex> g(mu_);
        return values_[gpio];
    }
    // Waits until each line's values are as wanted; false after a generous bound.
    bool WaitFor(const std::map<int, std::string> &want) {
        // The bound is 600 x 50 ms, or 30 seconds. The match is exact and values are only
        // appended, so a surplus pulse makes the wait fail.
        for (int i = 0; i < 600; i++) {
            bool all = true;
            for (const auto &kv : want)
                all = all && Values(kv.first) == kv.second;
            if (all)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string Describe() {
        std::string s;
        for (int gpio : kLines)
            s += std::to_string(gpio) + "=\"" + Values(gpio) + "\" ";
        return s;
    }
    void Clear() {
        Drain();
        std::lock_guard<std::mutex> g(mu_);
        values_.clear();
    }

private:
    void Drain() {
        // The background thread and the test's own calls both drain; the lock keeps a line's bytes
        // in the order written.
        std::lock_guard<std::mutex> g(mu_);
        for (auto &kv : fds_) {
            char buf[64];
            ssize_t n;
            // The read ends with 0 when no writer has the FIFO open, or with -1 when one has but
            // there is no data.
            while ((n = read(kv.second, buf, sizeof buf)) > 0)
                values_[kv.first].append(buf, static_cast<size_t>(n));
        }
    }
    std::map<int, int> fds_;
    std::map<int, std::string> values_;
    std::mutex mu_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Seconds since midnight. Atomic because the test changes it while the switch's thread reads it
// through FakeClock.
std::atomic<int> g_secondOfDay{0};
int FakeClock() {
    return g_secondOfDay;
}

class Ircut : public videotest::VideoPipeline {
protected:
    std::unique_ptr<GpioRecorder> gpio;
    // Refers into the configuration passed to IPC_IRCUT_Init, so a test sets its mode here before
    // calling Start.
    IPC_CFG_IMAGE_S &image = video.astImage[0];

    void SetUp() override {
        VideoPipeline::SetUp();
        // The FIFOs must be in place before the switch starts, or its first pulse would be missed.
        gpio = std::make_unique<GpioRecorder>(root);
        // Night from 19:00 (68400 s) to 07:00 (25200 s), a period that crosses midnight.
        image.u32DayToNight = 68400;
        image.u32NightToDay = 25200;
        IPC_IRCUT_SetClock(FakeClock);
    }
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            // The switch is stopped first, while its clock and GPIO files still exist; after that
            // the clock, the recorder and the pipeline can go.
            IPC_IRCUT_UnInit();
        }
        IPC_IRCUT_SetClock(nullptr);
        gpio.reset();
        VideoPipeline::TearDown();
    }
    void Start() {
        ASSERT_TRUE(BringUp());
        // Forgets the calls made during bring-up, so that CalibSets lists what the switch itself
        // loads.
        VXI_SIM_ResetCalls();
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_IRCUT_Init(&cap, &video), 0);
    }
    void Light(int v) { ASSERT_TRUE(ipctest::WriteFile(root(kLight), std::to_string(v) + "\n")); }
    bool WaitStatus(int want) {
        for (int i = 0; i < 600; i++) {
            if (IPC_IRCUT_GetStatus(0) == want)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Calibration sets loaded so far, in order.
    static std::string CalibSets() {
        std::string sets;
        // Takes the text after the last space of each recorded call, its last argument, and joins
        // them: "1" means that set 1 was loaded once.
        for (const std::string &c : videotest::CallsOf({"KMP_ISP_ALGReloadCalibration"}))
            sets += c.substr(c.rfind(' ') + 1);
        return sets;
    }
    static constexpr const char *kLight = "/sys/bus/iio/devices/iio:device0/in_voltage3_input";
};

// Lines after one switch: filter pulse on 507 (in) or 508 (out), lamps 503
// (infrared) and 502 (white); and the calibration set loaded.
struct ForcedCase {
    const char *name;
    // As the cases use it: 0 is fixed day and 1 fixed night. The later tests use 2 for the light
    // input and 3 for the clock.
    unsigned mode;
    bool fullColor;
    bool wdr;
    int status;
    // An empty string demands that the line was not written at all.
    std::map<int, std::string> lines;
    const char *calib;
};

class IrcutForced : public Ircut, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(IrcutForced, FirstEvaluationSwitchesOnce) {
    const ForcedCase &c = GetParam();
    image.u32Ircut = c.mode;
    image.u8FullColor = c.fullColor;
    image.u8WDR = c.wdr;
    Start();
    // Waiting on the lines comes first, because the switch works in its own thread and may not
    // have acted when Start returns.
    ASSERT_TRUE(gpio->WaitFor(c.lines)) << gpio->Describe();
    EXPECT_EQ(IPC_IRCUT_GetStatus(0), c.status);
    EXPECT_EQ(CalibSets(), c.calib);
    // A fixed mode switches once: later evaluations leave the lines alone.
    std::this_thread::sleep_for(2500ms);
    for (const auto &kv : c.lines)
        EXPECT_EQ(gpio->Values(kv.first), kv.second) << kv.first;
}

// A filter line is pulsed, 1 and then 0, while a lamp line takes one level and holds it. The sets
// are 1 for day and 0 for night, or 3 and 2 with WDR.
INSTANTIATE_TEST_SUITE_P(
    Modes, IrcutForced,
    ::testing::Values(
        ForcedCase{"Day", 0, false, false, 0, {{507, "10"}, {503, "0"}, {502, "0"}, {508, ""}}, "1"},
        ForcedCase{"Night", 1, false, false, 1, {{508, "10"}, {503, "1"}, {502, "0"}, {507, ""}}, "0"},
        ForcedCase{"NightWdr", 1, false, true, 1, {{508, "10"}, {503, "1"}, {502, "0"}, {507, ""}}, "2"},
        ForcedCase{"DayWdr", 0, false, true, 0, {{507, "10"}, {503, "0"}, {502, "0"}, {508, ""}}, "3"},
        // Full colour: the white lamp instead of the infrared one, filter kept in, day calibration.
        ForcedCase{
            "NightFullColor", 1, true, false, 1, {{507, "10"}, {503, "0"}, {502, "1"}, {508, ""}}, "1"}),
    [](const ::testing::TestParamInfo<ForcedCase> &i) { return std::string(i.param.name); });

// The two directions have separate limits. 80 keeps the night and 101 ends it; 50 keeps the day
// and 49 ends it. Between them the current state stays, so small changes of light do not make the
// filter flip back and forth.
TEST_F(Ircut, AutoModeKeepsNightBetweenTheThresholds) {
    image.u32Ircut = 2;
    Light(30);
    Start();
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_NIGHT));
    // Leaving the unknown state keeps the start's pending change, which the
    // next evaluation applies once more.
    ASSERT_TRUE(gpio->WaitFor({{508, "1010"}, {503, "11"}})) << gpio->Describe();

    Light(80);  // brighter, but not bright enough to leave night
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(IPC_IRCUT_GetStatus(0), IPC_IRCUT_STATUS_NIGHT);
    EXPECT_EQ(gpio->Values(507), "");

    Light(101);
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_DAY));
    ASSERT_TRUE(gpio->WaitFor({{507, "10"}, {503, "110"}, {502, "000"}})) << gpio->Describe();

    Light(50);  // not dark enough to leave day
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(IPC_IRCUT_GetStatus(0), IPC_IRCUT_STATUS_DAY);
    EXPECT_EQ(gpio->Values(508), "1010");

    Light(49);
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_NIGHT));
    EXPECT_TRUE(gpio->WaitFor({{508, "101010"}, {503, "1101"}})) << gpio->Describe();
}

// From the unknown state 50 is neither dark nor bright, so the status stays unknown although the
// lines already show night; 51 is enough for day.
TEST_F(Ircut, AutoModeFromUnknownAtExactlyTheThreshold) {
    image.u32Ircut = 2;
    Light(50);
    Start();
    // The pending first evaluation switches to night but keeps the status unknown.
    ASSERT_TRUE(gpio->WaitFor({{508, "10"}, {503, "1"}, {502, "0"}})) << gpio->Describe();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(IPC_IRCUT_GetStatus(0), IPC_IRCUT_STATUS_UNKNOWN);
    Light(51);
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_DAY));
    // The start's pending change was used up at level 50, so day is applied once and not twice.
    EXPECT_TRUE(gpio->WaitFor({{507, "10"}, {503, "10"}})) << gpio->Describe();
}

// No level is written before the start, and the result is the same as for a level of 30.
TEST_F(Ircut, MissingLightInputCountsAsDark) {
    image.u32Ircut = 2;
    Start();
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_NIGHT));
    EXPECT_TRUE(gpio->WaitFor({{508, "1010"}, {503, "11"}, {507, ""}})) << gpio->Describe();
}

// A schedule, a time in seconds since midnight, and the status expected then: 1 for night, 0 for
// day.
struct TimeCase {
    const char *name;
    unsigned dayToNight, nightToDay;
    int second;
    int status;
};

class IrcutSchedule : public Ircut, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(IrcutSchedule, NightPeriodFollowsTheClock) {
    const TimeCase &c = GetParam();
    image.u32Ircut = 3;
    image.u32DayToNight = c.dayToNight;
    image.u32NightToDay = c.nightToDay;
    // Set before Start, so the first evaluation already sees the wanted time.
    g_secondOfDay = c.second;
    Start();
    ASSERT_TRUE(WaitStatus(c.status));
    if (c.status == IPC_IRCUT_STATUS_NIGHT)
        EXPECT_TRUE(gpio->WaitFor({{508, "10"}, {503, "1"}, {507, ""}})) << gpio->Describe();
    else
        EXPECT_TRUE(gpio->WaitFor({{507, "10"}, {503, "0"}, {508, ""}})) << gpio->Describe();
}

// The start of the night belongs to it and the end does not. With 68400 and 25200 the period
// wraps: 82800 (23:00) and 10800 (03:00) are night, 25200 is day. With 3600 and 7200 it does not
// wrap, so 5000 is night while 3599 and 7200 are day.
INSTANTIATE_TEST_SUITE_P(Clock, IrcutSchedule,
                         ::testing::Values(TimeCase{"OverMidnightAt2300", 68400, 25200, 23 * 3600, 1},
                                           TimeCase{"OverMidnightAt0700", 68400, 25200, 7 * 3600, 0},
                                           TimeCase{"OverMidnightAt0300", 68400, 25200, 3 * 3600, 1},
                                           TimeCase{"OverMidnightAtDayToNight", 68400, 25200, 68400, 1},
                                           TimeCase{"OverMidnightAtNightToDay", 68400, 25200, 25200, 0},
                                           TimeCase{"WithinTheDayInside", 3600, 7200, 5000, 1},
                                           TimeCase{"WithinTheDayAfter", 3600, 7200, 7200, 0},
                                           TimeCase{"WithinTheDayBefore", 3600, 7200, 3599, 0}),
                         [](const ::testing::TestParamInfo<TimeCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(Ircut, ScheduleSwitchesWhenTheClockCrossesIntoDay) {
    image.u32Ircut = 3;
    g_secondOfDay = 23 * 3600;
    Start();
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_NIGHT));
    // Only the clock moves; the settings are not sent again, so the thread has to notice the
    // change itself.
    g_secondOfDay = 7 * 3600;
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_DAY));
    EXPECT_TRUE(gpio->WaitFor({{508, "10"}, {507, "10"}, {503, "10"}})) << gpio->Describe();
}

TEST_F(Ircut, NewSettingsApplyAtTheNextEvaluation) {
    image.u32Ircut = 0;
    Start();
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_DAY));
    ASSERT_TRUE(gpio->WaitFor({{507, "10"}})) << gpio->Describe();
    IPC_CFG_IMAGE_S night = image;
    night.u32Ircut = 1;
    ASSERT_EQ(IPC_IRCUT_SetCfg(0, &night), 0);
    ASSERT_TRUE(WaitStatus(IPC_IRCUT_STATUS_NIGHT));
    EXPECT_TRUE(gpio->WaitFor({{508, "10"}, {503, "01"}})) << gpio->Describe();
    // Settings unchanged but set again: the mode is re-applied.
    ASSERT_EQ(IPC_IRCUT_SetCfg(0, &night), 0);
    EXPECT_TRUE(gpio->WaitFor({{508, "1010"}, {503, "011"}})) << gpio->Describe();
}

TEST_F(Ircut, RefusesBadAndDisabledSensors) {
    Start();
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_IRCUT_GetStatus(1), -1);
    EXPECT_EQ(IPC_IRCUT_GetStatus(2), -1);
    EXPECT_EQ(IPC_IRCUT_GetStatus(-1), -1);
    EXPECT_EQ(IPC_IRCUT_SetCfg(1, &image), -1);
    EXPECT_EQ(IPC_IRCUT_SetCfg(2, &image), -1);
    EXPECT_EQ(IPC_IRCUT_SetCfg(0, nullptr), -1);
    // The switch is already running, and a second start with valid arguments returns 0, so the
    // null check has to come before the running check.
    EXPECT_EQ(IPC_IRCUT_Init(nullptr, &video), -1);
}

bool HasIrcutThread() {
    std::vector<std::string> names = videotest::ThreadNames();
    return std::find(names.begin(), names.end(), "IrCut") != names.end();
}

// The thread names itself once it runs.
bool WaitIrcutThread() {
    // Waits up to 600 x 10 ms, or 6 seconds; the closing call gives the final answer once the loop
    // ends.
    for (int i = 0; i < 600 && !HasIrcutThread(); i++)
        std::this_thread::sleep_for(10ms);
    return HasIrcutThread();
}

// A joined thread can still be listed for a moment, until the kernel has
// released it.
bool WaitNoIrcutThread() {
    for (int i = 0; i < 600 && HasIrcutThread(); i++)
        std::this_thread::sleep_for(10ms);
    return !HasIrcutThread();
}

// Three rounds on one pipeline show that a stop leaves the switch ready to be started again.
TEST_F(Ircut, StartAndStopRepeatedLeaveNoThread) {
    ASSERT_TRUE(BringUp());
    for (int i = 0; i < 3; i++) {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_IRCUT_Init(&cap, &video), 0);
        EXPECT_EQ(IPC_IRCUT_Init(&cap, &video), 0) << "a second start is refused quietly";
        EXPECT_TRUE(WaitIrcutThread());
        EXPECT_EQ(IPC_IRCUT_UnInit(), 0);
        EXPECT_TRUE(WaitNoIrcutThread());
        EXPECT_EQ(IPC_IRCUT_GetStatus(0), -1) << "disabled after the stop";
    }
    // With the display enabled the start still reports success but creates no thread.
    cap.u8VoutEnable = 1;
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_IRCUT_Init(&cap, &video), 0);
    EXPECT_FALSE(HasIrcutThread()) << "no thread with a display";
}

}  // namespace
