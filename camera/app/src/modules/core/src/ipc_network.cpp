// Network management.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_network.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_NETWORK_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    return 0;
}

extern "C" int IPC_NETWORK_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    return 0;
}

extern "C" int IPC_NETWORK_ClearWifi(void) {
    IPC_LOG_PRI(SYSTEM, "clear wifi\n");
    return 0;
}
