// Recording and replay. Until the recording service feeds the recorder from
// the media frame buffers, the module is started with no frame source: the
// recorder starts the SD-card manager, so that the card's state and files
// reach the modules that read them (Wi-Fi set-up, uploads), the record lists
// and the replay part, so that RTSP plays the card's recordings; nothing is
// recorded and photos fail.
#include "ipc_record.h"

#include <cstdio>

#include "ipc_dbg_log.h"
#include "rec_work.h"

extern "C" int IPC_RECORD_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    REC_WORK_DESC_S desc{};
    desc.u8ChnNum = 1;
    desc.u8EventNum = REC_WORK_EVENT_MAX;
    desc.u8PackTime = 5;
    snprintf(desc.szStorage, sizeof desc.szStorage, "%s", "mmcblk0");
    REC_WORK_OPS_S ops{};
    // A missing card is not a failure; the manager watches for one.
    return REC_WORK_Init(&desc, &ops);
}

extern "C" void IPC_RECORD_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    REC_WORK_Deinit();
}
