// CPU seconds of a forked child, from the rusage wait4 reports, for the
// benchmarks that time a whole tool against ours.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace benchcpu {

// User + system seconds of one rusage.
inline double RusageCpu(const struct rusage &ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Reaps pid, sets *cpu to its CPU seconds; true when it exited with status 0.
inline bool WaitChildCpu(pid_t pid, double *cpu) {
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid)
        return false;
    *cpu = RusageCpu(ru);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace benchcpu
