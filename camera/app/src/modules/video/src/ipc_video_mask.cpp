// Privacy masks: opaque cover regions on post-processing channel 2 of each
// sensor's group, so every stream fed from that channel shows them. Masks are
// placed in a 4096 x 4096 reference picture and scaled to the channel.
#include "ipc_video_mask.h"

#include "ipc_dbg_log.h"
#include "ipc_video_ppu.h"
#include "vxi_rgn.h"

#include <cstring>

namespace {

// Configured entries become regions in the driver, and a created flag per entry records which of
// them exist. IPC_MASK_Init copies the entries, assigns the handles and has IPC_MASK_Start create
// the regions; IPC_MASK_SetCfg then holds a new configuration against the flags to create, move or
// remove. The flag decides which driver calls are made, so it changes only after the driver has
// done its part. Nothing locks g_mask, so calls must not overlap.
constexpr int kSnsNum = 2;
constexpr int kMaskNum = IPC_CFG_MASK_AREA_NUM;
constexpr int kPpuChn = 2;
// Handles run upward from here, kMaskNum per sensor that is set up; sensor 1 starts at 64 itself
// when sensor 0 is not enabled. Other users of regions must stay out of this range.
constexpr int kFirstHandle = 64;
constexpr unsigned kRef = 4096;
constexpr uint32_t kCreateColor = 0xFF00FF;
constexpr uint32_t kPixelFormat = 11;

struct MaskSns {
    bool setUp = false;
    int grp = 0;
    int chn = kPpuChn;
    bool created[kMaskNum] = {};
    int handle[kMaskNum] = {};
    IPC_CFG_MASK_AREA_S area[kMaskNum] = {};
};

struct MaskState {
    bool init = false;
    MaskSns sns[kSnsNum];
};

MaskState g_mask;

VXI_CHN_S Target(const MaskSns &m) {
    return VXI_CHN_S{VXI_ID_PPU, m.grp, m.chn};
}

bool CheckArgs(int s, int i) {
    if (i < 0 || i >= kMaskNum) {
        IPC_LOG_ERR(VIDEO, "mask index error\n");
        return false;
    }
    if (s < 0 || s >= kSnsNum) {
        IPC_LOG_ERR(VIDEO, "chn (%d) is error\n", s);
        return false;
    }
    return true;
}

unsigned EvenUp(unsigned v) {
    // Rounds up to an even number: 135 becomes 136, and 136 stays.
    return (v + 1) / 2 * 2;
}

// The display attributes of an entry on a channel of w x h.
VXI_RGN_CHN_ATTR_S Place(const IPC_CFG_MASK_AREA_S &a, unsigned w, unsigned h) {
    // Zeroed first, so members that are not set here hold a fixed value when SetDisplayAttr
    // compares the whole structure.
    VXI_RGN_CHN_ATTR_S attr{};
    attr.bShow = 1;
    attr.enType = VXI_RGN_COVER;
    // On a 1920 x 1080 channel an entry at 1024, 1024 of size 500 x 512 lands at 480, 270. Its
    // width scales to 234 and goes up to 240, the next multiple of 8; its height scales to 135 and
    // goes up to 136.
    unsigned x = EvenUp(a.u16X * w / kRef);
    unsigned y = EvenUp(a.u16Y * h / kRef);
    unsigned cw = (a.u16Width * w / kRef + 7) / 8 * 8;
    unsigned ch = EvenUp(a.u16Height * h / kRef);
    attr.unAttr.stCover.u32Color = 0;
    attr.unAttr.stCover.s32X = static_cast<int32_t>(x);
    attr.unAttr.stCover.s32Y = static_cast<int32_t>(y);
    // A small entry can scale to 0, such as width 1 on a 1920 channel; 2 keeps the region from
    // being empty.
    attr.unAttr.stCover.u32Width = cw ? cw : 2;
    attr.unAttr.stCover.u32Height = ch ? ch : 2;
    return attr;
}

// Display attributes of an entry on the sensor's channel; false when its size
// cannot be read.
bool PlaceOnChn(const MaskSns &m, const IPC_CFG_MASK_AREA_S &a, VXI_RGN_CHN_ATTR_S *attr) {
    unsigned w = 0, h = 0;
    // The size is read for each placement and not kept, so a changed channel size takes effect the
    // next time a mask is placed.
    if (IPC_PPU_GetChnSize(m.grp, m.chn, &w, &h) != 0 || w == 0 || h == 0) {
        IPC_LOG_ERR(VIDEO, "ppugrp(%d) ppuchn(%d) get size failed\n", m.grp, m.chn);
        return false;
    }
    *attr = Place(a, w, h);
    return true;
}

int CreateRgn(int s, int i, const IPC_CFG_MASK_AREA_S *a) {
    if (!CheckArgs(s, i))
        return -1;
    MaskSns &m = g_mask.sns[s];
    // A channel that is not running gets no region, and this is no error: IPC_MASK_Start can be
    // called again once it runs.
    if (IPC_PPU_GetChnStatus(m.grp, m.chn) != 1)
        return 0;
    if (m.created[i]) {
        IPC_LOG_DBG(VIDEO, "mask already create\n");
        return 0;
    }
    if (!a || a->u16Width == 0 || a->u16Height == 0)
        return -1;
    VXI_RGN_CHN_ATTR_S disp;
    // Worked out before the region exists, so a failed size read leaves nothing to release.
    if (!PlaceOnChn(m, *a, &disp))
        return -1;
    VXI_RGN_ATTR_S attr{};
    attr.enType = VXI_RGN_COVER;
    attr.enPixelFormat = kPixelFormat;
    attr.u32BgColor = kCreateColor;
    const int hdl = m.handle[i];
    if (int32_t ret = VXI_RGN_Create(hdl, &attr)) {
        IPC_LOG_ERR(VIDEO, "VXI_RGN_Create Hdl %d failed with %#x\n", hdl, ret);
        return -1;
    }
    VXI_CHN_S chn = Target(m);
    if (int32_t ret = VXI_RGN_AttachToChn(hdl, &chn, &disp)) {
        IPC_LOG_ERR(VIDEO, "VXI_RGN_AttachToChn Hdl %d failed with %#x\n", hdl, ret);
        // Gives the handle back, so that a later attempt can create the region under the same
        // number.
        VXI_RGN_Destroy(hdl);
        return -1;
    }
    m.created[i] = true;
    IPC_LOG_DBG(VIDEO, "Create mask %d success\n", i);
    return 0;
}

int SetDisplayAttr(int s, int i, const IPC_CFG_MASK_AREA_S *a) {
    if (!CheckArgs(s, i))
        return -1;
    MaskSns &m = g_mask.sns[s];
    if (!m.created[i]) {
        IPC_LOG_DBG(VIDEO, "mask not create\n");
        return 0;
    }
    if (!a || a->u16Width == 0 || a->u16Height == 0)
        return -1;
    const int hdl = m.handle[i];
    VXI_CHN_S chn = Target(m);
    VXI_RGN_CHN_ATTR_S cur{};
    if (int32_t ret = VXI_RGN_GetDisplayAttr(hdl, &chn, &cur)) {
        IPC_LOG_ERR(VIDEO, "VXI_RGN_GetDisplayAttr Hdl %d failed with %#x\n", hdl, ret);
        return -1;
    }
    VXI_RGN_CHN_ATTR_S nw;
    if (!PlaceOnChn(m, *a, &nw))
        return -1;
    // The comparison is with what the driver reports, so an unchanged mask causes no write.
    if (memcmp(&cur, &nw, sizeof nw) == 0)
        return 0;
    if (int32_t ret = VXI_RGN_SetDisplayAttr(hdl, &chn, &nw)) {
        IPC_LOG_ERR(VIDEO, "VXI_RGN_SetDisplayAttr Hdl %d failed with %#x\n", hdl, ret);
        return -1;
    }
    IPC_LOG_DBG(VIDEO, "Setdisplay mask %d success\n", i);
    return 0;
}

int DestroyRgn(int s, int i) {
    if (!CheckArgs(s, i))
        return -1;
    MaskSns &m = g_mask.sns[s];
    if (!m.created[i]) {
        IPC_LOG_DBG(VIDEO, "mask not create\n");
        return 0;
    }
    const int hdl = m.handle[i];
    VXI_CHN_S chn = Target(m);
    // Detach comes before destroy. If either fails, created stays true and the region still counts
    // as present.
    if (int32_t ret = VXI_RGN_DetachFromChn(hdl, &chn)) {
        IPC_LOG_ERR(VIDEO, "VXI_RGN_DetachFromChn Hdl %d failed with %#x\n", hdl, ret);
        return -1;
    }
    if (int32_t ret = VXI_RGN_Destroy(hdl)) {
        IPC_LOG_ERR(VIDEO, "VXI_RGN_Destroy Hdl %d failed with %#x\n", hdl, ret);
        return -1;
    }
    m.created[i] = false;
    IPC_LOG_DBG(VIDEO, "Destroy mask %d success\n", i);
    return 0;
}

void SetUp(int s, const IPC_CFG_MASK_S &cfg, int firstHandle) {
    MaskSns &m = g_mask.sns[s];
    // Forgets the created flags and handles, so no region of this sensor may exist at this point.
    m = MaskSns{};
    // Copies the size of the local array, so the configuration must hold kMaskNum entries of the
    // same type.
    memcpy(m.area, cfg.astPrivacyMask, sizeof m.area);
    m.grp = s;
    m.chn = kPpuChn;
    for (int i = 0; i < kMaskNum; i++)
        m.handle[i] = firstHandle + i;
    m.setUp = true;
}

}  // namespace

