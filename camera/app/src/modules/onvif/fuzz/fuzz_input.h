// Shared by the ONVIF fuzz targets: a store of their own (two users,
// authentication on, the state image) and a context fed from memory whose
// answers go nowhere.
#pragma once

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "net_log.h"
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "soapH.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace onviffuzz {

inline const uint8_t *g_data;
inline size_t g_left;

inline size_t ReadInput(struct soap *, char *buf, size_t len) {
    size_t n = len < g_left ? len : g_left;
    memcpy(buf, g_data, n);
    g_data += n;
    g_left -= n;
    return n;
}

inline int DropOutput(struct soap *, const char *, size_t) { return SOAP_OK; }

inline void InitStore() {
    char dir[] = "/tmp/onvif_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    setenv("IPCAM_ROOT", dir, 1);
    for (int m = 0; m < IPC_DBG_LOG_MODULE_BUTT; m++)
        IPC_DBG_LOG_SetLevel(m, 0, 0);
    NET_LOG_SetLevel(-1);  // below errors: silent
    if (IPC_CFG_Init() != 0 || ONVIF_CfgInit() != 0)
        abort();
    IPC_CFG_USERS_S u;
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u);
    u.u32UserNum = 2;
    memset(&u.astUser[1], 0, sizeof u.astUser[1]);
    strcpy(u.astUser[1].szName, "viewer");
    strcpy(u.astUser[1].szPsk, "pw2");
    u.astUser[1].s32Level = 2;
    IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u);
    g_onvifServer.s32Auth = 1;
}

// One connected loopback socket that every context carries and none closes:
// handlers that look at the connection's local address then see 127.0.0.1
// and go on to their checks instead of failing first.
inline int LoopbackSocket() {
    static const int fd = [] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), n) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            abort();
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // kept open: the pair stays connected
        if (c < 0 || connect(c, reinterpret_cast<sockaddr *>(&a), n) != 0)
            abort();
        int s = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            abort();
        close(l);
        return s;
    }();
    return fd;
}

inline int KeepConnection(struct soap *) { return SOAP_OK; }
inline int KeepSocket(struct soap *, SOAP_SOCKET) { return SOAP_OK; }
inline int KeepOpen(struct soap *, SOAP_SOCKET, int) { return SOAP_OK; }

// A context of the kind given that reads data and drops what it writes.
inline struct soap *Context(bool bUdp, const uint8_t *data, size_t size) {
    struct soap *soap = ONVIF_NewContext(bUdp);
    if (soap == nullptr)
        return nullptr;
    g_data = data;
    g_left = size;
    soap->frecv = ReadInput;
    soap->fsend = DropOutput;
    if (bUdp) {
        soap->socket = SOAP_INVALID_SOCKET;
    } else {
        soap->socket = LoopbackSocket();
        soap->fclose = KeepConnection;
        soap->fclosesocket = KeepSocket;
        soap->fshutdownsocket = KeepOpen;
    }
    return soap;
}

}  // namespace onviffuzz
