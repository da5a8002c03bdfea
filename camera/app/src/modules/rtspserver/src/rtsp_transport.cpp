// SETUP: the transport of one track, RTP over UDP, interleaved on the RTSP
// connection, or multicast.
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A keepalive of 0 is announced to the client as 60 seconds.
int Timeout() {
    int k = RTSP_GetKeepalive();
    return k ? k : 60;
}

// Header for 200 and the Session line; returns where the Transport line goes.
int SessionHeader(RTSP_SESSION_S *s) {
    // n is the running write offset into szReplyBuf: first the status header, then the Session
    // line, and the callers append the Transport line behind both.
    int n = RTSP_ReplyHeader(s, 200);
    n += snprintf(s->szReplyBuf + n, sizeof s->szReplyBuf - static_cast<size_t>(n),
                  "Session: %s;timeout=%d\r\n", s->szSessionId, Timeout());
    return n;
}

// The attribute makes the compiler check the arguments against the format string. It needs this
// separate declaration because GCC does not accept it behind the declarator of a definition.
void Append(RTSP_SESSION_S *s, int at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void Append(RTSP_SESSION_S *s, int at, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The text is cut to the room left and stays terminated. The room is computed as an unsigned
    // size, so at must lie inside szReplyBuf.
    vsnprintf(s->szReplyBuf + at, sizeof s->szReplyBuf - static_cast<size_t>(at), fmt, ap);
    va_end(ap);
}

// Multicast for the track: the stream's group and port, unless the client
// named its own port.
int Multicast(RTSP_SESSION_S *s, int track, bool clientPort) {
    // A recording has its own start and stop times for one client, so it cannot share a group and
    // gets 461.
    if (s->s32Recording) {
        RTSP_SendReply(s, 461, nullptr, 1);
        return -1;
    }
    RTSP_MCAST_S *row = RTSP_GetMcast(s->s32Stream);
    s->s32Transport = RTSP_TRANS_MCAST;
    s->s32Multicast = 1;
    // RTSP_LiveStream sets this flag when a multicast sender ends; a new SETUP clears it for the
    // next run.
    row->s32Ended = 0;
    // With a stream port of 5000 the track gets 5000 for RTP and 5001 for RTCP. A client port of 0
    // counts as not named.
    if (!clientPort || s->au16ClientRtpPort[track] < 1) {
        int port = s->stMedia.as32McastPort[track];
        s->au16ClientRtpPort[track] = static_cast<unsigned short>(port);
        s->au16ClientRtcpPort[track] = static_cast<unsigned short>(port + 1);
    } else {
        // The client's port replaces the one in this session's media description, so both places
        // agree.
        s->stMedia.as32McastPort[track] = s->au16ClientRtpPort[track];
    }
    int at = SessionHeader(s);
    int port = s->au16ClientRtpPort[track];
    Append(s, at, "Transport: RTP/AVP;multicast;destination=%s;port=%d-%d\r\n\r\n", s->stMedia.szMcastAddr,
           port, port + 1);
    return 0;
}

// The number after the first c at or behind p, or def.
int NumberAfter(const char *p, char c, int def) {
    // A null p gives def, so a caller can pass on the result of a failed strchr unchecked. strtol
    // stops at the first non-digit: for "=5000-5001" and '=' the result is 5000.
    const char *q = p != nullptr ? strchr(p, c) : nullptr;
    if (q == nullptr)
        return def;
    return static_cast<int>(strtol(q + 1, nullptr, 10));
}

}  // namespace

