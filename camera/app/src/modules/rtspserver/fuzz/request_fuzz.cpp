// Any bytes as one read of an RTSP connection (plain and as a tunnel POST
// leg), as Basic credentials and as a Digest header: nothing may crash or
// read out of bounds.
#include "ipc_cfg.h"
#include "ipc_comm.h"
#include "rtsp_server_state.h"
#include "rtsp_session.h"

#include <cstring>
#include <string>
#include <unistd.h>

// ---- stand-ins for what the parser calls outside its sources ----
extern "C" void IPC_DBG_LOG_Print(int, unsigned int, const char *, int, const char *, ...) {}
extern "C" int IPC_CFG_GetParam(int, int s32ParamId, int, void *pParam) {
    if (s32ParamId != IPC_CFG_PARAM_USERS)
        return -1;
    IPC_CFG_USERS_S *u = static_cast<IPC_CFG_USERS_S *>(pParam);
    memset(u, 0, sizeof *u);
    u->u32UserNum = 1;
    strcpy(u->astUser[0].szName, "admin");
    strcpy(u->astUser[0].szPsk, "secret");
    return 0;
}
extern "C" int IPC_COMM_Send(int, const void *, int s32Len, int *, int) {
    return s32Len;
}
extern "C" int IPC_COMM_Recv(int, void *, int, int) {
    return -1;
}
extern "C" int IPC_COMM_Select(const int *, int, int, int) {
    return 0;
}

namespace {
RtspServerState g_state;
std::mutex g_list;
std::recursive_mutex g_proc;
std::mutex g_accept;
}  // namespace
RtspServerState &RtspServer() {
    return g_state;
}
std::mutex &RtspAcceptMutex() {
    return g_accept;
}
std::recursive_mutex &RtspProcessMutex() {
    return g_proc;
}
std::mutex &RtspListMutex() {
    return g_list;
}
extern "C" int RTSP_GetAuthMode(void) {
    return g_state.authMode;
}
extern "C" int RTSP_GetKeepalive(void) {
    return 0;
}

namespace {

void Process(const uint8_t *data, size_t size, int mode, bool tunnel) {
    g_state.authMode = mode;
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
    bool listed = false;
    for (RTSP_SESSION_S *p = RTSP_SessionFirst(); p != nullptr; p = p->pstNext)
        listed |= p == s;
    if (listed)
        RTSP_CloseSession(s);
    (void)rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int mode = data[0] % 3;
    Process(data + 1, size - 1, mode, false);
    Process(data + 1, size - 1, 0, true);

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
