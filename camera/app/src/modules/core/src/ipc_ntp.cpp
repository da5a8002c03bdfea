// SNTP client: keeps the clock from the configured server and points
// "/etc/localtime" at the zone of the configured offset.
#include "ipc_ntp.h"

#include "ipc_board.h"
#include "ipc_cfg.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/prctl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

// Seconds from 1900, where NTP time starts, to 1970, where Unix time starts: 25567 days of 86400
// s.
constexpr unsigned int kNtpToUnix = 2208988800u;
constexpr int kPacketLen = 48;

bool g_init = false;
std::atomic<bool> g_running{false};
std::atomic<bool> g_updateRequested{false};
// Passes of the task loop since the last query, about one a second. Not atomic: Init resets it
// before the thread starts, and from then on only the task touches it.
unsigned int g_seconds = 0;
IPC_CFG_NTP_S g_cfg;
std::mutex g_cfgMutex;  // the copy: written by the refresh, read by the task
std::mutex g_mutex;     // start and stop of the task
std::thread g_thread;
// Zero until the first accepted answer after Init. It is stored with the local time read just
// before the clock is set, so the two show how far the clock was off.
std::atomic<long long> g_lastServerTime{0};
std::atomic<long long> g_lastLocalTime{0};
std::atomic<unsigned short> g_port{123};
// Wait for one try, not for the whole update: with three tries the default adds up to 30 s at
// most.
std::atomic<int> g_waitMs{10000};

// Offsets of whole hours map to the POSIX zones, whose sign is reversed
// (GMT-8 is eight hours east); anything else is UTC.
std::string ZoneFile(int offset) {
    // For example, 28800 gives 8 hours and so GMT-8, and -18000 gives GMT+5. 19800 is no whole
    // hour and 50400 lies beyond twelve hours, so both end at UTC.
    if (offset != 0 && offset % 3600 == 0 && offset >= -43200 && offset <= 43200) {
        int hours = offset / 3600;
        return std::string("/etc/zoneinfo/posix/Etc/GMT") + (hours > 0 ? "-" : "+") +
               std::to_string(hours > 0 ? hours : -hours);
    }
    return "/etc/zoneinfo/posix/Etc/UTC";
}

// Without the zone directory the present link stays as it is, rather than being replaced by one
// that leads nowhere.
void LinkZone(int offset) {
    char dir[512];
    if (IPC_ROOT_Path("/etc/zoneinfo", dir, sizeof dir) == nullptr || access(dir, F_OK) != 0) {
        IPC_LOG_ERR(SYSTEM, "get localtime failed\n");
        return;
    }
    // The old link has to go first, since a plain "ln -s" refuses a name that already exists.
    IPC_COMM_ExecCmd("rm /etc/localtime");
    std::string cmd = "ln -s " + ZoneFile(offset) + " /etc/localtime";
    IPC_COMM_ExecCmd(cmd.c_str());
}

IPC_CFG_NTP_S CfgCopy() {
    std::lock_guard<std::mutex> lock(g_cfgMutex);
    return g_cfg;
}

void SetCfg(const IPC_CFG_NTP_S &cfg) {
    std::lock_guard<std::mutex> lock(g_cfgMutex);
    g_cfg = cfg;
}

// Makes one pass a second, each with its own copy of the settings, so g_cfgMutex is not held
// during a query. A failed update puts its request back and is tried again on the next pass.
void Task() {
    prctl(PR_SET_NAME, "NtpTask", 0, 0, 0);
    while (g_running) {
        IPC_CFG_NTP_S cfg = CfgCopy();
        // The request is taken before the query, so one made during it (a new
        // server or zone) is served next rather than cleared with this one.
        if (cfg.u32Enable && g_updateRequested.exchange(false)) {
            if (IPC_NTP_Update(cfg.s32Timezone) == 0) {
                IPC_LOG_DBG(SYSTEM, "ntp update success\n");
            } else {
                g_updateRequested = true;
            }
            g_seconds = 1;
        } else {
            ++g_seconds;
        }
        // With u32RefTime at 1 the limit is 3600: counting from 1 after a query, the 3600th
        // further pass reaches 3601 and raises the request, which the pass after it serves. The
        // product is taken in 64 bits so that a large value cannot wrap.
        if (static_cast<unsigned long long>(cfg.u32RefTime) * 3600ull < g_seconds)
            g_updateRequested = true;
        sleep(1);
    }
}

