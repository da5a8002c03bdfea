// Socket, shell and sysfs utilities. Stateless; safe from any thread.
#include "ipc_comm.h"

#include "ipc_board.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- addresses ----

extern "C" int IPC_COMM_IpToStr(unsigned int u32Ip, char *pszBuf, int s32Len) {
    if (pszBuf == nullptr || s32Len <= 0) return -1;
    memset(pszBuf, 0, static_cast<size_t>(s32Len));
    struct in_addr addr;
    addr.s_addr = htonl(u32Ip);
    inet_ntop(AF_INET, &addr, pszBuf, static_cast<socklen_t>(s32Len));
    return 0;
}

extern "C" unsigned int IPC_COMM_StrToIp(const char *pszText) {
    if (pszText == nullptr) return 0xFFFFFFFFu;
    struct in_addr addr;
    if (inet_pton(AF_INET, pszText, &addr) == 1) return ntohl(addr.s_addr);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Limits the lookup to IPv4, the only family that fits the 32-bit result. If the name has
    // several addresses, the first one is taken.
    hints.ai_family = AF_INET;
    struct addrinfo *res = nullptr;
    int rc = getaddrinfo(pszText, nullptr, &hints, &res);
    if (rc != 0) {
        printf("getaddrinfo error: %s\n", gai_strerror(rc));
        return 0xFFFFFFFFu;
    }
    unsigned int ip = 0xFFFFFFFFu;
    for (struct addrinfo *p = res; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            ip = ntohl(reinterpret_cast<struct sockaddr_in *>(p->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    // The address was copied out above, since the list and the sockaddr in it are gone after this.
    freeaddrinfo(res);
    return ip;
}

// ---- sockets ----

extern "C" int IPC_COMM_Listen(int s32Sock, int s32Backlog) {
    if (s32Sock < 1) return -1;
    const char *env = getenv("LISTENQ");
    // The LISTENQ environment variable overrides the caller's backlog, including the one TcpListen
    // passes. Text that is not a number counts as 0.
    if (env != nullptr) s32Backlog = atoi(env);
    return listen(s32Sock, s32Backlog) == 0 ? 0 : -1;
}

// Tries the resolved addresses in turn and returns the first socket that is bound and listening,
// which the caller then has to close. If none works the result is negative and *pAddrLen is left
// untouched.
extern "C" int IPC_COMM_TcpListen(const char *pszHost, const char *pszService, socklen_t *pAddrLen) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // With a null host, AI_PASSIVE makes the resolver give the wildcard address, so the socket
    // listens on all interfaces.
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(pszHost, pszService, &hints, &res) != 0) return -1;
    int sock = -1;
    for (struct addrinfo *p = res; p != nullptr; p = p->ai_next) {
        sock = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (sock < 0) {
            // The call can therefore block for 3 seconds per address. sock is already negative, so
            // running out of addresses here still reports failure.
            sleep(3);
            continue;
        }
        int on = 1;
        // Has to be set before bind: it lets a restarted program take the port while old
        // connections on it are still in TIME_WAIT.
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(sock, p->ai_addr, p->ai_addrlen) != 0) {
            close(sock);
            // Without this reset, a failure on the last address would return the number of a
            // closed descriptor.
            sock = -1;
            continue;
        }
        if (IPC_COMM_Listen(sock, IPC_COMM_LISTEN_BACKLOG) != 0) {
            close(sock);
            sock = -1;
            continue;
        }
        if (pAddrLen != nullptr) *pAddrLen = p->ai_addrlen;
        break;
    }
    freeaddrinfo(res);
    return sock;
}

// A connection that the client dropped before it was accepted is skipped. Other failures, EINTR
// among them, go back to the caller as a negative value with errno set. The new descriptor is
// close-on-exec, so programs started later do not inherit it.
extern "C" int IPC_COMM_Accept(int s32Sock, struct sockaddr *pAddr, socklen_t *pLen) {
    for (;;) {
        int fd = accept4(s32Sock, pAddr, pLen, SOCK_CLOEXEC);
        if (fd < 0 && errno == ECONNABORTED) continue;
        return fd;
    }
}

