// "FaceRecognition", "HumanRecognition" and "PlantRecognition": the face and
// plate libraries and the result stores of the analytics, paged into XML,
// the face picture upload, and the parameter records of faces, persons and
// cars (group 10, sub-ids 1 to 3).
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "ipc_board.h"
#include "ipc_cfg.h"
#include "ipc_dbg_log.h"
#include "ipc_isapi.h"
#include "ipc_orvu.h"
#include "isapi_ops.h"
#include "orvu_cardb.h"
#include "orvu_facedb.h"

namespace {

// The upload moves the picture to this path as resolved by IPC_ROOT_Path, while a face add hands
// the store the unresolved form written here.
constexpr char kFaceImage[] = "/tmp/face.jpg";
constexpr size_t kTextLen = 20;  // identity numbers, names and plates: 19 characters
constexpr size_t kPathLen = 64;  // paths: 63

// Set by a stored upload; the next face add without a path takes the picture.
std::atomic<int> g_s32ImageUploaded{0};

// A fixed-size text of a store record, which need not end in NUL, made safe
// for an element.
std::string Esc(const char *pszField, size_t len) {
    // strnlen stops at the end of the field, so a 20-byte field filled to its last byte gives 20
    // characters and no read beyond it.
    std::string raw(pszField, strnlen(pszField, len));
    // Escaping can turn one character into as many as six, the length of the entity for a double
    // quote, and the terminator needs one more byte: 20 characters get a 121-byte buffer.
    std::string out(raw.size() * 6 + 1, '\0');
    ISAPI_XmlEscape(raw.c_str(), &out[0], out.size());
    // Cuts off the unused room, so that the string's size matches its text instead of counting
    // trailing NUL bytes.
    out.resize(strlen(out.c_str()));
    return out;
}

// Takes the bound from the array type, so a caller cannot pass a wrong length. A plain pointer
// does not match this overload and needs the one with an explicit length.
template <size_t N>
std::string Esc(const char (&field)[N]) {
    return Esc(field, N);
}

// The management element of a library or result operation's body; nullptr,
// logged, when the body is not XML or lacks it (the request is then not
// answered). *ppTree is to be freed by the caller.
mxml_node_t *Management(Webs *wp, const char *pszTop, mxml_node_t **ppTree) {
    *ppTree = ISAPI_LoadBody(wp);
    if (*ppTree == nullptr) {
        IPC_LOG_ERR(WEBS, "not find xml\n");
        return nullptr;
    }
    // From here on the tree exists even when the element is missing, which is why the callers
    // delete it in their nullptr branch too. The returned element lies inside that tree and is
    // gone once the tree is deleted.
    mxml_node_t *top = ISAPI_Find(*ppTree, pszTop);
    if (top == nullptr)
        IPC_LOG_ERR(WEBS, "not find %s\n", pszTop);
    return top;
}

// Status 200 with the document after a change or query the store took, 500 after one it refused.
void Outcome(Webs *wp, int s32Rc, const char *pszUrl) {
    // Reduces the store's result to two cases: -5 becomes -1, while 0 and 3 both become 0. The
    // callers log a nonzero result themselves.
    ISAPI_StatusDocForResult(wp, s32Rc < 0 ? -1 : 0, pszUrl);
}

unsigned Entries(uint32_t u32Count, size_t max) {
    // Keeps the page loops inside the record array whatever count the store reports: with room for
    // 10 entries, a count of 12 gives 10 and a count of 4 stays 4.
    return static_cast<unsigned>(std::min<size_t>(u32Count, max));
}

// Writes the identity part shared by the library page and both face result pages. The caller
// writes the numbered element around it and the path, since the live strip leaves these lines out
// for strangers but still shows the path.
void FaceLines(Webs *wp, const ORVU_FACEDB_ITEM_S &f) {
    // Esc returns a temporary string that lives until the end of the whole statement, so the
    // pointer from c_str stays valid while websWrite formats it.
    websWrite(wp, "<idnum>%s</idnum>\n", Esc(f.szIdNum).c_str());
    websWrite(wp, "<name>%s</name>\n", Esc(f.szName).c_str());
    websWrite(wp, "<gender>%d</gender>\n", f.s32Gender);
    websWrite(wp, "<birth>%d</birth>\n", f.s32Birthday);
}

// A plate result without a picture shows the number 0.
void CarPathLine(Webs *wp, const CAR_RESULT_ITEM_S &c) {
    // A path of one character counts as no picture too, so "0" and an empty field both give 0. The
    // length is bounded by the field, which may lack a NUL.
    if (strnlen(c.szPath, sizeof c.szPath) > 1)
        websWrite(wp, "<path>%s</path>\n", Esc(c.szPath).c_str());
    else
        websWrite(wp, "<path>%d</path>\n", 0);
}

// The time span, count and start of a result query from the body.
void ResultQuery(mxml_node_t *top, ORVU_RESULT_QUERY_S *q, bool log) {
    // The callers zero the query and set its type first. The results of these reads are not
    // checked, so an absent element does not end the request.
    ISAPI_GetNum(top, "starttime", &q->u32StartTime);
    ISAPI_GetNum(top, "stoptime", &q->u32StopTime);
    ISAPI_GetNum(top, "count", &q->u32Count);
    ISAPI_GetNum(top, "pos", &q->u32StartId);
    // The messages speak of a face query; the plate query passes false.
    if (log) {
        IPC_LOG_DBG(WEBS, "inq face result start time: %u\n", q->u32StartTime);
        IPC_LOG_DBG(WEBS, "inq face result stop time: %u\n", q->u32StopTime);
        IPC_LOG_DBG(WEBS, "inq face result count: %u\n", q->u32Count);
        IPC_LOG_DBG(WEBS, "inq face result pos: %u\n", q->u32StartId);
    }
}

// The last seconds' results, for the live strips; start and stop are
// seconds before now.
ORVU_RESULT_QUERY_S RecentQuery(int s32Start, int s32Stop) {
    ORVU_RESULT_QUERY_S q = {};
    // One reading of the clock serves both ends, so the span keeps its length even if the second
    // changes in between. At 1000, offsets 4 and 2 give 996 to 998.
    uint32_t now = static_cast<uint32_t>(time(nullptr));
    q.u32Type = ORVU_RESULT_INQ_ALL;
    // The larger offset belongs to the start; swapped offsets would put the start after the stop.
    q.u32StartTime = now - static_cast<uint32_t>(s32Start);
    q.u32StopTime = now - static_cast<uint32_t>(s32Stop);
    // The live strips read no request body, so the count and the start position are fixed here.
    q.u32Count = 7;
    q.u32StartId = 0;
    return q;
}

/* ---- FaceRecognition ---- */

void app_webs_facealgorithm_get_db(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "FaceManagement", &tree);
    if (top == nullptr) {
        // The tree is either nullptr, for a body that could not be loaded, or a document without
        // the element. mxmlDelete ignores nullptr, so one call covers both.
        mxmlDelete(tree);
        return;
    }
    ORVU_FACEDB_QUERY_S q = {};
    q.u32Type = ORVU_FACEDB_INQ_ALL;
    ISAPI_GetNum(top, "count", &q.u32Count);
    ISAPI_GetNum(top, "pos", &q.u32StartId);
    // The numbers have been copied into the query, so the tree can go before the store is asked,
    // and the error return below has nothing left to free.
    mxmlDelete(tree);
    static ORVU_FACEDB_PAGE_S page;  // web server thread only
    // The buffer outlives the request, so it is cleared to keep entries of an earlier page out of
    // this answer.
    memset(&page, 0, sizeof page);
    // The query has to come before ISAPI_BeginXml: once a 200 answer has been started, a failure
    // could no longer be reported as 500.
    if (ORVU_FACEDB_Inq(&q, &page) < 0) {
        IPC_LOG_ERR(WEBS, "face db inq error (please check params)\n");
        ISAPI_StatusDoc(wp, 500, "/ISAPI/FaceRecognition/FaceLibrary");
        return;
    }
    unsigned n = Entries(page.u32Count, ORVU_FACEDB_PAGE_MAX);
    ISAPI_BeginXml(wp, 200);
    // total is the figure the store reports, count the number of entries written below. newpos
    // carries the store's u32NextId; pos in a request is where a client supplies a start id.
    websWrite(wp, "<Facedb><total>%d</total><count>%d</count><newpos>%u</newpos>",
              static_cast<int>(page.u32Total), static_cast<int>(n), page.u32NextId);
    for (unsigned i = 0; i < n; i++) {
        const ORVU_FACEDB_ITEM_S &f = page.astItem[i];
        // The number in the element name is the position on this page, counting from 0, and not an
        // id from the store.
        websWrite(wp, "<faceno%u>\n", i);
        FaceLines(wp, f);
        websWrite(wp, "<path>%s</path>\n", Esc(f.szPath).c_str());
        websWrite(wp, "</faceno%u>\n", i);
    }
    websWrite(wp, "</Facedb>");
    websDone(wp);
}

