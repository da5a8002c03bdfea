// "Record": which days of a month hold recordings, and a page of recorded
// files, from the record index. The card's folders are linked into the
// documents so that the names a page lists can be fetched; the route file
// serves those links only to authenticated requests. Lines end in "\r\n".
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "isapi_ops.h"
#include "rec_disk.h"
#include "rec_list.h"

namespace {

constexpr uint32_t kDaySeconds = 86400;
constexpr int kDayFlags = 31;

// The six numbers of a local-time text "Y-M-D-h:m:s" (those that do not
// read stay 0) and their seconds through the C library's local-time
// conversion, summer time as the zone has it on that day.
struct LocalTime {
    int v[6] = {};
    uint32_t seconds = 0;
};

int Minus(int v, int d) {
    return v < INT_MIN + d ? INT_MIN : v - d;
}

LocalTime ReadTime(mxml_node_t *top, const char *pszName) {
    LocalTime t;
    char text[64] = "";
    ISAPI_GetText(top, pszName, text, sizeof text);
    sscanf(text, "%d-%d-%d-%d:%d:%d", &t.v[0], &t.v[1], &t.v[2], &t.v[3], &t.v[4], &t.v[5]);
    struct tm tm = {};
    tm.tm_year = Minus(t.v[0], 1900);
    tm.tm_mon = Minus(t.v[1], 1);
    tm.tm_mday = t.v[2];
    tm.tm_hour = t.v[3];
    tm.tm_min = t.v[4];
    tm.tm_sec = t.v[5];
    tm.tm_isdst = -1;
    // Seconds since the epoch as the index keeps them (32 bits); a text
    // mktime cannot place gives its -1, which no range query accepts.
    t.seconds = static_cast<uint32_t>(mktime(&tm));
    return t;
}

// Both body errors answered; the operation's element, or NULL after the answer.
mxml_node_t *Body(Webs *wp, const char *pszTop, mxml_node_t **tree) {
    *tree = ISAPI_LoadBody(wp);
    // Text without an element is no document either.
    if (*tree != nullptr &&
        mxmlFindElement(*tree, *tree, nullptr, nullptr, nullptr, MXML_DESCEND) == nullptr) {
        mxmlDelete(*tree);
        *tree = nullptr;
    }
    if (*tree == nullptr) {
        websError(wp, 200, "%s", "Missing undefine command");
        return nullptr;
    }
    mxml_node_t *top = ISAPI_Find(*tree, pszTop);
    if (top == nullptr) {
        websError(wp, 200, "%s", "Missing undefine config");
        mxmlDelete(*tree);
        *tree = nullptr;
    }
    return top;
}

void QueryFailed(Webs *wp) {
    IPC_LOG_ERR(WEBS, "query rec fail\n");
    websError(wp, 404, "%s", "Not support command type");
}

// The card's folder of one kind linked as /web/var/www/<kind>, unless its
// index is reachable through the link already. The program runs without a
// shell, on root paths, so neither the mount directory nor a host's own
// /web is ever at stake.
void LinkCardFolder(const char *pszMountDir, const char *pszKind) {
    char board[96], link[512], index[560], target[512];
    snprintf(board, sizeof board, "/web/var/www/%s", pszKind);
    if (IPC_ROOT_Path(board, link, sizeof link) == nullptr)
        return;
    snprintf(index, sizeof index, "%s/INDEX.dat", link);
    if (access(index, F_OK) == 0)
        return;
    char cardDir[REC_DISK_MOUNT_DIR_LEN + 16];
    snprintf(cardDir, sizeof cardDir, "%s/%s", pszMountDir, pszKind);
    if (IPC_ROOT_Path(cardDir, target, sizeof target) == nullptr)
        return;
    remove(link);
    const char *argv[] = {"ln", "-s", target, link, nullptr};
    IPC_RUN_Exec(argv);
}

void LinkCardFolders() {
    char mount[REC_DISK_MOUNT_DIR_LEN] = "";
    if (REC_DISK_GetMountDir(mount) != 0 || mount[0] == '\0')
        return;
    for (const char *kind : {"video", "event", "photo"})
        LinkCardFolder(mount, kind);
}

void app_webs_record_has_day(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Body(wp, "HasRec", &tree);
    if (top == nullptr)
        return;
    REC_LIST_DAY_S req = {};
    ISAPI_GetNum(top, "Channel", &req.u32Channel);
    LocalTime begin = ReadTime(top, "BeginTime");
    IPC_LOG_DBG(WEBS, "HasRec BeginTime: %d-%d-%d-%d:%d:%d\n", begin.v[0], begin.v[1], begin.v[2], begin.v[3],
                begin.v[4], begin.v[5]);
    ISAPI_GetNum(top, "FileType", &req.u32List);
    mxmlDelete(tree);
    req.s32EventType = -1;
    req.u32BeginTime = begin.seconds;
    req.u32EndTime = begin.seconds + kDayFlags * kDaySeconds;
    if (REC_LIST_VideoHasDay(&req) < 0) {
        QueryFailed(wp);
        return;
    }
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "\r\n<HasRec>\r\n");
    for (int i = 0; i < kDayFlags; i++)
        websWrite(wp, "<Day%d>%d</Day%d>\r\n", i, req.au8Day[i], i);
    websWrite(wp, "</HasRec>\r\n");
    websDone(wp);
}

