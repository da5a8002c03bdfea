/* Recording and replay. */
#ifndef IPC_RECORD_H
#define IPC_RECORD_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_RECORD_Init(void);
void IPC_RECORD_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
