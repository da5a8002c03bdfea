// OSD: the entries the video start, stop and refresh call, until that module
// is built. Each logs and succeeds, so the rest of the video part runs
// without it.
#include "ipc_dbg_log.h"
#include "ipc_video_osd.h"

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