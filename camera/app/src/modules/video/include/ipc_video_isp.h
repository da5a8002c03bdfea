/*
 * ISP control: sensor driver objects and 3A libraries registered with each
 * pipe, the ISP loop of each pipe on its own thread, the picture settings of
 * the image record, and the six ISP output channels (channel i belongs to
 * sensor i / 3: 3s the analytics picture, 3s + 2 the main picture).
 */
#ifndef IPC_VIDEO_ISP_H
#define IPC_VIDEO_ISP_H

#include "ipc_video_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_ISP_CHN_NUM 6

/* Sensor and 3A registration; pipe = the sensor's ISP device. */
int IPC_ISP_SetSnsBus(int s32Pipe, int s32SnsType, int s32BusId);
int IPC_ISP_SnsRegisterCallback(int s32Pipe, int s32SnsType);
int IPC_ISP_SnsUnRegisterCallback(int s32Pipe);
int IPC_ISP_AelibCallback(int s32Pipe);
int IPC_ISP_AwblibCallback(int s32Pipe);
int IPC_ISP_AlglibCallback(int s32Pipe);
int IPC_ISP_AelibUnCallback(int s32Pipe);
int IPC_ISP_AwblibUnCallback(int s32Pipe);
int IPC_ISP_AlglibUnCallback(int s32Pipe);
/* Starts the pipe's ISP loop on thread "ISP<pipe>_RUN". 0 or the thread error. */
int IPC_ISP_Run(int s32Pipe);
/* Stops the loop, joins it and unregisters the 3A libraries and the sensor. 0. */
int IPC_ISP_Exit(int s32Pipe);
int IPC_ISP_RestartSns(int s32Pipe, int s32SnsType);
int IPC_ISP_StandbySns(int s32Pipe, int s32SnsType);

/* Picture settings of sensor s, written only when they differ. 0 or -1. */
int IPC_ISP_SetCSCAttr(int s32Sns, const IPC_CFG_IMAGE_S *pstImage);
int IPC_ISP_SetExpAttr(int s32Sns, const IPC_CFG_IMAGE_S *pstImage);
int IPC_ISP_SetWBAttr(int s32Sns, const IPC_CFG_IMAGE_S *pstImage);
int IPC_ISP_SetHLCAttr(int s32Sns, int s32Enable);
int IPC_ISP_SetMirrorAndFlip(int s32Sns, int s32Mirror, int s32Flip);

/* ISP channels 0 to 5. */
int IPC_ISP_ChnInit(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
int IPC_ISP_ChnUnInit(void);
int IPC_ISP_ChnStart(int s32Chn);
int IPC_ISP_ChnStop(int s32Chn);
int IPC_ISP_ChnGetSize(int s32Chn, unsigned int *pu32Width, unsigned int *pu32Height);
/* Size (resolution index) for the channel's next start. */
int IPC_ISP_ChnSetSize(int s32Chn, unsigned int u32Resolution);
/* Target rate, or -1. */
int IPC_ISP_ChnGetFps(int s32Chn);
int IPC_ISP_ChnSetFps(int s32Chn, unsigned int u32Fps);

#ifdef __cplusplus
}
#endif

#endif
