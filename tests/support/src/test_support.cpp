/*
 * Runs shell commands and daemons for tests and waits on them with deadlines. A Daemon's output
 * goes to a temporary file that Output and WaitForOutput reread, so the test needs no pipe to
 * drain. Running, WaitExit and Kill can each reap the child, and reaped_ records it so that no
 * later signal reaches a process id the system may have reused.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ipctest {

std::string Shell(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    // This is the raw wait status: on Linux, exit code 3 arrives as 768, so callers need
    // WEXITSTATUS. If popen fails, *status is left untouched.
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

static std::string EnvOr(const char *name, const std::string &fallback) {
    const char *v = getenv(name);
    // A variable that is set but empty counts as unset.
    return v && *v ? v : fallback;
}

std::string SourceDir() { return EnvOr("IPCAM_SOURCE_DIR", IPCAM_TEST_SOURCE_DIR); }
std::string BinaryDir() { return EnvOr("IPCAM_BINARY_DIR", IPCAM_TEST_BINARY_DIR); }
std::string BoardBin() { return EnvOr("IPCAM_BOARD_BIN", IPCAM_TEST_BOARD_BIN); }
std::string IpcamdPath() { return EnvOr("IPCAMD", BinaryDir() + "/camera/app/ipcamd"); }

Daemon::~Daemon() { Kill(); }

bool Daemon::Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env) {
    if (argv.empty()) return false;
    char tmpl[] = "/tmp/ipcam-daemon-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return false;
    outPath_ = tmpl;
    pid_ = fork();
    if (pid_ < 0) {
        close(fd);
        return false;
    }
    if (pid_ == 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // A failed exec shows only as exit code 127, after Start has returned true. _exit skips
        // the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    close(fd);
    reaped_ = false;
    return true;
}

bool Daemon::Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // The exit status is dropped here, so a WaitExit after this returns -1; call WaitExit
        // first when the status matters.
        reaped_ = true;
        return false;
    }
    return true;
}

void Daemon::Signal(int signo) {
    if (pid_ > 0 && !reaped_) kill(pid_, signo);
}

int Daemon::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return status;
        }
        // waitpid fails once the child has been reaped, so this returns at once instead of polling
        // until the deadline.
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Daemon::Output() const { return outPath_.empty() ? std::string() : ReadFile(outPath_); }

bool Daemon::WaitForOutput(const std::string &text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Output().find(text) != std::string::npos) return true;
        // Reads once more after the exit, because the daemon may have printed the text between the
        // read above and its end.
        if (!Running()) return Output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Daemon::Kill() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status;
        // This wait can block without a deadline because SIGKILL cannot be caught or ignored.
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    if (!outPath_.empty()) {
        unlink(outPath_.c_str());
        // Output returns an empty string from here on, so read it before Kill. Clearing the path
        // also makes a second Kill, as from the destructor, do nothing.
        outPath_.clear();
    }
}

bool WaitForTcpPort(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, since POSIX leaves a socket's state unspecified after a
        // failed connect. The server sees the successful probe as a connection that closes at
        // once.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int rc = connect(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
        close(s);
        if (rc == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace ipctest
