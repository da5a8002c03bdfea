// The factory test server: one select loop thread for every socket, one worker thread for the tests.
#include "smtd_internal.h"

#include "ipc_dbg_log.h"
#include "ipc_board.h"
#include "net_if.h"
#include "trace_log.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cJSON.h>
#include <list>
#include <string>
#include <vector>

namespace {

// Accepts test tools over TCP, passes what they send to the command handler and writes the replies
// back. FactoryTestProc opens the listener, starts the worker and then stays in the select loop,
// whose callbacks accept, read and write; replies wait in a fifo per client until the socket takes
// them. The worker takes queued callbacks one at a time and shares the current request with the
// server thread under its own mutex. The loop and the client list have no lock and belong to the
// server thread alone.
constexpr int kFifoSize = 2048;
constexpr int kIoChunk = 1280;
const char kAccessFile[] = "/opt/config/factory_test.json";

// Ring buffer whose two counters run on freely and are masked only when they index the buffer. In
// minus out stays right even after the counters wrap: 0x10 minus 0xFFFFFFF0 is 0x20 bytes. This
// needs a power-of-two size.
struct TestFifo {
    unsigned char *pu8Buf = nullptr;
    uint32_t u32Size = 0;  // a power of two
    uint32_t u32In = 0;
    uint32_t u32Out = 0;

    // Rounds the size up to a power of two, so 1280 would become 2048; the mask in Put and Get
    // relies on it.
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
    // Takes no more than there is room for and returns how much that was. With 2048 bytes and the
    // write offset at 2000, 100 bytes are stored as 48 at the end and 52 at the start.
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
    // Returns fewer bytes than asked when less is stored, and 0 when empty. Only u32Out moves,
    // which is what lets OnWritable undo a read by restoring it.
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

// The values index the loop's sets and follow the order of select()'s read, write and except
// arguments.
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
    // select() cannot watch a descriptor at or above FD_SETSIZE.
    bool Add(int fd, EventKind kind, void (*cb)(void *), void *arg) {
        if (fd < 0 || fd >= FD_SETSIZE)
            return false;
        events.push_back({fd, kind, cb, arg});
        FD_SET(fd, &sets[kind]);
        if (fd > maxFd)
            maxFd = fd;
        return true;
    }
    // Takes away one kind of interest and leaves the others of the same descriptor. The highest
    // descriptor is searched again, since the one removed may have been it.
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
            // select() overwrites the sets it is given, so it gets a copy and the registrations
            // stay intact.
            memcpy(ready, sets, sizeof ready);
            int n = select(maxFd + 1, &ready[0], &ready[1], &ready[2], nullptr);
            // An interrupted wait is simply repeated; any other failure leaves the loop, and
            // FactoryTestProc then closes everything as it does after exittest.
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
    // The argument is compared as well as the descriptor, because a number closed during this pass
    // can be handed out again to a newly accepted client.
    bool Registered(const TestEvent &ev) const {
        for (const auto &e : events)
            if (e.fd == ev.fd && e.kind == ev.kind && e.arg == ev.arg)
                return true;
        return false;
    }
};

struct FactoryTestServer;

}  // namespace

// Allocated with calloc, so no constructor runs and the fifos start out as zero bytes. s32Pending
// is the number of bytes in the send fifo, and the client is registered for writing exactly while
// it is above zero.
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

// Ends a client and frees it, so the caller must not touch the pointer afterwards. The
// registrations go before close(), while the descriptor number still belongs to this client.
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
    // A short write is normal: with 288 bytes pending and 200 taken, 88 stay in the fifo and the
    // write registration remains for the next round.
    c->send.u32Out += (uint32_t)n;
    c->s32Pending -= (int)n;
    printf("send to client %p %d\n", (void *)c, (int)n);
    printf("client %p send %d bytes, remain %d\n", (void *)c, (int)n, c->s32Pending);
    if (c->s32Pending <= 0) {
        c->s32Pending = 0;
        // A socket with room is reported writable at once, so leaving the registration with
        // nothing to send would make the loop spin.
        g_loop.Remove(c->fd, EV_WRITE);
    }
}

