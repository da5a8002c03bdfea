// Video module: start and stop of the video part, and the video operations
// other modules call.
#include "ipc_video.h"

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_video_ircut.h"
#include "ipc_video_isp.h"
#include "ipc_video_mask.h"
#include "ipc_video_ppu.h"
#include "ipc_video_refresh.h"
#include "ipc_video_sensor.h"
#include "ipc_video_sys.h"
#include "ipc_video_vi.h"
#include "ipc_video_vo.h"
#include "vxi_sys.h"

#include <cstring>

namespace {

// Snapshots come from this channel of the sensor's group, the one carrying the main picture.
constexpr int kMainPpuChn = 2;

// Start steps; a failure undoes the steps before it, last first.
enum Step { kVb, kVi, kIspChn, kIrcut, kPpu, kVenc, kOsd, kMask, kVo };

// Takes the last completed step, not the one that failed. The tests are separate and not
// exclusive, so every lower step is undone too: when IPC_PPU_Init fails, done is kIrcut (3) and
// the IR cut, ISP channels, input and pools go down in that order. With -1 nothing is undone.
void Undo(int done) {
    if (done >= kVo)
        IPC_VO_UnInit();
    if (done >= kMask)
        IPC_MASK_UnInit();
    if (done >= kOsd)
        IPC_OSD_UnInit();
    if (done >= kVenc)
        IPC_VENC_UnInit();
    // Also reached when Start skipped IPC_IRCUT_Init, because kIrcut is recorded either way.
    if (done >= kIrcut)
        IPC_IRCUT_UnInit();
    if (done >= kPpu)
        IPC_PPU_UnInit();
    if (done >= kIspChn)
        IPC_ISP_ChnUnInit();
    if (done >= kVi)
        IPC_VI_UnInit();
    if (done >= kVb)
        IPC_SYS_VbExit();
}

// A depth sensor on input 1 has no ISP settings to apply, so it does not count here. With
// u8SnsEnable 3 and u8TOFSns 1, sensor 0 gives true and sensor 1 false.
bool SensorInUse(const IPC_CFG_CAPABILITY_S &cap, int s) {
    return (cap.u8SnsEnable & (1u << s)) && !(s == 1 && cap.u8TOFSns);
}

// Input, ISP and picture settings of each used sensor. 0 or -1.
int StartSensors(const IPC_CFG_CAPABILITY_S &cap, const IPC_CFG_VIDEO_S &video) {
    for (int s = 0; s < IPC_CFG_SNS_NUM; s++) {
        if (!SensorInUse(cap, s))
            continue;
        // If sensor 1 fails, sensor 0 is left streaming; Start then returns with kIspChn done, and
        // Undo stops both inputs through IPC_VI_UnInit.
        if (IPC_VI_StartIsp(s) != 0) {
            IPC_LOG_ERR(VIDEO, "IPC_VI_StartIsp (%d) failed !\n", s);
            return -1;
        }
        const IPC_CFG_IMAGE_S &img = video.astImage[s];
        // The results of the picture settings are not checked, so a rejected one does not stop the
        // start.
        IPC_ISP_SetMirrorAndFlip(s, img.u8Mirror, img.u8Flip);
        IPC_ISP_SetCSCAttr(s, &img);
        IPC_ISP_SetWBAttr(s, &img);
        // With WDR on, the exposure record is not applied here.
        if (img.u8WDR == 0)
            IPC_ISP_SetExpAttr(s, &img);
    }
    return 0;
}

// Starts everything; the number of steps done on failure in *done.
int Start(IPC_CFG_CAPABILITY_S &cap, IPC_CFG_VIDEO_S &video, int *done) {
    *done = -1;
    // The pools come first because the later steps take their buffers from them.
    if (IPC_SYS_VbInit(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_SYS_VbInit failed !\n");
        return -1;
    }
    *done = kVb;
    if (IPC_VI_Init(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VI_Init failed !\n");
        return -1;
    }
    *done = kVi;
    if (IPC_ISP_ChnInit(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_ISP_ChnInit failed !\n");
        return -1;
    }
    *done = kIspChn;
    if (StartSensors(cap, video) != 0)
        return -1;
    // The test is for exactly 1, meaning sensor 0 alone: a value of 3 skips the IR cut, as do a
    // display or a depth sensor.
    if (cap.u8VoutEnable == 0 && cap.u8TOFSns == 0 && cap.u8SnsEnable == 1) {
        if (IPC_IRCUT_Init(&cap, &video) != 0) {
            IPC_LOG_ERR(VIDEO, "IPC_IRCUT_Init failed !\n");
            return -1;
        }
    }
    *done = kIrcut;
    if (IPC_PPU_Init(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_PPU_Init failed !\n");
        return -1;
    }
    *done = kPpu;
    // Has to follow IPC_PPU_Init, since lens correction and rotation reach only the normal
    // channels already started.
    if (cap.u8SnsEnable & 1u) {
        const IPC_CFG_IMAGE_S &img = video.astImage[0];
        IPC_PPU_SetDewarpAttr(0, img.u8LDC, img.u8LDCLevel, img.u8Rotate);
    }
    if ((cap.u8SnsEnable & 2u) && cap.u8TOFSns == 0) {
        const IPC_CFG_IMAGE_S &img = video.astImage[1];
        IPC_PPU_SetDewarpAttr(1, img.u8LDC, img.u8LDCLevel, img.u8Rotate);
    }
    if (IPC_VENC_Init(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VENC_Init failed !\n");
        return -1;
    }
    *done = kVenc;
    if (IPC_OSD_Init(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_OSD_Init failed !\n");
        return -1;
    }
    *done = kOsd;
    if (IPC_MASK_Init(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_MASK_Init failed !\n");
        return -1;
    }
    *done = kMask;
    if (IPC_VO_Init(&cap, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "IPC_VO_Init failed !\n");
        return -1;
    }
    *done = kVo;
    return 0;
}

}  // namespace

extern "C" int IPC_VIDEO_Init(void) {
    IPC_CFG_VIDEO_S video;
    IPC_CFG_CAPABILITY_S cap;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &video) != 0) {
        IPC_LOG_ERR(VIDEO, "Get video config failed!\n");
        return -1;
    }
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(VIDEO, "Get capability config failed!\n");
        return -1;
    }
    // Must run before Start: it corrects these local copies to the fitted sensor, and the pools
    // are sized from them.
    IPC_SENSOR_TypeCheck(&cap, &video);
    int done = -1;
    if (Start(cap, video, &done) != 0) {
        Undo(done);
        return -1;
    }
    // Registered only after all steps succeeded, so a failed start leaves no callbacks from this
    // call.
    IPC_VIDEO_RegisterRefresh();
    IPC_LOG_PRI(VIDEO, "Video module init success\n");
    return 0;
}

// Takes down every step without looking at what was started, and returns 0 in all cases.
extern "C" int IPC_VIDEO_UnInit(void) {
    Undo(kVo);
    IPC_LOG_PRI(VIDEO, "Video module uninit success\n");
    return 0;
}

extern "C" int IPC_VIDEO_Capture(int s32Sns, void *pUser, IPC_VENC_SNAP_FN pfnCallback) {
    IPC_VIDEO_FRAME_S frame;
    memset(&frame, 0, sizeof(frame));
    // The result is a byte size, so 0 means failure and there is no frame to release.
    if (IPC_PPU_GetFrame(s32Sns, kMainPpuChn, &frame) == 0) {
        IPC_LOG_ERR(VIDEO, "ppugrp(%d) ppuchn(%d) get frame error with %d\n", s32Sns, kMainPpuChn, 0);
        return -1;
    }
    int result = IPC_VENC_JpegSnap(&frame, pUser, pfnCallback);
    // Given back even when encoding failed, because stopping the channel waits for every frame
    // taken.
    IPC_PPU_ReleaseFrame(s32Sns, kMainPpuChn, &frame);
    return result;
}

extern "C" int IPC_VIDEO_DumpPpuFrame(int s32Grp, int s32Chn, void *pUser, IPC_VIDEO_DUMP_FN pfnCallback) {
    IPC_VIDEO_FRAME_S frame;
    memset(&frame, 0, sizeof(frame));
    unsigned int size = IPC_PPU_GetFrame(s32Grp, s32Chn, &frame);
    if (size == 0) {
        IPC_LOG_ERR(VIDEO, "ppugrp(%d) ppuchn(%d) dump error with %d\n", s32Grp, s32Chn, 0);
        return -1;
    }
    // One mapping from the first plane's address covers the whole frame size. The pointer is valid
    // only during the callback, and is unmapped before the frame goes back.
    void *virt = VXI_SYS_MmapCache(frame.u64PhyAddr[0], size);
    if (!virt) {
        IPC_PPU_ReleaseFrame(s32Grp, s32Chn, &frame);
        IPC_LOG_ERR(VIDEO, "VXI_SYS_Mmap failed\n");
        return -1;
    }
    // Without a callback the dump still counts as successful and returns 0.
    int result = pfnCallback ? pfnCallback(virt, size, pUser) : 0;
    VXI_SYS_Munmap(virt, size);
    IPC_PPU_ReleaseFrame(s32Grp, s32Chn, &frame);
    return result;
}

// The caller must hand each frame obtained to IPC_VIDEO_ReleasePpuFrame, or a later stop of that
// channel keeps waiting.
extern "C" unsigned int IPC_VIDEO_GetPpuFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame) {
    return IPC_PPU_GetFrame(s32Grp, s32Chn, pstFrame);
}

extern "C" int IPC_VIDEO_ReleasePpuFrame(int s32Grp, int s32Chn, IPC_VIDEO_FRAME_S *pstFrame) {
    return IPC_PPU_ReleaseFrame(s32Grp, s32Chn, pstFrame);
}

// Like the two calls below, passes its arguments on unchecked and returns the callee's result
// unchanged.
extern "C" int IPC_VIDEO_ReqIFrame(int s32Stream) {
    return IPC_VENC_ReqIFrame(s32Stream);
}

extern "C" int IPC_VIDEO_SetBoxInfo(int s32Slot, const IPC_OSD_BOX_INFO_S *pstBox) {
    return IPC_OSD_SetBoxInfo(s32Slot, pstBox);
}

extern "C" int IPC_VIDEO_SetAlarm(int s32Chn, int s32Type, int s32Ticks) {
    return IPC_OSD_SetAlarm(s32Chn, s32Type, s32Ticks);
}
