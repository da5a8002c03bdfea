// Recording fakes of the record lists and the recorder, linked in place of
// their placeholders, and a capture of the module's log that can be read
// while it runs.
#pragma once
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "rec_list.h"
#include "rec_work.h"
#include "test_support.h"

namespace recfake {

struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::deque<uint64_t> items[REC_LIST_NUM];  // item sizes, oldest first
    bool holdRecorderStop = false;             // REC_WORK_Stop waits while set
};
inline State &S() {
    static State s;
    return s;
}
inline void Call(const std::string &c) {
    std::lock_guard<std::mutex> lock(S().m);
    S().calls.push_back(c);
}
inline std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(S().m);
    return S().calls;
}
inline void ClearCalls() {
    std::lock_guard<std::mutex> lock(S().m);
    S().calls.clear();
}
inline void Hold(bool on) {
    std::lock_guard<std::mutex> lock(S().m);
    S().holdRecorderStop = on;
    S().cv.notify_all();
}
inline void SetItems(uint32_t list, size_t count, uint64_t size) {
    std::lock_guard<std::mutex> lock(S().m);
    S().items[list].assign(count, size);
}
inline size_t ItemCount(uint32_t list) {
    std::lock_guard<std::mutex> lock(S().m);
    return S().items[list].size();
}

// Standard output into a file that the test reads as it grows; what was
// printed (the test's own failures among it) goes to stderr at the end.
class LogCapture : public ipctest::StdoutLog {
public:
    LogCapture() : StdoutLog(stderr) {}
};

}  // namespace recfake

extern "C" int REC_LIST_Start(void) {
    recfake::Call("lists start");
    return 0;
}
extern "C" int REC_LIST_Stop(void) {
    recfake::Call("lists stop");
    return 0;
}
extern "C" uint64_t REC_LIST_DelOld(uint32_t u32List, uint32_t u32Num) {
    recfake::Call("delold " + std::to_string(u32List) + " " + std::to_string(u32Num));
    std::lock_guard<std::mutex> lock(recfake::S().m);
    auto &items = recfake::S().items[u32List];
    uint64_t removed = 0;
    for (uint32_t i = 0; i < u32Num && !items.empty(); ++i) {
        removed += items.front();
        items.pop_front();
    }
    return removed;
}
extern "C" uint64_t REC_LIST_GetTotalSize(uint32_t u32List) {
    std::lock_guard<std::mutex> lock(recfake::S().m);
    uint64_t total = 0;
    for (uint64_t s : recfake::S().items[u32List])
        total += s;
    return total;
}
extern "C" int REC_WORK_Start(void) {
    recfake::Call("recorder start");
    return 0;
}
extern "C" int REC_WORK_Stop(void) {
    recfake::Call("recorder stop");
    std::unique_lock<std::mutex> lock(recfake::S().m);
    recfake::S().cv.wait(lock, [] { return !recfake::S().holdRecorderStop; });
    return 0;
}
