// "Sdcard": the card's state and sizes, the recording schedule (record 7/0),
// and formatting with its progress. The card belongs to the record module's
// SD-card manager; these operations only ask it.
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "isapi_ops.h"
#include "rec_disk.h"

namespace {

// Turns card and recording-schedule requests into short XML replies. app_webs_sdcard_trans is the
// way in: it takes the operation out of the command text and picks one handler, which writes its
// own reply. The state and progress handlers ask the REC_DISK functions anew on each request and
// keep nothing here. The schedule handlers share GetRecord, and a write lays the sent fields over
// the stored record before saving it whole. An XML reply is written in the order ISAPI_BeginXml,
// websWrite, websDone.
void SizesDoc(Webs *wp, long long total, long long used, long long avail) {
    ISAPI_BeginXml(wp, 200);
    websWrite(wp,
              "<QuerySDCardStat><TotoalSizeKByte>%lld</TotoalSizeKByte><UsedKByte>%lld</UsedKByte>"
              "<AvailableKByte>%lld</AvailableKByte></QuerySDCardStat>",
              total, used, avail);
    websDone(wp);
}

// Sizes in MiB despite the element names, which pages already read.
void app_webs_sdcard_stat(Webs *wp) {
    switch (REC_DISK_GetStatus()) {
        case REC_DISK_STATUS_READY: {
            long long total = static_cast<long long>(REC_DISK_GetTotalSize() >> 20);
            long long avail = static_cast<long long>(REC_DISK_GetFreeSize() >> 20);
            // With 34359738368 bytes in total and 8589934592 free, the shifts give 32768 and 8192,
            // so used is 24576. The comparison keeps used at 0 when the free figure is not below
            // the total, so it cannot go negative.
            SizesDoc(wp, total, total > avail ? total - avail : 0, avail);
            break;
        }
        case REC_DISK_STATUS_NONE:
            SizesDoc(wp, 0, 0, 0);
            break;
        case REC_DISK_STATUS_BAD:
            // A bad card still answers 200; the triple 1, 1, 1 sets it apart from the three zeros
            // of no card.
            SizesDoc(wp, 1, 1, 1);
            break;
        default:
            // Formatting or mounting: no figures to show yet.
            ISAPI_EmptyAnswer(wp, 503, nullptr);
            break;
    }
}

// On false the 500 has already been sent, so callers must return without writing anything more.
bool GetRecord(Webs *wp, IPC_CFG_RECORD_S *rec) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_RECORD, 0, rec) == 0)
        return true;
    IPC_LOG_ERR(WEBS, "get record config error\n");
    ISAPI_EmptyAnswer(wp, 500, nullptr);
    return false;
}

void app_webs_recordparam_get(Webs *wp) {
    IPC_CFG_RECORD_S rec;
    if (!GetRecord(wp, &rec))
        return;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<SDStorage><Enabled>%d</Enabled><RecAudio>%d</RecAudio><PackTime>%d</PackTime>",
              static_cast<int>(rec.u32Enable), rec.u8AudioRec, rec.u8PackTime);
    // The number in the element name is the index into astTiming, WeekDay0 first.
    // app_webs_recordparam_set builds the same names, so a page can send this document back with
    // only some values changed.
    for (int i = 0; i < IPC_CFG_RECORD_TIMING_NUM; i++) {
        const IPC_CFG_TIME_S &t = rec.astTiming[i];
        websWrite(wp, "<WeekDay%d><Enable>%d</Enable><Begin>%d</Begin><End>%d</End></WeekDay%d>", i,
                  static_cast<int>(t.u32Enable), static_cast<int>(t.u32Start), static_cast<int>(t.u32End), i);
    }
    websWrite(wp, "</SDStorage>");
    websDone(wp);
}

