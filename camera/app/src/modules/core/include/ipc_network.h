/* Network management. */
#ifndef IPC_NETWORK_H
#define IPC_NETWORK_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_NETWORK_Init(void);
int IPC_NETWORK_Deinit(void);
/* Clears the stored Wi-Fi station settings (the reset key's short press); 0. */
int IPC_NETWORK_ClearWifi(void);

#ifdef __cplusplus
}
#endif

#endif
