// Scheduled reboot: thread "AutoReboot" matches the local weekday and second of
// the day against the reboot record and asks for an orderly reboot.
#include "ipc_auto_reboot.h"

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_system.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Keeps a private copy of the reboot record and a polling thread that exists only while the record
// is enabled. IPC_AUTO_REBOOT_Init loads the copy and registers the refresh callback, through
// which later sets replace the copy and start or stop the thread. The thread takes a fresh copy
// each cycle under the mutex, while the running flag, clock and reboot hook are atomics it reads
// without a lock.
bool g_init = false;
std::atomic<bool> g_running{false};
std::thread g_thread;
IPC_CFG_REBOOT_S g_cfg;
std::mutex g_cfgMutex;
// Null selects time(), just as a null reboot hook selects IPC_SYSTEM_Reboot.
std::atomic<time_t (*)(void)> g_now{nullptr};
std::atomic<void (*)(void)> g_reboot{nullptr};

// Copies the record whole, so one cycle never mixes the weekday of an old record with the clock of
// a new one.
IPC_CFG_REBOOT_S CfgCopy() {
    std::lock_guard<std::mutex> lock(g_cfgMutex);
    return g_cfg;
}

time_t Now() {
    auto fn = g_now.load();
    return fn ? fn() : time(nullptr);
}

void Task() {
    prctl(PR_SET_NAME, "AutoReboot", 0, 0, 0);
    bool due = false;
    while (g_running) {
        IPC_CFG_REBOOT_S cfg = CfgCopy();
        if (!cfg.u32Enable) {
            sleep(1);
            continue;
        }
        time_t now = Now();
        struct tm local;
        localtime_r(&now, &local);
        // 03:30:00 gives 3 * 3600 + 30 * 60 = 12600, the form in which u32Clock is compared.
        unsigned int second =
            static_cast<unsigned int>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
        // Week 7 matches every day; 0 to 6 are compared with tm_wday, where 0 is Sunday.
        if ((cfg.u32Week == 7 || cfg.u32Week == static_cast<unsigned int>(local.tm_wday)) &&
            second == cfg.u32Clock) {
            if (!due)
                IPC_LOG_WRN(SYSTEM, "system reboot\n");
            due = true;
        }
        // Asked again every cycle until the program stops.
        if (due) {
            auto hook = g_reboot.load();
            if (hook) {
                hook();
            } else {
                IPC_SYSTEM_Reboot();
            }
        }
        // Below a second, so no second of the day is skipped.
        usleep(900 * 1000);
    }
}

bool StartThread() {
    // Must be set before the thread exists: Task tests it first and would otherwise return at
    // once.
    g_running = true;
    try {
        g_thread = std::thread(Task);
    } catch (const std::system_error &) {
        g_running = false;
        IPC_LOG_ERR(SYSTEM, "create auto reboot task failed\n");
        return false;
    }
    return true;
}

// Blocks until Task wakes from its sleep and sees the flag, which can take about a second.
void StopThread() {
    g_running = false;
    if (g_thread.joinable())
        g_thread.join();
}

}  // namespace

extern "C" int IPC_AUTO_REBOOT_Init(void) {
    if (g_init)
        return 0;
    IPC_CFG_REBOOT_S cfg;
    memset(&cfg, 0, sizeof cfg);
    if (IPC_CFG_GetParam(0, 2, 0, &cfg) != 0) {
        IPC_LOG_ERR(SYSTEM, "get param error\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_cfgMutex);
        g_cfg = cfg;
    }
    if (cfg.u32Enable)
        StartThread();
    // Registered even when the record is disabled, since a later set that enables it has to start
    // the thread.
    IPC_CFG_RegisterRefreshCallback(2, 0, IPC_AUTO_REBOOT_RefreshCfg);
    g_init = true;
    return 0;
}

extern "C" int IPC_AUTO_REBOOT_RefreshCfg(int s32Chn, const void *pstNewCfg) {
    if (pstNewCfg == nullptr) {
        IPC_LOG_ERR(SYSTEM, "refresh failed with config is null\n");
        return -1;
    }
    const auto *cfg = static_cast<const IPC_CFG_REBOOT_S *>(pstNewCfg);
    IPC_CFG_REBOOT_S stored;
    if (IPC_CFG_GetParam(s32Chn, 2, 0, &stored) != 0) {
        IPC_LOG_ERR(SYSTEM, "get config failed!\n");
        return -1;
    }
    // The store calls this before it saves, so the stored record is still the old one. On -2,
    // IPC_CFG_SetParam reports success without writing the file.
    if (memcmp(&stored, cfg, sizeof stored) == 0) {
        IPC_LOG_WRN(SYSTEM, "config not change\n");
        return -2;
    }
    {
        std::lock_guard<std::mutex> lock(g_cfgMutex);
        // A thread already running picks up the new time in its next cycle and needs no restart.
        g_cfg = *cfg;
    }
    if (cfg->u32Enable && !g_running) {
        // Assigning to a std::thread that is still joinable would end the program.
        if (g_thread.joinable())
            g_thread.join();
        if (!StartThread())
            return -1;
    } else if (!cfg->u32Enable && g_running) {
        StopThread();
    }
    return 0;
}

extern "C" int IPC_AUTO_REBOOT_Deinit(void) {
    if (g_init && g_running)
        StopThread();
    g_init = false;
    return 0;
}

extern "C" void IPC_AUTO_REBOOT_SetClock(time_t (*pfnNow)(void)) {
    g_now = pfnNow;
}
extern "C" void IPC_AUTO_REBOOT_SetRebootHook(void (*pfnReboot)(void)) {
    g_reboot = pfnReboot;
}
