// Helpers shared by the tests.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ipctest {

// A fresh board root for one test: a temporary folder, exported as
// IPCAM_ROOT while the object lives, removed afterwards.
class TempRoot {
public:
    // parent: where the folder is made; "/dev/shm" for tests whose fsyncs
    // would otherwise wait on a busy disk.
    explicit TempRoot(const std::string &parent = "/tmp");
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &path() const { return path_; }
    // Host path of a board path ("/opt/config/x" -> ROOT/opt/config/x).
    std::string operator()(const std::string &boardPath) const { return path_ + boardPath; }
    // Lines recorded by the board stand-ins and simulated calls.
    std::vector<std::string> BoardCalls() const;

private:
    std::string path_;
    std::string saved_;
    bool hadSaved_ = false;
};

std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &data);
bool FileExists(const std::string &path);
void MakeDirs(const std::string &path);
std::vector<std::string> SplitLines(const std::string &text);
// Runs cmd through the shell: its standard output, and its wait status.
std::string Shell(const std::string &cmd, int *status = nullptr);

// Where the build put things (from the test's environment).
std::string SourceDir();
std::string BinaryDir();
std::string BoardBin();
// Path of the ipcamd binary ($IPCAMD, else the build tree's).
std::string IpcamdPath();

// A daemon under test: started with its standard output and error in a file,
// signalled and reaped by the test.
class Daemon {
public:
    Daemon() = default;
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    // Starts argv with extra environment entries; false when it cannot start.
    bool Start(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {});
    pid_t pid() const { return pid_; }
    bool Running();
    void Signal(int signo);
    // Waits for the exit; the raw wait status, or -1 on time-out.
    int WaitExit(std::chrono::milliseconds timeout);
    // Everything it printed so far.
    std::string Output() const;
    // Waits until its output holds text; false on time-out or exit.
    bool WaitForOutput(const std::string &text, std::chrono::milliseconds timeout);
    // Kills it (SIGKILL) if still running.
    void Kill();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string outPath_;
};

// Polls cond every 20 ms until it holds or timeout passes (a bound against
// hangs, not a speed check); the last look decides.
bool WaitFor(const std::function<bool()> &cond,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// Waits until a TCP connection to 127.0.0.1:port succeeds.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout);

// The first group of the regular expression pattern in text as a number
// (what a tool printed, say), or ~0 when it does not match.
unsigned long long MatchNumber(const std::string &text, const std::string &pattern);

// Captures what the calling process writes to its standard output while the
// object lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string Take();

private:
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
};

// What the calling process writes to its standard output, in a file readable
// while it goes on (StdoutCapture gives it only at the end). On destruction
// the text goes on to sink, so that a failing test's output is still shown.
class StdoutLog {
public:
    explicit StdoutLog(FILE *sink = stdout);
    ~StdoutLog();
    StdoutLog(const StdoutLog &) = delete;
    StdoutLog &operator=(const StdoutLog &) = delete;
    std::string Text();
    bool Has(const std::string &text);

private:
    std::string path_;
    int saved_ = -1;
    FILE *sink_;
};

}  // namespace ipctest
