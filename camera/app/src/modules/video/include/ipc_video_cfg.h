/*
 * Configuration records the video module reads: the capability (group 1) and
 * the video group (group 5) of the configuration store.
 */
#ifndef IPC_VIDEO_CFG_H
#define IPC_VIDEO_CFG_H

#include "ipc_cfg_param.h"
#include "ipc_cfg_video.h"

#endif
