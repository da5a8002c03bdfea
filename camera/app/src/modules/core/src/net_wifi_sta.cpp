// Wi-Fi station: the supplicant file and daemon on wlan0, and scans.
#include "ipc_board.h"
#include "net_if.h"
#include "net_log.h"
#include "net_wifi_state.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Generates the supplicant's configuration, starts and stops the daemon, and asks it for its
// status and for scan results through wpa_cli. StartSta and StopSta change the shared state and
// expect the caller to hold the Wi-Fi mutex. StartSta also sets the countdown that the Wi-Fi
// thread then works off while it waits for CheckStatus to succeed. A scan needs the daemon too,
// and starts it when no station is active.
const char *const kIf = NET_STA_IFNAME;

// A name the supplicant reads back unchanged between quotes; any other is
// written as hex, so that no name can end the field or add a line.
bool QuotableSsid(const std::string &ssid) {
    for (unsigned char c : ssid) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    }
    return true;
}

// Two lower-case digits per byte: a"b gives 612262. The loop variable is unsigned because a
// negative char would widen to ffffffe9 and be cut to "ff" by the three-byte buffer.
std::string HexText(const std::string &s) {
    std::string out;
    char byte[3];
    for (unsigned char c : s) {
        snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out;
}

bool HasAll(const std::string &line, std::initializer_list<const char *> words) {
    for (const char *w : words) {
        if (line.find(w) == std::string::npos)
            return false;
    }
    return true;
}

// The access points of "wpa_cli scan_results" output, at most NET_WIFI_SCAN_MAX.
unsigned ParseScanResults(const std::string &out, NET_WIFI_SCAN_S *result) {
    std::istringstream lines(out);
    std::string line;
    unsigned count = 0;
    while (count < NET_WIFI_SCAN_MAX && std::getline(lines, line)) {
        if (line.size() > 255)
            line.resize(255);
        // This is the column heading, the line that carries all five words.
        if (HasAll(line, {"bssid", "frequency", "signal", "flags", "ssid"}))
            continue;
        // Hidden networks are listed with their name escaped as \x00.
        if (line.find("\\x00") != std::string::npos) {
            NET_LOG_DBG("skip scan_results %s\n", line.c_str());
            continue;
        }
        std::istringstream fields(line);
        std::string bssid, flags, ssid;
        int freq = 0, signal = 0;
        // Lines that lack a field, or have no number in the second and third, are dropped.
        if (!(fields >> bssid >> freq >> signal >> flags >> ssid))
            continue;
        // The count moves only after a full parse, so the entries stay contiguous from index 0.
        NET_WIFI_AP_S &ap = result->astAp[count++];
        // The record is copied out as raw bytes, so what follows each short text has to be zero.
        memset(&ap, 0, sizeof ap);
        snprintf(ap.szBssid, sizeof ap.szBssid, "%s", bssid.c_str());
        ap.s32Frequency = freq;
        ap.s32Signal = signal;
        snprintf(ap.szFlags, sizeof ap.szFlags, "%s", flags.c_str());
        snprintf(ap.szSsid, sizeof ap.szSsid, "%s", ssid.c_str());
    }
    return count;
}

}  // namespace

