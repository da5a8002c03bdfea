// ONVIF server: start, stop and refresh, and the SOAP service thread
// "OnvifInteracte" that serves one request at a time on OnvifPort.
#include "onvif_cfg.h"
#include "onvif_discovery.h"
#include "onvif_internal.h"
#include "onvif_server.h"

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_protocol.h"
#include "soapH.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/socket.h>

ONVIF_SERVER_S g_onvifServer;
std::atomic<int> g_onvifStoreWait{0};

namespace {

// Start and stop run on callers' threads (start-up, the store's refresh).
std::mutex g_lifeMutex;

// The SOAP thread's listening socket, so that a stop can wake its accept.
std::mutex g_soapMutex;
std::condition_variable g_soapCond;
bool g_soapStopping = false;
bool g_soapEnded = true;
int g_listenFd = -1;

// A stop that found the service thread waiting in the store: the store is
// held by the caller (a port change), so the join and the next start run on
// "OnvifRestart" once the store has let go.
bool g_deferred = false;
bool g_pendingStart = false;
IPC_CFG_PROTOCOL_S g_pendingCfg;
std::thread g_restartThread;

std::atomic<void (*)(void)> g_requestHook{nullptr};

void SoapEnded() {
    std::lock_guard<std::mutex> lock(g_soapMutex);
    g_listenFd = -1;
    g_soapEnded = true;
    g_soapCond.notify_all();
}

// The connection is close-on-exec from its accept. gSOAP's own receive waits
// for the request as long as the poll of a hook would.
void ServeConnection(struct soap *soap) {
    void (*hook)(void) = g_requestHook.load();
    struct pollfd p = {soap->socket, POLLIN, 0};
    bool arrived = hook == nullptr || (poll(&p, 1, kOnvifIoTimeout * 1000) == 1 && (p.revents & POLLIN));
    if (arrived) {
        if (hook != nullptr)
            hook();
        // A fault a handler chose is an answer, not a failure of the server.
        if (soap_serve(soap) != SOAP_OK && soap->error != SOAP_EOF && soap->error != SOAP_FAULT)
            soap_print_fault(soap, stderr);
    }
    soap_destroy(soap);
    soap_end(soap);
    soap_force_closesock(soap);
}

void ONVIF_InteracteProc() {
    prctl(PR_SET_NAME, "OnvifInteracte");
    struct soap *soap = ONVIF_NewContext(false);
    if (soap == nullptr) {
        SoapEnded();
        return;
    }
    // Accept waits a second at most, so the run flag is seen even without
    // the wake-up of a stop.
    soap->accept_timeout = 1;
    if (!soap_valid_socket(soap_bind(soap, nullptr, g_onvifServer.s32Port.load(), 128))) {
        soap_print_fault(soap, stderr);
        ONVIF_FreeContext(soap);
        SoapEnded();
        return;
    }
    ONVIF_CloseOnExec(soap->master);
    {
        std::lock_guard<std::mutex> lock(g_soapMutex);
        if (!g_soapStopping) {
            g_listenFd = soap->master;
            g_onvifServer.bSoapRun = true;
        }
    }
    while (g_onvifServer.bSoapRun.load()) {
        if (!soap_valid_socket(soap_accept(soap))) {
            if (g_onvifServer.bSoapRun.load() && soap->errnum != 0)
                ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_InteracteProc", "soap_accept err count %d\n", 0);
            continue;
        }
        ServeConnection(soap);
    }
    {
        std::lock_guard<std::mutex> lock(g_soapMutex);
        g_listenFd = -1;
    }
    ONVIF_FreeContext(soap);
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "ONVIF_InteracteExit", "interacte thread exit\n");
    SoapEnded();
}

