// Analytics integration.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_orvu.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_ORVU_Init(void) {
    IPC_LOG_PRI(ORVU, "init\n");
    return 0;
}

extern "C" void IPC_ORVU_Deinit(void) {
    IPC_LOG_PRI(ORVU, "uninit\n");
    
}
