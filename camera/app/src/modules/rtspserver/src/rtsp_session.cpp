// Session records: creation, the list, the periodic checks, close and destroy.
#include "ipc_dbg_log.h"
#include "ipc_random.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include <arpa/inet.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

// Head node of the doubly linked list; sessions are appended.
RTSP_SESSION_S g_head;
// Counts listed sessions without the head node, and changes under the list mutex together with the
// links.
int g_count = 0;
// Stepped before use, so the first base handed out is 19842.
int g_portCounter = 19836;
// One row per stream, holding the session that feeds the group, the number of viewers who joined
// and the ended mark.
RTSP_MCAST_S g_mcast[RTSP_STREAM_NUM];

// A second call on the same session does nothing, so the count cannot drop twice.
void Unlink(RTSP_SESSION_S *s) {
    std::lock_guard<std::mutex> lock(RtspListMutex());
    if (s->pstPrev == nullptr)
        return;
    s->pstPrev->pstNext = s->pstNext;
    if (s->pstNext != nullptr)
        s->pstNext->pstPrev = s->pstPrev;
    // A null pstPrev is the mark of an unlisted session; RTSP_CloseSession tests it to learn
    // whether a multicast master's own client has left.
    s->pstNext = s->pstPrev = nullptr;
    --g_count;
}

// The walk starts at the head node, so even the first session gets a non-null pstPrev, which
// Unlink relies on.
void Append(RTSP_SESSION_S *s) {
    std::lock_guard<std::mutex> lock(RtspListMutex());
    RTSP_SESSION_S *tail = &g_head;
    while (tail->pstNext != nullptr)
        tail = tail->pstNext;
    tail->pstNext = s;
    s->pstPrev = tail;
    s->pstNext = nullptr;
    ++g_count;
}

// Handles IPv4 alone. On failure the address strings stay empty, as calloc left them, and the
// session is still created.
void PeerAddresses(RTSP_SESSION_S *s) {
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    if (getpeername(s->s32Sock, reinterpret_cast<struct sockaddr *>(&a), &len) != 0 ||
        a.sin_family != AF_INET) {
        IPC_LOG_ERR(RTSP, "get peer name error\n");
        return;
    }
    inet_ntop(AF_INET, &a.sin_addr, s->szPeerAddr, sizeof s->szPeerAddr);
    IPC_LOG_DBG(RTSP, "Remote IP:%s\n", s->szPeerAddr);
    // getpeername wrote the actual size into len, so it is set back before the next call.
    len = sizeof a;
    if (getsockname(s->s32Sock, reinterpret_cast<struct sockaddr *>(&a), &len) == 0 &&
        a.sin_family == AF_INET) {
        inet_ntop(AF_INET, &a.sin_addr, s->szLocalAddr, sizeof s->szLocalAddr);
        IPC_LOG_DBG(RTSP, "Host IP:%s\n", s->szLocalAddr);
    }
}

// Monotonic, so a change of the wall clock cannot expire a session. At 12.345 s it stores 12 and
// 345 and returns 12345; either pointer may be null.
long NowMs(long *sec, long *ms) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    if (sec)
        *sec = ts.tv_sec;
    if (ms)
        *ms = ts.tv_nsec / 1000000;
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000;
}

// The POST leg of a tunnel sends on its GET leg's socket: once that socket
// closes, its number may be reused by another connection, so the POST leg
// must stop using it first.
void DetachTunnelPeers(RTSP_SESSION_S *s) {
    if (s->s32Sock <= 0)
        return;
    for (RTSP_SESSION_S *o = g_head.pstNext; o != nullptr; o = o->pstNext) {
        if (o == s || o->s32PairedSock != s->s32Sock)
            continue;
        // Taking the peer's mutex waits out a send in progress on this socket; a later send reads
        // -1 instead of the old number.
        pthread_mutex_lock(&o->mutex);
        o->s32PairedSock = -1;
        // A leg that sent its media here has nowhere left to send, so it is marked for the next
        // RTSP_CheckSession to close.
        if (o->s32TcpDataSock == s->s32Sock) {
            o->s32TcpDataSock = -1;
            o->s32State = RTSP_STATE_STOPPING;
        }
        pthread_mutex_unlock(&o->mutex);
    }
}

