// Message framing, the method and status tables, and reply building.
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

// Cuts received bytes into RTSP messages and interleaved frames, maps method words and status
// codes through two tables, and builds and sends replies. RTSP_FrameParse does the cutting on a
// plain buffer; RTSP_FullMsgParse feeds it from a session and keeps the discard count. On the way
// out RTSP_SendReply fills szReplyBuf, RTSP_SendText picks the socket under the session mutex, and
// RTSP_SockSend writes under a descriptor lock that RTSP_SockSendV shares, so two writers do not
// mix their bytes. The CSeq has to be in the session before a header is built, because the header
// echoes it.
const char *const kMethods[] = {"OPTIONS", "DESCRIBE",      "SETUP",         "PLAY",     "TEARDOWN",
                                "PAUSE",   "GET_PARAMETER", "SET_PARAMETER", "HEARTBEAT"};

struct Status {
    int code;
    const char *reason;
};
// Searched from the top, so the order of the rows does not matter and a new code can go anywhere.
const Status kStatus[] = {{100, "Continue"},
                          {200, "OK"},
                          {201, "Created"},
                          {202, "Accepted"},
                          {203, "Non-Authoritative Information"},
                          {204, "No Content"},
                          {205, "Reset Content"},
                          {206, "Partial Content"},
                          {300, "Multiple Choices"},
                          {301, "Moved Permanently"},
                          {302, "Moved Temporarily"},
                          {400, "Bad Request"},
                          {401, "Unauthorized"},
                          {402, "Payment Required"},
                          {403, "Forbidden"},
                          {404, "Not Found"},
                          {405, "Method Not Allowed"},
                          {406, "Not Acceptable"},
                          {407, "Proxy Authentication Required"},
                          {408, "Request Time-out"},
                          {409, "Conflict"},
                          {410, "Gone"},
                          {411, "Length Required"},
                          {412, "Precondition Failed"},
                          {413, "Request Entity Too Large"},
                          {414, "Request-URI Too Large"},
                          {415, "Unsupported Media Type"},
                          {420, "Bad Extension"},
                          {450, "Invalid Parameter"},
                          {451, "Parameter Not Understood"},
                          {452, "Conference Not Found"},
                          {453, "Not Enough Bandwidth"},
                          {454, "Session Not Found"},
                          {455, "Method Not Valid In This State"},
                          {456, "Header Field Not Valid for Resource"},
                          {457, "Invalid Range"},
                          {458, "Parameter Is Read-Only"},
                          {500, "Internal Server Error"},
                          {501, "Not Implemented"},
                          {502, "Bad Gateway"},
                          {503, "Service Unavailable"},
                          {504, "Gateway Time-out"},
                          {505, "RTSP Version Not Supported"},
                          {911, "Extended Error:"}};

}  // namespace

// Returns 1 for a text message, 2 for an interleaved frame, 0 when more bytes are needed and -1
// when the bytes cannot be framed.
extern "C" int RTSP_FullMsgParse(RTSP_SESSION_S *pstSess, int *ps32HdrLen, int *ps32BodyLen) {
    int discard = 0;
    int rc = RTSP_FrameParse(pstSess->szRecvBuf, pstSess->s32RecvLen, ps32HdrLen, ps32BodyLen, &discard);
    // Overwritten by each parse, so the next one without an oversized frame sets it back to 0.
    // RTSP_SessionInput counts it down as the bytes arrive.
    pstSess->s32DiscardLen = discard;
    return rc;
}

