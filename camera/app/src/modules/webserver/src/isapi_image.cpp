// "Preview" "/ImageConfig": the picture settings of sensor 0 under the web
// page's names; the store's image refresh applies a change.
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "isapi_ops.h"

namespace {

// Exposure time in microseconds of each shutter index.
const unsigned int kShutter[] = {40000, 33333, 20000, 16667, 10000, 8333, 4000, 2000, 1000, 500, 250, 100, 33, 10};
// Follows the table's size, so a new time extends both the search in the GET and the index check
// in the PUT. The page exchanges indexes, so a time inserted in the middle would change the
// meaning of those after it.
const int kShutterNum = sizeof kShutter / sizeof kShutter[0];

// How a value is treated: Plain is copied, Shutter is turned between microseconds and index, Wdr
// is shown and accepted just when offered, and Blc is shown but not taken from a PUT.
enum class Kind { Plain, Shutter, Wdr, Blc };

// One element of the page: its group, name (PUT name where it differs) and field.
struct Item {
    // Rows of one group must stand together, because the GET opens a new element whenever the
    // group changes.
    const char *pszGroup;
    const char *pszName;
    // nullptr when both directions use pszName.
    const char *pszPutName;
    const char *pszLog;
    // Exactly one of the two member pointers is set in each row. The handlers test pu8 and
    // otherwise go through pu32, so a row must not leave both empty.
    unsigned char IPC_CFG_IMAGE_S::*pu8;
    unsigned int IPC_CFG_IMAGE_S::*pu32;
    Kind enKind;
};

// Both directions walk this table, so a row is all a new plain setting needs, and its place sets
// its position in the answer.
const Item kItems[] = {
    {"color", "huelevel", nullptr, "Hue level", &IPC_CFG_IMAGE_S::u8Hue, nullptr, Kind::Plain},
    {"color", "brightnesslevel", nullptr, "Brightness level", &IPC_CFG_IMAGE_S::u8Brightness, nullptr, Kind::Plain},
    {"color", "contrastlevel", nullptr, "Contrast level", &IPC_CFG_IMAGE_S::u8Contrast, nullptr, Kind::Plain},
    {"color", "saturationlevel", nullptr, "Saturation level", &IPC_CFG_IMAGE_S::u8Saturation, nullptr, Kind::Plain},
    {"color", "sharpness", nullptr, "Sharpness", &IPC_CFG_IMAGE_S::u8Sharpen, nullptr, Kind::Plain},
    {"imageflip", "mirror", nullptr, "mirror", &IPC_CFG_IMAGE_S::u8Mirror, nullptr, Kind::Plain},
    {"imageflip", "turn", nullptr, "turn", &IPC_CFG_IMAGE_S::u8Flip, nullptr, Kind::Plain},
    {"imageflip", "rotate", nullptr, "rotate", &IPC_CFG_IMAGE_S::u8Rotate, nullptr, Kind::Plain},
    {"noisereduce", "noisereducemode", nullptr, "noisereducemode", &IPC_CFG_IMAGE_S::u83DDenoise, nullptr,
     Kind::Plain},
    {"antiflash", "antiflashmode", nullptr, "antiflashmode", &IPC_CFG_IMAGE_S::u8LDC, nullptr, Kind::Plain},
    {"antiflash", "antiflashlevel", nullptr, "antiflashlevel", &IPC_CFG_IMAGE_S::u8LDCLevel, nullptr, Kind::Plain},
    {"wdr", "wdrenable", "wdrmode", "wdrmode", &IPC_CFG_IMAGE_S::u8WDR, nullptr, Kind::Wdr},
    {"exposure", "exposuremode", nullptr, "exposuremode", &IPC_CFG_IMAGE_S::u8ExpMode, nullptr, Kind::Plain},
    {"exposure", "shutter", nullptr, "shutter", nullptr, &IPC_CFG_IMAGE_S::u32MExpTime, Kind::Shutter},
    {"antiflicker", "antiflickermode", nullptr, "antiflickermode", &IPC_CFG_IMAGE_S::u8AntiFlicker, nullptr,
     Kind::Plain},
    {"blc", "blcmode", nullptr, "blcmode", &IPC_CFG_IMAGE_S::u8HLC, nullptr, Kind::Blc},
    {"hlc", "hlclevel", nullptr, "hlclevel", &IPC_CFG_IMAGE_S::u8HLCLevel, nullptr, Kind::Plain},
    {"ircutfilter", "fullcolor", nullptr, "fullcolor", &IPC_CFG_IMAGE_S::u8FullColor, nullptr, Kind::Plain},
    {"ircutfilter", "ircutfiltermode", nullptr, "ircutfiltermode", nullptr, &IPC_CFG_IMAGE_S::u32Ircut, Kind::Plain},
    {"ircutfilter", "begintime", nullptr, "begintime", nullptr, &IPC_CFG_IMAGE_S::u32NightToDay, Kind::Plain},
    {"ircutfilter", "endtime", nullptr, "endtime", nullptr, &IPC_CFG_IMAGE_S::u32DayToNight, Kind::Plain},
};

struct Records {
    // Held whole, so fields without a row in kItems go back unchanged on a PUT.
    IPC_CFG_IMAGE_S stImage;
    bool bWdr;  // offered: one enabled sensor, sensor 0 an IMX307
};

// The three reads; false after the error answer.
bool Read(Webs *wp, Records *r) {
    static IPC_CFG_VIDEO_S video;  // large: not on the web thread's stack
    IPC_CFG_VIN_S vin;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &r->stImage) != 0) {
        IPC_LOG_ERR(WEBS, "get PARAM_VIDEO_ID_IMAGE config failed!\n");
        websError(wp, 200, "%s", "record param get error,please check it");
        return false;
    }
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VIN, &vin) != 0) {
        IPC_LOG_ERR(WEBS, "get PARAM_VIDEO_ID_VIN config failed!\n");
        websError(wp, 200, "%s", "record param get error,please check it");
        return false;
    }
    // Read for s32SnsNum alone; the sensor type comes from the record before it.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &video) != 0) {
        IPC_LOG_ERR(WEBS, "get video all config failed!\n");
        websError(wp, 200, "%s", "video param get error,please check it");
        return false;
    }
    // The bound keeps the comparison inside a field that lacks a NUL. In a field longer than the
    // name the terminator is compared too, so a longer type with the same beginning does not
    // match.
    r->bWdr = video.s32SnsNum == 1 && strncmp(vin.szSnsType, "IMX307", sizeof vin.szSnsType) == 0;
    return true;
}

}  // namespace

