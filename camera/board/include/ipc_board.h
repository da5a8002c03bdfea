/*
 * Board layer: the one seam between the camera software and the board it runs on.
 *
 * - Root: every absolute board path ("/opt/config/...", "/tmp/...", "/sys/...")
 *   is opened through IPC_ROOT_Path, which prefixes $IPCAM_ROOT. On the camera
 *   the variable is unset and paths are used as they are.
 * - Runner: every program the camera starts goes through IPC_RUN_*. On a host
 *   the programs that would change the host (reboot, ifconfig, wpa_supplicant,
 *   kill, ...) resolve to the stand-ins in $IPCAM_BOARD_BIN, which record their
 *   arguments under the root.
 * - Privileged calls (interface and route ioctls, clock, host name, mount) go
 *   through IPC_BOARD_*. On a host they are simulated and recorded under the
 *   root, except the interface and route calls inside namespaces made for the
 *   daemon (IPCAM_NETNS=1), where they are real.
 */
#ifndef IPC_BOARD_H
#define IPC_BOARD_H

#include <stddef.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- root ---- */

/* The root prefix in force: "" on the camera. */
const char *IPC_ROOT_Get(void);
/* Writes root + boardPath into buf; returns buf, or NULL when it does not fit
 * or an argument is missing. */
char *IPC_ROOT_Path(const char *boardPath, char *buf, size_t len);
/* Creates the board folder and its parents under the root (mode for each new
 * folder); 0 or -1. */
int IPC_ROOT_MakeDirs(const char *boardDir, unsigned mode);

/* ---- program runner ---- */

/* Runs a shell command line, output discarded; exit status, or -1 when it
 * could not be started. */
int IPC_RUN_Shell(const char *cmd);
/* As IPC_RUN_Shell, the standard output (cut to len - 1) kept in out. */
int IPC_RUN_ShellOutput(const char *cmd, char *out, size_t len);
/* Runs argv[0] with the argument list argv (NULL-terminated) without a shell,
 * so that no argument can change what runs; output discarded. Exit status or -1. */
int IPC_RUN_Exec(const char *const argv[]);
/* As IPC_RUN_Exec, the standard output (cut to len - 1) kept in out. */
int IPC_RUN_ExecOutput(const char *const argv[], char *out, size_t len);
/* Starts argv without waiting (daemons); the child's pid, or -1. */
int IPC_RUN_Spawn(const char *const argv[]);

/* ---- privileged calls ---- */

/* 1 when privileged calls are simulated (a host outside the daemon's own
 * namespaces), 0 when they are real. */
int IPC_BOARD_IsSimulated(void);
/* 1 on a host build. */
int IPC_BOARD_IsHost(void);
/* Interface and route ioctls (SIOCGIF..., SIOCSIF..., SIOCADDRT, SIOCDELRT,
 * SIOCETHTOOL). Same contract as ioctl(2). */
int IPC_BOARD_NetIoctl(int fd, unsigned long request, void *arg);
/* Sets the system clock. Never applied to a host's clock: recorded instead. */
int IPC_BOARD_SetTimeOfDay(const struct timeval *tv);
/* Sets the host name (recorded on a host outside namespaces). */
int IPC_BOARD_SetHostName(const char *name, size_t len);
/* mount(2)/umount(2); recorded on a host. */
int IPC_BOARD_Mount(const char *source, const char *target, const char *fstype, unsigned long flags,
                    const char *data);
int IPC_BOARD_Umount(const char *target);

/* Appends one line to ROOT/var/board/calls.log: what the board stand-ins and
 * simulated calls record, for tests to read. */
void IPC_BOARD_Record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace ipc {
/* root + boardPath as a string. */
std::string RootPath(const std::string &boardPath);
/* Argument-list run with the output returned; status in *status when given. */
std::string RunOutput(const std::vector<std::string> &argv, int *status = nullptr);
int Run(const std::vector<std::string> &argv);
}  // namespace ipc
#endif

#endif