void app_webs_facealgorithm_upload_img(Webs *wp) {
    // Cleared before anything can fail, so an upload that ends early does not leave an earlier
    // picture's claim standing for the next add.
    g_s32ImageUploaded = 0;
    const char *type = websGetHeader(wp, "Content-Type");
    int count = 0;
    // The count serves the debug line; the moves below walk the list again.
    for (WebsUpload *up = wp->files; up != nullptr; up = up->next)
        count++;
    IPC_LOG_DBG(WEBS, "wp->files:%d  boundary:%d\n", count,
                type != nullptr && strstr(type, "boundary=") != nullptr ? 1 : 0);
    // Answered with code 200 and a short text, unlike a failed move, which gets a 500 status
    // document.
    if (wp->files == nullptr) {
        IPC_LOG_ERR(WEBS, "file is null\n");
        websError(wp, 200, "%s", "file is null");
        return;
    }
    if (strcasecmp(wp->method, "POST") != 0) {
        websError(wp, 200, "%s", "not support method");
        return;
    }
    char dst[512];
    // Resolved once before the loop, so a path that cannot be built is answered with 500 while the
    // uploaded files are still where they were.
    if (IPC_ROOT_Path(kFaceImage, dst, sizeof dst) == nullptr) {
        ISAPI_StatusDoc(wp, 500, "/ISAPI/FaceRecognition/FaceLibraryaimageupload");
        return;
    }
    // The kit's temporary file is a path under the root already. An
    // argument list: neither name passes through a shell.
    for (WebsUpload *up = wp->files; up != nullptr; up = up->next) {
        IPC_LOG_DBG(WEBS, "Local face img path: %s\n", up->filename);
        IPC_LOG_DBG(WEBS, "update filename: %s\n", up->clientFilename != nullptr ? up->clientFilename : "");
        // Each file goes to the same destination, so with several in one request the last one
        // moved is the picture that remains. The closing nullptr marks the end of the argument
        // list.
        const char *argv[] = {"mv", up->filename, dst, nullptr};
        // The first failed move ends the request with the flag still 0, so the next add does not
        // claim a picture from a partly handled upload.
        if (IPC_RUN_Exec(argv) != 0) {
            IPC_LOG_ERR(WEBS, "move face img %s to %s failed\n", up->filename, dst);
            ISAPI_StatusDoc(wp, 500, "/ISAPI/FaceRecognition/FaceLibraryaimageupload");
            return;
        }
    }
    ISAPI_StatusDoc(wp, 200, "/ISAPI/FaceRecognition/FaceLibraryaimageupload");
    // Reached only after all moves have succeeded. The picture then stays claimed until an add
    // without a path takes it or another upload starts.
    g_s32ImageUploaded = 1;
}

