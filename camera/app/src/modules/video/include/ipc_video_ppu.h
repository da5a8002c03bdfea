/*
 * Post-processing channels: two groups (one per sensor) of six channels.
 * Channels 0 to 2 are bound to ISP channels 3g to 3g + 2 (0 the analytics
 * picture, 2 the main picture); 3 to 5 are computed from a parent normal
 * channel (3 the display picture). Frames handed out are counted until given
 * back, and a stop waits for them. Lens correction and rotation use built-in
 * calibrations per input size.
 */
#ifndef IPC_VIDEO_PPU_H
#define IPC_VIDEO_PPU_H

#include "ipc_video_cfg.h"
#include "ipc_video_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_PPU_GRP_NUM 2
#define IPC_PPU_CHN_NUM 6

int IPC_PPU_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
int IPC_PPU_UnInit(void);
int IPC_PPU_Start(int s32Grp, int s32Chn);
/* Waits until every frame taken from the channel has come back. */
int IPC_PPU_Stop(int s32Grp, int s32Chn);
/* The channel's next frame at its configured size; its byte size, 0 on failure. */
unsigned int IPC_PPU_GetFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame);
int IPC_PPU_ReleaseFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame);
/* Started flag; -1 before IPC_PPU_Init. */
int IPC_PPU_GetChnStatus(int s32Grp, int s32Chn);
/* Rotation code 0 none, 1 90, 2 180, 3 270 degrees. */
int IPC_PPU_GetChnRotate(int s32Grp, int s32Chn);
int IPC_PPU_GetChnSize(int s32Grp, int s32Chn, unsigned int *pu32Width, unsigned int *pu32Height);
/* Normal channels only. */
int IPC_PPU_SetChnSize(int s32Grp, int s32Chn, unsigned int u32Width, unsigned int u32Height);
int IPC_PPU_SetFrameRate(int s32Grp, int s32Chn, unsigned int u32Fps);
/* Lens correction (LDC 0 off, 1 on, 2 user level 0 to 9) and rotation of the
 * group's started normal channels. 0. */
int IPC_PPU_SetDewarpAttr(int s32Grp, int s32Ldc, int s32Level, int s32Rotate);

#ifdef __cplusplus
}
#endif

#endif
