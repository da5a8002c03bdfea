// Link-time doubles of the analytics stores, the passenger-count reset and
// the depth query: the libraries page through what a test put in them, the
// result stores answer the page a test set, and every call is recorded.
// Included by one file of a test binary; the binary links with
// --allow-multiple-definition so that these win over the module's own.
#ifndef ANALYTICS_DOUBLES_H
#define ANALYTICS_DOUBLES_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ipc_orvu.h"
#include "ipc_video_tof.h"
#include "orvu_cardb.h"
#include "orvu_facedb.h"

namespace analytics {

// Holds one recorded change call. The strings are copies, so they stay readable after the caller's
// buffers are gone. Deletes and the plate calls fill only id and leave name and path empty and the
// numbers 0.
struct Call {
    std::string id, name, path;  // texts as handed over ("(null)" for none)
    int gender = 0, birthday = 0;
};

struct Doubles {
    // A failing call is still recorded first, so a test can check what was handed over even when
    // the store refuses it. The passenger-flow reset and the depth query don't look at this flag.
    bool started = true;  // false: every store call fails
    // Answer of the add, delete and modify calls while started is true. Those calls never change
    // faces or plates, so a later page shows just what the test put there.
    int changeResult = 0;
    std::vector<ORVU_FACEDB_ITEM_S> faces;
    std::vector<std::string> plates;
    std::vector<Call> faceAdds, faceDels, faceMods, plateAdds, plateDels;
    std::vector<FACE_RESULT_ITEM_S> faceResults;  // the page answered
    std::vector<CAR_RESULT_ITEM_S> carResults;
    // Handed out as set and not derived from the result vectors, so a test can announce more
    // results than the page carries.
    uint32_t resultTotal = 0, resultNextId = 0;
    std::vector<ORVU_RESULT_QUERY_S> faceQueries, carQueries;
    // Keeps just the latest database query, as the caller passed it before the count is lowered.
    // The result queries are kept in full, one entry per call.
    ORVU_FACEDB_QUERY_S faceDbQuery = {};
    CAR_DB_QUERY_S carDbQuery = {};
    int clears = 0;
    unsigned short depth = 0;  // at (depthX, depthY); elsewhere 0
    int depthX = -1, depthY = -1;
    std::vector<std::pair<int, int>> depthCalls;
};

// One instance, built on first use and shared by the C functions below and the tests. It lives
// until the process ends, so records and settings carry over from test to test unless a test
// assigns a new Doubles.
inline Doubles &D() {
    static Doubles d;
    return d;
}

// Building a std::string from a null pointer is undefined, so null gets a visible text of its own.
inline std::string Text(const char *s) {
    return s != nullptr ? s : "(null)";
}

// Each text is cut to its field. The record starts zeroed, so a shorter text ends in a zero, while
// one that fills its field has no terminator.
inline ORVU_FACEDB_ITEM_S Face(const std::string &id, const std::string &name, int gender, int birthday,
                               const std::string &path) {
    ORVU_FACEDB_ITEM_S f = {};
    memcpy(f.szIdNum, id.data(), std::min(id.size(), sizeof f.szIdNum));
    memcpy(f.szName, name.data(), std::min(name.size(), sizeof f.szName));
    f.s32Gender = gender;
    f.s32Birthday = birthday;
    memcpy(f.szPath, path.data(), std::min(path.size(), sizeof f.szPath));
    return f;
}

}  // namespace analytics

