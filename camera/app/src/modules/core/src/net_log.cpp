// Console log of the network interface layer.
#include "net_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Prints one coloured, time-stamped line per message to stdout, dropping those whose level is
// above this threshold. It starts at the debug level, so that nothing valid is dropped until
// NET_LOG_SetLevel lowers it.
std::atomic<int> g_threshold{NET_LOG_LEVEL_DBG};

struct LevelStyle {
    const char *colour;
    const char *tag;
};

// Indexed by level, so the order must follow the NET_LOG_LEVEL values.
const LevelStyle kStyles[4] = {
    {"\033[1;31m", "NETWORK_ERR"},
    {"\033[1;33m", "NETWORK_WRN"},
    {"\33[0;32;32m", "NETWORK_PRI"},
    {"\033[m", "NETWORK_DBG"},
};

}  // namespace

extern "C" void NET_LOG_SetLevel(int threshold) {
    g_threshold.store(threshold);
}

extern "C" void NET_LOG_Print(int level, const char *func, int line, const char *fmt, ...) {
    // The range test also guards the kStyles index below.
    if (level < NET_LOG_LEVEL_ERR || level > NET_LOG_LEVEL_DBG || level > g_threshold.load())
        return;
    // Longer messages are cut here, which leaves room in whole for the prefix and the closing
    // colour reset.
    char msg[936];
    va_list ap;
    va_start(ap, fmt);
    if (fmt != nullptr)
        vsnprintf(msg, sizeof msg, fmt, ap);
    else
        msg[0] = '\0';
    va_end(ap);

    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    char name[20];
    snprintf(name, sizeof name, "%s", func ? func : "");
    // One write per line, so that lines of concurrent threads never mix.
    char whole[1200];
    snprintf(whole, sizeof whole, "%s[%04d-%02d-%02d %02d:%02d:%02d] [%s][%-20s %04d]: %s\033[m",
             kStyles[level].colour, tmNow.tm_year + 1900, tmNow.tm_mon + 1, tmNow.tm_mday, tmNow.tm_hour,
             tmNow.tm_min, tmNow.tm_sec, kStyles[level].tag, name, line, msg);
    fputs(whole, stdout);
    fflush(stdout);
}
