// "Upload": a firmware package received into its fixed name, and the update,
// which hands it to the platform's update command and reboots. The package
// is not looked into here: its format carries its own signature, which the
// update command checks.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ipc_board.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_system.h"
#include "ipc_webs_upload.h"
#include "rec_disk.h"

namespace {

// Stores an uploaded package under one fixed name and later starts the update from it.
// app_webs_upload_trans lets only administrators through and splits the two operations: /Update
// moves the received file into place, /UpdateReboot runs the update and restarts. Both ask
// IPC_WEBS_PackagePath for the name at the moment they run, so the card must be in the same state
// for the second to find what the first stored. IPC_WEBS_MoveUpload renames where it can and falls
// back to CopyInto between file systems.
constexpr char kUpdateUrl[] = "/ISAPI/Upload/Update";
constexpr char kRebootUrl[] = "/ISAPI/Upload/UpdateReboot";

// Copies src beside dst, syncs it and renames it into place, so that dst is
// the old package or the whole new one; errno of the first failure.
int CopyInto(const char *src, const char *dst) {
    char part[600];
    // snprintf returns the length it needed, so a result of the buffer size or more means the name
    // was cut and must not be used.
    if (snprintf(part, sizeof part, "%s.part", dst) >= static_cast<int>(sizeof part))
        return ENAMETOOLONG;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int out = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        // Saved first, because close may change errno.
        int e = errno;
        close(in);
        return e;
    }
    int err = 0;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        // A write may take less than asked: if 40000 of 65536 bytes go out, the next round offers
        // the remaining 25536. An interrupted write moves nothing and is tried again.
        for (ssize_t done = 0; done < n && err == 0;) {
            ssize_t w = IPC_WEBS_UploadWrite(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                err = errno;
            else if (w > 0)
                done += w;
        }
        if (err != 0)
            break;
    }
    close(in);
    // The data must be on the disk before the rename; otherwise a power cut could leave a short
    // package under the final name.
    if (err == 0 && fsync(out) != 0)
        err = errno;
    // The file is closed whatever happened, but its error counts only if nothing failed earlier.
    if (close(out) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(part, dst) != 0)
        err = errno;
    if (err != 0) {
        unlink(part);
        return err;
    }
    // The source goes last, once the new package stands under its name; on a failure it is still
    // there.
    unlink(src);
    return 0;
}

// Bytes that may still be written before writes fail as on a full disk; negative means no limit.
std::atomic<long long> g_s64WriteFault{-1};

}  // namespace

extern "C" ssize_t IPC_WEBS_UploadWrite(int fd, const void *pBuf, size_t len) {
    long long left = g_s64WriteFault.load();
    if (left >= 0) {
        if (left == 0) {
            errno = ENOSPC;
            return -1;
        }
        // With a limit of 100 a write of 65536 is cut to 100, the limit drops to 0, and the next
        // call fails with ENOSPC.
        len = std::min<size_t>(len, static_cast<size_t>(left));
    }
    ssize_t n = write(fd, pBuf, len);
    if (n > 0 && left >= 0)
        g_s64WriteFault = left - n;
    return n;
}

extern "C" void IPC_WEBS_SetUploadWriteFault(long long s64Bytes) { g_s64WriteFault = s64Bytes; }

extern "C" int IPC_WEBS_PackagePath(char *pszPath, size_t len) {
    // The fixed part "/software.swu" takes 13 characters and a terminator, so the 16 extra bytes
    // hold it after the longest mount directory.
    char board[REC_DISK_MOUNT_DIR_LEN + 16] = "/data/software.swu";
    // A ready card is preferred; with any other state, or without a mount directory, the name
    // under /data stays.
    if (REC_DISK_GetStatus() == REC_DISK_STATUS_READY) {
        char dir[REC_DISK_MOUNT_DIR_LEN] = "";
        if (REC_DISK_GetMountDir(dir) == 0) {
            IPC_LOG_DBG(WEBS, "mount dir:%s\n", dir);
            snprintf(board, sizeof board, "%s/software.swu", dir);
        }
    }
    return IPC_ROOT_Path(board, pszPath, len) != nullptr ? 0 : -1;
}

extern "C" int IPC_WEBS_MoveUpload(const char *pszFrom, const char *pszTo) {
    if (rename(pszFrom, pszTo) == 0)
        return 0;
    // The card or /data lies on another file system than the kit's /tmp.
    if (errno != EXDEV)
        return -1;
    int e = CopyInto(pszFrom, pszTo);
    if (e != 0) {
        // CopyInto returns its error because its own tidying up may overwrite errno; it is set
        // again here as callers log errno.
        errno = e;
        return -1;
    }
    return 0;
}

extern "C" int app_webs_upload(Webs *wp) {
    const char *type = websGetHeader(wp, "Content-Type");
    int count = 0;
    for (WebsUpload *up = wp->files; up != nullptr; up = up->next)
        count++;
    IPC_LOG_DBG(WEBS, "wp->files:%d  boundary:%d\n", count,
                type != nullptr && strstr(type, "boundary=") != nullptr ? 1 : 0);
    if (wp->files == nullptr) {
        IPC_LOG_ERR(WEBS, "Files are NULL!Error!\n");
        return -1;
    }
    if (strcasecmp(wp->method, "POST") != 0) {
        websDone(wp);
        return 0;
    }
    // The target does not depend on the client's file name, which is only logged. With several
    // files each replaces the one before, so the last remains.
    for (WebsUpload *up = wp->files; up != nullptr; up = up->next) {
        char path[512];
        if (IPC_WEBS_PackagePath(path, sizeof path) != 0) {
            websErrorLog("Cannot rename uploaded file: %s to %s, errno %d", up->filename, "software.swu",
                         ENAMETOOLONG);
            ISAPI_StatusDoc(wp, 500, kUpdateUrl);
            return -1;
        }
        IPC_LOG_DBG(WEBS, "updateFilePath = %s\n", path);
        IPC_LOG_DBG(WEBS, "update filename = %s\n", up->clientFilename != nullptr ? up->clientFilename : "");
        if (IPC_WEBS_MoveUpload(up->filename, path) != 0) {
            websErrorLog("Cannot rename uploaded file: %s to %s, errno %d", up->filename, path, errno);
            ISAPI_StatusDoc(wp, 500, kUpdateUrl);
            return -1;
        }
    }
    ISAPI_StatusDoc(wp, 200, kUpdateUrl);
    return 0;
}

extern "C" int app_webs_update(Webs *wp) {
    char path[512];
    struct stat st;
    // Without a stored package there is no update and no reboot, just the 500.
    if (IPC_WEBS_PackagePath(path, sizeof path) != 0 || stat(path, &st) != 0) {
        ISAPI_StatusDoc(wp, 500, kRebootUrl);
        return -1;
    }
    ISAPI_StatusDoc(wp, 200, kRebootUrl);
    // The answer is complete before the camera goes down; the update
    // command's own result does not stop the reboot.
    IPC_COMM_ExecCmd("urlmisc local");
    IPC_SYSTEM_Reboot();
    return 0;
}

extern "C" int app_webs_upload_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    bool update = strcmp(szOp, "/Update") == 0;
    if (!update && strcmp(szOp, "/UpdateReboot") != 0)
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    if (strcasecmp(wp->method, "POST") != 0 && strcasecmp(wp->method, "PUT") != 0)
        return 0;
    // Stands after the name and method checks and before both operations, so neither runs for an
    // ordinary user.
    if (ISAPI_RequireAdmin(wp) != 0)
        return -1;
    return update ? app_webs_upload(wp) : app_webs_update(wp);
}
