// Car and plate recognition: cars drawn in OSD box slot 6, optional event
// recordings, and for each plate that the family reports its text, a lookup
// in the plate library, a picture and a car result.
#include "orvu_car.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "ipc_dbg_log.h"
#include "ipc_video.h"
#include "ipc_video_osd.h"
#include "orvu_base.h"
#include "orvu_car_iva.h"
#include "orvu_cardb.h"
#include "orvu_framebuf.h"
#include "rec_work.h"

// Turns a frame into car boxes on screen and stored plate results. ORVU_CAR_Detect converts the
// frame into a work image and a 512 x 288 input, runs the car family on both, draws the cars found
// and passes finished plates to StorePlate, which decodes the text, looks it up, writes a picture
// and adds a result. Init has to run before the first pass, because it starts the plate library
// and the result store that StorePlate uses; Deinit stops them and frees what the passes built up
// in g_car. g_mu covers all three.
std::map<std::string, std::string> ORVU_CAR_PLATE_MAP;

namespace {

constexpr uint32_t kInW = 512, kInH = 288;
constexpr int kRecChn = 0, kRecType = 6, kRecSeconds = 10;
constexpr const char *kResultDir = "/data/car_result";

struct CarState {
    bool init = false;
    int32_t s32Shown = 0; /* boxes handed to slot 6 and not yet erased */
    void *handle = nullptr;
    ORVU_IMAGE_S stWork{};
    ORVU_IMAGE_S stInput{};
};

// The worker's pass, and init and deinit from a reconfiguration or a stop.
std::mutex g_mu;
CarState g_car;

// Globals of one source file are constructed in the order they are defined, so the map above
// already exists when this fills it.
const struct PlateMapInit {
    PlateMapInit() { ORVU_CAR_InitPlateMap(); }
} g_plateMapInit;

// One plate of the ready list: picture, lookup and result.
void StorePlate(const IPC_CFG_CAR_S &cfg, const OrvuCarNode &n) {
    char path[64];
    // The number comes from the result store's next id. The longest path, with a ten-digit id,
    // takes 41 bytes with its terminator.
    snprintf(path, sizeof(path), "%s/CarPlate_%u.jpg", kResultDir, CAR_RESULT_GetNextId());
    const std::string plate = ORVU_CAR_PlateDecode(n.as32Chars);
    const bool known = CAR_DB_Cmp(plate.c_str()) == 1;
    const OrvuRect *rect = nullptr;
    if (cfg.u8ShotMode == 0)
        rect = &n.stBox;
    else if (cfg.u8ShotMode == 1)
        rect = &n.stPlateRegion;
    // A shot mode other than 0 and 1 leaves rect null, which writes the whole work image. A failed
    // write ends here, so no result is added without its picture.
    if (ORVU_CAR_WritePicture(&g_car.stWork, rect, path) != 0) {
        IPC_LOG_ERR(ORVU, "save car picture %s failed\n", path);
        return;
    }
    // Exactly one of the two texts is non-null, which is how CAR_RESULT_Add tells a known plate
    // from a stranger.
    CAR_RESULT_Add(known ? plate.c_str() : nullptr, path, known ? nullptr : plate.c_str());
}

}  // namespace

void ORVU_CAR_InitPlateMap() {
    static const char *const kProvinces[] = {"皖", "沪", "津", "渝", "冀", "晋", "蒙", "辽", "吉", "黑",
                                             "苏", "浙", "京", "闽", "赣", "鲁", "豫", "鄂", "湘", "粤",
                                             "桂", "琼", "川", "贵", "云", "藏", "陕", "甘", "青", "宁",
                                             "新", "警", "学", "挂", "港", "澳", "领", "使", "超", "试"};
    std::map<std::string, std::string> &m = ORVU_CAR_PLATE_MAP;
    m.clear();
    m["-1"] = "";
    m["0"] = "BLANK";
    int k = 1;
    for (const char *p : kProvinces)
        m[std::to_string(k++)] = p;
    for (char c = 'A'; c <= 'Z'; c++)
        if (c != 'I' && c != 'O')
            m[std::to_string(k++)] = std::string(1, c);
    for (char c = '0'; c <= '9'; c++)
        m[std::to_string(k++)] = std::string(1, c);
    m["75"] = "O";
    m["76"] = "I";
}

std::string ORVU_CAR_PlateDecode(const int32_t chars[10]) {
    if (ORVU_CAR_PLATE_MAP.empty()) {
        IPC_LOG_ERR(ORVU, "the plate_name is invalid!\n");
        return "";
    }
    std::string plate;
    for (int i = 0; i < 10; i++) {
        if (chars[i] >= 99)
            continue;
        auto it = ORVU_CAR_PLATE_MAP.find(std::to_string(chars[i]));
        if (it == ORVU_CAR_PLATE_MAP.end())
            continue;
        std::string c = it->second;
        // Replaces single bytes, which cannot hit part of a Chinese character because its UTF-8
        // bytes are all 0x80 or above. The indices 1, 41, 76, 75, 66 thus give 皖A101.
        for (char &ch : c) {
            if (ch == 'I' || ch == 'i')
                ch = '1';
            else if (ch == 'O' || ch == 'o')
                ch = '0';
        }
        plate += c;
    }
    return plate;
}

