// Configuration files under "/opt/config/": whole-file reads, and writes
// that replace a file atomically so that a power cut mid-write leaves the
// old file or the new one, never an empty or partial one.
#include "ipc_cfg_option.h"

#include "ipc_board.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serialises every configuration file write of the process (last in the
// store's lock order).
std::mutex g_fileWriteMutex;

// A configuration file is small; anything bigger is not one of ours.
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

// The folder holds the users' passwords: never writable by others.
constexpr mode_t kDirMode = 0775;

std::string CfgPath(const char *name) {
    return ipc::RootPath(std::string(IPC_CFG_DIR) + name);
}

// The file already holds this text with this mode: rewriting it would only
// wear the flash (shut-down rewrites every group, mostly unchanged).
bool SameFile(const std::string &path, const char *text, size_t len, mode_t mode) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) == mode &&
                st.st_size == static_cast<off_t>(len);
    std::string have;
    if (same) {
        have.resize(len);
        size_t got = 0;
        while (got < len) {
            ssize_t n = read(fd, &have[got], len - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        same = got == len && memcmp(have.data(), text, len) == 0;
    }
    close(fd);
    return same;
}

}  // namespace

extern "C" int IPC_CFG_CheckCfgDir(void) {
    std::string dir = ipc::RootPath(IPC_CFG_DIR);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    IPC_LOG_PRI(CONFIG, "Create config dir: %s\n", dir.c_str());
    if (IPC_ROOT_MakeDirs(IPC_CFG_DIR, kDirMode) != 0) {
        IPC_LOG_ERR(CONFIG, "mkdir %s fail\n", dir.c_str());
        return -1;
    }
    return 0;
}

extern "C" char *IPC_CFG_ReadFromFile(const char *pszName) {
    if (pszName == nullptr || IPC_CFG_CheckCfgDir() != 0)
        return nullptr;
    std::string path = CfgPath(pszName);
    FILE *fp = fopen(path.c_str(), "rbe");
    if (fp == nullptr) {
        IPC_LOG_ERR(CONFIG, "open %s failed\n", path.c_str());
        return nullptr;
    }
    if (fseeko(fp, 0, SEEK_END) != 0) {
        IPC_LOG_ERR(CONFIG, "fseek error\n");
        fclose(fp);
        return nullptr;
    }
    off_t size = ftello(fp);
    if (size < 0 || size > kMaxFileSize || fseeko(fp, 0, SEEK_SET) != 0) {
        IPC_LOG_ERR(CONFIG, "fseek error\n");
        fclose(fp);
        return nullptr;
    }
    char *data = static_cast<char *>(calloc(static_cast<size_t>(size) + 1, 1));
    if (data == nullptr) {
        IPC_LOG_ERR(CONFIG, "malloc data failed\n");
        fclose(fp);
        return nullptr;
    }
    if (fread(data, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
        IPC_LOG_ERR(CONFIG, "fread error\n");
        free(data);
        fclose(fp);
        return nullptr;
    }
    fclose(fp);
    return data;
}

extern "C" int IPC_CFG_WriteToFileMode(const char *pszName, const char *pszText, unsigned int u32Mode) {
    if (pszName == nullptr || pszText == nullptr)
        return -1;
    std::string path = CfgPath(pszName);
    std::string tmp = path + ".tmp";
    size_t len = strlen(pszText);
    std::lock_guard<std::mutex> lock(g_fileWriteMutex);
    if (SameFile(path, pszText, len, static_cast<mode_t>(u32Mode)))
        return 0;

    switch (ipc::ReplaceFile(path, pszText, len, static_cast<mode_t>(u32Mode))) {
        case ipc::ReplaceResult::Ok:
            return 0;
        case ipc::ReplaceResult::OpenFailed:
            IPC_LOG_ERR(CONFIG, "fopen %s failed\n", tmp.c_str());
            return -1;
        case ipc::ReplaceResult::WriteFailed:
            IPC_LOG_ERR(CONFIG, "fwrite %s failed\n", tmp.c_str());
            return -1;
        case ipc::ReplaceResult::RenameFailed:
            IPC_LOG_ERR(CONFIG, "rename %s failed\n", path.c_str());
            return -1;
    }
    return -1;
}

extern "C" int IPC_CFG_WriteToFile(const char *pszName, const char *pszText) {
    return IPC_CFG_WriteToFileMode(pszName, pszText, 0644);
}

extern "C" int IPC_CFG_CopyFile(const char *pszSrcName, const char *pszDstName) {
    if (pszSrcName == nullptr || pszDstName == nullptr)
        return -1;
    std::string src = CfgPath(pszSrcName);
    struct stat st;
    if (stat(src.c_str(), &st) != 0) {
        IPC_LOG_ERR(CONFIG, "open %s failed\n", src.c_str());
        return -1;
    }
    char *text = IPC_CFG_ReadFromFile(pszSrcName);
    if (text == nullptr)
        return -1;
    // The copy keeps the source's permissions (a file holding passwords stays private).
    int rc = IPC_CFG_WriteToFileMode(pszDstName, text, st.st_mode & 07777);
    free(text);
    if (rc != 0)
        IPC_LOG_ERR(CONFIG, "open %s fail\n", CfgPath(pszDstName).c_str());
    return rc;
}
