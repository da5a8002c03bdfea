/*
 * IR-cut day/night switching of sensor 0: filter, lamps and the ISP
 * calibration set, by fixed mode, ambient light or time of day.
 */
#ifndef IPC_VIDEO_IRCUT_H
#define IPC_VIDEO_IRCUT_H

#include "ipc_video_cfg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status of a sensor. */
#define IPC_IRCUT_STATUS_DAY 0
#define IPC_IRCUT_STATUS_NIGHT 1
#define IPC_IRCUT_STATUS_UNKNOWN 4

int IPC_IRCUT_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
int IPC_IRCUT_UnInit(void);
/* 0 day, 1 night, 4 unknown; -1 for a bad or disabled sensor. */
int IPC_IRCUT_GetStatus(int s32Sns);
/* New mode, times and full colour from an image record; applied at the next evaluation. 0 or -1. */
int IPC_IRCUT_SetCfg(int s32Sns, const IPC_CFG_IMAGE_S *pstImage);
/* Makes the ISP reload the calibration set for day or night and the WDR state. 0. */
int IPC_IRCUT_ReloadCalib(int s32Sns, int s32Night);
/* One switch to night or day: calibration, filter pulse and lamps. 0. */
int IPC_IRCUT_SetNight(int s32Sns);
int IPC_IRCUT_SetDay(int s32Sns);
/* Source of the second of the local day for the time mode (tests); NULL
 * restores the system clock. */
void IPC_IRCUT_SetClock(int (*pfnSecondOfDay)(void));

#ifdef __cplusplus
}
#endif

#endif
