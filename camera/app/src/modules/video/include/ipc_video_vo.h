/*
 * Local display and picture-in-picture: the display shows post-processing
 * channel 3 of one group, bound or composed with an inset; the encoder
 * composer feeds stream 0 with an inset or a stitched picture of both
 * sensors instead of a binding.
 */
#ifndef IPC_VIDEO_VO_H
#define IPC_VIDEO_VO_H

#include "ipc_video_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

int IPC_VO_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
void IPC_VO_UnInit(void);
int IPC_VO_StartChn(void);
int IPC_VO_StopChn(void);
/* New inset layer and size from a display record. 0 or -1. */
int IPC_VO_SetCfg(const IPC_CFG_VOUT_S *pstVout);
/* The post-processing group the next IPC_VO_StartChn binds. 0 or -1. */
int IPC_VO_SetPpuGrp(int s32PpuGrp);

/* Encoder composer: layer and, when given, position and size of the inset. 0. */
int IPC_VENC_SetPicInPic(unsigned char u8Layer, const IPC_CFG_RECT_S *pstSize);
/* Starts the composer and its two grabbers for stream 0 (depth inset with
 * s32Tof, side by side or stacked with s32Stitch 1 or 2). 0 or -1. */
int IPC_VENC_StartPicInPic(int s32Tof, int s32Stitch);
void IPC_VENC_StopPicInPic(void);

#ifdef __cplusplus
}
#endif

#endif
