// DESCRIBE, SETUP, PLAY and PAUSE. The URL is resolved and range-checked
// here; the stream answers (SDP, transports, stream threads) are not built
// yet, so a valid stream gets 501 and SETUP before DESCRIBE gets 455.
#include "ipc_dbg_log.h"
#include "rtsp_session.h"

extern "C" int RTSP_MediaMethod(RTSP_SESSION_S *pstSess, int s32Code) {
    RTSP_SESSION_S *s = pstSess;
    char path[RTSP_URL_LEN];
    if (RTSP_UrlParse(s->szUrl, path, sizeof path) != 0) {
        RTSP_SendReply(s, 400, nullptr, 1);
        return 0;
    }
    if (s32Code == RTSP_METHOD_DESCRIBE) {
        int stream = RTSP_ChnParse(s, path);
        if (!RTSP_StreamValid(stream)) {
            IPC_LOG_ERR(RTSP, "rtsp stream %d not served\n", stream);
            RTSP_SendReply(s, 404, nullptr, 1);
            return 0;
        }
        s->s32Stream = stream;
    } else if (!RTSP_StreamValid(s->s32Stream)) {
        // SETUP, PLAY or PAUSE before a DESCRIBE chose the stream.
        RTSP_SendReply(s, 455, nullptr, 1);
        return 0;
    }
    RTSP_SendReply(s, 501, nullptr, 1);
    return 0;
}
