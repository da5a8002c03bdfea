// The per-detector analytics categories (group 10) and the scene checks of
// "CVA" (group 9) with the depth query of the time-of-flight sensor. Both
// families only read and write records, so each is one pattern over a table
// of its members: a member names its record and, per element, where the
// value lies in the record and how wide it is.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_video_tof.h"
#include "isapi_ops.h"

namespace {

// Reads and changes the detector and scene-check records through tables, and answers depth
// queries. A request enters through an extern "C" handler, which leads to a Detector row by sub id
// or a SceneCheck row by index; the row names the record, its fields and the URL to report. POST
// loads the record and prints it with ShowFields; PUT loads it, lays the body's elements over it
// with SetFields and stores it whole. Kind tells Load and Store how many bytes a field has and
// whether it is signed.
enum Kind { U8, S8, U16, S32, U32 };

// One element: the name shown by POST, the name a PUT sets (the same for
// the detectors), the field's place and width; inRect: inside "rect".
struct Field {
    const char *pszShow;
    const char *pszSet;
    // Counted in bytes from the start of the record and applied to the au8Raw view, so it must
    // agree with the layout of the record named by the row's sub id.
    size_t offset;
    Kind kind;
    // Fields of one rectangle must stand next to each other in the table, because ShowFields opens
    // and closes "rect" where this flag changes.
    bool inRect;
};

// Records the store does not keep are read into and written from a buffer
// as large as the biggest analytics record, which the refresh callbacks may
// copy whole.
union Record {
    IPC_CFG_ORVU_S stOrvu;
    IPC_CFG_CVA_S stCva;
    // Load and Store work through this byte view, so offset plus width must stay within 64; the
    // last word of kThrow, at 12, ends at 16.
    unsigned char au8Raw[64];
};

// Fields wider than a byte are copied with memcpy, which works at any alignment and avoids reading
// the bytes through a pointer of another type.
long Load(const Record &r, const Field &f) {
    const unsigned char *p = r.au8Raw + f.offset;
    switch (f.kind) {
        case U8:
            return *p;
        case S8:
            // The sign matters for the byte 0xFF: it reads as -1 here and as 255 under U8.
            return static_cast<signed char>(*p);
        case U16: {
            unsigned short v;
            memcpy(&v, p, sizeof v);
            return v;
        }
        case S32: {
            int v;
            memcpy(&v, p, sizeof v);
            return v;
        }
        case U32: {
            unsigned int v;
            memcpy(&v, p, sizeof v);
            // Values above the int range come out negative: 0xFFFFFFFF is shown as -1.
            return static_cast<int>(v);  // shown as "%d"
        }
    }
    return 0;
}

// The counterpart of Load. It keeps the low bytes that fit the field: -1 in an S8 field is stored
// as 0xFF, which Load turns back into -1, and 300 in a U8 field is stored as 44.
void Store(Record *r, const Field &f, long v) {
    unsigned char *p = r->au8Raw + f.offset;
    switch (f.kind) {
        case U8:
        case S8:
            *p = static_cast<unsigned char>(v);
            break;
        case U16: {
            unsigned short w = static_cast<unsigned short>(v);
            memcpy(p, &w, sizeof w);
            break;
        }
        case S32:
        // Signed and unsigned words share one case because their stored bytes are the same; the
        // difference appears in Load.
        case U32: {
            unsigned int w = static_cast<unsigned int>(v);
            memcpy(p, &w, sizeof w);
            break;
        }
    }
}

// The elements present inside top (those of the rectangle inside its "rect")
// into the record.
void SetFields(Record *r, mxml_node_t *top, const Field *fields, size_t n) {
    mxml_node_t *rect = ISAPI_Find(top, "rect");
    for (size_t i = 0; i < n; i++) {
        long v = 0;
        // An element that cannot be read leaves its field alone, so a PUT may carry just the
        // values it wants to change.
        if (ISAPI_GetLong(fields[i].inRect ? rect : top, fields[i].pszSet, &v) == 0)
            Store(r, fields[i], v);
    }
}

// "<Top>\n", a line per element, "</Top>".
void ShowFields(Webs *wp, const char *pszTop, const Record &r, const Field *fields, size_t n) {
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<%s>\n", pszTop);
    for (size_t i = 0; i < n; i++) {
        const Field &f = fields[i];
        // The rectangle opens at a field whose predecessor lies outside it. In kMotion that is
        // index 4, leftx, and the closing tag follows index 7, height.
        if (f.inRect && (i == 0 || !fields[i - 1].inRect))
            websWrite(wp, "<rect>\n");
        websWrite(wp, "<%s>%ld</%s>\n", f.pszShow, Load(r, f), f.pszShow);
        // The test for the last field comes first, so that fields[i + 1] is not read past the
        // table.
        if (f.inRect && (i + 1 == n || !fields[i + 1].inRect))
            websWrite(wp, "</rect>\n");
    }
    websWrite(wp, "</%s>", pszTop);
    websDone(wp);
}

/* ---- detectors ---- */

#define BYTE(name, n) \
    { name, name, n, U8, false }
// Here n is a byte offset, not an index: consecutive words lie 4 apart. The name serves both POST
// and PUT.
#define WORD(name, n) \
    { name, name, n, U32, false }
// The motion record has a struct, so offsetof supplies the places and they follow the struct if
// its layout changes.
#define MOVE(name, field, kind, rect) \
    { name, name, offsetof(IPC_CFG_MOVE_S, field), kind, rect }

// Bytes without an entry, such as byte 1 here, are not shown; when the read succeeds, a PUT writes
// them back as they were.
const Field kPet[] = {BYTE("enable", 0), BYTE("linkrec", 2)};
const Field kFire[] = {BYTE("enable", 0), BYTE("linkrec", 3)};
const Field kCigarette[] = {BYTE("enable", 0), BYTE("linkrec", 2)};
const Field kEbike[] = {BYTE("ebike", 0), BYTE("motorcycle", 1), BYTE("bicycle", 2), BYTE("linkrec", 5)};
const Field kHand[] = {BYTE("enable", 0), BYTE("swipe", 1), BYTE("detsize", 2), BYTE("linkrec", 3)};
// The one detector table with a rectangle; its four fields come last and together.
const Field kMotion[] = {
    MOVE("enable", u8Enable, U8, false),       MOVE("linkrec", u8LinkRec, U8, false),
    MOVE("thresh", u8Thresh, U8, false),       MOVE("kernelsize", u32KernelSize, U32, false),
    MOVE("leftx", stRect.s32X, S32, true),     MOVE("lefty", stRect.s32Y, S32, true),
    MOVE("width", stRect.u16Width, U16, true), MOVE("height", stRect.u16Height, U16, true),
};
const Field kMouse[] = {BYTE("enable", 0), BYTE("linkrec", 2)};
const Field kHead[] = {BYTE("enable", 0), BYTE("detsize", 2), BYTE("linkrec", 3)};
const Field kPose[] = {BYTE("enable", 0), BYTE("linkrec", 3)};
// The words occupy bytes 4 to 7, 8 to 11 and 12 to 15.
const Field kThrow[] = {BYTE("enable", 0), BYTE("linkrec", 1), WORD("minarea", 4), WORD("minlength", 8),
                        WORD("fps", 12)};

#undef BYTE
#undef WORD
#undef MOVE

enum class SetRule {
    kAlways,      // a failed read leaves zeros
    kStopOnRead,  // a failed read ends the PUT unanswered
    kMotion,      // as kStopOnRead, and a refused record is not answered either
};

// One row per detector category. It carries the function names and texts for the log because the
// code that runs is shared by all the rows.
struct Detector {
    const char *pszTrans;  // the category's handler, for "none operate!"
    const char *pszGet;    // the read function, under which read errors are logged
    // The name under which the errors of a PUT are logged.
    const char *pszSet;
    const char *pszOp;  // "/CatdogParam"; its top element is the text after '/'
    int s32SubId;
    // This pointer and the count after it are filled together by FIELDS.
    const Field *pstFields;
    size_t n;
    const char *pszReadErr;
    const char *pszUrl;
    SetRule rule;
};

// Expands to two initialisers, the table and its length. The argument must be the array itself; a
// pointer would give a wrong count.
#define FIELDS(a) a, sizeof a / sizeof a[0]
// DetectorTrans looks rows up by sub id, so their order has no meaning. Motion and throw stop when
// the read fails; the other rows go on from zeros.
const Detector kDetectors[] = {
    {"app_webs_petalgorithm_trans", "app_webs_petalgorithm_param_get", "app_webs_petalgorithm_param_set",
     "/CatdogParam", IPC_CFG_ORVU_PET, FIELDS(kPet), "Get Pet Param error\n",
     "/ISAPI/CatdogRecognition/CatdogParam", SetRule::kAlways},
    {"app_webs_firealgorithm_trans", "app_webs_firealgorithm_param_get", "app_webs_firealgorithm_param_set",
     "/FireParam", IPC_CFG_ORVU_FIRE, FIELDS(kFire), "Get Fire Param error\n",
     "/ISAPI/FireRecognition/FireParam", SetRule::kAlways},
    {"app_webs_cigarettealgorithm_trans", "app_webs_cigarettealgorithm_param_get",
     "app_webs_cigarettealgorithm_param_set", "/CigaretteParam", IPC_CFG_ORVU_CIGARETTE, FIELDS(kCigarette),
     "Get Cigarette Param error\n", "/ISAPI/CigaretteDetect/CigaretteParam", SetRule::kAlways},
    {"app_webs_ebikealgorithm_trans", "app_webs_ebikealgorithm_param_get",
     "app_webs_ebikealgorithm_param_set", "/EbikeParam", IPC_CFG_ORVU_EBIKE, FIELDS(kEbike),
     "Get Ebike Param error\n", "/ISAPI/EbikeDetect/EbikeParam", SetRule::kAlways},
    {"app_webs_handalgorithm_trans", "app_webs_handalgorithm_param_get", "app_webs_handalgorithm_param_set",
     "/HandParam", IPC_CFG_ORVU_HAND, FIELDS(kHand), "Get hand Param error\n", "/ISAPI/HandDetect/HandParam",
     SetRule::kAlways},
    {"app_webs_motionalgorithm_trans", "app_webs_motionalgorithm_param_get",
     "app_webs_motionalgorithm_param_set", "/MotionParam", IPC_CFG_ORVU_MOVE, FIELDS(kMotion),
     "Get motion Param error\n", "/ISAPI/HandDetect/HandParam", SetRule::kMotion},
    {"app_webs_mousealgorithm_trans", "app_webs_mousealgorithm_param_get",
     "app_webs_mousealgorithm_param_set", "/MouseParam", IPC_CFG_ORVU_MOUSE, FIELDS(kMouse),
     "Get mouse Param error\n", "/ISAPI/MouseDetect/MouseParam", SetRule::kAlways},
    {"app_webs_headalgorithm_trans", "app_webs_headalgorithm_param_get", "app_webs_headalgorithm_param_set",
     "/HeadParam", IPC_CFG_ORVU_HEAD, FIELDS(kHead), "Get head Param error\n", "/ISAPI/HeadDetect/HeadParam",
     SetRule::kAlways},
    {"app_webs_posealgorithm_trans", "app_webs_posealgorithm_param_get", "app_webs_posealgorithm_param_set",
     "/PoseParam", IPC_CFG_ORVU_POSE, FIELDS(kPose), "Get pose Param error\n", "/ISAPI/PoseDetect/PoseParam",
     SetRule::kAlways},
    {"app_webs_throwalgorithm_trans", "app_webs_throwalgorithm_param_get",
     "app_webs_throwalgorithm_param_set", "/ThrowParam", IPC_CFG_ORVU_THROW, FIELDS(kThrow),
     "Get throw Param error\n", "/ISAPI/ThrowDetect/ThrowParam", SetRule::kStopOnRead},
};

void LogErr(const char *pszFunc, const char *pszText) {
    // The print function is called directly so that the log line can carry the name from the table
    // instead of that of this shared helper. The text goes through "%s" and is not taken as a
    // format.
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_ERROR, pszFunc, __LINE__, "%s", pszText);
}

