// Placeholder bodies; filled in next.
#include "ipc_video_tof.h"

extern "C" int IPC_TOF_Init(int s32RawType, int s32Value, int s32Width, int s32Height) {
    (void)s32RawType;
    (void)s32Value;
    (void)s32Width;
    (void)s32Height;
    return 0;
}

extern "C" int IPC_TOF_UnInit(void) {
    return 0;
}
