/*
 * On-screen display: logo, clock with frame and bit rates, channel name,
 * free texts and alarm warning on each sensor's main stream, and the
 * analytics boxes with their labels on one post-processing channel.
 */
#ifndef IPC_VIDEO_OSD_H
#define IPC_VIDEO_OSD_H

#include "ipc_video_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_OSD_BOX_MAX 10
#define IPC_OSD_LABEL_LEN 20

/* Boxes handed over by the analytics integration, in the pixels of a source
 * picture of u16Width x u16Height. */
typedef struct {
    int s32Count; /* valid boxes, 0 to 10 */
    unsigned short u16Width;
    unsigned short u16Height;
    unsigned int au32Color[IPC_OSD_BOX_MAX]; /* line colour, passed on unchanged */
    unsigned int au32AttrA[IPC_OSD_BOX_MAX]; /* passed on unchanged */
    unsigned int au32AttrB[IPC_OSD_BOX_MAX]; /* passed on unchanged */
    float af32Left[IPC_OSD_BOX_MAX];
    float af32Top[IPC_OSD_BOX_MAX];
    float af32Right[IPC_OSD_BOX_MAX];
    float af32Bottom[IPC_OSD_BOX_MAX];
    char aszLabel[IPC_OSD_BOX_MAX][IPC_OSD_LABEL_LEN]; /* empty: no label */
} IPC_OSD_BOX_INFO_S;

#ifdef __cplusplus
static_assert(sizeof(IPC_OSD_BOX_INFO_S) == 488, "box record layout");
#else
_Static_assert(sizeof(IPC_OSD_BOX_INFO_S) == 488, "box record layout");
#endif

int IPC_OSD_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
void IPC_OSD_UnInit(void);
/* Channel = sensor 0 or 1. 0 or -1. */
int IPC_OSD_Start(int s32Chn);
int IPC_OSD_Stop(int s32Chn);
/* Applies a new OSD record of a channel. 0 or the update's failure. */
int IPC_OSD_SetCfg(int s32Chn, const IPC_CFG_OSD_S *pstOsd);
/* Stores the boxes of slot 4, 5, 6 or 15. 0, or -1 for a missing record. */
int IPC_OSD_SetBoxInfo(int s32Slot, const IPC_OSD_BOX_INFO_S *pstBox);
/* Shows alarm type 1 cover, 2 move, 3 intrusion for that many clock ticks. 0 or -1. */
int IPC_OSD_SetAlarm(int s32Chn, int s32Type, int s32Ticks);

#ifdef __cplusplus
}
#endif

#endif
