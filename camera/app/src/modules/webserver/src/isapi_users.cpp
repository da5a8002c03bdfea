// "Security" (log-in) and "UserManagement" (the users record), and the
// live-view tokens a log-in hands out: browsers send no Authorization header
// on a WebSocket, so the live view accepts the token cookie instead.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_md5.h"
#include "ipc_random.h"

namespace {

// Checks log-ins, edits the users record and keeps the table of live-view tokens. A successful
// Login stores a token through IssueToken and sends it as a cookie; app_webs_live_token_check
// later looks it up and compares its hash with the password now in the record. Changing a password
// or deleting a user thus ends the tokens without any step in the editing code. The table lives in
// memory only and is shared between threads, so g_tokenLock must be held around each access. Local
// copies of the users record are wiped before their function returns.
const char kCookie[] = "ipcam_live";
constexpr int kMaxTokens = 16;

// An empty szToken marks a free slot. The password itself is not kept, only a hash that can be
// worked out again from the record.
struct LiveToken {
    char szToken[33];  // 128 bits, hex
    char szName[IPC_CFG_USER_NAME_LEN];
    char szHash[IPC_MD5_HEX_LEN];  // of the token and the password it logged in with
    unsigned long long u64Seq;
};

// Log-ins issue tokens on the web server thread; the live-view servers check them on theirs.
std::mutex g_tokenLock;
LiveToken g_astTokens[kMaxTokens];
// Grows by one for each token issued, so the smallest number in the table belongs to the oldest.
// Guarded by g_tokenLock like the table.
unsigned long long g_u64TokenSeq = 0;

// Fields of the record may be full to the last byte with no terminator, so the length is bounded
// by the size of the array.
std::string Field(const char *p, size_t cap) {
    return std::string(p, strnlen(p, cap));
}

// The token salts the hash, so equal passwords never give equal hashes.
void PasswordHash(const char *pszToken, const std::string &password, char szHex[IPC_MD5_HEX_LEN]) {
    std::string text = std::string(pszToken) + ":" + password;
    unsigned char d[IPC_MD5_DIGEST_LEN];
    szHex[0] = '\0';
    if (IPC_MD5_Digest(text.data(), text.size(), d) == 0)
        IPC_MD5_HexString(d, szHex);
}

// Callers loop up to u32UserNum without a check of their own, so a stored count above the array
// size is cut down here.
bool ReadUsers(IPC_CFG_USERS_S *users) {
    memset(users, 0, sizeof *users);
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, users) != 0) {
        IPC_LOG_ERR(WEBS, "get users param error\n");
        return false;
    }
    if (users->u32UserNum > IPC_CFG_USER_MAX)
        users->u32UserNum = IPC_CFG_USER_MAX;
    return true;
}

// A new token for the user, replacing the oldest when the table is full.
bool IssueToken(const std::string &name, const std::string &password, char szToken[33]) {
    // 32 hex digits plus the terminator fill the 33 bytes. The random text is made before the lock
    // is taken, which keeps the lock short.
    if (!ipc::RandomHex(szToken, 32))
        return false;
    std::lock_guard<std::mutex> lock(g_tokenLock);
    LiveToken *slot = &g_astTokens[0];
    // The first free slot ends the search; otherwise slot is left at the smallest number. With 16
    // slots numbered 1 to 16, the next log-in takes the one numbered 1 and writes 17 into it,
    // which ends that older live-view session.
    for (LiveToken &t : g_astTokens) {
        if (t.szToken[0] == '\0') {
            slot = &t;
            break;
        }
        if (t.u64Seq < slot->u64Seq)
            slot = &t;
    }
    snprintf(slot->szToken, sizeof slot->szToken, "%s", szToken);
    snprintf(slot->szName, sizeof slot->szName, "%s", name.c_str());
    PasswordHash(szToken, password, slot->szHash);
    slot->u64Seq = ++g_u64TokenSeq;
    return true;
}

