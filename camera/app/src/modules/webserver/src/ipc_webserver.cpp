// The web server task: the kit's main program run on thread
// "cvx_main_webserver", which serves every request and runs every handler.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_webs_upload.h"
#include "ipc_webserver.h"

namespace {

// Runs the GoAhead web server on a thread of its own and opens the web stream socket beside it.
// IPC_WEBSERVER_Init starts the thread, and IPC_WEBSERVER_Run on it opens the kit, sets the hooks,
// listens, registers the handler table and then stays in the service loop until g_finished is set.
// IPC_WEBSERVER_Uninit and SIGTERM both set that flag. Uninit does not wait for the thread; the
// next Init joins it before starting another.
const char kEndpoints[] = "http://*:80,https://*:443";
const char kRule[] = "---------------------------------------------";  // 45

pthread_t g_thread;
// True while g_thread still has to be joined, even if the thread has already ended. It guards the
// join, as a thread may be joined only once.
bool g_threadStarted = false;
// Written by the shut-down path and by SIGTERM, read by the kit's loop.
int g_finished = 0;
// What SIGTERM did before TermHook took over, kept so that the hook can pass the signal on.
struct sigaction g_prevTerm;
bool g_termHooked = false;

// Each row fills only the function pointer that its type uses. cvx_webserver_task passes the row
// count as a plain 3, so a new row needs that number changed too.
const WEBS_HANDLER_S g_astHandlers[] = {
    {WEBS_HANDLER_JST, "app_WebS_Jst_test", app_WebS_Jst_test, nullptr, nullptr},
    {WEBS_HANDLER_ACTION, "app_WebS_Act_test", nullptr, app_WebS_Act_test, nullptr},
    {WEBS_HANDLER_LEGACY, "/ISAPI", nullptr, nullptr, app_webs_trans},
};

// SIGTERM ends the web loop and still reaches the process's own handler, so
// the program's orderly stop is not lost.
void TermHook(int signo) {
    // Set first, because passing the signal on below may end the process.
    g_finished = 1;
    if (g_prevTerm.sa_handler == SIG_DFL) {
        sigaction(SIGTERM, &g_prevTerm, nullptr);
        // SIG_DFL cannot be called, so the default is restored and the signal raised again.
        // SIGTERM is blocked while this handler runs, so it takes effect on return.
        raise(signo);
    } else if (g_prevTerm.sa_handler != SIG_IGN && g_prevTerm.sa_handler != nullptr) {
        g_prevTerm.sa_handler(signo);
    }
}

void InstallSignals() {
    struct sigaction sa = {};
    sa.sa_handler = TermHook;
    sigemptyset(&sa.sa_mask);
    struct sigaction prev = {};
    sigaction(SIGTERM, &sa, &prev);
    // On a second start, prev is TermHook itself; saving that would make the hook call itself
    // without end. It is saved again only if someone else has replaced the handler since.
    if (!g_termHooked || prev.sa_handler != TermHook)
        g_prevTerm = prev;
    g_termHooked = true;
    // A client that closes its connection early would otherwise end the whole process on the next
    // write; ignored, the write fails with EPIPE.
    signal(SIGPIPE, SIG_IGN);
}

void PrintBanner(const char *pszDocuments) {
    // Runs while the log level is still the 2 set by logSetPath; IPC_WEBSERVER_Run lowers it to 1
    // right afterwards.
    if (websGetLogLevel() <= 1)
        return;
    struct utsname u = {};
    uname(&u);
    char host[256] = "", cwd[512] = "";
    // One byte less than the zeroed buffer, so a cut-off name still ends in zero.
    gethostname(host, sizeof host - 1);
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    websTrace(2, "Configuration for %s\n", "Embedthis GoAhead");
    websTrace(2, "%s\n", kRule);
    websTrace(2, "Version:            %s\n", WEBS_VERSION);
    websTrace(2, "BuildType:          %s\n", "Debug");
    websTrace(2, "CPU:                %s\n", u.machine);
    websTrace(2, "OS:                 %s\n", "linux");
    websTrace(2, "Host:               %s\n", host);
    websTrace(2, "Directory:          %s\n", cwd);
    websTrace(2, "Documents:          %s\n", pszDocuments);
    websTrace(2, "Configure:          %s\n",
              "me -d -q -platform linux-x86-static -static -configure . -gen make");
    websTrace(2, "%s\n", kRule);
}

// Board paths of the kit's files, under the root.
const char *Real(const char *path, char *buf, size_t len) {
    return path != nullptr ? IPC_ROOT_Path(path, buf, len) : nullptr;
}

void *cvx_webserver_task(void *) {
    // Linux keeps 15 characters of a thread name, so tools show "cvx_main_webser".
    prctl(PR_SET_NAME, "cvx_main_webserver", 0, 0, 0);
    // Returns when the loop ends or when setup fails. The result is only logged, so
    // IPC_WEBSERVER_Init does not learn of a failed setup.
    int ret = IPC_WEBSERVER_Run("/web", "/web/var/www", "/web/route.txt", "/web/auth.txt", g_astHandlers, 3);
    IPC_LOG_PRI(WEBS, "webserver task end, ret %d\n", ret);
    return nullptr;
}

}  // namespace

extern "C" int app_WebS_Jst_test(Webs *, int, char **) {
    printf("=======>app_WebS_Jst_test news !\n");
    return 0;
}

extern "C" void app_WebS_Act_test(Webs *) {
    printf("=========>Go_asp_test_Action news !\n");
}

extern "C" int IPC_WEBSERVER_FileHandler(Webs *wp) {
    // The "/ISAPI" legacy handler answers these.
    if (strstr(wp->path, "/ISAPI") != nullptr)
        return 1;
    // Asked before any file is served; a non-zero answer ends the request here, and 1 tells the
    // kit that it is handled.
    if (ISAPI_CaptureCheck(wp) != 0)
        return 1;
    return websFileHandler(wp);
}