// Takes one non-empty line per round, then the run of line ends and blanks behind it; a run that
// holds an empty line ends the header. Of the header fields only Content-Length is read. The two
// lengths are written only for results 1 and 2, so callers start them at 0.
extern "C" int RTSP_FrameParse(char *pszBuf, int s32Len, int *ps32HdrLen, int *ps32BodyLen, int *ps32Discard) {
    int len = s32Len;
    if (len < 0 || len > RTSP_BUF_LEN)
        return -1;
    char *buf = pszBuf;
    // The digit checks and strtol below stop at this terminator. It can land at index
    // RTSP_BUF_LEN, so the buffer needs one byte more than that.
    buf[len] = '\0';
    *ps32Discard = 0;
    if (len > 0 && buf[0] == '$') {
        if (len < 4)
            return 0;
        // The length is big-endian and leaves out the 4 header bytes: 0x01 0x2C gives a body of
        // 300 and a frame of 304 bytes.
        int body = (static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3]);
        // A frame that fits the buffer is waited for until it is whole. One that does not fit is
        // reported at once: with 1000 bytes received and 65000 announced, the body is 996 and
        // 64004 bytes remain to be dropped.
        if (body + 4 > len) {
            if (body + 4 <= RTSP_BUF_LEN)
                return 0;
            // Longer than the buffer: this part is the frame, the rest is dropped as it comes.
            *ps32Discard = body + 4 - len;
            body = len - 4;
        }
        *ps32HdrLen = 4;
        *ps32BodyLen = body;
        return 2;
    }
    int pos = 0;
    int contentLen = 0;
    bool sawLength = false;
    bool ended = false;
    while (pos < len && !ended) {
        const char *eol = static_cast<const char *>(memchr(buf + pos, '\n', static_cast<size_t>(len - pos)));
        const char *cr = static_cast<const char *>(memchr(buf + pos, '\r', static_cast<size_t>(len - pos)));
        // The nearer of CR and LF ends the line, so CRLF, a lone LF and a lone CR are all
        // accepted.
        if (eol == nullptr || (cr != nullptr && cr < eol))
            eol = cr;
        if (eol == nullptr)
            return 0;  // the line ends beyond what was received
        int lineLen = static_cast<int>(eol - (buf + pos));
        // Happens only at the very start, because the run loop below swallows the line ends behind
        // each line.
        if (lineLen == 0)
            return -1;
        // The first Content-Length decides; later ones are ignored.
        if (!sawLength && strncasecmp(buf + pos, "Content-Length", 14) == 0) {
            sawLength = true;
            const char *p = buf + pos + 14;
            while (*p == ' ' || *p == ':')
                ++p;
            if (!isdigit(static_cast<unsigned char>(*p))) {
                IPC_LOG_ERR(RTSP, "RTSP message: invalid Content-Length\n");
                return -1;
            }
            // Tunnel POSTs announce 32767 and more; such a message is never whole.
            long v = strtol(p, nullptr, 10);
            // The cap keeps pos + contentLen inside an int.
            contentLen = v > 0x10000000 ? 0x10000000 : static_cast<int>(v);
        }
        pos += lineLen;
        int crlf = 0;
        char first = 0;
        bool same = true, sawLf = false;
        // Counts CR and LF bytes and notes whether they are all of one kind; blanks are skipped
        // without counting.
        while (pos < len && (buf[pos] == '\r' || buf[pos] == '\n' || buf[pos] == ' ' || buf[pos] == '\t')) {
            char c = buf[pos++];
            if (c == ' ' || c == '\t')
                continue;
            if (crlf == 0)
                first = c;
            else if (c != first)
                same = false;
            sawLf |= c == '\n';
            ++crlf;
        }
        // "\r\n\r" at the end of what came: its LF is still on the way.
        if (pos == len && sawLf && buf[len - 1] == '\r')
            return 0;
        // "\r\n" counts 2 of different kinds and is a plain line end. "\r\n\r\n" counts 4, and
        // "\n\n" counts 2 of the same kind, so both close the header.
        if (crlf > 2 || (crlf == 2 && same))
            ended = true;
    }
    if (!ended)
        return 0;
    if (pos + contentLen > len)
        return 0;
    // Zero bytes behind the body are counted as part of it, so the next message starts at its
    // first real character.
    int nul = 0;
    while (pos + contentLen + nul < len && buf[pos + contentLen + nul] == '\0')
        ++nul;
    *ps32HdrLen = pos;
    *ps32BodyLen = contentLen + nul;
    return 1;
}

// Compares the first word with case. The result is the index in kMethods, which RTSP_MethodName
// turns back into the word, so reordering the table changes the codes.
extern "C" int RTSP_MethodParse(const char *pszText) {
    if (pszText == nullptr)
        return -1;
    char word[32];
    if (sscanf(pszText, "%31s", word) != 1)
        return -1;
    for (int i = 0; i < static_cast<int>(sizeof kMethods / sizeof kMethods[0]); ++i)
        if (strcmp(word, kMethods[i]) == 0)
            return i;
    return -1;
}

// A code outside the table yields "OPTIONS" and not null, so the result can be used as a string
// without a check.
extern "C" const char *RTSP_MethodName(int s32Code) {
    if (s32Code < 0 || s32Code >= static_cast<int>(sizeof kMethods / sizeof kMethods[0]))
        return "OPTIONS";
    return kMethods[s32Code];
}

