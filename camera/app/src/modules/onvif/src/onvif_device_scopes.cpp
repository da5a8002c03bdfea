// Device service: scopes, discovery mode and users. Scope and mode changes
// live in the state image and are saved at once; users go to the store.
#include "ipc_cfg.h"
#include "onvif_cfg.h"
#include "onvif_internal.h"
#include "onvif_server.h"
#include "soapH.h"

#include <string.h>

namespace {

// The fixed administrator: the read-only name of the first account.
const char kAdminName[] = "admin";
// Values kept in as32ScopeDef. GetScopes reports 0 as Fixed and any other value as Configurable.
// SetScopes and RemoveScopes refuse to touch a scope whose value is 0.
constexpr int kScopeFixed = 0, kScopeConfigurable = 1;

// Answers a missing request and a negative count as well as a full list, because SetScopes and
// AddScopes test all three in one condition.
int TooManyScopes(struct soap *soap) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:Action", "ter:TooManyScopes",
                            "The requested scope list exceeds the supported number of scopes.");
}

// Index of the present scope with exactly this text, or -1.
int FindScope(const char *pszScope) {
    // Both bounds matter: the count comes from the state image, so a count above ONVIF_SCOPE_NUM
    // must not carry the search past the array. A text of ONVIF_SCOPE_LEN characters or more does
    // not match, even where its first part equals a stored entry.
    for (int i = 0; i < g_stOnvifCfg.s32ScopeNum && i < ONVIF_SCOPE_NUM; i++)
        if (strncmp(g_stOnvifCfg.aszScopeItem[i], pszScope, ONVIF_SCOPE_LEN) == 0 &&
            strlen(pszScope) < ONVIF_SCOPE_LEN)
            return i;
    return -1;
}

// Appends a Configurable scope (cut to 127 characters); the caller checked room.
void AppendScope(const char *pszScope) {
    // Runs under the image lock that SetScopes and AddScopes hold. The text and its definition are
    // written first and the count is raised last, so the count covers complete entries.
    int n = g_stOnvifCfg.s32ScopeNum;
    snprintf(g_stOnvifCfg.aszScopeItem[n], ONVIF_SCOPE_LEN, "%s", pszScope);
    g_stOnvifCfg.as32ScopeDef[n] = kScopeConfigurable;
    g_stOnvifCfg.s32ScopeNum = n + 1;
}

// Common end of a successful scope change, reached after the caller's lock block has closed. The
// Hello is just counted here; the OnvifHelloBye thread sends it later and drops it if the camera
// is non-discoverable by then.
int Announced(void) {
    ONVIF_RequestHello();
    ONVIF_SaveCfg();
    return SOAP_OK;
}

// Counts the requested items, not the new ones: with three slots free, a request for four is
// refused even if two of them are already present. In return, AppendScope needs no room check
// inside the loops.
bool RoomFor(int s32Count) {
    return s32Count >= 0 && s32Count + g_stOnvifCfg.s32ScopeNum <= ONVIF_SCOPE_NUM;
}

// Fills the caller's own copy of the user table. The handlers edit that copy and write it back
// through StoreUsers after the last item, so a fault halfway through a request leaves the stored
// users as they were. pszFunc just names the caller in the log.
bool ReadUsers(IPC_CFG_USERS_S *pstUsers, const char *pszFunc) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, pstUsers) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszFunc, "get param failed\n");
        return false;
    }
    // Later loops and slot arithmetic use this count as an index limit, so it must not exceed the
    // array size.
    if (pstUsers->u32UserNum > IPC_CFG_USER_MAX)
        pstUsers->u32UserNum = IPC_CFG_USER_MAX;
    return true;
}

// Writes the whole table in one call; a failed write becomes the store fault.
int StoreUsers(struct soap *soap, IPC_CFG_USERS_S *pstUsers) {
    if (ONVIF_SetParam(0, IPC_CFG_PARAM_USERS, 0, pstUsers) != 0)
        return ONVIF_StoreFault(soap);
    return SOAP_OK;
}

// Index of the user of that name, or -1.
int FindUser(const IPC_CFG_USERS_S &users, const char *pszName) {
    // A null name and one too long for the field count as not found. SetUser thus answers a
    // missing name with UsernameMissing, and CreateUsers gets past the clash test to its own
    // length check.
    if (pszName == nullptr || strlen(pszName) >= IPC_CFG_USER_NAME_LEN)
        return -1;
    for (unsigned i = 0; i < users.u32UserNum; i++)
        if (strncmp(users.astUser[i].szName, pszName, IPC_CFG_USER_NAME_LEN) == 0)
            return static_cast<int>(i);
    return -1;
}

int Prohibited(struct soap *soap, const char *pszSub, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:OperationProhibited", pszSub, pszReason);
}