bool StartThread() {
    // Both flags are set before the thread exists: Task tests g_running at once and would end if
    // it were still false, and the request makes its first pass query the server. If the thread
    // cannot be created, both are taken back.
    g_running = true;
    g_updateRequested = true;
    try {
        g_thread = std::thread(Task);
    } catch (const std::system_error &e) {
        g_running = false;
        g_updateRequested = false;
        IPC_LOG_ERR(SYSTEM, "create ntp task error with %s\n", e.what());
        return false;
    }
    return true;
}

// Called with g_mutex held, which the task loop does not take, so the join cannot block on it. The
// join may last out the loop's one-second sleep.
void StopThread() {
    if (g_running) {
        g_running = false;
        if (g_thread.joinable())
            g_thread.join();
    } else if (g_thread.joinable()) {
        g_thread.join();
    }
}

// The wait for an answer in short slices: a stop never waits out an
// unanswered query (three tries of 10 s).
int WaitReadable(int sock, int waitMs) {
    const int slice = 200;
    // The last slice is cut to what remains: 500 ms is waited as 200, 200 and 100. The result 0
    // means either time run out or a stop, so the caller has to look at g_running to tell them
    // apart.
    for (int waited = 0; waited < waitMs; waited += slice) {
        if (!g_running)
            return 0;
        int rc = IPC_COMM_Select(&sock, 1, IPC_COMM_SELECT_READ,
                                 waitMs - waited < slice ? waitMs - waited : slice);
        if (rc != 0)
            return rc;
    }
    return 0;
}

}  // namespace

// Returns 0 on success, 1 without a socket, 2 when the first send or a wait fails, 3 without a
// usable answer or on a stop, and 4 when the clock could not be set. The answer loop runs only
// while g_running is set, so a call without the task ends in 3.
extern "C" int IPC_NTP_Update(int s32TimezoneSec) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 1;
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(g_port.load());
    IPC_CFG_NTP_S cfg = CfgCopy();
    server.sin_addr.s_addr = htonl(IPC_COMM_StrToIp(cfg.szServer));

    unsigned char request[kPacketLen] = {0x21};
    int result = 3;
    unsigned int seconds = 0;
    if (IPC_COMM_SendTo(sock, request, kPacketLen, &server) != kPacketLen) {
        close(sock);
        return 2;
    }
    for (int tries = 0; tries < 3 && g_running; ++tries) {
        int rc = WaitReadable(sock, g_waitMs.load());
        if (rc < 0) {
            result = 2;
            break;
        }
        if (rc == 0) {
            // Sent again after the first and second silent try only, as nobody would wait for an
            // answer to a further one. An ignored answer also uses up a try, but sends nothing.
            if (tries < 2)
                IPC_COMM_SendTo(sock, request, kPacketLen, &server);
            continue;
        }
        unsigned char answer[4096];
        struct sockaddr_in from = {};
        socklen_t fromLen = sizeof from;
        int n = IPC_COMM_RecvFrom(sock, answer, sizeof answer, 0, reinterpret_cast<struct sockaddr *>(&from),
                                  &fromLen);
        // Only a whole answer from the server we asked is trusted with the clock.
        if (n < kPacketLen || from.sin_addr.s_addr != server.sin_addr.s_addr ||
            from.sin_port != server.sin_port) {
            IPC_LOG_WRN(SYSTEM, "ignore ntp answer of %d bytes\n", n);
            continue;
        }
        // The seconds of the server's transmit timestamp, most significant byte first; the
        // fraction after them is not used.
        seconds = (static_cast<unsigned int>(answer[40]) << 24) |
                  (static_cast<unsigned int>(answer[41]) << 16) |
                  (static_cast<unsigned int>(answer[42]) << 8) | answer[43];
        result = 0;
        break;
    }
    if (result == 0 && !g_running)
        result = 3;  // stopping: leave the clock alone
    if (result == 0) {
        LinkZone(s32TimezoneSec);
        // 32-bit wrap, as the protocol's era arithmetic does.
        time_t t = static_cast<time_t>(static_cast<unsigned int>(seconds - kNtpToUnix));
        g_lastLocalTime = static_cast<long long>(time(nullptr));
        g_lastServerTime = static_cast<long long>(t);
        // A clock that already shows this second is left alone, which avoids a needless step.
        if (t != time(nullptr)) {
            struct timeval tv = {t, 0};
            if (IPC_BOARD_SetTimeOfDay(&tv) != 0)
                result = 4;
        }
    }
    close(sock);
    return result;
}

