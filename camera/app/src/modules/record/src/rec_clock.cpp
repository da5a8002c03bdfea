// The record module's wall clock.
#include "rec_clock.h"

#include <chrono>
#include <mutex>

namespace {

// Runs a wall clock that can be set to a time and a rate; unset or after a reset, callers get the
// system time. One mutex keeps base, rate and start instant in step.
struct Clock {
    std::mutex mu;
    bool bSet = false;
    int64_t s64Base = 0;
    double dRate = 1;
    std::chrono::steady_clock::time_point tAt;
};
Clock &C() {
    static Clock c;
    return c;
}

}  // namespace

extern "C" time_t REC_CLOCK_Now(void) {
    Clock &c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.bSet)
        return time(nullptr);
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.tAt).count();
    // With base 1000 and rate 60, 2.5 real seconds give 1000 + 150 = 1150.
    return static_cast<time_t>(c.s64Base + static_cast<int64_t>(real * c.dRate));
}

extern "C" void REC_CLOCK_Set(int64_t s64Now, double dRate) {
    Clock &c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    c.bSet = true;
    c.s64Base = s64Now;
    c.dRate = dRate;
    c.tAt = std::chrono::steady_clock::now();
}

extern "C" void REC_CLOCK_Reset(void) {
    Clock &c = C();
    std::lock_guard<std::mutex> lock(c.mu);
    c.bSet = false;
}