// Returns 0 for a response and -1 otherwise. "RTSP/1.0 200 OK" fills all three fields, while a
// request line stops at %d because its second word is a URL.
extern "C" int RTSP_IsResponse(const char *pszText) {
    char ver[32], reason[32];
    int code = 0;
    if (pszText == nullptr)
        return -1;
    if (sscanf(pszText, "%31s %d %31s", ver, &code, reason) != 3)
        return -1;
    return strncasecmp(ver, "RTSP/", 5) == 0 && code != 0 ? 0 : -1;
}

extern "C" int RTSP_CSeqParse(const char *pszText) {
    if (pszText == nullptr)
        return -1;
    const char *p = strstr(pszText, "CSeq");
    if (p == nullptr) {
        IPC_LOG_ERR(RTSP, "Not found 'CSeq'\n");
        return -1;
    }
    char word[32];
    int value = 0;
    // Matches "CSeq: 5", where the colon belongs to the word. "CSeq:5" is swallowed whole by %31s
    // and "CSeq : 5" stops at the colon; these normally reach the digit scan below.
    if (sscanf(p, "%31s %d", word, &value) == 2)
        return value;
    p += 4;
    while (*p == ':' || *p == ' ')
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p))) {
        IPC_LOG_ERR(RTSP, "%s Not found 'CSeq' number\n", "CSeq");
        return -1;
    }
    long v = strtol(p, nullptr, 10);
    // Larger numbers are held at the greatest int instead of wrapping.
    return v > 0x7fffffff ? 0x7fffffff : static_cast<int>(v);
}

extern "C" const char *RTSP_StatusReason(int s32Code) {
    for (const Status &st : kStatus)
        if (st.code == s32Code)
            return st.reason;
    return "Invalid Method";
}

// Leaves the header open: the caller still has to add its own lines and the empty line. SendBuilt
// and RTSP_DescribeHandle write on at the returned offset, so this part has to fit szReplyBuf.
extern "C" int RTSP_ReplyHeader(RTSP_SESSION_S *pstSess, int s32Code) {
    char date[64];
    time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tmv);
    memset(pstSess->szReplyBuf, 0, sizeof pstSess->szReplyBuf);
    int n = snprintf(pstSess->szReplyBuf, sizeof pstSess->szReplyBuf,
                     "RTSP/1.0 %d %s\r\nCSeq: %d\r\nServer: %s\r\nDate: %s\r\n", s32Code,
                     RTSP_StatusReason(s32Code), pstSess->s32CSeq, RTSP_SERVER_NAME, date);
    return n;
}

// One lock per descriptor number (numbers past the table share one).
static std::mutex &SockLock(int s32Sock) {
    // Descriptors 5 and 1029 share a lock, which costs waiting but mixes nothing up. The number
    // must not be negative, so both senders test it before they come here.
    static std::mutex locks[1024];
    return locks[s32Sock % 1024];
}

extern "C" int RTSP_SockSend(int s32Sock, const void *pData, int s32Len) {
    if (s32Sock < 0)
        return -1;
    std::lock_guard<std::mutex> lock(SockLock(s32Sock));
    return IPC_COMM_Send(s32Sock, pData, s32Len, nullptr, 1);
}

// As IPC_COMM_Send with retries: a full socket is waited for 1 ms at a time,
// at most 1000 times over the whole call; a partial write goes on from the
// first byte not taken.
extern "C" long RTSP_SockSendV(int s32Sock, struct iovec *pstIov, int s32Count) {
    if (s32Sock < 0 || s32Count < 0 || (s32Count > 0 && pstIov == nullptr))
        return -1;
    std::lock_guard<std::mutex> lock(SockLock(s32Sock));
    long sent = 0;
    int retries = 0;
    while (s32Count > 0) {
        // Empty entries are passed over first, because a send with nothing in it would return 0
        // and end below as an error.
        if (pstIov->iov_len == 0) {
            ++pstIov;
            --s32Count;
            continue;
        }
        struct msghdr m;
        memset(&m, 0, sizeof m);
        m.msg_iov = pstIov;
        // The system refuses more than IOV_MAX entries in one call; the remainder goes out in a
        // later round.
        m.msg_iovlen = static_cast<size_t>(s32Count < IOV_MAX ? s32Count : IOV_MAX);
        // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process
        // by default.
        ssize_t n = sendmsg(s32Sock, &m, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            // Moves the caller's own entries forward, so the array cannot be sent a second time.
            // With entries of 4 and 1400 bytes and 1000 taken, the first is used up and the second
            // keeps 404.
            while (n > 0) {
                size_t take = static_cast<size_t>(n) < pstIov->iov_len ? static_cast<size_t>(n) : pstIov->iov_len;
                pstIov->iov_base = static_cast<char *>(pstIov->iov_base) + take;
                pstIov->iov_len -= take;
                n -= static_cast<ssize_t>(take);
                if (pstIov->iov_len == 0) {
                    ++pstIov;
                    --s32Count;
                }
            }
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && ++retries <= 1000) {
            usleep(1000);
            continue;
        }
        // Part of the data may already be out at this point; the count is not reported.
        return -1;
    }
    return sent;
}