// The value of the live-view cookie in a Cookie header text.
std::string CookieToken(const char *pszCookie) {
    // A request without a Cookie header passes null; it becomes an empty text and so gives an
    // empty token.
    std::string s = pszCookie != nullptr ? pszCookie : "";
    size_t pos = 0;
    while (pos < s.size()) {
        size_t end = s.find(';', pos);
        if (end == std::string::npos)
            end = s.size();
        std::string item = s.substr(pos, end - pos);
        size_t b = item.find_first_not_of(" \t");
        if (b != std::string::npos)
            item = item.substr(b);
        size_t eq = item.find('=');
        // The name is compared in full, so "ipcam_live2" does not match. From "a=1; ipcam_live=abc
        // ; b=2" the second item is cut to "ipcam_live=abc " with '=' at 10 and the last non-blank
        // at 13, so 3 characters, "abc", are returned. The first match wins.
        if (eq != std::string::npos && item.compare(0, eq, kCookie) == 0)
            return item.substr(eq + 1, item.find_last_not_of(" \t") - eq);
        pos = end + 1;
    }
    return "";
}

// Takes the caller's copy of the users and wipes it as soon as the comparison is over.
void Login(Webs *wp, IPC_CFG_USERS_S &users, bool haveUsers) {
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *check = ISAPI_Find(tree, "UserCheck");
    char name[64], password[64];
    bool ok = false;
    std::string userName, userPsk;
    if (haveUsers && check != nullptr && ISAPI_GetText(check, "username", name, sizeof name) == 0 &&
        ISAPI_GetText(check, "password", password, sizeof password) == 0 && users.u32UserNum != 0) {
        // Stops at the first entry where name and password both match, so userName and userPsk
        // still hold that entry for IssueToken. Two entries with one name are both tried.
        for (unsigned i = 0; i < users.u32UserNum && !ok; i++) {
            userName = Field(users.astUser[i].szName, sizeof users.astUser[i].szName);
            userPsk = Field(users.astUser[i].szPsk, sizeof users.astUser[i].szPsk);
            ok = userName == name && userPsk == password;
        }
    }
    // Wiped here, before the outcome is known, so that each path below is covered.
    memset(password, 0, sizeof password);
    memset(&users, 0, sizeof users);
    mxmlDelete(tree);
    char token[33];
    // An unknown name, a wrong password, a missing element, an unreadable record and a failed
    // token all get the same bare 401, which does not tell the client which it was.
    if (!ok || !IssueToken(userName, userPsk, token)) {
        // Overwritten before the string is released, since freeing it would leave the password in
        // memory.
        userPsk.assign(userPsk.size(), '\0');
        ISAPI_EmptyAnswer(wp, 401, nullptr);
        return;
    }
    userPsk.assign(userPsk.size(), '\0');
    // The headers are written one by one because Set-Cookie has to stand among them, before
    // websWriteEndHeaders.
    websSetStatus(wp, 200);
    websWriteHeaders(wp, -1, nullptr);
    websWriteHeader(wp, "Content-Type", "%s", "application/xml");
    // HttpOnly keeps page scripts from reading the token, and SameSite=Strict keeps the browser
    // from sending it on requests that start from other sites. The SessionId in the body is a
    // fixed text; the cookie is what gets checked later.
    websWriteHeader(wp, "Set-Cookie", "%s=%s; Path=/; HttpOnly; SameSite=Strict", kCookie, token);
    websWriteEndHeaders(wp);
    websWrite(wp,
              "%s<ResponseStatus><RequestURL>/ISAPI/Security/Login</RequestURL><StatusCode>200</StatusCode>"
              "<StatusString>OK</StatusString><SessionId>R00001</SessionId></ResponseStatus>",
              ISAPI_XML_HEAD);
    websDone(wp);
}

void ListUsers(Webs *wp) {
    IPC_CFG_USERS_S users;
    ReadUsers(&users);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<UserManagement>\n");
    websWrite(wp, "<UserCount>%d</UserCount>\n", static_cast<int>(users.u32UserNum));
    for (unsigned i = 0; i < users.u32UserNum; i++) {
        // Six bytes for each character, the longest escape, plus the terminator.
        char name[6 * IPC_CFG_USER_NAME_LEN + 1];
        ISAPI_XmlEscape(Field(users.astUser[i].szName, sizeof users.astUser[i].szName).c_str(), name,
                        sizeof name);
        websWrite(wp, "<User_%u>\n", i);
        websWrite(wp, "<UserName>%s</UserName>", name);
        // The element is kept for the readers of this document but left empty: stored passwords
        // are not sent out.
        websWrite(wp, "<PassWord></PassWord>");
        websWrite(wp, "<Privilege>%d</Privilege>", users.astUser[i].s32Level);
        websWrite(wp, "</User_%u>\n", i);
    }
    websWrite(wp, "</UserManagement>");
    memset(&users, 0, sizeof users);
    websDone(wp);
}

