// Helpers of the network interface layer's tests.
#pragma once

#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace nettest {

inline int CountCalls(const ipctest::TempRoot &root, const std::string &prefix) {
    int n = 0;
    for (const auto &line : root.BoardCalls())
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// Programs started with "&" record themselves a little later.
inline bool WaitForCall(const ipctest::TempRoot &root, const std::string &prefix, int count = 1,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (CountCalls(root, prefix) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return CountCalls(root, prefix) >= count;
}

using ipctest::WaitFor;

// Puts the stand-in of an init script where the board has it.
inline void InstallInitScript(const ipctest::TempRoot &root, const std::string &name) {
    ipctest::MakeDirs(root("/etc/init.d"));
    std::string target = ipctest::BoardBin() + "/" + name;
    symlink(target.c_str(), root("/etc/init.d/" + name).c_str());
}

// Output of a host command (ip, inside the test's namespace).
inline std::string Sh(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

}  // namespace nettest
