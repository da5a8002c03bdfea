// "Debug": one raw or YUV frame of the post-processing unit saved into the
// documents folder for the browser to fetch, microphone recordings for the
// audio tests, and test operations that only answer failure. Runs on the web
// server thread, which alone touches the remembered capture paths.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ipc_audio.h"
#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_video.h"
#include "ipc_webs_upload.h"
#include "net_wifi.h"

namespace {

// Serves test captures: picture frames saved under the web root and microphone recordings under
// /tmp. app_webs_debug_trans turns the operation name into a number and switches on it; Capture
// builds a file name from the clock, has the frame dumped through app_webs_save_yuv_image and
// answers with the name to fetch. ISAPI_CaptureCheck is the matching gate on the download side,
// asking for authorisation when a path ends in .raw or .yuv. The two remembered paths are the
// state shared between requests and limit each kind to its latest capture.
constexpr int kPathLen = 128;
constexpr char kFailDoc[] = "<Debug><Stream>0</Stream><Success>0</Success></Debug>";
constexpr char kOkDoc[] = "<Debug><Stream>0</Stream><Success>1</Success></Debug>";

// The last capture of each kind (board paths), deleted before the next.
char g_szLastRaw[kPathLen];
char g_szLastYuv[kPathLen];

void Doc(Webs *wp, int s32Status, const char *pszDoc) {
    ISAPI_BeginXml(wp, s32Status);
    websWrite(wp, "%s", pszDoc);
    websDone(wp);
}

void Log(const char *pszWhat, Webs *wp) {
    // Whatever is not POST is logged as PUT; this holds because the dispatcher has let only these
    // two methods through.
    IPC_LOG_DBG(WEBS, "%s %s\n", pszWhat, strcasecmp(wp->method, "POST") == 0 ? "POST" : "PUT");
}

// An empty path means nothing was captured yet. The result of unlink is ignored, so a file that is
// already gone does not stop the next capture.
void RemoveBoardFile(const char *pszBoard) {
    char real[512];
    if (pszBoard[0] != '\0' && IPC_ROOT_Path(pszBoard, real, sizeof real) != nullptr)
        unlink(real);
}

// chn 1 is the raw picture, 2 the YUV one; szLast the kind's remembered path.
void Capture(Webs *wp, int s32Chn, const char *pszExt, const char *pszTag, char szLast[kPathLen]) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char name[64], board[kPathLen], real[512];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: month 0 is written as 01.
    // Names differ by the second.
    snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d.%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, pszExt);
    snprintf(board, sizeof board, "/web/var/www/%s", name);
    // The old file must go before szLast is overwritten, since that is the one record of its path.
    // The new path is remembered before the dump, whatever the outcome.
    RemoveBoardFile(szLast);
    snprintf(szLast, kPathLen, "%s", board);
    if (IPC_ROOT_Path(board, real, sizeof real) == nullptr ||
        IPC_VIDEO_DumpPpuFrame(0, s32Chn, real, app_webs_save_yuv_image) != 0) {
        // A dump that failed part way leaves no file behind.
        unlink(real);
        Doc(wp, 400, kFailDoc);
        return;
    }
    ISAPI_BeginXml(wp, 200);
    // Just the file name is sent, without the board's folder.
    websWrite(wp, "<%s> \n<filename>%s</filename>\n</%s>", pszTag, name, pszTag);
    websDone(wp);
}

void AudioTest(Webs *wp, const char *pszRef) {
    Log("Audiotest", wp);
    // Only -1 counts as failure; other results answer success. pszRef is null for the plain test
    // and names a reference file for ASPtest.
    int rc = IPC_AI_DumpFrame(100, "/tmp/audio_in.pcm", pszRef);
    Doc(wp, rc == -1 ? 400 : 200, rc == -1 ? kFailDoc : kOkDoc);
}

}  // namespace

