// IR-cut, OSD, privacy masks, display and picture-in-picture: the entries the
// video start, stop and refresh call, until those modules are built. Each
// logs and succeeds, so the rest of the video part runs without them.
#include "ipc_dbg_log.h"
#include "ipc_video_ircut.h"
#include "ipc_video_mask.h"
#include "ipc_video_osd.h"
#include "ipc_video_vo.h"

extern "C" int IPC_IRCUT_Init(const IPC_CFG_CAPABILITY_S *, const IPC_CFG_VIDEO_S *) {
    IPC_LOG_DBG(VIDEO, "ircut not built\n");
    return 0;
}

extern "C" int IPC_IRCUT_UnInit(void) {
    IPC_LOG_DBG(VIDEO, "ircut not built\n");
    return 0;
}

extern "C" int IPC_IRCUT_GetStatus(int s32Sns) {
    IPC_LOG_DBG(VIDEO, "ircut (%d) not built\n", s32Sns);
    return IPC_IRCUT_STATUS_DAY;
}

extern "C" int IPC_IRCUT_SetCfg(int s32Sns, const IPC_CFG_IMAGE_S *) {
    IPC_LOG_DBG(VIDEO, "ircut (%d) not built\n", s32Sns);
    return 0;
}

extern "C" int IPC_IRCUT_ReloadCalib(int s32Sns, int s32Night) {
    IPC_LOG_DBG(VIDEO, "ircut (%d) night %d not built\n", s32Sns, s32Night);
    return 0;
}

extern "C" int IPC_OSD_Init(const IPC_CFG_CAPABILITY_S *, const IPC_CFG_VIDEO_S *) {
    IPC_LOG_DBG(VIDEO, "osd not built\n");
    return 0;
}

extern "C" void IPC_OSD_UnInit(void) {
    IPC_LOG_DBG(VIDEO, "osd not built\n");
}

extern "C" int IPC_OSD_Start(int s32Chn) {
    IPC_LOG_DBG(VIDEO, "osd (%d) not built\n", s32Chn);
    return 0;
}

extern "C" int IPC_OSD_Stop(int s32Chn) {
    IPC_LOG_DBG(VIDEO, "osd (%d) not built\n", s32Chn);
    return 0;
}

extern "C" int IPC_OSD_SetCfg(int s32Chn, const IPC_CFG_OSD_S *) {
    IPC_LOG_DBG(VIDEO, "osd (%d) not built\n", s32Chn);
    return 0;
}

extern "C" int IPC_OSD_SetBoxInfo(int s32Slot, const IPC_OSD_BOX_INFO_S *pstBox) {
    IPC_LOG_DBG(VIDEO, "osd box slot %d not built\n", s32Slot);
    return pstBox ? 0 : -1;
}

extern "C" int IPC_OSD_SetAlarm(int s32Chn, int s32Type, int s32Ticks) {
    IPC_LOG_DBG(VIDEO, "osd (%d) alarm %d for %d not built\n", s32Chn, s32Type, s32Ticks);
    return 0;
}

extern "C" int IPC_MASK_Init(const IPC_CFG_CAPABILITY_S *, const IPC_CFG_VIDEO_S *) {
    IPC_LOG_DBG(VIDEO, "mask not built\n");
    return 0;
}

extern "C" void IPC_MASK_UnInit(void) {
    IPC_LOG_DBG(VIDEO, "mask not built\n");
}

extern "C" int IPC_MASK_SetCfg(int s32Sns, const IPC_CFG_MASK_S *) {
    IPC_LOG_DBG(VIDEO, "mask (%d) not built\n", s32Sns);
    return 0;
}

extern "C" int IPC_MASK_Start(int s32Sns) {
    IPC_LOG_DBG(VIDEO, "mask (%d) not built\n", s32Sns);
    return 0;
}

extern "C" int IPC_MASK_Stop(int s32Sns) {
    IPC_LOG_DBG(VIDEO, "mask (%d) not built\n", s32Sns);
    return 0;
}

extern "C" int IPC_VO_Init(const IPC_CFG_CAPABILITY_S *, const IPC_CFG_VIDEO_S *) {
    IPC_LOG_DBG(VIDEO, "vo not built\n");
    return 0;
}

extern "C" void IPC_VO_UnInit(void) {
    IPC_LOG_DBG(VIDEO, "vo not built\n");
}

extern "C" int IPC_VO_StartChn(void) {
    IPC_LOG_DBG(VIDEO, "vo not built\n");
    return 0;
}

extern "C" int IPC_VO_StopChn(void) {
    IPC_LOG_DBG(VIDEO, "vo not built\n");
    return 0;
}

extern "C" int IPC_VO_SetCfg(const IPC_CFG_VOUT_S *) {
    IPC_LOG_DBG(VIDEO, "vo not built\n");
    return 0;
}

extern "C" int IPC_VENC_SetPicInPic(unsigned char u8Layer, const IPC_CFG_RECT_S *) {
    IPC_LOG_DBG(VIDEO, "venc picture in picture layer %u not built\n", u8Layer);
    return 0;
}

extern "C" int IPC_VENC_StartPicInPic(int s32Tof, int s32Stitch) {
    IPC_LOG_DBG(VIDEO, "venc picture in picture tof %d stitch %d not built\n", s32Tof, s32Stitch);
    return 0;
}

extern "C" void IPC_VENC_StopPicInPic(void) {
    IPC_LOG_DBG(VIDEO, "venc picture in picture not built\n");
}
