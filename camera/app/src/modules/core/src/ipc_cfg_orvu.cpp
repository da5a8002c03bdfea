// Records, option tables and check of the analytics group (group 10,
// "orvu.json"). The analytics integration registers callbacks for sub-ids
// 1 to 13; only face, human, car and move hold a record, and a set with no
// callback fails.
#include "ipc_cfg_group.h"

#include "ipc_dbg_log.h"

// Keeps the live analytics settings in one global and describes them to the configuration layer.
// Option tables bind setting names to fields inside that global, and the record list ties a sub-id
// to its field block and table. The check functions judge a candidate record, taking numeric
// limits from the same tables and adding the rules a table row cannot express, such as
// dependencies between switches and picture geometry. The group descriptor at the end hands out
// the record list, the check entry point and the extra defaults.
IPC_CFG_ORVU_S g_stCfgOrvu;

namespace {

// A short alias for the table rows. Being a constexpr reference to a static object, it leaves
// addresses such as &o.stFace constant expressions.
constexpr IPC_CFG_ORVU_S &o = g_stCfgOrvu;

// The counting line lives in a 1280 x 720 picture, the motion area in a
// 512 x 288 one.
constexpr int kLineWidth = 1280;
// Both line limits are inclusive in LinePoint, so a point may sit on x = 1280 or y = 720.
constexpr int kLineHeight = 720;
constexpr long long kMoveWidth = 512;
constexpr long long kMoveHeight = 288;
// Smallest width and height of a motion area. With it, the largest legal left edge is 512 - 20 =
// 492 and the largest top edge is 288 - 20 = 268.
constexpr unsigned kMoveMinSide = 20;

#define ON_OFF "0:disable, 1:enable"
// Builds a whole table row for a one-byte switch with limits 0 and 1. The default is passed as
// text, like in the handwritten rows. It relies on the alias o, and both macros are dropped after
// the last table.
#define FLAG(rec, field, name, def) \
    { name, &o.rec.field, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, def, 0, 1, ON_OFF }

// The record list passes this table without a length, so the empty last row has to stay last.
// Where the upper limit is the largest value of the field's type, as with RecogFaceMinThresh, only
// the lower limit can reject anything. The two DetectIgnore sizes accept their full range, so
// CheckFace does not test them.
IPC_CFG_OPTION_S g_astCfgFaceOpt[] = {
    FLAG(stFace, u8DetectEnable, "DetectEnable", "0"),
    FLAG(stFace, u8RecogEnable, "RecogEnable", "0"),
    FLAG(stFace, u8FattEnable, "FattEnable", "0"),
    FLAG(stFace, u8LandmarkEnable, "LandmarkEnable", "0"),
    FLAG(stFace, u8MaskEnable, "MaskEnable", "0"),
    FLAG(stFace, u8NoseEnable, "NoseEnable", "0"),
    FLAG(stFace, u8PoseEnable, "PoseEnable", "0"),
    FLAG(stFace, u8BlurEnable, "BlurEnable", "0"),
    {"DetectMethod", &o.stFace.u8DetectMethod, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "1", 0, 1,
     "0:512*288, 1:768*448"},
    {"DetectScoreThresh", &o.stFace.u8DetectScoreThresh, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "50", 1, 100, ""},
    {"DetectIgnoreFaceSize", &o.stFace.u32DetectIgnoreFaceSize, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0,
     4294967295.0, "0:no filter, > 0:filter size"},
    {"DetectIgnoreEyeDistance", &o.stFace.u32DetectIgnoreEyeDistance, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0",
     0, 4294967295.0, "0:no filter, > 0:filter distance"},
    {"RecogMode", &o.stFace.u8RecogMode, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 2,
     "0:light, 1:medium, 2:heavy"},
    FLAG(stFace, u8RecogUseBetterLm, "RecogUseBetterLm", "0"),
    {"RecogMaskScoreThresh", &o.stFace.u8RecogMaskScoreThresh, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "10", 1, 100,
     ""},
    {"RecogNoMaskScoreThresh", &o.stFace.u8RecogNoMaskScoreThresh, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "55", 1,
     100, ""},
    {"RecogMaskSimilarThresh", &o.stFace.u8RecogMaskSimilarThresh, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "30", 1,
     100, ""},
    {"RecogNoMaskSimilarThresh", &o.stFace.u8RecogNoMaskSimilarThresh, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "60",
     1, 100, ""},
    {"RecogMatchedNumlimit", &o.stFace.s32RecogMatchedNumlimit, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RW, "-1", -1,
     2147483647, "-1:not limited, > -1:limit value"},
    {"RecogFaceMinThresh", &o.stFace.u32RecogFaceMinThresh, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "64", 10,
     4294967295.0, ""},
    {"UpdateSteps", &o.stFace.u8UpdateSteps, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "10", 1, 60, ""},
    FLAG(stFace, u8ResultSmooth, "ResultSmooth", "1"),
    {"ShotMode", &o.stFace.u8ShotMode, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "0:Small image mode, 1:Large image mode"},
    FLAG(stFace, u8LinkRec, "LinkRec", "0"),
    FLAG(stFace, u8DrawRect, "DrawRect", "1"),
    FLAG(stFace, u8DrawName, "DrawName", "1"),
    {},
};

// The two point rows carry only placeholder text and limits. Their real defaults come from
// OrvuExtraDefaults and their real bounds from CheckHuman.
IPC_CFG_OPTION_S g_astCfgHumanOpt[] = {
    FLAG(stHuman, u8Enable, "Enable", "0"),
    FLAG(stHuman, u8Tracking, "Tracking", "1"),
    FLAG(stHuman, u8PassFlow, "PassFlow", "0"),
    FLAG(stHuman, u8StayDetect, "StayDetect", "0"),
    {"StayTime", &o.stHuman.u8StayTime, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "30", 10, 255, "Person stay time"},
    FLAG(stHuman, u8LinkRec, "LinkRec", "0"),
    FLAG(stHuman, u8DrawRect, "DrawRect", "1"),
    FLAG(stHuman, u8EnableClr, "EnableClr", "0"),
    {"ClrClock", &o.stHuman.u32ClrClock, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 86399, ""},
    {"StartPoint", &o.stHuman.stStartPoint, IPC_CFG_DATA_TYPE_POINT, IPC_CFG_RW, "0", 0, 1, ""},
    {"EndPoint", &o.stHuman.stEndPoint, IPC_CFG_DATA_TYPE_POINT, IPC_CFG_RW, "0", 0, 1, ""},
    {},
};

IPC_CFG_OPTION_S g_astCfgCarOpt[] = {
    FLAG(stCar, u8Enable, "Enable", "0"),
    FLAG(stCar, u8RemoveBlur, "RemoveBlur", "0"),
    FLAG(stCar, u8Recognition, "Recognition", "1"),
    FLAG(stCar, u8Direction, "Direction", "0"),
    {"ShotMode", &o.stCar.u8ShotMode, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 2,
     "0:car mode, 1:plate mode, 2:large image mode"},
    FLAG(stCar, u8LinkRec, "LinkRec", "0"),
    FLAG(stCar, u8DrawRect, "DrawRect", "1"),
    {},
};

// Thresh and KernelSize are checked against their rows here, while the Rect row's limits play no
// part in CheckMove, which tests the area against the picture constants.
IPC_CFG_OPTION_S g_astCfgMoveOpt[] = {
    FLAG(stMove, u8Enable, "Enable", "0"),
    FLAG(stMove, u8LinkRec, "LinkRec", "0"),
    FLAG(stMove, u8DrawRect, "DrawRect", "1"),
    {"Thresh", &o.stMove.u8Thresh, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "40", 0, 255, ""},
    {"KernelSize", &o.stMove.u32KernelSize, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "4", 0, 1920, ""},
    {"Rect", &o.stMove.stRect, IPC_CFG_DATA_TYPE_RECT, IPC_CFG_RW, "0", 0, 1, ""},
    {},
};

#undef FLAG
#undef ON_OFF

// A vertical counting line across the whole picture, motion over all of it.
void OrvuExtraDefaults() {
    // Gives a line from (640, 0) to (640, 720). The lower end passes CheckHuman only because the
    // height limit is inclusive.
    g_stCfgOrvu.stHuman.stStartPoint = {kLineWidth / 2, 0};
    g_stCfgOrvu.stHuman.stEndPoint = {kLineWidth / 2, kLineHeight};
    g_stCfgOrvu.stMove.stRect = {0, 0, static_cast<unsigned short>(kMoveWidth),
                                 static_cast<unsigned short>(kMoveHeight)};
}

// Address, size and table in an entry must all belong to the same record, since the address is
// untyped. A new record also needs its own case in IPC_CFG_CheckOrvuCfg.
const IPC_CFG_RECORD_DESC_S kOrvuRecords[] = {
    {IPC_CFG_ORVU_FACE,
     "Face",
     "get face error\n",
     1,
     &o.stFace,
     sizeof(IPC_CFG_FACE_S),
     {g_astCfgFaceOpt},
     false,
     "check face error\n"},
    {IPC_CFG_ORVU_HUMAN,
     "Human",
     "get human error\n",
     1,
     &o.stHuman,
     sizeof(IPC_CFG_HUMAN_S),
     {g_astCfgHumanOpt},
     false,
     "check human error\n"},
    {IPC_CFG_ORVU_CAR,
     "Car",
     "get car error\n",
     1,
     &o.stCar,
     sizeof(IPC_CFG_CAR_S),
     {g_astCfgCarOpt},
     false,
     "check car error\n"},
    {IPC_CFG_ORVU_MOVE,
     "Move",
     "get motion error\n",
     1,
     &o.stMove,
     sizeof(IPC_CFG_MOVE_S),
     {g_astCfgMoveOpt},
     false,
     "check motion error\n"},
};

// Returns 0 when the candidate is acceptable and non-zero at the first rule it breaks. Nothing is
// written, so a refused record leaves the live one as it was.
int CheckFace(const IPC_CFG_FACE_S *p) {
    IPC_CFG_OPTION_S *opt = g_astCfgFaceOpt;
    // Table rows point into the live record while the values to test are in p, so the helpers
    // receive both along with the option name.
    const IPC_CFG_FACE_S *live = &o.stFace;
    // DetectMethod and RecogMode are unsigned and start at 0, so testing the maximum is enough.
    // DetectScoreThresh starts at 1 and needs both ends tested.
    if (!IPC_CFG_AreBool({p->u8DetectEnable, p->u8RecogEnable, p->u8FattEnable, p->u8LandmarkEnable,
                          p->u8MaskEnable, p->u8NoseEnable, p->u8PoseEnable, p->u8BlurEnable}) ||
        IPC_CFG_CheckMax(opt, live, p, "DetectMethod") != 0 ||
        IPC_CFG_CheckMax(opt, live, p, "RecogMode") != 0 ||
        IPC_CFG_CheckRange(opt, live, p, "DetectScoreThresh") != 0) {
        return -1;
    }
    // Better landmarks need the landmarks.
    if (!IPC_CFG_IsBool(p->u8RecogUseBetterLm) || (p->u8RecogUseBetterLm == 1 && p->u8LandmarkEnable != 1))
        return -1;
    // RecogMatchedNumlimit is signed: -1 passes as "not limited", -2 is refused.
    if (IPC_CFG_CheckRanges(opt, live, p,
                            {"RecogMaskScoreThresh", "RecogNoMaskScoreThresh", "RecogMaskSimilarThresh",
                             "RecogNoMaskSimilarThresh", "RecogMatchedNumlimit", "UpdateSteps"}) != 0 ||
        IPC_CFG_CheckMin(opt, live, p, "RecogFaceMinThresh") != 0 ||
        !IPC_CFG_AreBool({p->u8ResultSmooth, p->u8LinkRec, p->u8DrawRect, p->u8DrawName})) {
        return -1;
    }
    // The helper's result is returned as it is, so callers should test for non-zero rather than
    // for one particular code.
    return IPC_CFG_CheckMax(opt, live, p, "ShotMode");
}

bool LinePoint(const IPC_CFG_POINT_S &pt) {
    return pt.s32X >= 0 && pt.s32X <= kLineWidth && pt.s32Y >= 0 && pt.s32Y <= kLineHeight;
}

// The dependencies hold even when u8Enable is 0: PassFlow 1 with Tracking 0 is refused whether or
// not detection is on.
int CheckHuman(const IPC_CFG_HUMAN_S *p) {
    IPC_CFG_OPTION_S *opt = g_astCfgHumanOpt;
    const IPC_CFG_HUMAN_S *live = &o.stHuman;
    // Counting and stay detection follow tracked people.
    if (!IPC_CFG_AreBool({p->u8Enable, p->u8Tracking, p->u8PassFlow, p->u8StayDetect}) ||
        (p->u8PassFlow == 1 && p->u8Tracking != 1) || (p->u8StayDetect == 1 && p->u8Tracking != 1) ||
        IPC_CFG_CheckRange(opt, live, p, "StayTime") != 0 ||
        !IPC_CFG_AreBool({p->u8LinkRec, p->u8DrawRect, p->u8EnableClr}) ||
        IPC_CFG_CheckRange(opt, live, p, "ClrClock") != 0) {
        return -1;
    }
    const IPC_CFG_POINT_S &a = p->stStartPoint;
    const IPC_CFG_POINT_S &b = p->stEndPoint;
    // The line needs some length, so two equal points are refused, including a pair left at (0,
    // 0). Slanted lines and either direction are fine. This applies even with PassFlow off.
    if (!LinePoint(a) || !LinePoint(b) || (a.s32X == b.s32X && a.s32Y == b.s32Y))
        return -1;
    return 0;
}

int CheckCar(const IPC_CFG_CAR_S *p) {
    if (!IPC_CFG_AreBool({p->u8Enable, p->u8RemoveBlur, p->u8Recognition, p->u8Direction}) ||
        IPC_CFG_CheckMax(g_astCfgCarOpt, &o.stCar, p, "ShotMode") != 0 ||
        !IPC_CFG_AreBool({p->u8LinkRec, p->u8DrawRect})) {
        return -1;
    }
    return 0;
}

int CheckMove(const IPC_CFG_MOVE_S *p) {
    if (!IPC_CFG_AreBool({p->u8Enable, p->u8LinkRec, p->u8DrawRect}) ||
        IPC_CFG_CheckRanges(g_astCfgMoveOpt, &o.stMove, p, {"Thresh", "KernelSize"}) != 0) {
        return -1;
    }
    // Sums in 64 bits: x and y are any 32-bit values.
    const IPC_CFG_RECT_S &r = p->stRect;
    // An area may touch the border but not cross it: x 492 with width 20 ends at 512 and passes, x
    // 493 ends at 513 and fails. In 32 bits, x 2147483647 plus a width would overflow before the
    // comparison.
    if (r.s32X < 0 || r.s32Y < 0 || r.u16Width < kMoveMinSide || r.u16Height < kMoveMinSide ||
        static_cast<long long>(r.s32X) + r.u16Width > kMoveWidth ||
        static_cast<long long>(r.s32Y) + r.u16Height > kMoveHeight) {
        return -1;
    }
    return 0;
}

// The sub-id alone decides how pParam is cast, so the caller must pass a non-null pointer to the
// matching record type. The unnamed first argument is not used.
int IPC_CFG_CheckOrvuCfg(int, int s32SubId, void *pParam) {
    switch (s32SubId) {
        case IPC_CFG_ORVU_FACE:
            return CheckFace(static_cast<const IPC_CFG_FACE_S *>(pParam));
        case IPC_CFG_ORVU_HUMAN:
            return CheckHuman(static_cast<const IPC_CFG_HUMAN_S *>(pParam));
        case IPC_CFG_ORVU_CAR:
            return CheckCar(static_cast<const IPC_CFG_CAR_S *>(pParam));
        case IPC_CFG_ORVU_MOVE:
            return CheckMove(static_cast<const IPC_CFG_MOVE_S *>(pParam));
        default:
            // The others hold no record: their callbacks decide, the store then refuses.
            if (s32SubId >= IPC_CFG_ORVU_PET && s32SubId <= IPC_CFG_ORVU_THROW)
                return 0;
            // Reached only by ids that are neither one of the four records nor within the PET to
            // THROW range.
            IPC_LOG_ERR(CONFIG, "nn check config not support id(%d)\n", s32SubId);
            return -1;
    }
}

}  // namespace

