// The factory test server: one select loop thread for every socket, one worker thread for the tests.
#include "smtd_internal.h"

#include "ipc_dbg_log.h"
#include "net_if.h"
#include "trace_log.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>

namespace {

constexpr int kFifoSize = 2048;
constexpr int kIoChunk = 1280;

struct TestFifo {
    unsigned char *pu8Buf = nullptr;
    uint32_t u32Size = 0;  // a power of two
    uint32_t u32In = 0;
    uint32_t u32Out = 0;

    bool Alloc(uint32_t size) {
        u32Size = 1;
        while (u32Size < size)
            u32Size <<= 1;
        pu8Buf = static_cast<unsigned char *>(malloc(u32Size));
        return pu8Buf != nullptr;
    }
    void Free() {
        free(pu8Buf);
        pu8Buf = nullptr;
    }
    uint32_t Used() const { return u32In - u32Out; }
    uint32_t Room() const { return u32Size - Used(); }
    uint32_t Put(const unsigned char *p, uint32_t len) {
        if (len > Room())
            len = Room();
        uint32_t off = u32In & (u32Size - 1);
        uint32_t first = len < u32Size - off ? len : u32Size - off;
        memcpy(pu8Buf + off, p, first);
        memcpy(pu8Buf, p + first, len - first);
        u32In += len;
        return len;
    }
    uint32_t Get(unsigned char *p, uint32_t len) {
        if (len > Used())
            len = Used();
        uint32_t off = u32Out & (u32Size - 1);
        uint32_t first = len < u32Size - off ? len : u32Size - off;
        memcpy(p, pu8Buf + off, first);
        memcpy(p + first, pu8Buf, len - first);
        u32Out += len;
        return len;
    }
};

enum EventKind { EV_READ, EV_WRITE, EV_EXCEPT };

struct TestEvent {
    int fd;
    EventKind kind;
    void (*cb)(void *);
    void *arg;
};

struct TestEventLoop {
    std::list<TestEvent> events;
    fd_set sets[3];
    int maxFd = -1;
    bool stop = false;

    void Clear() {
        events.clear();
        for (auto &s : sets)
            FD_ZERO(&s);
        maxFd = -1;
        stop = false;
    }
    void Add(int fd, EventKind kind, void (*cb)(void *), void *arg) {
        events.push_back({fd, kind, cb, arg});
        FD_SET(fd, &sets[kind]);
        if (fd > maxFd)
            maxFd = fd;
    }
    void Remove(int fd, EventKind kind) {
        FD_CLR(fd, &sets[kind]);
        events.remove_if([&](const TestEvent &e) { return e.fd == fd && e.kind == kind; });
        maxFd = -1;
        for (const auto &e : events)
            if (e.fd > maxFd)
                maxFd = e.fd;
    }
    void Run() {
        while (!stop) {
            fd_set ready[3];
            memcpy(ready, sets, sizeof ready);
            int n = select(maxFd + 1, &ready[0], &ready[1], &ready[2], nullptr);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                printf("error: select failed with %d\n", errno);
                return;
            }
            // A callback may remove registrations, its own included: walk a snapshot
            // and skip any that are gone by the time their turn comes.
            std::list<TestEvent> snapshot = events;
            for (const auto &e : snapshot) {
                if (!FD_ISSET(e.fd, &ready[e.kind]) || !Registered(e))
                    continue;
                e.cb(e.arg);
                if (stop)
                    return;
            }
        }
    }
    bool Registered(const TestEvent &ev) const {
        for (const auto &e : events)
            if (e.fd == ev.fd && e.kind == ev.kind && e.arg == ev.arg)
                return true;
        return false;
    }
};

struct FactoryTestServer;

}  // namespace

struct FactoryTestClient {
    int fd;
    FactoryTestServer *server;
    int s32Pending;
    TestFifo send;
    TestFifo recv;
    int s32Received;
};

