// The kit's log: one destination and a level; traces at or below the level
// are printed, errors always.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "webs_core.h"

namespace {

std::mutex g_mu;
FILE *g_out = nullptr;  // NULL: stdout
int g_level = 0;

void VPrint(bool error, const char *fmt, va_list ap) {
    std::lock_guard<std::mutex> lock(g_mu);
    FILE *f = g_out != nullptr ? g_out : stdout;
    if (error)
        fputs("webs: error: ", f);
    vfprintf(f, fmt, ap);
    // Adds the line end only when the format lacks one, so callers may write errors with or
    // without it.
    if (error && fmt[0] != '\0' && fmt[strlen(fmt) - 1] != '\n')
        fputc('\n', f);
    fflush(f);
}

}  // namespace

// Takes "path:level", split at the last colon: "/tmp/web.log:4" appends to that file at level 4.
// Without a colon the level stays as it was. If the file cannot be opened, g_out stays null and
// output goes to stdout.
extern "C" void logSetPath(const char *path) {
    if (path == nullptr)
        return;
    std::string p(path);
    int level = g_level;
    size_t colon = p.rfind(':');
    if (colon != std::string::npos) {
        level = atoi(p.c_str() + colon + 1);
        p.resize(colon);
    }
    std::lock_guard<std::mutex> lock(g_mu);
    // stderr is not ours to close, and stdout is held as null, so only a file opened here is
    // closed.
    if (g_out != nullptr && g_out != stderr)
        fclose(g_out);
    g_out = nullptr;
    if (p == "stderr")
        g_out = stderr;
    else if (!p.empty() && p != "stdout")
        g_out = fopen(p.c_str(), "ae");
    g_level = level;
}

extern "C" int websGetLogLevel(void) {
    return g_level;
}
extern "C" void websSetLogLevel(int level) {
    g_level = level;
}

// At the initial level 0, a trace of level 1 or higher is dropped before any formatting.
extern "C" void websTrace(int level, const char *fmt, ...) {
    if (level > g_level)
        return;
    va_list ap;
    va_start(ap, fmt);
    VPrint(false, fmt, ap);
    va_end(ap);
}

extern "C" void websErrorLog(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    VPrint(true, fmt, ap);
    va_end(ap);
}
