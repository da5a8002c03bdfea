// What the live view's connection filter reads from a request: the path
// that decides the session kind and the token cookie. Kept apart from the
// servers so the fuzz target needs no WebSocket library.
#include "webstream_ws.h"

#include "ipc_isapi.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

extern "C" int webstream_ws_parse(const char *pszUrl, int *ps32Chn, int *ps32Stream) {
    *ps32Chn = 0;
    *ps32Stream = 0;
    if (pszUrl == nullptr)
        return WEBSTREAM_VIDEO;
    if (strcmp(pszUrl, "/ipc/talk") == 0)
        return WEBSTREAM_TALK;
    if (strcmp(pszUrl, "/ipc/audio") == 0)
        return WEBSTREAM_AUDIO;
    unsigned chn = 0, stream = 0;
    int got = sscanf(pszUrl, "/flv%u/stream%u", &chn, &stream);
    *ps32Chn = got >= 1 && chn <= 1 ? static_cast<int>(chn) : 0;
    *ps32Stream = got >= 2 && stream <= 1 ? static_cast<int>(stream) : 0;
    return WEBSTREAM_VIDEO;
}

extern "C" int webstream_ws_cookie_ok(const char *pszCookie) {
    return app_webs_live_token_check(pszCookie);
}

extern "C" const char *webstream_ws_logged_value(const char *pszName, const char *pszValue) {
    if (pszName == nullptr)
        return pszValue;
    for (const char *secret : {"authorization:", "proxy-authorization:", "cookie:"})
        if (strcasecmp(pszName, secret) == 0)
            return "***";
    return pszValue;
}
