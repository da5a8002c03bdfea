// Analytics integration: start-up and shut-down, and the refresh callbacks
// through which settings changes reach the algorithm table.
#include "ipc_orvu.h"

#include <cstring>

#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_dbg_log.h"
#include "orvu_base.h"
#include "orvu_framebuf.h"

namespace {

// Brings analytics up from the stored settings and then feeds it later changes. IPC_ORVU_Init
// reads both configuration records before it creates anything, so a failed read leaves nothing to
// undo; then come the frame slots, the algorithm table and the refresh callbacks. Each callback
// ends in Refresh, which compares the proposed record with the stored one and passes only a real
// change to ORVU_BASE_SetCfg. IPC_ORVU_Deinit releases the table before the slots.
constexpr int kSlotNum = 2;

// Bounds the copy in Refresh to the record the caller really passed, which may be smaller than the
// union. For the other sub-ids the whole union is taken, so a caller's record would have to be
// that large.
size_t RecordSize(int subId) {
    switch (subId) {
        case IPC_CFG_ORVU_FACE:
            return sizeof(IPC_CFG_FACE_S);
        case IPC_CFG_ORVU_HUMAN:
            return sizeof(IPC_CFG_HUMAN_S);
        case IPC_CFG_ORVU_CAR:
            return sizeof(IPC_CFG_CAR_S);
        case IPC_CFG_ORVU_MOVE:
            return sizeof(IPC_CFG_MOVE_S);
        default:
            return sizeof(ORVU_ALG_CFG_U);
    }
}

// Relies on local references named a and b in the case that uses it.
#define SAME(f) (a.f == b.f)

// Field for field: the records have padding, which callers need not clear.
bool SameRecord(int subId, const ORVU_ALG_CFG_U &x, const ORVU_ALG_CFG_U &y) {
    switch (subId) {
        case IPC_CFG_ORVU_FACE: {
            const IPC_CFG_FACE_S &a = x.stFace, &b = y.stFace;
            // A field added to the record must be added here too; otherwise a change to that field
            // alone counts as no change and never reaches the algorithm.
            return SAME(u8DetectEnable) && SAME(u8RecogEnable) && SAME(u8FattEnable) &&
                   SAME(u8LandmarkEnable) && SAME(u8MaskEnable) && SAME(u8NoseEnable) && SAME(u8PoseEnable) &&
                   SAME(u8BlurEnable) && SAME(u8DetectMethod) && SAME(u8DetectScoreThresh) &&
                   SAME(u32DetectIgnoreFaceSize) && SAME(u32DetectIgnoreEyeDistance) && SAME(u8RecogMode) &&
                   SAME(u8RecogUseBetterLm) && SAME(u8RecogMaskScoreThresh) &&
                   SAME(u8RecogNoMaskScoreThresh) && SAME(u8RecogMaskSimilarThresh) &&
                   SAME(u8RecogNoMaskSimilarThresh) && SAME(s32RecogMatchedNumlimit) &&
                   SAME(u32RecogFaceMinThresh) && SAME(u8UpdateSteps) && SAME(u8ResultSmooth) &&
                   SAME(u8ShotMode) && SAME(u8LinkRec) && SAME(u8DrawRect) && SAME(u8DrawName);
        }
        case IPC_CFG_ORVU_HUMAN: {
            const IPC_CFG_HUMAN_S &a = x.stHuman, &b = y.stHuman;
            return SAME(u8Enable) && SAME(u8Tracking) && SAME(u8PassFlow) && SAME(u8StayDetect) &&
                   SAME(u8StayTime) && SAME(u8LinkRec) && SAME(u8DrawRect) && SAME(u8EnableClr) &&
                   SAME(u32ClrClock) && SAME(stStartPoint.s32X) && SAME(stStartPoint.s32Y) &&
                   SAME(stEndPoint.s32X) && SAME(stEndPoint.s32Y);
        }
        case IPC_CFG_ORVU_CAR:
            // Holds only while the record has no padding; a wider member could bring some in, and
            // equal settings might then compare as different.
            return memcmp(&x.stCar, &y.stCar, sizeof(IPC_CFG_CAR_S)) == 0;  // bytes only
        case IPC_CFG_ORVU_MOVE: {
            const IPC_CFG_MOVE_S &a = x.stMove, &b = y.stMove;
            return SAME(u8Enable) && SAME(u8LinkRec) && SAME(u8DrawRect) && SAME(u8Thresh) &&
                   SAME(u32KernelSize) && SAME(stRect.s32X) && SAME(stRect.s32Y) && SAME(stRect.u16Width) &&
                   SAME(stRect.u16Height);
        }
        default:
            // No record is stored for the other sub-ids: reading it has failed before.
            return false;
    }
}
#undef SAME

// One member of the refresh family: word names the algorithm in the
// messages, nullWord in the null-record message.
int Refresh(int chn, const void *param, int subId, const char *word, const char *nullWord) {
    if (param == nullptr) {
        IPC_LOG_ERR(ORVU, "refresh orvu %s failed with config is null\n", nullWord);
        return -1;
    }
    ORVU_ALG_CFG_U stored;
    memset(&stored, 0, sizeof(stored));
    // The comparison needs the old values, so the callback has to run before the new record is
    // stored; afterwards both would match and the change would be dropped.
    if (IPC_CFG_GetParam(chn, IPC_CFG_PARAM_ORVU, subId, &stored) != 0) {
        IPC_LOG_ERR(ORVU, "get orvu %s config failed!\n", word);
        return -1;
    }
    ORVU_ALG_CFG_U proposed;
    memset(&proposed, 0, sizeof(proposed));
    memcpy(&proposed, param, RecordSize(subId));
    if (SameRecord(subId, stored, proposed)) {
        IPC_LOG_WRN(ORVU, "orvu %s config not change\n", word);
        // Its own code, so that callers can tell an unchanged record from an error, which gives
        // -1.
        return -2;
    }
    // Sub-ids start at 1 and the algorithm table at 0: face, sub-id 1, is entry 0.
    return ORVU_BASE_SetCfg(subId - 1, &proposed);
}

}  // namespace

