// Basic and Digest (RFC 2617, no qop) checks against the users record.
#include "ipc_base64.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_md5.h"
#include "ipc_random.h"
#include "rtsp_session.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

// Checks a client's credentials against the users, which are read from the configuration again for
// each check, with their count clamped to the array. RTSP_DigestCheck serves a session: it parses
// the Authorization line, adds the session's nonce and goes through RTSP_Auth to Digest, which
// recomputes the response with Digest_CalcResponse. When that fails, a new nonce is stored in the
// session and sent with a 401, so the client's next answer has to be built on it. Results are 0
// for accepted and -1 for refused.
bool ReadUsers(IPC_CFG_USERS_S *users) {
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, users) != 0) {
        IPC_LOG_ERR(RTSP, "get param error\n");
        return false;
    }
    if (users->u32UserNum > IPC_CFG_USER_MAX)
        users->u32UserNum = IPC_CFG_USER_MAX;
    return true;
}

// A field of the fixed-size record as text (it need not be NUL-ended).
std::string Field(const char *p, size_t cap) {
    return std::string(p, strnlen(p, cap));
}

// Hex MD5 of text.
bool HexMd5(const std::string &text, char hex[IPC_MD5_HEX_LEN]) {
    unsigned char d[IPC_MD5_DIGEST_LEN];
    if (IPC_MD5_Digest(text.data(), text.size(), d) != 0)
        return false;
    IPC_MD5_HexString(d, hex);
    return true;
}

int Basic(const char *cred) {
    if (cred == nullptr) {
        IPC_LOG_ERR(RTSP, "basic is null\n");
        return -1;
    }
    unsigned char dec[256];
    // One byte is held back for the terminator written at dec[n], which strchr and strcspn below
    // depend on.
    int n = Base64_Decode(dec, static_cast<int>(sizeof dec) - 1, cred);
    if (n < 1)
        return -1;
    dec[n] = '\0';
    const char *text = reinterpret_cast<const char *>(dec);
    // The first colon splits the text, so a password may contain colons but a user name may not.
    const char *colon = strchr(text, ':');
    if (colon == nullptr) {
        IPC_LOG_ERR(RTSP, "username or password error\n");
        return -1;
    }
    std::string user(text, std::min<size_t>(static_cast<size_t>(colon - text), 32));
    // The password ends at the first blank or line end, and both parts are cut to 32 characters
    // before the comparison.
    size_t plen = strcspn(colon + 1, " \t\r\n");
    std::string psk(colon + 1, std::min<size_t>(plen, 32));
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users))
        return -1;
    for (unsigned i = 0; i < users.u32UserNum; ++i) {
        const IPC_CFG_USER_S &u = users.astUser[i];
        // Name and password are tested together, so a second record with the same name still gets
        // its turn.
        if (Field(u.szName, sizeof u.szName) == user && Field(u.szPsk, sizeof u.szPsk) == psk)
            return 0;
    }
    IPC_LOG_ERR(RTSP, "username or password error\n");
    return -1;
}

int Digest(const RTSP_DIGEST_S *d) {
    if (d == nullptr) {
        IPC_LOG_ERR(RTSP, "digest is null\n");
        return -1;
    }
    // An empty nonce is refused as well: RTSP_DigestCheck leaves one in the session when no random
    // digits could be had.
    if (d->pszRealm == nullptr || d->pszNonce == nullptr || d->pszUri == nullptr || d->pszUser == nullptr ||
        d->pszMethod == nullptr || d->pszResponse == nullptr || d->pszNonce[0] == '\0') {
        IPC_LOG_ERR(RTSP, "digest error\n");
        return -1;
    }
    IPC_CFG_USERS_S users;
    if (!ReadUsers(&users))
        return -1;
    std::string name(d->pszUser, strnlen(d->pszUser, 32));
    for (unsigned i = 0; i < users.u32UserNum; ++i) {
        const IPC_CFG_USER_S &u = users.astUser[i];
        if (Field(u.szName, sizeof u.szName) != name)
            continue;
        char expect[IPC_MD5_HEX_LEN];
        std::string psk = Field(u.szPsk, sizeof u.szPsk);
        // Algorithm 0 with a null qop selects the short form, the MD5 of HA1, nonce and HA2 joined
        // by colons.
        if (Digest_CalcResponse(expect, sizeof expect, 0, name.c_str(), d->pszRealm, psk.c_str(), d->pszNonce,
                                nullptr, nullptr, nullptr, d->pszMethod, d->pszUri) != 0) {
            IPC_LOG_ERR(RTSP, "build md5 pwd error\n");
            return -1;
        }
        // The limit of 64 is beyond the 32 hex digits of an MD5, so the terminator is compared too
        // and a shortened or lengthened response does not match.
        if (strncmp(expect, d->pszResponse, 64) == 0)
            return 0;
    }
    IPC_LOG_ERR(RTSP, "username or password error\n");
    return -1;
}

