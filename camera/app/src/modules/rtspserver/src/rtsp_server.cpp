// Server start, stop and configuration; the listener thread "RtspServer" and
// the connection threads "RtspConn".
#include "rtsp_server.h"

#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace {

RtspServerState g_server;
std::mutex g_acceptMutex;
std::recursive_mutex g_processMutex;
std::mutex g_listMutex;

constexpr int kFirstReadWaitMs = 15000;
constexpr int kWaitSliceMs = 500;
const char kBusyReply[] = "RTSP/1.0 503 Service Unavailable\r\nServer: " RTSP_SERVER_NAME "\r\n\r\n";

void ApplyCfg(const IPC_CFG_PROTOCOL_S *cfg) {
    g_server.authMode = cfg->u16RtspAuth;
    g_server.keepalive = cfg->u16RtspKeepalive;
}

// A full server answers the first request with 503 and closes: the
// listener's select array has no room for another session.
void RefuseBusy(int sock) {
    IPC_LOG_WRN(RTSP, "rtsp sessions full (%d), connection fd %d refused\n", RTSP_MAX_SESSIONS, sock);
    IPC_COMM_Send(sock, kBusyReply, static_cast<int>(sizeof kBusyReply - 1), nullptr, 1);
    close(sock);
}

bool IsHttp(const char *buf) {
    return strncmp(buf, "GET ", 4) == 0 || strncmp(buf, "POST ", 5) == 0;
}

// The first request is whole (or never will be), or a tunnel leg's header has ended.
bool FirstRequestReady(char *buf, int len) {
    if (len >= RTSP_BUF_LEN)
        return true;
    buf[len] = '\0';
    if (IsHttp(buf))
        return strstr(buf, "\r\n\r\n") != nullptr || strstr(buf, "\n\n") != nullptr;
    int hdr, body, discard;
    return RTSP_FrameParse(buf, len, &hdr, &body, &discard) != 0;
}

void *ConnNew(void *) {
    pthread_setname_np(pthread_self(), "RtspConn");
    struct ConnGuard {
        ~ConnGuard() { --g_server.connThreads; }
    } guard;
    if (g_server.stop)
        return nullptr;
    int sock;
    {
        std::lock_guard<std::mutex> lock(g_acceptMutex);
        // The listening socket is non-blocking: a connection another thread
        // took already leaves this one nothing to accept.
        sock = IPC_COMM_Accept(g_server.listenSock, nullptr, nullptr);
        if (sock < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                IPC_LOG_ERR(RTSP, "accept error fd :%d\n", sock);
            return nullptr;
        }
        IPC_LOG_DBG(RTSP, "accept a new rtsp connect fd :%d\n", sock);
        IPC_COMM_SetNonBlock(sock);
        IPC_COMM_SOCKOPT_S opt = {204800, 0, 1, 1};
        IPC_COMM_SetSockOpt(sock, 1, 0, 0, &opt);
    }
    // Gather the first request without any lock, in slices so that a stop is
    // not held up; a client that does not finish it in time is dropped.
    char buf[RTSP_BUF_LEN + 1];
    int len = 0;
    bool ready = false;
    for (int waited = 0; waited < kFirstReadWaitMs && !g_server.stop; waited += kWaitSliceMs) {
        if (IPC_COMM_Select(&sock, 1, IPC_COMM_SELECT_READ, kWaitSliceMs) <= 0)
            continue;
        ssize_t n = recv(sock, buf + len, static_cast<size_t>(RTSP_BUF_LEN - len), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0) {
            IPC_LOG_ERR(RTSP, "client recv error\n");
            close(sock);
            return nullptr;
        }
        len += static_cast<int>(n);
        if (FirstRequestReady(buf, len)) {
            ready = true;
            break;
        }
    }
    if (!ready) {
        IPC_LOG_ERR(RTSP, "client select error\n");
        close(sock);
        return nullptr;
    }
    buf[len] = '\0';
    char logText[RTSP_BUF_LEN + 1];
    RTSP_LogSafeCopy(logText, sizeof logText, buf, len);
    IPC_LOG_DBG(RTSP, "Recv len:%d\n%s\n", len, logText);

    std::lock_guard<std::recursive_mutex> lock(g_processMutex);
    if (g_server.stop) {
        close(sock);
        return nullptr;
    }
    if (RTSP_SessionCount() >= RTSP_MAX_SESSIONS) {
        RefuseBusy(sock);
        return nullptr;
    }
    RTSP_SESSION_S *sess = RTSP_CreateSession(sock);
    if (sess == nullptr) {
        close(sock);
        return nullptr;
    }
    char id[sizeof sess->szSessionId];
    memcpy(id, sess->szSessionId, sizeof id);
    int stream = sess->s32Stream;
    int rc;
    if (IsHttp(buf)) {
        // A tunnel leg: its header and the first Base64 piece as read.
        memcpy(sess->szRecvBuf, buf, static_cast<size_t>(len) + 1);
        sess->s32RecvLen = len;
        rc = RTSP_SessionProcess(sess);
    } else {
        rc = RTSP_SessionInput(sess, buf, len);
    }
    if (rc != 0) {
        IPC_LOG_ERR(RTSP, "RTSP_SessionProcess err session %s stream %d\n", id, stream);
        // The handler may have closed the session itself.
        if (RTSP_SessionListed(sess))
            RTSP_CloseSession(sess);
        return nullptr;
    }
    // TEARDOWN as the first request closed the session: nothing to mark.
    if (RTSP_SessionListed(sess)) {
        IPC_LOG_DBG(RTSP, "RTSP_SessionProcess ok session %s stream %d\n", id, sess->s32Stream);
        if (sess->s32State == RTSP_STATE_NEW)
            sess->s32State = RTSP_STATE_READY;
    }
    return nullptr;
}

void StartConnThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    ++g_server.connThreads;
    if (pthread_create(&t, &attr, ConnNew, nullptr) != 0) {
        --g_server.connThreads;
        IPC_LOG_ERR(RTSP, "create rtsp connect thread failed\n");
    }
    pthread_attr_destroy(&attr);
}

// One non-blocking read of a session's connection: nothing here waits on a
// socket while the processing mutex is held.
void HandleReadable(int fd) {
    std::lock_guard<std::recursive_mutex> lock(g_processMutex);
    RTSP_SESSION_S *sess = RTSP_SessionFirst();
    while (sess != nullptr && sess->s32Sock != fd)
        sess = sess->pstNext;
    if (sess == nullptr || sess->s32State == RTSP_STATE_NEW)
        return;
    char buf[RTSP_BUF_LEN + 1];
    ssize_t len = recv(fd, buf, RTSP_BUF_LEN, MSG_DONTWAIT);
    if (len < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    int rc = -1;
    if (len > 0) {
        buf[len] = '\0';
        char logText[RTSP_BUF_LEN + 1];
        // Later reads of a tunnel leg are Base64 requests: logged once decoded and masked.
        if (sess->u8TunnelHttp)
            snprintf(logText, sizeof logText, "(tunnelled)");
        else
            RTSP_LogSafeCopy(logText, sizeof logText, buf, static_cast<int>(len));
        IPC_LOG_DBG(RTSP, "receive C(%s)-->S msg %d\n%s\n", sess->szPeerAddr, static_cast<int>(len), logText);
        rc = RTSP_SessionInput(sess, buf, static_cast<int>(len));
    }
    // A handler that failed may have closed the session already.
    if (rc != 0 && RTSP_SessionListed(sess)) {
        IPC_LOG_DBG(RTSP, "Close rtsp session %s stream %d\n", sess->szSessionId, sess->s32Stream);
        RTSP_CloseSession(sess);
    }
}

// Beyond the bound, connections waiting for their first request are refused.
void RefuseConnection() {
    std::lock_guard<std::mutex> lock(g_acceptMutex);
    int sock = IPC_COMM_Accept(g_server.listenSock, nullptr, nullptr);
    if (sock < 0)
        return;
    IPC_LOG_WRN(RTSP, "rtsp connections waiting (%d) at the bound, fd %d closed\n", g_server.connThreads.load(),
                sock);
    close(sock);
}

void *ServerProc(void *) {
    pthread_setname_np(pthread_self(), "RtspServer");
    char service[8];
    snprintf(service, sizeof service, "%u", g_server.port);
    int lsock = IPC_COMM_TcpListen(nullptr, service, nullptr);
    if (lsock < 0) {
        IPC_LOG_ERR(RTSP, "create rtsp listen socket failed\n");
        return nullptr;
    }
    IPC_COMM_SetNonBlock(lsock);
    g_server.listenSock = lsock;
    std::vector<int> fds;
    while (!g_server.stop) {
        {
            std::lock_guard<std::recursive_mutex> lock(g_processMutex);
            RTSP_CheckSession();
            fds.assign(1, lsock);
            if (g_server.wakePipe[0] >= 0)
                fds.push_back(g_server.wakePipe[0]);
            for (RTSP_SESSION_S *s = RTSP_SessionFirst(); s != nullptr; s = s->pstNext)
                if (s->s32Sock > 0)
                    fds.push_back(s->s32Sock);
        }
        int rc = IPC_COMM_Select(fds.data(), static_cast<int>(fds.size()), IPC_COMM_SELECT_READ, 1000);
        if (rc < 0) {
            sleep(1);
            IPC_LOG_ERR(RTSP, "select error\n");
            continue;
        }
        if (g_server.stop)
            break;
        if (rc == 0) {
            std::lock_guard<std::recursive_mutex> lock(g_processMutex);
            RTSP_IdleCountdown();
            continue;
        }
        int fd = rc & 0xffff;
        if (fd == g_server.wakePipe[0])
            continue;  // a stop: the loop's condition ends it
        if (fd == lsock) {
            if (g_server.connThreads >= RTSP_CONN_THREADS_MAX) {
                RefuseConnection();
                continue;
            }
            StartConnThread();
            usleep(5000);
        } else {
            HandleReadable(fd);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(g_processMutex);
        while (RTSP_SESSION_S *s = RTSP_SessionFirst()) {
            IPC_LOG_DBG(RTSP, "rtsp session close pSess:0x%lx\n", reinterpret_cast<unsigned long>(s));
            RTSP_CloseSession(s);
        }
    }
    // Connection threads use the listening socket until they have accepted.
    while (g_server.connThreads > 0)
        usleep(10000);
    close(lsock);
    g_server.listenSock = -1;
    IPC_LOG_PRI(RTSP, "rtsp server exits\n");
    return nullptr;
}

}  // namespace

RtspServerState &RtspServer() {
    return g_server;
}
std::mutex &RtspAcceptMutex() {
    return g_acceptMutex;
}
std::recursive_mutex &RtspProcessMutex() {
    return g_processMutex;
}
std::mutex &RtspListMutex() {
    return g_listMutex;
}

extern "C" int RTSP_GetAuthMode(void) {
    return g_server.authMode;
}
extern "C" int RTSP_GetKeepalive(void) {
    return g_server.keepalive;
}

extern "C" int RTSP_ServerStart(const IPC_CFG_PROTOCOL_S *pstCfg) {
    if (pstCfg == nullptr)
        return -1;
    if (g_server.started) {
        IPC_LOG_WRN(RTSP, "rtsp server already start\n");
        return 0;
    }
    g_server.stop = false;
    g_server.listenSock = -1;
    g_server.hasListener = false;
    g_server.reportInterval = 5;
    g_server.port = pstCfg->u16RtspPort;
    ApplyCfg(pstCfg);
    RTSP_SessionListReset();
    if (pipe2(g_server.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_server.wakePipe[0] = g_server.wakePipe[1] = -1;  // a stop then waits out the select
    if (pthread_create(&g_server.listener, nullptr, ServerProc, nullptr) != 0) {
        IPC_LOG_ERR(RTSP, "Create rtsp listen thread error\n");
        for (int &fd : g_server.wakePipe) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        return -1;
    }
    g_server.hasListener = true;
    g_server.started = true;
    IPC_LOG_PRI(RTSP, "Start rtsp server success\n");
    return 0;
}

extern "C" void RTSP_ServerStop(void) {
    if (!g_server.started) {
        IPC_LOG_WRN(RTSP, "rtsp server not start\n");
        return;
    }
    g_server.stop = true;
    if (g_server.wakePipe[1] >= 0 && write(g_server.wakePipe[1], "x", 1) < 0)
        IPC_LOG_WRN(RTSP, "rtsp listener wake failed\n");
    if (g_server.hasListener)
        pthread_join(g_server.listener, nullptr);
    for (int &fd : g_server.wakePipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    g_server.hasListener = false;
    // A listener that never listened leaves connection threads nothing; wait anyway.
    while (g_server.connThreads > 0)
        usleep(10000);
    usleep(20000);
    g_server.started = false;
    IPC_LOG_PRI(RTSP, "Stop rtsp server success\n");
}

extern "C" int RTSP_RefreshCfg(const IPC_CFG_PROTOCOL_S *pstCfg) {
    if (pstCfg == nullptr)
        return -1;
    if (!g_server.started) {
        IPC_LOG_WRN(RTSP, "rtsp server not start\n");
        return 0;
    }
    ApplyCfg(pstCfg);
    return 0;
}
