// Request processing: framing decisions, the authentication gate and the
// simple methods. The media methods are answered by RTSP_MediaMethod.
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

namespace {

// Turns received bytes into handled requests. RTSP_SessionInput gathers reads in szRecvBuf, cuts
// off one message at a time and gives it to RTSP_SessionProcess, which sorts text, interleaved
// frames and HTTP tunnel data. Text goes through HandleText, which finds the method and stores the
// CSeq, to RTSP_MethodHandle, which takes the URL, applies the authentication mode and then
// answers or passes media methods on. The stages share the session's receive buffer, so a stage
// that rewrites it has to keep s32RecvLen in step.
const char kPublic[] =
    "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER, "
    "HEARTBEAT\r\n\r\n";
// Ends with a single line end because RTSP_SendReply adds the empty line when it rebuilds; kPublic
// goes through SendBuilt and brings its own.
const char kAccept[] =
    "Accept: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER, HEARTBEAT\r\n";

// Writes the tail straight behind the header, so the tail must contain the closing empty line.
int SendBuilt(RTSP_SESSION_S *s, int code, const char *tail) {
    int n = RTSP_ReplyHeader(s, code);
    snprintf(s->szReplyBuf + n, sizeof s->szReplyBuf - static_cast<size_t>(n), "%s", tail);
    return RTSP_SendReply(s, code, nullptr, 0);
}

// Basic gate: the credentials follow "Authorization: Basic ".
int BasicGate(RTSP_SESSION_S *s) {
    const char *auth = strstr(s->szRecvBuf, "Authorization");
    // "Authorization: Basic " is 21 characters long; the length test keeps auth + 21 inside the
    // text.
    if (auth != nullptr && strlen(auth) >= 21) {
        char cred[129];
        int i = 0;
        const char *p = auth + 21;
        // Stops after 128 characters, which leaves the last of the 129 bytes for the terminator.
        while (i < 128 && p[i] && p[i] != '\r' && p[i] != '\n' && p[i] != ' ') {
            cred[i] = p[i];
            ++i;
        }
        cred[i] = '\0';
        if (RTSP_Auth(1, cred) == 0)
            return 0;
    }
    char tail[96];
    snprintf(tail, sizeof tail, "WWW-Authenticate: Basic realm=\"%s\"\r\n\r\n", RTSP_REALM);
    // The request is answered here, and -1 tells RTSP_MethodHandle to go no further. It returns 0
    // in turn, so the client can try again on the same connection.
    SendBuilt(s, 401, tail);
    return -1;
}

// The time the unfinished message began, for the time-out of the check.
void MarkPartial(RTSP_SESSION_S *s) {
    // Only the first piece sets the time, so a message that trickles in does not push its time-out
    // back.
    if (s->s64PartialMs != 0)
        return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The added 1 keeps a real time apart from 0, which means that nothing is pending.
    s->s64PartialMs = ts.tv_sec * 1000L + ts.tv_nsec / 1000000 + 1;
}

int HandleText(RTSP_SESSION_S *s) {
    // A response is handled like OPTIONS, and the CSeq of the last request stays in place.
    if (RTSP_IsResponse(s->szRecvBuf) == 0)
        return RTSP_MethodHandle(s, RTSP_METHOD_OPTIONS);
    int code = RTSP_MethodParse(s->szRecvBuf);
    if (code < 0) {
        if (s->s32Transport == RTSP_TRANS_TCP) {
            // Something unparsed on an interleaved connection: repeat the last reply.
            return RTSP_SendReply(s, 0, nullptr, 0) == 0 ? 0 : -1;
        }
        // Result 0 means the request is done. With 1 the code is still -1, so RTSP_MethodHandle
        // ends in its default branch and replies 501 if the authentication passes.
        int rc = RTSP_OverHttpHandle(s);
        if (rc == 0)
            return 0;
        if (rc != 1) {
            char word[32] = "";
            sscanf(s->szRecvBuf, "%31s", word);
            IPC_LOG_ERR(RTSP, "Method requested was invalid message discarded method(%s)\n", word);
            return -1;
        }
        // A whole HTTP POST alone carries no request: it is answered as an unknown method.
        IPC_LOG_DBG(RTSP, "rtsp over http continue\n");
    }
    // Stored before the method runs, because each rebuilt reply header prints it.
    s->s32CSeq = RTSP_CSeqParse(s->szRecvBuf);
    return RTSP_MethodHandle(s, code);
}

}  // namespace