// One entry's fields from the elements inside node; missing ones stay.
void ReadUser(mxml_node_t *node, IPC_CFG_USER_S *u, bool logNew) {
    char text[64];
    if (ISAPI_GetText(node, "UserName", text, sizeof text) == 0) {
        // The text buffer may be longer than the field, so the copy is cut to the field size less
        // one and stays terminated.
        snprintf(u->szName, sizeof u->szName, "%.*s", static_cast<int>(sizeof u->szName - 1), text);
        if (logNew)
            IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, "app_webs_userinfo_set",
                              __LINE__, "user new name:%s\n", u->szName);
    }
    if (ISAPI_GetText(node, "PassWord", text, sizeof text) == 0) {
        snprintf(u->szPsk, sizeof u->szPsk, "%.*s", static_cast<int>(sizeof u->szPsk - 1), text);
        // Logs that a password came, not what it was.
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, "app_webs_userinfo_set", __LINE__,
                          "user password received\n");
        memset(text, 0, sizeof text);
    }
    // Read as text and converted here, because the log line below prints it as it was sent.
    if (ISAPI_GetText(node, "Privilege", text, sizeof text) == 0) {
        u->s32Level = static_cast<int>(strtol(text, nullptr, 10));
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, "app_webs_userinfo_set", __LINE__,
                          logNew ? "user new privilege:%s\n" : "add user Privilege:%s\n", text);
    }
}

// Logs under the handler's fixed name. The ## drops the comma when the macro is called with a
// format alone.
#define USER_LOG(fmt, ...)                                                                                 \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, "app_webs_userinfo_set", __LINE__, \
                      fmt, ##__VA_ARGS__)

// Loads the whole record, makes one change in memory and saves the whole. A record that cannot be
// read ends the request at once, since saving after that would replace the stored users.
void app_webs_userinfo_set(Webs *wp) {
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users)) {
        ISAPI_StatusDoc(wp, 500, "ISAPI/UserManagement");
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    const char *suffix = "";
    bool full = false;
    char name[64];
    // One kind of change per request: AddUsr is looked for first, then DelUsr, then
    // UserManagement. If a body holds both of the first two, just the addition is made.
    if (mxml_node_t *add = ISAPI_Find(tree, "AddUsr")) {
        suffix = "/AddUsr";
        if (users.u32UserNum >= IPC_CFG_USER_MAX) {
            full = true;
        } else {
            // The new entry goes right behind the last one: with 3 users it takes index 3 and the
            // count becomes 4.
            IPC_CFG_USER_S *u = &users.astUser[users.u32UserNum++];
            // Cleared because ReadUser leaves a field alone when its element is missing, and the
            // slot could hold old data.
            memset(u, 0, sizeof *u);
            ReadUser(add, u, false);
            // All 32 bits set.
            u->u32Right = 4294967295u;
            USER_LOG("add user name:%s\n", u->szName);
        }
    } else if (mxml_node_t *del = ISAPI_Find(tree, "DelUsr")) {
        suffix = "/DelUsr";
        if (ISAPI_GetText(del, "UserName", name, sizeof name) == 0) {
            USER_LOG("del user name:%s\n", name);
            // Removes the first entry with the name and stops. A name that is not found changes
            // nothing, and the record is saved as it was.
            for (unsigned i = 0; i < users.u32UserNum; i++) {
                if (Field(users.astUser[i].szName, sizeof users.astUser[i].szName) != name)
                    continue;
                // Closes the gap so that entries stay contiguous. Of 16 places, deleting index 2
                // moves the 13 entries from 3 to 15 down by one; the last place is then zeroed, as
                // it would hold a copy.
                memmove(&users.astUser[i], &users.astUser[i + 1],
                        (IPC_CFG_USER_MAX - i - 1) * sizeof users.astUser[0]);
                memset(&users.astUser[IPC_CFG_USER_MAX - 1], 0, sizeof users.astUser[0]);
                users.u32UserNum--;
                break;
            }
        }
    } else if (mxml_node_t *rep = ISAPI_Find(tree, "UserManagement")) {
        if (ISAPI_GetText(rep, "ReplacedUserName", name, sizeof name) == 0) {
            USER_LOG("Replace user name:%s\n", name);
            // Runs on after a match, so each entry with the old name gets the new fields. The old
            // name sits in its own buffer and is not affected by the renaming.
            for (unsigned i = 0; i < users.u32UserNum; i++)
                if (Field(users.astUser[i].szName, sizeof users.astUser[i].szName) == name)
                    ReadUser(rep, &users.astUser[i], true);
        }
    }
    // The add, del and rep nodes belong to the tree and must not be used from here on.
    mxmlDelete(tree);
    std::string url = std::string("ISAPI/UserManagement") + suffix;
    // A 17th user has no place in the record.
    int rc = full ? -1 : IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &users);
    if (rc != 0)
        IPC_LOG_ERR(WEBS, "set users param error\n");
    memset(&users, 0, sizeof users);
    ISAPI_StatusDocForResult(wp, rc, url.c_str());
}

}  // namespace