void app_webs_facealgorithm_add_db(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "FaceManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    // The buffers start as empty strings, so an element left out of the body does not hand stack
    // contents to the store.
    char id[kTextLen] = "", name[kTextLen] = "", path[kPathLen] = "";
    int gender = 0, birthday = 0;
    ISAPI_GetText(top, "idnumber", id, sizeof id);
    ISAPI_GetText(top, "name", name, sizeof name);
    ISAPI_GetNum(top, "gender", &gender);
    ISAPI_GetNum(top, "birthday", &birthday);
    // The order of the two tests matters: the flag is touched just when no path could be read, so
    // an add with its own path leaves the uploaded picture for a later one. exchange reads and
    // clears in one step, so one upload serves one add. The flag is spent before the store
    // decides, and a refused add does not set it again.
    if (ISAPI_GetText(top, "path", path, sizeof path) != 0 && g_s32ImageUploaded.exchange(0) != 0)
        snprintf(path, sizeof path, "%s", kFaceImage);
    mxmlDelete(tree);
    int rc = ORVU_FACEDB_Add(id, name, gender, birthday, path);
    if (rc != 0)
        IPC_LOG_ERR(WEBS, "face db add error (please check params)\n");
    Outcome(wp, rc, "/ISAPI/FaceRecognition/FaceLibraryadd");
}