// A GET leg carries a playing POST leg's media and never receives anything.
bool CarriesTunnel(const RTSP_SESSION_S *s) {
    // Matches by socket number, as DetachTunnelPeers does; a leg that is stopping no longer keeps
    // its partner alive.
    for (const RTSP_SESSION_S *o = g_head.pstNext; o != nullptr; o = o->pstNext)
        if (o != s && s->s32Sock > 0 && o->s32PairedSock == s->s32Sock && o->s32State >= RTSP_STATE_PLAYING &&
            o->s32State != RTSP_STATE_STOPPING)
            return true;
    return false;
}

}  // namespace

// Steps by 6, room for three RTP and RTCP port pairs. Bases stay even, so RTP gets the even port
// of each pair; the highest is 64002, after which the count restarts at 19840.
extern "C" int RTSP_NextPortBase(void) {
    g_portCounter = g_portCounter < 64000 ? g_portCounter + 6 : 19840;
    return g_portCounter;
}

// Gives null for a stream that is not chosen yet, since a new session starts at -1.
extern "C" RTSP_MCAST_S *RTSP_GetMcast(int s32Stream) {
    return RTSP_StreamValid(s32Stream) ? &g_mcast[s32Stream] : nullptr;
}

extern "C" RTSP_SESSION_S *RTSP_SessionFirst(void) {
    return g_head.pstNext;
}
// Compares addresses and never reads through pstSess, so a caller can ask about a session that a
// handler may already have freed.
extern "C" int RTSP_SessionListed(const RTSP_SESSION_S *pstSess) {
    for (const RTSP_SESSION_S *p = g_head.pstNext; p != nullptr; p = p->pstNext)
        if (p == pstSess)
            return 1;
    return 0;
}
extern "C" int RTSP_SessionCount(void) {
    return g_count;
}

// Drops the links without freeing anything, so the sessions must have been closed before; the
// listener does that as it exits.
extern "C" void RTSP_SessionListReset(void) {
    std::lock_guard<std::mutex> lock(RtspListMutex());
    g_head.pstNext = nullptr;
    g_count = 0;
}

// On null the socket still belongs to the caller, who must close it; on success the session owns
// it.
extern "C" RTSP_SESSION_S *RTSP_CreateSession(int s32Sock) {
    if (s32Sock <= 0) {
        IPC_LOG_ERR(RTSP, "Cann't create new rtsp session\n");
        return nullptr;
    }
    RTSP_SESSION_S *s = static_cast<RTSP_SESSION_S *>(calloc(1, sizeof(RTSP_SESSION_S)));
    if (s == nullptr) {
        IPC_LOG_ERR(RTSP, "session malloc failed\n");
        return nullptr;
    }
    pthread_mutex_init(&s->mutex, nullptr);
    s->s32Sock = s32Sock;
    // Fields where 0 would be a valid stream, handle or descriptor start at -1, because calloc's
    // zero would read as a real one.
    s->s32Stream = -1;
    s->s32State = RTSP_STATE_NEW;
    s->s32IdleCount = RTSP_IDLE_PASSES;
    s->s32ReplayHandle = -1;
    s->s32PairedSock = -1;
    s->s32TcpDataSock = -1;
    s->u8TunnelMethod = 255;
    for (int t = 0; t < RTSP_TRACK_NUM; ++t)
        s->as32RtpSock[t] = s->as32RtcpSock[t] = -1;
    PeerAddresses(s);
    int base = RTSP_NextPortBase();
    // With base 19842, track 0 gets 19842 and 19843, track 1 gets 19844 and 19845.
    for (int t = 0; t < RTSP_TRACK_NUM; ++t) {
        s->au16ServerRtpPort[t] = static_cast<unsigned short>(base + 2 * t);
        s->au16ServerRtcpPort[t] = static_cast<unsigned short>(base + 2 * t + 1);
    }
    // Base 19842 gives 14082, 15106 and 16130, so the tracks of one session never share an SSRC.
    s->au32Ssrc[0] = static_cast<unsigned int>(base - 5760);
    s->au32Ssrc[1] = static_cast<unsigned int>(base - 4736);
    s->au32Ssrc[2] = static_cast<unsigned int>(base - 3712);
    // The session is not listed yet, so freeing it here leaves no link behind.
    if (!ipc::RandomDigits(s->szSessionId, 8)) {
        IPC_LOG_ERR(RTSP, "no random source for a session id\n");
        pthread_mutex_destroy(&s->mutex);
        free(s);
        return nullptr;
    }
    IPC_LOG_DBG(RTSP, "Remote host(%s) session id(%s)\n", s->szPeerAddr, s->szSessionId);
    // Listed last, so a walk of the list meets only records that are filled in.
    Append(s);
    return s;
}

