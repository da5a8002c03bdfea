// Web API requests with the first user's Digest credentials, through the
// kit's in-process entry, over a configuration store in a temporary root.
// Input: the method up to the first newline, the path up to the second, the
// rest is the body. Every few hundred inputs the store is reloaded from its
// files and must give back the same users record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc_cfg.h"
#include "ipc_isapi.h"
#include "ipc_md5.h"
#include "ipc_webserver.h"
#include "webs.h"
#include "webs_sim.h"

namespace {

IPC_CFG_USERS_S g_stStart;
unsigned long g_u64Nc = 0;
unsigned g_u32Runs = 0;

std::string Md5(const std::string &s) {
    unsigned char d[IPC_MD5_DIGEST_LEN];
    char hex[IPC_MD5_HEX_LEN];
    IPC_MD5_Digest(s.data(), s.size(), d);
    IPC_MD5_HexString(d, hex);
    return hex;
}

void Setup() {
    char dir[] = "/tmp/isapi-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    setenv("IPCAM_ROOT", dir, 1);
    std::string base = dir;
    mkdir((base + "/www").c_str(), 0755);
    FILE *f = fopen((base + "/route.txt").c_str(), "w");
    fputs("route uri=/ handler=file\n", f);
    fclose(f);
    if (IPC_CFG_Init() != 0 || IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &g_stStart) != 0)
        abort();
    logSetPath("stderr:0");
    if (websOpen((base + "/www").c_str(), (base + "/route.txt").c_str()) != 0)
        abort();
    websUrlHandlerDefine("/ISAPI", nullptr, 0, app_webs_trans, 0);
    websSetRouteCheck(ISAPI_RouteCheck);
    websSimSetRequestTimeout(5);
}

std::string Clean(const std::string &s) {
    std::string out;
    for (char c : s)
        if (c > ' ' && c != 0x7f && c != '"')
            out += c;
    return out;
}

// A users record the input changed goes back to the start, so that the
// credentials keep working.
void RestoreUsers() {
    IPC_CFG_USERS_S now;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &now) != 0)
        abort();
    if (memcmp(&now, &g_stStart, sizeof now) != 0 &&
        IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &g_stStart) != 0)
        abort();
}

void CheckReload() {
    IPC_CFG_UnInit();
    IPC_CFG_USERS_S again;
    if (IPC_CFG_Init() != 0 || IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &again) != 0 ||
        memcmp(&again, &g_stStart, sizeof again) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t a = in.find('\n');
    size_t b = a == std::string::npos ? std::string::npos : in.find('\n', a + 1);
    std::string method = Clean(in.substr(0, a));
    std::string path = a == std::string::npos ? "/ISAPI" : Clean(in.substr(a + 1, b - a - 1));
    std::string body = b == std::string::npos ? "" : in.substr(b + 1);
    if (method.empty())
        method = "POST";
    if (path.empty() || path[0] != '/')
        path = "/ISAPI/" + path;

    char challenge[256];
    websDigestChallenge(ISAPI_REALM, 0, challenge, sizeof challenge);
    std::string nonce = strstr(challenge, "nonce=\"") + 7;
    nonce.resize(32);
    char nc[9];
    snprintf(nc, sizeof nc, "%08lx", ++g_u64Nc);
    std::string user(g_stStart.astUser[0].szName), psk(g_stStart.astUser[0].szPsk);
    std::string resp = Md5(Md5(user + ":" ISAPI_REALM ":" + psk) + ":" + nonce + ":" + nc +
                           ":fz:auth:" + Md5(method + ":" + path));
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                      "Authorization: Digest username=\"" + user + "\", realm=\"" ISAPI_REALM "\", nonce=\"" +
                      nonce + "\", uri=\"" + path + "\", qop=auth, nc=" + nc +
                      ", cnonce=\"fz\", response=\"" + resp +
                      "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    char *answer = nullptr;
    websSimRequest(req.data(), req.size(), &answer, nullptr);
    free(answer);
    RestoreUsers();
    if (++g_u32Runs % 500 == 0)
        CheckReload();
    return 0;
}
