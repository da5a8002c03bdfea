// SNTP client and time zone.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_ntp.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_NTP_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    return 0;
}

extern "C" int IPC_NTP_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    return 0;
}