void app_webs_recordparam_set(Webs *wp) {
    IPC_CFG_RECORD_S rec;
    // The stored record is loaded before the body is looked at, because an element missing from
    // the body must keep its present value.
    if (!GetRecord(wp, &rec))
        return;
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "SDStorage");
    if (top == nullptr) {
        // As the other body-less writes: no answer, nothing changed.
        IPC_LOG_ERR(WEBS, "not find SDStorage\n");
        mxmlDelete(tree);
        return;
    }
    if (ISAPI_GetNum(top, "Enabled", &rec.u32Enable) == 0)
        IPC_LOG_DBG(WEBS, "record enable: %u\n", rec.u32Enable);
    if (ISAPI_GetNum(top, "RecAudio", &rec.u8AudioRec) == 0)
        IPC_LOG_DBG(WEBS, "record audio: %u\n", rec.u8AudioRec);
    if (ISAPI_GetNum(top, "PackTime", &rec.u8PackTime) == 0)
        IPC_LOG_DBG(WEBS, "record pack time: %u\n", rec.u8PackTime);
    for (int i = 0; i < IPC_CFG_RECORD_TIMING_NUM; i++) {
        char name[16];
        // The longest name must fit in 16 bytes with its terminator: "WeekDay" takes 7, which
        // leaves 8 digits for the index.
        snprintf(name, sizeof name, "WeekDay%d", i);
        mxml_node_t *day = ISAPI_Find(top, name);
        if (day == nullptr)
            continue;
        IPC_CFG_TIME_S &t = rec.astTiming[i];
        if (ISAPI_GetNum(day, "Enable", &t.u32Enable) == 0)
            IPC_LOG_DBG(WEBS, "record week(%d) enable: %u\n", i, t.u32Enable);
        if (ISAPI_GetNum(day, "Begin", &t.u32Start) == 0)
            IPC_LOG_DBG(WEBS, "record week(%d) begin: %u\n", i, t.u32Start);
        if (ISAPI_GetNum(day, "End", &t.u32End) == 0)
            IPC_LOG_DBG(WEBS, "record week(%d) end: %u\n", i, t.u32End);
    }
    // The tree goes only after the last lookup, since top and day point into it; rec holds its own
    // numbers by now.
    mxmlDelete(tree);
    if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_RECORD, 0, &rec) != 0) {
        IPC_LOG_ERR(WEBS, "set record config error\n");
        ISAPI_EmptyAnswer(wp, 500, nullptr);
        return;
    }
    ISAPI_StatusDoc(wp, 200, "/ISAPI/Sdcard/SDStorage");
}

// Formatting erases every recording: the administrator's alone.
void app_webs_sdoperate_format(Webs *wp) {
    // RequireAdmin has answered 403 when it returns non-zero, so nothing is written here on that
    // path.
    if (ISAPI_RequireAdmin(wp) != 0)
        return;
    // The 200 below says only that formatting was asked for; its progress is read through
    // /FormatPercent.
    REC_DISK_Format();
    IPC_LOG_DBG(WEBS, "app_webs_sdoperate\n");
    ISAPI_StatusDoc(wp, 200, "/ISAPI/Sdcard/SDOperation");
}

void app_webs_sdformat_percent(Webs *wp) {
    int percent = REC_DISK_GetFormatPercent();
    IPC_LOG_DBG(WEBS, "sd card format process %d\n", percent);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<FormatPercent><Percent>%d</Percent></FormatPercent>", percent);
    websDone(wp);
}

}  // namespace

// The operation must match in full, slash included: "Sdcard/SDStorage" gives "/SDStorage". For
// that one POST reads and PUT writes, which is the convention of the "System" category too.
extern "C" int app_webs_sdcard_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    const char *m = wp->method;
    if (strcmp(szOp, "/QuerySDCardStat") == 0) {
        IPC_LOG_DBG(WEBS, "QuerySDCardStat %s\n", m);
        app_webs_sdcard_stat(wp);
    } else if (strcmp(szOp, "/SDStorage") == 0) {
        IPC_LOG_DBG(WEBS, "SDStorage %s\n", m);
        if (strcmp(m, "POST") == 0)
            app_webs_recordparam_get(wp);
        else if (strcmp(m, "PUT") == 0)
            app_webs_recordparam_set(wp);
    } else if (strcmp(szOp, "/SDOperation") == 0) {
        IPC_LOG_DBG(WEBS, "SDOperation %s\n", m);
        app_webs_sdoperate_format(wp);
    } else if (strcmp(szOp, "/FormatPercent") == 0) {
        IPC_LOG_DBG(WEBS, "FormatPercent %s\n", m);
        app_webs_sdformat_percent(wp);
    } else {
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    }
    return 0;
}
