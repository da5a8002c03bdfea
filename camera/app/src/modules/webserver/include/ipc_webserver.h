/* Web server task: the kit's event loop on its own thread, the handler table
 * registered with the kit, and the kit's changed temporary-file naming and
 * static-document handler. */
#ifndef IPC_WEBSERVER_H
#define IPC_WEBSERVER_H

#include "ipc_protocol.h"
#include "webs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WEBS_HANDLER_JST 1
#define WEBS_HANDLER_ACTION 2
#define WEBS_HANDLER_LEGACY 3

typedef struct {
    int s32Type; /* WEBS_HANDLER_JST, _ACTION or _LEGACY */
    char szName[32];
    WebsJstProc pfnJst;
    WebsActionProc pfnAction;
    WebsLegacyHandlerProc pfnLegacy;
} WEBS_HANDLER_S;

/* The kit's main program as a function: runs until the finished flag is set;
 * 0, or -1 when the kit cannot start. */
int IPC_WEBSERVER_Run(const char *pszHome, const char *pszDocuments, const char *pszRouteFile,
                      const char *pszAuthFile, const WEBS_HANDLER_S *pstTable, int s32Num);
int ASP_Init(const WEBS_HANDLER_S *pstTable, int s32Num);

int app_WebS_Jst_test(Webs *wp, int argc, char **argv);
void app_WebS_Act_test(Webs *wp);
/* The "/ISAPI" legacy handler. */
int app_webs_trans(Webs *wp);
/* WebSocket live-view servers on port and port + 1. */
int webstream_ws_open(int s32Port);
int webstream_ws_close(void);

/* The kit's temporary-file naming: the SD card's data partition when there is
 * one, else "/tmp"; returns a malloc'd path under the root. */
char *IPC_WEBSERVER_TempFile(const char *pszDir, const char *pszPrefix);
/* The kit's static-document handler, leaving every "/ISAPI" path to the API. */
int IPC_WEBSERVER_FileHandler(Webs *wp);
/* Back to the state at load: SD probe, temporary-file counter, finished
 * flag (tests). */
void IPC_WEBSERVER_ResetState(void);

#ifdef __cplusplus
}
#endif

#endif
