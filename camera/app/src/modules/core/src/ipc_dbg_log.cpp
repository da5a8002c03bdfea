// Debug log: level-filtered, coloured console lines and the rewinding log file.
#include "ipc_dbg_log.h"

#include "ipc_board.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adjacent literals are joined, so "SYSTEM__" and "ERR" become one tag. The four endings stand in
// the order of the LevelIndex results.
#define LOG_TAGS(word) {word "ERR", word "PRI", word "DBG", word "WRN"}

// Indexed by module number, so the rows must follow the order of the module constants. The file
// flag starts at 0: nothing reaches the log file until SetLevel turns it on for a module.
IPC_DBG_LOG_MODULE_S g_modules[IPC_DBG_LOG_MODULE_BUTT] = {
    {0xF, 0, LOG_TAGS("SYSTEM__")}, {0xF, 0, LOG_TAGS("CONFIG__")}, {0xF, 0, LOG_TAGS("VIDEO___")},
    {0xF, 0, LOG_TAGS("AUDIO___")}, {0xF, 0, LOG_TAGS("MBUFFER_")}, {0xF, 0, LOG_TAGS("RTSP____")},
    {0xF, 0, LOG_TAGS("WEBS____")}, {0xF, 0, LOG_TAGS("ONVIF___")}, {0xF, 0, LOG_TAGS("CVA_____")},
    {0xF, 0, LOG_TAGS("ORVU____")}, {0xF, 0, LOG_TAGS("FBUFFER_")}, {0xF, 0, LOG_TAGS("APP_")},
};

// Terminal colours in LevelIndex order: red for errors, green for prints, the terminal's default
// for debug and yellow for warnings.
const char *const kColours[4] = {"\033[1;31m", "\033[0;32;32m", "\033[m", "\033[1;33m"};

// Guards g_file together with its write position. The limit is atomic instead, so it can be
// changed without this lock.
std::mutex g_fileMutex;
FILE *g_file = nullptr;
std::atomic<unsigned long> g_fileLimit{IPC_DBG_LOG_FILE_LIMIT};

// Accepts exactly one level. A combination of level bits gives -1, and Print then drops the line.
int LevelIndex(unsigned int level) {
    switch (level) {
        case IPC_DBG_LOG_LEVEL_ERROR: return 0;
        case IPC_DBG_LOG_LEVEL_PRINT: return 1;
        case IPC_DBG_LOG_LEVEL_DEBUG: return 2;
        case IPC_DBG_LOG_LEVEL_WARN: return 3;
        default: return -1;
    }
}

}  // namespace

extern "C" void IPC_DBG_LOG_Print(int module, unsigned int level, const char *func, int line, const char *fmt,
                                  ...) {
    if (module < 0 || module >= IPC_DBG_LOG_MODULE_BUTT) return;
    int idx = LevelIndex(level);
    const IPC_DBG_LOG_MODULE_S &mod = g_modules[module];
    if (idx < 0 || (mod.u32LevelMask & level) == 0) return;

    // Keeps at most 935 characters of a message. With a stamp of 22 and a prefix of 42 for an
    // 11-character tag and a four-digit line number, that makes 999, which fits the 1024 bytes of
    // the file line.
    char msg[936];
    va_list ap;
    va_start(ap, fmt);
    if (fmt != nullptr)
        vsnprintf(msg, sizeof msg, fmt, ap);
    else
        msg[0] = '\0';
    va_end(ap);

    // Cut to 19 characters here and padded to 20 in the prefix, so that the columns line up.
    char name[20];
    snprintf(name, sizeof name, "%s", func ? func : "");

    char prefix[96];
    snprintf(prefix, sizeof prefix, "[%s][%-20s %04d]: ", mod.aszTag[idx], name, line);

    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_r(&now, &tmNow);
    char stamp[40];
    snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", tmNow.tm_year + 1900, tmNow.tm_mon + 1,
             tmNow.tm_mday, tmNow.tm_hour, tmNow.tm_min, tmNow.tm_sec);

    // Debug lines go to the console only, whatever the module's file flag says.
    if (mod.u32ToFile != 0 && level != IPC_DBG_LOG_LEVEL_DEBUG) {
        char whole[1024];
        int len = snprintf(whole, sizeof whole, "%s%s%s", stamp, prefix, msg);
        // snprintf returns the length the text would have had, so a cut line must be limited to
        // what the buffer really holds before it is written.
        if (len > static_cast<int>(sizeof whole) - 1) len = sizeof whole - 1;
        std::lock_guard<std::mutex> lock(g_fileMutex);
        // Before Init and after UnInit there is no file, and lines then go to the console alone.
        if (g_file != nullptr && len > 0) {
            long pos = ftell(g_file);
            // Reuse the file from its start rather than let it grow: the board's
            // flash has room for one file of this size, never two.
            if (pos < 0 || static_cast<unsigned long>(pos) + static_cast<unsigned long>(len) >
                               g_fileLimit.load()) {
                // With a limit of 1000, a position of 950 and a line of 60 bytes start again at 0.
                // The file is not cut, so older lines remain behind the newest one, and the write
                // position, not the file size, is what counts.
                rewind(g_file);
            }
            fwrite(whole, 1, static_cast<size_t>(len), g_file);
            // Flushed line by line, so that the last lines before a crash are not lost in the
            // buffer.
            fflush(g_file);
        }
    }

    fprintf(stdout, "%s%s%s%s\033[m", kColours[idx], stamp, prefix, msg);
    fflush(stdout);
}

