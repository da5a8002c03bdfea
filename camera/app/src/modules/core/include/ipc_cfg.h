/* Configuration store. */
#ifndef IPC_CFG_H
#define IPC_CFG_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_CFG_Init(void);
int IPC_CFG_UnInit(void);

#ifdef __cplusplus
}
#endif

#endif
