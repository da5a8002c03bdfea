// Authentication gate of the ONVIF server: WS-Security UsernameToken when the
// request carries a Security header, HTTP Basic or Digest otherwise, then the
// access level of the user for the operation.
#include "onvif_internal.h"
#include "onvif_server.h"

#include "httpda.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "soapH.h"
#include "wsseapi.h"

#include <string.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

const char kOnvifRealm[] = "corvane";

namespace {

// The level the gate found for this thread's request (one request at a time
// per service thread).
thread_local int t_level = 0;

bool ReadUsers(IPC_CFG_USERS_S *pstUsers, const char *pszFunc) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, pstUsers) != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, pszFunc, "get param failed\n");
        return false;
    }
    if (pstUsers->u32UserNum > IPC_CFG_USER_MAX)
        pstUsers->u32UserNum = IPC_CFG_USER_MAX;
    return true;
}

// The administrator's name always has the Administrator level.
int LevelOf(const IPC_CFG_USER_S &u) { return strcmp(u.szName, "admin") == 0 ? 0 : u.s32Level; }

// libonvif keeps one nonce for a whole run and stamps Created in
// milliseconds, so two of its requests within a millisecond carry the same
// token, which gSOAP's nonce memory refuses as a replay. A token accepted a
// moment ago is taken again for another operation only, from the same peer
// address and for two seconds: the same request sent again is still refused,
// as is the token from anywhere else or later.
class RecentTokens {
public:
    void Remember(const std::string &key, const struct soap *soap) {
        std::lock_guard<std::mutex> lock(mutex_);
        Purge();
        if (entries_.size() >= kMax)
            entries_.pop_front();
        entries_.push_back({key, Peer(soap), {Operation(soap)}, std::chrono::steady_clock::now()});
    }
    bool TakeAgain(const std::string &key, const struct soap *soap) {
        std::lock_guard<std::mutex> lock(mutex_);
        Purge();
        for (Entry &e : entries_) {
            if (e.key != key || e.peer != Peer(soap))
                continue;
            const std::string op = Operation(soap);
            for (const std::string &seen : e.operations)
                if (seen == op)
                    return false;
            e.operations.push_back(op);
            return true;
        }
        return false;
    }

private:
    struct Entry {
        std::string key, peer;
        std::vector<std::string> operations;
        std::chrono::steady_clock::time_point at;
    };
    static constexpr size_t kMax = 64;
    static std::string Peer(const struct soap *soap) {
        char buf[64];
        snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x", soap->ip, soap->ip6[0], soap->ip6[1], soap->ip6[2], soap->ip6[3]);
        return buf;
    }
    static std::string Operation(const struct soap *soap) { return std::string(soap->tag, strnlen(soap->tag, sizeof soap->tag)); }
    void Purge() {
        auto horizon = std::chrono::steady_clock::now() - std::chrono::seconds(2);
        while (!entries_.empty() && entries_.front().at < horizon)
            entries_.pop_front();
    }
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

RecentTokens g_recentTokens;

int NotAuthorized(struct soap *soap) {
    ONVIF_BuildFault(soap, "SOAP-ENV:Sender", "ter:NotAuthorized", "ter:NotAuthorized",
                     "The request requires authorization.");
    soap->error = 400;
    return -1;
}

}  // namespace

extern "C" int ONVIF_WsseAuth(struct soap *soap) {
    int result = -1;
    _wsse__UsernameToken *tok = soap_wsse_UsernameToken(soap, nullptr);
    IPC_CFG_USERS_S users;
    if (tok != nullptr && tok->Username != nullptr && tok->Nonce != nullptr && tok->wsu__Created != nullptr &&
        tok->Password != nullptr && tok->Password->Type != nullptr && ReadUsers(&users, "ONVIF_WsseAuth")) {
        for (unsigned i = 0; i < users.u32UserNum; i++) {
            const IPC_CFG_USER_S &u = users.astUser[i];
            if (strncmp(u.szName, tok->Username, sizeof u.szName) != 0 || strlen(tok->Username) >= sizeof u.szName)
                continue;
            char psk[IPC_CFG_USER_PSK_LEN + 1] = {0};
            memcpy(psk, u.szPsk, sizeof u.szPsk);
            // gSOAP checks the digest, the Created window and the nonce
            // memory (keyed on digest and nonce, so a client whose nonce
            // repeats with a new Created still passes).
            // The key holds the password too, so a token of an old password
            // is not taken again after a change.
            auto text = [](const char *p) { return std::string(p != nullptr ? p : ""); };
            std::string key = text(tok->Username) + '\n' + text(tok->Nonce->__item) + '\n' + text(tok->wsu__Created) +
                              '\n' + text(tok->Password->__item) + '\n' + psk;
            bool ok = soap_wsse_verify_Password(soap, psk) == SOAP_OK;
            if (ok)
                g_recentTokens.Remember(key, soap);
            else if (tok->Nonce->__item != nullptr && tok->Password->__item != nullptr && g_recentTokens.TakeAgain(key, soap))
                ok = true;
            if (ok) {
                t_level = LevelOf(u);
                result = 0;
            }
            break;
        }
    }
    soap_wsse_delete_Security(soap);
    return result;
}

extern "C" int ONVIF_DigestAuth(struct soap *soap) {
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users, "ONVIF_DigestAuth") || users.u32UserNum == 0)
        return -1;
    const char *sentRealm = soap->authrealm;
    for (unsigned i = 0; i < users.u32UserNum; i++) {
        const IPC_CFG_USER_S &u = users.astUser[i];
        char name[IPC_CFG_USER_NAME_LEN + 1] = {0}, psk[IPC_CFG_USER_PSK_LEN + 1] = {0};
        memcpy(name, u.szName, sizeof u.szName);
        memcpy(psk, u.szPsk, sizeof u.szPsk);
        if (soap->userid != nullptr && soap->passwd != nullptr) {
            if (strcmp(soap->userid, name) == 0) {
                if (strcmp(soap->passwd, psk) != 0)
                    return -1;
                t_level = LevelOf(u);
                return 0;
            }
        } else if (soap->userid != nullptr && sentRealm != nullptr) {
            if (strcmp(sentRealm, kOnvifRealm) == 0 && strcmp(soap->userid, name) == 0) {
                soap->authrealm = sentRealm;
                if (http_da_verify_post(soap, psk) == SOAP_OK) {
                    t_level = LevelOf(u);
                    return 0;
                }
            }
        }
        soap->authrealm = kOnvifRealm;
    }
    return -1;
}

extern "C" int ONVIF_Authentication(struct soap *soap) {
    t_level = 0;
    if (g_onvifServer.s32Auth.load() == 0) {
        soap_wsse_delete_Security(soap);
        return 0;
    }
    if (soap->header != nullptr && soap->header->wsse__Security != nullptr) {
        if (ONVIF_WsseAuth(soap) == 0)
            return 0;
        IPC_LOG_ERR(ONVIF, "wsse auth failed\n");
        return NotAuthorized(soap);
    }
    if (ONVIF_DigestAuth(soap) == 0)
        return 0;
    soap->error = 401;
    soap->authrealm = kOnvifRealm;
    IPC_LOG_ERR(ONVIF, "Digest auth failed\n");
    return -1;
}

// The operation against the level the gate found; a refusal is the gate's.
int ONVIF_CheckAccess(struct soap *soap) {
    if (g_onvifServer.s32Auth.load() == 0 || ONVIF_AccessAllowed(soap, t_level))
        return 0;
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_Authentication", "user level %d may not call %s\n",
                      t_level, soap->tag);
    return NotAuthorized(soap);
}
