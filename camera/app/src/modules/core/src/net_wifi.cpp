// Wi-Fi: the thread "WifiProc" that starts the station or the access point and
// follows the station's connection, and the credential changes.
#include "ipc_board.h"
#include "net_eth.h"
#include "net_if.h"
#include "net_log.h"
#include "net_wifi_state.h"

#include <cstring>
#include <pthread.h>
#include <system_error>

// Runs the Wi-Fi side around one shared state: Init stores the credentials and starts the thread,
// which raises the station or the access point and then polls the supplicant until Deinit stops
// and joins it. Station and access-point changes are made with the state's mutex held, by the
// thread as well as by SetSsid. The start and stop functions do not take that mutex themselves, so
// their caller has to hold it. The running, initialised and connection fields are atomic and are
// also read without it.
WifiState g_wifi;

namespace {

const char *const kSta = NET_STA_IFNAME;

bool Rtl8188fuLoaded() {
    return ipc::RunOutput({"lsmod"}).find("8188fu") != std::string::npos;
}

// The station connected: its address (static or from a DHCP client), and the
// access point goes. Caller holds the mutex. False to try again next pass.
bool OnConnected() {
    if (g_wifi.staticOn) {
        // A refused address drops static mode and leaves the countdown above zero, so the next
        // pass comes back here and takes the DHCP branch instead.
        if (set_ip_addr(kSta, g_wifi.staticAddr.c_str()) != 0) {
            NET_LOG_ERR("%s set ipv4 error\n", kSta);
            g_wifi.staticOn = false;
            return false;
        }
        if (set_net_mask(kSta, "255.255.255.0") != 0)
            NET_LOG_ERR("%s set submask error\n", kSta);
    } else {
        char cmd[64];
        if (net_has_dhcpcd()) {
            snprintf(cmd, sizeof cmd, "dhcpcd  %s &", kSta);
        } else {
            snprintf(cmd, sizeof cmd, "udhcpc -i %s &", kSta);
        }
        net_exec_cmd(cmd);
    }
    NET_WIFI_StopAP();
    g_wifi.connection = NET_WIFI_CONNECTED;
    // Zero moves the thread's loop from the one-second connection checks to the slow ones.
    g_wifi.countdown = 0;
    return true;
}

}  // namespace

std::string WifiText(const char *text) {
    if (text == nullptr)
        return "";
    // strnlen looks no further than the kept length, so a longer text is cut and needs no
    // terminator within it.
    return std::string(text, strnlen(text, NET_WIFI_TEXT_LEN - 1));
}

bool WifiBringUp(const char *ifname) {
    // -1 stands for a missing card, -2 for one that is down and 0 for one that is up.
    int card = check_netcard(ifname);
    if (card == -1) {
        NET_LOG_ERR("netcart %s is not exist\n", ifname);
        return false;
    }
    if (card == -2) {
        char cmd[64];
        snprintf(cmd, sizeof cmd, "ifconfig %s up", ifname);
        net_exec_cmd(cmd);
        // A stop during the settling time must not wait it out.
        if (!g_wifi.wait.Sleep(5000))
            return false;
        if (check_netcard(ifname) != 0) {
            NET_LOG_ERR("netcart %s up error\n", ifname);
            return false;
        }
    }
    return true;
}

extern "C" void NET_WIFI_Proc(void) {
    pthread_setname_np(pthread_self(), "WifiProc");
    g_wifi.rtl8188fu = Rtl8188fuLoaded();
    int tries = 0;
    while (check_netcard(kSta) == -1) {
        NET_LOG_ERR("netcart is not exist\n");
        // Ten looks with nine pauses of a second between them; the tenth miss ends the thread.
        // Sleep also returns false on a stop, which ends it at once.
        if (++tries >= 10 || !g_wifi.wait.Sleep(1000))
            return;
    }
    // A stop that came during the wait for the card does its own clean-up.
    if (!g_wifi.running)
        return;
    // With the 8188fu driver loaded nothing left over is torn down here, and further down the
    // station is started even without an SSID.
    if (!g_wifi.rtl8188fu) {
        std::lock_guard<std::mutex> lock(g_wifi.mutex);
        NET_WIFI_StopAP();
        NET_WIFI_StopSta();
        if (net_board_file_exists("/etc/init.d/S42wifi"))
            net_exec_cmd("killall -9 S42wifi");
    }
    if (!g_wifi.running)
        return;
    {
        std::lock_guard<std::mutex> lock(g_wifi.mutex);
        if (!g_wifi.ssid.empty() || g_wifi.rtl8188fu) {
            NET_WIFI_StartSta();
        } else {
            NET_WIFI_StartAP();
        }
        // The mutex stays held over this pause, so SetSsid and Scan wait for it. Deinit still gets
        // through, because Stop uses the wait's own mutex.
        g_wifi.wait.Sleep(2000);
    }
    while (g_wifi.running) {
        unsigned int pause = 1000;
        {
            std::lock_guard<std::mutex> lock(g_wifi.mutex);
            if (!g_wifi.staActive) {
                pause = 1000;
            } else if (g_wifi.countdown > 0) {
                // The countdown starts at 60 and loses one per failed check, so the quick polling
                // lasts about a minute plus the time the checks take.
                if (NET_WIFI_CheckStatus() != 0) {
                    --g_wifi.countdown;
                } else {
                    OnConnected();
                }
            } else {
                // Past the countdown only the reported state is refreshed, in either direction,
                // every 40 seconds.
                g_wifi.connection = NET_WIFI_CheckStatus() == 0 ? NET_WIFI_CONNECTED : NET_WIFI_DISCONNECTED;
                pause = 40000;
            }
        }
        g_wifi.wait.Sleep(pause);
    }
}

