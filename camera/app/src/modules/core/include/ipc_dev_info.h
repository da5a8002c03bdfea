/* Device-load sampler. */
#ifndef IPC_DEV_INFO_H
#define IPC_DEV_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_DEV_INFO_Init(void);
int IPC_DEV_INFO_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
