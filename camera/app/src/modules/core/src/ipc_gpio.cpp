// GPIO lines and reset key: the lines are claimed through sysfs at start-up and
// thread "ResetProc" polls the key every 100 ms. A press of 0.5 s to 1.4 s
// clears the Wi-Fi station settings; 5 s restores the factory configuration
// and asks for a reboot with a wipe.
#include "ipc_gpio.h"

#include "ipc_cfg.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_network.h"
#include "ipc_prompt.h"
#include "ipc_system.h"

#include <atomic>
#include <sys/prctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Export and release order.
const int kLines[] = {IPC_GPIO_VO,      IPC_GPIO_SPARE,       IPC_GPIO_RESET_KEY,  IPC_GPIO_IRCUT_A,
                      IPC_GPIO_IRCUT_B, IPC_GPIO_NET_STATUS0, IPC_GPIO_NET_STATUS1};

constexpr unsigned int kPollMs = 100;
constexpr int kShortMin = 5;   // polls held: 0.5 s
constexpr int kShortMax = 14;  // 1.4 s
constexpr int kLongMax = 49;   // above this, 5 s held

bool g_init = false;
std::atomic<bool> g_running{false};
std::thread g_thread;
std::atomic<void (*)(unsigned int)> g_sleep{nullptr};
std::atomic<int (*)(void)> g_clearWifi{nullptr};

// A stop cuts a pause short; the test clock takes the whole pause at once.
void Pause(unsigned int ms) {
    auto fn = g_sleep.load();
    if (fn) {
        fn(ms);
        return;
    }
    for (unsigned int slept = 0; slept < ms && g_running; slept += 50)
        usleep(50 * 1000);
}

void Prompt(const char *path, unsigned int waitMs) {
    if (IPC_PROMPT_Play(path) == 0)
        Pause(waitMs);
}

void ClearWifi() {
    auto fn = g_clearWifi.load();
    if (fn) {
        fn();
    } else {
        IPC_NETWORK_ClearWifi();
    }
}

// Runs to its end even when a stop comes meanwhile: the key was held on
// purpose, and the store is still up until this thread has been joined.
void LongPress() {
    IPC_LOG_WRN(SYSTEM, "reset key held, restoring factory configuration\n");
    Prompt("/sound/start_reset.wav", 3000);
    IPC_CFG_RestoreParam(1, 0);
    Prompt("/sound/reset_success.wav", 2000);
    Prompt("/sound/reboot_device.wav", 2000);
    IPC_SYSTEM_FactoryReboot();
}

void ResetTask() {
    prctl(PR_SET_NAME, "ResetProc", 0, 0, 0);
    int count = 0;
    while (g_running) {
        // -1 (an unreadable line) counts neither as pressed nor as released.
        if (IPC_COMM_GpioGetValue(IPC_GPIO_RESET_KEY) == 1 && ++count > kLongMax) {
            LongPress();
            return;
        }
        if (IPC_COMM_GpioGetValue(IPC_GPIO_RESET_KEY) == 0) {
            if (count >= kShortMin && count <= kShortMax)
                ClearWifi();
            count = 0;
        }
        Pause(kPollMs);
    }
}

}  // namespace

extern "C" int IPC_GPIO_Init(void) {
    if (g_init) {
        IPC_LOG_PRI(SYSTEM, "gpio already init\n");
        return 0;
    }
    for (int line : kLines)
        IPC_COMM_GpioExport(line);
    for (int line : kLines)
        IPC_COMM_GpioSetDir(line, line == IPC_GPIO_RESET_KEY ? 0 : 1);
    for (int line : kLines) {
        if (line != IPC_GPIO_RESET_KEY)
            IPC_COMM_GpioSetValue(line, 0);
    }
    g_running = true;
    try {
        g_thread = std::thread(ResetTask);
    } catch (const std::system_error &) {
        g_running = false;
        IPC_LOG_ERR(SYSTEM, "Create reset task failed\n");
    }
    g_init = true;
    return 0;
}

extern "C" int IPC_GPIO_Deinit(void) {
    if (!g_init) {
        IPC_LOG_ERR(SYSTEM, "gpio not init\n");
        return -1;
    }
    // Joined rather than left to end by itself: a thread outliving the stop
    // would poll released lines and, after a quick restart, count twice.
    g_running = false;
    if (g_thread.joinable())
        g_thread.join();
    for (int line : kLines)
        IPC_COMM_GpioUnexport(line);
    g_init = false;
    return 0;
}

extern "C" void IPC_GPIO_SetSleep(void (*pfnSleepMs)(unsigned int u32Ms)) {
    g_sleep = pfnSleepMs;
}

extern "C" void IPC_GPIO_SetClearWifiHook(int (*pfnClearWifi)(void)) {
    g_clearWifi = pfnClearWifi;
}
