// Network management: the Ethernet and Wi-Fi records applied to the interface
// layer, and the Wi-Fi set-up from "wifi.conf" on the SD card (thread
// "WifiProc"; the QR set-up is in ipc_network_qr.cpp).
#include "ipc_network.h"

#include "ipc_board.h"
#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_gpio.h"
#include "ipc_network_state.h"
#include "ipc_prompt.h"
#include "net_eth.h"
#include "net_if.h"
#include "net_log.h"
#include "net_wifi.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// Brings up Ethernet and Wi-Fi from their stored records, passes later changes on to the interface
// layer and runs two set-up threads that look for Wi-Fi credentials. Credentials found on the card
// go through NetworkStoreCredentials into the configuration store, after which the connection is
// awaited and its outcome played. The refresh functions, registered with the store at start-up,
// compare a new record with the stored one and apply it if it differs. This object is shared with
// the QR thread; its configured flag and attempts counter are accessed under its mutex. The stop
// ends and joins both threads before it takes the interfaces down.
NetworkState g_network;

namespace {

constexpr int kSubEth = 1;
// ipc_network_qr.cpp reads the same record with a literal 2, so a change here has to be made there
// as well.
constexpr int kSubWifi = 2;
constexpr int kConnectTries = 20;
constexpr unsigned int kConnectPauseMs = 5000;

// Tested and set without a lock: start and stop have to follow one another, not run from two
// threads at once.
bool g_init = false;

NET_ETH_CFG_S EthCfg(const IPC_CFG_ETH_S &eth) {
    NET_ETH_CFG_S cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.u32Dhcp = static_cast<unsigned int>(eth.s32Dhcp);
    cfg.s32Ttl = eth.s32Ttl;
    snprintf(cfg.szIpAddr, sizeof cfg.szIpAddr, "%.15s", eth.szIpAddr);
    snprintf(cfg.szSubMask, sizeof cfg.szSubMask, "%.15s", eth.szSubMask);
    snprintf(cfg.szGateway, sizeof cfg.szGateway, "%.15s", eth.szGateway);
    snprintf(cfg.szDns1, sizeof cfg.szDns1, "%.15s", eth.szDns1);
    snprintf(cfg.szDns2, sizeof cfg.szDns2, "%.15s", eth.szDns2);
    return cfg;
}

// Stops at the terminator, so leftover bytes behind it do not make two texts differ; len bounds
// fields that have none.
bool SameText(const char *a, const char *b, size_t len) {
    return strncmp(a, b, len) == 0;
}

bool SameEth(const IPC_CFG_ETH_S &a, const IPC_CFG_ETH_S &b) {
    return a.s32Dhcp == b.s32Dhcp && a.s32Ttl == b.s32Ttl && SameText(a.szIpAddr, b.szIpAddr, 16) &&
           SameText(a.szSubMask, b.szSubMask, 16) && SameText(a.szGateway, b.szGateway, 16) &&
           SameText(a.szDns1, b.szDns1, 16) && SameText(a.szDns2, b.szDns2, 16);
}

bool SameWifi(const IPC_CFG_WIFI_S &a, const IPC_CFG_WIFI_S &b) {
    return SameText(a.szWifiIp, b.szWifiIp, 32) && SameText(a.szSsid, b.szSsid, 32) &&
           SameText(a.szPsk, b.szPsk, 32);
}

}  // namespace

// The player takes one prompt at a time: one that comes while the last still
// plays waits for it (up to 3 s) rather than being lost.
void NetworkPrompt(const char *path) {
    for (int tries = 0; IPC_PROMPT_Play(path) != 0 && tries < 30; ++tries) {
        // A pause that reports false gives the prompt up, so a stop is not held back by a busy
        // player.
        if (!NetworkSleep(100))
            return;
    }
}

