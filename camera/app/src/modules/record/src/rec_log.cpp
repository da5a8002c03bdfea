// The record module's log.
#include "rec_log.h"

#include "rec_clock.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// At the initial level 0 only errors are printed, since a message needs a level no higher than
// this one.
std::atomic<int> g_s32Level{0};
std::atomic<REC_LOG_HOOK_FN> g_pfnHook{nullptr};

struct LevelStyle {
    const char *pszColour;
    const char *pszTag;
};
// Indexed by level, so the order of the rows must follow the level numbers.
const LevelStyle kStyles[] = {
    {"\033[1;31m", "RECORD_ERR"},
    {"\033[1;33m", "RECORD_WRN"},
    {"\33[0;32;32m", "RECORD_PRI"},
    {"\033[m", "RECORD_DBG"},
};

}  // namespace

extern "C" void REC_LOG_SetLevel(int s32Level) {
    g_s32Level = s32Level;
}

extern "C" void REC_LOG_SetHook(REC_LOG_HOOK_FN pfnHook) {
    g_pfnHook = pfnHook;
}

extern "C" void REC_LOG_Print(int s32Level, const char *pszFunc, int s32Line, const char *pszFmt, ...) {
    // Read once, so that a hook cleared by another thread between the test and the call cannot
    // turn into a call through null.
    REC_LOG_HOOK_FN hook = g_pfnHook;
    if (s32Level < 0 || s32Level > REC_LOG_LEVEL_DBG || pszFmt == nullptr ||
        (s32Level > g_s32Level && hook == nullptr))
        return;
    char msg[936];
    va_list ap;
    va_start(ap, pszFmt);
    vsnprintf(msg, sizeof msg, pszFmt, ap);
    va_end(ap);
    // The hook gets each message that passes the checks above, whatever the print level, cut to
    // 935 characters by the buffer.
    if (hook != nullptr)
        hook(s32Level, pszFunc ? pszFunc : "", msg);
    if (s32Level > g_s32Level)
        return;
    // Holds 19 characters and the terminator, so long function names are cut and the columns stay
    // aligned.
    char func[20];
    snprintf(func, sizeof func, "%s", pszFunc ? pszFunc : "");
    time_t now = REC_CLOCK_Now();
    struct tm tm;
    localtime_r(&now, &tm);
    const LevelStyle &s = kStyles[s32Level];
    // One call per line, so that threads do not interleave within it.
    printf("%s[%04d-%02d-%02d %02d:%02d:%02d] [%s][%-20s %04d]: %s\033[m", s.pszColour, tm.tm_year + 1900,
           tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s.pszTag, func, s32Line, msg);
    fflush(stdout);
}
