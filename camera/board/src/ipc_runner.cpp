// Program runner: the one way the camera software starts programs.
#include "ipc_board.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Board folders whose paths in a command line are taken under the root.
const char *const kBoardDirs[] = {"/etc/", "/tmp/", "/opt/", "/data/", "/web/", "/mnt/", "/sound/", "/sys/",
                                  "/var/", "/userdata/", "/sdcard/", "/record/"};
// System folders whose programs are looked up among the stand-ins on a host.
const char *const kProgramDirs[] = {"/sbin/", "/usr/sbin/", "/bin/", "/usr/bin/", "/usr/local/bin/",
                                    "/usr/local/sbin/"};

bool HostMode() { return IPC_BOARD_IsHost() != 0; }

std::string BoardBin() {
    const char *env = getenv("IPCAM_BOARD_BIN");
    if (env && *env) return env;
#ifdef IPCAM_DEFAULT_BOARD_BIN
    return IPCAM_DEFAULT_BOARD_BIN;
#else
    return "";
#endif
}

bool StartsWith(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

bool IsStandIn(const std::string &name) {
    std::string bin = BoardBin();
    if (bin.empty() || name.empty() || name.find('/') != std::string::npos) return false;
    std::string path = bin + "/" + name;
    return access(path.c_str(), X_OK) == 0;
}

// On a host: a program given by its system path resolves to its stand-in, a
// board path resolves under the root.
std::string MapWord(const std::string &word) {
    for (const char *dir : kProgramDirs) {
        if (StartsWith(word, dir)) {
            std::string base = word.substr(strlen(dir));
            if (IsStandIn(base)) return BoardBin() + "/" + base;
            return word;
        }
    }
    for (const char *dir : kBoardDirs) {
        if (StartsWith(word, dir)) return ipc::RootPath(word);
    }
    return word;
}

bool IsWordChar(char c) { return !(c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' ||
                                   c == '>' || c == '<' || c == '(' || c == ')' || c == '`' || c == '"' ||
                                   c == '\'' || c == '='); }

// Maps every absolute word of a command line (see MapWord). Quotes delimit
// words but are kept as they are.
std::string MapCommand(const std::string &cmd) {
    std::string out;
    size_t i = 0;
    while (i < cmd.size()) {
        if (cmd[i] == '/' && (i == 0 || !IsWordChar(cmd[i - 1]))) {
            size_t j = i;
            while (j < cmd.size() && IsWordChar(cmd[j])) ++j;
            out += MapWord(cmd.substr(i, j - i));
            i = j;
        } else {
            out += cmd[i++];
        }
    }
    return out;
}

void SetChildEnv() {
    if (!HostMode()) return;
    std::string bin = BoardBin();
    std::string path = bin.empty() ? std::string() : bin + ":";
    path += "/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
    setenv("IPCAM_ROOT", IPC_ROOT_Get(), 1);
    if (!bin.empty()) setenv("IPCAM_BOARD_BIN", bin.c_str(), 1);
}

// In the child before exec: a background program (udhcpc, wpa_supplicant)
// must not hold the daemon's sockets or files, whoever opened them.
// Async-signal-safe: no allocation between fork and exec.
void CloseFrom(int first) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = first; fd < max; ++fd) close(fd);
}

// fork + exec with stdout to a pipe (when out) or /dev/null; waits unless spawn.
int RunChild(const std::vector<std::string> &argv, bool useShell, char *out, size_t len, bool spawn) {
    if (argv.empty() || argv[0].empty()) return -1;
    int pipefd[2] = {-1, -1};
    if (out != nullptr && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        if (pipefd[0] >= 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        return -1;
    }
    if (pid == 0) {
        // The daemon ignores SIGPIPE; its children must not inherit that.
        signal(SIGPIPE, SIG_DFL);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            if (out == nullptr) dup2(devnull, STDOUT_FILENO);
        }
        if (out != nullptr) dup2(pipefd[1], STDOUT_FILENO);
        CloseFrom(3);
        if (spawn) setsid();
        SetChildEnv();
        std::vector<char *> args;
        if (useShell) {
            args = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(argv[0].c_str()),
                    nullptr};
            execv("/bin/sh", args.data());
        } else {
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
        }
        _exit(127);
    }
    if (spawn) return pid;
    if (out != nullptr) {
        close(pipefd[1]);
        size_t used = 0;
        char chunk[4096];
        for (;;) {
            ssize_t n = read(pipefd[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            size_t room = len > used + 1 ? len - used - 1 : 0;
            size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
            memcpy(out + used, chunk, take);
            used += take;
        }
        if (len > 0) out[used] = '\0';
        close(pipefd[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
    return -1;
}

std::vector<std::string> MapArgv(const char *const argv[]) {
    std::vector<std::string> v;
    if (argv == nullptr) return v;
    for (size_t i = 0; argv[i] != nullptr; ++i) v.emplace_back(argv[i]);
    if (!v.empty() && HostMode()) {
        // Only the program is mapped: arguments are data and stay as given.
        std::string prog = v[0];
        if (prog.find('/') == std::string::npos) {
            if (IsStandIn(prog)) v[0] = BoardBin() + "/" + prog;
        } else {
            v[0] = MapWord(prog);
        }
    }
    return v;
}

}  // namespace

extern "C" int IPC_RUN_Shell(const char *cmd) {
    if (cmd == nullptr) return -1;
    std::string line = HostMode() ? MapCommand(cmd) : cmd;
    return RunChild({line}, true, nullptr, 0, false);
}

extern "C" int IPC_RUN_ShellOutput(const char *cmd, char *out, size_t len) {
    if (cmd == nullptr || out == nullptr || len == 0) return -1;
    std::string line = HostMode() ? MapCommand(cmd) : cmd;
    return RunChild({line}, true, out, len, false);
}

extern "C" int IPC_RUN_Exec(const char *const argv[]) {
    return RunChild(MapArgv(argv), false, nullptr, 0, false);
}

extern "C" int IPC_RUN_ExecOutput(const char *const argv[], char *out, size_t len) {
    if (out == nullptr || len == 0) return -1;
    return RunChild(MapArgv(argv), false, out, len, false);
}

extern "C" int IPC_RUN_Spawn(const char *const argv[]) { return RunChild(MapArgv(argv), false, nullptr, 0, true); }

namespace ipc {
std::string RunOutput(const std::vector<std::string> &argv, int *status) {
    std::vector<const char *> args;
    for (const auto &a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    std::string buf(64 * 1024, '\0');
    int st = IPC_RUN_ExecOutput(args.data(), buf.data(), buf.size());
    if (status) *status = st;
    buf.resize(strlen(buf.c_str()));
    return buf;
}

int Run(const std::vector<std::string> &argv) {
    std::vector<const char *> args;
    for (const auto &a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    return IPC_RUN_Exec(args.data());
}
}  // namespace ipc
