// RTSP over HTTP: a GET leg and a POST leg paired by their cookie, and any
// bytes as the POST leg's Base64 body, raw or as the Base64 of the bytes (so
// that decoded requests are reached): nothing may crash or read out of
// bounds, and the decoder never writes past the room it is given.
#include "ipc_base64.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include "fuzz_support.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void Drain(int fd) {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// A connection's first read; the session owns the socket from here on.
RTSP_SESSION_S *Leg(int sock, const std::string &first) {
    RTSP_SESSION_S *s = RTSP_CreateSession(sock);
    if (s == nullptr) {
        close(sock);
        return nullptr;
    }
    memcpy(s->szRecvBuf, first.data(), first.size());
    s->szRecvBuf[first.size()] = '\0';
    s->s32RecvLen = static_cast<int>(first.size());
    // A request such as TEARDOWN ends the session inside; as in the server, only a listed
    // session is touched again.
    int rc = RTSP_SessionProcess(s);
    if (!RTSP_SessionListed(s))
        return nullptr;
    if (rc != 0) {
        RTSP_CloseSession(s);
        return nullptr;
    }
    s->s32State = RTSP_STATE_READY;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The decoder alone, with exactly the room three quarters of the text need.
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<unsigned char> out(size * 3 / 4 + 1);
    Base64_Decode(out.data(), static_cast<int>(size * 3 / 4), text.c_str());

    RtspServer().authMode = data[0] % 3;
    int get[2], post[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, get) != 0)
        return 0;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, post) != 0) {
        close(get[0]);
        close(get[1]);
        return 0;
    }
    fcntl(get[1], F_SETFL, O_NONBLOCK);
    fcntl(post[1], F_SETFL, O_NONBLOCK);
    const std::string cookie = "x-sessioncookie: fz" + std::to_string(data[0] & 3) + "\r\n";
    Leg(get[0], "GET /stream0 HTTP/1.0\r\n" + cookie + "Accept: application/x-rtsp-tunnelled\r\n\r\n");
    std::string body = text;
    if (data[0] & 4) {
        body.assign(4 * ((size + 2) / 3) + 1, '\0');
        Base64_Encode(&body[0], data, static_cast<int>(size));
        body.resize(strlen(body.c_str()));
    }
    std::string head = "POST /stream0 HTTP/1.0\r\n" + cookie +
                       "Content-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\n";
    size_t firstPart = body.size() / 2;
    RTSP_SESSION_S *p = Leg(post[0], (head + body.substr(0, firstPart)).substr(0, RTSP_BUF_LEN));
    if (p != nullptr && RTSP_SessionListed(p)) {
        std::string rest = body.substr(firstPart);
        if (RTSP_SessionInput(p, rest.data(), static_cast<int>(rest.size())) != 0 && RTSP_SessionListed(p))
            RTSP_CloseSession(p);
    }
    Drain(get[1]);
    while (RTSP_SESSION_S *s = RTSP_SessionFirst())
        RTSP_CloseSession(s);
    Drain(get[1]);
    Drain(post[1]);
    close(get[1]);
    close(post[1]);
    return 0;
}
