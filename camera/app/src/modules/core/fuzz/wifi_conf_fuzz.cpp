// Any bytes as the card's "wifi.conf".
#include "ipc_network.h"
#include "log_stub.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    FILE *fp = fmemopen(size ? copy.data() : nullptr, size ? size : 1, "r");
    if (fp == nullptr)
        return 0;
    char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], ip[IPC_NETWORK_TEXT_LEN];
    int rc = IPC_NETWORK_ReadWifiConf(fp, ssid, psk, ip);
    fclose(fp);
    if ((rc == 0) != (ssid[0] != '\0') || strlen(ssid) > 31 || strlen(psk) > 31 || strlen(ip) > 31)
        __builtin_trap();
    return 0;
}