// Value of a Digest parameter: the opening quote skipped, cut at the last quote.
void Unquote(const char *v, size_t len, char *out, int cap) {
    // For "admin" with its quotes, len 7 drops to 6 here; the last quote is then found at index 5,
    // which leaves the five letters. A value without quotes passes whole.
    if (len > 0 && v[0] == '"') {
        ++v;
        --len;
    }
    const char *q = static_cast<const char *>(memrchr(v, '"', len));
    if (q != nullptr)
        len = static_cast<size_t>(q - v);
    // The precision is needed because v is not terminated at len; snprintf cuts the result to cap
    // - 1 characters and ends it.
    snprintf(out, static_cast<size_t>(cap), "%.*s", static_cast<int>(len), v);
}

}  // namespace

// The mode decides what pCredentials points to: base64 text for 1, an RTSP_DIGEST_S for 2. Mode 0
// accepts without looking at it, and other modes are refused.
extern "C" int RTSP_Auth(int s32Mode, const void *pCredentials) {
    if (s32Mode == 0)
        return 0;
    if (s32Mode == 1)
        return Basic(static_cast<const char *>(pCredentials));
    if (s32Mode == 2)
        return Digest(static_cast<const RTSP_DIGEST_S *>(pCredentials));
    return -1;
}

extern "C" int RTSP_DigestParse(const char *pszMsg, char *pszUser, int s32UserLen, char *pszUri,
                                int s32UriLen, char *pszResponse, int s32RespLen) {
    // Emptied first, so a parameter that is absent from the line reads as an empty string although
    // the result is 0.
    pszUser[0] = pszUri[0] = pszResponse[0] = '\0';
    const char *auth = strstr(pszMsg, "Authorization");
    // 22 is the length of "Authorization: Digest " with its final space; the check keeps the step
    // past it inside the message.
    if (auth == nullptr || strlen(auth) < 22)
        return -1;
    const char *p = auth + 22;
    size_t lineLen = strcspn(p, "\r\n");
    std::string line(p, lineLen);
    size_t pos = 0;
    bool first = true;
    // After a trailing comma pos equals the size, which substr still accepts; it yields one empty
    // piece and the loop ends.
    while (pos <= line.size()) {
        size_t comma = line.find(',', pos);
        std::string piece = line.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t eq = piece.find('=');
        std::string key = piece.substr(0, eq);
        // Later pieces lose their first character, which turns " uri" into "uri".
        if (!first && !key.empty())
            key.erase(0, 1);
        bool hasValue = eq != std::string::npos && eq + 1 < piece.size();
        if (first ? key == "username" : key == "username" || key == "response" || key == "uri") {
            if (!hasValue)
                return -1;
            std::string value = piece.substr(eq + 1);
            if (key == "uri") {
                // The caps equal the buffers in RTSP_DigestCheck and include the terminator, so a
                // uri keeps at most 126 characters.
                Unquote(value.data(), value.size(), pszUri, std::min(s32UriLen, 127));
            } else if (key == "response") {
                Unquote(value.data(), value.size(), pszResponse, std::min(s32RespLen, 64));
            } else if (first) {
                Unquote(value.data(), value.size(), pszUser, std::min(s32UserLen, 32));
            }
        }
        first = false;
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return 0;
}

// Returns 0 when the request may go on; on -1 the reply has already been sent.
extern "C" int RTSP_DigestCheck(RTSP_SESSION_S *pstSess, const char *pszUrl, const char *pszMethod) {
    RTSP_SESSION_S *s = pstSess;
    (void)pszUrl;
    if (strstr(s->szRecvBuf, "Authorization") != nullptr) {
        char user[32], uri[127], response[64];
        if (RTSP_DigestParse(s->szRecvBuf, user, sizeof user, uri, sizeof uri, response, sizeof response) ==
            0) {
            // The nonce comes from the session, not from the message, so a response computed over
            // another nonce fails.
            RTSP_DIGEST_S d = {RTSP_REALM, s->szNonce, uri, response, user, pszMethod};
            if (RTSP_Auth(2, &d) == 0)
                return 0;
        }
    }
    // Must follow the check above, which needs the old nonce. An accepted request returns earlier
    // and keeps its nonce for the next one.
    if (!ipc::RandomDigits(s->szNonce, 15)) {
        IPC_LOG_ERR(RTSP, "no random source for a nonce\n");
        s->szNonce[0] = '\0';
        RTSP_SendReply(s, 500, nullptr, 1);
        return -1;
    }
    int n = RTSP_ReplyHeader(s, 401);
    snprintf(s->szReplyBuf + n, sizeof s->szReplyBuf - static_cast<size_t>(n),
             "WWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\"\r\n\r\n", RTSP_REALM, s->szNonce);
    RTSP_SendReply(s, 401, nullptr, 0);
    return -1;
}

extern "C" int Digest_CalcResponse(char *pszOut, int s32OutSize, int s32Algorithm, const char *pszUser,
                                   const char *pszRealm, const char *pszPassword, const char *pszNonce,
                                   const char *pszNonceCount, const char *pszCNonce, const char *pszQop,
                                   const char *pszMethod, const char *pszUri) {
    // Nonce count, cnonce and qop may be null; they are read as empty or left out.
    if (pszOut == nullptr || s32OutSize < 1 || pszUser == nullptr || pszPassword == nullptr ||
        pszRealm == nullptr || pszMethod == nullptr || pszNonce == nullptr || pszUri == nullptr ||
        s32Algorithm < 0 || s32Algorithm > 1)
        return -1;
    auto str = [](const char *p) { return std::string(p != nullptr ? p : ""); };
    char ha1[IPC_MD5_HEX_LEN], ha2[IPC_MD5_HEX_LEN], resp[IPC_MD5_HEX_LEN];
    std::string a1 = str(pszUser) + ":" + pszRealm + ":" + pszPassword;
    if (s32Algorithm == 1) {
        unsigned char raw[IPC_MD5_DIGEST_LEN];
        if (IPC_MD5_Digest(a1.data(), a1.size(), raw) != 0)
            return -1;
        // The session variant hashes the raw 16 digest bytes, which may include zeros, hence the
        // explicit length.
        std::string sess(reinterpret_cast<const char *>(raw), sizeof raw);
        sess += std::string(":") + pszNonce + ":" + str(pszCNonce);
        if (!HexMd5(sess, ha1))
            return -1;
    } else if (!HexMd5(a1, ha1)) {
        return -1;
    }
    if (!HexMd5(str(pszMethod) + ":" + pszUri, ha2))
        return -1;
    std::string r = std::string(ha1) + ":" + pszNonce + ":";
    if (pszQop != nullptr && pszQop[0] != '\0')
        r += str(pszNonceCount) + ":" + str(pszCNonce) + ":" + pszQop + ":";
    r += ha2;
    if (!HexMd5(r, resp))
        return -1;
    // A buffer below IPC_MD5_HEX_LEN gets a shortened response while the result is still 0, so
    // callers must size it.
    snprintf(pszOut, static_cast<size_t>(s32OutSize), "%s", resp);
    return 0;
}