// Returns 0 even when the task is not started, because it is disabled, has no server name or its
// thread failed; a later refresh can still start it.
extern "C" int IPC_NTP_Init(void) {
    if (g_init)
        return -1;
    char script[512];
    if (IPC_ROOT_Path("/etc/init.d/S49ntp", script, sizeof script) != nullptr && access(script, F_OK) == 0) {
        IPC_COMM_ExecCmd("/etc/init.d/S49ntp stop");
    }
    g_seconds = 0;
    g_updateRequested = false;
    g_lastServerTime = 0;
    IPC_CFG_NTP_S cfg;
    memset(&cfg, 0, sizeof cfg);
    if (IPC_CFG_GetParam(0, 3, 4, &cfg) != 0) {
        IPC_LOG_ERR(SYSTEM, "get param error\n");
        return -1;
    }
    SetCfg(cfg);
    if (cfg.u32Enable && cfg.szServer[0] != '\0')
        StartThread();
    IPC_CFG_RegisterRefreshCallback(3, 4, IPC_NTP_Refresh);
    IPC_LOG_DBG(SYSTEM, "Ntp init success\n");
    g_init = true;
    return 0;
}

extern "C" int IPC_NTP_Refresh(int s32Chn, const void *pstNewCfg) {
    (void)s32Chn;
    if (pstNewCfg == nullptr) {
        IPC_LOG_ERR(SYSTEM, "refresh ntp failed with config is null\n");
        return -1;
    }
    const auto *cfg = static_cast<const IPC_CFG_NTP_S *>(pstNewCfg);
    IPC_CFG_NTP_S stored;
    if (IPC_CFG_GetParam(0, 3, 4, &stored) != 0) {
        IPC_LOG_ERR(SYSTEM, "get config failed!\n");
        return -1;
    }
    // The new settings are compared with the stored ones, not with g_cfg, and byte by byte, so a
    // difference behind the end of the server name also counts as a change.
    if (memcmp(&stored, cfg, sizeof stored) == 0) {
        IPC_LOG_WRN(SYSTEM, "config not change\n");
        return -2;
    }
    if (!g_init)
        return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (cfg->u32Enable) {
        if (g_running) {
            SetCfg(*cfg);  // before the request, so the update asks the new server
            g_updateRequested = true;
        } else {
            // Assigning to a std::thread that is still joinable ends the program, so a finished
            // thread is joined before a new one is stored.
            if (g_thread.joinable())
                g_thread.join();
            SetCfg(*cfg);
            if (!StartThread())
                return -1;
        }
    } else if (g_running) {
        StopThread();
        IPC_LOG_DBG(SYSTEM, "ntp task exit\n");
    }
    SetCfg(*cfg);
    return 0;
}

extern "C" int IPC_NTP_Deinit(void) {
    if (!g_init)
        return 0;
    g_init = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    StopThread();
    return 0;
}

extern "C" long long IPC_NTP_GetLastServerTime(long long *pllLocal) {
    long long server = g_lastServerTime.load();
    if (pllLocal != nullptr) *pllLocal = g_lastLocalTime.load();
    return server;
}
// Takes effect with the next update, which reads the port once at its start; the task need not be
// restarted.
extern "C" void IPC_NTP_SetServerPort(unsigned short u16Port) {
    g_port = u16Port;
}
extern "C" void IPC_NTP_SetWaitMs(int s32WaitMs) {
    g_waitMs = s32WaitMs;
}
