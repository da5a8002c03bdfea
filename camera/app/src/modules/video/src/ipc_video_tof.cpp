// Time-of-flight depth path: brought up with the second receiver family. The
// depth engine itself comes later; until then the sensor input starts alone.
#include "ipc_video_tof.h"

#include "ipc_dbg_log.h"

extern "C" int IPC_TOF_Init(int s32RawType, int s32Value, int s32Width, int s32Height) {
    IPC_LOG_PRI(VIDEO, "tof init: raw type %d, value %d, %d x %d (no depth engine)\n", s32RawType, s32Value,
                s32Width, s32Height);
    return 0;
}

extern "C" int IPC_TOF_UnInit(void) {
    IPC_LOG_PRI(VIDEO, "tof uninit\n");
    return 0;
}

// No depth map is kept until the depth engine runs: the answer of a path
// that is not running.
extern "C" unsigned short IPC_TOF_GetDepth(int, int) {
    return 0;
}
