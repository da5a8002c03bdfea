// Person detection with passenger counting: persons drawn in OSD box slot 5,
// optional event recordings, and the in and out totals of the counting line
// shown under the clock. The web interface clears the totals from its own
// thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "ipc_dbg_log.h"
#include "ipc_orvu.h"
#include "ipc_video.h"
#include "ipc_video_osd.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"
#include "orvu_person_iva.h"
#include "rec_work.h"

namespace {

constexpr uint32_t kInW = 512, kInH = 288;
constexpr float kCfgW = 1280, kCfgH = 720; /* reference space of the counting line */
constexpr int kRecChn = 0, kRecType = 5, kRecSeconds = 10;
constexpr int kOsdChn = 0;

struct PersonState {
    bool init = false;
    void *person = nullptr;
    void *pax = nullptr;
    int32_t s32Shown = 0; /* boxes handed to slot 5 and not yet erased */
    ORVU_IMAGE_S stWork{};
    ORVU_IMAGE_S stInput{};
};

// The worker's pass, and init and deinit from a reconfiguration or a stop.
std::mutex g_mu;
PersonState g_person;

// The totals outlive the state: they survive handle rebuilds. g_flowMu makes
// a frame's read-add-store-show one step against a clear from the web
// interface, so that a clear is never undone.
std::mutex g_flowMu;
uint32_t g_u32In = 0, g_u32Out = 0;

time_t (*g_pfnNow)(void) = nullptr;

int SecondOfDay() {
    const time_t now = g_pfnNow ? g_pfnNow() : time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr)
        return -1;
    return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// A point of the reference line in whole pixels of the frame, as a fraction.
float LineFraction(int32_t v, float ref, uint32_t size) {
    return std::floor(float(v) / ref * float(size)) / float(size);
}

bool CreateHandles(const IPC_CFG_HUMAN_S &cfg, const VXI_VIDEO_FRAME_S &frame) {
    g_person.person = ORVU_PERSON_IvaInit(&cfg);
    if (g_person.person == nullptr) {
        IPC_LOG_ERR(ORVU, "qvo_iva_person_init failed\n");
        IPC_LOG_ERR(ORVU, "person load model failed\n");
        return false;
    }
    if (cfg.u8PassFlow && g_person.pax == nullptr) {
        const float line[4] = {LineFraction(cfg.stStartPoint.s32X, kCfgW, frame.u32Width),
                               LineFraction(cfg.stStartPoint.s32Y, kCfgH, frame.u32Height),
                               LineFraction(cfg.stEndPoint.s32X, kCfgW, frame.u32Width),
                               LineFraction(cfg.stEndPoint.s32Y, kCfgH, frame.u32Height)};
        // A failure leaves counting off until the handles are next rebuilt.
        g_person.pax = ORVU_PERSON_PaxInit(line);
    }
    IPC_LOG_DBG(ORVU, "orvu person iva init success\n");
    return true;
}

void Count(const IPC_CFG_HUMAN_S &cfg, const std::vector<OrvuPaxNode> &nodes) {
    uint32_t in = 0, out = 0;
    if (ORVU_PERSON_PaxDetect(g_person.pax, nodes, &in, &out) != 0) {
        IPC_LOG_ERR(ORVU, "run paxcount error\n");
        return;
    }
    std::lock_guard<std::mutex> l(g_flowMu);
    if (cfg.u8EnableClr && SecondOfDay() == int(cfg.u32ClrClock)) {
        g_u32In = g_u32Out = 0;
        IPC_OSD_SetPassengerFlow(kOsdChn, 1, 0, 0);
    }
    if (in != 0 || out != 0) {
        g_u32In += in;
        g_u32Out += out;
        IPC_OSD_SetPassengerFlow(kOsdChn, 1, g_u32In, g_u32Out);
    }
}

}  // namespace

extern "C" int ORVU_PERSON_Init(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_person.init) {
        g_person = PersonState{};
        g_person.init = true;
        IPC_LOG_DBG(ORVU, "person detect init success\n");
    }
    return 0;
}

