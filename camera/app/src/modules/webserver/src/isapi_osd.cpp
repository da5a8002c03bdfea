// "OSD" (the on-screen items of sensor 0) and "PrivacyMask" (its four
// masks); the video module draws both into the pictures.
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "isapi_ops.h"

namespace {

// Item 0 is the channel name, 1 the time, 2 the frame rate, and the last, 7, carries the reverse
// switch. The getter and the setter both branch on these numbers, so they have to change together.
const int kOsdItems = 8;
const int kFirstText = 3;  // items 3 to 6: the free texts

void app_webs_osdinfo_osdparam_get(Webs *wp) {
    IPC_CFG_OSD_S osd = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<OSDInfo> \n");
    for (int n = 0; n < kOsdItems; n++) {
        websWrite(wp, "<OSDParam_%d>\n<OSDType>%d</OSDType>\n<Position>\n", n, n);
        if (n == 0) {
            // The text of item 0 is a constant in the answer; only its switch and point come from
            // the record.
            websWrite(wp, "<Enabled>%u</Enabled>\n<OSDText>cam00</OSDText>\n<X>%d</X>\n<Y>%d</Y>\n", osd.u32ChnEnable,
                      osd.stChnPoint.s32X, osd.stChnPoint.s32Y);
        } else if (n == 1) {
            websWrite(wp, "<Enabled>%u</Enabled>\n<DateFormat>%u</DateFormat>\n<X>%d</X>\n<Y>%d</Y>\n",
                      osd.u32TimeEnable, osd.u32TimeFormat, osd.stTimePoint.s32X, osd.stTimePoint.s32Y);
        } else if (n == 2) {
            // The frame rate has no point of its own here: it reports that of the time, and the
            // setter accordingly reads no position for item 2.
            websWrite(wp, "<Enabled>%u</Enabled>\n<X>%d</X>\n<Y>%d</Y>\n", osd.u32BrFrEnable, osd.stTimePoint.s32X,
                      osd.stTimePoint.s32Y);
        } else if (n < kFirstText + IPC_CFG_OSD_TEXT_NUM) {
            int t = n - kFirstText;
            char text[IPC_CFG_OSD_TEXT_LEN * 6];
            char raw[IPC_CFG_OSD_TEXT_LEN];
            // The precision stops the read at one less than the field size, so a stored line
            // without a terminator is not read past its end, and raw is always terminated before
            // it is escaped.
            snprintf(raw, sizeof raw, "%.*s", IPC_CFG_OSD_TEXT_LEN - 1, osd.aszTextStr[t]);
            ISAPI_XmlEscape(raw, text, sizeof text);
            // The switches of the free texts share one word, bit t for text t. With a value of 5,
            // items 3 and 5 answer 1 and items 4 and 6 answer 0.
            websWrite(wp, "<Enabled>%u</Enabled>\n<OSDText>%s</OSDText>\n<X>%d</X>\n<Y>%d</Y>\n",
                      (osd.u32TextEnable >> t) & 1u, text, osd.astTextPoint[t].s32X, osd.astTextPoint[t].s32Y);
        } else {
            websWrite(wp, "<Enabled>%u</Enabled>\n", osd.u16Reverse);
        }
        websWrite(wp, "</Position>\n</OSDParam_%d>\n", n);
    }
    websWrite(wp, "</OSDInfo>");
    websDone(wp);
}

// "x" and "y" of a position into a point.
void ReadPoint(mxml_node_t *pos, IPC_CFG_POINT_S *point, const char *pszWhat) {
    if (ISAPI_GetNum(pos, "x", &point->s32X) == 0)
        IPC_LOG_DBG(WEBS, "%s X pos:%d\n", pszWhat, point->s32X);
    if (ISAPI_GetNum(pos, "y", &point->s32Y) == 0)
        IPC_LOG_DBG(WEBS, "%s Y pos:%d\n", pszWhat, point->s32Y);
}

// Starts from the stored record because the whole of it is written back; a body that carries only
// some switches and points would otherwise zero the rest. The free texts are the exception, as
// noted in the loop.
void app_webs_osdinfo_osdparam_set(Webs *wp) {
    IPC_CFG_OSD_S osd = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd);
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *info = ISAPI_Find(tree, "OSDInfo");
    for (int n = 0; n < kOsdItems; n++) {
        char name[16];
        snprintf(name, sizeof name, "osdparam_%d", n);
        // A missing item is not treated as an error; the loop carries on with the next one.
        mxml_node_t *pos = ISAPI_Find(ISAPI_Find(info, name), "position");
        if (n == 0) {
            if (ISAPI_GetNum(pos, "enabled", &osd.u32ChnEnable) == 0)
                IPC_LOG_DBG(WEBS, "chn enable:%u\n", osd.u32ChnEnable);
            ReadPoint(pos, &osd.stChnPoint, "chn");
        } else if (n == 1) {
            if (ISAPI_GetNum(pos, "enabled", &osd.u32TimeEnable) == 0)
                IPC_LOG_DBG(WEBS, "time enable:%u\n", osd.u32TimeEnable);
            ReadPoint(pos, &osd.stTimePoint, "time");
        } else if (n == 2) {
            if (ISAPI_GetNum(pos, "enabled", &osd.u32BrFrEnable) == 0)
                IPC_LOG_DBG(WEBS, "fps enable:%u\n", osd.u32BrFrEnable);
        } else if (n < kFirstText + IPC_CFG_OSD_TEXT_NUM) {
            int t = n - kFirstText;
            // An absent text empties the line, even when the whole item is absent.
            if (ISAPI_GetText(pos, "osdtext", osd.aszTextStr[t], IPC_CFG_OSD_TEXT_LEN) != 0)
                osd.aszTextStr[t][0] = '\0';
            IPC_LOG_DBG(WEBS, "text osdtext:%s\n", osd.aszTextStr[t]);
            // The switch goes through a local number because its place is a single bit of
            // u32TextEnable, not a field that ISAPI_GetNum could fill.
            long enable = 0;
            if (ISAPI_GetLong(pos, "enabled", &enable) == 0) {
                SetBitValue(&osd.u32TextEnable, t, static_cast<int>(enable));
                IPC_LOG_DBG(WEBS, "text enable:%ld\n", enable);
            }
            ReadPoint(pos, &osd.astTextPoint[t], "text");
        } else if (ISAPI_GetNum(pos, "enabled", &osd.u16Reverse) == 0) {
            IPC_LOG_DBG(WEBS, "Reverse enable:%u\n", osd.u16Reverse);
        }
    }
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/OSD/OSDInfo");
}