// Used for a name that is not in the table and also when DeleteUsers refuses the number of names.
int UsernameMissing(struct soap *soap, const char *pszReason) {
    return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:UsernameMissing", pszReason);
}

// The password checks that CreateUsers and SetUser share; SOAP_OK or the fault.
int CheckPassword(struct soap *soap, const char *pszPassword) {
    // A missing password counts as length 0 and so fails as too weak. Accepted lengths run from 5
    // to IPC_CFG_USER_PSK_LEN - 1: four characters are refused, five pass.
    size_t n = pszPassword == nullptr ? 0 : strlen(pszPassword);
    if (n > IPC_CFG_USER_PSK_LEN - 1)
        return Prohibited(soap, "ter:PasswordTooLong", "The password is too long.");
    if (n < 5)
        return Prohibited(soap, "ter:Password", "Too weak password.");
    return SOAP_OK;
}

// Requires a password that CheckPassword has accepted, so it is not null and fits with its
// terminator.
void SetPassword(IPC_CFG_USER_S &u, const char *pszPassword) {
    // snprintf stops at the terminator, so without the clearing the tail of a longer old password
    // would remain in the stored bytes.
    memset(u.szPsk, 0, sizeof u.szPsk);
    snprintf(u.szPsk, sizeof u.szPsk, "%s", pszPassword);
}

}  // namespace

int __tds__GetScopes(struct soap *soap, struct _tds__GetScopes *, struct _tds__GetScopesResponse &resp) {
    // A count outside the array is reported as an empty list instead of being used as a loop
    // limit.
    int n = g_stOnvifCfg.s32ScopeNum;
    if (n < 0 || n > ONVIF_SCOPE_NUM)
        n = 0;
    resp.__sizeScopes = n;
    // At least one element is allocated, so the array exists even when its size is 0. It belongs
    // to the soap context and goes away with it, as do the strings below.
    resp.Scopes = soap_new_tt__Scope(soap, n > 0 ? n : 1);
    for (int i = 0; i < n; i++) {
        resp.Scopes[i].ScopeDef = g_stOnvifCfg.as32ScopeDef[i] == kScopeFixed
                                      ? tt__ScopeDefinition__Fixed
                                      : tt__ScopeDefinition__Configurable;
        char item[ONVIF_SCOPE_LEN];
        // The precision stops the read after ONVIF_SCOPE_LEN - 1 characters, so a stored row
        // without a terminator does not run on into the next row.
        snprintf(item, sizeof item, "%.*s", ONVIF_SCOPE_LEN - 1, g_stOnvifCfg.aszScopeItem[i]);
        resp.Scopes[i].ScopeItem = soap_strdup(soap, item);
    }
    return SOAP_OK;
}

// Merges the request into the list: unknown texts are appended, Configurable ones already present
// stay as they are, and nothing is removed. Naming a Fixed scope ends the call with a fault, where
// AddScopes would pass over it.
int __tds__SetScopes(struct soap *soap, struct _tds__SetScopes *req, struct _tds__SetScopesResponse &) {
    if (req == nullptr || !RoomFor(req->__sizeScopes))
        return TooManyScopes(soap);
    {
        // Held over the whole loop so that search and append act on the same list. The block ends
        // before Announced, and a fault return releases the lock too.
        std::unique_lock<std::mutex> lock = ONVIF_LockImage();
        for (int i = 0; i < req->__sizeScopes; i++) {
            const char *s = req->Scopes[i] != nullptr ? req->Scopes[i] : "";
            // The search is repeated for each item and sees what earlier items appended, so a text
            // that fits the field and occurs twice in one request is stored once.
            int at = FindScope(s);
            // Scopes appended before the fault stay in memory, unsaved.
            if (at >= 0 && g_stOnvifCfg.as32ScopeDef[at] == kScopeFixed)
                return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:FixedScope",
                                        "Trying to set fixed scope parameter");
            if (at < 0)
                AppendScope(s);
        }
    }
    return Announced();
}

// A scope that is already present, Fixed or not, is skipped without a fault. The save and the
// Hello follow even if nothing was added.
int __tds__AddScopes(struct soap *soap, struct _tds__AddScopes *req, struct _tds__AddScopesResponse &) {
    if (req == nullptr || !RoomFor(req->__sizeScopeItem))
        return TooManyScopes(soap);
    {
        std::unique_lock<std::mutex> lock = ONVIF_LockImage();
        for (int i = 0; i < req->__sizeScopeItem; i++) {
            const char *s = req->ScopeItem[i] != nullptr ? req->ScopeItem[i] : "";
            if (FindScope(s) < 0)
                AppendScope(s);
        }
    }
    return Announced();
}

