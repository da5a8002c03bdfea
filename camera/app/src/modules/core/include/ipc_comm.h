/* Socket, shell and sysfs utilities shared by the modules of ipcamd. */
#ifndef IPC_COMM_H
#define IPC_COMM_H

#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_COMM_LISTEN_BACKLOG 1024

#define IPC_COMM_SELECT_READ 1
#define IPC_COMM_SELECT_WRITE 2
#define IPC_COMM_SELECT_ERROR 4
#define IPC_COMM_SELECT_READABLE 0x10000
#define IPC_COMM_SELECT_WRITABLE 0x20000
#define IPC_COMM_SELECT_EXCEPT 0x40000

/* Options for IPC_COMM_SetSockOpt; zero leaves an option alone. */
typedef struct {
    int s32SendBuf;
    int s32RecvBuf;
    int s32NoDelay;
    int s32KeepAlive;
} IPC_COMM_SOCKOPT_S;

int IPC_COMM_IpToStr(unsigned int u32Ip, char *pszBuf, int s32Len);
unsigned int IPC_COMM_StrToIp(const char *pszText);

int IPC_COMM_TcpListen(const char *pszHost, const char *pszService, socklen_t *pAddrLen);
int IPC_COMM_Listen(int s32Sock, int s32Backlog);
int IPC_COMM_Accept(int s32Sock, struct sockaddr *pAddr, socklen_t *pLen);
int IPC_COMM_SetNonBlock(int s32Sock);
int IPC_COMM_SetSockOpt(int s32Sock, int s32Reuse, int s32SendTimeoutMs, int s32RecvTimeoutMs,
                        const IPC_COMM_SOCKOPT_S *pstOpt);
int IPC_COMM_Send(int s32Sock, const void *pData, int s32Len, int *ps32WouldBlock, int s32Retry);
int IPC_COMM_Recv(int s32Sock, void *pBuf, int s32Cap, int s32Exact);
int IPC_COMM_SendTo(int s32Sock, const void *pData, int s32Len, const struct sockaddr_in *pstDest);
int IPC_COMM_RecvFrom(int s32Sock, void *pBuf, int s32Cap, int s32Exact, struct sockaddr *pSrc,
                      socklen_t *pSrcLen);
int IPC_COMM_UdpBind(const char *pszAddr, unsigned short u16Port);
int IPC_COMM_Select(const int *ps32Fds, int s32Count, int s32Interest, int s32TimeoutMs);
int IPC_COMM_GetMacAddr(const char *pszIfName, unsigned char *pu8Mac);

int IPC_COMM_ExecCmd(const char *pszCmd);
int IPC_COMM_RemoveDir(const char *pszPath);

int IPC_COMM_GpioExport(int s32Gpio);
int IPC_COMM_GpioUnexport(int s32Gpio);
int IPC_COMM_GpioSetDir(int s32Gpio, int s32Out);
int IPC_COMM_GpioSetValue(int s32Gpio, int s32Value);
int IPC_COMM_GpioGetValue(int s32Gpio);

#ifdef __cplusplus
}

#include <string>
#include <sys/types.h>

namespace ipc {
/* Replaces the file at path (a host path, already under the root) with data
 * so that a power cut leaves the old file or the new one: a temporary file
 * beside it with the mode, fsync, rename, fsync of the folder. */
enum class ReplaceResult { Ok, OpenFailed, WriteFailed, RenameFailed };
ReplaceResult ReplaceFile(const std::string &path, const char *data, size_t len, mode_t mode);
}  // namespace ipc
#endif

#endif
