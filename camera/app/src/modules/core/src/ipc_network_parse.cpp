// Parsers of the Wi-Fi set-up's outside input: the card's "wifi.conf" and the
// JSON payload of a QR code. Kept apart from the threads for the fuzz targets.
#include "ipc_dbg_log.h"
#include "ipc_network.h"

#include <cJSON.h>
#include <cstring>

namespace {

constexpr size_t kConfLineLen = 100;  // 99 characters a read
// Bytes of "wifi.conf" looked at: the file has three short lines, and a
// card must not keep the thread reading megabytes every second.
constexpr long kConfMaxBytes = 64 * 1024;

// Keeps what follows the key up to CR, LF or "^", at most 31 characters.
void ConfValue(const char *line, size_t keyLen, char *out) {
    const char *value = line + keyLen;
    size_t n = strcspn(value, "\r\n^");
    if (n > IPC_NETWORK_TEXT_LEN - 1)
        n = IPC_NETWORK_TEXT_LEN - 1;
    memcpy(out, value, n);
    out[n] = '\0';
}

// A string member (key without regard to case), cut to 31 characters.
bool JsonText(const cJSON *obj, const char *key, char *out) {
    const cJSON *item = cJSON_GetObjectItem(obj, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr)
        return false;
    snprintf(out, IPC_NETWORK_TEXT_LEN, "%.31s", item->valuestring);
    return true;
}

}  // namespace

extern "C" int IPC_NETWORK_ReadWifiConf(FILE *fp, char *pszSsid, char *pszPsk, char *pszWifiIp) {
    if (fp == nullptr || pszSsid == nullptr || pszPsk == nullptr || pszWifiIp == nullptr)
        return -1;
    pszSsid[0] = pszPsk[0] = pszWifiIp[0] = '\0';
    char line[kConfLineLen];
    for (long reads = 0; fgets(line, sizeof line, fp) != nullptr; ++reads) {
        if (ftell(fp) > kConfMaxBytes || reads > kConfMaxBytes / 8) {
            IPC_LOG_ERR(SYSTEM, "wifi.conf longer than %ld bytes, rest ignored\n", kConfMaxBytes);
            break;
        }
        // The first key a line contains decides what it is; it counts only
        // at the line's start.
        if (strstr(line, "ssid") != nullptr) {
            if (strncmp(line, "ssid=", 5) == 0)
                ConfValue(line, 5, pszSsid);
        } else if (strstr(line, "psk") != nullptr) {
            if (strncmp(line, "psk=", 4) == 0)
                ConfValue(line, 4, pszPsk);
        } else if (strstr(line, "wifiip") != nullptr) {
            if (strncmp(line, "wifiip=", 7) == 0)
                ConfValue(line, 7, pszWifiIp);
        }
    }
    return pszSsid[0] != '\0' ? 0 : -1;
}

extern "C" int parse_qr_data(const char *pszData, char *pszSsid, char *pszPsk, char *pszWifiIp) {
    if (pszData == nullptr || pszSsid == nullptr || pszPsk == nullptr || pszWifiIp == nullptr)
        return -1;
    pszSsid[0] = pszPsk[0] = pszWifiIp[0] = '\0';
    cJSON *root = cJSON_Parse(pszData);
    if (root == nullptr) {
        IPC_LOG_ERR(SYSTEM, "JSON Parse error\n");
        return -1;
    }
    int rc = -1;
    if (!JsonText(root, "ssid", pszSsid) || pszSsid[0] == '\0') {
        IPC_LOG_ERR(SYSTEM, "JSON Get wifi ssid error\n");
    } else if (!JsonText(root, "psk", pszPsk)) {
        IPC_LOG_ERR(SYSTEM, "JSON Get wifi psk error\n");
    } else {
        if (!JsonText(root, "wifiip", pszWifiIp))
            IPC_LOG_WRN(SYSTEM, "JSON Get wifiip error\n");
        rc = 0;
    }
    cJSON_Delete(root);
    if (rc != 0)
        pszSsid[0] = pszPsk[0] = '\0';
    return rc;
}