void DetectorGet(Webs *wp, const Detector &d) {
    Record r;
    memset(&r, 0, sizeof r);
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, d.s32SubId, &r) != 0) {
        LogErr(d.pszGet, d.pszReadErr);
        return;  // not answered; the kit's request time-out ends it
    }
    // Skipping the slash turns "/CatdogParam" into the name of the top element, "CatdogParam".
    ShowFields(wp, d.pszOp + 1, r, d.pstFields, d.n);
}

// Reads the record, overlays the body and writes it back. The row's rule decides what a failed
// read or a refused write does.
void DetectorSet(Webs *wp, const Detector &d) {
    Record r;
    memset(&r, 0, sizeof r);
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, d.s32SubId, &r) != 0) {
        if (d.rule != SetRule::kAlways) {
            LogErr(d.pszSet, d.pszReadErr);
            return;
        }
        // Drops anything the failed read left behind, so the body is laid over plain zeros.
        memset(&r, 0, sizeof r);
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    SetFields(&r, ISAPI_Find(tree, d.pszOp + 1), d.pstFields, d.n);
    // The values have been copied into the record by now, so the tree can go before the store is
    // called.
    mxmlDelete(tree);
    int rc = IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, d.s32SubId, &r);
    // For motion a refused record is logged and the function returns; the other detectors pass the
    // result on to the status document.
    if (rc != 0 && d.rule == SetRule::kMotion) {
        LogErr(d.pszSet, "Set motion Param error\n");
        return;
    }
    ISAPI_StatusDocForResult(wp, rc, d.pszUrl);
}