// Wakes the service thread's accept; true once it has ended, false when it
// waits in the store and the join must be left to "OnvifRestart".
bool EndSoapThread() {
    std::unique_lock<std::mutex> lock(g_soapMutex);
    g_soapStopping = true;
    g_onvifServer.bSoapRun = false;
    if (g_listenFd >= 0)
        shutdown(g_listenFd, SHUT_RDWR);
    bool self = std::this_thread::get_id() == g_onvifServer.soapThread.get_id();
    while (!g_soapEnded) {
        if (self || g_onvifStoreWait.load() > 0)
            return false;
        g_soapCond.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void FinishStop() {
    if (g_onvifServer.soapThread.joinable())
        g_onvifServer.soapThread.join();
    ONVIF_CfgUnInit();
    g_onvifServer.bStarted = false;
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_PRINT, "ONVIF_ServerStop", "Stop onvif server success\n");
}

int StartLocked(const IPC_CFG_PROTOCOL_S *pstCfg) {
    if (g_onvifServer.bStarted.load()) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_WARN, "ONVIF_ServerStart", "onvif server already start\n");
        return 0;
    }
    g_onvifServer.bDiscoveryRun = true;
    g_onvifServer.bHelloByeRun = true;
    g_onvifServer.bSoapRun = false;
    g_onvifServer.s32DiscoveryReady = 0;
    g_onvifServer.s32Port = pstCfg->u16OnvifPort;
    g_onvifServer.s32Auth = pstCfg->u16OnvifAuth;
    {
        std::lock_guard<std::mutex> lock(g_onvifServer.counterMutex);
        g_onvifServer.u16PendingHello = 0;
        g_onvifServer.u16PendingBye = 0;
    }
    if (ONVIF_CfgInit() != 0) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_ServerStart", "onvif cfg init failed\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> lock(g_soapMutex);
        g_soapStopping = false;
        g_soapEnded = false;
    }
    // Threads are started in the order discovery, service, Hello/Bye; one that
    // cannot start stops those already running (no half-started server).
    try {
        g_onvifServer.discoveryThread = std::thread(ONVIF_DiscoveryProc);
    } catch (const std::system_error &) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_ServerStart", "create discovery thread failed\n");
        SoapEnded();
        ONVIF_CfgUnInit();
        return -1;
    }
    try {
        g_onvifServer.soapThread = std::thread(ONVIF_InteracteProc);
    } catch (const std::system_error &) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_ServerStart", "create interacte thread failed\n");
        SoapEnded();
        g_onvifServer.bDiscoveryRun = false;
        g_onvifServer.discoveryThread.join();
        ONVIF_CfgUnInit();
        return -1;
    }
    try {
        g_onvifServer.helloByeThread = std::thread(ONVIF_HelloByeProc);
    } catch (const std::system_error &) {
        ONVIF_LOG(IPC_DBG_LOG_LEVEL_ERROR, "ONVIF_ServerStart", "create hello bye thread failed\n");
        g_onvifServer.bDiscoveryRun = false;
        g_onvifServer.discoveryThread.join();
        EndSoapThread();
        g_onvifServer.soapThread.join();
        ONVIF_CfgUnInit();
        return -1;
    }
    g_onvifServer.bStarted = true;
    ONVIF_LOG(IPC_DBG_LOG_LEVEL_PRINT, "ONVIF_ServerStart", "Start onvif server success\n");
    return 0;
}

void RestartProc() {
    prctl(PR_SET_NAME, "OnvifRestart");
    if (g_onvifServer.soapThread.joinable())
        g_onvifServer.soapThread.join();
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    FinishStop();
    if (g_pendingStart)
        StartLocked(&g_pendingCfg);
    g_pendingStart = false;
    g_deferred = false;
}

// Joins a finished restart; the caller holds the life mutex and no restart
// is pending, so the thread has nothing left but to return.
void ReapRestart() {
    if (!g_deferred && g_restartThread.joinable())
        g_restartThread.join();
}

}  // namespace

extern "C" int ONVIF_ServerStart(const IPC_CFG_PROTOCOL_S *pstCfg) {
    if (pstCfg == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    if (g_deferred) {
        g_pendingCfg = *pstCfg;
        g_pendingStart = true;
        return 0;
    }
    ReapRestart();
    return StartLocked(pstCfg);
}

extern "C" int ONVIF_ServerStop(void) {
    std::unique_lock<std::mutex> lock(g_lifeMutex);
    if (g_deferred) {
        // A restart is on its way: it stops and no longer starts.
        g_pendingStart = false;
        std::thread t = std::move(g_restartThread);
        lock.unlock();
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        return 0;
    }
    ReapRestart();
    if (!g_onvifServer.bStarted.load()) {
        IPC_LOG_WRN(ONVIF, "onvif not start\n");
        return 0;
    }
    g_onvifServer.bDiscoveryRun = false;
    g_onvifServer.bHelloByeRun = false;
    if (g_onvifServer.helloByeThread.joinable())
        g_onvifServer.helloByeThread.join();
    if (g_onvifServer.discoveryThread.joinable())
        g_onvifServer.discoveryThread.join();
    if (!EndSoapThread()) {
        g_deferred = true;
        g_pendingStart = false;
        g_restartThread = std::thread(RestartProc);
        return 0;
    }
    FinishStop();
    return 0;
}

extern "C" int ONVIF_RefreshCfg(const IPC_CFG_PROTOCOL_S *pstCfg) {
    if (pstCfg == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(g_lifeMutex);
    if (g_deferred) {
        g_pendingCfg.u16OnvifAuth = pstCfg->u16OnvifAuth;
        return 0;
    }
    if (!g_onvifServer.bStarted.load()) {
        IPC_LOG_WRN(ONVIF, "onvif server not start\n");
        return -1;
    }
    g_onvifServer.s32Auth = pstCfg->u16OnvifAuth;
    IPC_LOG_DBG(ONVIF, "onvif refresh, auth %u\n", pstCfg->u16OnvifAuth);
    return 0;
}

extern "C" int ONVIF_SetParam(int s32Chn, int s32ParamId, int s32SubId, void *pParam) {
    g_onvifStoreWait++;
    int r = IPC_CFG_SetParam(s32Chn, s32ParamId, s32SubId, pParam);
    g_onvifStoreWait--;
    return r;
}

void ONVIF_SetRequestHook(void (*pfnHook)(void)) { g_requestHook = pfnHook; }