extern "C" int app_webs_exposuretime2shutter(unsigned int u32ExpTime) {
    // The match is exact: 16667 gives 3, while 16666 gives -1.
    for (int i = 0; i < kShutterNum; i++)
        if (kShutter[i] == u32ExpTime)
            return i;
    IPC_LOG_WRN(WEBS, "exptime has no option! exptime:%u\n", u32ExpTime);
    return -1;
}

namespace {

void app_webs_ispinfo_get(Webs *wp) {
    IPC_LOG_DBG(WEBS, "isp info POST\n");
    Records r;
    if (!Read(wp, &r))
        return;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<ImageChannel>\n");
    const char *group = nullptr;
    for (const Item &it : kItems) {
        // A change of group closes the open element, if there is one, and opens the next.
        if (group == nullptr || strcmp(group, it.pszGroup) != 0) {
            if (group != nullptr)
                websWrite(wp, "</%s>", group);
            group = it.pszGroup;
            websWrite(wp, "<%s>%s", group, strcmp(group, "color") == 0 ? "\n" : "");
        }
        unsigned int v = it.pu8 != nullptr ? r.stImage.*it.pu8 : r.stImage.*it.pu32;
        if (it.enKind == Kind::Shutter) {
            int index = app_webs_exposuretime2shutter(v);
            // 99 stands for a stored time that is not in the table.
            v = index < 0 ? 99 : static_cast<unsigned int>(index);
        } else if (it.enKind == Kind::Wdr && !r.bWdr) {
            // 255 replaces the stored value when the setting is not offered; the PUT skips the row
            // in the same case.
            v = 255;
        }
        websWrite(wp, "<%s>%u</%s>\n", it.pszName, v, it.pszName);
    }
    // The loop closes a group when the next one begins, so the last is left to close here. The
    // table is not empty, so group is set.
    websWrite(wp, "</%s></ImageChannel>", group);
    websDone(wp);
}

void app_webs_ispinfo_set(Webs *wp) {
    Records r;
    // Read has already answered on failure, and no tree exists yet.
    if (!Read(wp, &r))
        return;
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *channel = ISAPI_Find(tree, "ImageChannel");
    for (const Item &it : kItems) {
        if (it.enKind == Kind::Blc || (it.enKind == Kind::Wdr && !r.bWdr))
            continue;
        long v = 0;
        // An absent element keeps the stored value. The wdr row is the one with a different name
        // here, wdrmode instead of wdrenable.
        if (ISAPI_GetLong(ISAPI_Find(channel, it.pszGroup), it.pszPutName ? it.pszPutName : it.pszName, &v) != 0)
            continue;
        IPC_LOG_DBG(WEBS, "%s:%ld\n", it.pszLog, v);
        if (it.enKind == Kind::Shutter) {
            // Index 4, for example, stores 10000 microseconds.
            if (v >= 0 && v < kShutterNum)  // another index keeps the time
                r.stImage.u32MExpTime = kShutter[v];
        } else if (it.pu8 != nullptr) {
            // The value is cut to the byte the field holds: 300 would be stored as 44.
            r.stImage.*it.pu8 = static_cast<unsigned char>(v);
        } else {
            r.stImage.*it.pu32 = static_cast<unsigned int>(v);
        }
    }
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_IMAGE, &r.stImage);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/Preview/ImageConfig");
    IPC_LOG_DBG(WEBS, "isp info PUT\n");
}

}  // namespace

extern "C" int app_webs_isp_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, "/ImageConfig") != 0)
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    // POST is the reading request here and PUT the writing one.
    if (strcmp(wp->method, "POST") == 0)
        app_webs_ispinfo_get(wp);
    else if (strcmp(wp->method, "PUT") == 0)
        app_webs_ispinfo_set(wp);
    return 0;
}
