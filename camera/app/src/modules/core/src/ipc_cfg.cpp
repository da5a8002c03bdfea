// Configuration store.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_cfg.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_CFG_Init(void) {
    IPC_LOG_PRI(CONFIG, "init\n");
    return 0;
}

extern "C" int IPC_CFG_UnInit(void) {
    IPC_LOG_PRI(CONFIG, "uninit\n");
    return 0;
}