// Filled in by a lambda that runs once on the spot, so the descriptor can be const and still be
// set field by field.
const IPC_CFG_GROUP_DESC_S g_stCfgOrvuGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_ORVU;
    g.pszFile = "orvu.json";
    g.pstRecords = kOrvuRecords;
    // Derived from the array, so a record added to the list is counted without a change here.
    g.u32RecordNum = sizeof kOrvuRecords / sizeof kOrvuRecords[0];
    g.pWhole = &g_stCfgOrvu;
    g.szWhole = sizeof g_stCfgOrvu;
    g.bIgnoreSubId = false;
    g.bHasRefresh = true;
    // The slots span FACE to THROW, wider than the four records, because ids without a record can
    // still have callbacks.
    g.s32SlotFirst = IPC_CFG_ORVU_FACE;
    g.s32SlotLast = IPC_CFG_ORVU_THROW;
    g.s32NoCallbackResult = -1;
    // Differs from the no-callback result, so the two failures can be told apart.
    g.s32NoSlotResult = -2;
    // The three messages each take one integer, the refused sub-id.
    g.pszGetUnsupportedMsg = "nn get config not support id(%d)\n";
    g.pszOptUnsupportedMsg = "nn not support id(%d)\n";
    g.pszSetUnsupportedMsg = "nn set config not support id(%d)\n";
    g.pfnCheck = IPC_CFG_CheckOrvuCfg;
    g.pfnExtraDefaults = OrvuExtraDefaults;
    return g;
}();
