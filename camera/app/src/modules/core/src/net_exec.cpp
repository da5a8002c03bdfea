// Shell runner and the small board helpers shared by the interface layer.
#include "ipc_board.h"
#include "net_if.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
std::atomic<unsigned int> g_waitDivisor{1};
}

extern "C" int net_exec_cmd(const char *cmd) {
    if (cmd == nullptr || *cmd == '\0')
        return -1;
    return IPC_RUN_Shell(cmd);
}

extern "C" const char *net_proc_path(const char *procPath, char *buf, int len) {
    if (procPath == nullptr || buf == nullptr || len <= 0)
        return nullptr;
    // On the camera the root is empty; inside the test namespaces the kernel's
    // own tables describe the namespace and are read as they are.
    if (IPC_BOARD_IsSimulated())
        return IPC_ROOT_Path(procPath, buf, static_cast<size_t>(len));
    int n = snprintf(buf, static_cast<size_t>(len), "%s", procPath);
    return n >= 0 && n < len ? buf : nullptr;
}

extern "C" int net_board_file_exists(const char *boardPath) {
    char path[512];
    if (IPC_ROOT_Path(boardPath, path, sizeof path) == nullptr)
        return 0;
    return access(path, F_OK) == 0 ? 1 : 0;
}

extern "C" int net_has_dhcpcd(void) {
    return net_board_file_exists("/sbin/dhcpcd");
}

extern "C" void net_kill_dhcp_client(const char *ifname) {
    if (ifname == nullptr)
        return;
    const std::string client = net_has_dhcpcd() ? "dhcpcd" : "udhcpc";
    // What "kill -9 $(ps | grep -v grep | grep <client> | grep <if> | awk '{print $1}')"
    // does, without a shell: its built-in kill would bypass the board's runner.
    std::istringstream lines(ipc::RunOutput({"ps"}));
    std::vector<std::string> argv = {"kill", "-9"};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("grep") != std::string::npos || line.find(client) == std::string::npos ||
            line.find(ifname) == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string pid;
        fields >> pid;
        bool digits = !pid.empty();
        for (char c : pid)
            digits = digits && isdigit(static_cast<unsigned char>(c));
        if (digits)
            argv.push_back(pid);
    }
    if (argv.size() > 2)
        ipc::Run(argv);
}

extern "C" void NET_SetWaitDivisor(unsigned int divisor) {
    g_waitDivisor.store(divisor == 0 ? 1 : divisor);
}

extern "C" unsigned int net_wait_divisor(void) {
    return g_waitDivisor.load();
}

extern "C" void net_sleep_ms(unsigned int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / g_waitDivisor.load()));
}
