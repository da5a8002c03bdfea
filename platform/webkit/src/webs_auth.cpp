// Digest (MD5, qop "auth") and Basic credentials. Nonces are random, kept in
// a bounded table and valid across requests for their lifetime, as browsers
// and curl reuse them; a right answer to an expired or forgotten nonce is
// "stale", so the client retries without asking its user again.
#include <cstring>
#include <mutex>
#include <strings.h>

#include "ipc_base64.h"
#include "ipc_md5.h"
#include "ipc_random.h"
#include "webs_core.h"
#include "webs_sim.h"

namespace webs {
namespace {

// Upper bound on remembered nonces. websDigestChallenge drops the oldest entry once 256 are held,
// and a client still using that one is then told "stale".
constexpr size_t kMaxNonces = 256;

struct Nonce {
    Clock::time_point created;
    // Highest request count accepted so far. It starts at 0, so the first count that can pass is
    // 1.
    unsigned long lastNc = 0;
};

// Every access to nonces holds mu. The lifetime of 600 * 1000 ms is ten minutes, measured from the
// creation of a nonce and not from its last use.
struct NonceTable {
    std::mutex mu;
    std::map<std::string, Nonce> nonces;
    long lifetimeMs = 600 * 1000;
};

NonceTable &Nonces() {
    static NonceTable *t = new NonceTable;
    return *t;
}

std::string Md5Hex(const std::string &text) {
    // hex starts out empty, so a failed digest returns an empty string rather than uninitialised
    // bytes.
    unsigned char d[IPC_MD5_DIGEST_LEN];
    char hex[IPC_MD5_HEX_LEN] = "";
    if (IPC_MD5_Digest(text.data(), text.size(), d) == 0)
        IPC_MD5_HexString(d, hex);
    return hex;
}

// "Digest a=b, c="d"" into its fields; false when the text is not well-formed.
bool ParseFields(const char *p, std::map<std::string, std::string> *out) {
    // One field per round: separators, key, "=", value. A key without "=" fails the whole text,
    // and a repeated key keeps its last value.
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (*p == '\0')
            break;
        const char *k = p;
        while (*p != '\0' && *p != '=' && *p != ' ' && *p != ',')
            ++p;
        std::string key(k, static_cast<size_t>(p - k));
        while (*p == ' ')
            ++p;
        if (*p != '=' || key.empty())
            return false;
        ++p;
        while (*p == ' ')
            ++p;
        std::string value;
        if (*p == '"') {
            ++p;
            // A backslash makes the next character literal, so "a\"b" yields a"b and the inner
            // quote does not end the value.
            while (*p != '\0' && *p != '"') {
                if (*p == '\\' && p[1] != '\0')
                    ++p;
                value += *p++;
            }
            if (*p != '"')
                return false;
            ++p;
        } else {
            while (*p != '\0' && *p != ',' && *p != ' ')
                value += *p++;
        }
        // Keys are stored in lower case because websDigestCheck looks them up that way; values
        // keep their case.
        for (char &c : key)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        (*out)[key] = value;
    }
    return true;
}

// Returns a pointer into the header, at the blank after the scheme name, or null when the header
// is absent or names another scheme. Both callers turn null into WEBS_AUTH_NONE.
const char *Credentials(Webs *wp, const char *scheme) {
    const char *h = websGetHeader(wp, "Authorization");
    size_t n = strlen(scheme);
    if (h == nullptr)
        return nullptr;
    while (*h == ' ')
        ++h;
    // The blank after the name is required, so "Digestive x" does not count as "Digest". A header
    // shorter than the scheme already differs in the comparison, so h[n] is not read past its end.
    if (strncasecmp(h, scheme, n) != 0 || (h[n] != ' ' && h[n] != '\t'))
        return nullptr;
    return h + n;
}

}  // namespace
}  // namespace webs

using namespace webs;

extern "C" void websDigestChallenge(const char *realm, int stale, char *out, size_t cap) {
    if (out == nullptr || cap == 0)
        return;
    char nonce[33];
    // Without random bytes no nonce is stored and out is left empty, which Dispatch takes as
    // having no challenge to send.
    if (!ipc::RandomHex(nonce, 32)) {
        out[0] = '\0';
        return;
    }
    NonceTable &t = Nonces();
    {
        std::lock_guard<std::mutex> lock(t.mu);
        // Makes room before inserting, so the table does not grow past kMaxNonces. The map is
        // ordered by nonce text, hence the full scan for the oldest.
        if (t.nonces.size() >= kMaxNonces) {
            auto oldest = t.nonces.begin();
            for (auto it = t.nonces.begin(); it != t.nonces.end(); ++it)
                if (it->second.created < oldest->second.created)
                    oldest = it;
            t.nonces.erase(oldest);
        }
        t.nonces[nonce] = Nonce{Clock::now(), 0};
    }
    snprintf(out, cap, "Digest realm=\"%s\", qop=\"auth\", nonce=\"%s\", algorithm=MD5%s", realm ? realm : "",
             nonce, stale ? ", stale=true" : "");
}