void app_webs_facealgorithm_del_db(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "FaceManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    char id[kTextLen] = "";
    ISAPI_GetText(top, "idnumber", id, sizeof id);
    mxmlDelete(tree);
    // The id was read without a check, so judging an empty one is left to the store.
    int rc = ORVU_FACEDB_Del(id);
    if (rc != 0)
        IPC_LOG_ERR(WEBS, "face db del error (please check params)\n");
    Outcome(wp, rc, "/ISAPI/FaceRecognition/FaceLibrarydel");
}

void app_webs_facealgorithm_modify_db(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "FaceManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    char id[kTextLen] = "", name[kTextLen] = "";
    // The gender starts at -1, unlike the 0 of an add, so a body without the element can be told
    // from one that sends 0. The birthday starts at 0 and has no such mark.
    int gender = -1, birthday = 0;
    ISAPI_GetText(top, "idnumber", id, sizeof id);
    // Remembers whether a name was read, because an absent one must reach the store as nullptr and
    // not as the empty buffer.
    bool named = ISAPI_GetText(top, "name", name, sizeof name) == 0;
    ISAPI_GetNum(top, "gender", &gender);
    ISAPI_GetNum(top, "birthday", &birthday);
    mxmlDelete(tree);
    // The path argument is a fixed nullptr, so this operation offers the store no new picture and
    // leaves a pending upload to the next add.
    int rc = ORVU_FACEDB_Modify(id, named ? name : nullptr, gender, birthday, nullptr);
    if (rc != 0)
        IPC_LOG_ERR(WEBS, "face db modify error (please check params)\n");
    Outcome(wp, rc, "/ISAPI/FaceRecognition/FaceLibrarymodify");
}

// Filled by both the result query and the live strip. Each clears and refills it within one
// request, so its contents must not be relied on across requests, and a second thread would need a
// lock or a buffer of its own.
FACE_RESULT_PAGE_S g_stFacePage;  // web server thread only

void app_webs_facealgorithm_inq_result(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "FaceManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    ORVU_RESULT_QUERY_S q = {};
    q.u32Type = ORVU_RESULT_INQ_ALL;
    // The client chooses the time span, the count and the start; just the type is fixed, unlike in
    // the live strip, where RecentQuery fills in everything.
    ResultQuery(top, &q, true);
    mxmlDelete(tree);
    FACE_RESULT_PAGE_S &page = g_stFacePage;
    memset(&page, 0, sizeof page);
    if (FACE_RESULT_Inq(&q, &page) < 0) {
        IPC_LOG_ERR(WEBS, "face result inq error (please check params!)\n");
        ISAPI_StatusDoc(wp, 500, "/ISAPI/FaceRecognition/FaceLibraryresult");
        return;
    }
    unsigned n = Entries(page.u32Count, ORVU_RESULT_PAGE_MAX);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<FaceResult><total>%d</total><count>%d</count><newpos>%u</newpos>",
              static_cast<int>(page.u32Total), static_cast<int>(n), page.u32NextId);
    for (unsigned i = 0; i < n; i++) {
        const FACE_RESULT_ITEM_S &r = page.astItem[i];
        websWrite(wp, "<faceno%u>\n", i);
        websWrite(wp, "<stranger>%d</stranger>\n", static_cast<int>(r.u32Stranger));
        websWrite(wp, "<time>%u</time>\n", r.u32Time);
        // The identity lines are written for strangers as well, with the stranger element above to
        // tell them apart; the live strip omits them.
        FaceLines(wp, r.stFace);
        websWrite(wp, "<path>%s</path>\n", Esc(r.stFace.szPath).c_str());
        websWrite(wp, "</faceno%u>\n", i);
    }
    websWrite(wp, "</FaceResult>");
    websDone(wp);
}