// Takes a read of any length, which may hold part of a message or several. A non-zero result from
// the processing is handed up at once, and a message that fills the buffer without ending gives
// -1.
extern "C" int RTSP_SessionInput(RTSP_SESSION_S *pstSess, const char *pData, int s32Len) {
    RTSP_SESSION_S *s = pstSess;
    if (s->u8TunnelHttp) {
        // Later reads of a tunnel leg are Base64 pieces, taken read by read.
        int n = s32Len < RTSP_BUF_LEN ? s32Len : RTSP_BUF_LEN;
        memcpy(s->szRecvBuf, pData, static_cast<size_t>(n));
        s->szRecvBuf[n] = '\0';
        s->s32RecvLen = n;
        s->s32DiscardLen = 0;
        return RTSP_SessionProcess(s);
    }
    while (s32Len > 0) {
        // The remainder of an oversized frame is dropped before anything is parsed: with 1000
        // bytes to drop and 1460 read, the last 460 go on to the parser.
        if (s->s32DiscardLen > 0) {
            int d = s32Len < s->s32DiscardLen ? s32Len : s->s32DiscardLen;
            s->s32DiscardLen -= d;
            pData += d;
            s32Len -= d;
            if (s->s32DiscardLen == 0)
                s->s64PartialMs = 0;
            continue;
        }
        // Takes only what there is room for. The inner loop does not leave the buffer full, so
        // each round moves forward.
        int take = RTSP_BUF_LEN - s->s32RecvLen;
        if (take > s32Len)
            take = s32Len;
        memcpy(s->szRecvBuf + s->s32RecvLen, pData, static_cast<size_t>(take));
        s->s32RecvLen += take;
        pData += take;
        s32Len -= take;
        while (s->s32RecvLen > 0 && s->s32DiscardLen == 0) {
            int hdr = 0, body = 0;
            int rc = RTSP_FullMsgParse(s, &hdr, &body);
            if (rc == 0) {
                // A full buffer cannot take the missing bytes, so waiting longer would not
                // complete the message.
                if (s->s32RecvLen >= RTSP_BUF_LEN) {
                    IPC_LOG_ERR(RTSP, "session(%s) request longer than %d bytes\n", s->szSessionId, RTSP_BUF_LEN);
                    return -1;
                }
                MarkPartial(s);
                break;
            }
            // One message at a time: what follows it waits aside.
            int used = rc == -1 ? s->s32RecvLen : hdr + body;
            if (used > s->s32RecvLen)
                used = s->s32RecvLen;
            // With 300 bytes received, a header of 120 and a body of 30, the other 150 wait in
            // rest. After -1 all the bytes are used up, since there is no boundary to go on from.
            int restLen = s->s32RecvLen - used;
            char rest[RTSP_BUF_LEN];
            memcpy(rest, s->szRecvBuf + used, static_cast<size_t>(restLen));
            s->s32RecvLen = used;
            s->szRecvBuf[used] = '\0';
            s->s64PartialMs = 0;
            int r = RTSP_SessionProcess(s);
            // TEARDOWN closes the session during the processing, so s must not be touched again
            // until it is known to be listed still.
            if (r != 0 || !RTSP_SessionListed(s))
                return r;
            if (s->s32DiscardLen > 0)
                MarkPartial(s);  // the rest of a frame longer than the buffer is on the way
            memcpy(s->szRecvBuf, rest, static_cast<size_t>(restLen));
            s->s32RecvLen = restLen;
            s->szRecvBuf[restLen] = '\0';
            if (s->u8TunnelHttp) {
                s->s32RecvLen = 0;  // a tunnel leg's later bytes are not RTSP text
                break;
            }
        }
    }
    return 0;
}

// Parses the buffer once more, since a tunnel read arrives here without having been framed.
// Results 1 and -1 both go to HandleText, so text that could not be framed still gets its method
// looked up.
extern "C" int RTSP_SessionProcess(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    int hdr = 0, body = 0;
    int rc = RTSP_FullMsgParse(s, &hdr, &body);
    if (rc == 2) {
        IPC_LOG_DBG(RTSP, "Rtsp interlvd recv(%s) hdr(%d) bodylen(%d)\n", s->szPeerAddr, hdr, body);
        if (hdr != 4 || body <= 0)
            IPC_LOG_DBG(RTSP, "rtsp interlvd recv error return\n");
        return 0;
    }
    if (rc == 1 || rc == -1)
        return HandleText(s);
    if (s->s32RecvLen > 0 && s->szRecvBuf[0] == '$') {
        IPC_LOG_DBG(RTSP, "rtsp session rtcp message len(%d)\n", s->s32RecvLen);
        return 0;
    }
    if (s->u8TunnelHttp) {
        // A later read of a tunnel's POST leg: Base64 RTSP messages.
        if (RTSP_OverHttpDecode(s) == 0)
            return 0;
        // Works on what the decoding left in the buffer, so the lengths from the first parse no
        // longer apply.
        rc = RTSP_FullMsgParse(s, &hdr, &body);
        if (rc == 1 || rc == -1)
            return HandleText(s);
        if (rc == 2 || (s->s32RecvLen > 0 && s->szRecvBuf[0] == '$')) {
            IPC_LOG_DBG(RTSP, "rtsp session rtcp message len(%d)\n", s->s32RecvLen);
            return 0;
        }
    } else if (RTSP_HttpMethodParse(s) == 1) {
        // An HTTP POST whose first Base64 message came in the same read.
        const char *end = strstr(s->szRecvBuf, "\r\n\r\n");
        if (end != nullptr && end + 4 < s->szRecvBuf + s->s32RecvLen) {
            // Both calls run while the HTTP header is still at the front of the buffer; the
            // memmove below removes it.
            RTSP_OverHttpParseSession(s);
            RTSP_OverHttpPairSession(s);
            int off = static_cast<int>(end + 4 - s->szRecvBuf);
            // The areas overlap, hence memmove: with a header of 180 in 500 bytes, the last 320
            // move to the front.
            memmove(s->szRecvBuf, s->szRecvBuf + off, static_cast<size_t>(s->s32RecvLen - off));
            s->s32RecvLen -= off;
            s->szRecvBuf[s->s32RecvLen] = '\0';
            if (RTSP_OverHttpDecode(s) == 0)
                return 0;
            rc = RTSP_FullMsgParse(s, &hdr, &body);
            if (rc == 1 || rc == -1)
                return HandleText(s);
            return 0;
        }
    }
    rc = RTSP_OverHttpHandle(s);
    // Here the method comes from the session and not from the text; a value of 255 skips this.
    if (s->u8TunnelHttp && s->u8TunnelRtspSeen && rc >= 0 && s->u8TunnelMethod != 255)
        return RTSP_MethodHandle(s, s->u8TunnelMethod);
    if (rc == 0 || rc == 1) {
        if (rc == 1 && s->u8TunnelHttp) {
            RTSP_OverHttpParseSession(s);
            RTSP_OverHttpPairSession(s);
        }
        return 0;
    }
    // Input that no stage could use is dropped with 0, so RTSP_SessionInput carries on with the
    // bytes behind it.
    IPC_LOG_DBG(RTSP, "rtsp session full msg parse error\n");
    return 0;
}