extern "C" int ORVU_CAR_Init(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_car.init) {
        g_car = CarState{};
        CAR_DB_Start();
        CAR_RESULT_Start();
        IPC_LOG_DBG(ORVU, "car detect init success\n");
        g_car.init = true;
    }
    return 0;
}

extern "C" int ORVU_CAR_Deinit(void) {
    std::lock_guard<std::mutex> l(g_mu);
    if (!g_car.init)
        return 0;
    if (g_car.handle != nullptr)
        ORVU_CAR_IvaDeinit(g_car.handle);
    g_car.handle = nullptr;
    IPC_LOG_DBG(ORVU, "orvu car iva uninit success\n");
    CAR_RESULT_Stop();
    CAR_DB_Stop();
    ORVU_FreeImages(&g_car.stWork, &g_car.stInput);
    g_car.init = false;
    IPC_LOG_DBG(ORVU, "car detect uninit success\n");
    return 0;
}

extern "C" int ORVU_CAR_Detect(const void *pCfg, const VXI_VIDEO_FRAME_S *pstFrame) {
    if (pCfg == nullptr || pstFrame == nullptr) {
        IPC_LOG_ERR(ORVU, "image is null\n");
        return -1;
    }
    const auto &cfg = *static_cast<const IPC_CFG_CAR_S *>(pCfg);
    std::lock_guard<std::mutex> l(g_mu);
    // Created here rather than in ORVU_CAR_Init, which receives no settings; after a failure the
    // next pass tries again.
    if (g_car.handle == nullptr) {
        g_car.handle = ORVU_CAR_IvaInit(&cfg);
        if (g_car.handle == nullptr) {
            IPC_LOG_ERR(ORVU, "qvo_iva_car_init failed\n");
            IPC_LOG_ERR(ORVU, "car iva init failed\n");
            return -1;
        }
        IPC_LOG_DBG(ORVU, "orvu car iva init success\n");
    }
    g_car.stInput.stFrame.u32Width = kInW;
    g_car.stInput.stFrame.u32Height = kInH;
    g_car.stInput.stFrame.enPixelFormat = IPC_PIXEL_FORMAT_RGB_888;
    if (g_car.stInput.bOwn)
        g_car.stInput.stFrame.u32Stride[0] = kInW * 3;
    if (ORVU_ConvertImg(pstFrame, &g_car.stWork, &g_car.stInput) != 0) {
        IPC_LOG_ERR(ORVU, "ORVU_ConvertImg failed\n");
        return -1;
    }
    const VXI_VIDEO_FRAME_S &work = g_car.stWork.stFrame;
    // The larger of the two ratios: 1920 x 1080 gives 3.75 for both, while 640 x 480 gives 1.25
    // and 1.67, so 1.67 is used.
    const float scale = std::max(float(work.u32Width) / float(kInW), float(work.u32Height) / float(kInH));
    std::vector<OrvuCarNode> cars, ready;
    int ret = ORVU_CAR_IvaDetect(g_car.handle, &g_car.stInput, &g_car.stWork, scale, &cars, &ready);
    if (ret != 0) {
        IPC_LOG_ERR(ORVU, "car detect network process failue: %d\n", ret);
        return -1;
    }

    IPC_OSD_BOX_INFO_S box;
    memset(&box, 0, sizeof(box));
    int n = 0;
    for (const OrvuCarNode &c : cars) {
        // The slot holds a fixed number of boxes; further cars are not drawn, but their plates are
        // still handled below.
        if (n >= IPC_OSD_BOX_MAX)
            break;
        box.au32Color[n] = 255;  // red, green, blue
        box.au32AttrA[n] = 0;
        box.au32AttrB[n] = 0;
        box.af32Left[n] = float(c.stBox.x);
        box.af32Top[n] = float(c.stBox.y);
        box.af32Right[n] = float(c.stBox.x + c.stBox.w);
        box.af32Bottom[n] = float(c.stBox.y + c.stBox.h);
        n++;
    }
    if (cfg.u8Recognition)
        for (const OrvuCarNode &c : ready)
            if (c.s32TrackId >= 0 && c.s32HasPlate == 1)
                StorePlate(cfg, c);

    box.s32Count = n;
    box.u16Width = uint16_t(work.u32Width);
    box.u16Height = uint16_t(work.u32Height);
    if (n > 0) {
        if (cfg.u8LinkRec)
            REC_WORK_CtrlEvent(kRecChn, kRecType, kRecSeconds);
        if (cfg.u8DrawRect)
            IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_CAR, &box);
        g_car.s32Shown = 1;
    } else if (g_car.s32Shown) {
        // An empty list is sent once to erase the last boxes; later passes without cars leave the
        // slot alone.
        IPC_VIDEO_SetBoxInfo(ORVU_OSD_SLOT_CAR, &box);
        g_car.s32Shown = 0;
    }
    return 0;
}
