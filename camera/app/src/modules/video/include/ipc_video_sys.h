/*
 * Media system and video buffer pools: brought up first in the video start
 * and taken down last in its stop.
 */
#ifndef IPC_VIDEO_SYS_H
#define IPC_VIDEO_SYS_H

#include "ipc_video_cfg.h"
#include "vxi_sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pool count and up to 16 pools of {block size, 32-bit zero, block count,
 * mode word 1, four zero words}: the media library's pool configuration. */
typedef VXI_VBP_CONFIG_S IPC_VB_CONFIG_S;

/* Pools sized from the capability and the video group, then the system. 0 or -1. */
int IPC_SYS_VbInit(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg);
/* The pool list IPC_SYS_VbInit sets, without touching the library. 0 or -1. */
int IPC_SYS_VbBuildConfig(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg,
                          IPC_VB_CONFIG_S *pstConfig);
void IPC_SYS_VbExit(void);

#ifdef __cplusplus
}
#endif

#endif
