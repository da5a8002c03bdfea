// URL grammar: the path of a request URL and the stream or recording it names.
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// 14 digits YYYYMMDDhhmmss after key, local time; -1 when absent or malformed.
int ReadTime(const char *path, const char *key, time_t *out, bool detail) {
    const char *p = RTSP_StrCaseStr(path, key);
    if (p == nullptr) {
        IPC_LOG_ERR(RTSP, "record url is error\n");
        return -1;
    }
    p += strlen(key);
    // The string's terminator is not a digit either, so a short value ends the loop before
    // anything behind it is read.
    for (int i = 0; i < 14; ++i) {
        if (!isdigit(static_cast<unsigned char>(p[i]))) {
            if (detail)
                IPC_LOG_ERR(RTSP, "record url is error %s\n", p + i + (p[i] ? 1 : 0));
            else
                IPC_LOG_ERR(RTSP, "record url is error\n");
            return -1;
        }
    }
    // Reads a fixed-width decimal field: for "20240131123000", num(4, 2) is 0 * 10 + 1, January.
    auto num = [p](int at, int len) {
        int v = 0;
        for (int i = 0; i < len; ++i)
            v = v * 10 + (p[at + i] - '0');
        return v;
    };
    struct tm tmv;
    memset(&tmv, 0, sizeof tmv);
    // struct tm counts years from 1900 and months from 0, so the same example becomes tm_year 124,
    // tm_mon 0 and tm_mday 31.
    tmv.tm_year = num(0, 4) - 1900;
    tmv.tm_mon = num(4, 2) - 1;
    tmv.tm_mday = num(6, 2);
    tmv.tm_hour = num(8, 2);
    tmv.tm_min = num(10, 2);
    tmv.tm_sec = num(12, 2);
    // Zero tells mktime that the digits are standard time, not daylight saving time.
    tmv.tm_isdst = 0;
    *out = mktime(&tmv);
    return 0;
}

// Returns the channel, which is 0 when "ch=" is absent or has no digit behind it, or -1 when a
// time is malformed. The session's times are written only after both have parsed, so a failure
// leaves them as they were.
int RecParse(RTSP_SESSION_S *s, const char *path) {
    int chn = 0;
    const char *c = RTSP_StrCaseStr(path, "ch=");
    if (c != nullptr && isdigit(static_cast<unsigned char>(c[3])))
        chn = static_cast<int>(strtol(c + 3, nullptr, 10));
    time_t start, stop;
    if (ReadTime(path, "start=", &start, false) != 0 || ReadTime(path, "stop=", &stop, true) != 0)
        return -1;
    s->tStart = start;
    s->tStop = stop;
    IPC_LOG_DBG(RTSP, "record begin time:%u, end time: %u\n", static_cast<unsigned>(start),
                static_cast<unsigned>(stop));
    return chn;
}

}  // namespace

// Returns -1 for unusable arguments only. A URL without a path succeeds with an empty pszPath, and
// a path that does not fit is cut to s32Size - 1 characters.
extern "C" int RTSP_UrlParse(const char *pszUrl, char *pszPath, int s32Size) {
    if (pszUrl == nullptr || pszPath == nullptr || s32Size < 1)
        return -1;
    pszPath[0] = '\0';
    size_t cap = static_cast<size_t>(s32Size);
    if (strncmp(pszUrl, "rtsp://", 7) != 0) {
        // Text without the scheme is taken as the path itself, up to the first blank.
        size_t n = strcspn(pszUrl, " \t\n");
        snprintf(pszPath, cap, "%.*s", static_cast<int>(n < cap ? n : cap - 1), pszUrl);
        return 0;
    }
    const char *auth = pszUrl + 7;
    size_t alen = strcspn(auth, " /\t\n");
    // The search stays within the host part, so an '@' in the path does no harm. For "u:p@cam/1",
    // alen goes from 7 to 3 and auth moves on to "cam", leaving auth[alen] on the slash.
    const char *at = static_cast<const char *>(memchr(auth, '@', alen));
    if (at != nullptr) {
        alen -= static_cast<size_t>(at + 1 - auth);
        auth = at + 1;
    }
    if (auth[alen] != '/')
        return 0;
    const char *path = auth + alen + 1;
    size_t n = strcspn(path, " ");
    snprintf(pszPath, cap, "%.*s", static_cast<int>(n < cap ? n : cap - 1), path);
    return 0;
}

// Returns the stream or channel number, and notes in the session whether the path names a
// recording or multicast. The order counts: a recording's digits are dates, and "live.sdp" means
// stream 0 whatever digits follow.
extern "C" int RTSP_ChnParse(RTSP_SESSION_S *pstSess, const char *pszPath) {
    IPC_LOG_DBG(RTSP, "rtsp chn url %s\n", pszPath);
    if (RTSP_StrCaseStr(pszPath, "recording") != nullptr) {
        pstSess->s32Recording = 1;
        return RecParse(pstSess, pszPath);
    }
    if (RTSP_StrCaseStr(pszPath, "live.sdp") != nullptr)
        return 0;
    // A leading digit settles the number at once, without the look at an 'm' suffix below.
    if (isdigit(static_cast<unsigned char>(pszPath[0])))
        return static_cast<int>(strtol(pszPath, nullptr, 10));
    const char *p = pszPath;
    while (*p && !isdigit(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return 0;  // no number at all ("/", "live"): the first stream
    char *end = nullptr;
    long v = strtol(p, &end, 0);
    char next = *end;
    // "ch1m" gives v = 1 with next on the 'm', which selects multicast for stream 1.
    if (next == 'm')
        pstSess->s32Multicast = 1;
    if (v < -1 || v > 0x7fffffff)
        v = -1;
    IPC_LOG_DBG(RTSP, "rtsp get chn no(%ld) m:%c\n", v, next ? next : ' ');
    return static_cast<int>(v);
}