namespace {

// Waits for the station to connect and plays the outcome; whileRunning ends
// the wait early when the module stops.
int ConnectPrompt(bool whileRunning) {
    // Twenty checks 5 s apart: the first comes at once, the last after 95 s, and the failure
    // prompt after 100 s.
    for (int i = 0; i < kConnectTries && (!whileRunning || g_network.running); ++i) {
        if (NET_WIFI_GetConnect() == NET_WIFI_CONNECTED) {
            NetworkPrompt("/sound/wifi_conn_ok.wav");
            return 0;
        }
        // Without whileRunning a pause cut short is ignored and the remaining checks still take
        // place.
        if (!NetworkSleep(kConnectPauseMs) && whileRunning)
            break;
    }
    NetworkPrompt("/sound/wifi_conn_fail.wav");
    return -1;
}

// Reads the card's "wifi.conf" when the card is ready: true with a network
// name. A file without one is reported once (the thread reads it again).
bool ReadCard(char *ssid, char *psk, char *wifiIp, bool *reported) {
    auto status = g_network.hooks.pfnDiskStatus;
    auto mountDir = g_network.hooks.pfnDiskMountDir;
    if (status == nullptr || mountDir == nullptr || status() != 5)
        return false;
    // The hook is told no size: the directory has to fit in 64 bytes with its terminator.
    char dir[64] = "";
    if (mountDir(dir) != 0)
        return false;
    dir[sizeof dir - 1] = '\0';
    char boardPath[128], hostPath[256];
    snprintf(boardPath, sizeof boardPath, "%s/%s", dir, IPC_NETWORK_WIFI_CONF);
    if (IPC_ROOT_Path(boardPath, hostPath, sizeof hostPath) == nullptr)
        return false;
    FILE *fp = fopen(hostPath, "re");
    // With no file to open, the report is armed again, so the next file without a network name is
    // logged once more.
    if (fp == nullptr) {
        *reported = false;
        return false;
    }
    int rc = IPC_NETWORK_ReadWifiConf(fp, ssid, psk, wifiIp);
    fclose(fp);
    if (rc != 0 && !*reported) {
        *reported = true;
        IPC_LOG_ERR(SYSTEM, "%s has no ssid line\n", boardPath);
    }
    return rc == 0;
}

}  // namespace

// Checks up to ten times with nine pauses of 1 s between them, so a missing interface is given up
// after about 9 s. Both set-up threads end when this returns false.
bool NetworkWaitStation() {
    for (int tries = 0; check_netcard(NET_STA_IFNAME) == -1; ++tries) {
        IPC_LOG_ERR(SYSTEM, "%s is not exist\n", NET_STA_IFNAME);
        if (tries + 1 >= 10 || !NetworkSleep(1000))
            return false;
    }
    return true;
}

// Once this is true the card thread ends, while the QR thread only idles and resumes when the flag
// falls again.
bool NetworkConfigured() {
    std::lock_guard<std::mutex> lock(g_network.mutex);
    return g_network.configured;
}

void NetworkSetConfigured(bool configured) {
    std::lock_guard<std::mutex> lock(g_network.mutex);
    g_network.configured = configured;
}

bool NetworkStoreCredentials(const char *ssid, const char *psk, const char *wifiIp) {
    IPC_CFG_WIFI_S wifi;
    // The stored record is read first so that fields not set below keep their values.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, kSubWifi, &wifi) != 0) {
        IPC_LOG_ERR(SYSTEM, "get param error\n");
        return false;
    }
    snprintf(wifi.szSsid, sizeof wifi.szSsid, "%.31s", ssid);
    snprintf(wifi.szPsk, sizeof wifi.szPsk, "%.31s", psk);
    // New credentials bring their own address or none: an address kept from
    // earlier ones would name a host on another network.
    snprintf(wifi.szWifiIp, sizeof wifi.szWifiIp, "%.31s", strlen(wifiIp) > 6 ? wifiIp : "");
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, kSubWifi, &wifi);
    // -2 is what IPC_NETWORK_RefreshWifi returns for an unchanged record: these credentials are
    // already stored, so it counts as success.
    if (rc != 0 && rc != -2) {
        // Refused (a passphrase WPA cannot use, no wlan0): nothing was
        // stored, so the credentials are not known after all.
        IPC_LOG_ERR(SYSTEM, "store wifi config failed(%d)\n", rc);
        NetworkSetConfigured(false);
        return false;
    }
    return true;
}

// Body of the card thread, polling once a second. In this module only IPC_NETWORK_Init starts it,
// so once it has returned, a later IPC_NETWORK_ClearWifi reopens the QR set-up alone.
extern "C" void IPC_NETWORK_ReadTfSetWifi(void) {
    pthread_setname_np(pthread_self(), "WifiProc");
    if (!NetworkWaitStation())
        return;
    bool reported = false;
    while (g_network.running) {
        if (NetworkConfigured())
            return;
        char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], wifiIp[IPC_NETWORK_TEXT_LEN];
        if (ReadCard(ssid, psk, wifiIp, &reported)) {
            // Set before the prompt and the store, so that the QR thread starts no new snapshot
            // meanwhile. If the store refuses the record, NetworkStoreCredentials takes the flag
            // back.
            NetworkSetConfigured(true);
            IPC_LOG_PRI(SYSTEM, "read wifi config from sd card\n");
            NetworkPrompt("/sound/read_tf_wifi.wav");
            if (NetworkStoreCredentials(ssid, psk, wifiIp))
                IPC_NETWORK_ConnectPrompt();
            // A failed store is not retried: the card holds the same file.
            return;
        }
        NetworkSleep(1000);
    }
}

