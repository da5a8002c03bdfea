/*
 * Call recorder and fault injection: every entry point goes through Enter and
 * Leave, so a test sees the calls in order and can make any of them fail.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "vxi_core.h"
#include "vxi_sim.h"

namespace vxi {
namespace {

// Records the library's calls and hands out injected error codes. Enter builds the first half of a
// log line in t_pending, counts the call under the recorder's mutex and returns either 0 or the
// fault code due for that name; Leave adds the result and moves the finished line to the log and
// the optional file. Both must therefore run as a pair on one thread. The VXI_SIM functions at the
// end set faults and read or clear the same shared record.
struct Fault {
    int32_t code;
    int32_t skip;
    int32_t count; /* -1: always */
};

struct Recorder {
    std::mutex mu;
    // Looked up by the entry point's name without making a string of it:
    // the engine's frame paths pass here several times a frame.
    std::map<std::string, Fault, std::less<>> faults;
    std::map<std::string, uint32_t, std::less<>> counts;
    uint32_t total = 0;
    std::string log;
    FILE *file = nullptr;
    bool envRead = false;
};

Recorder &Rec() {
    static Recorder *r = new Recorder;  // outlives every thread of the library
    return *r;
}

// One unfinished log line per thread, so calls running side by side do not mix their text; a
// second Enter on a thread before Leave would overwrite it.
thread_local std::string t_pending;

// Takes a comma-separated list of name=code, with an optional @skip and then xcount.
// VXI_SYS_Init=0x10@2x1 lets two calls pass, fails the third with 0x10 and lets later ones pass;
// without xcount the fault does not run out. Entries without = are ignored.
void ParseFaults(Recorder &r, const char *spec) {
    std::string s(spec);
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(',', pos);
        if (end == std::string::npos)
            end = s.size();
        std::string item = s.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            continue;
        Fault f{0, 0, -1};
        const char *p = item.c_str() + eq + 1;
        char *next = nullptr;
        f.code = static_cast<int32_t>(strtoul(p, &next, 0));
        if (next && *next == '@')
            f.skip = static_cast<int32_t>(strtol(next + 1, &next, 10));
        if (next && *next == 'x')
            f.count = static_cast<int32_t>(strtol(next + 1, &next, 10));
        r.faults[item.substr(0, eq)] = f;
    }
}

// Runs once, at the first Enter, so a later VXI_SIM_ClearFaults is not undone by the environment.
void ReadEnv(Recorder &r) {
    if (r.envRead)
        return;
    r.envRead = true;
    if (const char *faults = getenv("IPCAM_VXI_FAULTS"))
        ParseFaults(r, faults);
    if (const char *calls = getenv("IPCAM_VXI_CALLS"); calls && *calls)
        r.file = fopen(calls, "a");
}

}  // namespace

int32_t Enter(const char *name, const char *fmt, ...) {
    char args[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(args, sizeof(args), fmt, ap);
    va_end(ap);
    t_pending.assign(name);
    if (args[0]) {
        t_pending += ' ';
        t_pending += args;
    }

    Recorder &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    ReadEnv(r);
    const std::string_view key(name);
    auto count = r.counts.find(key);
    if (count == r.counts.end())
        count = r.counts.emplace(std::string(key), 0).first;
    count->second++;
    r.total++;
    if (r.faults.empty())
        return 0;
    auto it = r.faults.find(key);
    if (it == r.faults.end())
        return 0;
    Fault &f = it->second;
    // Skips are used up before the count: with skip 1 and count 2 the first call passes, the next
    // two fail and the fourth passes. A spent entry stays in the map with count 0.
    if (f.skip > 0) {
        f.skip--;
        return 0;
    }
    if (f.count == 0)
        return 0;
    if (f.count > 0)
        f.count--;
    return f.code;
}

int32_t Leave(const char *name, int32_t result) {
    (void)name;
    char tail[32];
    snprintf(tail, sizeof(tail), " -> %#x\n", static_cast<unsigned>(result));
    t_pending += tail;
    Recorder &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    // Bounded so that a long run does not grow without end.
    if (r.log.size() > (4u << 20))
        r.log.erase(0, r.log.size() / 2);
    r.log += t_pending;
    if (r.file) {
        fputs(t_pending.c_str(), r.file);
        fflush(r.file);
    }
    return result;
}

}  // namespace vxi

using vxi::Rec;

extern "C" void VXI_SIM_SetFault(const char *name, int32_t code, int32_t skip, int32_t count) {
    if (!name)
        return;
    auto &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    r.faults[name] = {code, skip, count};
}

extern "C" void VXI_SIM_ClearFaults(void) {
    auto &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    r.faults.clear();
}

extern "C" uint32_t VXI_SIM_CallCount(const char *name) {
    auto &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    if (!name)
        return r.total;
    auto it = r.counts.find(name);
    return it == r.counts.end() ? 0 : it->second;
}

// Returns the size of the whole log when there is no buffer; otherwise copies the start of the
// log, cut to len - 1 bytes, and ends it with a NUL.
extern "C" size_t VXI_SIM_CallLog(char *buf, size_t len) {
    auto &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    if (!buf || len == 0)
        return r.log.size();
    size_t n = std::min(len - 1, r.log.size());
    memcpy(buf, r.log.data(), n);
    buf[n] = '\0';
    return n;
}

extern "C" void VXI_SIM_ResetCalls(void) {
    auto &r = Rec();
    std::lock_guard<std::mutex> g(r.mu);
    r.counts.clear();
    r.total = 0;
    r.log.clear();
}