// Common entry of the detector handlers. It returns -1 when no row has the sub id or the operation
// cannot be extracted; a row accepts a single operation name.
int DetectorTrans(Webs *wp, char *pszCmd, int s32SubId) {
    const Detector *d = nullptr;
    for (const auto &m : kDetectors)
        if (m.s32SubId == s32SubId)
            d = &m;
    char szOp[ISAPI_CMD_LEN];
    // The null test must stay first, since everything after it relies on the row.
    if (d == nullptr || ISAPI_Operation(wp, pszCmd, szOp) != 0)
        return -1;
    if (strcmp(szOp, d->pszOp) != 0)
        return ISAPI_NoneOperate(wp, d->pszTrans);
    if (strcmp(wp->method, "POST") == 0)
        DetectorGet(wp, *d);
    else if (strcmp(wp->method, "PUT") == 0)
        DetectorSet(wp, *d);
    return 0;
}

/* ---- scene checks ---- */

#define CVA(show, set, rec, field, kind) \
    { show, set, offsetof(rec, field), kind, false }
// POST and PUT use different spellings here: "Enabled" is shown, "enabled" is read. MoveThresh is
// handled as U8, which reads the same as signed for 0 to 100, while OccurThresh is S8 so that a
// negative value survives.
const Field kCad[] = {
    CVA("Enabled", "enabled", IPC_CFG_COVER_MOVE_S, u8Enable, U8),
    CVA("VideoOutput", "videooutput", IPC_CFG_COVER_MOVE_S, u8LinkRec, U8),
    CVA("Voice", "voice", IPC_CFG_COVER_MOVE_S, u8Voice, U8),
    CVA("Duration", "duration", IPC_CFG_COVER_MOVE_S, u8HoldTime, U8),
    CVA("MoveThresh", "movethresh", IPC_CFG_COVER_MOVE_S, s8MoveThresh, U8),  // 0 to 100
    CVA("OccurThresh", "occurthresh", IPC_CFG_COVER_MOVE_S, s8OccurThresh, S8),
};
const Field kIntrusion[] = {
    CVA("Enabled", "enabled", IPC_CFG_INTRUSION_S, u8Enable, U8),
    CVA("VideoOutput", "videooutput", IPC_CFG_INTRUSION_S, u8LinkRec, U8),
    CVA("Voice", "voice", IPC_CFG_INTRUSION_S, u8Voice, U8),
    CVA("Duration", "duration", IPC_CFG_INTRUSION_S, u8HoldTime, U8),
    CVA("InvThresh", "invthresh", IPC_CFG_INTRUSION_S, s32InvThresh, S32),
};
const Field kLightface[] = {
    CVA("Enabled", "enabled", IPC_CFG_LIGHT_FACE_S, u8Enable, U8),
    CVA("Mode", "mode", IPC_CFG_LIGHT_FACE_S, u8Mode, U8),
    CVA("VideoOutput", "videooutput", IPC_CFG_LIGHT_FACE_S, u8LinkRec, U8),
};
// The four size limits are 16 bits wide and the frame counts and thresholds 32 bits signed; the
// kind must match the member, or neighbouring bytes would be read and overwritten.
const Field kPackageloss[] = {
    CVA("Enabled", "enabled", IPC_CFG_PACKAGE_LOSS_S, u8Enable, U8),
    CVA("VideoOutput", "videooutput", IPC_CFG_PACKAGE_LOSS_S, u8LinkRec, U8),
    CVA("MinWidth", "minwidth", IPC_CFG_PACKAGE_LOSS_S, u16MinWidth, U16),
    CVA("MinHeight", "minheight", IPC_CFG_PACKAGE_LOSS_S, u16MinHeight, U16),
    CVA("MaxWidth", "maxwidth", IPC_CFG_PACKAGE_LOSS_S, u16MaxWidth, U16),
    CVA("MaxHeight", "maxheight", IPC_CFG_PACKAGE_LOSS_S, u16MaxHeight, U16),
    CVA("AllowedOccludedFrames", "allowedoccludedframes", IPC_CFG_PACKAGE_LOSS_S, s32AllowedOccludedFrames,
        S32),
    CVA("CandidateAlarmFrames", "candidatealarmframes", IPC_CFG_PACKAGE_LOSS_S, s32CandidateAlarmFrames, S32),
    CVA("DistRectComb", "distrectcomb", IPC_CFG_PACKAGE_LOSS_S, s32DistRectComb, S32),
    CVA("MeanDistComb", "meandistcomb", IPC_CFG_PACKAGE_LOSS_S, s32MeanDistComb, S32),
    CVA("AffirmConsecutiveFrames", "affirmconsecutiveframes", IPC_CFG_PACKAGE_LOSS_S,
        s32AffirmConsecutiveFrame, S32),
    CVA("Comparethres", "comparethres", IPC_CFG_PACKAGE_LOSS_S, s32CompareThres, S32),
};
#undef CVA

