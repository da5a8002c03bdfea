/* Protocol start-up: starts and stops the RTSP, web and ONVIF servers of
 * ipcamd from the protocol record (3, 3) and owns its refresh callback.
 * Built in the rtspserver module, which links the servers it starts. */
#ifndef IPC_PROTOCOL_H
#define IPC_PROTOCOL_H

#include "ipc_cfg_param.h"

#ifdef __cplusplus
extern "C" {
#endif

int IPC_PROTOCOL_Init(void);
/* Refresh callback of (3, 3): restarts RTSP or ONVIF on a port change and
 * hands the record to both; 0, -2 unchanged, -1 failure. */
int IPC_PROTOCOL_Refresh(int s32Chn, const void *pParam);
int IPC_PROTOCOL_Deinit(void);

/* The web and ONVIF servers' entries the start-up calls. */
int IPC_WEBSERVER_Init(const IPC_CFG_PROTOCOL_S *pstCfg);
int IPC_WEBSERVER_Uninit(void);
int ONVIF_ServerStart(const IPC_CFG_PROTOCOL_S *pstCfg);
int ONVIF_ServerStop(void);
int ONVIF_RefreshCfg(const IPC_CFG_PROTOCOL_S *pstCfg);

#ifdef __cplusplus
}
#endif

#endif
