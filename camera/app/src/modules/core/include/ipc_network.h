/* Network management. */
#ifndef IPC_NETWORK_H
#define IPC_NETWORK_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_NETWORK_Init(void);
int IPC_NETWORK_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