// Checks form first, then the password, then the nonce. Malformed fields give BAD and a wrong
// realm or password FAIL; since the nonce is looked up last, STALE goes only to a client that has
// already proved it knows a password.
extern "C" int websDigestCheck(Webs *wp, const char *realm, WebsPasswordProc lookup, void *arg, char *user,
                               size_t cap) {
    if (user != nullptr && cap > 0)
        user[0] = '\0';
    const char *cred = Credentials(wp, "Digest");
    if (cred == nullptr)
        return WEBS_AUTH_NONE;
    std::map<std::string, std::string> f;
    if (!ParseFields(cred, &f))
        return WEBS_AUTH_BAD;
    // operator[] creates an empty entry for an absent field, so missing and empty fields are
    // refused alike.
    for (const char *need : {"username", "realm", "nonce", "uri", "response", "qop", "nc", "cnonce"})
        if (f[need].empty())
            return WEBS_AUTH_BAD;
    // An absent algorithm field counts as MD5.
    if (f["qop"] != "auth" || (!f["algorithm"].empty() && strcasecmp(f["algorithm"].c_str(), "MD5") != 0))
        return WEBS_AUTH_BAD;
    char *ncEnd = nullptr;
    // The count is hexadecimal: "0000000a" is 10. The text itself, leading zeros included, goes
    // into the digest below, so f["nc"] must stay as received.
    unsigned long nc = strtoul(f["nc"].c_str(), &ncEnd, 16);
    if (*ncEnd != '\0' || f["nc"].size() > 8)
        return WEBS_AUTH_BAD;
    // The digest covers the request target as the client sent it; it must
    // name the path being asked for.
    std::string uriPath = f["uri"].substr(0, f["uri"].find('?'));
    // MHD_http_unescape works in place and needs a writable, terminated buffer. For
    // uri="/sd/a%20b?x=1" the query is cut off and "/sd/a b" is compared with the request path.
    std::vector<char> decoded(uriPath.begin(), uriPath.end());
    decoded.push_back('\0');
    MHD_http_unescape(decoded.data());
    if (strcmp(decoded.data(), wp->path) != 0 && uriPath != wp->path)
        return WEBS_AUTH_BAD;
    // The name is reported before the password is checked, so user is also filled on FAIL and
    // STALE. Only the return value tells whether the login holds.
    if (user != nullptr && cap > 0)
        snprintf(user, cap, "%s", f["username"].c_str());
    if (realm == nullptr || f["realm"] != realm || lookup == nullptr)
        return WEBS_AUTH_FAIL;

    // Uses the uri field undecoded and with its query, as the client hashed it.
    std::string ha2 = Md5Hex(std::string(wp->method) + ":" + f["uri"]);
    bool match = false;
    char password[256];
    // lookup is asked with index 0, 1, 2 and so on until a password matches or it returns nonzero,
    // so one user may have several valid passwords.
    for (int i = 0; !match && lookup(f["username"].c_str(), i, password, sizeof password, arg) == 0; ++i) {
        std::string ha1 = Md5Hex(f["username"] + ":" + realm + ":" + password);
        std::string expect =
            Md5Hex(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
        match = strcasecmp(expect.c_str(), f["response"].c_str()) == 0;
    }
    memset(password, 0, sizeof password);
    if (!match)
        return WEBS_AUTH_FAIL;

    // The lock is held to the end, so comparing and advancing lastNc is one step and two requests
    // cannot both pass with the same count.
    NonceTable &t = Nonces();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.nonces.find(f["nonce"]);
    if (it == t.nonces.end())
        return WEBS_AUTH_STALE;
    if (Clock::now() - it->second.created > std::chrono::milliseconds(t.lifetimeMs)) {
        t.nonces.erase(it);
        return WEBS_AUTH_STALE;
    }
    // A count that does not move forward is a replay.
    if (nc <= it->second.lastNc)
        return WEBS_AUTH_FAIL;
    // Later requests on this nonce must count higher: once 3 is accepted, a late 2 is refused.
    it->second.lastNc = nc;
    return WEBS_AUTH_OK;
}

// Only decodes the credentials; comparing the password is left to the caller. On NONE or BAD
// neither output buffer is written.
extern "C" int websBasicParse(Webs *wp, char *user, size_t userCap, char *password, size_t passCap) {
    const char *cred = Credentials(wp, "Basic");
    if (cred == nullptr)
        return WEBS_AUTH_NONE;
    while (*cred == ' ')
        ++cred;
    size_t len = strlen(cred);
    if (len > 1024)
        return WEBS_AUTH_BAD;
    std::vector<unsigned char> buf(len + 4);
    int n = Base64_Decode(buf.data(), static_cast<int>(buf.size()), cred);
    if (n < 0)
        return WEBS_AUTH_BAD;
    std::string text(reinterpret_cast<char *>(buf.data()), static_cast<size_t>(n));
    // The first colon separates the two, so "ab:c:d" is user "ab" with password "c:d". A NUL
    // inside the text is refused because the C strings handed out would end there.
    size_t colon = text.find(':');
    if (colon == std::string::npos || text.find('\0') != std::string::npos)
        return WEBS_AUTH_BAD;
    if (user != nullptr && userCap > 0)
        snprintf(user, userCap, "%s", text.substr(0, colon).c_str());
    if (password != nullptr && passCap > 0)
        snprintf(password, passCap, "%s", text.substr(colon + 1).c_str());
    return WEBS_AUTH_OK;
}

// Also affects nonces already handed out, since their age is compared with this value at each
// check.
extern "C" void websSimSetNonceLifetime(int ms) {
    Nonces().lifetimeMs = ms;
}
