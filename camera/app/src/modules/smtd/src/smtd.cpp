// Factory test service.
// Placeholder until the service is built: keeps its place in the start order.
#include "smtd.h"

#include "ipc_dbg_log.h"

extern "C" int FactoryTestStart(void) {
    IPC_LOG_PRI(APP, "start\n");
    return 0;
}