extern "C" int RTSP_SendText(RTSP_SESSION_S *pstSess, const char *pszText, int s32Len) {
    // The session mutex is taken before the descriptor lock inside RTSP_SockSend. Code that needs
    // both has to keep this order or risk a deadlock.
    pthread_mutex_lock(&pstSess->mutex);
    // A tunnelled session answers on its paired connection, and on its own socket as long as there
    // is no pair.
    int sock =
        (pstSess->u8TunnelHttp && pstSess->s32PairedSock > 0) ? pstSess->s32PairedSock : pstSess->s32Sock;
    int rc = RTSP_SockSend(sock, pszText, s32Len);
    pthread_mutex_unlock(&pstSess->mutex);
    if (rc != s32Len) {
        IPC_LOG_ERR(RTSP, "rtsp to send %d byte error\n", s32Len);
        return -1;
    }
    IPC_LOG_DBG(RTSP, "rtsp send CSeq %d msg %d\n%s\n", pstSess->s32CSeq, s32Len, pszText);
    return 0;
}

// With s32Rebuild the header is made anew and pszExtra adds lines to it. Without it pszExtra is
// the whole message, or, when null, the buffer goes out as it stands, which lets HandleText repeat
// the last reply.
extern "C" int RTSP_SendReply(RTSP_SESSION_S *pstSess, int s32Code, const char *pszExtra, int s32Rebuild) {
    char *buf = pstSess->szReplyBuf;
    size_t cap = sizeof pstSess->szReplyBuf;
    if (s32Rebuild) {
        RTSP_ReplyHeader(pstSess, s32Code);
        size_t n = strlen(buf);
        // The final "\r\n" is the empty line, so pszExtra must end its last line but not add an
        // empty one.
        snprintf(buf + n, cap - n, "%s\r\n", pszExtra != nullptr ? pszExtra : "");
    } else if (pszExtra != nullptr) {
        snprintf(buf, cap, "%s", pszExtra);
    }
    return RTSP_SendText(pstSess, buf, static_cast<int>(strnlen(buf, cap)));
}

extern "C" void RTSP_LogSafeCopy(char *pszOut, int s32Cap, const char *pszText, int s32Len) {
    if (pszOut == nullptr || s32Cap < 1)
        return;
    int o = 0;
    int i = 0;
    // A tunnel POST's body is Base64 requests, credentials included: only its header is logged.
    if (s32Len > 5 && strncmp(pszText, "POST ", 5) == 0) {
        const char *end = strstr(pszText, "\r\n\r\n");
        if (end != nullptr && end + 4 - pszText < s32Len)
            s32Len = static_cast<int>(end + 4 - pszText);
    }
    // One byte of the output is kept free for the terminator, and longer text is cut.
    while (i < s32Len && pszText[i] != '\0' && o < s32Cap - 1) {
        // Credentials never reach the log: the Authorization value is masked.
        if ((i == 0 || pszText[i - 1] == '\n') && strncasecmp(pszText + i, "Authorization", 13) == 0) {
            // Replaces the header name along with its value; the scan then stops at the line end,
            // which later rounds copy as usual.
            const char kMask[] = "Authorization: ***";
            for (const char *m = kMask; *m && o < s32Cap - 1; ++m)
                pszOut[o++] = *m;
            while (i < s32Len && pszText[i] != '\0' && pszText[i] != '\r' && pszText[i] != '\n')
                ++i;
            continue;
        }
        char c = pszText[i++];
        pszOut[o++] =
            (isprint(static_cast<unsigned char>(c)) || c == '\r' || c == '\n' || c == '\t') ? c : '.';
    }
    pszOut[o] = '\0';
}

// Returns a pointer into pszHay, or null. An empty needle matches at the start of any non-empty
// text.
extern "C" const char *RTSP_StrCaseStr(const char *pszHay, const char *pszNeedle) {
    size_t n = strlen(pszNeedle);
    for (const char *p = pszHay; *p; ++p)
        if (strncasecmp(p, pszNeedle, n) == 0)
            return p;
    return nullptr;
}