extern "C" int app_webs_security_trans(Webs *wp, char *pszCmd) {
    IPC_CFG_USERS_S users;
    // A failed read does not end the request: Login gets the flag and answers 401 like any refused
    // log-in.
    bool haveUsers = ReadUsers(&users);
    char szOp[ISAPI_CMD_LEN];
    int rc = ISAPI_Operation(wp, pszCmd, szOp);
    if (rc == 0 && strcmp(szOp, "/Login") == 0) {
        Login(wp, users, haveUsers);
    } else if (rc == 0) {
        websError(wp, 200, "%s", "none command operate");
        printf("none operate!\n");
        rc = -1;
    }
    // Also covers the paths that never reach Login, which wipes the same copy itself.
    memset(&users, 0, sizeof users);
    return rc;
}

extern "C" int app_webs_user_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, "/UsrConfig") != 0)
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    // The level comes from the check app_webs_trans made for this request. Anyone but the
    // administrator gets a 401 here, for listing as well as for changing.
    if (ISAPI_UserLevel() != 0) {
        ISAPI_EmptyAnswer(wp, 401, nullptr);
        return -1;
    }
    if (strcmp(wp->method, "POST") == 0) {
        IPC_LOG_DBG(WEBS, "UsrConfig POST\n");
        ListUsers(wp);
    } else if (strcmp(wp->method, "PUT") == 0) {
        IPC_LOG_DBG(WEBS, "UsrConfig PUT\n");
        app_webs_userinfo_set(wp);
    }
    return 0;
}

extern "C" int app_webs_live_token_check(const char *pszCookie) {
    std::string token = CookieToken(pszCookie);
    // Issued tokens have exactly 32 characters; this also drops the empty text that CookieToken
    // gives when the cookie is missing.
    if (token.size() != 32)
        return -1;
    LiveToken copy;
    const LiveToken *found = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tokenLock);
        for (const LiveToken &t : g_astTokens)
            if (t.szToken[0] != '\0' && token == t.szToken) {
                // The entry is copied so that the lock can go before the users record is read; a
                // log-in on another thread may reuse the slot meanwhile without disturbing this
                // check.
                copy = t;
                found = &copy;
            }
    }
    if (found == nullptr)
        return -1;
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users))
        return -1;
    int rc = -1;
    // A name that matches is not enough: the hash is made anew from the token and the password
    // stored now. The search goes on past a mismatch, as a second entry may have the same name.
    for (unsigned i = 0; i < users.u32UserNum && rc != 0; i++) {
        if (Field(users.astUser[i].szName, sizeof users.astUser[i].szName) != found->szName)
            continue;
        char hash[IPC_MD5_HEX_LEN];
        PasswordHash(found->szToken, Field(users.astUser[i].szPsk, sizeof users.astUser[i].szPsk), hash);
        if (strcmp(hash, found->szHash) == 0)
            rc = 0;
    }
    memset(&users, 0, sizeof users);
    return rc;
}

// Tries the cookie first, as a browser's WebSocket can send that, and falls back to Digest for
// clients that send credentials. The challenge is filled in only when both fail, so callers may
// use it only on -1.
extern "C" int ISAPI_RouteCheck(Webs *wp, char *pszChallenge, size_t len) {
    if (app_webs_live_token_check(websGetHeader(wp, "Cookie")) == 0)
        return 0;
    return ISAPI_DigestLevel(wp, pszChallenge, len) >= 0 ? 0 : -1;
}
