// What an analytics worker under test draws and which recording events it
// raises, as the stand-ins for the video and recording modules see them.
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "ipc_video_osd.h"

struct OverlaySink {
    explicit OverlaySink(int slot) : slot(slot) {}

    const int slot;  // the worker's own box slot
    std::mutex mu;
    std::vector<IPC_OSD_BOX_INFO_S> boxes;  // on `slot`
    int otherSlots = 0;
    std::vector<std::array<int, 3>> events;  // chn, type, seconds

    void Reset() {
        std::lock_guard<std::mutex> l(mu);
        boxes.clear();
        otherSlots = 0;
        events.clear();
    }
    template <typename F>
    auto Get(F f) {
        std::lock_guard<std::mutex> l(mu);
        return f();
    }
    int Box(int s, const IPC_OSD_BOX_INFO_S *box) {
        if (!box)
            return -1;
        std::lock_guard<std::mutex> l(mu);
        if (s == slot)
            boxes.push_back(*box);
        else
            otherSlots++;
        return 0;
    }
    int Event(int chn, int type, int seconds) {
        std::lock_guard<std::mutex> l(mu);
        events.push_back({chn, type, seconds});
        return 0;
    }
};