void app_webs_facealgorithm_show_result(Webs *wp) {
    // Asks for results from four to two seconds ago, so those of the latest two seconds are not
    // yet part of the answer.
    ORVU_RESULT_QUERY_S q = RecentQuery(4, 2);
    FACE_RESULT_PAGE_S &page = g_stFacePage;
    memset(&page, 0, sizeof page);
    if (FACE_RESULT_Inq(&q, &page) < 0) {
        IPC_LOG_ERR(WEBS, "face result inq error (please check params!)\n");
        ISAPI_StatusDoc(wp, 500, "/ISAPI/FaceRecognition/FaceLibraryresult");
        return;
    }
    unsigned n = Entries(page.u32Count, ORVU_RESULT_PAGE_MAX);
    ISAPI_BeginXml(wp, 200);
    // There is no total or newpos here, because the strip shows one fixed window and offers no
    // paging.
    websWrite(wp, "<FaceResult><count>%d</count>", static_cast<int>(n));
    for (unsigned i = 0; i < n; i++) {
        const FACE_RESULT_ITEM_S &r = page.astItem[i];
        websWrite(wp, "<faceno%u>\n", i);
        websWrite(wp, "<stranger>%d</stranger>\n", static_cast<int>(r.u32Stranger));
        // With a nonzero stranger value the identity lines are left out, while path and pos are
        // written in either case.
        if (r.u32Stranger == 0)
            FaceLines(wp, r.stFace);
        websWrite(wp, "<path>%s</path>\n", Esc(r.stFace.szPath).c_str());
        // pos carries the result's own id, while the number in the element name is its place in
        // the strip.
        websWrite(wp, "<pos>%d</pos>\n", static_cast<int>(r.u32Id));
        websWrite(wp, "</faceno%u>\n", i);
    }
    websWrite(wp, "</FaceResult>");
    websDone(wp);
}

// A parameter PUT writes back the record it read: a record that cannot be
// read is not overwritten with zeros.
template <typename T>
bool ReadRecord(int s32SubId, T *pRec, const char *pszErr) {
    // Clears the record first, so bytes the read does not fill are zero and not stack contents. T
    // must be a plain record and the one that belongs to s32SubId, as nothing here checks the
    // pairing.
    memset(pRec, 0, sizeof *pRec);
    if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_ORVU, s32SubId, pRec) == 0)
        return true;
    // No answer is written here, just the log line; the PUT handlers follow a false result with a
    // 500 document.
    IPC_LOG_ERR(WEBS, "%s", pszErr);
    return false;
}

// Complete log lines, newline included, which ReadRecord passes as an argument to %s and not as
// the format.
const char kFaceErr[] = "Get Param error PARAM_ORVU_ID PARAM_ORVU_ID_FACE\n";
const char kHumanErr[] = "Get Param error PARAM_ORVU_ID PARAM_ORVU_ID_HUMAN\n";
const char kCarErr[] = "Get Param error PARAM_ORVU_ID PARAM_ORVU_ID_CAR\n";

void app_webs_facealgorithm_param_get(Webs *wp) {
    IPC_CFG_FACE_S f;
    if (!ReadRecord(IPC_CFG_ORVU_FACE, &f, kFaceErr))
        return;
    ISAPI_BeginXml(wp, 200);
    // live is a constant 0 and does not come from the record.
    websWrite(wp,
              "<FaceParam>\n<enable>%d</enable>\n<recognition>%d</recognition>\n<live>%d</live>\n"
              "<attribute>%d</attribute>\n<shotmode>%d</shotmode>\n<linkrec>%d</linkrec>\n</FaceParam>",
              f.u8DetectEnable, f.u8RecogEnable, 0, f.u8FattEnable, f.u8ShotMode, f.u8LinkRec);
    websDone(wp);
}

void app_webs_facealgorithm_param_set(Webs *wp) {
    const char url[] = "/ISAPI/FaceRecognition/FaceParam";
    IPC_CFG_FACE_S f;
    // The stored record is the starting point and the body's elements are laid over it: a body
    // with just a shotmode of 2 changes that field and writes the others back as they were read.
    if (!ReadRecord(IPC_CFG_ORVU_FACE, &f, kFaceErr)) {
        ISAPI_StatusDoc(wp, 500, url);
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "FaceParam");
    // The element is called enabled in the PUT and enable in the GET answer; both belong to
    // u8DetectEnable.
    if (ISAPI_GetNum(top, "enabled", &f.u8DetectEnable) == 0)
        IPC_LOG_DBG(WEBS, "face detect enable:%d\n", f.u8DetectEnable);
    ISAPI_GetNum(top, "recognition", &f.u8RecogEnable);
    ISAPI_GetNum(top, "shotmode", &f.u8ShotMode);
    ISAPI_GetNum(top, "attribute", &f.u8FattEnable);
    ISAPI_GetNum(top, "linkrec", &f.u8LinkRec);
    mxmlDelete(tree);
    // The record is saved in one call after the last element has been taken in, and the result of
    // that save decides the answer.
    ISAPI_StatusDocForResult(wp, IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_FACE, &f), url);
}

/* ---- HumanRecognition ---- */

