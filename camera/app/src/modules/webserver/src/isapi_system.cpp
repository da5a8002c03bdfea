// "System": time and time zone, reboot, factory reset, scheduled reboot,
// version, load, sensor count, recording switch and picture-in-picture.
#include <climits>
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_dbg_log.h"
#include "ipc_dev_info.h"
#include "ipc_isapi.h"
#include "ipc_system.h"
#include "isapi_ops.h"

namespace {

// Seconds east of UTC of a text such as "GMT+08:00"; false without a sign
// or for a zone no int holds.
bool ParseTimezone(const char *pszText, int *ps32Zone) {
    // A plus sign anywhere in the text wins; a minus sign is looked for only when there is none.
    const char *p = strchr(pszText, '+');
    int sign = 1;
    if (p == nullptr) {
        p = strchr(pszText, '-');
        sign = -1;
    }
    if (p == nullptr)
        return false;
    char c = 0;
    int hours = 0, minutes = 0;
    // The sign goes into c, so hours and minutes are read as plain numbers and the sign is applied
    // to their sum. "GMT-05:30" gives 5 and 30, hence 18000 + 1800 = 19800 and then -19800. In
    // "GMT+8" the minutes are not matched and stay 0, which gives 28800.
    sscanf(p, "%c%d:%d", &c, &hours, &minutes);
    // The sum is made in 64 bits so that the range check sees the real value: 600000 hours are
    // 2160000000 seconds, beyond an int, and are refused. On refusal the caller's zone is left as
    // it was.
    long long zone = static_cast<long long>(hours) * 3600 + static_cast<long long>(minutes) * 60;
    zone *= sign;
    if (zone < INT_MIN || zone > INT_MAX)
        return false;
    *ps32Zone = static_cast<int>(zone);
    return true;
}

// The structure starts zeroed, so a field the read does not fill is printed as 0 or as an empty
// text.
void app_webs_ntp_get(Webs *wp) {
    IPC_CFG_NTP_S ntp = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp);
    // Escaping can turn one character into six, as a double quote becomes &quot;, so the buffer
    // has six bytes for each stored one.
    char server[sizeof ntp.szServer * 6];
    ISAPI_XmlEscape(ntp.szServer, server, sizeof server);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<NTPStatus>\n");
    // The sign is written as text and the value negated first, otherwise %02d would print a second
    // minus: -18000 gives 5 and "GMT-05:00".
    if (ntp.s32Timezone < 0)
        websWrite(wp, "<TimeZone><TZ>GMT-%02d:00</TZ></TimeZone>\n", -ntp.s32Timezone / 3600);
    else
        websWrite(wp, "<TimeZone><TZ>GMT+%02d:00</TZ></TimeZone>\n", ntp.s32Timezone / 3600);
    websWrite(wp, "<IsUpdateTime>%d</IsUpdateTime>\n", static_cast<int>(ntp.u32RefTime));
    websWrite(wp, "<Enabled>%d</Enabled>\n", static_cast<int>(ntp.u32Enable));
    websWrite(wp, "<NTPServer>%s</NTPServer>\n", server);
    websWrite(wp, "</NTPStatus>");
    websDone(wp);
}

// Works by read, overlay and save: the stored settings are loaded first, so an element the body
// lacks keeps its value.
void app_webs_ntp_set(Webs *wp) {
    IPC_CFG_NTP_S ntp = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp);
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "NTPStatus");
    char text[64];
    // The text is parsed only when the element is there. A zone that cannot be parsed is logged
    // and the stored one kept, while the remaining fields are still saved.
    if (ISAPI_GetText(top, "timezone", text, sizeof text) == 0 && !ParseTimezone(text, &ntp.s32Timezone))
        IPC_LOG_ERR(WEBS, "timezone set error!\n");
    ISAPI_GetNum(top, "isupdatetime", &ntp.u32RefTime);
    ISAPI_GetNum(top, "enabled", &ntp.u32Enable);
    ISAPI_GetText(top, "ntpserver", ntp.szServer, sizeof ntp.szServer);
    mxmlDelete(tree);
    // The outcome of the save alone decides the reply; a refused time zone does not show in it.
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, &ntp);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/System/NTP");
}

void app_webs_autoreboot_get(Webs *wp) {
    IPC_CFG_REBOOT_S r = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<autoreboot>\n<enable>%d</enable>\n<weekday>%d</weekday>\n<clock>%d</clock>\n</autoreboot>",
              static_cast<int>(r.u32Enable), static_cast<int>(r.u32Week), static_cast<int>(r.u32Clock));
    websDone(wp);
}