// The authentication comes before the switch, so every method needs it when a mode is set, OPTIONS
// included. A result of 0 only says that the request was dealt with, which includes a refusal.
extern "C" int RTSP_MethodHandle(RTSP_SESSION_S *pstSess, int s32Code) {
    RTSP_SESSION_S *s = pstSess;
    char method[32], url[RTSP_URL_LEN - 1];
    // The URL is the second word of the request line, never a header's.
    char line[RTSP_URL_LEN + 64];
    size_t n = strcspn(s->szRecvBuf, "\r\n");
    snprintf(line, sizeof line, "%.*s", static_cast<int>(n < sizeof line ? n : sizeof line - 1),
             s->szRecvBuf);
    // A request line with one word gets 400 and does not borrow its URL from the next line. The
    // 254 plus a terminator has to fit url, so the format must change along with RTSP_URL_LEN.
    if (sscanf(line, "%31s %254s", method, url) != 2) {
        RTSP_SendReply(s, 400, nullptr, 1);
        return 0;
    }
    // Stored before the check because RTSP_DigestCheck is given this copy; DESCRIBE later reads it
    // too.
    snprintf(s->szUrl, sizeof s->szUrl, "%s", url);
    int mode = RTSP_GetAuthMode();
    if (mode == 1) {
        if (BasicGate(s) != 0)
            return 0;
    } else if (mode >= 2) {
        if (RTSP_DigestCheck(s, s->szUrl, RTSP_MethodName(s32Code)) != 0)
            return 0;
    }
    char tail[128];
    switch (s32Code) {
        case RTSP_METHOD_OPTIONS:
            SendBuilt(s, 200, kPublic);
            return 0;
        case RTSP_METHOD_DESCRIBE:
        case RTSP_METHOD_SETUP:
        case RTSP_METHOD_PLAY:
        case RTSP_METHOD_PAUSE:
            return RTSP_MediaMethod(s, s32Code);
        case RTSP_METHOD_TEARDOWN:
            snprintf(tail, sizeof tail, "Session: %s\r\nConnection: Close\r\n\r\n", s->szSessionId);
            // The reply has to leave before the session is closed, and s is not used after that.
            SendBuilt(s, 200, tail);
            RTSP_CloseSession(s);
            return 0;
        case RTSP_METHOD_GET_PARAMETER: {
            // A keepalive of 0 is announced to the client as 60 seconds.
            int keepalive = RTSP_GetKeepalive();
            snprintf(tail, sizeof tail, "Session: %s;timeout=%d\r\n\r\n", s->szSessionId,
                     keepalive ? keepalive : 60);
            SendBuilt(s, 200, tail);
            struct timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            // The monotonic time is kept in two parts: 12.345 s is stored as 12 and 345.
            s->s64KeepaliveSec = ts.tv_sec;
            s->s64KeepaliveMs = ts.tv_nsec / 1000000;
            return 0;
        }
        case RTSP_METHOD_SET_PARAMETER:
        case RTSP_METHOD_HEARTBEAT:
            RTSP_SendReply(s, 200, nullptr, 1);
            return 0;
        default:
            RTSP_SendReply(s, 501, kAccept, 1);
            return 0;
    }
}