void app_webs_humanalgorithm_param_get(Webs *wp) {
    IPC_CFG_HUMAN_S h;
    if (!ReadRecord(IPC_CFG_ORVU_HUMAN, &h, kHumanErr))
        return;
    ISAPI_BeginXml(wp, 200);
    // The arguments must follow the order of the elements in the format. u32ClrClock is cast to
    // fit its %d; the byte fields are promoted to int by themselves.
    websWrite(wp,
              "<HumanParam>\n<enable>%d</enable>\n<passflow>%d</passflow>\n<staydetect>%d</staydetect>\n"
              "<staytime>%d</staytime>\n<linkrec>%d</linkrec>\n<enableclrclock>%d</enableclrclock>\n"
              "<clrclock>%d</clrclock>\n</HumanParam>",
              h.u8Enable, h.u8PassFlow, h.u8StayDetect, h.u8StayTime, h.u8LinkRec, h.u8EnableClr,
              static_cast<int>(h.u32ClrClock));
    websDone(wp);
}

void app_webs_humanalgorithm_param_set(Webs *wp) {
    const char url[] = "/ISAPI/FaceRecognition/HumanParam";
    IPC_CFG_HUMAN_S h;
    // Read before the body is loaded, so the error return has no tree to free.
    if (!ReadRecord(IPC_CFG_ORVU_HUMAN, &h, kHumanErr)) {
        ISAPI_StatusDoc(wp, 500, url);
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "HumanParam");
    // Each read writes straight into the record through the field's own type: u32ClrClock is 32
    // bits wide, the others one byte.
    ISAPI_GetNum(top, "enabled", &h.u8Enable);
    ISAPI_GetNum(top, "passflow", &h.u8PassFlow);
    ISAPI_GetNum(top, "staydetect", &h.u8StayDetect);
    ISAPI_GetNum(top, "staytime", &h.u8StayTime);
    ISAPI_GetNum(top, "linkrec", &h.u8LinkRec);
    ISAPI_GetNum(top, "enableclrclock", &h.u8EnableClr);
    ISAPI_GetNum(top, "clrclock", &h.u32ClrClock);
    mxmlDelete(tree);
    ISAPI_StatusDocForResult(wp, IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_HUMAN, &h), url);
}

/* ---- PlantRecognition ---- */

CAR_RESULT_PAGE_S g_stCarPage;  // web server thread only

void app_webs_caralgorithm_show_result(Webs *wp) {
    // The window lies one second nearer to now than that of the face strip: at 1000 it covers 997
    // to 999.
    ORVU_RESULT_QUERY_S q = RecentQuery(3, 1);
    CAR_RESULT_PAGE_S &page = g_stCarPage;
    // The buffer is shared with the plate result query, so entries from that page are wiped before
    // this one is filled.
    memset(&page, 0, sizeof page);
    if (CAR_RESULT_Inq(&q, &page) < 0) {
        IPC_LOG_ERR(WEBS, "car result inq error (please check params!)\n");
        ISAPI_StatusDoc(wp, 500, "/ISAPI/PlantRecognition/Carshowpage");
        return;
    }
    unsigned n = Entries(page.u32Count, ORVU_RESULT_PAGE_MAX);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<CarResult><count>%d</count>", static_cast<int>(n));
    for (unsigned i = 0; i < n; i++) {
        const CAR_RESULT_ITEM_S &r = page.astItem[i];
        websWrite(wp, "<carno%u>\n", i);
        websWrite(wp, "<plate>%s</plate>\n", Esc(r.szPlate).c_str());
        CarPathLine(wp, r);
        websWrite(wp, "<pos>%d</pos>\n", static_cast<int>(r.u32Id));
        websWrite(wp, "</carno%u>\n", i);
    }
    websWrite(wp, "</CarResult>");
    websDone(wp);
}

