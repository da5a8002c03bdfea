/*
 * Video module: starts and stops the whole video part of the media pipeline
 * in a fixed order, registers the refresh callbacks of the video group, and
 * offers the video operations other modules call.
 */
#ifndef IPC_VIDEO_H
#define IPC_VIDEO_H

#include "ipc_video_comm.h"
#include "ipc_video_osd.h"
#include "ipc_video_venc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives a mapped raw frame; the memory is valid only during the call. */
typedef int (*IPC_VIDEO_DUMP_FN)(void *pVirAddr, unsigned int u32Size, void *pUser);

/* Sensor detection, pools, input, ISP, IR-cut, post-processing, encoders,
 * OSD, masks, display, then the refresh callbacks. 0, or -1 with everything
 * started so far stopped again. */
int IPC_VIDEO_Init(void);
/* The reverse of IPC_VIDEO_Init; the refresh callbacks stay registered. 0. */
int IPC_VIDEO_UnInit(void);

/* JPEG of the sensor's main picture (post-processing channel 2) handed to
 * pfnCallback; its result, or -1 when no frame came. */
int IPC_VIDEO_Capture(int s32Sns, void *pUser, IPC_VENC_SNAP_FN pfnCallback);
/* A raw frame of a post-processing channel, mapped, handed to pfnCallback
 * (when given); its result (0 without), or -1. */
int IPC_VIDEO_DumpPpuFrame(int s32Grp, int s32Chn, void *pUser, IPC_VIDEO_DUMP_FN pfnCallback);
/* Frames of a post-processing channel; byte size, 0 on failure. */
unsigned int IPC_VIDEO_GetPpuFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame);
int IPC_VIDEO_ReleasePpuFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame);

/* Asks the encoder of a stream for a key frame as its next frame. */
int IPC_VIDEO_ReqIFrame(int s32Stream);

/* Analytics boxes of a slot and alarm warnings for the overlay. */
int IPC_VIDEO_SetBoxInfo(int s32Slot, const IPC_OSD_BOX_INFO_S *pstBox);
int IPC_VIDEO_SetAlarm(int s32Chn, int s32Type, int s32Ticks);

#ifdef __cplusplus
}
#endif

#endif
