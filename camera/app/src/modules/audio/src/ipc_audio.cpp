// Audio module.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_audio.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_AUDIO_Init(void) {
    IPC_LOG_PRI(AUDIO, "init\n");
    return 0;
}

extern "C" int IPC_AUDIO_Deinit(void) {
    IPC_LOG_PRI(AUDIO, "uninit\n");
    return 0;
}