// Changes one mask per request, picked by the zone number in the body.
void app_webs_pravitemask_optopns(Webs *wp) {
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "zonesetting");
    // Starts out of range so that a body without a zone is refused; starting at 0 would let it
    // change the first mask.
    long zone = -1;
    ISAPI_GetLong(top, "zone", &zone);
    // Must come before zone is used as an index below. This path leaves early, so it frees the
    // tree itself.
    if (zone < 0 || zone >= IPC_CFG_MASK_AREA_NUM) {  // the record holds four masks
        mxmlDelete(tree);
        IPC_LOG_ERR(WEBS, "zone error:%ld\n", zone);
        websError(wp, 400, "%s", "privacy mask zone error,please check it");
        return;
    }
    IPC_CFG_MASK_S mask = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_MASK, &mask);
    // m refers into the loaded record, so the reads below change it in place. All four masks are
    // stored together, and the load is what preserves the other three.
    IPC_CFG_MASK_AREA_S &m = mask.astPrivacyMask[zone];
    // The results of these reads are not checked: a missing element does not reject the request.
    ISAPI_GetNum(top, "enabled", &m.u8Enable);
    ISAPI_GetNum(top, "posx", &m.u16X);
    ISAPI_GetNum(top, "posy", &m.u16Y);
    ISAPI_GetNum(top, "width", &m.u16Width);
    ISAPI_GetNum(top, "height", &m.u16Height);
    mxmlDelete(tree);
    IPC_LOG_DBG(WEBS, "zoneset:%ld enable:%d \n", zone, m.u8Enable);
    IPC_LOG_DBG(WEBS, "x:%d y:%d width:%d height:%d\n", m.u16X, m.u16Y, m.u16Width, m.u16Height);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_MASK, &mask);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/PrivacyMask");
}

}  // namespace

// The operation name is tested before the method, so an unknown operation goes to
// ISAPI_NoneOperate whatever the method. For /OSDInfo, POST reads and PUT writes; other methods
// return 0 with no handler run.
extern "C" int app_webs_osd_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, "/OSDInfo") != 0)
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    if (strcmp(wp->method, "POST") == 0)
        app_webs_osdinfo_osdparam_get(wp);
    else if (strcmp(wp->method, "PUT") == 0)
        app_webs_osdinfo_osdparam_set(wp);
    return 0;
}

// Only PUT does any work here, and the return value is 0 whatever the method or the outcome of the
// store; a refused zone or a failed write shows only in the answer.
extern "C" int app_webs_pravitemaskinfo_trans(Webs *wp, char *pszCmd) {
    (void)pszCmd;  // no operation part
    if (strcmp(wp->method, "POST") == 0)
        IPC_LOG_DBG(WEBS, "pravitemask post request no respons!\n");
    else if (strcmp(wp->method, "PUT") == 0)
        app_webs_pravitemask_optopns(wp);
    return 0;
}
