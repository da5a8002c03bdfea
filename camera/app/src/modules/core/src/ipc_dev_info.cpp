// Device-load sampler: a 300 ms cycle so the web page reads both figures at once.
#include "ipc_dev_info.h"

#include "ipc_dbg_log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

// The counters on the first line of /proc/stat run since boot, so one sample says nothing by
// itself; load comes from the difference of two. v[3] is the idle time.
struct CpuSample {
    unsigned int v[7] = {0};
    bool ok = false;
    unsigned int Total() const {
        unsigned int t = 0;
        for (unsigned int x : v)
            t += x;
        return t;
    }
};

bool g_init = false;
std::atomic<bool> g_run{false};
std::thread g_thread;
std::atomic<unsigned int> g_cpu{0};
std::atomic<unsigned int> g_mem{0};
std::mutex g_srcMutex;
std::string g_statPath = "/proc/stat";
std::string g_memPath = "/proc/meminfo";

// Returns a copy made under the lock, so the file is opened and read without holding it. Any name
// other than "stat" gives the memory path.
std::string Source(const std::string &which) {
    std::lock_guard<std::mutex> lock(g_srcMutex);
    return which == "stat" ? g_statPath : g_memPath;
}

CpuSample ReadCpu() {
    CpuSample s;
    FILE *f = fopen(Source("stat").c_str(), "re");
    if (f == nullptr)
        return s;
    char label[32];
    // The label and seven counters make 8 fields; a shorter line leaves ok false.
    s.ok = fscanf(f, "%31s %u %u %u %u %u %u %u", label, &s.v[0], &s.v[1], &s.v[2], &s.v[3], &s.v[4], &s.v[5],
                  &s.v[6]) == 8;
    fclose(f);
    return s;
}

void SampleMemory() {
    FILE *f = fopen(Source("mem").c_str(), "re");
    if (f == nullptr)
        return;
    char label[64], unit[16];
    unsigned long total = 0, freeKb = 0;
    // Relies on the order of /proc/meminfo, with the total first and the free memory second. A
    // total of 1000 with 250 free gives 10000 - 2500 = 7500, that is 75.00 percent. If the read
    // fails, the last figure stays.
    bool ok = fscanf(f, "%63s %lu %15s", label, &total, unit) == 3 &&
              fscanf(f, "%63s %lu %15s", label, &freeKb, unit) == 3;
    fclose(f);
    if (ok && total > 0)
        g_mem = static_cast<unsigned int>(10000 - freeKb * 10000 / total);
}

void Task() {
    prctl(PR_SET_NAME, "DevInfo", 0, 0, 0);
    CpuSample prev = ReadCpu();
    while (g_run) {
        // One sample every 300 ms, in slices so that a stop is not held up.
        for (int slept = 0; slept < 300 && g_run; slept += 50)
            usleep(50 * 1000);
        if (!g_run)
            break;
        CpuSample cur = ReadCpu();
        if (cur.ok) {
            if (prev.ok) {
                // If the total grew by 200 and the idle time by 150, the load is 10000 - 7500 =
                // 2500, or 25.00 percent. Two equal samples would divide by zero, hence the test
                // for 0.
                unsigned int dt = cur.Total() - prev.Total();
                g_cpu = dt == 0 ? 0u : 10000u - (cur.v[3] - prev.v[3]) * 10000u / dt;
            }
            // Only a good sample becomes the new base; after a failed read the next difference
            // spans a longer time.
            prev = cur;
        }
        SampleMemory();
    }
}

}  // namespace

extern "C" int IPC_DEV_INFO_Init(void) {
    if (g_init)
        return 0;
    g_cpu = 0;
    g_mem = 0;
    // Must be set before the thread starts, or Task could find it false and end at once.
    g_run = true;
    try {
        g_thread = std::thread(Task);
    } catch (const std::system_error &) {
        IPC_LOG_ERR(SYSTEM, "create dev info task failed\n");
        g_run = false;
    }
    g_init = true;
    return 0;
}

extern "C" int IPC_DEV_INFO_Deinit(void) {
    if (g_init && g_run) {
        // Cleared before the join, which would otherwise wait forever. The join also leaves
        // g_thread free for a later Init, since assigning to a thread that is still joinable ends
        // the program.
        g_run = false;
        if (g_thread.joinable())
            g_thread.join();
    }
    g_init = false;
    return 0;
}

// Both figures are in hundredths of a percent and are 0 until the first samples are in. Either
// pointer may be null.
extern "C" void IPC_DEV_INFO_GetUsage(unsigned int *pu32Cpu, unsigned int *pu32Mem) {
    if (pu32Cpu != nullptr)
        *pu32Cpu = g_cpu;
    if (pu32Mem != nullptr)
        *pu32Mem = g_mem;
}

// Takes effect with the next sample; a null path restores the default.
extern "C" void IPC_DEV_INFO_SetSources(const char *pszStat, const char *pszMeminfo) {
    std::lock_guard<std::mutex> lock(g_srcMutex);
    g_statPath = pszStat ? pszStat : "/proc/stat";
    g_memPath = pszMeminfo ? pszMeminfo : "/proc/meminfo";
}
