// Tunables, clock and memory print shared by every stage of the library.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "perf_clock.h"
#include "qvo_iva_nn.h"

namespace {
// Null means no replacement is set, and get_perf_count then reads the monotonic clock. It is
// atomic so that the source can be changed while another thread takes a reading.
std::atomic<perf_clock_source> g_perf_source{nullptr};
}  // namespace

void set_perf_clock_source(perf_clock_source source) {
    g_perf_source.store(source);
}

// An unset variable gives the default without printing. A set one is parsed as decimal, and text
// with no leading number gives 0, not the default.
extern "C" int get_param_env(const char *name, int default_value) {
    const char *text = getenv(name);
    if (text == nullptr)
        return default_value;
    // The camera's long is 32 bits: saturate there on a 64-bit host as well.
    long wide = strtol(text, nullptr, 10);
    // With a 64-bit long, "3000000000" becomes 2147483647 here instead of being mangled by the
    // narrowing cast.
    if (wide > INT_MAX)
        wide = INT_MAX;
    if (wide < INT_MIN)
        wide = INT_MIN;
    int value = static_cast<int>(wide);
    printf("%s = %d\n", name, value);
    return value;
}

extern "C" float get_param_env_f(const char *name, float default_value) {
    const char *text = getenv(name);
    if (text == nullptr)
        return default_value;
    float value = static_cast<float>(strtod(text, nullptr));
    printf("%s = %f\n", name, static_cast<double>(value));
    return value;
}

extern "C" int64_t get_perf_count(void) {
    // The source's value is returned unscaled, so it must count nanoseconds: end_perf_monitor
    // multiplies by 1e-6 to print milliseconds.
    if (perf_clock_source source = g_perf_source.load())
        return source();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened first because 3 s is already 3000000000 ns, too large for 32 bits.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

extern "C" int set_process_priority(int priority) {
    return priority;
}

extern "C" void print_mem(const char *label) {
    // Let memory released by the step just finished show in the reading.
    usleep(100000);
    printf("after func:[%-30s]\t", label ? label : "");
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/status", static_cast<int>(getpid()));
    FILE *fp = fopen(path, "r");
    if (fp == nullptr)
        return;
    char token[256];
    while (fscanf(fp, "%255s", token) == 1) {
        if (strcmp(token, "VmRSS:") == 0) {
            if (fscanf(fp, "%255s", token) == 1) {
                printf("hw memory[%s]<=======\n", token);
                break;
            }
        }
    }
    fclose(fp);
}
