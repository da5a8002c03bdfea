// Recording and replay. Until the recorder is built the module starts what
// comes before it in its order: the SD-card manager, so that the card's state
// and files reach the modules that read them (Wi-Fi set-up, uploads), the
// record lists and the replay part, so that RTSP plays the card's recordings.
#include "ipc_record.h"

#include "ipc_dbg_log.h"
#include "rec_disk.h"
#include "rec_list.h"
#include "rec_replay.h"

extern "C" int IPC_RECORD_Init(void) {
    IPC_LOG_PRI(SYSTEM, "init\n");
    // A missing card is not a failure; the manager watches for one.
    int rc = REC_DISK_Init("mmcblk0");
    REC_LIST_Init();
    REC_REPLAY_Init();
    return rc;
}

extern "C" void IPC_RECORD_Deinit(void) {
    IPC_LOG_PRI(SYSTEM, "uninit\n");
    REC_REPLAY_Deinit();
    REC_LIST_Deinit();
    REC_DISK_Deinit();
}