// Writes one buffer to the path in pPath and returns 0, or -1 for an empty buffer, a missing path
// or a failed open or write.
extern "C" int app_webs_save_yuv_image(void *pData, unsigned int u32Len, void *pPath) {
    if (pData == nullptr || u32Len == 0) {
        IPC_LOG_ERR(WEBS, "Error input param\n");
        return -1;
    }
    if (pPath == nullptr) {
        IPC_LOG_ERR(WEBS, "Filename is null\n");
        return -1;
    }
    const char *path = static_cast<const char *>(pPath);
    // Without O_TRUNC or O_APPEND, writing starts at offset 0 and does not shorten an existing
    // file.
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        IPC_LOG_ERR(WEBS, "Error open file\n");
        return -1;
    }
    const char *p = static_cast<const char *>(pData);
    // write may take fewer bytes than asked: if 600 of 1000 go out, the next pass sends the
    // remaining 400 from p + 600.
    for (unsigned int done = 0; done < u32Len;) {
        ssize_t n = write(fd, p + done, u32Len - done);
        // An interrupted call wrote nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, otherwise the loop might never advance.
        if (n <= 0) {
            IPC_LOG_ERR(WEBS, "Error write file %s\n", strerror(errno));
            close(fd);
            return -1;
        }
        done += static_cast<unsigned int>(n);
    }
    close(fd);
    IPC_LOG_DBG(WEBS, "Save %s end\n", path);
    return 0;
}

// Returns 0 to let the request go on, or -1 once a 401 has been sent. The length test comes first
// so that path + n - 4 stays inside the string; the endings match in either case.
extern "C" int ISAPI_CaptureCheck(Webs *wp) {
    size_t n = strlen(wp->path);
    if (n < 4 || (strcasecmp(wp->path + n - 4, ".raw") != 0 && strcasecmp(wp->path + n - 4, ".yuv") != 0))
        return 0;
    char challenge[512] = "";
    if (ISAPI_RouteCheck(wp, challenge, sizeof challenge) == 0)
        return 0;
    ISAPI_EmptyAnswer(wp, 401, challenge[0] != '\0' ? challenge : nullptr);
    return -1;
}

extern "C" int app_webs_debug_trans(Webs *wp, char *pszCmd) {
    char szOp[ISAPI_CMD_LEN];
    if (ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    // Handled ahead of the method check, so it answers whatever the method is.
    if (strcmp(szOp, "/wifitest") == 0) {
        printf("wifitest2:[%d]\n", NET_WIFI_GetConnect());
        fflush(stdout);
        // No document; the client is not left waiting for the time-out.
        ISAPI_EmptyAnswer(wp, 200, nullptr);
        return 0;
    }
    // The position in this table is the case number in the switch below, and the loop bound of 6
    // is its length; change all three together.
    static const char *const kOps[] = {"/RawCapture", "/YUVCapture", "/Audiotest", "/ASPtest", "/Aspstop", "/AOtest"};
    int op = -1;
    for (int i = 0; i < 6 && op < 0; i++)
        if (strcmp(szOp, kOps[i]) == 0)
            op = i;
    if (op < 0)
        return ISAPI_NoneOperate(wp, __FUNCTION__);
    if (strcasecmp(wp->method, "POST") != 0 && strcasecmp(wp->method, "PUT") != 0)
        return 0;
    switch (op) {
        case 0:
            Log("Webstream", wp);
            Capture(wp, 1, "raw", "RawCapture", g_szLastRaw);
            break;
        case 1:
            Log("YUVCapture", wp);
            Capture(wp, 2, "yuv", "YUVCapture", g_szLastYuv);
            break;
        case 2:
            AudioTest(wp, nullptr);
            break;
        case 3:
            AudioTest(wp, "/tmp/audio_ref.pcm");
            break;
        case 4:
            Log("Aspstop", wp);
            Doc(wp, 400, kFailDoc);
            break;
        default:
            Log("AOtest", wp);
            Doc(wp, 400, kFailDoc);
            break;
    }
    return 0;
}