int __tds__RemoveScopes(struct soap *soap, struct _tds__RemoveScopes *req,
                        struct _tds__RemoveScopesResponse &resp) {
    resp.__sizeScopeItem = 0;
    resp.ScopeItem = nullptr;
    {
        std::unique_lock<std::mutex> lock = ONVIF_LockImage();
        // The null test sits in the loop condition, so a missing request removes nothing and still
        // ends in Announced.
        for (int i = 0; req != nullptr && i < req->__sizeScopeItem; i++) {
            // The index is looked up anew for each item because a removal shifts the later
            // entries. A text stored once but named twice is gone at the second turn and gives the
            // NoScope fault.
            int at = FindScope(req->ScopeItem[i] != nullptr ? req->ScopeItem[i] : "");
            // Removals before the fault stay in memory, unsaved.
            if (at < 0)
                return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoScope",
                                        "Trying to Remove scope which does not exist");
            if (g_stOnvifCfg.as32ScopeDef[at] == kScopeFixed)
                return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:OperationProhibited", "ter:FixedScope",
                                        "Trying to Remove fixed scope parameter, command rejected.");
            // Closes the gap and keeps the order: removing index 2 moves entry 3 to 2, entry 4 to
            // 3 and so on. Definitions and texts must move together, or a Fixed mark would end up
            // on another scope. The loop reads j + 1, hence the limit of ONVIF_SCOPE_NUM - 1.
            for (int j = at; j < ONVIF_SCOPE_NUM - 1; j++) {
                g_stOnvifCfg.as32ScopeDef[j] = g_stOnvifCfg.as32ScopeDef[j + 1];
                memcpy(g_stOnvifCfg.aszScopeItem[j], g_stOnvifCfg.aszScopeItem[j + 1], ONVIF_SCOPE_LEN);
            }
            // The last slot has no successor to copy from and would otherwise remain as a
            // duplicate of its neighbour.
            g_stOnvifCfg.as32ScopeDef[ONVIF_SCOPE_NUM - 1] = 0;
            memset(g_stOnvifCfg.aszScopeItem[ONVIF_SCOPE_NUM - 1], 0, ONVIF_SCOPE_LEN);
            g_stOnvifCfg.s32ScopeNum--;
        }
    }
    return Announced();
}

int __tds__GetDiscoveryMode(struct soap *, struct _tds__GetDiscoveryMode *,
                            struct _tds__GetDiscoveryModeResponse &resp) {
    resp.DiscoveryMode =
        ONVIF_GetDiscoveryMode() == 1 ? tt__DiscoveryMode__NonDiscoverable : tt__DiscoveryMode__Discoverable;
    return SOAP_OK;
}

int __tds__SetDiscoveryMode(struct soap *, struct _tds__SetDiscoveryMode *req,
                            struct _tds__SetDiscoveryModeResponse &) {
    if (req == nullptr)
        return SOAP_OK;
    // Stored form of the mode: 1 for NonDiscoverable, 0 for Discoverable.
    int want = req->DiscoveryMode == tt__DiscoveryMode__NonDiscoverable ? 1 : 0;
    // Repeating the current mode causes neither a save nor an announcement.
    if (want == ONVIF_GetDiscoveryMode())
        return SOAP_OK;
    // The mode is set before the announcement is requested: the OnvifHelloBye thread checks it
    // before sending a Hello and would drop one that came while the old mode still stood. A Bye is
    // sent without that check.
    ONVIF_SetDiscoveryMode(want);
    ONVIF_SaveCfg();
    if (want == 1)
        ONVIF_RequestBye();
    else
        ONVIF_RequestHello();
    return SOAP_OK;
}

int __tds__GetUsers(struct soap *soap, struct _tds__GetUsers *, struct _tds__GetUsersResponse &resp) {
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users, "__tds__GetUsers"))
        return SOAP_FAULT;
    resp.__sizeUser = static_cast<int>(users.u32UserNum);
    resp.User = soap_new_tt__User(soap, users.u32UserNum > 0 ? users.u32UserNum : 1);
    for (unsigned i = 0; i < users.u32UserNum; i++) {
        const IPC_CFG_USER_S &u = users.astUser[i];
        // One byte longer than the name limit and zeroed, so a stored name that fills its field
        // without a terminator still ends.
        char name[IPC_CFG_USER_NAME_LEN + 1] = {0};
        memcpy(name, u.szName, sizeof u.szName);
        resp.User[i].Username = soap_strdup(soap, name);
        // Stored passwords are not reported.
        resp.User[i].Password = nullptr;
        // The fixed administrator is shown with level 0 whatever the table holds. For the others,
        // a value outside the enumeration, such as -1, is shown as User.
        int level = strcmp(name, kAdminName) == 0 ? 0 : u.s32Level;
        resp.User[i].UserLevel = level >= 0 && level <= tt__UserLevel__Extended
                                     ? static_cast<tt__UserLevel>(level)
                                     : tt__UserLevel__User;
    }
    return SOAP_OK;
}

