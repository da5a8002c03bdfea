// State and helpers shared by the files of the ONVIF server.
#pragma once

#include "ipc_cfg_param.h"
#include "ipc_dbg_log.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct soap;

struct ONVIF_SERVER_S {
    std::atomic<bool> bStarted{false};
    std::atomic<bool> bDiscoveryRun{false};
    std::atomic<bool> bHelloByeRun{false};
    std::atomic<bool> bSoapRun{false};
    std::atomic<int> s32DiscoveryReady{0};
    std::atomic<int> s32Port{0};
    std::atomic<int> s32Auth{1};
    std::thread discoveryThread;
    std::thread soapThread;
    std::thread helloByeThread;
    uint16_t u16PendingHello = 0;
    uint16_t u16PendingBye = 0;
    std::mutex counterMutex;  // guards the two pending counters
};

extern ONVIF_SERVER_S g_onvifServer;

extern const char kOnvifRealm[];

// Messages logged under the name of the public step they belong to.
#define ONVIF_LOG(level, func, ...) IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_ONVIF, level, func, __LINE__, __VA_ARGS__)

// Request bounds: a hostile client must not hold the one service thread.
constexpr int kOnvifMaxRequest = 64 * 1024;  // bytes of one request
constexpr int kOnvifTransferTimeout = 10;    // seconds for a whole request
constexpr int kOnvifIoTimeout = 5;           // seconds of silence on a connection
constexpr unsigned kOnvifMaxLevel = 64;      // XML nesting depth
constexpr size_t kOnvifMaxOccurs = 1024;     // items of one array

// A context for the SOAP service (TCP) or for discovery (UDP): the namespace
// table, the request bounds, the HTTP digest plug-in (MD5) and answers that
// always carry Content-Length, never chunked or compressed.
struct soap *ONVIF_NewContext(bool bUdp);
void ONVIF_FreeContext(struct soap *soap);
void ONVIF_CloseOnExec(int fd);
// Discovery contexts read with the discovery table and write Hello, Bye and
// ProbeMatches with the smaller announcement table.
void ONVIF_AnnounceNamespaces(struct soap *soap);
void ONVIF_DiscoveryNamespaces(struct soap *soap);

// The camera's address on the request's connection (get_sock_ip), looked up
// once per request however many answer parts name it; 0 or -1. The dispatch
// forgets it before each request.
int ONVIF_LocalAddress(struct soap *soap, char *pszAddr, size_t len);
void ONVIF_ForgetLocalAddress();

// Done before an answer is built: gSOAP would otherwise echo the request's
// header blocks.
void ONVIF_ClearRequestHeader(struct soap *soap);

// Whether a user of s32Level (0 Administrator, 1 Operator, 2 User,
// 3 Anonymous, 4 Extended) may call the request's operation.
bool ONVIF_AccessAllowed(struct soap *soap, int s32Level);
// The access check after the gate: 0, or -1 with the refusal prepared.
int ONVIF_CheckAccess(struct soap *soap);

// Counts a request thread's wait in the configuration store (see
// ONVIF_SetParam): a stop under the store's set mutex must not wait for it.
extern std::atomic<int> g_onvifStoreWait;

// The image mutex, for handlers that change the scopes in place while the
// discovery threads copy them; released before ONVIF_SaveCfg, which takes it.
std::unique_lock<std::mutex> ONVIF_LockImage();
