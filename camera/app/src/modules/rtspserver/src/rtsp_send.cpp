// Session send wrappers: the packetisers' callbacks write to the session's
// TCP connection (interleaved) or to its UDP sockets, and the sender reports
// of live sessions ride along with every frame.
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

namespace {

// Turns one encoded frame in the session's buffer into RTP packets on the wire. RTSP_TracksInit
// must run first: it binds each media track to its session and installs the two callbacks.
// RTSP_SendVideo and RTSP_SendAudio then go through SendFrame to the RTP layer, which hands
// packets back to TrackSend or TrackSendMany, and these choose TCP or UDP by the session's
// transport. Writes on the TCP connection hold the session mutex, so packets from different
// threads cannot mix in the stream.
const int kUdpSendBuf = 204800;

// Bounds the index into the per-track arrays; a track at or above RTSP_MEDIA_TRACKS has no RTP
// state here, though RTSP_UdpSockOpen loops to RTSP_TRACK_NUM.
bool ValidTrack(const RTSP_SESSION_S *s, int t) {
    return s != nullptr && t >= 0 && t < RTSP_MEDIA_TRACKS;
}

// Evens out two return conventions: RTSP_RtpSend gives the length and RTSP_RtcpSend gives 0 on
// success, and both become the packet length here, or -1.
int TrackSend(void *pCtx, const uint8_t *pu8Pkt, int s32Len, int bRtcp) {
    auto *c = static_cast<RTSP_TRACK_CTX_S *>(pCtx);
    int rc = bRtcp ? RTSP_RtcpSend(c->pstSess, c->s32Track, pu8Pkt, s32Len)
                   : RTSP_RtpSend(c->pstSess, pu8Pkt, s32Len, c->s32Track);
    return rc < 0 ? -1 : s32Len;
}

// A frame's packets, gathered from their heads and the frame itself: one
// sendmsg on the interleaved connection (a few for a frame of more than
// IOV_MAX pieces), one sendmmsg of a datagram each on UDP.
struct Gather {
    std::vector<iovec> iov;
    std::vector<mmsghdr> msgs;
};
// One per thread, so sessions sending at the same time need no lock for it, and its vectors keep
// their capacity from frame to frame.
thread_local Gather t_gather;

// Both vectors reach their full size before any address is taken, because each message header
// points into iov and a later growth would leave it dangling. Each packet owns two fixed slots:
// with 3 packets iov has 6 entries and packet 2 uses entries 4 and 5.
int UdpSendMany(RTSP_SESSION_S *s, int track, const RTP_PACKET_S *pkts, int count) {
    Gather &g = t_gather;
    g.iov.resize(2 * static_cast<size_t>(count));
    g.msgs.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        iovec *v = &g.iov[2 * static_cast<size_t>(i)];
        v[0] = {const_cast<uint8_t *>(pkts[i].pu8Head), static_cast<size_t>(pkts[i].s32HeadLen)};
        v[1] = {const_cast<uint8_t *>(pkts[i].pu8Body), static_cast<size_t>(pkts[i].s32BodyLen)};
        mmsghdr &m = g.msgs[static_cast<size_t>(i)];
        memset(&m, 0, sizeof m);
        m.msg_hdr.msg_name = &s->astDest[track];
        m.msg_hdr.msg_namelen = sizeof s->astDest[track];
        m.msg_hdr.msg_iov = v;
        // A packet without a body still occupies its second slot, but the kernel is told to read
        // just the head.
        m.msg_hdr.msg_iovlen = pkts[i].s32BodyLen > 0 ? 2 : 1;
    }
    // As one sendto each: a full socket is waited for 1 ms, three times.
    int done = 0, retries = 0;
    while (done < count) {
        // sendmmsg may take fewer messages than offered, so the loop resumes at done; 1500 packets
        // with an IOV_MAX of 1024 go out as 1024 and then 476 if each call takes its whole batch.
        unsigned int batch = static_cast<unsigned int>(count - done < IOV_MAX ? count - done : IOV_MAX);
        int n = sendmmsg(s->as32RtpSock[track], &g.msgs[static_cast<size_t>(done)], batch, MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        // The retry count covers the whole call and progress does not reset it, so a frame waits
        // about 3 ms at most before it fails. Packets before done have already been sent by then.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && ++retries <= 3) {
            usleep(1000);
            continue;
        }
        IPC_LOG_ERR(RTSP, "Udp send err nIndex:%d packet %d of %d\n", track, done, count);
        return -1;
    }
    return 0;
}

