/* The web API ("/ISAPI/<category>/<operation>"): dispatcher, access check and
 * the helpers every category handler shares (operation text, XML body,
 * answer documents). All of it runs on the web server thread. */
#ifndef IPC_ISAPI_H
#define IPC_ISAPI_H

#include <stddef.h>

#include <mxml.h>

#include "webs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ISAPI_REALM "corvane"
#define ISAPI_CMD_LEN 255 /* command and operation texts keep 254 characters */
#define ISAPI_XML_HEAD "<?xml version=\"1.0\" encoding=\"utf-8\"?>"

typedef int (*ISAPI_HANDLER_PF)(Webs *wp, char *pszCmd);

/* One row of the category table: the name searched, the log line, the handler. */
typedef struct {
    const char *pszName;
    const char *pszLog;
    ISAPI_HANDLER_PF pfnHandler;
} ISAPI_CATEGORY_S;

/* The 30 categories in matching order. */
extern const ISAPI_CATEGORY_S g_astIsapiCategory[];
extern const int g_s32IsapiCategoryNum;
/* The row whose name occurs first in table order in the command text, or -1. */
int ISAPI_FindCategory(const char *pszCmd);
/* The command text of a request path ("System/NTP" of "/ISAPI/System/NTP");
 * -1 when the path has no second '/'. */
int ISAPI_CommandText(const char *pszPath, char szCmd[ISAPI_CMD_LEN]);
/* The operation text of a command text ("/NTP" of "System/NTP"); -1 when it has no second '/'. */
int ISAPI_OperationText(const char *pszCmd, char szOp[ISAPI_CMD_LEN]);

/* ---- handler pattern ---- */

/* The operation text, or the answer "Missing undefine command operate" and -1. */
int ISAPI_Operation(Webs *wp, const char *pszCmd, char szOp[ISAPI_CMD_LEN]);
/* "none command operate" and the log line "none operate!" under pszFunc. */
int ISAPI_NoneOperate(Webs *wp, const char *pszFunc);

/* ---- body ---- */

/* The whole input buffer as one document; NULL when it is not XML. Free with mxmlDelete. */
mxml_node_t *ISAPI_LoadBody(Webs *wp);
/* Descending search by exact name from top (NULL top: nothing). */
mxml_node_t *ISAPI_Find(mxml_node_t *top, const char *pszName);
/* First text word of the element into szOut (at most len - 1 characters);
 * 0, or -1 when the element is missing (szOut untouched). */
int ISAPI_GetText(mxml_node_t *top, const char *pszName, char *pszOut, size_t len);
/* Base-10 number of the element (no number gives 0); 0, or -1 when missing. */
int ISAPI_GetLong(mxml_node_t *top, const char *pszName, long *ps64Out);

/* ---- answers ---- */

/* Status, chunked headers, "Content-Type" "application/xml", end of headers, the declaration. */
void ISAPI_BeginXml(Webs *wp, int s32Status);
/* The status document of a change, RequestURL as given. */
void ISAPI_StatusDoc(Webs *wp, int s32Status, const char *pszRequestUrl);
/* A write the store refused: the same document with status 500. */
void ISAPI_StatusDocForResult(Webs *wp, int s32SetResult, const char *pszRequestUrl);
/* Status with "Content-Type" "application/xml" and no body; a challenge when given. */
void ISAPI_EmptyAnswer(Webs *wp, int s32Status, const char *pszChallenge);
/* Text made safe inside an element or attribute. */
void ISAPI_XmlEscape(const char *pszIn, char *pszOut, size_t len);
/* Bit nPos (0..7) of the value at pu32Place set (1) or cleared (0). */
void SetBitValue(unsigned int *pu32Place, int nPos, int s32Value);

/* ---- access ---- */

/* Level of the user whose credentials the current request carries (0
 * administrator ... 4), -1 for none. */
int ISAPI_UserLevel(void);
/* 0 for the administrator; otherwise answers 403 with no document and returns -1. */
int ISAPI_RequireAdmin(Webs *wp);
/* Digest credentials of the request against the users record: the user's
 * level, or -1 with the challenge to send written to szChallenge. */
int ISAPI_DigestLevel(Webs *wp, char *pszChallenge, size_t len);
/* The kit's check of protected routes: Digest credentials or a live-view token cookie. */
int ISAPI_RouteCheck(Webs *wp, char *pszChallenge, size_t len);
/* A live-view token in the Cookie header text: 0 while its user still has
 * the name and password it logged in with, else -1. */
int app_webs_live_token_check(const char *pszCookie);

/* ---- category handlers ---- */

int app_webs_debug_trans(Webs *wp, char *pszCmd);
int app_webs_security_trans(Webs *wp, char *pszCmd);
int app_webs_videoinfo_trans(Webs *wp, char *pszCmd);
int app_webs_cmdtype_audioinfo_trans(Webs *wp, char *pszCmd);
int app_webs_pravitemaskinfo_trans(Webs *wp, char *pszCmd);
int app_webs_osd_trans(Webs *wp, char *pszCmd);
int app_webs_sdcard_trans(Webs *wp, char *pszCmd);
int app_webs_capture_trans(Webs *wp, char *pszCmd);
int app_webs_record_trans(Webs *wp, char *pszCmd);
int app_webs_isp_trans(Webs *wp, char *pszCmd);
int app_webs_user_trans(Webs *wp, char *pszCmd);
int app_webs_network_trans(Webs *wp, char *pszCmd);
int app_webs_upload_trans(Webs *wp, char *pszCmd);
int app_webs_system_trans(Webs *wp, char *pszCmd);
int app_webs_algorithm_trans(Webs *wp, char *pszCmd);
int app_webs_facealgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_humanalgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_caralgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_petalgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_firealgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_cigarettealgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_ebikealgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_handalgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_motionalgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_headalgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_mousealgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_posealgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_throwalgorithm_trans(Webs *wp, char *pszCmd);
int app_webs_cva_trans(Webs *wp, char *pszCmd);
int app_webs_ptz_trans(Webs *wp, char *pszCmd);

#ifdef __cplusplus
}
#endif

#endif