// Same read, overlay and save as the NTP setter, on the reboot record: a body with only "clock"
// moves the time and leaves the switch and the weekday alone.
void app_webs_autoreboot_set(Webs *wp) {
    IPC_CFG_REBOOT_S r = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r);
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "autoreboot");
    ISAPI_GetNum(top, "enable", &r.u32Enable);
    ISAPI_GetNum(top, "weekday", &r.u32Week);
    ISAPI_GetNum(top, "clock", &r.u32Clock);
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/System/autoreboot");
}

void app_webs_version(Webs *wp) {
    IPC_CFG_SYSTEM_S sys = {};
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &sys);
    IPC_LOG_PRI(WEBS, "Version:%s\n", sys.szSoftVersion);
    // Sized for the worst case of escaping, six bytes for each stored one, as for the NTP server
    // name.
    char version[sizeof sys.szSoftVersion * 6];
    ISAPI_XmlEscape(sys.szSoftVersion, version, sizeof version);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<version>\n<git>%s</git>\n</version>", version);
    websDone(wp);
}

// Both figures start at 0 and are measured during the request; nothing is read from the
// configuration.
void app_webs_devinfo(Webs *wp) {
    unsigned int cpu = 0, mem = 0;
    IPC_DEV_INFO_GetUsage(&cpu, &mem);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<devinfo>\n<cpu>%d</cpu>\n<mem>%d</mem>\n</devinfo>", static_cast<int>(cpu),
              static_cast<int>(mem));
    websDone(wp);
}

void app_webs_sensor_info(Webs *wp) {
    // Being static, the buffer is shared by all calls, so only one request at a time may be in
    // this function. Each call reads it anew before use.
    static IPC_CFG_VIDEO_S video;  // large: not on the web thread's stack
    IPC_CFG_CAPABILITY_S cap = {};
    // Both records are needed for the count, so either read failing ends the request with the
    // error text; the second is not tried once the first has failed.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_ALL, &video) != 0 ||
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(WEBS, "get video all config failed!\n");
        websError(wp, 200, "%s", "video param get error,please check it");
        return;
    }
    // A non-zero u8TOFSns overrides the configured number: with s32SnsNum at 2 the reply is still
    // 1.
    int num = cap.u8TOFSns != 0 ? 1 : video.s32SnsNum;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<sensorinfo>\n<num>%d</num>\n</sensorinfo>", num);
    websDone(wp);
}

// Reads the same record as the "Sdcard" schedule, but a failure is reported as a text under status
// 200, where that category sends an empty 500. On false the reply is complete and the caller just
// returns.
bool GetRecord(Webs *wp, IPC_CFG_RECORD_S *rec) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_RECORD, 0, rec) == 0)
        return true;
    IPC_LOG_ERR(WEBS, "get record config failed!\n");
    websError(wp, 200, "%s", "record param get error,please check it");
    return false;
}

void app_webs_MPP_config_get(Webs *wp) {
    IPC_CFG_RECORD_S rec;
    if (!GetRecord(wp, &rec))
        return;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<mppconfig>\n<recordenable>%d</recordenable>\n</mppconfig>", static_cast<int>(rec.u32Enable));
    websDone(wp);
}

// Changes only the recording switch. The schedule, the audio flag and the pack time lie in the
// same record, so it is read whole and written back whole; saving a fresh structure would erase
// them.
void app_webs_MPP_config_set(Webs *wp) {
    IPC_CFG_RECORD_S rec;
    if (!GetRecord(wp, &rec))
        return;
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    // Without a "recordenable" number the switch keeps its stored value, and the record is saved
    // all the same.
    ISAPI_GetNum(ISAPI_Find(tree, "mppconfig"), "recordenable", &rec.u32Enable);
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec);
    ISAPI_StatusDocForResult(wp, rc, "/ISAPI/System/MPPconfig");
}

// The placement fields of a picture-in-picture element into a rectangle
// and a layer byte.
void ReadPlacement(mxml_node_t *top, IPC_CFG_RECT_S *rect, unsigned char *layer) {
    // Each number goes straight into the caller's structure, so a missing element leaves the
    // stored coordinate, size or layer as it was. Both picture-in-picture handlers count on this
    // and pass in fields they have just loaded.
    ISAPI_GetNum(top, "x", &rect->s32X);
    ISAPI_GetNum(top, "y", &rect->s32Y);
    ISAPI_GetNum(top, "width", &rect->u16Width);
    ISAPI_GetNum(top, "height", &rect->u16Height);
    ISAPI_GetNum(top, "layer", layer);
}

// The body is the same for success and failure; a client has to tell them apart by the HTTP
// status, 200 or 500.
void PicInPicAnswer(Webs *wp, int rc) {
    ISAPI_BeginXml(wp, rc == 0 ? 200 : 500);
    websWrite(wp, "<picinpic>\n<status>1</status>\n</picinpic>");
    websDone(wp);
}