// Works out the track from the URL, then the transport from the header, and builds the 200 reply
// in szReplyBuf on the way. Refusals send their own reply and return -1; the state changes only at
// the very end.
extern "C" int RTSP_SetupHandle(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    char path[RTSP_URL_LEN - 1];
    if (RTSP_UrlParse(s->szUrl, path, sizeof path) != 0) {
        RTSP_SendReply(s, 400, nullptr, 1);
        return -1;
    }
    const char *tp = strstr(path, "trackID");
    if (tp == nullptr) {
        IPC_LOG_ERR(RTSP, "No track info\n");
        RTSP_SendReply(s, 406, "Require: trackID in uri\r\n", 1);
        return -1;
    }
    int track = -1;
    // The name has 7 letters and one separator follows, so "trackID=1" is read from offset 8. The
    // length test keeps that offset inside the string, and the range test protects the per-track
    // arrays indexed below.
    if (strlen(tp) < 8 || sscanf(tp + 8, "%d", &track) != 1 || track < 0 || track >= RTSP_TRACK_NUM) {
        IPC_LOG_ERR(RTSP, "Rtsp setup trackid(%d) error\n", track);
        RTSP_SendReply(s, 400, nullptr, 1);
        return -1;
    }
    s->as32TrackSetup[track] = 1;
    const char *th = strstr(s->szRecvBuf, "Transport");
    if (th == nullptr) {
        RTSP_SendReply(s, 406, "Require: Transport settings of rtp/udp;port=nnnn. \r\n", 1);
        return -1;
    }
    char name[11], value[256];
    // "Transport:" is exactly the 10 characters that name can take. The value ends at the first
    // blank, so parameters behind a space are not seen.
    if (sscanf(th, "%10s %255s", name, value) != 2) {
        IPC_LOG_ERR(RTSP, "Setup request malformed\n");
        RTSP_SendReply(s, 400, nullptr, 1);
        return -1;
    }
    const char *port = strstr(value, "client_port");
    // A multicast request may write plain "port=", so that is tried when "client_port" is absent.
    if (port == nullptr)
        port = strstr(value, "port");
    if (port != nullptr) {
        const char *eq = strchr(port, '=');
        int rtp = NumberAfter(port, '=', 0);
        // "client_port=5000-5001" gives 5000 and 5001; "client_port=5000" has no dash and falls
        // back to 5000 + 1.
        int rtcp = NumberAfter(eq, '-', rtp + 1);
        s->au16ClientRtpPort[track] = static_cast<unsigned short>(rtp);
        s->au16ClientRtcpPort[track] = static_cast<unsigned short>(rtcp);
        s->s32Transport = RTSP_TRANS_UDP;
        // A session whose URL already asked for multicast gets it even if this header says
        // unicast. Multicast() then overwrites the UDP transport set above.
        if (strstr(value, "unicast") != nullptr && !s->s32Multicast) {
            int at = SessionHeader(s);
            Append(s, at,
                   "Transport: RTP/AVP;unicast;client_port=%d-%d;source=%s;server_port=%d-%d;ssrc=%x;"
                   "mode=\"play\"\r\n\r\n",
                   rtp, rtcp, s->szLocalAddr, s->au16ServerRtpPort[track], s->au16ServerRtcpPort[track],
                   s->au32Ssrc[track]);
        } else if (Multicast(s, track, true) != 0) {
            return -1;
        }
    } else if (strstr(value, "/TCP") != nullptr) {
        s->s32Transport = RTSP_TRANS_TCP;
        int at = SessionHeader(s);
        const char *il = strstr(value, "interleaved");
        if (il != nullptr) {
            const char *eq = strchr(il, '=');
            int rtp = NumberAfter(il, '=', 0);
            // "interleaved=2-3" gives channels 2 and 3, and "interleaved=2" alone gives the same
            // pair.
            int rtcp = NumberAfter(eq, '-', rtp + 1);
            s->as32Interleaved[track][0] = rtp;
            s->as32Interleaved[track][1] = rtcp;
            Append(s, at, "Transport: RTP/AVP/TCP;unicast;source=%s;interleaved=%d-%d;ssrc=%x\r\n\r\n",
                   s->szLocalAddr, rtp, rtcp, s->au32Ssrc[track]);
        } else {
            // With no channels named there is no Transport line, but the blank line is still
            // needed to end the header.
            Append(s, at, "\r\n");
        }
    } else if (strstr(value, "multicast") != nullptr) {
        if (Multicast(s, track, false) != 0)
            return -1;
    } else {
        IPC_LOG_ERR(RTSP, "Rtsp setup trackid(%d) unsupported transport\n", track);
        RTSP_SendReply(s, 461, nullptr, 1);
        return -1;
    }
    // The reply already stands in szReplyBuf, so the last argument is 0 here where the refusals
    // pass 1.
    if (RTSP_SendReply(s, 200, nullptr, 0) != 0)
        return -1;
    s->s32State = RTSP_STATE_SETUP;
    return 0;
}
