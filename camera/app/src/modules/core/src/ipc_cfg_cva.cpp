// Records, option tables and check of the scene checks (group 9,
// "cva.json"). The group exists only when the capability's CvaEnable is
// non-zero at start-up; no module registers a callback for it.
#include "ipc_cfg_group.h"

#include "ipc_dbg_log.h"

// The option tables below hold addresses of fields in this object, so decoding a file or loading
// defaults writes straight into it.
IPC_CFG_CVA_S g_stCfgCva;

namespace {

// A constexpr reference to an object of static storage, so each &c.field in the tables is an
// address constant.
constexpr IPC_CFG_CVA_S &c = g_stCfgCva;

#define ON_OFF "0:disable, 1:enable"

// Each row binds a JSON key to a field, with its type, access mode, default text, minimum, maximum
// and description. The type must match the field's width, because values are read and written
// through the pointer by that type alone. The empty last row, with its null name, ends every walk
// over the table. OccurThresh, for example, starts at -20 and accepts -100 to 0.
IPC_CFG_OPTION_S g_astCfgCoverMoveOpt[] = {
    {"Enable", &c.stCoverMove.u8Enable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"LinkRec", &c.stCoverMove.u8LinkRec, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"Voice", &c.stCoverMove.u8Voice, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"DrawOsd", &c.stCoverMove.u8DrawOsd, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "1", 0, 1, ON_OFF},
    {"HoldTime", &c.stCoverMove.u8HoldTime, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "10", 6, 60, "unit:s"},
    {"MoveThresh", &c.stCoverMove.s8MoveThresh, IPC_CFG_DATA_TYPE_S8, IPC_CFG_RW, "60", 0, 100, ""},
    {"OccurThresh", &c.stCoverMove.s8OccurThresh, IPC_CFG_DATA_TYPE_S8, IPC_CFG_RW, "-20", -100, 0, ""},
    {},
};

// The sizes are U16 fields and the counts and distances S32; a row with the wrong one of the two
// would read or overwrite neighbouring bytes.
IPC_CFG_OPTION_S g_astCfgPackageLossOpt[] = {
    {"Enable", &c.stPackageLoss.u8Enable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"LinkRec", &c.stPackageLoss.u8LinkRec, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"DrawOsd", &c.stPackageLoss.u8DrawOsd, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "1", 0, 1, ON_OFF},
    {"AllowedOccludedFrames", &c.stPackageLoss.s32AllowedOccludedFrames, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW,
     "16", 5, 100, ""},
    {"CandidateAlarmFrames", &c.stPackageLoss.s32CandidateAlarmFrames, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW,
     "30", 5, 200, ""},
    {"DistRectComb", &c.stPackageLoss.s32DistRectComb, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "16", 10, 30, ""},
    {"MinWidth", &c.stPackageLoss.u16MinWidth, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "20", 5, 800, ""},
    {"MinHeight", &c.stPackageLoss.u16MinHeight, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "20", 5, 800, ""},
    {"MaxWidth", &c.stPackageLoss.u16MaxWidth, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "200", 5, 800, ""},
    {"MaxHeight", &c.stPackageLoss.u16MaxHeight, IPC_CFG_DATA_TYPE_U16, IPC_CFG_RW, "200", 5, 800, ""},
    {"MeanDistComb", &c.stPackageLoss.s32MeanDistComb, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "50", 0, 100, ""},
    {"AffirmConsecutiveFrame", &c.stPackageLoss.s32AffirmConsecutiveFrame, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW,
     "15", 10, 200, ""},
    {"CompareThres", &c.stPackageLoss.s32CompareThres, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "85", 0, 100, ""},
    {},
};

// Mode is a bit mask whose minimum of 1 keeps at least one bit set: 0 is refused, and the default
// 3 selects both.
IPC_CFG_OPTION_S g_astCfgLightFaceOpt[] = {
    {"Enable", &c.stLightFace.u8Enable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"LinkRec", &c.stLightFace.u8LinkRec, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"DrawRect", &c.stLightFace.u8DrawRect, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "1", 0, 1, ON_OFF},
    {"Mode", &c.stLightFace.u8Mode, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "3", 1, 3, "bit0:face, bit1:person"},
    {},
};

// HoldTime is stored in a U8, so its maximum of 60 fits with room to spare; InvThresh reaches 1000
// and needs the wider type.
IPC_CFG_OPTION_S g_astCfgIntrusionOpt[] = {
    {"Enable", &c.stIntrusion.u8Enable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"LinkRec", &c.stIntrusion.u8LinkRec, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"Voice", &c.stIntrusion.u8Voice, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1, ON_OFF},
    {"DrawOsd", &c.stIntrusion.u8DrawOsd, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "1", 0, 1, ON_OFF},
    {"HoldTime", &c.stIntrusion.u8HoldTime, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "10", 6, 60, "unit:s"},
    {"InvThresh", &c.stIntrusion.s32InvThresh, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "1", 0, 1000, ""},
    {},
};

#undef ON_OFF

// Each entry ties a sub-id to its key, live record, size and table. The last member,
// pszCheckFailMsg, is left null, so values from a file are held to their limits by the decoder,
// which swaps an out-of-range number for its default, and not by the group's check.
const IPC_CFG_RECORD_DESC_S kCvaRecords[] = {
    {IPC_CFG_CVA_COVER_MOVE,
     "CoverMoveDetect",
     "get cad error\n",
     1,
     &c.stCoverMove,
     sizeof(IPC_CFG_COVER_MOVE_S),
     {g_astCfgCoverMoveOpt},
     false},
    {IPC_CFG_CVA_PACKAGE_LOSS,
     "PackageLoss",
     "get pld error\n",
     1,
     &c.stPackageLoss,
     sizeof(IPC_CFG_PACKAGE_LOSS_S),
     {g_astCfgPackageLossOpt},
     false},
    {IPC_CFG_CVA_LIGHT_FACE,
     "LightFaceDetect",
     "get lfd error\n",
     1,
     &c.stLightFace,
     sizeof(IPC_CFG_LIGHT_FACE_S),
     {g_astCfgLightFaceOpt},
     false},
    {IPC_CFG_CVA_INTRUSION,
     "IntrusionDetect",
     "get ind error\n",
     1,
     &c.stIntrusion,
     sizeof(IPC_CFG_INTRUSION_S),
     {g_astCfgIntrusionOpt},
     false},
};

// Judges a proposed record without changing it. Flags are tested against a literal 0 or 1, so a
// file that widens a flag's limits cannot let a 2 through; the other numbers follow the live
// tables. The channel is ignored, as each record has one instance.
int IPC_CFG_CheckCvaCfg(int, int s32SubId, void *pParam) {
    switch (s32SubId) {
        case IPC_CFG_CVA_COVER_MOVE: {
            const auto *p = static_cast<const IPC_CFG_COVER_MOVE_S *>(pParam);
            if (!IPC_CFG_AreBool({p->u8Enable, p->u8LinkRec, p->u8Voice, p->u8DrawOsd}))
                return -1;
            // The base must be the live record that this table points into, because the offsets
            // into p are measured from it.
            return IPC_CFG_CheckRanges(g_astCfgCoverMoveOpt, &c.stCoverMove, p,
                                       {"HoldTime", "MoveThresh", "OccurThresh"});
        }
        case IPC_CFG_CVA_PACKAGE_LOSS: {
            const auto *p = static_cast<const IPC_CFG_PACKAGE_LOSS_S *>(pParam);
            if (!IPC_CFG_AreBool({p->u8Enable, p->u8LinkRec, p->u8DrawOsd}))
                return -1;
            // The names have to match the table's keys exactly, including case: one that is not
            // found refuses every set of this record.
            return IPC_CFG_CheckRanges(
                g_astCfgPackageLossOpt, &c.stPackageLoss, p,
                {"AllowedOccludedFrames", "CandidateAlarmFrames", "DistRectComb", "MinWidth", "MinHeight",
                 "MaxWidth", "MaxHeight", "MeanDistComb", "AffirmConsecutiveFrame", "CompareThres"});
        }
        case IPC_CFG_CVA_LIGHT_FACE: {
            const auto *p = static_cast<const IPC_CFG_LIGHT_FACE_S *>(pParam);
            if (!IPC_CFG_AreBool({p->u8Enable, p->u8LinkRec, p->u8DrawRect}))
                return -1;
            // Mode is the only number here that is not a flag, so 1, 2 and 3 pass under the limits
            // in the table.
            return IPC_CFG_CheckRange(g_astCfgLightFaceOpt, &c.stLightFace, p, "Mode");
        }
        case IPC_CFG_CVA_INTRUSION: {
            const auto *p = static_cast<const IPC_CFG_INTRUSION_S *>(pParam);
            if (!IPC_CFG_AreBool({p->u8Enable, p->u8LinkRec, p->u8Voice, p->u8DrawOsd}))
                return -1;
            return IPC_CFG_CheckRanges(g_astCfgIntrusionOpt, &c.stIntrusion, p, {"HoldTime", "InvThresh"});
        }
        default:
            IPC_LOG_ERR(CONFIG, "cva check config not support id(%d)\n", s32SubId);
            return -1;
    }
}

// Reads the live capability, so the answer is meaningful only after that group has been loaded;
// the group list puts it first for this reason.
bool CvaPresent() {
    return g_stCfgCapability.u8CvaEnable != 0;
}

}  // namespace