extern "C" int IPC_NETWORK_ConnectPrompt(void) {
    return ConnectPrompt(true);
}

// Keeps checking for up to 100 s even when the module is not running, unlike
// IPC_NETWORK_ConnectPrompt.
extern "C" int IPC_NETWORK_WaitConnect(void) {
    return ConnectPrompt(false);
}

// The structure is copied, so the caller need not keep it; null removes all hooks. The set-up
// threads read them without a lock, so they belong in place before IPC_NETWORK_Init.
extern "C" void IPC_NETWORK_SetHooks(const IPC_NETWORK_HOOKS_S *pstHooks) {
    if (pstHooks == nullptr) {
        memset(&g_network.hooks, 0, sizeof g_network.hooks);
    } else {
        g_network.hooks = *pstHooks;
    }
}

// Has to run while the store still holds the old record. Called after the new one was stored, it
// would find both equal, return -2 and leave the interface on the old settings. Otherwise the
// result is that of NET_ETH_SetParam.
extern "C" int IPC_NETWORK_RefreshEth(int s32Chn, const void *pParam) {
    if (pParam == nullptr) {
        IPC_LOG_ERR(SYSTEM, "refresh eth failed with config is null\n");
        return -1;
    }
    IPC_CFG_ETH_S stored;
    if (IPC_CFG_GetParam(s32Chn, IPC_CFG_PARAM_NETWORK, kSubEth, &stored) != 0) {
        IPC_LOG_ERR(SYSTEM, "get config failed!\n");
        return -1;
    }
    const auto *eth = static_cast<const IPC_CFG_ETH_S *>(pParam);
    if (SameEth(*eth, stored)) {
        IPC_LOG_PRI(SYSTEM, "config not change\n");
        return -2;
    }
    NET_ETH_CFG_S cfg = EthCfg(*eth);
    return NET_ETH_SetParam(&cfg);
}

extern "C" int IPC_NETWORK_RefreshWifi(int s32Chn, const void *pParam) {
    if (pParam == nullptr) {
        IPC_LOG_ERR(SYSTEM, "refresh wifi failed with config is null\n");
        return -1;
    }
    IPC_CFG_WIFI_S stored;
    if (IPC_CFG_GetParam(s32Chn, IPC_CFG_PARAM_NETWORK, kSubWifi, &stored) != 0) {
        IPC_LOG_ERR(SYSTEM, "get config failed!\n");
        return -1;
    }
    IPC_CFG_WIFI_S wifi;
    // Worked on as a copy because the parameter is const and the texts need a forced terminator
    // before strlen and the interface layer read them.
    memcpy(&wifi, pParam, sizeof wifi);
    wifi.szWifiIp[sizeof wifi.szWifiIp - 1] = '\0';
    wifi.szSsid[sizeof wifi.szSsid - 1] = '\0';
    wifi.szPsk[sizeof wifi.szPsk - 1] = '\0';
    if (SameWifi(wifi, stored)) {
        IPC_LOG_PRI(SYSTEM, "config not change\n");
        return -2;
    }
    return NET_WIFI_SetSsid(wifi.szSsid, wifi.szPsk, strlen(wifi.szWifiIp) >= 7 ? wifi.szWifiIp : nullptr);
}

// Clearing configured and promptPlayed makes the QR thread play its request again. The lock is not
// held across the store call, so the set-up threads can still read their state meanwhile.
extern "C" int IPC_NETWORK_ClearWifi(void) {
    {
        std::lock_guard<std::mutex> lock(g_network.mutex);
        g_network.configured = false;
        g_network.promptPlayed = false;
    }
    IPC_CFG_WIFI_S wifi;
    memset(&wifi, 0, sizeof wifi);
    IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, kSubWifi, &wifi);
    std::lock_guard<std::mutex> lock(g_network.mutex);
    // Refilled last: a successful QR set-up leaves the counter at 0, which keeps the scan from
    // resuming until the empty record has been handed to the store.
    g_network.attempts = IPC_NETWORK_QR_ATTEMPTS;
    return 0;
}

// Only drops the flag: the QR thread ends at its next loop test, after finishing a snapshot in
// progress. The card thread and the interfaces carry on.
extern "C" void IPC_NETWORK_StopScanQr(void) {
    g_network.qrScanning = false;
}

