// The "/ISAPI" legacy handler: the command text picks a category by an
// ordered substring search; every category but "Security" first passes the
// access check (HTTP Digest against the users record).
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"

// Routes a request path to its category handler and decides who is asking. app_webs_trans cuts the
// command text from the path, finds the first row whose name occurs anywhere in it, checks the
// log-in and calls the row's handler with that text. Row order therefore matters: a command
// holding both "Record" and "Network" goes to "Record", which stands earlier. The level found by
// the check lives in g_s32UserLevel for the length of one request, where handlers read it through
// ISAPI_RequireAdmin or ISAPI_UserLevel.
const ISAPI_CATEGORY_S g_astIsapiCategory[] = {
    {"Debug", "cmd_type: Debug\n", app_webs_debug_trans},
    {"Security", nullptr, app_webs_security_trans},  // logs the command text
    {"VideoInfo", "cmd_type: VideoInfo\n", app_webs_videoinfo_trans},
    {"AudioInfo", "cmd_type: AudioInfo\n", app_webs_cmdtype_audioinfo_trans},
    {"PrivacyMask", "cmd_type: PrivacyMask\n", app_webs_pravitemaskinfo_trans},
    {"OSD", "cmd_type: OSD\n", app_webs_osd_trans},
    {"Sdcard", "cmd_type: Sdcard\n", app_webs_sdcard_trans},
    {"Capture", "cmd_type: Capture\n", app_webs_capture_trans},
    {"Record", "cmd_type: Record\n", app_webs_record_trans},
    {"Preview", "cmd_type: ISP\n", app_webs_isp_trans},
    {"UserManagement", "cmd_type: UserManagement\n", app_webs_user_trans},
    {"Network", "cmd_type: Network\n", app_webs_network_trans},
    {"Upload", "cmd_type: Upload\n", app_webs_upload_trans},
    {"System", "cmd_type: System\n", app_webs_system_trans},
    {"Algorithm", "cmd_type: Algorithm\n", app_webs_algorithm_trans},
    {"FaceRecognition", "cmd_type: FaceRecognition\n", app_webs_facealgorithm_trans},
    {"HumanRecognition", "cmd_type: HumanRecognition\n", app_webs_humanalgorithm_trans},
    {"PlantRecognition", "cmd_type: PlantRecognition\n", app_webs_caralgorithm_trans},
    {"CatdogRecognition", "cmd_type: CatdogRecognition\n", app_webs_petalgorithm_trans},
    {"FireRecognition", "cmd_type: FireRecognition\n", app_webs_firealgorithm_trans},
    {"CigaretteDetect", "cmd_type: CigaretteDetect\n", app_webs_cigarettealgorithm_trans},
    {"EbikeDetect", "cmd_type: EbikeDetect\n", app_webs_ebikealgorithm_trans},
    {"HandDetect", "cmd_type: HandDetect\n", app_webs_handalgorithm_trans},
    {"MotionDetect", "cmd_type: MotionDetect\n", app_webs_motionalgorithm_trans},
    {"HeadDetect", "cmd_type: HeadDetect\n", app_webs_headalgorithm_trans},
    {"MouseDetect", "cmd_type: MouseDetect\n", app_webs_mousealgorithm_trans},
    {"PoseDetect", "cmd_type: PoseDetect\n", app_webs_posealgorithm_trans},
    {"ThrowDetect", "cmd_type: ThrowDetect\n", app_webs_throwalgorithm_trans},
    {"CVA", "cmd_type: CVA\n", app_webs_cva_trans},
    {"PTZ", "cmd_type: PTZ\n", app_webs_ptz_trans},
};
// Taken from the table itself, so a new row is searched without touching this.
const int g_s32IsapiCategoryNum = sizeof g_astIsapiCategory / sizeof g_astIsapiCategory[0];

namespace {

// Must stay the index of the "Security" row. If a row is put in before it, that row's neighbour
// would escape the access check and logging in would itself demand a log-in.
const int kSecurityRow = 1;
int g_s32UserLevel = -1;  // of the request being served

// The part after the first '/' of text without its first character.
int AfterSlash(const char *pszText, char szOut[ISAPI_CMD_LEN]) {
    char buf[ISAPI_CMD_LEN];
    // Dropping the first character skips a leading '/', so the search finds the next one; an empty
    // text is copied as it is, to stay inside it. Text beyond ISAPI_CMD_LEN is cut.
    snprintf(buf, sizeof buf, "%s", pszText[0] != '\0' ? pszText + 1 : pszText);
    const char *slash = strchr(buf, '/');
    if (slash == nullptr)
        return -1;
    snprintf(szOut, ISAPI_CMD_LEN, "%s", slash);
    return 0;
}

struct Lookup {
    IPC_CFG_USERS_S users;
    int s32Level = -1;  // of the entry whose password was handed out last
};

// The index-th password of the entries named user, read from the record.
int Password(const char *user, int index, char *password, size_t cap, void *arg) {
    Lookup *l = static_cast<Lookup *>(arg);
    int seen = 0;
    // Names may occur twice in the record. The caller asks for index 0, 1 and so on, and -1 says
    // there are no more. The count is bounded by the array as well as by the stored number.
    for (unsigned i = 0; i < l->users.u32UserNum && i < IPC_CFG_USER_MAX; i++) {
        const IPC_CFG_USER_S &u = l->users.astUser[i];
        if (strncmp(u.szName, user, sizeof u.szName) == 0 && strlen(user) < sizeof u.szName &&
            seen++ == index) {
            // The precision stops the copy at the end of the field, as a password that fills it
            // has no terminator.
            snprintf(password, cap, "%.*s", static_cast<int>(sizeof u.szPsk), u.szPsk);
            l->s32Level = u.s32Level;
            return 0;
        }
    }
    return -1;
}

}  // namespace