// Expects a session already taken off the list. The order matters: first the stream thread ends,
// then tunnel partners let go of the socket, then descriptors close and the memory is freed.
extern "C" void RTSP_DestroySession(RTSP_SESSION_S *pstSess) {
    if (pstSess == nullptr)
        return;
    IPC_LOG_DBG(RTSP, "Rtsp seesion(%s) close\n", pstSess->szSessionId);
    if (pstSess->s32State > RTSP_STATE_SETUP) {
        pstSess->s32State = RTSP_STATE_STOPPING;
        // The thread uses this record, so nothing may be released before the join; clearing the
        // flag keeps it from being joined twice.
        if (pstSess->s32HasStreamThread) {
            pthread_join(pstSess->streamThread, nullptr);
            pstSess->s32HasStreamThread = 0;
        }
        IPC_LOG_DBG(RTSP, "Rtsp seesion(%s) thread exit ok\n", pstSess->szSessionId);
    }
    // Must come before s32Sock becomes -1, as partners are found by that number.
    DetachTunnelPeers(pstSess);
    IPC_LOG_DBG(RTSP, "distory seesion(%s) stream(%d) client(%s)\n", pstSess->szSessionId, pstSess->s32Stream,
                pstSess->szPeerAddr);
    pthread_mutex_lock(&pstSess->mutex);
    if (pstSess->s32Sock > 0)
        close(pstSess->s32Sock);
    pstSess->s32Sock = -1;
    pthread_mutex_unlock(&pstSess->mutex);
    // Safe to close now that the stream thread has been joined and can no longer read from the
    // replay.
    if (pstSess->s32Recording && pstSess->s32ReplayHandle >= 0) {
        RTSP_RecordClose(pstSess->s32ReplayHandle);
        pstSess->s32ReplayHandle = -1;
    }
    for (int t = 0; t < RTSP_TRACK_NUM; ++t) {
        if (pstSess->as32RtpSock[t] > 0)
            close(pstSess->as32RtpSock[t]);
        if (pstSess->as32RtcpSock[t] > 0)
            close(pstSess->as32RtcpSock[t]);
    }
    pthread_mutex_destroy(&pstSess->mutex);
    free(pstSess);
}

// The caller must not use pstSess afterwards: it is freed, unless it is a multicast master that
// others still watch.
extern "C" int RTSP_CloseSession(RTSP_SESSION_S *pstSess) {
    if (pstSess == nullptr)
        return 0;
    Unlink(pstSess);
    // A multicast session whose stream is not valid has no row and is destroyed like a unicast
    // one.
    RTSP_MCAST_S *row =
        pstSess->s32Transport == RTSP_TRANS_MCAST ? RTSP_GetMcast(pstSess->s32Stream) : nullptr;
    if (row == nullptr) {
        RTSP_DestroySession(pstSess);
        return 0;
    }
    IPC_LOG_DBG(RTSP, "Multicast stream(%d) refcnt(%d)\n", pstSess->s32Stream, row->s32RefCount);
    // Only a session whose PLAY joined the transmission counts in the row; one
    // that stopped at SETUP leaves the count alone.
    if (pstSess->s32McastJoined && row->s32RefCount > 0)
        --row->s32RefCount;
    // Cleared so that this session cannot be taken off the count again.
    pstSess->s32McastJoined = 0;
    // From here on only the row is used, because a slave's record is gone. A master is left for
    // the test below.
    if (row->pstMaster != pstSess) {
        IPC_LOG_DBG(RTSP, "Multicast close slave pSess(%p) refcnt(%d)\n", static_cast<void *>(pstSess),
                    row->s32RefCount);
        RTSP_DestroySession(pstSess);
    }
    // The master feeds the group while anyone still watches; it goes once its
    // own client has left (it is no longer listed) and nobody is left.
    RTSP_SESSION_S *master = row->pstMaster;
    // Say master A and slave B have both joined, count 2. A closes first: the count is 1, so A is
    // unlisted but keeps feeding. When B closes the count is 0 and A's pstPrev is null, so A is
    // destroyed too.
    if (master != nullptr && row->s32RefCount == 0 && master->pstPrev == nullptr) {
        IPC_LOG_DBG(RTSP, "Multicast close master pSess(%p) refcnt(%d)\n", static_cast<void *>(master),
                    row->s32RefCount);
        row->pstMaster = nullptr;
        RTSP_DestroySession(master);
    }
    return 0;
}

