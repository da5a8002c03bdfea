// The portable part of the test helpers (Linux and Windows): temporary
// folders, files, standard output captures and bounded polls.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace ipctest {

// A fresh board root for one test: a temporary folder, exported as
// IPCAM_ROOT while the object lives, removed afterwards.
class TempRoot {
public:
    // parent: where the folder is made; "/dev/shm" for tests whose fsyncs
    // would otherwise wait on a busy disk. Empty: the system's temporary
    // folder ("/tmp" on Linux).
    explicit TempRoot(const std::string &parent = std::string());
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

// Polls cond every 20 ms until it holds or timeout passes (a bound against
// hangs, not a speed check); the last look decides.
bool WaitFor(const std::function<bool()> &cond,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// The first group of the regular expression pattern in text as a number
// (what a tool printed, say), or ~0 when it does not match.
unsigned long long MatchNumber(const std::string &text, const std::string &pattern);

// Captures what the calling process writes to its standard output while the
// object lives (byte for byte: no line-end translation on Windows).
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
