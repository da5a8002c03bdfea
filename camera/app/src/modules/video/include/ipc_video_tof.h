/*
 * Time-of-flight depth path, brought up by the video input of the second
 * receiver family.
 */
#ifndef IPC_VIDEO_TOF_H
#define IPC_VIDEO_TOF_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success or when already running, -1 on failure. */
int IPC_TOF_Init(int s32RawType, int s32Value, int s32Width, int s32Height);
int IPC_TOF_UnInit(void);
/* The latest depth at column x, row y (the vision engine's unit, 8192 an
 * invalid pixel); 0 while the path is not running. */
unsigned short IPC_TOF_GetDepth(int s32X, int s32Y);

#ifdef __cplusplus
}
#endif

#endif
