// RTSP over HTTP: a GET leg that carries the replies and a POST leg whose
// Base64 body carries the requests, paired by x-sessioncookie.
#include "ipc_base64.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Second word of the header line that starts with name, case-insensitive.
bool HeaderWord(const char *msg, const char *name, char *out, size_t cap) {
    const char *p = RTSP_StrCaseStr(msg, name);
    if (p == nullptr)
        return false;
    char key[64];
    char value[64];
    // For "x-sessioncookie: abc" key takes the name with its colon and value takes "abc". Both are
    // cut at 63 characters.
    if (sscanf(p, "%63s %63s", key, value) != 2)
        return false;
    snprintf(out, cap, "%s", value);
    return true;
}

}  // namespace

// Returns 0 for GET, 1 for POST, the method code for an RTSP request, and -1 for anything else.
// Method codes share the number range with 0 and 1, so u8TunnelRtspSeen tells the two kinds apart.
extern "C" int RTSP_HttpMethodParse(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    // Leaves room for the terminator that the string functions below depend on.
    if (s->s32RecvLen > RTSP_BUF_LEN - 1)
        s->s32RecvLen = RTSP_BUF_LEN - 1;
    s->szRecvBuf[s->s32RecvLen] = '\0';
    // The empty defaults matter when the request has fewer than three words, since sscanf leaves
    // the rest untouched.
    char method[32] = "", url[256] = "", version[32] = "";
    sscanf(s->szRecvBuf, "%31s %255s %31s", method, url, version);
    bool get = strcmp(method, "GET") == 0;
    if (get || strcmp(method, "POST") == 0) {
        s->u8TunnelHttp = 1;
        const char *p = RTSP_StrCaseStr(url, "stream");
        // "stream" has 6 letters, so "/stream2" has its digit at p[6] and gives 2. Without a digit
        // u8TunnelStream keeps its value.
        if (p != nullptr && isdigit(static_cast<unsigned char>(p[6])))
            s->u8TunnelStream = static_cast<unsigned char>(strtol(p + 6, nullptr, 10));
        return get ? 0 : 1;
    }
    int code = RTSP_MethodParse(method);
    if (code >= 0) {
        s->u8TunnelRtspSeen = 1;
        s->u8TunnelMethod = static_cast<unsigned char>(code);
        return code;
    }
    // 255 marks a method that was not recognised; it is still recorded as seen on the RTSP side.
    s->u8TunnelMethod = 255;
    s->u8TunnelRtspSeen = 1;
    return -1;
}

// Only a GET on a connection that has carried no RTSP request goes on to read the headers and
// answer 200. A POST returns 1 with no reply from here.
extern "C" int RTSP_OverHttpHandle(RTSP_SESSION_S *pstSess) {
    int rc = RTSP_HttpMethodParse(pstSess);
    if (rc != 0 || pstSess->u8TunnelRtspSeen)
        return rc;
    RTSP_OverHttpParseSession(pstSess);
    return RTSP_OverHttpReply(pstSess, 200);
}

// A missing header is logged and nothing more: the field keeps its earlier content and the caller
// is not told.
extern "C" void RTSP_OverHttpParseSession(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    if (HeaderWord(s->szRecvBuf, "x-sessioncookie", s->szTunnelCookie, sizeof s->szTunnelCookie))
        IPC_LOG_DBG(RTSP, "sscanf x_sessioncookie %s\n", s->szTunnelCookie);
    else
        IPC_LOG_DBG(RTSP, "sscanf x_sessioncookie error\n");
    if (HeaderWord(s->szRecvBuf, "Content-Type", s->szTunnelContentType, sizeof s->szTunnelContentType))
        IPC_LOG_DBG(RTSP, "sscanf content_type %s\n", s->szTunnelContentType);
    else
        IPC_LOG_DBG(RTSP, "sscanf content_type error\n");
}

extern "C" void RTSP_OverHttpPairSession(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    if (s->szTunnelCookie[0] == '\0')
        return;
    pthread_mutex_lock(&s->mutex);
    for (RTSP_SESSION_S *o = RTSP_SessionFirst(); o != nullptr; o = o->pstNext) {
        // The session itself would always match its own cookie, and sessions without one are no
        // tunnel legs.
        if (o == s || o->szTunnelCookie[0] == '\0')
            continue;
        if (strncmp(o->szTunnelCookie, s->szTunnelCookie, sizeof s->szTunnelCookie) == 0) {
            // Only the socket number of the other leg is stored, and the first match ends the
            // search.
            s->s32PairedSock = o->s32Sock;
            break;
        }
    }
    pthread_mutex_unlock(&s->mutex);
}

extern "C" int RTSP_OverHttpReply(RTSP_SESSION_S *pstSess, int s32Code) {
    RTSP_SESSION_S *s = pstSess;
    char text[256];
    // The header has no Content-Length, because the RTSP replies follow on the same connection as
    // an open-ended body.
    int n =
        snprintf(text, sizeof text, "HTTP/1.0 %d %s\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n",
                 s32Code, RTSP_StatusReason(s32Code));
    // Holding the mutex over the send keeps this reply in one piece against other senders that
    // take the same mutex.
    pthread_mutex_lock(&s->mutex);
    int rc = RTSP_SockSend(s->s32Sock, text, n);
    pthread_mutex_unlock(&s->mutex);
    // A partial send counts as a failure too, since the client could not read half a header.
    if (rc != n) {
        IPC_LOG_ERR(RTSP, "rtsp over http to send %d byte error\n", n);
        return -1;
    }
    IPC_LOG_DBG(RTSP, "rtsp over http send S-->C(%s) CSeq %d msg %d\n%s\n", s->szPeerAddr, s->s32CSeq, n,
                text);
    return 0;
}

// Replaces the Base64 text in szRecvBuf with the decoded request and sets s32RecvLen to match, so
// parsing can go on as for a plain connection. Returns the decoded length, or 0 with an empty
// buffer when nothing could be decoded.
extern "C" int RTSP_OverHttpDecode(RTSP_SESSION_S *pstSess) {
    RTSP_SESSION_S *s = pstSess;
    char text[RTSP_BUF_LEN + 1];
    // The input is copied out first because the decoder writes its result into the same receive
    // buffer. The text has no terminator of its own, so one is added.
    memcpy(text, s->szRecvBuf, static_cast<size_t>(s->s32RecvLen));
    text[s->s32RecvLen] = '\0';
    memset(s->szRecvBuf, 0, sizeof s->szRecvBuf);
    int n = Base64_Decode(reinterpret_cast<unsigned char *>(s->szRecvBuf), RTSP_BUF_LEN, text);
    if (n <= 0) {
        s->s32RecvLen = 0;
        IPC_LOG_DBG(RTSP, "rtsp session try for over http base64 decode failed\n");
        return 0;
    }
    s->s32RecvLen = n;
    s->szRecvBuf[n] = '\0';
    // The decoded text is a request and may carry credentials: log it masked.
    char logText[RTSP_BUF_LEN + 1];
    RTSP_LogSafeCopy(logText, sizeof logText, s->szRecvBuf, n);
    IPC_LOG_DBG(RTSP, "base64 decode msg(%d)(%s)\n", n, logText);
    return n;
}
