/* Video module. */
#ifndef IPC_VIDEO_H
#define IPC_VIDEO_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_VIDEO_Init(void);
int IPC_VIDEO_UnInit(void);

/* Asks the encoder of a stream for a key frame as its next frame. */
int IPC_VIDEO_ReqIFrame(int s32Stream);

#ifdef __cplusplus
}
#endif

#endif
