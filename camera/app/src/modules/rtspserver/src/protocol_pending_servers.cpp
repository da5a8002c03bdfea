// Entries of the web and ONVIF servers until those servers are built: each
// logs and returns. Delete an entry here when its server defines it.
#include "ipc_dbg_log.h"
#include "ipc_protocol.h"

extern "C" int IPC_WEBSERVER_Init(const IPC_CFG_PROTOCOL_S *pstCfg) {
    IPC_LOG_PRI(WEBS, "web server not built, http port %u\n", pstCfg != nullptr ? pstCfg->u16HttpPort : 0);
    return 0;
}

extern "C" int IPC_WEBSERVER_Uninit(void) {
    IPC_LOG_PRI(WEBS, "web server not built\n");
    return 0;
}

extern "C" int ONVIF_ServerStart(const IPC_CFG_PROTOCOL_S *pstCfg) {
    IPC_LOG_PRI(ONVIF, "onvif server not built, port %u\n", pstCfg != nullptr ? pstCfg->u16OnvifPort : 0);
    return 0;
}

extern "C" int ONVIF_ServerStop(void) {
    IPC_LOG_PRI(ONVIF, "onvif server stop\n");
    return 0;
}

extern "C" int ONVIF_RefreshCfg(const IPC_CFG_PROTOCOL_S *pstCfg) {
    IPC_LOG_DBG(ONVIF, "onvif refresh, auth %u\n", pstCfg != nullptr ? pstCfg->u16OnvifAuth : 0);
    return 0;
}
