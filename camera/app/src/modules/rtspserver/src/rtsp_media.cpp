// DESCRIBE, SETUP, PLAY and PAUSE: the media side of request handling.
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Carries a session through its media requests and answers them. RTSP_MediaMethod picks the
// handler; PLAY moves a session from SETUP to PLAYING, and a recording can go on to PAUSED and
// back. Replies are built in the session's single buffer: RTSP_ReplyHeader gives the offset to go
// on from, Put appends at it, and RTSP_SendReply sends the result. A keepalive setting of 0 is
// announced to clients as 60 seconds.
int Timeout() {
    int k = RTSP_GetKeepalive();
    return k ? k : 60;
}

// Appends at offset at and returns the offset for the next call, so calls are chained through it.
int Put(RTSP_SESSION_S *s, int at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int Put(RTSP_SESSION_S *s, int at, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(s->szReplyBuf + at, sizeof s->szReplyBuf - static_cast<size_t>(at), fmt, ap);
    va_end(ap);
    int end = at + (n > 0 ? n : 0);
    // vsnprintf reports the length it wanted, not what fitted. In a buffer of 1000, 30 characters
    // at 990 would give 1020; the clamp to 999 keeps the next size at 1 instead of wrapping below
    // zero.
    return end < static_cast<int>(sizeof s->szReplyBuf) ? end : static_cast<int>(sizeof s->szReplyBuf) - 1;
}

void SetDest(RTSP_SESSION_S *s, const char *addr) {
    for (int t = 0; t < RTSP_TRACK_NUM; ++t) {
        struct sockaddr_in &d = s->astDest[t];
        memset(&d, 0, sizeof d);
        d.sin_family = AF_INET;
        d.sin_port = htons(s->au16ClientRtpPort[t]);
        inet_pton(AF_INET, addr, &d.sin_addr);
    }
}

// PLAY on a paused recording: resume, seeking when a Range names a point
// inside the recording.
int Resume(RTSP_SESSION_S *s) {
    int span = static_cast<int>(s->tStop - s->tStart);
    int n = static_cast<int>(s->tPosition - s->tStart);
    const char *range = strstr(s->szRecvBuf, "Range:");
    const char *npt = range != nullptr ? strstr(range, "npt=") : nullptr;
    if (npt != nullptr) {
        int want = atoi(npt + 4);
        // Text without a number makes atoi give 0, which resumes at the paused position, as does a
        // point at or past the end. In a recording of 120 seconds, 1 to 119 seek.
        if (want > 0 && want < span) {
            s->tPosition = s->tStart + want;
            if (RTSP_RecordSeek(s->s32ReplayHandle, want) != 0) {
                RTSP_SendReply(s, 404, nullptr, 1);
                // The state is still PAUSED here, so the client can send PLAY again.
                return -1;
            }
            n = want;
        }
    }
    int at = RTSP_ReplyHeader(s, 200);
    at = Put(s, at, "Session: %s;timeout=%d\r\nRange: npt=%d-%d\r\n", s->szSessionId, Timeout(), n, span);
    for (int t = 0; t < RTSP_MEDIA_TRACKS; ++t) {
        if (t == RTSP_TRACK_VIDEO || s->as32TrackSetup[t])
            at = Put(s, at, "RTP-Info: url=%s/trackID=%d;seq=%d;rtptime=%d\r\n", s->szUrl, t,
                     s->astRtp[t].u16Seq, static_cast<int>(s->astRtp[t].u32LastTs));
    }
    Put(s, at, "\r\n");
    s->s32State = RTSP_STATE_PLAYING;
    return RTSP_SendReply(s, 200, nullptr, 0);
}

}  // namespace

extern "C" int RTSP_PlayHandle(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    if (s->s32Recording && s->s32State == RTSP_STATE_PAUSED)
        return Resume(s) == 0 ? 0 : -1;
    if (s->s32State != RTSP_STATE_SETUP)
        return -1;
    switch (s->s32Transport) {
        case RTSP_TRANS_TCP:
            // Interleaved data uses the request's own connection, except in an HTTP tunnel with a
            // paired socket, where it goes out on that one.
            s->s32TcpDataSock = (s->u8TunnelHttp && s->s32PairedSock > 0) ? s->s32PairedSock : s->s32Sock;
            break;
        case RTSP_TRANS_MCAST:
            SetDest(s, s->stMedia.szMcastAddr);
            break;
        default:
            SetDest(s, s->szPeerAddr);
            break;
    }
    s->s32State = RTSP_STATE_PLAYING;
    int at = RTSP_ReplyHeader(s, 200);
    at = Put(s, at, "Session: %s;timeout=%d\r\n", s->szSessionId, Timeout());
    if (s->s32Recording) {
        at = Put(s, at, "Range: npt=0-%d\r\n", static_cast<int>(s->tStop - s->tStart));
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // A live stream has no end, so the range stays open and starts at the monotonic clock's
        // seconds.
        at = Put(s, at, "Range: npt=%ld-\r\n", static_cast<long>(ts.tv_sec));
    }
    for (int t = 0; t < RTSP_TRACK_NUM; ++t)
        if (s->as32TrackSetup[t])
            at = Put(s, at, "RTP-Info: url=%s/trackID=%d;seq=%d;rtptime=3600\r\n", s->szUrl, t, 1);
    Put(s, at, "\r\n");
    // Sent before the media starts, because over TCP both can share one socket and the client
    // expects the reply first.
    int rc = RTSP_SendReply(s, 200, nullptr, 0);
    RTSP_TracksInit(s);
    if (s->s32Transport == RTSP_TRANS_TCP) {
        // The interleaved clock counts from 3600 ms of presentation time.
        for (int t = 0; t < RTSP_MEDIA_TRACKS; ++t)
            s->astRtp[t].u32PrevMs = 3600;
    }
    RTSP_MediaPLay(s);
    return rc == 0 ? 0 : -1;
}

extern "C" int RTSP_PauseHandle(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    if (s->s32Recording && s->s32State == RTSP_STATE_PLAYING) {
        s->s32State = RTSP_STATE_PAUSED;
        int at = RTSP_ReplyHeader(s, 200);
        Put(s, at, "Session: %s;timeout=%d\r\n\r\n", s->szSessionId, Timeout());
        return RTSP_SendReply(s, 200, nullptr, 0) == 0 ? 0 : -1;
    }
    // A live stream cannot be paused; the client is told so, and 0 lets the session continue.
    RTSP_SendReply(s, 461, nullptr, 1);
    return 0;
}

extern "C" int RTSP_MediaMethod(RTSP_SESSION_S *pstSess, int s32Code) {
    RTSP_SESSION_S *s = pstSess;
    // Handled ahead of the stream check, since this request is the one that chooses the stream.
    if (s32Code == RTSP_METHOD_DESCRIBE)
        return RTSP_DescribeHandle(s);
    if (!RTSP_StreamValid(s->s32Stream)) {
        // SETUP, PLAY or PAUSE before a DESCRIBE chose the stream.
        RTSP_SendReply(s, 455, nullptr, 1);
        return 0;
    }
    switch (s32Code) {
        case RTSP_METHOD_SETUP:
            return RTSP_SetupHandle(s);
        case RTSP_METHOD_PLAY:
            return RTSP_PlayHandle(s);
        // Every remaining code lands here, so callers must pass only the four media methods.
        default:
            return RTSP_PauseHandle(s);
    }
}
