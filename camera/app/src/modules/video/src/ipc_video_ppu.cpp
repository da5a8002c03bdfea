// Placeholder bodies; filled in next.
#include "ipc_video_ppu.h"

extern "C" int IPC_PPU_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg) {
    (void)pstCapability;
    (void)pstVideoCfg;
    return -1;
}

extern "C" int IPC_PPU_UnInit(void) {
    return -1;
}

extern "C" int IPC_PPU_Start(int s32Grp, int s32Chn) {
    (void)s32Grp;
    (void)s32Chn;
    return -1;
}

extern "C" int IPC_PPU_Stop(int s32Grp, int s32Chn) {
    (void)s32Grp;
    (void)s32Chn;
    return -1;
}

extern "C" unsigned int IPC_PPU_GetFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame) {
    (void)s32Grp;
    (void)s32Chn;
    (void)pstFrame;
    return 0;
}

extern "C" int IPC_PPU_ReleaseFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame) {
    (void)s32Grp;
    (void)s32Chn;
    (void)pstFrame;
    return -1;
}

extern "C" int IPC_PPU_GetChnStatus(int s32Grp, int s32Chn) {
    (void)s32Grp;
    (void)s32Chn;
    return -1;
}

extern "C" int IPC_PPU_GetChnRotate(int s32Grp, int s32Chn) {
    (void)s32Grp;
    (void)s32Chn;
    return -1;
}

extern "C" int IPC_PPU_GetChnSize(int s32Grp, int s32Chn, unsigned int *pu32Width, unsigned int *pu32Height) {
    (void)s32Grp;
    (void)s32Chn;
    (void)pu32Width;
    (void)pu32Height;
    return -1;
}

extern "C" int IPC_PPU_SetChnSize(int s32Grp, int s32Chn, unsigned int u32Width, unsigned int u32Height) {
    (void)s32Grp;
    (void)s32Chn;
    (void)u32Width;
    (void)u32Height;
    return -1;
}

extern "C" int IPC_PPU_SetFrameRate(int s32Grp, int s32Chn, unsigned int u32Fps) {
    (void)s32Grp;
    (void)s32Chn;
    (void)u32Fps;
    return -1;
}

extern "C" int IPC_PPU_SetDewarpAttr(int s32Grp, int s32Ldc, int s32Level, int s32Rotate) {
    (void)s32Grp;
    (void)s32Ldc;
    (void)s32Level;
    (void)s32Rotate;
    return -1;
}
