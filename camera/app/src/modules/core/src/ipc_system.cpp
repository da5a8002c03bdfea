// Run, reboot and wipe flags: written by signal handlers and any thread,
// read by the run loop.
#include "ipc_system.h"

#include <atomic>

namespace {
// Lock-free so the signal handler may write them.
std::atomic<int> g_run{1};
std::atomic<int> g_reboot{0};
std::atomic<int> g_wipe{0};
static_assert(std::atomic<int>::is_always_lock_free, "flags must be signal safe");
}  // namespace

extern "C" void IPC_SYSTEM_SigHandler(int) { g_run = 0; }

extern "C" void IPC_SYSTEM_Reboot(void) {
    g_reboot = 1;
    g_run = 0;
}

extern "C" void IPC_SYSTEM_FactoryReboot(void) {
    g_reboot = 1;
    g_run = 0;
    g_wipe = 1;
}

extern "C" int IPC_SYSTEM_IsRunning(void) { return g_run.load(); }
extern "C" int IPC_SYSTEM_RebootRequested(void) { return g_reboot.load(); }
extern "C" int IPC_SYSTEM_WipeRequested(void) { return g_wipe.load(); }

extern "C" void IPC_SYSTEM_ResetFlags(void) {
    g_reboot = 0;
    g_wipe = 0;
    g_run = 1;
}
