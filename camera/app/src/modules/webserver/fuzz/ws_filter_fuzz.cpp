// The live view's connection filter: the request path up to the first
// newline goes through the path scan, the rest is the Cookie header.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webstream_ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string url = in.substr(0, nl).substr(0, WEBSTREAM_URL_LEN - 1);
    std::string cookie = nl == std::string::npos ? "" : in.substr(nl + 1);
    int chn = -1, stream = -1;
    int kind = webstream_ws_parse(url.c_str(), &chn, &stream);
    if (kind < WEBSTREAM_VIDEO || kind > WEBSTREAM_TALK || chn < 0 || chn > 1 || stream < 0 || stream > 1)
        abort();
    if (webstream_ws_cookie_ok(cookie.c_str()) == 0)
        abort();  // no token was ever issued
    webstream_ws_logged_value("cookie:", cookie.c_str());
    return 0;
}