extern "C" int IPC_DBG_LOG_Init(void) {
    char path[512];
    if (IPC_ROOT_Path(IPC_DBG_LOG_FILE, path, sizeof path) == nullptr) return -1;
    FILE *f = nullptr;
    if (access(path, F_OK) != 0) {
        char dir[512];
        IPC_ROOT_Path(IPC_DBG_LOG_DIR, dir, sizeof dir);
        // A failure here is only printed; the fopen below then fails too and makes Init return -1.
        if (access(dir, F_OK) != 0 && IPC_ROOT_MakeDirs(IPC_DBG_LOG_DIR, 0775) != 0) {
            printf("mkdir %s fail\n", IPC_DBG_LOG_DIR);
        }
        f = fopen(path, "w+e");
        if (f == nullptr) {
            printf("fopen %s err: %s\n", IPC_DBG_LOG_FILE, strerror(errno));
            return -1;
        }
    } else {
        // Kept, not truncated: each run writes over the previous run's lines.
        f = fopen(path, "r+e");
        if (f == nullptr) {
            printf("err: fopen %s\n", IPC_DBG_LOG_FILE);
            return -1;
        }
    }
    {
        // The new file is opened before the old one is closed, so a repeated Init that fails
        // leaves the present log working.
        std::lock_guard<std::mutex> lock(g_fileMutex);
        if (g_file != nullptr) fclose(g_file);
        g_file = f;
    }
    // Must stay outside the block above: Print locks the same mutex when the module logs to the
    // file, and a std::mutex cannot be locked twice by one thread.
    IPC_LOG_PRI(SYSTEM, "Debug log module init success\n");
    return 0;
}

extern "C" int IPC_DBG_LOG_UnInit(void) {
    {
        std::lock_guard<std::mutex> lock(g_fileMutex);
        if (g_file != nullptr) {
            fclose(g_file);
            g_file = nullptr;
        }
    }
    // Logged after the lock is released, as in Init; with the file closed, the line appears on the
    // console only.
    IPC_LOG_PRI(SYSTEM, "Debug log module uninit success\n");
    return 0;
}

// The mask replaces the old one as a whole, so levels left out of it go silent. Module numbers out
// of range are ignored.
extern "C" void IPC_DBG_LOG_SetLevel(int module, unsigned int levelMask, unsigned int toFile) {
    if (module < 0 || module >= IPC_DBG_LOG_MODULE_BUTT) return;
    g_modules[module].u32LevelMask = levelMask;
    g_modules[module].u32ToFile = toFile;
}

// Applies from the next line written; a limit below the present position makes that line start
// over at the beginning.
extern "C" void IPC_DBG_LOG_SetFileLimit(unsigned long limit) { g_fileLimit = limit; }
