// A sleep that a stop request cuts short, for the layer's threads.
#pragma once

#include "net_if.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class NetStopWait {
public:
    void Arm() {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }
    // Sleeps ms (divided as net_sleep_ms is); false when stopped.
    bool Sleep(unsigned int ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !cv_.wait_for(lock, std::chrono::milliseconds(ms / net_wait_divisor()),
                             [this] { return stop_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
};