extern "C" int ORVU_PERSON_Deinit(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_person.init)
        return 0;
    if (g_person.person != nullptr)
        ORVU_PERSON_IvaDeinit(g_person.person);
    if (g_person.pax != nullptr)
        ORVU_PERSON_PaxDeinit(g_person.pax);
    g_person.person = g_person.pax = nullptr;
    IPC_LOG_DBG(ORVU, "orvu person iva uninit success\n");
    ORVU_FreeImages(&g_person.stWork, &g_person.stInput);
    {
        std::lock_guard<std::mutex> f(g_flowMu);
        IPC_OSD_SetPassengerFlow(kOsdChn, 0, 0, 0);
    }
    g_person.init = false;
    IPC_LOG_DBG(ORVU, "person detect uninit success\n");
    return 0;
}

extern "C" int ORVU_PERSON_ClearPassengerFlow(void) {
    std::lock_guard<std::mutex> l(g_flowMu);
    g_u32In = g_u32Out = 0;
    IPC_OSD_SetPassengerFlow(kOsdChn, 0, 0, 0);
    return 0;
}

extern "C" void ORVU_PERSON_SetClock(time_t (*pfnNow)(void)) {
    g_pfnNow = pfnNow;
}

extern "C" int ORVU_PERSON_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame) {
    if (pCfg == nullptr || pstFrame == nullptr) {
        IPC_LOG_ERR(ORVU, "image is null\n");
        return -1;
    }
    const auto &cfg = *static_cast<const IPC_CFG_HUMAN_S *>(pCfg);
    std::lock_guard<std::mutex> l(g_mu);
    if (g_person.person == nullptr && !CreateHandles(cfg, *pstFrame))
        return -1;
    g_person.stInput.stFrame.u32Width = kInW;
    g_person.stInput.stFrame.u32Height = kInH;
    g_person.stInput.stFrame.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
    if (g_person.stInput.bOwn)
        g_person.stInput.stFrame.u32Stride[0] = kInW * 3;
    if (ORVU_ConvertImg(pstFrame, &g_person.stWork, &g_person.stInput) != 0) {
        IPC_LOG_ERR(ORVU, "ORVU_ConvertImg failed\n");
        return -1;
    }
    const VXI_VIDEO_FRAME_S &work = g_person.stWork.stFrame;
    const float scale = std::max(float(work.u32Width) / float(kInW), float(work.u32Height) / float(kInH));
    std::vector<OrvuPersonBox> persons;
    int ret = ORVU_PERSON_IvaDetect(g_person.person, &g_person.stInput, &g_person.stWork, scale, &persons);
    if (ret != 0) {
        IPC_LOG_ERR(ORVU, "person detect network process failed: %d\n", ret);
        return -1;
    }

    const bool counting = cfg.u8PassFlow && g_person.pax != nullptr;
    std::vector<OrvuPaxNode> nodes;
    IPC_OSD_BOX_INFO_S box;
    memset(&box, 0, sizeof(box));
    int n = 0;
    for (const OrvuPersonBox &p : persons) {
        if (cfg.u8PassFlow)
            nodes.push_back({p.s32TrackId, float(p.x / work.u32Width), float(p.y / work.u32Height),
                             float(p.w / work.u32Width), float(p.h / work.u32Height)});
        if (n >= IPC_OSD_BOX_MAX)
            continue;
        // The family reports no class: moving persons are drawn green, the others red.
        const bool moving = p.s32MoveState == 1;
        box.au32Color[n] = moving ? 0 : 255;  // red, green, blue
        box.au32AttrA[n] = moving ? 255 : 0;
        box.au32AttrB[n] = 0;
        box.af32Left[n] = float(p.x);
        box.af32Top[n] = float(p.y);
        box.af32Right[n] = float(p.x + p.w);
        box.af32Bottom[n] = float(p.y + p.h);
        n++;
    }
    if (counting)
        Count(cfg, nodes);

    box.s32Count = n;
    box.u16Width = uint16_t(work.u32Width);
    box.u16Height = uint16_t(work.u32Height);
    if (n > 0) {
        if (cfg.u8LinkRec)
            REC_WORK_CtrlEvent(kRecChn, kRecType, kRecSeconds);
        if (cfg.u8DrawRect)
            IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_PERSON, &box);
        g_person.s32Shown = 1;
    } else if (g_person.s32Shown) {
        IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_PERSON, &box);
        g_person.s32Shown = 0;
    }
    return 0;
}
