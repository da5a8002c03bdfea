// Until the recorder provides event recordings, a weak stand-in of its entry
// that logs the request; the recorder's own definition replaces it at link.
#include "ipc_dbg_log.h"
#include "orvu_rec.h"

extern "C" __attribute__((weak)) int REC_WORK_CtrlEvent(int s32Chn, int s32Type, int s32Time) {
    IPC_LOG_DBG(ORVU, "event rec chn %d type %d time %d: no recorder\n", s32Chn, s32Type, s32Time);
    return -1;
}