int __tds__CreateUsers(struct soap *soap, struct _tds__CreateUsers *req, struct _tds__CreateUsersResponse &) {
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users, "__tds__CreateUsers"))
        return SOAP_FAULT;
    int n = req != nullptr ? req->__sizeUser : 0;
    // Written as a subtraction so that a very large n cannot overflow a sum. With two places free,
    // n = 2 passes and n = 3 gives the fault before any user is looked at.
    if (n < 0 || IPC_CFG_USER_MAX - static_cast<int>(users.u32UserNum) < n)
        return ONVIF_BuildFault(soap, "SOAP-ENV:Receiver", "ter:Action", "ter:TooManyUsers",
                                "Maximum number of supported users exceeded.");
    for (int i = 0; i < n; i++) {
        const tt__User &u = req->User[i];
        const char *name = u.Username != nullptr ? u.Username : "";
        size_t len = strlen(name);
        // Searches the working copy, which already holds the users added earlier in this loop, so
        // a name repeated within one request clashes as well.
        if (FindUser(users, name) >= 0)
            return Prohibited(soap, "ter:UsernameClash", "Username already exists.");
        if (len > IPC_CFG_USER_NAME_LEN - 1)
            return Prohibited(soap, "ter:UsernameTooLong", "The username is too long.");
        // CheckPassword tests this too, but later. Here it decides which fault wins: an overlong
        // password is reported ahead of a username that is too short.
        if (u.Password != nullptr && strlen(u.Password) > IPC_CFG_USER_PSK_LEN - 1)
            return Prohibited(soap, "ter:PasswordTooLong", "The password is too long.");
        if (len < 5)
            return Prohibited(soap, "ter:UsernameTooShort", "The username is too short");
        if (int r = CheckPassword(soap, u.Password))
            return r;
        if (u.UserLevel == tt__UserLevel__Anonymous)
            return Prohibited(soap, "ter:AnonymousNotAllowed", "User level anonymous is not allowed.");
        // The capacity test before the loop guarantees a free slot. The slot is cleared because
        // bytes beyond the old count may hold anything.
        IPC_CFG_USER_S &slot = users.astUser[users.u32UserNum++];
        memset(&slot, 0, sizeof slot);
        snprintf(slot.szName, sizeof slot.szName, "%s", name);
        SetPassword(slot, u.Password);
        slot.s32Level = u.UserLevel;
    }
    return StoreUsers(soap, &users);
}

int __tds__DeleteUsers(struct soap *soap, struct _tds__DeleteUsers *req, struct _tds__DeleteUsersResponse &) {
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users, "__tds__DeleteUsers"))
        return SOAP_FAULT;
    int n = req != nullptr ? req->__sizeUsername : 0;
    // At least one user must remain: with three users, a request for three names is refused before
    // any is looked up, while two can go on to the loop.
    if (n < 0 || n >= static_cast<int>(users.u32UserNum) || n >= IPC_CFG_USER_MAX - 1)
        return UsernameMissing(soap, "Username not recognized");
    for (int i = 0; i < n; i++) {
        const char *name = req->Username[i] != nullptr ? req->Username[i] : "";
        if (strcmp(name, kAdminName) == 0)
            return ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:FixedUser",
                                    "Username may not be deleted");
        int at = FindUser(users, name);
        if (at < 0)
            return UsernameMissing(soap, "Username not recognized");
        // Source and target overlap, hence memmove. Everything behind the removed entry moves down
        // one place; for the last index the length is 0. The final slot is then cleared so no copy
        // of an account stays behind the count.
        memmove(&users.astUser[at], &users.astUser[at + 1],
                (IPC_CFG_USER_MAX - 1 - at) * sizeof users.astUser[0]);
        memset(&users.astUser[IPC_CFG_USER_MAX - 1], 0, sizeof users.astUser[0]);
        users.u32UserNum--;
    }
    return StoreUsers(soap, &users);
}

int __tds__SetUser(struct soap *soap, struct _tds__SetUser *req, struct _tds__SetUserResponse &) {
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users, "__tds__SetUser"))
        return SOAP_FAULT;
    for (int i = 0; req != nullptr && i < req->__sizeUser; i++) {
        const tt__User &u = req->User[i];
        // Only existing accounts are changed. An unknown name or a refused password at any item
        // returns before StoreUsers, so earlier items of the request are dropped as well.
        int at = FindUser(users, u.Username);
        if (at < 0)
            return UsernameMissing(soap, "Username not recognized.");
        if (int r = CheckPassword(soap, u.Password))
            return r;
        SetPassword(users.astUser[at], u.Password);
        // For the fixed administrator the stored level has no effect on GetUsers, which reports 0
        // for that name.
        users.astUser[at].s32Level = u.UserLevel;
    }
    return StoreUsers(soap, &users);
}
