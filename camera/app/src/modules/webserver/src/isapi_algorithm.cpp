// "Algorithm": the device configuration choice (sensors, streams and scene
// checks a build enables), the analytics input size and the encoded
// picture-in-picture layer.
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_video_comm.h"
#include "isapi_ops.h"

namespace {

// Shows and changes two stored records over HTTP: the capability record, which holds the sensor,
// stream and analytics-size choice, and the picture-in-picture record. app_webs_algorithm_trans
// extracts the operation from the command and picks a handler by its name and, for the two
// settings, by the method. The handlers keep nothing between requests; state lives in the
// configuration store. A change reads the whole record, alters some fields and writes the whole
// record back, so the read has to come first or the other fields would be lost.
const int kNNTextLen = 2048;

// Shifts the wanted bit down to place 0 and masks the rest, so the result is 0 or 1: for value 6,
// position 1 gives 1 and position 0 gives 0.
int Bit(unsigned int value, int pos) {
    return static_cast<int>((value >> pos) & 1u);
}

// The DevConfig document: the capability bits and the fixed entries.
void app_webs_devconfig_choice_get(Webs *wp) {
    IPC_CFG_CAPABILITY_S cap = {};
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(WEBS, "Get CVE capability config failed!\n");
        // The document is still sent after a failed read; clearing again drops whatever the read
        // left, so the rows taken from the record show 0 while the fixed rows keep their values.
        memset(&cap, 0, sizeof cap);
    }
    // Row order is the order of the elements in the answer. Stream bits run in pairs per sensor:
    // u8StreamEnable 0x07 shows both streams of sensor 0 and the main stream of sensor 1 as 1, and
    // the sub stream of sensor 1 as 0.
    const struct {
        const char *pszName;
        int s32Value;
    } lines[] = {
        {"Sensor0Config", Bit(cap.u8SnsEnable, 0)},
        {"Sensor1Config", Bit(cap.u8SnsEnable, 1)},
        {"Sensor0MainStreamConfig", Bit(cap.u8StreamEnable, 0)},
        {"Sensor0SubStreamConfig", Bit(cap.u8StreamEnable, 1)},
        {"Sensor1MainStreamConfig", Bit(cap.u8StreamEnable, 2)},
        {"Sensor1SubStreamConfig", Bit(cap.u8StreamEnable, 3)},
        {"TofEnable", cap.u8TOFSns},
        {"PicinPicEnable", cap.u8VencPicInPic},
        {"Stitch", cap.u8Stitch},
        {"VoutConfig", Bit(cap.u8VoutEnable, 0)},
        {"FaceConfig", 1},
        {"HumanConfig", 1},
        {"CarConfig", 1},
        {"CatdogConfig", 0},
        {"FireConfig", 0},
        {"CigaretteConfig", 0},
        {"EbikeConfig", 0},
        {"HandConfig", 0},
        {"MouseConfig", 0},
        {"HeadConfig", 0},
        {"PoseConfig", 0},
        {"MoveConfig", 1},
        {"ThrowConfig", 0},
        {"CvaLightSmart", Bit(cap.u8CvaEnable, 0)},
        {"CvaPsfd", Bit(cap.u8CvaEnable, 1)},
        {"CvaLpdr", Bit(cap.u8CvaEnable, 2)},
        {"SnapRaw", 0},
        {"EthEnable", 1},
        {"WifiEnable", 0},
    };
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<DevConfig>\n");
    for (const auto &l : lines)
        websWrite(wp, "<%s>%d</%s>\n", l.pszName, l.s32Value, l.pszName);
    websWrite(wp, "</DevConfig>");
    websDone(wp);
}

// Bits of one flag byte through SetBitValue, which leaves the byte alone
// for a value other than 0 and 1.
void SetBits(unsigned char *pu8Flags, mxml_node_t *top, const char *pszName, int firstBit, int bitCount) {
    long v = 0;
    // An element missing from the body leaves the stored bits as they are.
    if (ISAPI_GetLong(top, pszName, &v) != 0)
        return;
    // SetBitValue works on an unsigned int, so the byte is widened here and narrowed afterwards.
    // With flags 0x01, first bit 2, two bits and value 1, the loop sets bits 2 and 3 and gives
    // 0x0D.
    unsigned int flags = *pu8Flags;
    for (int b = firstBit; b < firstBit + bitCount; b++)
        SetBitValue(&flags, b, static_cast<int>(v));
    *pu8Flags = static_cast<unsigned char>(flags);
}

// Written before the answer, so that a refused record is reported; a stored
// one requests the reboot, which the run loop takes up after the answer.
void app_webs_devconfig_choice_set(Webs *wp) {
    IPC_CFG_CAPABILITY_S cap = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "DevConfig");
    // One sensor element drives the sensor bit and both of its stream bits. Sensor1Config 1 sets
    // bit 1 of u8SnsEnable (0x02) and bits 2 and 3 of u8StreamEnable (0x0C); the PUT has no
    // element for a single stream.
    SetBits(&cap.u8SnsEnable, top, "Sensor0Config", 0, 1);
    SetBits(&cap.u8StreamEnable, top, "Sensor0Config", 0, 2);
    SetBits(&cap.u8SnsEnable, top, "Sensor1Config", 1, 1);
    SetBits(&cap.u8StreamEnable, top, "Sensor1Config", 2, 2);
    // The next four are read into whole bytes, unlike the bit fields around them.
    ISAPI_GetNum(top, "TofEnable", &cap.u8TOFSns);
    ISAPI_GetNum(top, "PicinPicEnable", &cap.u8VencPicInPic);
    ISAPI_GetNum(top, "StitchEnable", &cap.u8Stitch);
    ISAPI_GetNum(top, "VoutConfig", &cap.u8VoutEnable);
    SetBits(&cap.u8CvaEnable, top, "CvaLightSmart", 0, 1);
    SetBits(&cap.u8CvaEnable, top, "CvaPsfd", 1, 1);
    SetBits(&cap.u8CvaEnable, top, "CvaLpdr", 2, 1);
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/Algorithm/DevConfig");
}

