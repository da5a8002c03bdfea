// GPIO lines and reset key.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_gpio.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_GPIO_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    return 0;
}

extern "C" int IPC_GPIO_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    return 0;
}
