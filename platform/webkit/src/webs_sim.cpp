// Call record, fault injection and the in-process request entry.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "webs_core.h"
#include "webs_sim.h"

namespace webs {
namespace {

// Holds the call log and the injected faults in one process-wide object, and plays an HTTP client
// against the kit without a network port. Record adds to the log and Faulted uses up the fault
// counts that ReadSimEnv or websSimSetFault stored, under one shared mutex. websSimRequest hands
// one end of a socket pair to the local daemon, then alternates between writing, running the kit's
// events and reading until the connection closes or time runs out. The kit must be open before a
// request is sent.
struct Sim {
    std::mutex mu;
    std::map<std::string, int> faults;  // name -> count left (-1: always)
    std::string log;
    std::string logFile;
    bool envRead = false;
};

// Allocated once and never deleted, so calls made while the process is exiting still find a live
// mutex and log.
Sim &S() {
    static Sim *s = new Sim;
    return *s;
}

}  // namespace

void ReadSimEnv() {
    Sim &s = S();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        // The flag is tested and set under the lock, so the environment is applied by one caller
        // only, and later calls cannot undo faults set since.
        if (s.envRead)
            return;
        s.envRead = true;
        if (const char *f = getenv("IPCAM_WEBS_CALLS"))
            s.logFile = f;
    }
    if (const char *t = getenv("IPCAM_WEBS_TIMEOUT_MS"); t != nullptr && atoi(t) > 0)
        K().timeoutMs = atoi(t);
    // The lock above must be released by now: websSimSetFault takes the same non-recursive mutex
    // and would deadlock.
    if (const char *faults = getenv("IPCAM_WEBS_FAULTS")) {
        std::string list = faults;
        size_t pos = 0;
        while (pos < list.size()) {
            size_t end = list.find(',', pos);
            if (end == std::string::npos)
                end = list.size();
            std::string item = list.substr(pos, end - pos);
            pos = end + 1;
            // The first 'x' splits name from count: "openx1,listen" gives open one failure, and
            // listen, having no count, gets -1 and fails until cleared.
            size_t x = item.find('x');
            int count = x == std::string::npos ? -1 : atoi(item.c_str() + x + 1);
            if (!item.empty())
                websSimSetFault(item.substr(0, x).c_str(), count);
        }
    }
}

void Record(const char *fmt, ...) {
    // A longer entry is cut to 1023 characters by vsnprintf.
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    Sim &s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    s.log += line;
    s.log += '\n';
    if (!s.logFile.empty()) {
        // Opened and closed for each entry, so every line has left the stdio buffer when Record
        // returns, even if the process dies later.
        if (FILE *f = fopen(s.logFile.c_str(), "ae")) {
            fprintf(f, "%s\n", line);
            fclose(f);
        }
    }
}

// Asking uses up one failure: with a count of 1 the first call returns true and the second false.
// A negative count is never lowered.
bool Faulted(const char *name) {
    Sim &s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.faults.find(name);
    if (it == s.faults.end() || it->second == 0)
        return false;
    if (it->second > 0)
        --it->second;
    return true;
}

}  // namespace webs

using namespace webs;

extern "C" void websSimSetFault(const char *name, int count) {
    if (name == nullptr)
        return;
    std::lock_guard<std::mutex> lock(S().mu);
    S().faults[name] = count;
}

extern "C" void websSimClearFaults(void) {
    std::lock_guard<std::mutex> lock(S().mu);
    S().faults.clear();
}

// Returns the full log length without the terminator, even when buf is null or too small, so a
// caller can ask for the size first and then pass that size plus one.
extern "C" size_t websSimCallLog(char *buf, size_t len) {
    std::lock_guard<std::mutex> lock(S().mu);
    if (buf != nullptr && len > 0)
        snprintf(buf, len, "%s", S().log.c_str());
    return S().log.size();
}

extern "C" void websSimResetCalls(void) {
    std::lock_guard<std::mutex> lock(S().mu);
    S().log.clear();
}

extern "C" void websSimSetRequestTimeout(int ms) {
    if (ms > 0)
        K().timeoutMs = ms;
}

// The client end is non-blocking and read while the request is written, so a
// large request or answer never stalls on a full socket buffer. Once the kit
// has been quiet for a few rounds the client closes its sending side, which
// ends a keep-alive connection or a half-sent request.
extern "C" int websSimRequest(const void *request, size_t len, char **answer, size_t *answerLen) {
    // Cleared before the first check, so after any failure the caller sees null and zero length.
    if (answer != nullptr)
        *answer = nullptr;
    if (answerLen != nullptr)
        *answerLen = 0;
    Kit &k = K();
    if (!k.open || (request == nullptr && len > 0))
        return -1;
    // The daemon is created on the first request and kept in the kit for later ones.
    if (k.local == nullptr && (k.local = StartDaemon(0, nullptr)) == nullptr)
        return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    struct sockaddr_in kPeer = {};
    kPeer.sin_family = AF_INET;
    kPeer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (MHD_add_connection(k.local, sv[1], reinterpret_cast<const sockaddr *>(&kPeer), sizeof kPeer) !=
        MHD_YES) {
        // Only the client end is closed here, because libmicrohttpd takes over the other socket,
        // including closing it, even when the call fails.
        close(sv[0]);
        return -1;
    }
    int fd = sv[0];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const char *p = static_cast<const char *>(request);
    size_t sent = 0;
    std::string got;
    int quiet = 0;
    bool shut = false;
    // Five seconds beyond the request time-out, so the kit's own time-out ends the connection
    // before this loop gives up.
    auto giveUp = Clock::now() + std::chrono::milliseconds(k.timeoutMs) + std::chrono::seconds(5);
    while (Clock::now() < giveUp) {
        bool moved = false;
        while (sent < len) {
            ssize_t n = send(fd, p + sent, len - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
            moved = true;
        }
        // Writing is abandoned but reading goes on, since the kit may have sent its answer before
        // taking in the whole body.
        if (sent < len && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            sent = len;  // the kit closed its end
        RunEvents(sent < len ? 1 : 2);
        char buf[65536];
        ssize_t n;
        bool closed = false;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
            got.append(buf, static_cast<size_t>(n));
            moved = true;
        }
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closed = true;
        if (closed)
            break;
        quiet = moved ? 0 : quiet + 1;
        // A waiting (suspended) request keeps the line open until its time-out.
        if (sent == len && !shut && quiet >= 3 && k.suspended.empty()) {
            // Only the sending half is closed, so an answer still on its way can be read.
            shutdown(fd, SHUT_WR);
            shut = true;
        }
    }
    close(fd);
    // Let the kit see the close and finish the connection.
    for (int i = 0; i < 3; ++i)
        RunEvents(0);
    // The answer is a malloc block that the caller frees. It may hold zero bytes, so answerLen,
    // not the added terminator, tells its length.
    if (answer != nullptr) {
        *answer = static_cast<char *>(malloc(got.size() + 1));
        if (*answer == nullptr)
            return -1;
        memcpy(*answer, got.data(), got.size());
        (*answer)[got.size()] = '\0';
    }
    if (answerLen != nullptr)
        *answerLen = got.size();
    return 0;
}
