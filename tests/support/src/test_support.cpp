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

namespace {
void RemoveAll(const std::string &path) {
    if (path.size() < 8) return;
    std::string cmd = "rm -rf '" + path + "'";
    int rc = system(cmd.c_str());
    (void)rc;
}
}  // namespace

TempRoot::TempRoot(const std::string &parent) {
    std::string tmpl = parent + "/ipcam-root-XXXXXX";
    char *dir = mkdtemp(&tmpl[0]);
    path_ = dir ? dir : "";
    const char *old = getenv("IPCAM_ROOT");
    if (old != nullptr) {
        hadSaved_ = true;
        saved_ = old;
    }
    setenv("IPCAM_ROOT", path_.c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadSaved_) {
        setenv("IPCAM_ROOT", saved_.c_str(), 1);
    } else {
        unsetenv("IPCAM_ROOT");
    }
    if (getenv("IPCAM_KEEP_ROOT") == nullptr) RemoveAll(path_);
}

std::vector<std::string> TempRoot::BoardCalls() const { return SplitLines(ReadFile(path_ + "/var/board/calls.log")); }

std::string Shell(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool WriteFile(const std::string &path, const std::string &data) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos) MakeDirs(path.substr(0, slash));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return static_cast<bool>(f);
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

void MakeDirs(const std::string &path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

static std::string EnvOr(const char *name, const std::string &fallback) {
    const char *v = getenv(name);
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
        if (!Running()) return Output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void Daemon::Kill() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
    if (!outPath_.empty()) {
        unlink(outPath_.c_str());
        outPath_.clear();
    }
}

bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

bool WaitForTcpPort(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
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

namespace {

// Points standard output at a fresh temporary file, named in *path; returns
// the saved descriptor of the old one.
int RedirectStdout(std::string *path) {
    fflush(stdout);
    char tmpl[] = "/tmp/ipcam-stdout-XXXXXX";
    int fd = mkstemp(tmpl);
    *path = tmpl;
    int saved = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    return saved;
}

}  // namespace

StdoutCapture::StdoutCapture() { saved_ = RedirectStdout(&path_); }

std::string StdoutCapture::Take() {
    if (!done_) {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        done_ = true;
    }
    std::string text = ReadFile(path_);
    unlink(path_.c_str());
    return text;
}

StdoutCapture::~StdoutCapture() { Take(); }

StdoutLog::StdoutLog(FILE *sink) : sink_(sink) { saved_ = RedirectStdout(&path_); }

StdoutLog::~StdoutLog() {
    std::string text = Text();
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    fwrite(text.data(), 1, text.size(), sink_);
    fflush(sink_);
    unlink(path_.c_str());
}

std::string StdoutLog::Text() {
    fflush(stdout);
    return ReadFile(path_);
}

bool StdoutLog::Has(const std::string &text) { return Text().find(text) != std::string::npos; }

unsigned long long MatchNumber(const std::string &text, const std::string &pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)) || m.size() < 2)
        return ~0ULL;
    return std::stoull(m[1]);
}

}  // namespace ipctest
