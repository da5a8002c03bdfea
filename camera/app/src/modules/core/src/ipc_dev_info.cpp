// Device-load sampler.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_dev_info.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_DEV_INFO_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    return 0;
}

extern "C" int IPC_DEV_INFO_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    return 0;
}
