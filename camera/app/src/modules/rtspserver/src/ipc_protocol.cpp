// Protocol start-up: the three network servers and the protocol record's
// refresh callback.
#include "ipc_protocol.h"

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "rtsp_server.h"

#include <string.h>

namespace {

// Starts the RTSP, web and ONVIF servers from one protocol record and applies later changes to it.
// Start-up loads the record and then registers the refresh callback, which restarts the RTSP or
// ONVIF server only when its own port differs, then passes on the other settings.
IPC_CFG_PROTOCOL_S g_protocol;

}  // namespace

extern "C" int IPC_PROTOCOL_Init(void) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &g_protocol) != 0) {
        IPC_LOG_ERR(SYSTEM, "get param error\n");
        return -1;
    }
    RTSP_ServerStart(&g_protocol);
    IPC_WEBSERVER_Init(&g_protocol);
    ONVIF_ServerStart(&g_protocol);
    // Registered after the start calls, so no refresh through this callback can precede them.
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, IPC_PROTOCOL_Refresh);
    IPC_LOG_DBG(SYSTEM, "Protocol module init success\n");
    return 0;
}

extern "C" int IPC_PROTOCOL_Refresh(int s32Chn, const void *pParam) {
    (void)s32Chn;
    if (pParam == nullptr) {
        IPC_LOG_ERR(SYSTEM, "refresh protocol failed with config is null\n");
        return -1;
    }
    IPC_CFG_PROTOCOL_S r;
    memcpy(&r, pParam, sizeof r);
    IPC_CFG_PROTOCOL_S stored;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &stored) != 0) {
        IPC_LOG_ERR(SYSTEM, "get config failed!\n");
        return -1;
    }
    // Relies on the store still holding the previous record: if it already held the new one,
    // nothing would be applied.
    if (memcmp(&r, &stored, sizeof r) == 0) {
        IPC_LOG_WRN(SYSTEM, "config not change\n");
        return -2;
    }
    if (r.u16RtspPort != stored.u16RtspPort) {
        RTSP_ServerStop();
        RTSP_ServerStart(&r);
    }
    // Runs even without a restart, because keepalive and authentication changes need none.
    RTSP_RefreshCfg(&r);
    if (r.u16OnvifPort != stored.u16OnvifPort) {
        ONVIF_ServerStop();
        ONVIF_ServerStart(&r);
    }
    ONVIF_RefreshCfg(&r);
    g_protocol = r;
    return 0;
}

extern "C" int IPC_PROTOCOL_Deinit(void) {
    ONVIF_ServerStop();
    RTSP_ServerStop();
    IPC_WEBSERVER_Uninit();
    IPC_LOG_DBG(SYSTEM, "Protocol module uninit success\n");
    return 0;
}