// Leaner than Detector: it needs no rule, because a failed read goes on from zeros for each scene
// check, and a refused write always reaches the status document.
struct SceneCheck {
    const char *pszOp;
    const char *pszLog;  // the debug line's name
    int s32SubId;
    const Field *pstFields;
    size_t n;
    const char *pszUrl;
};

// app_webs_cva_trans refers to these rows by number, 0 to 3, so a row that is moved or inserted
// needs the same change there.
const SceneCheck kSceneChecks[] = {
    {"/CadParam", "CadParam", IPC_CFG_CVA_COVER_MOVE, FIELDS(kCad), "/ISAPI/CVA/CadParam"},
    {"/IntrusionParam", "IntrusionParam", IPC_CFG_CVA_INTRUSION, FIELDS(kIntrusion),
     "/ISAPI/CVA/IntrusionParam"},
    {"/LightfaceParam", "Light face detection", IPC_CFG_CVA_LIGHT_FACE, FIELDS(kLightface),
     "/ISAPI/CVA/IntrusionParam"},
    {"/PackagelossParam", "PackagelossParam", IPC_CFG_CVA_PACKAGE_LOSS, FIELDS(kPackageloss),
     "/ISAPI/CVA/PackagelossParam"},
};
#undef FIELDS

// A failed read (no group 9) shows, or writes back, zeros.
void SceneRead(const SceneCheck &s, Record *r) {
    memset(r, 0, sizeof *r);
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_CVA, s.s32SubId, r) != 0)
        memset(r, 0, sizeof *r);
}