// Lists the resolution behind each size code from min to max, both included.
void app_webs_nninfo_imageoptions(Webs *wp) {
    int min = 2, max = 2;  // without a schema: one entry
    if (ISAPI_OptionRange(0, IPC_CFG_PARAM_CAPABILITY, 0, "NNSize", &min, &max) == 0) {
        IPC_LOG_DBG(WEBS, "CAPABILITY_OPTION_NNSIZE max :[%d]\n", max);
        IPC_LOG_DBG(WEBS, "CAPABILITY_OPTION_NNSIZE min :[%d]\n", min);
        IPC_LOG_DBG(WEBS, "NNsizecount :[%d]\n", max - min + 1);
    }
    // The entries are collected before the answer begins; count rises only after a successful
    // append, so a full buffer ends the list early and the count leaves out the refused entry.
    char text[kNNTextLen] = "";
    size_t used = 0;
    int count = 0;
    for (int code = min; code <= max; code++) {
        unsigned int w = 0, h = 0;
        IPC_VIDEO_GetResolution(static_cast<unsigned int>(code), &w, &h);
        // Elements are numbered from 1 whatever the code is: with min 2, code 2 becomes
        // ResolutionsAvailable_1.
        if (!ISAPI_Append(text, sizeof text, &used,
                          "<ResolutionsAvailable_%d><Width>%u</Width><Height>%u</Height></ResolutionsAvailable_%d>",
                          count + 1, w, h, count + 1))
            break;
        count++;
    }
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "\n<nnsizeoption>\n%s<ResolutionsCount>%d</ResolutionsCount></nnsizeoption>", text, count);
    websDone(wp);
}

void app_webs_nninfo_nnparam_get(Webs *wp) {
    IPC_CFG_CAPABILITY_S cap;
    // cap has no initial value here, so a failed read must return before u32NNSize is used; the
    // client gets an error text under status 200.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(WEBS, "video param error\n");
        websError(wp, 200, "%s", "video param error,please check it");
        return;
    }
    unsigned int w = 0, h = 0;
    IPC_VIDEO_GetResolution(cap.u32NNSize, &w, &h);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp,
              "<nnparam><VideoResolutionWidth>%u</VideoResolutionWidth><VideoResolutionHeight>%u"
              "</VideoResolutionHeight>\n</nnparam>",
              w, h);
    websDone(wp);
}

// Takes the new input size by width alone: the store keeps a size code, not pixels, and the height
// follows from the code when it is shown again.
void app_webs_nninfo_nnparam_set(Webs *wp) {
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "NNParam");
    if (top == nullptr) {
        mxmlDelete(tree);
        return;  // not answered; the kit's request time-out ends it
    }
    IPC_CFG_CAPABILITY_S cap = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
    long width = 0;
    if (ISAPI_GetLong(top, "nnresolutionwidth", &width) == 0) {
        IPC_LOG_DBG(WEBS, "NN resolution :%ld\n", width);
        int code = ISAPI_WidthToResolution(width);
        // A negative code means the width matches no resolution; the stored size then stays, and
        // the record is still written back and answered.
        if (code >= 0)
            cap.u32NNSize = static_cast<unsigned int>(code);
    }
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/Algorithm/NNsizeParam");
}

// Flips the layer without reading a body, so sending the request twice restores the first state. A
// stored 1 becomes 0, and any other value becomes 1.
void app_webs_picinpic_change(Webs *wp) {
    IPC_CFG_PICINPIC_S pip;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC, &pip) != 0) {
        IPC_LOG_ERR(WEBS, "get video picinpic config failed!\n");
        websError(wp, 200, "%s", "video param get error,please check it");
        return;
    }
    pip.u8Layer = pip.u8Layer != 1 ? 1 : 0;
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC, &pip);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/System/MPPconfig");
}

}  // namespace

extern "C" int app_webs_algorithm_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    // The comparison is case-sensitive. For the two settings, a method other than POST or PUT runs
    // no handler and still returns 0.
    const bool post = strcmp(wp->method, "POST") == 0, put = strcmp(wp->method, "PUT") == 0;
    if (strcmp(szOp, "/DevConfigChoice") == 0) {
        IPC_LOG_DBG(WEBS, "DevConfigChoice %s\n", wp->method);
        // POST reads and PUT writes; the writer runs only when ISAPI_RequireAdmin returns 0.
        if (post)
            app_webs_devconfig_choice_get(wp);
        else if (put && ISAPI_RequireAdmin(wp) == 0)
            app_webs_devconfig_choice_set(wp);
    } else if (strcmp(szOp, "/NNsizeOption") == 0) {
        IPC_LOG_DBG(WEBS, "NNsizeOption %s\n", wp->method);
        app_webs_nninfo_imageoptions(wp);
    } else if (strcmp(szOp, "/NNsizeParam") == 0) {
        IPC_LOG_DBG(WEBS, "NNsizeParam %s\n", wp->method);
        if (post)
            app_webs_nninfo_nnparam_get(wp);
        else if (put && ISAPI_RequireAdmin(wp) == 0)
            app_webs_nninfo_nnparam_set(wp);
    } else if (strcmp(szOp, "/picinpicchange") == 0) {
        IPC_LOG_DBG(WEBS, "picinpicchange %s\n", wp->method);
        app_webs_picinpic_change(wp);
    } else {
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    }
    return 0;
}