// Writes out what exittest queued before the client goes, waiting a little
// for room on the non-blocking socket.
void FlushClient(FactoryTestClient *c) {
    for (int tries = 0; c->s32Pending > 0 && tries < 20; tries++) {
        struct pollfd p = {c->fd, POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        OnWritable(c);
    }
}

void OnReadable(void *arg) {
    FactoryTestClient *c = static_cast<FactoryTestClient *>(arg);
    unsigned char buf[kIoChunk];
    ssize_t n = read(c->fd, buf, sizeof buf);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            printf("read error: %s\n", strerror(errno));
        return;
    }
    // Zero bytes means that the peer closed its side; the client is freed here, hence the
    // immediate return.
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

// The factory test settings, "/opt/config/factory_test.json":
//   {"Enable": 1, "Peers": ["10.0.0.5", ...]}
// No file: enabled for any peer. A file that does not read as such keeps the
// service closed: it was written to restrict it.
struct Access {
    bool enabled = true;
    std::vector<std::string> peers;  // empty: any
};

// Reads the settings afresh on every call. A missing file returns the defaults, while one that
// exists but does not parse or has wrong types returns a closed service.
Access ReadAccess() {
    Access a;
    char path[512];
    if (!IPC_ROOT_Path(kAccessFile, path, sizeof path))
        return a;
    FILE *f = fopen(path, "re");
    if (!f)
        return a;
    std::string text;
    char buf[1024];
    size_t n;
    // Reading stops once 64 KiB are collected, which bounds the memory used; an object cut off
    // there no longer parses and closes the service.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536)
        text.append(buf, n);
    fclose(f);
    cJSON *root = cJSON_Parse(text.c_str());
    cJSON *enable = root ? cJSON_GetObjectItem(root, "Enable") : nullptr;
    cJSON *peers = root ? cJSON_GetObjectItem(root, "Peers") : nullptr;
    // A failed parse gives a null root, which is not an object and so lands here too. "Enable" has
    // to be a number: true instead of 1 counts as unreadable.
    if (!cJSON_IsObject(root) || (enable && !cJSON_IsNumber(enable)) || (peers && !cJSON_IsArray(peers))) {
        IPC_LOG_ERR(APP, "%s unreadable: factory test closed\n", kAccessFile);
        a.enabled = false;
    } else {
        a.enabled = !enable || enable->valueint != 0;
        for (cJSON *p = peers ? peers->child : nullptr; p; p = p->next)
            if (cJSON_IsString(p))
                a.peers.emplace_back(p->valuestring);
    }
    cJSON_Delete(root);
    return a;
}

bool PeerAllowed(const char *ip) {
    Access a = ReadAccess();
    if (!a.enabled)
        return false;
    if (a.peers.empty())
        return true;
    for (const std::string &p : a.peers)
        if (p == ip)
            return true;
    return false;
}

void OnAccept(void *arg) {
    FactoryTestServer *srv = static_cast<FactoryTestServer *>(arg);
    struct sockaddr_storage peer;
    socklen_t plen = sizeof peer;
    // The client socket is made non-blocking at once, because a blocking read or write would hold
    // up every other client on this single thread.
    int fd = accept4(srv->listenFd, reinterpret_cast<struct sockaddr *>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        printf("accept fail %d %s", errno, strerror(errno));
        return;
    }
    // Filled for IPv4 peers only; for other families it stays empty and equals no address in the
    // list.
    char ip[INET_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&peer)->sin_addr, ip, sizeof ip);
        printf("Connect from client %d %s\n", fd, ip);
    }
    // The service resets, reboots and runs scripts for whoever asks: only
    // the peers the settings allow are served, and nothing is answered to others.
    if (!PeerAllowed(ip)) {
        IPC_LOG_WRN(APP, "factory test: peer %s not allowed, closed\n", ip[0] ? ip : "?");
        close(fd);
        return;
    }
    // Until the client is registered and listed at the end, each failure path has to undo by hand
    // what was set up so far, as CloseClient expects a complete client.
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
    if (!g_loop.Add(fd, EV_READ, OnReadable, c)) {
        printf("client fd %d beyond the select set, closed\n", fd);
        c->send.Free();
        c->recv.Free();
        close(fd);
        free(c);
        return;
    }
    // The list lets FactoryTestProc find and close the remaining clients once the loop has ended.
    srv->clients.push_back(c);
}

// Tries the resolved addresses in turn and keeps the first that binds; returns the listening
// descriptor or -1. After every failed attempt fd is set back to -1, which is how the check after
// the loop tells that none worked.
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
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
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