// Only members that differ from the defaults are assigned, so the file mode stays 0644 and the
// group is saved and restored with the others. The extern declaration in the header gives this
// const object external linkage, without which the group list could not refer to it.
const IPC_CFG_GROUP_DESC_S g_stCfgCvaGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_CVA;
    g.pszFile = "cva.json";
    g.pstRecords = kCvaRecords;
    g.u32RecordNum = sizeof kCvaRecords / sizeof kCvaRecords[0];
    // Sub-id 0 stands for all four records together and can only be read.
    g.pWhole = &g_stCfgCva;
    g.szWhole = sizeof g_stCfgCva;
    // With several records in the group, the sub-id has to select one.
    g.bIgnoreSubId = false;
    g.bHasRefresh = true;
    // The slots run from the first to the last record's sub-id. The result for a slot without a
    // callback keeps its default of -2.
    g.s32SlotFirst = IPC_CFG_CVA_COVER_MOVE;
    g.s32SlotLast = IPC_CFG_CVA_INTRUSION;
    g.pszGetUnsupportedMsg = "cva get config not support id(%d)\n";
    g.pszOptUnsupportedMsg = "cva not support id(%d)\n";
    g.pszSetUnsupportedMsg = "cva set config  not support id(%d)\n";
    g.pfnCheck = IPC_CFG_CheckCvaCfg;
    g.pfnPresent = CvaPresent;
    return g;
}();
