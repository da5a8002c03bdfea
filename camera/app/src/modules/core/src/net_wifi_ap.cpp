// Wi-Fi access point on wlan1: hostapd with its file, dnsmasq for DHCP and
// DNS, the address 192.168.2.1.
#include "ipc_board.h"
#include "net_if.h"
#include "net_log.h"
#include "net_wifi_state.h"

#include <cstdio>
#include <string>

namespace {

// Writes the hostapd file, launches hostapd and dnsmasq and gives the interface its address, or
// takes all of that down again. Starting and stopping run with the Wi-Fi mutex held by the caller,
// while the passphrase setter takes it itself. The network's name is derived from the interface's
// MAC address on each start.
const char *const kIf = NET_AP_IFNAME;

// Rewrites the whole file for a WPA2 network with CCMP on channel 6. Buffered output may fail only
// at the flush, so the result of fclose decides success.
int WriteApConf(const char *path, const std::string &name, const std::string &psk) {
    FILE *f = fopen(ipc::RootPath(path).c_str(), "w+e");
    if (f == nullptr) {
        NET_LOG_ERR("open %s error\n", path);
        return -1;
    }
    fprintf(f, "interface=%s\n", kIf);
    fprintf(f, "driver=%s\n", "nl80211");
    fprintf(f, "ctrl_interface=%s\n", "/var/run/hostapd");
    fprintf(f, "ssid=%s\n", name.c_str());
    fprintf(f, "channel=%d\n", 6);
    fprintf(f, "ieee80211n=%d\n", 1);
    fprintf(f, "hw_mode=%s\n", "g");
    fprintf(f, "ignore_broadcast_ssid=%d\n", 0);
    fprintf(f, "wpa=%d\n", 2);
    fprintf(f, "wpa_passphrase=%s\n", psk.c_str());
    fprintf(f, "wpa_key_mgmt=%s\n", "WPA-PSK");
    fprintf(f, "rsn_pairwise=%s\n", "CCMP");
    return fclose(f) == 0 ? 0 : -1;
}

}  // namespace

extern "C" int NET_WIFI_SetApPsk(const char *pszPsk) {
    // The access point needs WPA; an empty passphrase is no passphrase here.
    if (pszPsk == nullptr || *pszPsk == '\0' || !WifiPskUsable(pszPsk)) {
        NET_LOG_ERR("access point passphrase must be 8 to 63 printable characters\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_wifi.mutex);
    // Only stored here: it reaches hostapd when StartAP next writes the file.
    g_wifi.apPsk = pszPsk;
    return 0;
}

extern "C" void NET_WIFI_GetApName(char *pszName, int s32Len) {
    if (pszName == nullptr || s32Len <= 0)
        return;
    unsigned char mac[6];
    // The six bytes become twelve hex digits, so 02:00:00:0a:0b:0c ends the name in 0200000a0b0c.
    // Without a readable MAC a fixed name is used; either is cut to fit the buffer.
    if (get_mac_addr(kIf, mac) != 0) {
        snprintf(pszName, static_cast<size_t>(s32Len), "corvane-ipc-test");
        return;
    }
    snprintf(pszName, static_cast<size_t>(s32Len), "corvane-ipc-%02x%02x%02x%02x%02x%02x", mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5]);
}

extern "C" void NET_WIFI_StartAP(void) {
    if (!WifiBringUp(kIf))
        return;
    char name[64];
    NET_WIFI_GetApName(name, sizeof name);
    if (WriteApConf(NET_WIFI_AP_CONF, name, g_wifi.apPsk) != 0)
        return;
    char cmd[200];
    snprintf(cmd, sizeof cmd, "hostapd -B %s &", NET_WIFI_AP_CONF);
    net_exec_cmd(cmd);
    // DHCP option 3 is the router, so clients get the board itself as gateway, with leases of 12
    // hours from .50 to .200.
    snprintf(cmd, sizeof cmd,
             "dnsmasq -i%s --dhcp-option=3,%s --dhcp-range=192.168.2.50,192.168.2.200,12h -p100 &", kIf,
             NET_WIFI_AP_ADDR);
    net_exec_cmd(cmd);
    snprintf(cmd, sizeof cmd, "ifconfig %s %s", kIf, NET_WIFI_AP_ADDR);
    net_exec_cmd(cmd);
    // Reached only once the card is up and the file written; an earlier return leaves the flag as
    // it was.
    g_wifi.apActive = true;
}

// Works whether or not an access point is running. The daemons are killed by name, and the
// interface is left down, so the next start has to bring it up again.
extern "C" void NET_WIFI_StopAP(void) {
    net_exec_cmd("killall dnsmasq");
    net_exec_cmd("killall hostapd");
    char cmd[64];
    snprintf(cmd, sizeof cmd, "ifconfig %s down", kIf);
    net_exec_cmd(cmd);
    g_wifi.apActive = false;
}