// Sleeps until a callback is queued or a stop is asked, and holds the mutex except while a
// callback runs. It owns the worker and its request and frees both on the way out.
void *HandlePacketProc(void *arg) {
    TestWorker *w = static_cast<TestWorker *>(arg);
    pthread_mutex_lock(&w->mutex);
    w->s32State = 2;
    for (;;) {
        while (w->s32State != 3 && !w->pfnTest && !w->pfnPost)
            pthread_cond_wait(&w->cond, &w->mutex);
        // A stop wins over callbacks still queued; those are dropped.
        if (w->s32State == 3) {
            w->s32State = 4;
            break;
        }
        // A test goes before a post step when both wait. The slot is emptied before the mutex is
        // released, so a callback queued while this one runs is kept for the next round.
        TestCallback cb = w->pfnTest ? w->pfnTest : w->pfnPost;
        (w->pfnTest ? w->pfnTest : w->pfnPost) = nullptr;
        // Without a request there is nothing to work on, and the callback taken above is
        // discarded.
        if (!w->pstReq)
            continue;
        CVX_TEST_REQ_S before = *w->pstReq, job = before;
        unsigned gen = w->u32Gen;
        pthread_mutex_unlock(&w->mutex);
        // The callback sees a blank worker that carries only the request copy; its mutex and
        // condition are not initialised and must not be used.
        TestWorker view{};
        view.pstReq = &job;
        cb(&view);
        pthread_mutex_lock(&w->mutex);
        CVX_TEST_REQ_S *cur = w->pstReq;
        // Result and data are judged separately, and other fields the callback changed are lost.
        // If the result was 0 and the test made it 1, the 1 is stored only while the current one
        // is still 0; had the server thread set it to 2, the 2 stays.
        if (cur && w->u32Gen == gen) {
            if (job.result != before.result && cur->result == before.result)
                cur->result = job.result;
            if (memcmp(&job.data, &before.data, sizeof job.data) != 0 &&
                memcmp(&cur->data, &before.data, sizeof cur->data) == 0)
                cur->data = job.data;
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

// Creates the worker and its detached thread, which nobody joins. The worker is published only
// after the thread exists; on failure g_worker stays null and later queue calls return -1.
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

// Unpublishes the worker first, so new callers find none, then asks it to stop without waiting; a
// running callback finishes first. After the unlock the worker may already be freed and must not
// be touched.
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

// There is one slot for tests and one for post steps, not a list: queueing again before the worker
// took the earlier callback replaces it. Returns -1 without a worker or once it is stopping.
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
    // Checked once before any socket exists; a disabled service ends its thread, and enabling it
    // later in the file takes effect only at another start.
    if (!ReadAccess().enabled) {
        IPC_LOG_PRI(APP, "factory test service disabled (%s)\n", kAccessFile);
        return nullptr;
    }
    char host[64] = "";
    char ip[32];
    // Waits for an address, the wired interface first: 6000 rounds of 100 ms make about ten
    // minutes. After that the service goes on with localhost, where only the device itself can
    // reach it.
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
    // Comes before the listener is registered, so the first command already finds the worker in
    // place.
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

// Copies the request into the worker's own record, allocated on first use. Raising the generation
// makes HandlePacketProc throw away the outcome of a test still running for the previous request.
void SmtdWorkerSetRequest(const CVX_TEST_REQ_S *pstReq) {
    TestWorker *w = SmtdWorker();
    if (!w)
        return;
    pthread_mutex_lock(&w->mutex);
    if (!w->pstReq)
        w->pstReq = static_cast<CVX_TEST_REQ_S *>(calloc(1, sizeof *w->pstReq));
    if (w->pstReq)
        *w->pstReq = *pstReq;
    ++w->u32Gen;
    pthread_mutex_unlock(&w->mutex);
}

// The function runs with the worker's mutex held, so it must be short and must not call back into
// the worker functions, which would lock the same mutex again.
bool SmtdWorkerEdit(const std::function<void(CVX_TEST_REQ_S &)> &fn) {
    TestWorker *w = SmtdWorker();
    if (!w)
        return false;
    pthread_mutex_lock(&w->mutex);
    bool have = w->pstReq != nullptr;
    if (have)
        fn(*w->pstReq);
    pthread_mutex_unlock(&w->mutex);
    return have;
}

int SmtdWorkerQueueTest(TestCallback pfn) {
    return Queue(pfn, true);
}
int SmtdWorkerQueuePost(TestCallback pfn) {
    return Queue(pfn, false);
}

// Only stores the packet; OnWritable sends it later. The 2048-byte fifo holds seven packets of 288
// bytes, 2016 in all, and an eighth is refused until some have gone. Changes the unlocked event
// loop, so it belongs on the server thread.
int SmtdClientSend(FactoryTestClient *c, const unsigned char *pu8Data, int s32Len) {
    // A reply goes whole or not at all: half a packet would desynchronise the tool.
    if (s32Len <= 0 || (uint32_t)s32Len > c->send.Room()) {
        printf("client %p send fifo full, reply dropped\n", (void *)c);
        return -1;
    }
    // Registers only on the step from empty to pending; a second registration would run the
    // callback twice per round.
    if (c->s32Pending == 0)
        g_loop.Add(c->fd, EV_WRITE, OnWritable, c);
    c->send.Put(pu8Data, (uint32_t)s32Len);
    c->s32Pending += s32Len;
    printf("client %p send pending %d bytes\n", (void *)c, c->s32Pending);
    return 0;
}

// Success means that the thread was created, not that the service listens: the settings check, the
// wait for an address and the bind all happen later on that thread.
extern "C" int FactoryTestStart(void) {
    pthread_t tid;
    if (pthread_create(&tid, nullptr, FactoryTestProc, nullptr) != 0)
        return -1;
    pthread_detach(tid);
    // The last start step: its line tells that ipcamd is up.
    IPC_LOG_PRI(APP, "start\n");
    return 0;
}
