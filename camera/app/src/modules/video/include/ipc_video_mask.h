/*
 * Privacy masks: up to four opaque cover regions per sensor on its
 * post-processing channel 2, placed in a 4096 x 4096 reference picture.
 */
#ifndef IPC_VIDEO_MASK_H
#define IPC_VIDEO_MASK_H

#include "ipc_video_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

int IPC_MASK_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
void IPC_MASK_UnInit(void);
/* Applies a new mask record of a sensor. 0 or -1. */
int IPC_MASK_SetCfg(int s32Sns, const IPC_CFG_MASK_S *pstMask);
/* Creates every enabled mask, or removes every created one. 0 or -1. */
int IPC_MASK_Start(int s32Sns);
int IPC_MASK_Stop(int s32Sns);

#ifdef __cplusplus
}
#endif

#endif