#define ORVU_REFRESH(name, subId, word, nullWord)                      \
    extern "C" int IPC_ORVU_Refresh##name(int s32Chn, const void *p) { \
        return Refresh(s32Chn, p, subId, word, nullWord);              \
    }
// The ids must follow the order of the callback array in IPC_ORVU_Init, which registers entry i
// under sub-id i + 1: Move is 12 here and entry 11 there.
ORVU_REFRESH(Face, 1, "face", "face")
ORVU_REFRESH(Person, 2, "person", "person")
ORVU_REFRESH(Car, 3, "car", "lpr")
ORVU_REFRESH(Pet, 4, "pet", "pet")
ORVU_REFRESH(Fire, 5, "fire", "fire")
ORVU_REFRESH(Cigarette, 6, "cigarette", "cigarette")
ORVU_REFRESH(Ebike, 7, "ebike", "ebike")
ORVU_REFRESH(Hand, 8, "hand", "hand")
ORVU_REFRESH(Mouse, 9, "mouse", "mouse")
ORVU_REFRESH(Head, 10, "head", "head")
ORVU_REFRESH(Pose, 11, "pose", "pse")
ORVU_REFRESH(Move, 12, "move", "motion")
ORVU_REFRESH(Throw, 13, "throw", "throw")
#undef ORVU_REFRESH

extern "C" int IPC_ORVU_Init(void) {
    IPC_CFG_ORVU_S cfg;
    memset(&cfg, 0, sizeof(cfg));
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_ALL, &cfg) != 0) {
        IPC_LOG_ERR(ORVU, "get orvu config fail\n");
        return -1;
    }
    IPC_CFG_CAPABILITY_S cap;
    memset(&cap, 0, sizeof(cap));
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap) != 0) {
        IPC_LOG_ERR(ORVU, "Get capability config failed!\n");
        return -1;
    }
    // Only the low byte of the device number is used as the group, so 0x102 would select group 2;
    // the channel is 0.
    if (ORVU_FrameBufferInit(uint8_t(cap.u32AlarmViDev & 0xFF), 0, kSlotNum) != 0) {
        IPC_LOG_ERR(ORVU, "framebuf init error\n");
        return -1;
    }
    ORVU_BASE_Init(&cfg);
    // Needs a callback for each algorithm, in sub-id order; a place left unfilled would be
    // registered as a null pointer.
    static const IPC_CFG_REFRESH_FN kRefresh[ORVU_ALG_NUM] = {
        IPC_ORVU_RefreshFace,  IPC_ORVU_RefreshPerson,    IPC_ORVU_RefreshCar,   IPC_ORVU_RefreshPet,
        IPC_ORVU_RefreshFire,  IPC_ORVU_RefreshCigarette, IPC_ORVU_RefreshEbike, IPC_ORVU_RefreshHand,
        IPC_ORVU_RefreshMouse, IPC_ORVU_RefreshHead,      IPC_ORVU_RefreshPose,  IPC_ORVU_RefreshMove,
        IPC_ORVU_RefreshThrow,
    };
    for (int i = 0; i < ORVU_ALG_NUM; i++)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_ORVU, i + 1, kRefresh[i]);
    return 0;
}

// Workers borrow frames from the slots, so the algorithm side is shut down before the slots go
// away.
extern "C" void IPC_ORVU_Deinit(void) {
    ORVU_BASE_Deinit();
    ORVU_FrameBufferDeinit();
}