// Handles both methods for one row. Other methods are logged and get no answer here.
void SceneCheckOp(Webs *wp, const SceneCheck &s) {
    IPC_LOG_DBG(WEBS, "%s %s\n", s.pszLog, wp->method);
    Record r;
    if (strcmp(wp->method, "POST") == 0) {
        SceneRead(s, &r);
        ShowFields(wp, s.pszOp + 1, r, s.pstFields, s.n);
    } else if (strcmp(wp->method, "PUT") == 0) {
        // The stored record is loaded before the body so that elements left out keep their values.
        SceneRead(s, &r);
        mxml_node_t *tree = ISAPI_LoadBody(wp);
        mxml_node_t *top = ISAPI_Find(tree, s.pszOp + 1);
        SetFields(&r, top, s.pstFields, s.n);
        // Logged after SetFields, so the number is the one held in the record after narrowing. It
        // must also come before mxmlDelete, because top points into the tree.
        if (s.s32SubId == IPC_CFG_CVA_COVER_MOVE && ISAPI_Find(top, "occurthresh") != nullptr)
            IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_WEBS, IPC_DBG_LOG_LEVEL_DEBUG, "app_webs_cad_set", __LINE__,
                              "cad occur thresh %d\n", r.stCva.stCoverMove.s8OccurThresh);
        mxmlDelete(tree);
        ISAPI_StatusDocForResult(wp, IPC_CFG_SetParam(0, IPC_CFG_PARAM_CVA, s.s32SubId, &r), s.pszUrl);
    }
}

