/*
 * Configuration records the video module reads: the capability (group 1) from
 * the configuration store, and the head of the video group (5/0) up to the two
 * video-input records, which is what buffer-pool sizing needs.
 *
 * The video group's records belong in the store's ipc_cfg_param.h; until they
 * are there, the head is declared here in the store's field order. When the
 * store declares them, these declarations go and this header only includes it.
 */
#ifndef IPC_VIDEO_CFG_H
#define IPC_VIDEO_CFG_H

#include "ipc_cfg_param.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int s32X;
    int s32Y;
    unsigned short u16Width;
    unsigned short u16Height;
} IPC_VIDEO_CFG_RECT_S;

/* 5/8 picture-in-picture. */
typedef struct {
    unsigned char u8Layer;
    IPC_VIDEO_CFG_RECT_S stSize;
} IPC_VIDEO_CFG_PICINPIC_S;

/* 5/1 video input, per sensor. */
typedef struct {
    char szSnsType[16];
    unsigned int u32FpsMode;
    unsigned int u32InputLane; /* 0 four lanes, 1 two lanes */
    unsigned int u32BusId;
} IPC_VIDEO_CFG_VIN_S;

/* Head of 5/0: the rest of the group (streams, OSD, masks, image, capture,
 * output) follows in the store's record. Never read whole from the store
 * through this declaration. */
typedef struct {
    int s32SnsNum;
    IPC_VIDEO_CFG_PICINPIC_S stPicInPic;
    IPC_VIDEO_CFG_VIN_S astVin[2];
} IPC_VIDEO_CFG_HEAD_S;

#ifdef __cplusplus
}
#endif

#endif
