// IR-cut day/night: one thread evaluates each enabled sensor's mode once a
// second and moves the filter (a 400 ms pulse on one of two lines), switches
// the infrared or white lamp and makes the ISP load the matching calibration.
#include "ipc_video_ircut.h"

#include "ipc_board.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_video_vi.h"
#include "vxi_isp.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// Settings reach the hardware through one shared record per sensor. IPC_IRCUT_Init fills it and
// starts IrcutTask; IPC_IRCUT_SetCfg overwrites it later and raises changed. The task picks a rule
// by mode, and the rule calls IPC_IRCUT_SetDay or IPC_IRCUT_SetNight when the state must flip or
// when changed asks for it to be applied again. Those two reload the calibration, then pulse the
// filter, then set the lamps. IPC_IRCUT_UnInit stops and joins the task, after which Init can run
// again.
constexpr int kGpioWhiteLamp = 502;
constexpr int kGpioIrLamp = 503;
constexpr int kGpioFilterIn = 507;   // pulse: filter in front of the sensor (day, full colour)
constexpr int kGpioFilterOut = 508;  // pulse: filter away (infrared night)
constexpr auto kPulse = std::chrono::milliseconds(400);

// Light thresholds of the ambient-light voltage: larger is brighter.
constexpr int kDark = 50;
// The gap between the two thresholds is the hysteresis of auto mode: a fall from 120 to 49 gives
// night, a rise to 80 keeps night, and 101 brings day back.
constexpr int kBright = 100;

constexpr const char *kLightPath = "/sys/bus/iio/devices/iio:device0/in_voltage3_input";

enum Mode { kModeDay = 0, kModeNight = 1, kModeAuto = 2, kModeTime = 3 };