extern "C" {
// Records the call before looking at started, and leaves the faces vector alone. Delete and modify
// work the same way.
int ORVU_FACEDB_Add(const char *id, const char *name, int gender, int birthday, const char *path) {
    analytics::D().faceAdds.push_back(
        {analytics::Text(id), analytics::Text(name), analytics::Text(path), gender, birthday});
    return analytics::D().started ? analytics::D().changeResult : -1;
}
int ORVU_FACEDB_Del(const char *id) {
    analytics::D().faceDels.push_back({analytics::Text(id), "", "", 0, 0});
    return analytics::D().started ? analytics::D().changeResult : -1;
}
int ORVU_FACEDB_Modify(const char *id, const char *name, int gender, int birthday, const char *path) {
    analytics::D().faceMods.push_back(
        {analytics::Text(id), analytics::Text(name), analytics::Text(path), gender, birthday});
    return analytics::D().started ? analytics::D().changeResult : -1;
}
// Pages as the library does: the count lowered to 20, the total on the first page.
int ORVU_FACEDB_Inq(ORVU_FACEDB_QUERY_S *q, ORVU_FACEDB_PAGE_S *p) {
    // The start id is an index into faces. With 5 faces and a count of 2, start 0 gives faces 0
    // and 1 and next id 2, and start 4 gives face 4 and next id 5.
    analytics::Doubles &d = analytics::D();
    d.faceDbQuery = *q;
    if (!d.started)
        return -1;
    // Writes the lowered count back into the caller's query, after the copy above kept the
    // requested one.
    q->u32Count = std::min<uint32_t>(q->u32Count, ORVU_FACEDB_PAGE_MAX);
    p->u32Count = 0;
    for (size_t i = q->u32StartId; i < d.faces.size() && p->u32Count < q->u32Count; i++) {
        p->astItem[p->u32Count++] = d.faces[i];
        // Set only when an item is stored, so an empty page leaves the caller's next id as it was.
        p->u32NextId = static_cast<uint32_t>(i + 1);
    }
    if (q->u32StartId == 0)
        p->u32Total = static_cast<uint32_t>(d.faces.size());
    // Returns the size of the whole store, even for an empty page; the result queries below return
    // the number of items on the page instead.
    return static_cast<int>(d.faces.size());
}
int CAR_DB_Add(const char *plate) {
    analytics::D().plateAdds.push_back({analytics::Text(plate), "", "", 0, 0});
    return analytics::D().started ? analytics::D().changeResult : -1;
}
int CAR_DB_Del(const char *plate) {
    analytics::D().plateDels.push_back({analytics::Text(plate), "", "", 0, 0});
    return analytics::D().started ? analytics::D().changeResult : -1;
}
int CAR_DB_Inq(CAR_DB_QUERY_S *q, CAR_DB_PAGE_S *p) {
    analytics::Doubles &d = analytics::D();
    d.carDbQuery = *q;
    if (!d.started)
        return -1;
    q->u32Count = std::min<uint32_t>(q->u32Count, CAR_DB_PAGE_MAX);
    p->u32Count = 0;
    for (size_t i = q->u32StartId; i < d.plates.size() && p->u32Count < q->u32Count; i++) {
        // Copies just the plate's own characters, cut to the slot, and adds no terminator. The
        // rest of the slot keeps what the caller's page held, so a short plate reads as text only
        // from a zeroed page.
        memcpy(p->aszPlate[p->u32Count++], d.plates[i].data(),
               std::min(d.plates[i].size(), sizeof p->aszPlate[0]));
        p->u32NextId = static_cast<uint32_t>(i + 1);
    }
    if (q->u32StartId == 0)
        p->u32Total = static_cast<uint32_t>(d.plates.size());
    return static_cast<int>(d.plates.size());
}
// Ignores the query's contents apart from recording them: repeated calls give the same page until
// the test changes it, so a test of paging has to set the next id and the items itself.
int FACE_RESULT_Inq(ORVU_RESULT_QUERY_S *q, FACE_RESULT_PAGE_S *p) {
    analytics::Doubles &d = analytics::D();
    d.faceQueries.push_back(*q);
    if (!d.started)
        return -1;
    p->u32Total = d.resultTotal;
    p->u32NextId = d.resultNextId;
    // Bounds the copy below to the page maximum, however many items the test supplied.
    p->u32Count = static_cast<uint32_t>(std::min<size_t>(d.faceResults.size(), ORVU_RESULT_PAGE_MAX));
    std::copy_n(d.faceResults.begin(), p->u32Count, p->astItem);
    return static_cast<int>(p->u32Count);
}
int CAR_RESULT_Inq(ORVU_RESULT_QUERY_S *q, CAR_RESULT_PAGE_S *p) {
    analytics::Doubles &d = analytics::D();
    d.carQueries.push_back(*q);
    if (!d.started)
        return -1;
    p->u32Total = d.resultTotal;
    p->u32NextId = d.resultNextId;
    p->u32Count = static_cast<uint32_t>(std::min<size_t>(d.carResults.size(), ORVU_RESULT_PAGE_MAX));
    std::copy_n(d.carResults.begin(), p->u32Count, p->astItem);
    return static_cast<int>(p->u32Count);
}
// Succeeds whatever started and changeResult say; a test sees the reset only through the counter.
int ORVU_PERSON_ClearPassengerFlow(void) {
    analytics::D().clears++;
    return 0;
}
unsigned short IPC_TOF_GetDepth(int x, int y) {
    analytics::Doubles &d = analytics::D();
    d.depthCalls.push_back({x, y});
    // A single point has a depth. With the default position of -1, -1, every non-negative
    // coordinate reads 0.
    return x == d.depthX && y == d.depthY ? d.depth : 0;
}
}

#endif