void app_webs_caralgorithm_get_db(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "CarManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    CAR_DB_QUERY_S q = {};
    q.u32Type = CAR_DB_INQ_ALL;
    ISAPI_GetNum(top, "count", &q.u32Count);
    ISAPI_GetNum(top, "pos", &q.u32StartId);
    mxmlDelete(tree);
    static CAR_DB_PAGE_S page;  // web server thread only
    // The library page has a buffer of its own, apart from g_stCarPage, because it holds plates
    // and not results.
    memset(&page, 0, sizeof page);
    if (CAR_DB_Inq(&q, &page) < 0) {
        IPC_LOG_ERR(WEBS, "car db inq error (please check params)\n");
        ISAPI_StatusDoc(wp, 500, "/ISAPI/PlantRecognition/CarLibrary");
        return;
    }
    unsigned n = Entries(page.u32Count, CAR_DB_PAGE_MAX);
    ISAPI_BeginXml(wp, 200);
    websWrite(wp, "<Cardb><total>%d</total><count>%d</count><newpos>%u</newpos>",
              static_cast<int>(page.u32Total), static_cast<int>(n), page.u32NextId);
    // A library entry is just a plate. Each row of aszPlate is a char array, so Esc takes its
    // bound from the row's type.
    for (unsigned i = 0; i < n; i++)
        websWrite(wp, "<carno%u>\n<plate>%s</plate>\n</carno%u>\n", i, Esc(page.aszPlate[i]).c_str(), i);
    websWrite(wp, "</Cardb>");
    websDone(wp);
}

void app_webs_caralgorithm_inq_result(Webs *wp) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "CarManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    ORVU_RESULT_QUERY_S q = {};
    q.u32Type = ORVU_RESULT_INQ_ALL;
    ResultQuery(top, &q, false);
    mxmlDelete(tree);
    CAR_RESULT_PAGE_S &page = g_stCarPage;
    memset(&page, 0, sizeof page);
    if (CAR_RESULT_Inq(&q, &page) < 0) {
        IPC_LOG_ERR(WEBS, "car result inq error (please check params!)\n");
        ISAPI_StatusDoc(wp, 500, "/ISAPI/PlantRecognition/Carresult");
        return;
    }
    unsigned n = Entries(page.u32Count, ORVU_RESULT_PAGE_MAX);
    ISAPI_BeginXml(wp, 200);
    // Unlike the live strip, this page carries total and newpos for paging, and its entries have
    // stranger and time but no pos.
    websWrite(wp, "<CarResult><total>%d</total><count>%d</count><newpos>%u</newpos>",
              static_cast<int>(page.u32Total), static_cast<int>(n), page.u32NextId);
    for (unsigned i = 0; i < n; i++) {
        const CAR_RESULT_ITEM_S &r = page.astItem[i];
        websWrite(wp, "<carno%u>\n", i);
        websWrite(wp, "<stranger>%d</stranger>\n", static_cast<int>(r.u32Stranger));
        websWrite(wp, "<time>%u</time>\n", r.u32Time);
        websWrite(wp, "<plate>%s</plate>\n", Esc(r.szPlate).c_str());
        CarPathLine(wp, r);
        websWrite(wp, "</carno%u>\n", i);
    }
    websWrite(wp, "</CarResult>");
    websDone(wp);
}

// Add and delete share the body and the answer.
void PlateChange(Webs *wp, int (*pfnChange)(const char *), const char *pszErr, const char *pszUrl) {
    mxml_node_t *tree = nullptr;
    mxml_node_t *top = Management(wp, "CarManagement", &tree);
    if (top == nullptr) {
        mxmlDelete(tree);
        return;
    }
    char plate[kTextLen] = "";
    ISAPI_GetText(top, "platenum", plate, sizeof plate);
    mxmlDelete(tree);
    // The one step that differs between add and delete. The plate was copied out of the tree, so
    // it is still valid after the tree has been deleted.
    int rc = pfnChange(plate);
    // pszErr serves as the format itself, so a caller must pass a text with exactly one %s, which
    // takes the plate.
    if (rc != 0)
        IPC_LOG_ERR(WEBS, pszErr, plate);
    Outcome(wp, rc, pszUrl);
}

void app_webs_caralgorithm_add_db(Webs *wp) {
    PlateChange(wp, CAR_DB_Add, "add car db error (please check params [%s])\n",
                "/ISAPI/PlantRecognition/CarLibraryadd");
}

void app_webs_caralgorithm_del_db(Webs *wp) {
    PlateChange(wp, CAR_DB_Del, "del car db error (please check params [%s])\n",
                "/ISAPI/PlantRecognition/CarLibrarydel");
}

void app_webs_caralgorithm_param_get(Webs *wp) {
    IPC_CFG_CAR_S c;
    if (!ReadRecord(IPC_CFG_ORVU_CAR, &c, kCarErr))
        return;
    ISAPI_BeginXml(wp, 200);
    // shotMode has a capital M in both the GET and the PUT of this record, while the face record
    // uses shotmode. XML names are case-sensitive, so the two must not be mixed.
    websWrite(wp,
              "<CarParam>\n<enabled>%d</enabled>\n<recognition>%d</recognition>\n<shotMode>%d</shotMode>\n"
              "<linkrec>%d</linkrec>\n</CarParam>",
              c.u8Enable, c.u8Recognition, c.u8ShotMode, c.u8LinkRec);
    websDone(wp);
}

