// Video module.
// Placeholder until the module is built: keeps its place in the start and stop order.
#include "ipc_video.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_VIDEO_Init(void) {
    IPC_LOG_PRI(VIDEO, "init\n");
    return 0;
}

extern "C" int IPC_VIDEO_UnInit(void) {
    IPC_LOG_PRI(VIDEO, "uninit\n");
    return 0;
}

extern "C" int IPC_VIDEO_ReqIFrame(int s32Stream) {
    (void)s32Stream;
    return 0;
}
