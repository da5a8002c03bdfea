// Any bytes as one read of an RTSP connection (plain and as a tunnel POST
// leg), as Basic credentials and as a Digest header: nothing may crash or
// read out of bounds.
#include "ipc_cfg.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"

namespace {

void Process(const uint8_t *data, size_t size, int mode, bool tunnel) {
    RtspServer().authMode = mode;
    int fd = dup(2);
    RTSP_SESSION_S *s = RTSP_CreateSession(fd);
    if (s == nullptr) {
        close(fd);
        return;
    }
    close(fd);
    s->s32Sock = -1;  // nothing more to read: a frame that is not whole stays so
    s->u8TunnelHttp = tunnel ? 1 : 0;
    size_t n = size < RTSP_BUF_LEN ? size : RTSP_BUF_LEN;
    memcpy(s->szRecvBuf, data, n);
    s->szRecvBuf[n] = '\0';
    s->s32RecvLen = static_cast<int>(n);
    int rc = RTSP_SessionProcess(s);
    if (RTSP_SessionListed(s))
        RTSP_CloseSession(s);
    (void)rc;
}

// The same bytes as reads of a connection, cut into pieces: the gathering of
// whole messages, pipelined ones and interleaved frames.
void Gather(const uint8_t *data, size_t size) {
    RtspServer().authMode = 0;
    int fd = dup(2);
    RTSP_SESSION_S *s = RTSP_CreateSession(fd);
    close(fd);
    if (s == nullptr)
        return;
    s->s32Sock = -1;
    s->s32State = RTSP_STATE_READY;
    size_t piece = size > 0 ? data[0] % 61 + 1 : 1;
    for (size_t at = 0; at < size && RTSP_SessionListed(s);) {
        size_t n = size - at < piece ? size - at : piece;
        if (RTSP_SessionInput(s, reinterpret_cast<const char *>(data) + at, static_cast<int>(n)) != 0)
            break;
        at += n;
    }
    if (RTSP_SessionListed(s))
        RTSP_CloseSession(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int mode = data[0] % 3;
    Process(data + 1, size - 1, mode, false);
    Process(data + 1, size - 1, 0, true);
    Gather(data, size);

    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    RTSP_Auth(1, text.c_str());
    char user[32], uri[127], resp[64];
    std::string hdr = "Authorization: Digest " + text;
    if (RTSP_DigestParse(hdr.c_str(), user, sizeof user, uri, sizeof uri, resp, sizeof resp) == 0) {
        RTSP_DIGEST_S d = {"@", "123456789012345", uri, resp, user, "OPTIONS"};
        RTSP_Auth(2, &d);
    }
    char path[RTSP_URL_LEN];
    if (RTSP_UrlParse(text.c_str(), path, sizeof path) == 0) {
        RTSP_SESSION_S s;
        memset(&s, 0, sizeof s);
        RTSP_ChnParse(&s, path);
    }
    return 0;
}
