// Session send wrappers: the packetisers' callbacks write to the session's
// TCP connection (interleaved) or to its UDP sockets, and the sender reports
// of live sessions ride along with every frame.
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const int kUdpSendBuf = 204800;

int TrackSend(void *pCtx, const uint8_t *pu8Pkt, int s32Len, int bRtcp) {
    auto *c = static_cast<RTSP_TRACK_CTX_S *>(pCtx);
    int rc = bRtcp ? RTSP_RtcpSend(c->pstSess, c->s32Track, pu8Pkt, s32Len)
                   : RTSP_RtpSend(c->pstSess, pu8Pkt, s32Len, c->s32Track);
    return rc < 0 ? -1 : s32Len;
}

int TcpSend(RTSP_SESSION_S *s, const unsigned char *p, int len) {
    pthread_mutex_lock(&s->mutex);
    int rc = IPC_COMM_Send(s->s32TcpDataSock, p, len, nullptr, 1);
    pthread_mutex_unlock(&s->mutex);
    return rc == len ? len : -1;
}

int64_t NowUs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

bool ValidTrack(const RTSP_SESSION_S *s, int t) {
    return s != nullptr && t >= 0 && t < RTSP_MEDIA_TRACKS;
}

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

extern "C" void RTSP_TracksInit(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    int tcp = s->s32Transport == RTSP_TRANS_TCP;
    for (int t = 0; t < RTSP_MEDIA_TRACKS; ++t) {
        s->astTrackCtx[t].pstSess = s;
        s->astTrackCtx[t].s32Track = t;
        RTP_TrackInit(&s->astRtp[t], s->au32Ssrc[t], tcp, static_cast<uint8_t>(s->as32Interleaved[t][0]),
                      TrackSend, &s->astTrackCtx[t]);
        s->astRtp[t].u8RtcpChannel = static_cast<uint8_t>(s->as32Interleaved[t][1]);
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

extern "C" int RTSP_RtcpSend(RTSP_SESSION_S *pstSess, int s32Track, const unsigned char *pu8Pkt, int s32Len) {
    RTSP_SESSION_S *s = pstSess;
    if (!ValidTrack(s, s32Track))
        return -1;
    if (s->s32Transport == RTSP_TRANS_TCP)
        return TcpSend(s, pu8Pkt, s32Len) < 0 ? -1 : 0;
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

extern "C" int RTSP_UdpSockOpen(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    int rc = 0;
    IPC_COMM_SOCKOPT_S opt = {kUdpSendBuf, 0, 0, 0};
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