extern "C" int ASP_Init(const WEBS_HANDLER_S *pstTable, int s32Num) {
    if (pstTable == nullptr) {
        printf("====================ASP_Init err==============pFunc == NULL\n");
        return 0;
    }
    printf("======= ASP_Init =====func_num %d=====\n", s32Num);
    for (int i = 0; i < s32Num; i++) {
        const WEBS_HANDLER_S *h = &pstTable[i];
        // The type decides which kit call registers the row. An unknown type is printed and
        // skipped, and the rows after it are still registered.
        switch (h->s32Type) {
            case WEBS_HANDLER_JST:
                printf("ASP_Init jst : name %s\n", h->szName);
                websDefineJst(h->szName, h->pfnJst);
                break;
            case WEBS_HANDLER_ACTION:
                printf("ASP_Init act : name %s\n", h->szName);
                websDefineAction(h->szName, h->pfnAction);
                break;
            case WEBS_HANDLER_LEGACY:
                printf("ASP_Init legacy : name %s\n", h->szName);
                websUrlHandlerDefine(h->szName, nullptr, 0, h->pfnLegacy, 0);
                break;
            default:
                printf(" ASP_Init err : i %d type %d\n", i, h->s32Type);
                break;
        }
    }
    fflush(stdout);
    return 0;
}

extern "C" int IPC_WEBSERVER_Run(const char *pszHome, const char *pszDocuments, const char *pszRouteFile,
                                 const char *pszAuthFile, const WEBS_HANDLER_S *pstTable, int s32Num) {
    (void)pszHome;
    if (pstTable == nullptr) {
        printf("====================err==============pFunc == NULL\n");
        return 0;
    }
    logSetPath("stdout:2");
    InstallSignals();
    // These buffers last until the service loop has returned, as this frame stays active that
    // long.
    char docs[512], route[512], auth[512];
    // A failure here returns without websClose; the failures after a successful open call it
    // first.
    if (websOpen(Real(pszDocuments, docs, sizeof docs), Real(pszRouteFile, route, sizeof route)) < 0) {
        websErrorLog("Cannot initialize server. Exiting.");
        return -1;
    }
    // The hooks are in place before the first endpoint listens, so no request is served without
    // the route check.
    websSetTempNameProc(IPC_WEBSERVER_TempFile);
    websDefineHandler("file", IPC_WEBSERVER_FileHandler);
    websSetRouteCheck(ISAPI_RouteCheck);
    if (pszAuthFile != nullptr && websLoad(Real(pszAuthFile, auth, sizeof auth)) < 0) {
        websErrorLog("Cannot load %s", pszAuthFile);
        websClose();
        return -1;
    }
    PrintBanner(pszDocuments);
    websSetLogLevel(1);

    // strtok_r writes zeros into the string it splits, so it gets a copy. sizeof counts the final
    // zero, so the list fits exactly.
    char list[sizeof kEndpoints];
    snprintf(list, sizeof list, "%s", kEndpoints);
    char *save = nullptr;
    for (char *ep = strtok_r(list, ", \t", &save); ep != nullptr; ep = strtok_r(nullptr, ", \t,", &save)) {
        // One endpoint that cannot be opened closes the server; it does not go on with only the
        // other.
        if (websListen(ep) < 0) {
            websClose();
            return -1;
        }
    }
    ASP_Init(pstTable, s32Num);
    printf("============>goahead init ok!\n");
    fflush(stdout);
    // Blocks for the whole life of the server; requests are served from inside this call.
    websServiceEvents(&g_finished);
    if (websGetLogLevel() > 0)
        websTrace(1, "Instructed to exit\n");
    websClose();
    return 0;
}

extern "C" int IPC_WEBSERVER_Init(const IPC_CFG_PROTOCOL_S *pstCfg) {
    IPC_LOG_PRI(WEBS, "start webs process!\n");
    // Two loops must never share the kit: an earlier thread is told to
    // finish (if a stop has not done so) and ends within one pass.
    if (g_threadStarted) {
        g_finished = 1;
        // The flag has to be set before this wait, or the old loop would keep running and the join
        // would not return.
        pthread_join(g_thread, nullptr);
        g_threadStarted = false;
    }
    // Cleared between the join and the new thread: earlier, the old loop could miss its stop; left
    // set, the new loop would end at once.
    g_finished = 0;
    if (pthread_create(&g_thread, nullptr, cvx_webserver_task, nullptr) != 0) {
        IPC_LOG_ERR(WEBS, "pthread_create cvx_webserver_task fail\n");
        return -1;
    }
    // Set before the stream socket is opened, so if that fails and -1 is returned, the next Init
    // still joins this thread.
    g_threadStarted = true;
    // Without a configuration the port is passed as 0.
    if (webstream_ws_open(pstCfg != nullptr ? pstCfg->u16WsPort : 0) != 0) {
        IPC_LOG_ERR(WEBS, "pthread_create webstream_ws_open fail\n");
        return -1;
    }
    return 0;
}

void IPC_WEBSERVER_ResetFinished() {
    // Clears only the flag, for IPC_WEBSERVER_ResetState; the thread and its started mark are left
    // alone.
    g_finished = 0;
}

extern "C" int IPC_WEBSERVER_Uninit(void) {
    webstream_ws_close();
    // Only asks the loop to end, so the thread may still be running when this returns.
    // g_threadStarted stays true for the next Init to join it.
    g_finished = 1;
    IPC_LOG_PRI(WEBS, "Stop webserver success\n");
    return 0;
}
