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
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char **environ;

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

// The child's environment: on a host the stand-ins come first on PATH and
// the root and stand-in folder are passed on.
std::vector<std::string> ChildEnv(std::string *path) {
    std::vector<std::string> env;
    const char *own = getenv("PATH");
    *path = own != nullptr ? own : "/usr/bin:/bin";
    if (!HostMode()) return env;
    std::string bin = BoardBin();
    *path = (bin.empty() ? std::string() : bin + ":") + "/usr/bin:/bin";
    for (char **e = environ; *e != nullptr; ++e) {
        if (StartsWith(*e, "PATH=") || StartsWith(*e, "IPCAM_ROOT=") || StartsWith(*e, "IPCAM_BOARD_BIN="))
            continue;
        env.emplace_back(*e);
    }
    env.push_back("PATH=" + *path);
    env.push_back(std::string("IPCAM_ROOT=") + IPC_ROOT_Get());
    if (!bin.empty()) env.push_back("IPCAM_BOARD_BIN=" + bin);
    return env;
}

// A program name without a folder, looked up on the child's PATH as execvp
// would (the parent's own PATH may differ on a host).
std::string Lookup(const std::string &name, const std::string &path) {
    if (name.find('/') != std::string::npos) return name;
    size_t from = 0;
    for (;;) {
        size_t colon = path.find(':', from);
        std::string dir = path.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string::npos) return std::string();
        from = colon + 1;
    }
}

// posix_spawn rather than fork: the daemon has many threads and large
// mappings, and a fork would copy its page tables and make every thread
// take copy-on-write faults afterwards (and nothing may allocate between
// a fork and the exec). stdin and, without out, stdout go to /dev/null;
// every descriptor above stderr is closed, so a background program
// (udhcpc, wpa_supplicant) holds none of the daemon's sockets or files.
int RunChild(const std::vector<std::string> &argv, bool useShell, char *out, size_t len, bool spawn) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::string path;
    std::vector<std::string> env = ChildEnv(&path);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<char *> args;
    std::string program;
    if (useShell) {
        program = "/bin/sh";
        args = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(argv[0].c_str()),
                nullptr};
    } else {
        program = Lookup(argv[0], path);
        if (program.empty()) return -1;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
    }

    int pipefd[2] = {-1, -1};
    if (out != nullptr && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDWR, 0);
    if (out != nullptr)
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The daemon ignores SIGPIPE; its children must not inherit that.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (spawn) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = -1;
    char **childEnv = HostMode() ? envp.data() : environ;
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, args.data(), childEnv);
    if (rc == ENOEXEC && !useShell) {
        // A script without "#!" runs under the shell, as execvp would run it.
        args[0] = const_cast<char *>(program.c_str());
        args.insert(args.begin(), const_cast<char *>("/bin/sh"));
        rc = posix_spawn(&pid, "/bin/sh", &fa, &attr, args.data(), childEnv);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (pipefd[0] >= 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        return -1;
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
