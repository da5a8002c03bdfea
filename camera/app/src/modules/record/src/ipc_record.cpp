// Recording and replay.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_record.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_RECORD_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    return 0;
}

extern "C" void IPC_RECORD_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    
}
