/* ONVIF server: start, stop and refresh from the protocol record, the request
 * dispatch with its authentication gate, and the fault builder the services
 * use. Operation handlers take the SOAP context, the parsed request and the
 * answer, and return SOAP_OK or the result of ONVIF_BuildFault. */
#ifndef ONVIF_SERVER_H
#define ONVIF_SERVER_H

#include "ipc_cfg_param.h"
#include "ipc_protocol.h" /* ONVIF_ServerStart, ONVIF_ServerStop, ONVIF_RefreshCfg */

struct soap;

#ifdef __cplusplus
extern "C" {
#endif

/* The gate: 0 lets the request through; -1 refuses it with the answer
 * prepared in the context (HTTP 400 with a NotAuthorized fault, or 401 with a
 * Digest challenge). */
int ONVIF_Authentication(struct soap *soap);
int ONVIF_WsseAuth(struct soap *soap);
int ONVIF_DigestAuth(struct soap *soap);

/* Fills the context's SOAP 1.2 fault (texts are not copied) and returns
 * SOAP_FAULT; with a NULL context or code it only returns SOAP_FAULT. */
int ONVIF_BuildFault(struct soap *soap, const char *pszCode, const char *pszSubcode, const char *pszSubSubcode,
                     const char *pszReason);
/* The fault for a change the configuration store refused. */
int ONVIF_StoreFault(struct soap *soap);

/* IPC_CFG_SetParam for operation handlers. A set of the protocol record may
 * restart this server from the store's refresh callback while the handler
 * waits; the server then finishes the restart once the store lets go. */
int ONVIF_SetParam(int s32Chn, int s32ParamId, int s32SubId, void *pParam);

/* Queue one Hello or one Bye; the Hello/Bye thread sends at most one of
 * each per 100 ms (a Hello only while discoverable). */
void ONVIF_RequestHello(void);
void ONVIF_RequestBye(void);

/* Tests: called on the service thread before each request is read; called
 * with the type (0 Hello, 1 Bye) of every announcement sent. */
void ONVIF_SetRequestHook(void (*pfnHook)(void));
void ONVIF_SetAnnounceHook(void (*pfnHook)(int));

#ifdef __cplusplus
}
#endif

#endif
