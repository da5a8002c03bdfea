// Helpers shared by the tests on Linux: the portable ones (test_files.h) and
// daemons, shell commands and the build's paths.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "test_files.h"

namespace ipctest {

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

// Waits until a TCP connection to 127.0.0.1:port succeeds.
bool WaitForTcpPort(int port, std::chrono::milliseconds timeout);

}  // namespace ipctest