int TrackSendMany(void *pCtx, const RTP_PACKET_S *pstPkts, int s32Count) {
    auto *c = static_cast<RTSP_TRACK_CTX_S *>(pCtx);
    RTSP_SESSION_S *s = c->pstSess;
    // Checked before the transport is read, since ValidTrack also covers a null session.
    if (!ValidTrack(s, c->s32Track) || s32Count < 0)
        return -1;
    // UDP needs no session mutex for its data: a datagram arrives whole or not at all, so two
    // senders cannot split each other's packets.
    if (s->s32Transport != RTSP_TRANS_TCP)
        return UdpSendMany(s, c->s32Track, pstPkts, s32Count);
    // data() is taken once all pieces are pushed, so growth of the vector on the way does no harm.
    Gather &g = t_gather;
    g.iov.clear();
    long total = 0;
    for (int i = 0; i < s32Count; ++i) {
        g.iov.push_back({const_cast<uint8_t *>(pstPkts[i].pu8Head), static_cast<size_t>(pstPkts[i].s32HeadLen)});
        if (pstPkts[i].s32BodyLen > 0)
            g.iov.push_back(
                {const_cast<uint8_t *>(pstPkts[i].pu8Body), static_cast<size_t>(pstPkts[i].s32BodyLen)});
        total += pstPkts[i].s32HeadLen + pstPkts[i].s32BodyLen;
    }
    // The lock covers the whole frame, and the socket number is read under it because closing the
    // GET leg of a tunnel sets that number to -1 under the same mutex.
    pthread_mutex_lock(&s->mutex);
    long rc = RTSP_SockSendV(s->s32TcpDataSock, g.iov.data(), static_cast<int>(g.iov.size()));
    pthread_mutex_unlock(&s->mutex);
    // A short write counts as failure: the receiver finds the next interleaved packet by the
    // length of the one before, so a cut packet breaks the framing.
    if (rc != total) {
        IPC_LOG_ERR(RTSP, "Tcp noblock send err nIndex:%d nDataLen:%ld\n", c->s32Track, total);
        return -1;
    }
    return 0;
}

// All or nothing for the caller: the full length, or -1 even when part of the packet went out.
int TcpSend(RTSP_SESSION_S *s, const unsigned char *p, int len) {
    pthread_mutex_lock(&s->mutex);
    int rc = RTSP_SockSend(s->s32TcpDataSock, p, len);
    pthread_mutex_unlock(&s->mutex);
    return rc == len ? len : -1;
}

// Wall-clock time, which a sender report pairs with an RTP timestamp. The cast comes before the
// multiplication so that the product is 64 bits wide even where time_t is not.
int64_t NowUs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Returns 1 once the frame is sent and -1 otherwise. The frame must already lie in pu8FrameBuf,
// and a failed send skips the report.
int SendFrame(RTSP_SESSION_S *s, int track, int len, const RTSP_FRAME_INFO_S *info) {
    if (s == nullptr || s->pu8FrameBuf == nullptr || len <= 0 || info == nullptr) {
        IPC_LOG_ERR(RTSP, "pSess or pFrameHead is null\n");
        return -1;
    }
    RTP_TRACK_S *t = &s->astRtp[track];
    int rc = track == RTSP_TRACK_VIDEO ? RTP_SendVideo(t, s->pu8FrameBuf, len, info)
                                       : RTP_SendAudio(t, s->pu8FrameBuf, len, info);
    if (rc < 0)
        return -1;
    // Reports only describe live sending; a replay's clock is its own.
    if (!s->s32Recording)
        RTP_RtcpSr(t, t->u32LastTs, RtspServer().reportInterval, NowUs());
    return 1;
}

}  // namespace

// The transport, SSRCs and channel numbers are handed over here, so SETUP must have settled them
// before the call. Each track keeps a pointer into the session's own astTrackCtx, so the session
// must outlive its tracks.
extern "C" void RTSP_TracksInit(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    int tcp = s->s32Transport == RTSP_TRANS_TCP;
    for (int t = 0; t < RTSP_MEDIA_TRACKS; ++t) {
        s->astTrackCtx[t].pstSess = s;
        s->astTrackCtx[t].s32Track = t;
        RTP_TrackInit(&s->astRtp[t], s->au32Ssrc[t], tcp, static_cast<uint8_t>(s->as32Interleaved[t][0]),
                      TrackSend, &s->astTrackCtx[t]);
        s->astRtp[t].u8RtcpChannel = static_cast<uint8_t>(s->as32Interleaved[t][1]);
        // A frame's packets in one hand-over, their payload not copied.
        s->astRtp[t].bBatch = 1;
        s->astRtp[t].pfnSendMany = TrackSendMany;
    }
}