// Mode 0 clears both lines, mode 1 sets only the first and any other value only the second, so 2
// gives 0 and 1.
extern "C" void IPC_NETWORK_SetLed(int s32Mode) {
    IPC_COMM_GpioSetValue(IPC_GPIO_NET_STATUS0, s32Mode == 1 ? 1 : 0);
    IPC_COMM_GpioSetValue(IPC_GPIO_NET_STATUS1, s32Mode != 0 && s32Mode != 1 ? 1 : 0);
}

// Handed to the capture hook as its data callback; pUser carries the board path of the target. An
// existing file is replaced, and a failed write leaves the part written so far.
extern "C" int IPC_NETWORK_SaveFile(const unsigned char *pu8Data, unsigned int u32Len, void *pUser) {
    const char *boardPath = static_cast<const char *>(pUser);
    if (pu8Data == nullptr || boardPath == nullptr)
        return -1;
    char path[256];
    int fd = IPC_ROOT_Path(boardPath, path, sizeof path) == nullptr
                 ? -1
                 : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        printf("open %s error\n", boardPath);
        return -1;
    }
    unsigned int done = 0;
    while (done < u32Len) {
        // A write may take less than asked: if 4096 of 10000 bytes go out, the next turn asks for
        // the remaining 5904. An interrupted call is repeated, while a result of 0 counts as
        // failure so the loop cannot spin.
        ssize_t n = write(fd, pu8Data + done, u32Len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<unsigned int>(n);
    }
    close(fd);
    return 0;
}

extern "C" int IPC_NETWORK_GetQrAttempts(void) {
    std::lock_guard<std::mutex> lock(g_network.mutex);
    return g_network.attempts;
}

extern "C" int IPC_NETWORK_Init(void) {
    if (g_init) {
        IPC_LOG_PRI(SYSTEM, "network already init\n");
        return 0;
    }
    IPC_CFG_ETH_S eth;
    IPC_CFG_WIFI_S wifi;
    // Both records are read before anything is started, so a failure here leaves nothing to undo.
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, kSubEth, &eth) != 0 ||
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, kSubWifi, &wifi) != 0) {
        IPC_LOG_ERR(SYSTEM, "get param error\n");
        return -1;
    }
    NET_LOG_SetLevel(3);
    {
        std::lock_guard<std::mutex> lock(g_network.mutex);
        g_network.configured = false;
        g_network.attempts = IPC_NETWORK_QR_ATTEMPTS;
    }
    g_network.promptPlayed = false;
    g_network.qrScanning = false;
    g_network.wait.Arm();

    NET_ETH_CFG_S cfg = EthCfg(eth);
    NET_ETH_CB_S cb = {nullptr};
    NET_ETH_Init(&cfg, &cb);
    wifi.szSsid[sizeof wifi.szSsid - 1] = '\0';
    wifi.szPsk[sizeof wifi.szPsk - 1] = '\0';
    NET_WIFI_Init(wifi.szSsid, wifi.szPsk);
    // Registered once both interface layers are up, since the callbacks call straight into them,
    // and before the threads start, since credentials they store are applied through these
    // callbacks.
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, kSubEth, IPC_NETWORK_RefreshEth);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, kSubWifi, IPC_NETWORK_RefreshWifi);

    // Joined at the stop rather than detached: a set-up thread outliving the
    // module would store credentials into a store being taken down.
    g_network.running = true;
    // running is already true here, because the card thread's loop tests it. A thread that cannot
    // be created costs only its own set-up path: the start still succeeds, and the stop skips the
    // thread as not joinable.
    try {
        g_network.tfThread = std::thread(IPC_NETWORK_ReadTfSetWifi);
    } catch (const std::system_error &) {
        IPC_LOG_ERR(SYSTEM, "Create read tf set wifi failed\n");
    }
    try {
        g_network.qrThread = std::thread(IPC_NETWORK_ScanQrSetWifi);
    } catch (const std::system_error &) {
        IPC_LOG_ERR(SYSTEM, "Create scan qr set wifi failed\n");
    }
    g_init = true;
    IPC_LOG_PRI(SYSTEM, "Network module init success\n");
    return 0;
}

extern "C" int IPC_NETWORK_Deinit(void) {
    if (!g_init)
        return 0;
    // The flags fall before the wait is stopped, so a thread woken from a pause already finds
    // running false.
    g_network.running = false;
    g_network.qrScanning = false;
    g_network.wait.Stop();
    if (g_network.tfThread.joinable())
        g_network.tfThread.join();
    if (g_network.qrThread.joinable())
        g_network.qrThread.join();
    // Only after both joins: until then the threads may still ask NET_WIFI_GetConnect for the
    // station's state.
    NET_WIFI_Deinit();
    NET_ETH_Deinit();
    g_init = false;
    IPC_LOG_PRI(SYSTEM, "Network module uninit success\n");
    return 0;
}
