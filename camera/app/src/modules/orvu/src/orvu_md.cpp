// Motion detection: moving areas inside the configured rectangle, drawn in
// OSD box slot 15, optionally starting an event recording.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "ipc_dbg_log.h"
#include "ipc_video.h"
#include "ipc_video_osd.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"
#include "orvu_md_iva.h"
#include "rec_work.h"

namespace {

constexpr uint32_t kInW = 512, kInH = 288;
constexpr int kRecChn = 0, kRecType = 15, kRecSeconds = 10;

struct MdState {
    bool init = false;
    int32_t s32Shown = 0; /* boxes handed to slot 15 and not yet erased */
    void *handle = nullptr;
    uint32_t u32HandleW = 0, u32HandleH = 0; /* frame size the handle's region was scaled for */
    ORVU_IMAGE_S stWork{};
    ORVU_IMAGE_S stInput{};
};

// Only the motion worker and, with it stopped or locked out, the
// reconfiguration touch the state; the mutex keeps deinit from a stop and a
// pass apart all the same.
std::mutex g_mu;
MdState g_md;

float Scale(uint32_t w, uint32_t h) {
    return std::max(float(w) / float(kInW), float(h) / float(kInH));
}

void DropHandle() {
    if (g_md.handle != nullptr) {
        ORVU_MD_IvaDeinit(g_md.handle);
        g_md.handle = nullptr;
        IPC_LOG_DBG(ORVU, "motion iva deinit success\n");
    }
}

}  // namespace

extern "C" int ORVU_MD_Init(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_md.init) {
        g_md = MdState{};
        g_md.init = true;
        IPC_LOG_DBG(ORVU, "motion detect init success\n");
    }
    return 0;
}

extern "C" int ORVU_MD_Deinit(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (g_md.init) {
        DropHandle();
        ORVU_FreeImages(&g_md.stWork, &g_md.stInput);
        g_md.init = false;
        IPC_LOG_DBG(ORVU, "motion detect deinit success\n");
    }
    return 0;
}

extern "C" int ORVU_MD_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame) {
    if (pCfg == nullptr || pstFrame == nullptr) {
        IPC_LOG_ERR(ORVU, "image is null\n");
        return -1;
    }
    const auto &cfg = *static_cast<const IPC_CFG_MOVE_S *>(pCfg);
    std::lock_guard<std::mutex> l(g_mu);
    // The region is scaled to the frame: a new frame size needs a new handle.
    if (g_md.handle != nullptr &&
        (g_md.u32HandleW != pstFrame->u32Width || g_md.u32HandleH != pstFrame->u32Height))
        DropHandle();
    if (g_md.handle == nullptr) {
        g_md.handle = ORVU_MD_IvaInit(&cfg, Scale(pstFrame->u32Width, pstFrame->u32Height));
        if (g_md.handle == nullptr) {
            IPC_LOG_ERR(ORVU, "move iva init failed\n");
            return -1;
        }
        g_md.u32HandleW = pstFrame->u32Width;
        g_md.u32HandleH = pstFrame->u32Height;
        IPC_LOG_DBG(ORVU, "motion iva init success\n");
    }
    g_md.stInput.stFrame.u32Width = kInW;
    g_md.stInput.stFrame.u32Height = kInH;
    g_md.stInput.stFrame.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
    if (g_md.stInput.bOwn)
        g_md.stInput.stFrame.u32Stride[0] = kInW * 3;
    if (ORVU_ConvertImg(pstFrame, &g_md.stWork, &g_md.stInput) != 0) {
        IPC_LOG_ERR(ORVU, "ORVU_ConvertImg failed\n");
        return -1;
    }
    const VXI_VIDEO_FRAME_S &work = g_md.stWork.stFrame;
    OrvuMdRect rects[IPC_OSD_BOX_MAX];
    int found = ORVU_MD_IvaDetect(g_md.handle, &g_md.stInput, &g_md.stWork,
                                  Scale(work.u32Width, work.u32Height), rects, IPC_OSD_BOX_MAX);
    if (found < 0) {
        IPC_LOG_ERR(ORVU, "The qvo iva move detect fail\n");
        return -1;
    }
    IPC_OSD_BOX_INFO_S box;
    memset(&box, 0, sizeof(box));
    const int n = std::min(found, IPC_OSD_BOX_MAX);
    for (int j = 0; j < n; j++) {
        box.au32Color[j] = 0;  // red, green, blue
        box.au32AttrA[j] = 255;
        box.au32AttrB[j] = 0;
        box.af32Left[j] = float(rects[j].x);
        box.af32Top[j] = float(rects[j].y);
        box.af32Right[j] = float(rects[j].x + rects[j].w);
        box.af32Bottom[j] = float(rects[j].y + rects[j].h);
    }
    box.s32Count = n;
    box.u16Width = uint16_t(work.u32Width);
    box.u16Height = uint16_t(work.u32Height);
    if (n > 0) {
        if (cfg.u8LinkRec)
            REC_WORK_CtrlEvent(kRecChn, kRecType, kRecSeconds);
        if (cfg.u8DrawRect)
            IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_MOVE, &box);
        g_md.s32Shown = 1;
    } else if (g_md.s32Shown) {
        IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_MOVE, &box);
        g_md.s32Shown = 0;
    }
    return 0;
}
