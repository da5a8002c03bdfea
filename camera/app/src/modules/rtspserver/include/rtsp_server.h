/* RTSP server of ipcamd: started, stopped and re-configured by the protocol
 * start-up with the protocol record (3, 3). */
#ifndef RTSP_SERVER_H
#define RTSP_SERVER_H

#include "ipc_cfg_param.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0 started or already running; -1 no record or no listener thread. */
int RTSP_ServerStart(const IPC_CFG_PROTOCOL_S *pstCfg);
/* Ends the listener (which closes every session) and waits for it. */
void RTSP_ServerStop(void);
/* Takes RtspKeepalive and RtspAuth into the running server; the port
 * is applied by a stop and start. */
int RTSP_RefreshCfg(const IPC_CFG_PROTOCOL_S *pstCfg);

#ifdef __cplusplus
}
#endif

#endif
