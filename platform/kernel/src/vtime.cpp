// Harness time: a per-thread clock for the semaphore time-outs and sleeps
// of a driver, so that a wait of ten seconds takes no wall-clock time and a
// hardware model can move in step with the sleeping code.
#include "harness.h"

namespace kmxt {
namespace detail {
namespace {
thread_local bool t_virtual = false;
thread_local bool t_in_hook = false;
std::atomic<uint64_t> g_now_us{0};
std::function<void(uint64_t)> g_hook;
}  // namespace

bool VirtualTime() {
    return t_virtual;
}

void VirtualAdvance(uint64_t us) {
    uint64_t now = g_now_us += us;
    if (t_in_hook)
        return;  // a hook that sleeps moves the clock, not the hardware again
    std::function<void(uint64_t)> hook;
    {
        std::lock_guard<std::recursive_mutex> g(Lock());
        hook = g_hook;
    }
    if (!hook)
        return;
    t_in_hook = true;
    hook(now);
    t_in_hook = false;
}

void ResetVirtualTime() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    t_virtual = false;
    g_now_us = 0;
    g_hook = nullptr;
}
}  // namespace detail

void VirtualTimeHere(bool on) {
    detail::t_virtual = on;
}

uint64_t VirtualTimeUs() {
    return detail::g_now_us;
}

void OnVirtualTick(std::function<void(uint64_t now_us)> hook) {
    std::lock_guard<std::recursive_mutex> g(detail::Lock());
    detail::g_hook = std::move(hook);
}

}  // namespace kmxt
