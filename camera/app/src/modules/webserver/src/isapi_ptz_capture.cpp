// "PTZ" (this camera has no pan or tilt: the answers only) and "Capture"
// (a photo of sensor 0 onto the card, by the recorder).
#include <cstring>

#include "ipc_isapi.h"
#include "rec_work.h"

extern "C" int app_webs_ptz_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, "/PtzEnable") == 0) {
        ISAPI_BeginXml(wp, 200);
        websWrite(wp, "<ptz><enable>%d</enable></ptz>", 0);
        websDone(wp);
    } else if (strcmp(szOp, "/PtzControl") == 0) {
        ISAPI_StatusDoc(wp, 200, "/ISAPI/PTZ/PTZControl");
    } else {
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    }
    return 0;
}

extern "C" int app_webs_capture_trans(Webs *wp, char *pszCmd) {
    (void)pszCmd;  // every operation and method takes the photo
    int ok = REC_WORK_Capture(0) != -1;
    ISAPI_BeginXml(wp, ok ? 200 : 400);
    websWrite(wp, "<Capture><Stream>0</Stream><Success>%d</Success></Capture>", ok ? 1 : 0);
    websDone(wp);
    return 0;
}