// Runs under the processing mutex before each wait of the listener. A session is closed at most
// once per pass: closed stops the later tests from touching freed memory.
extern "C" void RTSP_CheckSession(void) {
    int keepalive = RTSP_GetKeepalive();
    RTSP_SESSION_S *s = RTSP_SessionFirst();
    while (s != nullptr) {
        // Read before any close, which may free s.
        RTSP_SESSION_S *next = s->pstNext;
        bool closed = false;
        if (keepalive != 0 && s->s32Transport != RTSP_TRANS_TCP) {
            long sec, ms;
            long now = NowMs(&sec, &ms);
            // The first pass only starts the clock, so a new session gets the full time.
            if (s->s64KeepaliveSec == 0) {
                s->s64KeepaliveSec = sec;
                s->s64KeepaliveMs = ms;
            } else {
                long since = now - (s->s64KeepaliveSec * 1000L + s->s64KeepaliveMs);
                // Ten seconds of grace: a keepalive of 60 closes the session once more than 70000
                // ms have passed.
                if (since > (keepalive + 10) * 1000L) {
                    IPC_LOG_WRN(RTSP, "session(%s) keepalive timeout(%s) inteval ms(%ld)\n", s->szSessionId,
                                s->szPeerAddr, since);
                    RTSP_CloseSession(s);
                    closed = true;
                }
            }
        }
        // Nonzero while a request is incomplete, and measured on the same monotonic clock; this
        // applies to TCP sessions too.
        if (!closed && s->s64PartialMs != 0 && NowMs(nullptr, nullptr) - s->s64PartialMs > RTSP_PARTIAL_TIMEOUT_MS) {
            IPC_LOG_WRN(RTSP, "session(%s) request not whole in %d ms(%s)\n", s->szSessionId,
                        RTSP_PARTIAL_TIMEOUT_MS, s->szPeerAddr);
            RTSP_CloseSession(s);
            closed = true;
        }
        if (!closed) {
            RTSP_MCAST_S *row = s->s32Multicast ? RTSP_GetMcast(s->s32Stream) : nullptr;
            // Collects sessions that were only marked elsewhere: stopping, their multicast
            // transmission ended, or their idle count used up.
            if (s->s32State == RTSP_STATE_STOPPING || (row != nullptr && row->s32Ended) ||
                s->s32IdleCount <= 0) {
                IPC_LOG_DBG(RTSP, "session(%s) already stop\n", s->szSessionId);
                RTSP_CloseSession(s);
            }
        }
        s = next;
    }
}

// The listener calls this when its one-second wait ends with nothing to read, so traffic on any
// connection delays the countdown for all. It only counts; RTSP_CheckSession does the closing.
extern "C" void RTSP_IdleCountdown(void) {
    for (RTSP_SESSION_S *s = RTSP_SessionFirst(); s != nullptr; s = s->pstNext)
        if (s->s32State < RTSP_STATE_PLAYING && !CarriesTunnel(s))
            --s->s32IdleCount;
}

// Guards the index into g_mcast and rejects the -1 of a session without a stream.
extern "C" int RTSP_StreamValid(int s32Stream) {
    return s32Stream >= 0 && s32Stream < RTSP_STREAM_NUM;
}
