// Placeholder bodies; filled in next.
#include "ipc_video_vi.h"

extern "C" int IPC_VI_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg) {
    (void)pstCapability;
    (void)pstVideoCfg;
    return -1;
}

extern "C" int IPC_VI_UnInit(void) {
    return -1;
}

extern "C" int IPC_VI_StartVi(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_StopVi(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_StartIsp(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_StopIsp(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_SetInputFps(int s32Vi, unsigned int u32Fps) {
    (void)s32Vi;
    (void)u32Fps;
    return -1;
}

extern "C" int IPC_VI_GetSnsNum(void) {
    return -1;
}

extern "C" int IPC_VI_GetPipe(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_GetChn(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" unsigned int IPC_VI_GetInputFps(int s32Vi) {
    (void)s32Vi;
    return 0;
}

extern "C" int IPC_VI_GetSnsType(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_GetWdr(int s32Vi) {
    (void)s32Vi;
    return -1;
}

extern "C" int IPC_VI_SetWdr(int s32Vi, int s32Wdr) {
    (void)s32Vi;
    (void)s32Wdr;
    return -1;
}

extern "C" int IPC_VI_GetAttr(int s32Vi, IPC_VI_ATTR_S *pstAttr) {
    (void)s32Vi;
    (void)pstAttr;
    return -1;
}
