// WebSocket live view and talk-back ("movie" protocol on WsPort and WsPort + 1):
// the session record and the pieces of the connection filter that read
// outside input, exposed for tests and fuzzing.
#ifndef WEBSTREAM_WS_H
#define WEBSTREAM_WS_H

#include "ipc_mbuffer.h"
#include "webstream_fmp4.h"

#include <stddef.h>
#include <stdint.h>

struct lws;

#ifdef __cplusplus
extern "C" {
#endif

#define WEBSTREAM_URL_LEN 256
#define WEBSTREAM_AUDIO_HEAD 16
#define WEBSTREAM_AUDIO_PAYLOAD 16384

typedef struct {
    uint32_t u32Talk;
    uint32_t u32Audio;
    uint8_t *pu8AudioBuf; /* 16-byte head for the frame header, then the payload */
    char szUrl[WEBSTREAM_URL_LEN];
    uint32_t u32LastTs; /* ms of the last video frame read */
    MBUFFER_READER_S *pstReader;
    webstream_fmp4 *pstFmp4;
    struct lws *pstWsi;
} webstream_session;

enum webstream_kind { WEBSTREAM_VIDEO = 0, WEBSTREAM_AUDIO = 1, WEBSTREAM_TALK = 2 };

// The kind of a request path and, for video, the clamped channel and stream.
int webstream_ws_parse(const char *pszUrl, int *ps32Chn, int *ps32Stream);
// 0 when the Cookie header holds a valid live-view token.
int webstream_ws_cookie_ok(const char *pszCookie);
// The header value as logged: credentials are masked.
const char *webstream_ws_logged_value(const char *pszName, const char *pszValue);

int webstream_ws_open(int s32Port);
int webstream_ws_close(void);
int webstream_ws_sendfmp4(void *pSession, void *pData, int s32Len);

#ifdef __cplusplus
}
#endif

#endif
