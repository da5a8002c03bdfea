// CPU seconds of processes and threads from /proc, for the whole-process benchmarks.
#pragma once

#include "test_support.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace benchcpu {

// utime + stime of one /proc stat text, in seconds.
inline double StatCpu(const std::string &st) {
    size_t close = st.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long long ut = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    const char *p = st.c_str() + close + 2;
    int field = 3;
    while (*p && field < 14) {
        if (*p++ == ' ')
            ++field;
    }
    sscanf(p, "%llu %llu", &ut, &stime);
    return static_cast<double>(ut + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline double ProcCpu(pid_t pid) {
    return StatCpu(ipctest::ReadFile("/proc/" + std::to_string(pid) + "/stat"));
}

}  // namespace benchcpu
