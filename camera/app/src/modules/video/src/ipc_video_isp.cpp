// Placeholder bodies; filled in next.
#include "ipc_video_isp.h"

extern "C" int IPC_ISP_SetSnsBus(int s32Pipe, int s32SnsType, int s32BusId) {
    (void)s32Pipe;
    (void)s32SnsType;
    (void)s32BusId;
    return -1;
}

extern "C" int IPC_ISP_SnsRegisterCallback(int s32Pipe, int s32SnsType) {
    (void)s32Pipe;
    (void)s32SnsType;
    return -1;
}

extern "C" int IPC_ISP_SnsUnRegisterCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_AelibCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_AwblibCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_AlglibCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_AelibUnCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_AwblibUnCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_AlglibUnCallback(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_Run(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_Exit(int s32Pipe) {
    (void)s32Pipe;
    return -1;
}

extern "C" int IPC_ISP_RestartSns(int s32Pipe, int s32SnsType) {
    (void)s32Pipe;
    (void)s32SnsType;
    return -1;
}

extern "C" int IPC_ISP_StandbySns(int s32Pipe, int s32SnsType) {
    (void)s32Pipe;
    (void)s32SnsType;
    return -1;
}

extern "C" int IPC_ISP_SetCSCAttr(int s32Sns, const IPC_CFG_IMAGE_S *pstImage) {
    (void)s32Sns;
    (void)pstImage;
    return -1;
}

extern "C" int IPC_ISP_SetExpAttr(int s32Sns, const IPC_CFG_IMAGE_S *pstImage) {
    (void)s32Sns;
    (void)pstImage;
    return -1;
}

extern "C" int IPC_ISP_SetWBAttr(int s32Sns, const IPC_CFG_IMAGE_S *pstImage) {
    (void)s32Sns;
    (void)pstImage;
    return -1;
}

extern "C" int IPC_ISP_SetHLCAttr(int s32Sns, int s32Enable) {
    (void)s32Sns;
    (void)s32Enable;
    return -1;
}

extern "C" int IPC_ISP_SetMirrorAndFlip(int s32Sns, int s32Mirror, int s32Flip) {
    (void)s32Sns;
    (void)s32Mirror;
    (void)s32Flip;
    return -1;
}

extern "C" int IPC_ISP_ChnInit(const IPC_CFG_CAPABILITY_S *pstCapability,
                               const IPC_CFG_VIDEO_S *pstVideoCfg) {
    (void)pstCapability;
    (void)pstVideoCfg;
    return -1;
}

extern "C" int IPC_ISP_ChnUnInit(void) {
    return -1;
}

extern "C" int IPC_ISP_ChnStart(int s32Chn) {
    (void)s32Chn;
    return -1;
}

extern "C" int IPC_ISP_ChnStop(int s32Chn) {
    (void)s32Chn;
    return -1;
}

extern "C" int IPC_ISP_ChnGetSize(int s32Chn, unsigned int *pu32Width, unsigned int *pu32Height) {
    (void)s32Chn;
    (void)pu32Width;
    (void)pu32Height;
    return -1;
}

extern "C" int IPC_ISP_ChnSetSize(int s32Chn, unsigned int u32Resolution) {
    (void)s32Chn;
    (void)u32Resolution;
    return -1;
}

extern "C" int IPC_ISP_ChnGetFps(int s32Chn) {
    (void)s32Chn;
    return -1;
}

extern "C" int IPC_ISP_ChnSetFps(int s32Chn, unsigned int u32Fps) {
    (void)s32Chn;
    (void)u32Fps;
    return -1;
}