extern "C" int IPC_COMM_SetNonBlock(int s32Sock) {
    if (s32Sock < 1) return -1;
    // The present flags are read first and kept, because F_SETFL replaces the whole set.
    int flags = fcntl(s32Sock, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(s32Sock, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

// A failed option does not stop the others from being tried: the result is -1 if one or more
// failed, and those that worked stay set.
extern "C" int IPC_COMM_SetSockOpt(int s32Sock, int s32Reuse, int s32SendTimeoutMs, int s32RecvTimeoutMs,
                                   const IPC_COMM_SOCKOPT_S *pstOpt) {
    if (s32Sock <= 0) return -1;
    int result = 0;
    if (s32Reuse != 0) {
        int on = 1;
        if (setsockopt(s32Sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) result = -1;
    }
    if (s32SendTimeoutMs != 0) {
        struct timeval tv = {s32SendTimeoutMs / 1000, (s32SendTimeoutMs % 1000) * 1000};
        if (setsockopt(s32Sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) result = -1;
        struct timeval rv = {s32RecvTimeoutMs / 1000, (s32RecvTimeoutMs % 1000) * 1000};
        if (setsockopt(s32Sock, SOL_SOCKET, SO_RCVTIMEO, &rv, sizeof rv) != 0) result = -1;
    }
    // A field of 0 means "leave as it is", so this call can switch NoDelay and KeepAlive on but
    // not off.
    if (pstOpt != nullptr) {
        if (pstOpt->s32SendBuf != 0 &&
            setsockopt(s32Sock, SOL_SOCKET, SO_SNDBUF, &pstOpt->s32SendBuf, sizeof(int)) != 0)
            result = -1;
        if (pstOpt->s32RecvBuf != 0 &&
            setsockopt(s32Sock, SOL_SOCKET, SO_RCVBUF, &pstOpt->s32RecvBuf, sizeof(int)) != 0)
            result = -1;
        if (pstOpt->s32NoDelay != 0 &&
            setsockopt(s32Sock, IPPROTO_TCP, TCP_NODELAY, &pstOpt->s32NoDelay, sizeof(int)) != 0)
            result = -1;
        if (pstOpt->s32KeepAlive != 0 &&
            setsockopt(s32Sock, SOL_SOCKET, SO_KEEPALIVE, &pstOpt->s32KeepAlive, sizeof(int)) != 0)
            result = -1;
    }
    return result;
}

// Returns s32Len once all bytes are sent, -1 on failure and 0 for unusable arguments. After -1
// part of the data may already be on its way, so on a stream socket the caller cannot simply send
// the block again.
extern "C" int IPC_COMM_Send(int s32Sock, const void *pData, int s32Len, int *ps32WouldBlock, int s32Retry) {
    if (pData == nullptr || s32Len < 1 || s32Sock < 0) return 0;
    if (ps32WouldBlock != nullptr) *ps32WouldBlock = 0;
    const char *p = static_cast<const char *>(pData);
    int left = s32Len;
    int retries = 0;
    while (left > 0) {
        // With MSG_NOSIGNAL a connection closed by the peer shows up as an EPIPE error instead of
        // a SIGPIPE, which by default ends the process.
        ssize_t n = send(s32Sock, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            if (ps32WouldBlock != nullptr) *ps32WouldBlock = 0;
            continue;
        }
        if (n == 0) return -1;
        // With s32Retry 0 the first full buffer or interrupted call ends the send at once, and
        // *ps32WouldBlock stays 0. It becomes 1 only when the retries run out.
        if ((errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && s32Retry != 0) {
            // Retries are counted over the whole call and progress does not reset them. 1000
            // pauses of 1 ms allow about one second of waiting in total.
            if (++retries > 1000) {
                if (ps32WouldBlock != nullptr) *ps32WouldBlock = 1;
                return -1;
            }
            usleep(1000);
            continue;
        }
        return -1;
    }
    return s32Len;
}

// With s32Exact from 1 to s32Cap the call collects exactly that many bytes. Any other value means
// "whatever comes first, up to s32Cap": with a capacity of 1024, both 0 and 2000 return after the
// first chunk.
extern "C" int IPC_COMM_Recv(int s32Sock, void *pBuf, int s32Cap, int s32Exact) {
    if (s32Sock < 0 || pBuf == nullptr || s32Cap < 1) return -1;
    int target = (s32Exact >= 1 && s32Exact <= s32Cap) ? s32Exact : s32Cap;
    bool exact = s32Exact >= 1 && s32Exact <= s32Cap;
    char *p = static_cast<char *>(pBuf);
    int got = 0;
    int retries = 0;
    while (got < target) {
        ssize_t n = recv(s32Sock, p + got, static_cast<size_t>(target - got), 0);
        if (n > 0) {
            got += static_cast<int>(n);
            if (!exact) break;
            continue;
        }
        // A close by the peer gives -1, even if some bytes of an exact read have already arrived.
        if (n == 0) return -1;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            // After 500 pauses of 10 ms, about 5 seconds, the bytes received so far are returned.
            // An exact read can thus come back short, and 0 means that nothing came in time, not
            // that the peer closed.
            if (++retries > 500) return got;
            usleep(10000);
            continue;
        }
        return -1;
    }
    return got;
}

// Same contract as Send, but with at most 3 short retries and no report of a full buffer. A
// datagram goes out whole, so on a UDP socket the loop normally runs once.
extern "C" int IPC_COMM_SendTo(int s32Sock, const void *pData, int s32Len, const struct sockaddr_in *pstDest) {
    if (pData == nullptr || s32Len < 1 || s32Sock < 0 || pstDest == nullptr) return 0;
    const char *p = static_cast<const char *>(pData);
    int left = s32Len;
    int retries = 0;
    while (left > 0) {
        ssize_t n = sendto(s32Sock, p, static_cast<size_t>(left), MSG_NOSIGNAL,
                           reinterpret_cast<const struct sockaddr *>(pstDest), sizeof *pstDest);
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        if (n == 0) return -1;
        if ((errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && ++retries <= 3) {
            usleep(1000);
            continue;
        }
        return -1;
    }
    return s32Len;
}

// Unlike Recv, an error, a close or the end of the retries returns the bytes received so far,
// possibly 0. Only unusable arguments give -1.
extern "C" int IPC_COMM_RecvFrom(int s32Sock, void *pBuf, int s32Cap, int s32Exact, struct sockaddr *pSrc,
                                 socklen_t *pSrcLen) {
    if (s32Sock < 0 || pBuf == nullptr || s32Cap < 1) return -1;
    bool exact = s32Exact >= 1 && s32Exact <= s32Cap;
    int target = exact ? s32Exact : s32Cap;
    char *p = static_cast<char *>(pBuf);
    int got = 0;
    int retries = 0;
    while (got < target) {
        // An exact read on a UDP socket can join several datagrams into one buffer; pSrc then
        // holds the sender of the last one.
        ssize_t n = recvfrom(s32Sock, p + got, static_cast<size_t>(target - got), 0, pSrc, pSrcLen);
        if (n > 0) {
            got += static_cast<int>(n);
            if (!exact) break;
            continue;
        }
        if (n == 0) break;
        if ((errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && ++retries <= 3) {
            usleep(10000);
            continue;
        }
        break;
    }
    return got;
}

// The port is in host byte order. A null address binds to all interfaces; otherwise it must be a
// dotted IPv4 address, as names are not looked up. The caller owns the returned socket.
extern "C" int IPC_COMM_UdpBind(const char *pszAddr, unsigned short u16Port) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(u16Port);
    if (pszAddr == nullptr) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, pszAddr, &addr.sin_addr) != 1) {
        return -1;
    }
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        printf("bind fail\n: %s\n", strerror(errno));
        close(sock);
        return -1;
    }
    return sock;
}

// Reports one ready descriptor per call, as its number with a result flag or-ed in, so the caller
// has to separate the two. The result is 0 on a timeout and -1 on failure. A timeout of 0 or less
// waits without limit.
extern "C" int IPC_COMM_Select(const int *ps32Fds, int s32Count, int s32Interest, int s32TimeoutMs) {
    if (ps32Fds == nullptr || s32Count <= 0) return -1;
    fd_set rset, wset, eset;
    int maxfd = -1;
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    for (int i = 0; i < s32Count; ++i) {
        int fd = ps32Fds[i];
        // select() cannot take descriptors past FD_SETSIZE; they are never ready here.
        if (fd <= 0 || fd >= FD_SETSIZE) continue;
        if (s32Interest & IPC_COMM_SELECT_READ) FD_SET(fd, &rset);
        if (s32Interest & IPC_COMM_SELECT_WRITE) FD_SET(fd, &wset);
        if (s32Interest & IPC_COMM_SELECT_ERROR) FD_SET(fd, &eset);
        if (fd > maxfd) maxfd = fd;
    }
    // With no usable descriptor select() would only sleep, without end if there is no timeout, so
    // this is reported as an error.
    if (maxfd < 0) return -1;
    int rc;
    for (;;) {
        // select() overwrites its sets, and on Linux the timeout too, so each turn starts from
        // fresh copies. After an interruption the full timeout therefore begins again.
        fd_set r = rset, w = wset, e = eset;
        // The milliseconds are split into seconds and microseconds: 1500 becomes 1 and 500000.
        struct timeval tv = {s32TimeoutMs / 1000, (s32TimeoutMs % 1000) * 1000};
        rc = select(maxfd + 1, &r, &w, &e, s32TimeoutMs > 0 ? &tv : nullptr);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc == 0) return 0;
        const fd_set *set = nullptr;
        int flag = 0;
        if (s32Interest & IPC_COMM_SELECT_READ) {
            set = &r;
            flag = IPC_COMM_SELECT_READABLE;
        } else if (s32Interest & IPC_COMM_SELECT_WRITE) {
            set = &w;
            flag = IPC_COMM_SELECT_WRITABLE;
        } else {
            set = &e;
            flag = IPC_COMM_SELECT_EXCEPT;
        }
        // The array order is the priority: if several descriptors are ready, the first one listed
        // is returned and the others wait for a later call.
        for (int i = 0; i < s32Count; ++i) {
            int fd = ps32Fds[i];
            if (fd > 0 && fd < FD_SETSIZE && FD_ISSET(fd, set)) return fd | flag;
        }
        return 0;
    }
}

// pu8Mac must have room for 6 bytes and is written only on success.
extern "C" int IPC_COMM_GetMacAddr(const char *pszIfName, unsigned char *pu8Mac) {
    if (pszIfName == nullptr || pu8Mac == nullptr) return -1;
    // The socket is just a handle for the ioctl; nothing is sent through it.
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", pszIfName);
    int rc = IPC_BOARD_NetIoctl(sock, SIOCGIFHWADDR, &ifr);
    close(sock);
    if (rc != 0) return rc;
    memcpy(pu8Mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

// ---- processes and files ----

extern "C" int IPC_COMM_ExecCmd(const char *pszCmd) {
    if (pszCmd == nullptr) return -1;
    // Only a negative result counts as failure; any other result of the command is reported as
    // success.
    if (IPC_RUN_Shell(pszCmd) < 0) {
        printf("popen exec failed\n");
        perror(pszCmd);
        return -1;
    }
    return 0;
}

namespace {

// rootLen: the root prefix's length, which the 255-character limit of an
// entry's board path does not count.
int RemoveTree(const char *path, size_t rootLen) {
    // A path that cannot be opened as a directory, for instance because it does not exist, gets a
    // single rmdir attempt, and its outcome is not reported.
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        rmdir(path);
        return 0;
    }
    struct dirent *ent;
    // Children go first because rmdir accepts only an empty directory. Each level keeps its
    // directory open and a 4096-byte buffer on the stack until its subtree is done.
    while ((ent = readdir(dir)) != nullptr) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
        char child[4096];
        int n = snprintf(child, sizeof child, "%s/%s", path, ent->d_name);
        // With a root prefix of 6 characters, a child path of 261 still passes and one of 262 is
        // skipped. A skipped entry stays on disk, and so do the directories above it, since their
        // rmdir then fails.
        if (n < 0 || n >= static_cast<int>(sizeof child) || static_cast<size_t>(n) - rootLen > 255) continue;
        struct stat st;
        // lstat does not follow links: a symbolic link to a directory is unlinked itself, and the
        // tree it points to is left alone.
        if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode)) {
            RemoveTree(child, rootLen);
        } else {
            unlink(child);
        }
    }
    closedir(dir);
    rmdir(path);
    return 0;
}

// The path is mapped below the root before it is opened, while messages show the board path. The
// result of the write is dropped, so 0 tells only that the file could be opened.
int WriteSysfs(const char *boardPath, const char *text, size_t len) {
    char path[256];
    if (IPC_ROOT_Path(boardPath, path, sizeof path) == nullptr) return -1;
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s error\n", boardPath);
        return -1;
    }
    ssize_t ignored = write(fd, text, len);
    (void)ignored;
    close(fd);
    return 0;
}

}  // namespace

