// Replay of recordings. Placeholder until recording is built: every replay is
// refused the way an unstarted replay part refuses it.
// Only the replay operations live in this file, so that a test can link its
// own replay source in their place.
#include "rec_replay.h"

#include "ipc_dbg_log.h"

extern "C" int REC_REPLAY_Open(REC_REPLAY_REQ_S *pstReq, REC_REPLAY_INFO_S *pstInfo) {
    (void)pstReq;
    (void)pstInfo;
    IPC_LOG_ERR(SYSTEM, "replay not init\n");
    return -1;
}

extern "C" int REC_REPLAY_GetData(int s32Slot, void *pBuf, uint32_t u32BufSize, REC_FRAME_INFO_S *pstFrame) {
    (void)s32Slot;
    (void)pBuf;
    (void)u32BufSize;
    (void)pstFrame;
    IPC_LOG_ERR(SYSTEM, "replay not init\n");
    return -1;
}

extern "C" int REC_REPLAY_Seek(int s32Slot, uint32_t u32Sec) {
    (void)s32Slot;
    (void)u32Sec;
    IPC_LOG_ERR(SYSTEM, "replay not init\n");
    return -1;
}

extern "C" int REC_REPLAY_Close(int s32Slot) {
    (void)s32Slot;
    IPC_LOG_ERR(SYSTEM, "replay not init\n");
    return -1;
}