// Written by the refresh callbacks and read by the thread without a lock:
// the settings go in before changed is raised, so the thread sees them.
struct IrcutChn {
    std::atomic<bool> enabled{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> fullColor{false};
    std::atomic<unsigned> mode{kModeDay};
    // Both switch times are seconds since midnight: 68400 is 19:00 and 25200 is 07:00.
    std::atomic<unsigned> dayToNight{68400};
    std::atomic<unsigned> nightToDay{25200};
    std::atomic<int> status{IPC_IRCUT_STATUS_UNKNOWN};
};

struct IrcutState {
    bool init = false;
    std::atomic<bool> run{false};
    std::thread thread;
    IrcutChn chn[2];
    std::atomic<int (*)(void)> clock{nullptr};
};

IrcutState g_ircut;

int SystemSecondOfDay() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

int SecondOfDay() {
    // Loaded once, so a null stored by IPC_IRCUT_SetClock between the test and the call cannot be
    // called.
    int (*fn)(void) = g_ircut.clock.load();
    return fn ? fn() : SystemSecondOfDay();
}

// The ambient-light voltage; a missing input reads as dark.
int ReadLight() {
    char path[256];
    FILE *f = IPC_ROOT_Path(kLightPath, path, sizeof path) ? fopen(path, "re") : nullptr;
    if (!f) {
        printf("inv_self_test: ERR open file to read\n");
        return 0;
    }
    int v = 0;
    // Text that is not a number also counts as 0, which is below kDark.
    if (fscanf(f, "%d\n", &v) != 1)
        v = 0;
    fclose(f);
    return v;
}

// The sleep blocks the calling thread, so a filter move costs the caller 400 ms.
void Pulse(int gpio) {
    IPC_COMM_GpioSetValue(gpio, 1);
    std::this_thread::sleep_for(kPulse);
    IPC_COMM_GpioSetValue(gpio, 0);
}

bool InNightPeriod(unsigned t, unsigned dayToNight, unsigned nightToDay) {
    // A night may span midnight. With 68400 and 25200 the second return applies: 72000 (20:00) and
    // 3600 (01:00) are night, 43200 (noon) is day. Equal times take the first return and give an
    // empty night.
    if (nightToDay >= dayToNight)
        return t >= dayToNight && t < nightToDay;
    return t >= dayToNight || t < nightToDay;
}

void Night(int s, IrcutChn &c) {
    IPC_IRCUT_SetNight(s);
    // Stored after the hardware calls, so IPC_IRCUT_GetStatus still reports the old state during
    // the pulse.
    c.status = IPC_IRCUT_STATUS_NIGHT;
}

void Day(int s, IrcutChn &c) {
    IPC_IRCUT_SetDay(s);
    c.status = IPC_IRCUT_STATUS_DAY;
}

void EvaluateAuto(int s, IrcutChn &c) {
    int v = ReadLight();
    int st = c.status;
    // With no known state a reading above kDark is enough for day; the stricter kBright counts
    // when leaving night.
    if (st == IPC_IRCUT_STATUS_UNKNOWN && v > kDark) {
        Day(s, c);
    } else if (st == IPC_IRCUT_STATUS_NIGHT) {
        if (v > kBright)
            Day(s, c);
        else if (c.changed.exchange(false))
            IPC_IRCUT_SetNight(s);
    } else if (v < kDark) {
        Night(s, c);
    } else if (c.changed.exchange(false)) {
        // Between the thresholds: re-apply what the status says.
        if (st != IPC_IRCUT_STATUS_DAY)
            IPC_IRCUT_SetNight(s);
        else
            IPC_IRCUT_SetDay(s);
    }
}

void EvaluateTime(int s, IrcutChn &c) {
    unsigned t = static_cast<unsigned>(SecondOfDay());
    // The filter moves on the first pass inside a new period. Later passes find the status already
    // right and act only on new settings.
    if (InNightPeriod(t, c.dayToNight, c.nightToDay)) {
        if (c.status != IPC_IRCUT_STATUS_NIGHT)
            Night(s, c), c.changed = false;
        else if (c.changed.exchange(false))
            IPC_IRCUT_SetNight(s);
    } else {
        if (c.status != IPC_IRCUT_STATUS_DAY)
            Day(s, c), c.changed = false;
        else if (c.changed.exchange(false))
            IPC_IRCUT_SetDay(s);
    }
}

void Evaluate(int s, IrcutChn &c) {
    switch (c.mode.load()) {
        case kModeDay:
            // Cleared before the switch, so settings that arrive during the pulse raise it again
            // and are applied on the next pass.
            if (c.changed.exchange(false))
                Day(s, c);
            break;
        case kModeNight:
            if (c.changed.exchange(false))
                Night(s, c);
            break;
        case kModeAuto:
            EvaluateAuto(s, c);
            break;
        case kModeTime:
            EvaluateTime(s, c);
            break;
        // The mode is copied from the configuration unchecked; a value outside the four leaves
        // filter and lamps as they are.
        default:
            break;
    }
}

// Sleeps one second in short steps, so that a stop is not held up.
void WaitSecond() {
    for (int i = 0; i < 20 && g_ircut.run; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void IrcutTask() {
    pthread_setname_np(pthread_self(), "IrCut");
    // Init leaves changed false. Raising it here makes the fixed day and night modes act on the
    // first pass.
    for (IrcutChn &c : g_ircut.chn)
        if (c.enabled)
            c.changed = true;
    while (g_ircut.run) {
        for (int s = 0; s < 2 && g_ircut.run; s++)
            if (g_ircut.chn[s].enabled)
                Evaluate(s, g_ircut.chn[s]);
        WaitSecond();
    }
}

bool Enabled(int s) {
    if (s < 0 || s >= 2)
        return false;
    if (!g_ircut.chn[s].enabled) {
        IPC_LOG_ERR(VIDEO, "ircut (%d) not enable !\n", s);
        return false;
    }
    return true;
}

void TakeSettings(IrcutChn &c, const IPC_CFG_IMAGE_S &im) {
    c.fullColor = im.u8FullColor != 0;
    c.mode = im.u32Ircut;
    c.dayToNight = im.u32DayToNight;
    c.nightToDay = im.u32NightToDay;
}

}  // namespace

extern "C" int IPC_IRCUT_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg) {
    if (!pstCapability || !pstVideoCfg) {
        IPC_LOG_ERR(VIDEO, "pstVideoCfg null\n");
        return -1;
    }
    if (g_ircut.init) {
        IPC_LOG_WRN(VIDEO, "ircut is initialized !\n");
        return 0;
    }
    for (IrcutChn &c : g_ircut.chn) {
        c.enabled = c.changed = c.fullColor = false;
        c.mode = kModeDay;
        c.status = IPC_IRCUT_STATUS_UNKNOWN;
    }
    // With video output enabled no thread starts and init stays false, so status queries return
    // -1.
    if (pstCapability->u8VoutEnable)
        return 0;
    if (pstCapability->u8SnsEnable & 1) {
        IrcutChn &c = g_ircut.chn[0];
        TakeSettings(c, pstVideoCfg->astImage[0]);
        c.status = IPC_IRCUT_STATUS_UNKNOWN;
        c.enabled = true;
    }
    // Raised before the thread exists, otherwise the loop in IrcutTask could end at once.
    g_ircut.run = true;
    try {
        g_ircut.thread = std::thread(IrcutTask);
    } catch (const std::system_error &) {
        g_ircut.run = false;
        IPC_LOG_ERR(VIDEO, "create ircut proc failed\n");
        IPC_LOG_ERR(VIDEO, "ircut start failed !\n");
        return -1;
    }
    IPC_LOG_PRI(VIDEO, "ircut start success\n");
    g_ircut.init = true;
    IPC_LOG_PRI(VIDEO, "ircut init success\n");
    return 0;
}

extern "C" int IPC_IRCUT_UnInit(void) {
    if (!g_ircut.init) {
        IPC_LOG_WRN(VIDEO, "ircut is not init !\n");
        return 0;
    }
    if (g_ircut.thread.joinable()) {
        g_ircut.run = false;
        // Must finish before the next Init: assigning to a std::thread that is still joinable
        // terminates the process. The wait can include a pulse in progress.
        g_ircut.thread.join();
    } else {
        IPC_LOG_WRN(VIDEO, "ircut not start !\n");
    }
    for (IrcutChn &c : g_ircut.chn)
        c.enabled = false;
    g_ircut.init = false;
    IPC_LOG_PRI(VIDEO, "ircut uninit success\n");
    return 0;
}

extern "C" int IPC_IRCUT_GetStatus(int s32Sns) {
    if (!Enabled(s32Sns))
        return -1;
    return g_ircut.chn[s32Sns].status;
}

extern "C" int IPC_IRCUT_SetCfg(int s32Sns, const IPC_CFG_IMAGE_S *pstImage) {
    if (!Enabled(s32Sns) || !pstImage)
        return -1;
    IrcutChn &c = g_ircut.chn[s32Sns];
    TakeSettings(c, *pstImage);
    c.changed = true;
    return 0;
}

extern "C" int IPC_IRCUT_ReloadCalib(int s32Sns, int s32Night) {
    const bool wdr = IPC_VI_GetWdr(s32Sns) != 0;
    const bool nightSet = s32Night != 0 && s32Sns >= 0 && s32Sns < 2 && !g_ircut.chn[s32Sns].fullColor;
    // Full-colour night shares the day sets. Infrared night takes set 0, or 2 with WDR; day and
    // full-colour night take set 1, or 3 with WDR.
    const uint32_t set = nightSet ? (wdr ? 2 : 0) : (wdr ? 3 : 1);
    const int pipe = IPC_VI_GetPipe(s32Sns);
    if (int32_t ret = KMP_ISP_ALGReloadCalibration(pipe, set))
        IPC_LOG_ERR(VIDEO, "KMP_ISP_ALGReloadCalibration pipe %d set %u failed with %#x\n", pipe, set, ret);
    // A failed reload is only logged, so filter and lamps are switched regardless.
    return 0;
}

extern "C" int IPC_IRCUT_SetNight(int s32Sns) {
    IPC_LOG_WRN(VIDEO, "ircut set night\n");
    IPC_IRCUT_ReloadCalib(s32Sns, 1);
    const bool fullColor = s32Sns >= 0 && s32Sns < 2 && g_ircut.chn[s32Sns].fullColor;
    if (!fullColor) {
        // The lines are the same for both sensor numbers. Each branch writes both lamps, so the
        // one left on by the previous state goes off.
        Pulse(kGpioFilterOut);
        IPC_COMM_GpioSetValue(kGpioIrLamp, 1);
        IPC_COMM_GpioSetValue(kGpioWhiteLamp, 0);
    } else {
        Pulse(kGpioFilterIn);
        IPC_COMM_GpioSetValue(kGpioIrLamp, 0);
        IPC_COMM_GpioSetValue(kGpioWhiteLamp, 1);
    }
    return 0;
}

extern "C" int IPC_IRCUT_SetDay(int s32Sns) {
    IPC_LOG_WRN(VIDEO, "ircut set day\n");
    IPC_IRCUT_ReloadCalib(s32Sns, 0);
    Pulse(kGpioFilterIn);
    IPC_COMM_GpioSetValue(kGpioIrLamp, 0);
    IPC_COMM_GpioSetValue(kGpioWhiteLamp, 0);
    return 0;
}

// The function must return seconds since midnight and is called from the IrCut thread in time
// mode; null goes back to the system clock.
extern "C" void IPC_IRCUT_SetClock(int (*pfnSecondOfDay)(void)) {
    g_ircut.clock = pfnSecondOfDay;
}