// "/ISAPI/System/NTP" first becomes "/System/NTP" and then "System/NTP".
extern "C" int ISAPI_CommandText(const char *pszPath, char szCmd[ISAPI_CMD_LEN]) {
    if (AfterSlash(pszPath, szCmd) != 0)
        return -1;
    // From the second character on, strlen bytes include the terminator, so the shifted text stays
    // terminated.
    memmove(szCmd, szCmd + 1, strlen(szCmd));  // the text after the '/'
    return 0;
}

// Takes the command text, not the path: "System/NTP" gives "/NTP", with its slash kept.
extern "C" int ISAPI_OperationText(const char *pszCmd, char szOp[ISAPI_CMD_LEN]) {
    return AfterSlash(pszCmd, szOp);
}

extern "C" int ISAPI_FindCategory(const char *pszCmd) {
    for (int i = 0; i < g_s32IsapiCategoryNum; i++)
        if (strstr(pszCmd, g_astIsapiCategory[i].pszName) != nullptr)
            return i;
    return -1;
}

// Level 0 is the administrator; -1 means no checked request is being served, which includes the
// whole "Security" category.
extern "C" int ISAPI_UserLevel(void) {
    return g_s32UserLevel;
}

extern "C" int ISAPI_RequireAdmin(Webs *wp) {
    if (g_s32UserLevel == 0)
        return 0;
    websSetStatus(wp, 403);
    websWriteHeaders(wp, 0, nullptr);
    websWriteEndHeaders(wp);
    websDone(wp);
    return -1;
}

extern "C" int ISAPI_DigestLevel(Webs *wp, char *pszChallenge, size_t len) {
    Lookup l;
    // Only the users are cleared; s32Level has to keep its -1, which means no password was handed
    // out.
    memset(&l.users, 0, sizeof l.users);
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &l.users) != 0) {
        IPC_LOG_ERR(WEBS, "get users param error\n");
        l.users.u32UserNum = 0;
    }
    char user[64];
    int rc = websDigestCheck(wp, ISAPI_REALM, Password, &l, user, sizeof user);
    // The passwords are needed only during the check, so the copy is wiped before either return.
    memset(&l.users, 0, sizeof l.users);
    // A negative stored level counts as a refusal even with the right password, because -1 is the
    // failure value here.
    if (rc == WEBS_AUTH_OK && l.s32Level >= 0)
        return l.s32Level;
    if (rc == WEBS_AUTH_BAD)
        IPC_LOG_DBG(WEBS, "malformed authorization\n");
    websDigestChallenge(ISAPI_REALM, rc == WEBS_AUTH_STALE, pszChallenge, len);
    return -1;
}

extern "C" int app_webs_trans(Webs *wp) {
    char szCmd[ISAPI_CMD_LEN];
    // Reset at the start too, so that the early returns below cannot leave an earlier request's
    // level in place.
    g_s32UserLevel = -1;
    if (ISAPI_CommandText(wp->path, szCmd) != 0) {
        websError(wp, 200, "%s", "Missing undefine command type");
        return 1;
    }
    int row = ISAPI_FindCategory(szCmd);
    if (row < 0) {
        IPC_LOG_DBG(WEBS, "cmd_type: none cmd:%s\n", szCmd);
        websError(wp, 200, "%s", "Missing command type");
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_ERROR, "app_webs_url_trans", __LINE__,
                          "command type error!\n");
        return -1;
    }
    if (row == kSecurityRow) {
        IPC_LOG_DBG(WEBS, "cmd_type: [%s]\n", szCmd);
    } else {
        char challenge[256];
        g_s32UserLevel = ISAPI_DigestLevel(wp, challenge, sizeof challenge);
        if (g_s32UserLevel < 0) {
            ISAPI_EmptyAnswer(wp, 401, challenge);
            return 1;
        }
        // The "Security" row has no log text, but it took the other branch, so this pointer is
        // never null.
        IPC_LOG_DBG(WEBS, "%s", g_astIsapiCategory[row].pszLog);
    }
    g_astIsapiCategory[row].pfnHandler(wp, szCmd);
    g_s32UserLevel = -1;
    return 1;
}
