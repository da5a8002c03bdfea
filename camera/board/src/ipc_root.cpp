// Root prefix of every board path.
#include "ipc_board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

std::string LoadRoot() {
    const char *env = getenv("IPCAM_ROOT");
    std::string root = env ? env : "";
#ifdef IPCAM_HOST_BUILD
    // A host build never falls through to the host's own /opt, /etc or /data.
    if (root.empty()) root = IPCAM_DEFAULT_ROOT;
#endif
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    return root;
}

}  // namespace

extern "C" const char *IPC_ROOT_Get(void) {
    // Read on each call: tests give every run its own root.
    static thread_local std::string root;
    root = LoadRoot();
    return root.c_str();
}

extern "C" char *IPC_ROOT_Path(const char *boardPath, char *buf, size_t len) {
    if (boardPath == nullptr || buf == nullptr || len == 0) return nullptr;
    const char *root = IPC_ROOT_Get();
    // Relative paths are not board paths: leave them alone.
    if (boardPath[0] != '/') root = "";
    int n = snprintf(buf, len, "%s%s", root, boardPath);
    if (n < 0 || static_cast<size_t>(n) >= len) return nullptr;
    return buf;
}

extern "C" int IPC_ROOT_MakeDirs(const char *boardDir, unsigned mode) {
    if (boardDir == nullptr) return -1;
    std::string path = ipc::RootPath(boardDir);
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return -1;
        }
    }
    return 0;
}

namespace ipc {
std::string RootPath(const std::string &boardPath) {
    if (boardPath.empty() || boardPath[0] != '/') return boardPath;
    return std::string(IPC_ROOT_Get()) + boardPath;
}
}  // namespace ipc