extern "C" int RTSP_SendVideo(RTSP_SESSION_S *pstSess, int s32Len, const RTSP_FRAME_INFO_S *pstInfo) {
    return SendFrame(pstSess, RTSP_TRACK_VIDEO, s32Len, pstInfo);
}

extern "C" int RTSP_SendAudio(RTSP_SESSION_S *pstSess, int s32Len, const RTSP_FRAME_INFO_S *pstInfo) {
    return SendFrame(pstSess, RTSP_TRACK_AUDIO, s32Len, pstInfo);
}

extern "C" int RTSP_RtpSend(RTSP_SESSION_S *pstSess, const unsigned char *pu8Pkt, int s32Len, int s32Track) {
    RTSP_SESSION_S *s = pstSess;
    if (!ValidTrack(s, s32Track))
        return -1;
    if (s->s32Transport == RTSP_TRANS_TCP) {
        if (TcpSend(s, pu8Pkt, s32Len) < 0) {
            IPC_LOG_ERR(RTSP, "Tcp noblock send err nIndex:%d nDataLen:%d\n", s32Track, s32Len);
            return -1;
        }
        return s32Len;
    }
    if (IPC_COMM_SendTo(s->as32RtpSock[s32Track], pu8Pkt, s32Len, &s->astDest[s32Track]) != s32Len) {
        IPC_LOG_ERR(RTSP, "Udp send err nIndex:%d nDataLen:%d\n", s32Track, s32Len);
        return -1;
    }
    return s32Len;
}

// Success is 0 here, not the length that RTSP_RtpSend returns.
extern "C" int RTSP_RtcpSend(RTSP_SESSION_S *pstSess, int s32Track, const unsigned char *pu8Pkt, int s32Len) {
    RTSP_SESSION_S *s = pstSess;
    if (!ValidTrack(s, s32Track))
        return -1;
    if (s->s32Transport == RTSP_TRANS_TCP)
        return TcpSend(s, pu8Pkt, s32Len) < 0 ? -1 : 0;
    // RTP uses the stored astDest, while the RTCP address is built for each packet from the
    // client's RTCP port and either the group address or the peer's. An address that does not
    // parse as IPv4 fails the send.
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(s->au16ClientRtcpPort[s32Track]);
    const char *addr = s->s32Transport == RTSP_TRANS_MCAST ? s->stMedia.szMcastAddr : s->szPeerAddr;
    if (inet_pton(AF_INET, addr, &to.sin_addr) != 1)
        return -1;
    return IPC_COMM_SendTo(s->as32RtcpSock[s32Track], pu8Pkt, s32Len, &to) == s32Len ? 0 : -1;
}

extern "C" int RTSP_RtcpBye(RTSP_SESSION_S *pstSess, int s32Track) {
    if (!ValidTrack(pstSess, s32Track))
        return -1;
    return RTP_RtcpBye(&pstSess->astRtp[s32Track]);
}

// Can be called again after another SETUP: tracks not set up are skipped and sockets already open
// are kept. A failed bind makes the result -1 but the other ports are still tried, and what did
// open stays in the session until RTSP_DestroySession closes it.
extern "C" int RTSP_UdpSockOpen(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    int rc = 0;
    IPC_COMM_SOCKOPT_S opt = {kUdpSendBuf, 0, 0, 0};
    // A configured TTL below 1 falls back to 32; the value is applied to multicast sessions alone.
    int ttl = s->stMedia.s32McastTtl < 1 ? 32 : s->stMedia.s32McastTtl;
    for (int t = 0; t < RTSP_TRACK_NUM; ++t) {
        if (!s->as32TrackSetup[t])
            continue;
        int *socks[2] = {&s->as32RtpSock[t], &s->as32RtcpSock[t]};
        unsigned short ports[2] = {s->au16ServerRtpPort[t], s->au16ServerRtcpPort[t]};
        for (int k = 0; k < 2; ++k) {
            if (*socks[k] > 0)
                continue;
            int fd = IPC_COMM_UdpBind(nullptr, ports[k]);
            if (fd < 0) {
                IPC_LOG_ERR(RTSP, "udp bind port %d error\n", ports[k]);
                rc = -1;
                continue;
            }
            IPC_COMM_SetSockOpt(fd, 1, 0, 0, &opt);
            if (s->s32Transport == RTSP_TRANS_MCAST)
                setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
            *socks[k] = fd;
        }
    }
    return rc;
}
