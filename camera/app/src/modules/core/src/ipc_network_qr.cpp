// QR-code Wi-Fi set-up: thread "ScanQR" takes snapshots of sensor 0 while no
// credentials are known and reads them from the first QR code it sees. The
// decoder itself (qr/ipc_network_qrdec.cpp) is built on hosts only.
#include "ipc_board.h"
#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_dbg_log.h"
#include "ipc_network_state.h"
#include "ipc_prompt.h"
#include "net_if.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

void RemoveSnapshot() {
    char path[256];
    if (IPC_ROOT_Path(IPC_NETWORK_QR_SNAP_FILE, path, sizeof path) != nullptr)
        unlink(path);
}

// One snapshot looked at: true when it gave credentials that were stored.
bool TryOnce() {
    auto capture = g_network.hooks.pfnCapture;
    if (capture == nullptr ||
        capture(0, const_cast<char *>(IPC_NETWORK_QR_SNAP_FILE), IPC_NETWORK_SaveFile) != 0)
        return false;
    bool stored = false;
    char payload[IPC_NETWORK_QR_PAYLOAD_LEN];
    char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], wifiIp[IPC_NETWORK_TEXT_LEN];
    if (scan_qr_code(IPC_NETWORK_QR_SNAP_FILE, payload) == 0 &&
        parse_qr_data(payload, ssid, psk, wifiIp) == 0) {
        int left;
        {
            std::lock_guard<std::mutex> lock(g_network.mutex);
            g_network.configured = true;
            left = g_network.attempts;
            g_network.attempts = 0;
        }
        NetworkPrompt("/sound/qr_success.wav");
        stored = NetworkStoreCredentials(ssid, psk, wifiIp);
        if (stored) {
            IPC_NETWORK_ConnectPrompt();
        } else {
            // Refused credentials leave the set-up where it was.
            std::lock_guard<std::mutex> lock(g_network.mutex);
            g_network.attempts = left;
        }
    }
    RemoveSnapshot();
    return stored;
}

}  // namespace

extern "C" void IPC_NETWORK_ScanQrSetWifi(void) {
    pthread_setname_np(pthread_self(), "ScanQR");
    if (!NetworkWaitStation())
        return;
#ifndef IPC_NETWORK_HAVE_QR
    IPC_LOG_WRN(SYSTEM, "qr code wifi set-up is not available on this build\n");
    return;
#endif
    if (get_link_status(NET_ETH_IFNAME) == 1)
        NetworkSetConfigured(true);
    IPC_CFG_WIFI_S wifi;
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 2, &wifi) != 0) {
        IPC_LOG_ERR(SYSTEM, "get param error\n");
        return;
    }
    if (wifi.szSsid[0] != '\0')
        NetworkSetConfigured(true);
    IPC_ROOT_MakeDirs("/tmp", 01777);
    NetworkSleep(3000);
    g_network.qrScanning = true;
    // A stop during the start pause comes before qrScanning was set.
    while (g_network.qrScanning && g_network.running) {
        if (NetworkConfigured()) {
            NetworkSleep(1000);
            continue;
        }
        if (!g_network.promptPlayed) {
            NetworkPrompt("/sound/make_qr_to_camera.wav");
            g_network.promptPlayed = true;
            NetworkSleep(1000);
            continue;
        }
        if (IPC_NETWORK_GetQrAttempts() <= 0) {
            NetworkSleep(1000);
            continue;
        }
        TryOnce();
        {
            std::lock_guard<std::mutex> lock(g_network.mutex);
            if (g_network.attempts > 0)
                --g_network.attempts;
        }
        NetworkSleep(10);
    }
    IPC_LOG_PRI(SYSTEM, "Scan qr code exit\n");
}

#ifndef IPC_NETWORK_HAVE_QR
extern "C" int scan_qr_code(const char *pszPath, char *pszPayload) {
    (void)pszPath;
    if (pszPayload != nullptr)
        pszPayload[0] = '\0';
    return -1;
}
#endif