extern "C" int NET_WIFI_Init(const char *pszSsid, const char *pszPsk) {
    // A second Init without a Deinit between reports success and ignores the credentials it was
    // given.
    if (g_wifi.initialised)
        return 0;
    {
        std::lock_guard<std::mutex> lock(g_wifi.mutex);
        g_wifi.staActive = false;
        g_wifi.apActive = false;
        g_wifi.connection = NET_WIFI_DISCONNECTED;
        g_wifi.countdown = 0;
        g_wifi.staticOn = false;
        g_wifi.staticAddr.clear();
        g_wifi.ssid = WifiText(pszSsid);
        g_wifi.psk = WifiText(pszPsk);
        if (!WifiPskUsable(g_wifi.psk)) {
            // The station could never join with it: stay an access point.
            NET_LOG_ERR("wifi passphrase must be empty or 8 to 63 printable characters\n");
            g_wifi.ssid.clear();
            g_wifi.psk.clear();
        }
    }
    // Deinit leaves the stop flag set; without arming it again each Sleep of the new thread would
    // return immediately. Both this and running must be set before the thread starts, since it
    // tests them early.
    g_wifi.wait.Arm();
    g_wifi.running = true;
    try {
        g_wifi.thread = std::thread(NET_WIFI_Proc);
    } catch (const std::system_error &e) {
        g_wifi.running = false;
        NET_LOG_ERR("create wifi proc error with %s\n", e.what());
    }
    g_wifi.initialised = true;
    NET_LOG_PRI("wifi init success\n");
    return 0;
}

extern "C" int NET_WIFI_Deinit(void) {
    if (!g_wifi.initialised)
        return 0;
    g_wifi.running = false;
    g_wifi.wait.Stop();
    // The thread is joined before the mutex is taken, as its loop needs that mutex to finish a
    // pass. It is not joinable if its creation failed.
    if (g_wifi.thread.joinable())
        g_wifi.thread.join();
    {
        std::lock_guard<std::mutex> lock(g_wifi.mutex);
        NET_WIFI_StopAP();
        NET_WIFI_StopSta();
    }
    g_wifi.initialised = false;
    return 0;
}

extern "C" int NET_WIFI_GetConnect(void) {
    if (!g_wifi.initialised) {
        NET_LOG_ERR("wifi not init\n");
        return 0;
    }
    return g_wifi.connection;
}

extern "C" int NET_WIFI_SetSsid(const char *pszSsid, const char *pszPsk, const char *pszStaticIp) {
    if (pszSsid == nullptr)
        return -1;
    if (check_netcard(kSta) == -1) {
        NET_LOG_ERR("netcart is not exist\n");
        return -1;
    }
    if (!g_wifi.initialised) {
        NET_LOG_ERR("wifi not init\n");
        return -1;
    }
    const std::string ssid = WifiText(pszSsid);
    const std::string psk = WifiText(pszPsk);
    // A null passphrase means "keep the stored one", while an empty one selects an open network.
    if (pszPsk != nullptr && !WifiPskUsable(psk)) {
        NET_LOG_ERR("wifi passphrase must be empty or 8 to 63 printable characters\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_wifi.mutex);
    // OnConnected reads these two when the station next connects; a null or empty address selects
    // DHCP.
    g_wifi.staticOn = pszStaticIp != nullptr && *pszStaticIp != '\0';
    g_wifi.staticAddr = g_wifi.staticOn ? WifiText(pszStaticIp) : "";
    // An empty SSID forgets the network and goes back to the access point.
    if (ssid.empty()) {
        g_wifi.ssid.clear();
        g_wifi.psk.clear();
        if (g_wifi.staActive)
            NET_WIFI_StopSta();
        if (!g_wifi.apActive)
            NET_WIFI_StartAP();
        return 0;
    }
    // A running station is restarted only when the SSID or a given passphrase differs; the same
    // credentials again leave the connection alone.
    if (g_wifi.staActive) {
        if (ssid != g_wifi.ssid) {
            g_wifi.ssid = ssid;
            if (pszPsk != nullptr && psk != g_wifi.psk)
                g_wifi.psk = psk;
        } else if (pszPsk != nullptr && psk != g_wifi.psk) {
            g_wifi.psk = psk;
        } else {
            return 0;
        }
        NET_WIFI_StopSta();
        // The pause is taken with the mutex held, so the thread cannot poll a half-restarted
        // station.
        net_sleep_ms(2000);
        NET_WIFI_StartSta();
        return 0;
    }
    g_wifi.ssid = ssid;
    if (pszPsk != nullptr)
        g_wifi.psk = psk;
    // The access point stays until the station connects.
    NET_WIFI_StartSta();
    return 0;
}