// The lower bound of 0x20 also keeps line breaks out, and one of those would add a line of its own
// to the hostapd or supplicant file.
bool WifiPskUsable(const std::string &psk) {
    if (psk.empty())
        return true;
    if (psk.size() < 8 || psk.size() > 63)
        return false;
    for (unsigned char c : psk) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

// A null or empty SSID gives a file without a network block; the supplicant then joins nothing but
// still has its control interface, which is enough for a scan. An empty passphrase makes the
// network an open one.
extern "C" int NET_WIFI_WriteStaConf(const char *pszPath, const char *pszSsid, const char *pszPsk) {
    const std::string ssid = pszSsid ? pszSsid : "", psk = pszPsk ? pszPsk : "";
    if (pszPath == nullptr || !WifiPskUsable(psk))
        return -1;
    FILE *f = fopen(ipc::RootPath(pszPath).c_str(), "we");
    if (f == nullptr) {
        NET_LOG_ERR("open %s error\n", pszPath);
        return -1;
    }
    fprintf(f, "ctrl_interface=/var/run/wpa_supplicant\nap_scan=1\nupdate_config=1\n\n");
    if (!ssid.empty()) {
        fprintf(f, "network={\n");
        if (QuotableSsid(ssid)) {
            fprintf(f, "        ssid=\"%s\"\n", ssid.c_str());
        } else {
            fprintf(f, "        ssid=%s\n", HexText(ssid).c_str());
        }
        if (psk.empty()) {
            fprintf(f, "        key_mgmt=%s\n", "NONE");
        } else {
            // A passphrase of printable ASCII: the supplicant takes everything
            // up to the last quote of the line, quotes included.
            fprintf(f, "        psk=\"%s\"\n", psk.c_str());
            fprintf(f, "        key_mgmt=%s\n", "WPA-PSK");
            // Both protocol generations and both ciphers are offered, so older WPA access points
            // can be joined as well as WPA2 ones.
            fprintf(f, "        proto=%s\n", "WPA RSN");
            fprintf(f, "        pairwise=%s\n", "TKIP CCMP");
        }
        fprintf(f, "        }\n");
    }
    return fclose(f) == 0 ? 0 : -1;
}

// A card that will not come up, or a file that cannot be written, leaves the state untouched.
// Otherwise the state says "connecting" as soon as the daemon is launched, and the thread finds
// out later whether it joined.
extern "C" void NET_WIFI_StartSta(void) {
    if (!WifiBringUp(kIf))
        return;
    if (NET_WIFI_WriteStaConf(NET_WIFI_STA_CONF, g_wifi.ssid.c_str(), g_wifi.psk.c_str()) != 0)
        return;
    char cmd[160];
    // This driver is run through the older wireless extensions interface instead of the
    // supplicant's default.
    if (g_wifi.rtl8188fu) {
        snprintf(cmd, sizeof cmd, "wpa_supplicant -D wext -i%s -c %s &", kIf, NET_WIFI_STA_CONF);
    } else {
        snprintf(cmd, sizeof cmd, "wpa_supplicant -i%s -c %s &", kIf, NET_WIFI_STA_CONF);
    }
    net_exec_cmd(cmd);
    g_wifi.countdown = 60;
    g_wifi.staActive = true;
    g_wifi.connection = NET_WIFI_CONNECTING;
}

extern "C" void NET_WIFI_StopSta(void) {
    net_exec_cmd("killall wpa_supplicant");
    // The DHCP client was started by OnConnected and would otherwise outlive the connection it
    // served.
    net_kill_dhcp_client(kIf);
    char cmd[64];
    snprintf(cmd, sizeof cmd, "ifconfig %s down", kIf);
    net_exec_cmd(cmd);
    g_wifi.staActive = false;
    g_wifi.connection = NET_WIFI_DISCONNECTED;
    g_wifi.countdown = 0;
}

extern "C" int NET_WIFI_CheckStatus(void) {
    std::string out = ipc::RunOutput({"wpa_cli", "-i", kIf, "status"});
    // COMPLETED is the supplicant's state once association and key exchange are done; it says
    // nothing about an IP address.
    return out.find("COMPLETED") != std::string::npos ? 0 : -1;
}

extern "C" int NET_WIFI_Scan(NET_WIFI_SCAN_S *pstResult) {
    if (pstResult == nullptr)
        return -1;
    if (check_netcard(kIf) == -1) {
        NET_LOG_ERR("netcart is not exist\n");
        return -1;
    }
    if (!g_wifi.initialised) {
        NET_LOG_ERR("wifi not init\n");
        return -1;
    }
    {
        // The lock covers only the start of the station. The long waits below run without it, so
        // the thread can go on polling meanwhile. A station started here stays on after the scan.
        std::lock_guard<std::mutex> lock(g_wifi.mutex);
        if (!g_wifi.staActive) {
            NET_WIFI_StartSta();
            net_sleep_ms(1000);
        }
    }
    int status = 0;
    ipc::RunOutput({"wpa_cli", "-i", kIf, "scan"}, &status);
    if (status < 0) {
        NET_LOG_ERR("wpa_cli scan error\n");
        return -1;
    }
    net_sleep_ms(3000);
    memset(pstResult, 0, sizeof *pstResult);
    // With the 3 seconds above, results are first read after about 4 seconds and last after about
    // 10. Finding no network in seven reads is still success, with a count of 0.
    for (int attempt = 0; attempt < 7; ++attempt) {
        net_sleep_ms(1000);
        std::string out = ipc::RunOutput({"wpa_cli", "-i", kIf, "scan_results"}, &status);
        if (status < 0) {
            NET_LOG_ERR("wpa_cli scan_results error\n");
            return -1;
        }
        pstResult->u32Count = ParseScanResults(out, pstResult);
        if (pstResult->u32Count > 0)
            break;
    }
    return 0;
}

// The scan record's layout is what the web API copies out.
static_assert(sizeof(NET_WIFI_AP_S) == 188, "scan entry is 188 bytes");
// Together 3764 bytes, which also proves that there is no padding between the count and the
// entries.
static_assert(sizeof(NET_WIFI_SCAN_S) == 4 + 20 * 188, "scan result is a count and 20 entries");