void app_webs_caralgorithm_param_set(Webs *wp) {
    const char url[] = "/ISAPI/FaceRecognition/CarParam";
    IPC_CFG_CAR_S c;
    if (!ReadRecord(IPC_CFG_ORVU_CAR, &c, kCarErr)) {
        ISAPI_StatusDoc(wp, 500, url);
        return;
    }
    mxml_node_t *tree = ISAPI_LoadBody(wp);
    mxml_node_t *top = ISAPI_Find(tree, "CarParam");
    ISAPI_GetNum(top, "enabled", &c.u8Enable);
    ISAPI_GetNum(top, "recognition", &c.u8Recognition);
    ISAPI_GetNum(top, "shotMode", &c.u8ShotMode);
    ISAPI_GetNum(top, "linkrec", &c.u8LinkRec);
    mxmlDelete(tree);
    ISAPI_StatusDocForResult(wp, IPC_CFG_SetParam(0, IPC_CFG_PARAM_ORVU, IPC_CFG_ORVU_CAR, &c), url);
}

}  // namespace

// Maps the operation part of the command to its handler. /FaceLibrary is also the beginning of six
// other names, so the table depends on whole names being compared.
extern "C" int app_webs_facealgorithm_trans(Webs *wp, char *pszCmd) {
    static const ISAPI_OPERATION_S ops[] = {
        {"/FaceLibrary", app_webs_facealgorithm_get_db},
        {"/FaceLibraryaimageupload", app_webs_facealgorithm_upload_img},
        {"/FaceLibraryadd", app_webs_facealgorithm_add_db},
        {"/FaceLibrarydel", app_webs_facealgorithm_del_db},
        {"/FaceLibrarymodify", app_webs_facealgorithm_modify_db},
        {"/FaceLibraryresult", app_webs_facealgorithm_inq_result},
        {"/FaceLibraryshowpage", app_webs_facealgorithm_show_result},
        {"/FaceParam",
         [](Webs *w) {
             // The lambda captures nothing, so it converts to the plain function pointer that the
             // table holds, and it hands over the reading handler first, then the writing one.
             ISAPI_GetOrSet(w, app_webs_facealgorithm_param_get, app_webs_facealgorithm_param_set);
         }},
    };
    return ISAPI_Dispatch(wp, pszCmd, ops, sizeof ops / sizeof ops[0], __FUNCTION__);
}

extern "C" int app_webs_humanalgorithm_trans(Webs *wp, char *pszCmd) {
    static const ISAPI_OPERATION_S ops[] = {
        {"/HumanParam",
         [](Webs *w) {
             ISAPI_GetOrSet(w, app_webs_humanalgorithm_param_get, app_webs_humanalgorithm_param_set);
         }},
        {"/HumanPassFlowClr",
         [](Webs *w) {
             // No result of the clearing is looked at, so the answer is the same fixed text each
             // time.
             ORVU_PERSON_ClearPassengerFlow();
             websError(w, 200, "%s", "success");
         }},
    };
    return ISAPI_Dispatch(wp, pszCmd, ops, sizeof ops / sizeof ops[0], __FUNCTION__);
}

// A new plate operation needs a row in this table and nothing more, since the count passed to
// ISAPI_Dispatch follows from the array's size.
extern "C" int app_webs_caralgorithm_trans(Webs *wp, char *pszCmd) {
    static const ISAPI_OPERATION_S ops[] = {
        {"/Carshowpage", app_webs_caralgorithm_show_result},
        {"/CarLibrary", app_webs_caralgorithm_get_db},
        {"/Carresult", app_webs_caralgorithm_inq_result},
        {"/CarLibraryadd", app_webs_caralgorithm_add_db},
        {"/CarLibrarydel", app_webs_caralgorithm_del_db},
        {"/CarParam",
         [](Webs *w) {
             ISAPI_GetOrSet(w, app_webs_caralgorithm_param_get, app_webs_caralgorithm_param_set);
         }},
    };
    return ISAPI_Dispatch(wp, pszCmd, ops, sizeof ops / sizeof ops[0], __FUNCTION__);
}
