/* Analytics integration. */
#ifndef IPC_ORVU_H
#define IPC_ORVU_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_ORVU_Init(void);
void IPC_ORVU_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
