// Run, reboot and wipe flags: written by signal handlers and any thread,
// read by the run loop.
#include "ipc_system.h"

#include <atomic>

namespace {
constexpr int kReboot = 1, kWipe = 2, kTaken = 4;
// Lock-free so the signal handler may write them.
std::atomic<int> g_run{1};
std::atomic<int> g_requests{0};  // kReboot | kWipe, and kTaken once the run loop took them
static_assert(std::atomic<int>::is_always_lock_free, "flags must be signal safe");

// A request after the run loop took them is refused: the shut-down already
// decided whether to reboot, and a wipe without that reboot must not follow.
void Request(int bits) {
    int cur = g_requests.load();
    while (!(cur & kTaken) && !g_requests.compare_exchange_weak(cur, cur | bits)) {
    }
    g_run = 0;
}
}  // namespace

extern "C" void IPC_SYSTEM_SigHandler(int) { g_run = 0; }

extern "C" void IPC_SYSTEM_Reboot(void) { Request(kReboot); }

extern "C" void IPC_SYSTEM_FactoryReboot(void) { Request(kReboot | kWipe); }

extern "C" int IPC_SYSTEM_IsRunning(void) { return g_run.load(); }
extern "C" int IPC_SYSTEM_RebootRequested(void) { return (g_requests.load() & kReboot) != 0; }
extern "C" int IPC_SYSTEM_WipeRequested(void) { return (g_requests.load() & kWipe) != 0; }

extern "C" void IPC_SYSTEM_TakeRequests(int *ps32Reboot, int *ps32Wipe) {
    int got = g_requests.fetch_or(kTaken);
    if (ps32Reboot != nullptr)
        *ps32Reboot = (got & kReboot) != 0;
    if (ps32Wipe != nullptr)
        *ps32Wipe = (got & kWipe) != 0;
}

extern "C" void IPC_SYSTEM_ResetFlags(void) {
    g_requests = 0;
    g_run = 1;
}