extern "C" int IPC_MASK_Init(const IPC_CFG_CAPABILITY_S *pstCapability, const IPC_CFG_VIDEO_S *pstVideoCfg) {
    if (!pstCapability || !pstVideoCfg)
        return -1;
    if (g_mask.init) {
        IPC_LOG_WRN(VIDEO, "Mask is initialized !\n");
        return 0;
    }
    g_mask = MaskState{};
    int next = kFirstHandle;
    if (pstCapability->u8SnsEnable & 1) {
        SetUp(0, pstVideoCfg->astMask[0], next);
        next += kMaskNum;
    }
    if ((pstCapability->u8SnsEnable & 2) && !pstCapability->u8TOFSns)
        SetUp(1, pstVideoCfg->astMask[1], next);
    for (int s = 0; s < kSnsNum; s++) {
        if (g_mask.sns[s].setUp && IPC_MASK_Start(s) != 0) {
            IPC_LOG_ERR(VIDEO, "Mask start failed !\n");
            // Includes sensor s itself: IPC_MASK_Start goes on after a failed entry and may have
            // created others.
            for (int k = 0; k <= s; k++)
                IPC_MASK_Stop(k);
            g_mask = MaskState{};
            return -1;
        }
    }
    g_mask.init = true;
    IPC_LOG_PRI(VIDEO, "Mask init success\n");
    return 0;
}

