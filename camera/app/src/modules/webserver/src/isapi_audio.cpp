// "AudioInfo": the audio encodings offered and the audio record; the audio
// module's refresh applies a change.
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "isapi_ops.h"

namespace {

// Shows the audio record and takes changes to its enable value and encoding.
// app_webs_cmdtype_audioinfo_trans picks the handler: the options list is fixed text around this
// table, while the settings are read on POST and changed on PUT. The table index is the stored
// u32Encodec, so its order must agree with the numbers the PUT handler assigns.
const char *const kEncodings[] = {"G711A", "G711U", "AAC"};  // by Encodec

// Each encoding is offered with the same single bitrate and sample rate; the stored record is not
// consulted.
void EncodeOptions(Webs *wp) {
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<GetAudioEncodeOptions>");
    for (const char *e : kEncodings)
        websWrite(wp,
                  "<Options><Encoding>%s</Encoding><BitrateList><Items>16000</Items></BitrateList><SampleRateList>"
                  "<Items>8000</Items></SampleRateList></Options>\n",
                  e);
    websWrite(wp, "</GetAudioEncodeOptions>");
    websDone(wp);
}

void app_webs_audioinfo_audioparam(Webs *wp) {
    IPC_CFG_AUDIO_S audio;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &audio) != 0) {
        IPC_LOG_ERR(WEBS, "get param error\n");
        return;
    }
    // Codes 1 to 3 give 16000, 24000 and 32000; 0 and anything above 3 fall back to 8000.
    unsigned int bitrate = audio.u32BitWidth >= 1 && audio.u32BitWidth <= 3 ? (audio.u32BitWidth + 1) * 8000 : 8000;
    // Codes 1 to 3 give 16000, 32000 and 48000; others give 8000.
    unsigned int rate = audio.u32SampleRate >= 1 && audio.u32SampleRate <= 3 ? audio.u32SampleRate * 16000 : 8000;
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<AudioConfig><audioenable>%u</audioenable>\n", audio.u32WorkMode);
    // The bound check keeps an unknown code from indexing past the table; the Encoding element is
    // then left out.
    if (audio.u32Encodec < sizeof kEncodings / sizeof kEncodings[0])
        websWrite(wp, "<Encoding>%s</Encoding>\n", kEncodings[audio.u32Encodec]);
    websWrite(wp, "<Bitrate>%u</Bitrate><SampleRate>%u</SampleRate>\n</AudioConfig>", bitrate, rate);
    websDone(wp);
}

// Failures are not answered (the kit's request time-out ends them).
void app_webs_audioinfo_audioparam_set(Webs *wp) {
    IPC_CFG_AUDIO_S audio;
    // Reading first keeps the fields this PUT does not take, such as bit width and sample rate.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &audio) != 0) {
        IPC_LOG_ERR(WEBS, "get param error\n");
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "AudioConfig");
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    if (ISAPI_GetNum(top, "audioenable", &audio.u32WorkMode) == 0)
        IPC_LOG_DBG(WEBS, "audio enable: %u\n", audio.u32WorkMode);
    char text[16];
    if (ISAPI_GetText(top, "encoding", text, sizeof text) == 0) {
        // The match is case-sensitive, and text other than "AAC" or "G711U" selects 0, the G711A
        // entry.
        audio.u32Encodec = strcmp(text, "AAC") == 0 ? 2 : strcmp(text, "G711U") == 0 ? 1 : 0;
        IPC_LOG_DBG(WEBS, "audio codetype: %s\n", text);
    }
    mxmlDelete(tree);
    if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &audio) != 0) {
        IPC_LOG_ERR(WEBS, "set param error\n");
        return;
    }
    ISAPI_StatusDoc(wp, 200, "/ISAPI/AudioInfo/GWAudioConfig");
}

}  // namespace

extern "C" int app_webs_cmdtype_audioinfo_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, "/GWAudioEncodeOptions") == 0) {
        EncodeOptions(wp);
    } else if (strcmp(szOp, "/GWAudioConfig") == 0) {
        if (strcmp(wp->method, "POST") == 0)
            app_webs_audioinfo_audioparam(wp);
        else if (strcmp(wp->method, "PUT") == 0)
            app_webs_audioinfo_audioparam_set(wp);
    } else {
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    }
    return 0;
}