namespace {

struct FactoryTestServer {
    int listenFd = -1;
    std::list<FactoryTestClient *> clients;
};

TestEventLoop g_loop;
TestWorker *g_worker = nullptr;
pthread_mutex_t g_workerLock = PTHREAD_MUTEX_INITIALIZER;

void CloseClient(FactoryTestClient *c) {
    c->server->clients.remove(c);
    g_loop.Remove(c->fd, EV_READ);
    if (c->s32Pending > 0)
        g_loop.Remove(c->fd, EV_WRITE);
    close(c->fd);
    c->send.Free();
    c->recv.Free();
    free(c);
}

void OnWritable(void *arg) {
    FactoryTestClient *c = static_cast<FactoryTestClient *>(arg);
    unsigned char buf[kIoChunk];
    // Peek: only what write() took leaves the fifo, so a would-block keeps the rest.
    uint32_t saveOut = c->send.u32Out;
    int len = (int)c->send.Get(buf, sizeof buf);
    c->send.u32Out = saveOut;
    ssize_t n;
    do {
        n = write(c->fd, buf, (size_t)len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        printf("write clien %p error %d %s\n", (void *)c, errno, strerror(errno));
        CloseClient(c);
        return;
    }
    c->send.u32Out += (uint32_t)n;
    c->s32Pending -= (int)n;
    printf("send to client %p %d\n", (void *)c, (int)n);
    printf("client %p send %d bytes, remain %d\n", (void *)c, (int)n, c->s32Pending);
    if (c->s32Pending <= 0) {
        c->s32Pending = 0;
        g_loop.Remove(c->fd, EV_WRITE);
    }
}

// Writes out what exittest queued before the client goes; the socket is blocking.
void FlushClient(FactoryTestClient *c) {
    while (c->s32Pending > 0) {
        int before = c->s32Pending;
        OnWritable(c);
        if (c->s32Pending == before)
            break;
    }
}

void OnReadable(void *arg) {
    FactoryTestClient *c = static_cast<FactoryTestClient *>(arg);
    unsigned char buf[kIoChunk];
    ssize_t n = read(c->fd, buf, sizeof buf);
    if (n < 0) {
        printf("read error: %s\n", strerror(errno));
        return;
    }
    if (n == 0) {
        printf("client %d disconnected\n", c->fd);
        CloseClient(c);
        return;
    }
    c->recv.Put(buf, (uint32_t)n);
    c->s32Received += (int)n;
    printf("recv from client %p %d bytes\n", (void *)c, (int)n);

    // One read is one request: whatever does not make a packet now is dropped.
    int len = (int)c->recv.Get(buf, sizeof buf);
    int ret = HandleClientCmd(c, buf, len);
    if (ret == 1) {
        FlushClient(c);
        printf("handle client %p exit\n", (void *)c);
        CloseClient(c);
        g_loop.stop = true;
    } else if (ret < 0) {
        printf("handle client %p cmd error\n", (void *)c);
    }
}

void OnAccept(void *arg) {
    FactoryTestServer *srv = static_cast<FactoryTestServer *>(arg);
    struct sockaddr_storage peer;
    socklen_t plen = sizeof peer;
    int fd = accept(srv->listenFd, reinterpret_cast<struct sockaddr *>(&peer), &plen);
    if (fd < 0) {
        printf("accept fail %d %s", errno, strerror(errno));
        return;
    }
    if (peer.ss_family == AF_INET) {
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&peer)->sin_addr, ip, sizeof ip);
        printf("Connect from client %d %s\n", fd, ip);
    }
    FactoryTestClient *c = static_cast<FactoryTestClient *>(calloc(1, sizeof *c));
    if (!c) {
        printf("client malloc fail!\n");
        close(fd);
        return;
    }
    c->fd = fd;
    c->server = srv;
    if (!c->send.Alloc(kFifoSize)) {
        printf("malloc sdata fifo error\n");
        close(fd);
        free(c);
        return;
    }
    if (!c->recv.Alloc(kFifoSize)) {
        printf("malloc rdata fifo error\n");
        c->send.Free();
        close(fd);
        free(c);
        return;
    }
    int one = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
        printf("setsockopt fail %d %s", errno, strerror(errno));
        c->send.Free();
        c->recv.Free();
        close(fd);
        free(c);
        return;
    }
    g_loop.Add(fd, EV_READ, OnReadable, c);
    srv->clients.push_back(c);
}

int OpenListener(const char *host) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    char port[8];
    snprintf(port, sizeof port, "%d", SMTD_PORT);
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, port, &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd < 0)
            continue;
        int one = 1;
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
            printf("unable to SO_REUSEADDR. error %s\n", strerror(errno));
            close(fd);
            fd = -1;
            continue;
        }
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0)
            break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) {
        printf("bind address. error %s\n", strerror(errno));
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listen(fd, 5) < 0) {
        printf("unable to listening socket. error %s\n", strerror(errno));
        close(fd);
        return -1;
    }
    printf("listen on host = %s:%d\n", host, SMTD_PORT);
    return fd;
}

void *HandlePacketProc(void *arg) {
    TestWorker *w = static_cast<TestWorker *>(arg);
    pthread_mutex_lock(&w->mutex);
    w->s32State = 2;
    for (;;) {
        pthread_cond_wait(&w->cond, &w->mutex);
        if (w->s32State == 3) {
            w->s32State = 4;
            break;
        }
        if (w->pfnTest) {
            TestCallback cb = w->pfnTest;
            w->pfnTest = nullptr;
            cb(w);
        } else if (w->pfnPost) {
            TestCallback cb = w->pfnPost;
            w->pfnPost = nullptr;
            cb(w);
        }
    }
    pthread_mutex_unlock(&w->mutex);
    // The stop call left the state to this thread: nobody else touches it now.
    pthread_mutex_destroy(&w->mutex);
    pthread_cond_destroy(&w->cond);
    free(w->pstReq);
    free(w);
    return nullptr;
}

