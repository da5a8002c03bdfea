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
/* One mask: create it (when channel 2 runs), move or resize it, remove it. 0 or -1. */
int IPC_MASK_CreateRgn(int s32Sns, int s32Index, const IPC_CFG_MASK_AREA_S *pstArea);
int IPC_MASK_SetDisplayAttr(int s32Sns, int s32Index, const IPC_CFG_MASK_AREA_S *pstArea);
int IPC_MASK_DestroyRgn(int s32Sns, int s32Index);

#ifdef __cplusplus
}
#endif

#endif