void app_webs_record_query(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Body(wp, "RecQuery", &tree);
    if (top == nullptr)
        return;
    REC_LIST_INQ_S req = {};
    ISAPI_GetNum(top, "Channel", &req.u32Channel);
    LocalTime begin = ReadTime(top, "BeginTime"), end = ReadTime(top, "EndTime");
    ISAPI_GetNum(top, "FileType", &req.u32FileType);
    ISAPI_GetNum(top, "Count", &req.u32Count);
    ISAPI_GetNum(top, "ReqPos", &req.u32ReqPos);
    mxmlDelete(tree);
    req.u32BeginTime = begin.seconds;
    req.u32EndTime = end.seconds;
    req.s32EventType = -1;
    IPC_LOG_DBG(WEBS, "RecQuery Channel: %d\n", static_cast<int>(req.u32Channel));
    IPC_LOG_DBG(WEBS, "RecQuery BeginTime: %d-%d-%d-%d:%d:%d\n", begin.v[0], begin.v[1], begin.v[2],
                begin.v[3], begin.v[4], begin.v[5]);
    IPC_LOG_DBG(WEBS, "RecQuery EndTime: %d-%d-%d-%d:%d:%d\n", end.v[0], end.v[1], end.v[2], end.v[3],
                end.v[4], end.v[5]);
    IPC_LOG_DBG(WEBS, "RecQuery FileType: %d\n", static_cast<int>(req.u32FileType));
    IPC_LOG_DBG(WEBS, "RecQuery Count: %d\n", static_cast<int>(req.u32Count));
    IPC_LOG_DBG(WEBS, "RecQuery ReqPos: %d\n", static_cast<int>(req.u32ReqPos));
    static REC_LIST_INQ_RESULT_S res;  // 3 KiB: not on the web thread's stack
    memset(&res, 0, sizeof res);
    if (REC_LIST_InqByNewPos(&req, &res) < 0) {
        QueryFailed(wp);
        return;
    }
    if (REC_DISK_GetStatus() == REC_DISK_STATUS_READY)
        LinkCardFolders();
    uint32_t num = res.u32Num < REC_LIST_INQ_MAX ? res.u32Num : REC_LIST_INQ_MAX;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "\r\n<RecQuery>\r\n");
    if (res.u32Total != 0)
        websWrite(wp, "<TotalNum>%d</TotalNum>\r\n", static_cast<int>(res.u32Total));
    websWrite(wp, "<Count>%d</Count>\r\n", static_cast<int>(num));
    websWrite(wp, "<RspPos>%d</RspPos>\r\n", static_cast<int>(res.u32NextPos));
    for (uint32_t i = 0; i < num; i++) {
        const REC_LIST_REQ_S &item = res.astItem[i];
        // Names come from the card's index: terminated and escaped here.
        char name[REC_LIST_NAME_LEN], escaped[REC_LIST_NAME_LEN * 6];
        snprintf(name, sizeof name, "%.*s", REC_LIST_NAME_LEN - 1, item.szName);
        ISAPI_XmlEscape(name, escaped, sizeof escaped);
        websWrite(wp, "<Rec%u>\r\n<Name>%s</Name>\r\n<Time>%d</Time>\r\n</Rec%u>\r\n", i, escaped,
                  static_cast<int>(item.u32TimeLen), i);
    }
    websWrite(wp, "</RecQuery>\r\n");
    websDone(wp);
}

}  // namespace

extern "C" int app_webs_record_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    const bool post = strcmp(wp->method, "POST") == 0;
    if (strcmp(szOp, "/HasRec") == 0) {
        IPC_LOG_DBG(WEBS, "HasRec %s\n", wp->method);
        if (post)
            app_webs_record_has_day(wp);
    } else if (strcmp(szOp, "/RecQuery") == 0) {
        IPC_LOG_DBG(WEBS, "RecQuery %s\n", wp->method);
        if (post)
            app_webs_record_query(wp);
    } else {
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    }
    return 0;
}