extern "C" void IPC_MASK_UnInit(void) {
    if (!g_mask.init) {
        IPC_LOG_WRN(VIDEO, "Mask is not init !\n");
        return;
    }
    for (int s = 0; s < kSnsNum; s++) {
        if (!g_mask.sns[s].setUp)
            continue;
        // Must run while setUp is still true, because IPC_MASK_Stop skips a sensor that is not set
        // up and its regions would remain.
        IPC_MASK_Stop(s);
        g_mask.sns[s].setUp = false;
    }
    g_mask.init = false;
    IPC_LOG_PRI(VIDEO, "Mask uninit success\n");
}

extern "C" int IPC_MASK_SetCfg(int s32Sns, const IPC_CFG_MASK_S *pstMask) {
    if (s32Sns < 0 || s32Sns >= kSnsNum || !g_mask.sns[s32Sns].setUp || !pstMask)
        return -1;
    MaskSns &m = g_mask.sns[s32Sns];
    int ret = 0;
    for (int i = 0; i < kMaskNum; i++) {
        const IPC_CFG_MASK_AREA_S &a = pstMask->astPrivacyMask[i];
        // An enabled entry is moved if its region exists and created if not; a disabled one is
        // removed if it exists. The results are combined with OR, so one -1 survives later zeros
        // while the other entries are still handled.
        if (a.u8Enable && m.created[i])
            ret |= SetDisplayAttr(s32Sns, i, &a);
        else if (a.u8Enable)
            ret |= CreateRgn(s32Sns, i, &a);
        else if (m.created[i])
            ret |= DestroyRgn(s32Sns, i);
    }
    // Kept only if everything worked; otherwise the next IPC_MASK_Start uses the earlier entries.
    // With the channel off CreateRgn returns 0, so the new entries are stored and appear at a
    // later start.
    if (ret == 0)
        memcpy(m.area, pstMask->astPrivacyMask, sizeof m.area);
    return ret;
}

extern "C" int IPC_MASK_Start(int s32Sns) {
    if (s32Sns < 0 || s32Sns >= kSnsNum)
        return -1;
    MaskSns &m = g_mask.sns[s32Sns];
    if (!m.setUp)
        return 0;
    int ret = 0;
    // CreateRgn returns 0 for a region that exists, so a repeated start adds just the missing
    // ones.
    for (int i = 0; i < kMaskNum; i++)
        if (m.area[i].u8Enable)
            ret |= CreateRgn(s32Sns, i, &m.area[i]);
    return ret ? -1 : 0;
}

extern "C" int IPC_MASK_Stop(int s32Sns) {
    if (s32Sns < 0 || s32Sns >= kSnsNum)
        return -1;
    MaskSns &m = g_mask.sns[s32Sns];
    if (!m.setUp)
        return 0;
    int ret = 0;
    // Covers disabled entries too, since DestroyRgn returns 0 where nothing was created. The
    // stored areas stay, so IPC_MASK_Start can bring the masks back.
    for (int i = 0; i < kMaskNum; i++)
        ret |= DestroyRgn(s32Sns, i);
    return ret ? -1 : 0;
}

// Ignores u8Enable and does not store the area. After a stop, IPC_MASK_Start restores the
// configured entries and not a region made here.
extern "C" int IPC_MASK_CreateRgn(int s32Sns, int s32Index, const IPC_CFG_MASK_AREA_S *pstArea) {
    return CreateRgn(s32Sns, s32Index, pstArea);
}

extern "C" int IPC_MASK_SetDisplayAttr(int s32Sns, int s32Index, const IPC_CFG_MASK_AREA_S *pstArea) {
    return SetDisplayAttr(s32Sns, s32Index, pstArea);
}

// The stored entry is kept, so the next IPC_MASK_Start creates the region again if that entry is
// enabled.
extern "C" int IPC_MASK_DestroyRgn(int s32Sns, int s32Index) {
    return DestroyRgn(s32Sns, s32Index);
}