extern "C" int IPC_COMM_RemoveDir(const char *pszPath) {
    if (pszPath == nullptr) return -1;
    char path[4096];
    // Board paths live under the root; the walk then works on the real path.
    if (IPC_ROOT_Path(pszPath, path, sizeof path) == nullptr) return 0;
    // Only an absolute path has the length of the root taken off in the length limit; for a
    // relative path the full length counts.
    return RemoveTree(path, pszPath[0] == '/' ? strlen(IPC_ROOT_Get()) : 0);
}

namespace {

// write() may take fewer bytes than asked, so the rest is offered again until nothing is left. An
// interrupted call is repeated; any other error gives up.
bool WriteAll(int fd, const char *p, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// So that the rename itself survives a power cut.
void SyncDir(const std::string &dir) {
    // Best effort: the new file is already in place by now, so a failure here is not reported.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the new, not a mixture. On failure the old file stays and the
// temporary one is removed. Two calls for the same path must not overlap, as both would use the
// same ".tmp" name.
ipc::ReplaceResult ipc::ReplaceFile(const std::string &path, const char *data, size_t len, mode_t mode) {
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return ReplaceResult::OpenFailed;
    // A temporary file left by an earlier run may carry another mode.
    bool ok = fchmod(fd, mode) == 0;
    // The data has to be on disk before the rename; otherwise a power cut could leave the final
    // name on an empty or partial file.
    ok = ok && WriteAll(fd, data, len) && fsync(fd) == 0;
    // The descriptor is closed in either case, and an error that only shows up at close also
    // counts as a failed write.
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(tmp.c_str());
        return ReplaceResult::WriteFailed;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return ReplaceResult::RenameFailed;
    }
    size_t slash = path.rfind('/');
    // "/mnt/a.json" syncs "/mnt", "/a.json" syncs "/", and "a.json" syncs the current directory.
    SyncDir(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    return ReplaceResult::Ok;
}

// The kernel creates the gpioN directory in answer to this, so it has to come before the direction
// and value calls for that pin.
extern "C" int IPC_COMM_GpioExport(int s32Gpio) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", s32Gpio);
    return WriteSysfs("/sys/class/gpio/export", text, static_cast<size_t>(n));
}

// Takes the gpioN directory away again; after that the direction and value calls cannot open their
// files.
extern "C" int IPC_COMM_GpioUnexport(int s32Gpio) {
    char text[16];
    int n = snprintf(text, sizeof text, "%d", s32Gpio);
    return WriteSysfs("/sys/class/gpio/unexport", text, static_cast<size_t>(n));
}

// Only the value 1 selects output; any other number, 2 as well, makes the pin an input.
extern "C" int IPC_COMM_GpioSetDir(int s32Gpio, int s32Out) {
    char path[64];
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/direction", s32Gpio);
    const char *dir = s32Out == 1 ? "out" : "in";
    return WriteSysfs(path, dir, strlen(dir));
}

// The pin must be exported and set to output first.
extern "C" int IPC_COMM_GpioSetValue(int s32Gpio, int s32Value) {
    char path[64];
    snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", s32Gpio);
    // The value becomes a single digit, so it must be 0 or 1 to be a valid level.
    char c = static_cast<char>('0' + s32Value);
    return WriteSysfs(path, &c, 1);
}

// Returns the level of the pin, or -1 if the file cannot be opened or read, as for a pin that is
// not exported.
extern "C" int IPC_COMM_GpioGetValue(int s32Gpio) {
    char boardPath[64];
    snprintf(boardPath, sizeof boardPath, "/sys/class/gpio/gpio%d/value", s32Gpio);
    char path[256];
    if (IPC_ROOT_Path(boardPath, path, sizeof path) == nullptr) return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s error\n", boardPath);
        return -1;
    }
    // Zero-filled and read one byte short, so the text always ends in a terminator: "1\n" gives 1.
    char buf[16] = {0};
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && (errno == EINTR || errno == EAGAIN));
    close(fd);
    if (n <= 0) return -1;
    return atoi(buf);
}
