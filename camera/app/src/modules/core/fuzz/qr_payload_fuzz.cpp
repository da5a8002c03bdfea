// Any bytes as a QR code's payload: taken as scan_qr_code hands it over (at
// most 255 bytes, terminated), then parsed.
#include "ipc_network.h"
#include "log_stub.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char payload[IPC_NETWORK_QR_PAYLOAD_LEN];
    size_t n = size < sizeof payload - 1 ? size : sizeof payload - 1;
    memcpy(payload, data, n);
    payload[n] = '\0';
    char ssid[IPC_NETWORK_TEXT_LEN], psk[IPC_NETWORK_TEXT_LEN], ip[IPC_NETWORK_TEXT_LEN];
    if (parse_qr_data(payload, ssid, psk, ip) == 0 &&
        (ssid[0] == '\0' || strlen(ssid) > 31 || strlen(psk) > 31))
        __builtin_trap();
    if (strlen(ip) > 31)
        __builtin_trap();
    return 0;
}