// The depth at a point of the 320 x 240 sensor, in a quarter of its unit;
// 0 outside 1..319 x 1..239 or without a point.
void app_webs_tof_set(Webs *wp) {
    IPC_LOG_DBG(WEBS, "TofParam %s\n", wp->method);
    // The query carries its point in the body of a POST; other methods end here without an answer.
    if (strcmp(wp->method, "POST") != 0)
        return;
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "TofParam");
    long x = 0, y = 0;
    // Both coordinates are needed: if either is missing, point is false and the depth stays 0.
    bool point = ISAPI_GetLong(top, "pointx", &x) == 0 && ISAPI_GetLong(top, "pointy", &y) == 0;
    mxmlDelete(tree);
    int depth = 0;
    // The range is checked while the values are still long, so the casts to int below cannot
    // change them.
    if (point && x >= 1 && x <= 319 && y >= 1 && y <= 239) {
        // Shifting right by two divides by four, dropping the remainder: 1003 becomes 250.
        depth = static_cast<unsigned short>(IPC_TOF_GetDepth(static_cast<int>(x), static_cast<int>(y)) >> 2);
        if (depth != 0)
            IPC_LOG_DBG(WEBS, "tofx = %d ,tofy = %d, Depth = %d \n", static_cast<int>(x), static_cast<int>(y),
                        depth);
    }
    // The answer is sent in every case, so a client sees the same 0 for a bad point and for a
    // measured depth below 4.
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<TofParam>\n<tofdepth>%d</tofdepth>\n</TofParam>", depth);
    websDone(wp);
}

}  // namespace

// Defines a C-linkage handler that differs from its siblings only in the sub id it passes on.
#define DETECTOR_TRANS(fn, subId)                \
    extern "C" int fn(Webs *wp, char *pszCmd) {  \
        return DetectorTrans(wp, pszCmd, subId); \
    }
// Each sub id listed here needs a row in kDetectors, otherwise DetectorTrans returns -1 for that
// category.
DETECTOR_TRANS(app_webs_petalgorithm_trans, IPC_CFG_ORVU_PET)
DETECTOR_TRANS(app_webs_firealgorithm_trans, IPC_CFG_ORVU_FIRE)
DETECTOR_TRANS(app_webs_cigarettealgorithm_trans, IPC_CFG_ORVU_CIGARETTE)
DETECTOR_TRANS(app_webs_ebikealgorithm_trans, IPC_CFG_ORVU_EBIKE)
DETECTOR_TRANS(app_webs_handalgorithm_trans, IPC_CFG_ORVU_HAND)
DETECTOR_TRANS(app_webs_motionalgorithm_trans, IPC_CFG_ORVU_MOVE)
DETECTOR_TRANS(app_webs_mousealgorithm_trans, IPC_CFG_ORVU_MOUSE)
DETECTOR_TRANS(app_webs_headalgorithm_trans, IPC_CFG_ORVU_HEAD)
DETECTOR_TRANS(app_webs_posealgorithm_trans, IPC_CFG_ORVU_POSE)
DETECTOR_TRANS(app_webs_throwalgorithm_trans, IPC_CFG_ORVU_THROW)
#undef DETECTOR_TRANS

extern "C" int app_webs_cva_trans(Webs *wp, char *pszCmd) {
    // The lambdas capture nothing and only bind a row number to SceneCheckOp; each name must agree
    // with the pszOp of the row it selects. The depth query has no record and goes straight to its
    // own function.
    static const ISAPI_OPERATION_S ops[] = {
        {"/CadParam", [](Webs *w) { SceneCheckOp(w, kSceneChecks[0]); }},
        {"/IntrusionParam", [](Webs *w) { SceneCheckOp(w, kSceneChecks[1]); }},
        {"/LightfaceParam", [](Webs *w) { SceneCheckOp(w, kSceneChecks[2]); }},
        {"/PackagelossParam", [](Webs *w) { SceneCheckOp(w, kSceneChecks[3]); }},
        {"/TofParam", app_webs_tof_set},
    };
    return ISAPI_Dispatch(wp, pszCmd, ops, sizeof ops / sizeof ops[0], __FUNCTION__);
}