// Only the rectangle and the layer are overlaid; the rest of the output settings goes back as it
// was read, which is why a failed read ends the request before anything is saved.
void app_webs_picinpic(Webs *wp) {
    IPC_CFG_VOUT_S vout;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &vout) != 0) {
        IPC_LOG_ERR(WEBS, "get vout config failed!\n");
        websError(wp, 500, "%s", "vout param get error,please check it");
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    ReadPlacement(ISAPI_Find(tree, "voutconfig"), &vout.stPicInPicSize, &vout.u8PicInPicLayer);
    mxmlDelete(tree);
    PicInPicAnswer(wp, IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &vout));
}

// Twin of app_webs_picinpic on a separate record and with another body element,
// "vencpicinpicconfig"; a change to one placement does not touch the other.
void app_webs_vencpicinpic(Webs *wp) {
    IPC_CFG_PICINPIC_S pip;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC, &pip) != 0) {
        IPC_LOG_ERR(WEBS, "get venc picinpic config failed!\n");
        websError(wp, 500, "%s", "vout param get error,please check it");
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    ReadPlacement(ISAPI_Find(tree, "vencpicinpicconfig"), &pip.stSize, &pip.u8Layer);
    mxmlDelete(tree);
    PicInPicAnswer(wp, IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_PICINPIC, &pip));
}

// Touches no configuration, so a reply shows just that the server runs and that the request passed
// the category's access check.
void Ping(Webs *wp) {
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<ping>\n<status>1</status>\n</ping>");
    websDone(wp);
}

}  // namespace

// Picks the handler by the exact operation text, then by method. Where reading and writing share
// one name, as in /NTP, /autoreboot and /MPPconfig, POST reads and PUT writes; the purely
// informative operations accept either.
extern "C" int app_webs_system_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    const bool post = strcmp(wp->method, "POST") == 0, put = strcmp(wp->method, "PUT") == 0;
    const char *m = wp->method;
    if (strcmp(szOp, "/NTP") == 0) {
        IPC_LOG_DBG(WEBS, "NTP %s\n", m);
        if (post)
            app_webs_ntp_get(wp);
        else if (put)
            app_webs_ntp_set(wp);
    } else if (strcmp(szOp, "/reboot") == 0) {
        IPC_LOG_DBG(WEBS, "reboot %s\n", m);
        // The method is tested first, so a request with another method never reaches the
        // administrator check. When that check fails it has sent the 403 itself.
        if ((post || put) && ISAPI_RequireAdmin(wp) == 0) {
            IPC_SYSTEM_Reboot();
            ISAPI_StatusDoc(wp, 200, "/ISAPI/System/reboot");
        }
    } else if (strcmp(szOp, "/reset") == 0) {
        IPC_LOG_DBG(WEBS, "reset %s\n", m);
        // Same order as for the reboot: method, then administrator, then the act. Here the status
        // follows the result of the restore.
        if ((post || put) && ISAPI_RequireAdmin(wp) == 0) {
            int rc = IPC_CFG_RestoreParam(1, 1);
            ISAPI_StatusDocForResult(wp, rc, "/ISAPI/System/reset");
        }
    } else if (strcmp(szOp, "/autoreboot") == 0) {
        IPC_LOG_DBG(WEBS, "autoreboot %s\n", m);
        if (post)
            app_webs_autoreboot_get(wp);
        else if (put)
            app_webs_autoreboot_set(wp);
    } else if (strcmp(szOp, "/version") == 0) {
        IPC_LOG_DBG(WEBS, "version %s\n", m);
        if (post || put)
            app_webs_version(wp);
    } else if (strcmp(szOp, "/devinfo") == 0) {
        IPC_LOG_DBG(WEBS, "devinfo %s\n", m);
        if (post || put)
            app_webs_devinfo(wp);
    } else if (strcmp(szOp, "/sensorinfo") == 0) {
        IPC_LOG_DBG(WEBS, "sensorinfo %s\n", m);
        if (post || put)
            app_webs_sensor_info(wp);
    } else if (strcmp(szOp, "/MPPconfig") == 0) {
        IPC_LOG_DBG(WEBS, "MPPconfig %s\n", m);
        if (post)
            app_webs_MPP_config_get(wp);
        else if (put)
            app_webs_MPP_config_set(wp);
    } else if (strcmp(szOp, "/ping") == 0) {
        IPC_LOG_DBG(WEBS, "otherconfig %s\n", m);
        if (post || put)
            Ping(wp);
    } else if (strcmp(szOp, "/picinpic") == 0) {
        IPC_LOG_DBG(WEBS, "picinpic %s\n", m);
        app_webs_picinpic(wp);
    } else if (strcmp(szOp, "/vencpicinpic") == 0) {
        IPC_LOG_DBG(WEBS, "vencpicinpic %s\n", m);
        app_webs_vencpicinpic(wp);
    } else {
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    }
    return 0;
}
