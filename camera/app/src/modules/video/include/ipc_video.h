/* Video module. */
#ifndef IPC_VIDEO_H
#define IPC_VIDEO_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_VIDEO_Init(void);
int IPC_VIDEO_UnInit(void);

#ifdef __cplusplus
}
#endif

#endif
