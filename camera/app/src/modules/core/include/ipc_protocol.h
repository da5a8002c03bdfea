/* Protocol start-up: RTSP, web and ONVIF servers. */
#ifndef IPC_PROTOCOL_H
#define IPC_PROTOCOL_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_PROTOCOL_Init(void);
int IPC_PROTOCOL_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