int HandlePacketStart() {
    TestWorker *w = static_cast<TestWorker *>(calloc(1, sizeof *w));
    if (!w)
        return -1;
    w->s32State = 1;
    pthread_mutex_init(&w->mutex, nullptr);
    pthread_cond_init(&w->cond, nullptr);
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Hold the mutex so the worker is waiting before anyone can signal it.
    pthread_mutex_lock(&w->mutex);
    int rc = pthread_create(&tid, &attr, HandlePacketProc, w);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        pthread_mutex_unlock(&w->mutex);
        printf("Create handle packet server thread error!\n");
        pthread_mutex_destroy(&w->mutex);
        pthread_cond_destroy(&w->cond);
        free(w);
        return -1;
    }
    pthread_mutex_unlock(&w->mutex);
    pthread_mutex_lock(&g_workerLock);
    g_worker = w;
    pthread_mutex_unlock(&g_workerLock);
    return 0;
}

void HandlePacketStop() {
    pthread_mutex_lock(&g_workerLock);
    TestWorker *w = g_worker;
    g_worker = nullptr;
    pthread_mutex_unlock(&g_workerLock);
    if (!w)
        return;
    pthread_mutex_lock(&w->mutex);
    w->s32State = 3;
    pthread_cond_signal(&w->cond);
    pthread_mutex_unlock(&w->mutex);
}

int Queue(TestCallback pfn, bool test) {
    TestWorker *w = SmtdWorker();
    if (!w)
        return -1;
    pthread_mutex_lock(&w->mutex);
    if (w->s32State == 3 || w->s32State == 4) {
        pthread_mutex_unlock(&w->mutex);
        return -1;
    }
    (test ? w->pfnTest : w->pfnPost) = pfn;
    pthread_cond_signal(&w->cond);
    pthread_mutex_unlock(&w->mutex);
    return 0;
}

void *FactoryTestProc(void *) {
    char host[64] = "";
    char ip[32];
    for (int i = 0; i < 6000; i++) {
        if (get_ip_addr("eth0", ip) == 0 || get_ip_addr("wlan0", ip) == 0) {
            snprintf(host, sizeof host, "%s", ip);
            break;
        }
        usleep(100 * 1000);
    }
    if (host[0])
        printf("ip: %s\n", host);
    else {
        printf("No get ip addr, need exit!\n");
        snprintf(host, sizeof host, "localhost");
    }

    g_loop.Clear();
    FactoryTestServer *srv = new (std::nothrow) FactoryTestServer;
    if (!srv) {
        printf("smtd_server malloc fail!\n");
        return nullptr;
    }
    srv->listenFd = OpenListener(host);
    if (srv->listenFd < 0) {
        printf("socket listen error\n");
        while (!srv->clients.empty()) {
            printf("for client ");
            CloseClient(srv->clients.front());
        }
        HandlePacketStop();
        delete srv;
        return nullptr;
    }
    HandlePacketStart();
    g_loop.Add(srv->listenFd, EV_READ, OnAccept, srv);
    g_loop.Run();
    g_loop.Clear();
    // exittest ends the service for the rest of the process.
    while (!srv->clients.empty())
        CloseClient(srv->clients.front());
    close(srv->listenFd);
    delete srv;
    return nullptr;
}

}  // namespace

TestWorker *SmtdWorker(void) {
    pthread_mutex_lock(&g_workerLock);
    TestWorker *w = g_worker;
    pthread_mutex_unlock(&g_workerLock);
    return w;
}

void SmtdWorkerSetRequest(const CVX_TEST_REQ_S *pstReq) {
    TestWorker *w = SmtdWorker();
    if (!w)
        return;
    pthread_mutex_lock(&w->mutex);
    if (!w->pstReq)
        w->pstReq = static_cast<CVX_TEST_REQ_S *>(calloc(1, sizeof *w->pstReq));
    if (w->pstReq)
        *w->pstReq = *pstReq;
    pthread_mutex_unlock(&w->mutex);
}

int SmtdWorkerQueueTest(TestCallback pfn) {
    return Queue(pfn, true);
}
int SmtdWorkerQueuePost(TestCallback pfn) {
    return Queue(pfn, false);
}

int SmtdClientSend(FactoryTestClient *c, const unsigned char *pu8Data, int s32Len) {
    // A reply goes whole or not at all: half a packet would desynchronise the tool.
    if (s32Len <= 0 || (uint32_t)s32Len > c->send.Room()) {
        printf("client %p send fifo full, reply dropped\n", (void *)c);
        return -1;
    }
    if (c->s32Pending == 0)
        g_loop.Add(c->fd, EV_WRITE, OnWritable, c);
    c->send.Put(pu8Data, (uint32_t)s32Len);
    c->s32Pending += s32Len;
    printf("client %p send pending %d bytes\n", (void *)c, c->s32Pending);
    return 0;
}

extern "C" int FactoryTestStart(void) {
    pthread_t tid;
    if (pthread_create(&tid, nullptr, FactoryTestProc, nullptr) != 0)
        return -1;
    pthread_detach(tid);
    // The last start step: its line tells that ipcamd is up.
    IPC_LOG_PRI(APP, "start\n");
    return 0;
}
