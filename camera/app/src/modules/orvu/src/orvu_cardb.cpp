// The plate library: known plates that the car detector looks up and the web
// interface adds, deletes and pages through. Every change is saved at once.
// The mutex lives for the process, so a web thread that calls in while the
// car algorithm stops finds a stopped store rather than a freed one.
#include <cstring>
#include <list>
#include <mutex>

#include "ipc_dbg_log.h"
#include "orvu_cardb.h"
#include "orvu_store.h"

namespace {

using namespace orvu_store;

// Holds the plate list in memory and mirrors it to a file. CAR_DB_Start loads the file, Add and
// Del change the list and rewrite the file through SaveLocked, Cmp answers the detector's lookups
// and Inq fills pages. They share g_db under its mutex, and until Start has set started the other
// calls are turned away. Add hands out rising ids and appends, which keeps the list in id order.
constexpr uint32_t kMax = 500;
constexpr size_t kRecSize = 36;

// The header length of 12 is the three 32-bit words that SaveLocked writes: magic, entry count and
// next id.
const Format kFormat = {"/data/cardb",
                        "/data/cardb/cardb.dat",
                        12,
                        kRecSize,
                        kMax,
                        false,
                        "read %s list head error\n",
                        "read %s list item magic:%x is error\n",
                        "car db list num is too large\n",
                        "create car db file %s success\n"};

struct Plate {
    char szPlate[CAR_DB_PLATE_LEN];
    uint32_t u32Id;
};

// life is taken before mu. It spans the file load in CAR_DB_Start, which runs without mu, so that
// a Stop cannot slip in between the load and the filling of the list.
struct CarDb {
    std::mutex mu;
    std::mutex life;  // Start against Stop
    bool started = false;
    uint32_t u32NextId = 0;
    std::list<Plate> list;
};

CarDb g_db;

// The caller holds mu. The whole list is written anew, in list order.
void SaveLocked() {
    std::vector<Record> recs;
    recs.reserve(g_db.list.size());
    for (const Plate &p : g_db.list) {
        Record r(kRecSize);
        PutText(r.data(), CAR_DB_PLATE_LEN, p.szPlate);
        PutLe32(&r[32], p.u32Id);
        recs.push_back(std::move(r));
    }
    Save(kFormat, {kMagic, uint32_t(g_db.list.size()), g_db.u32NextId}, recs);
}

bool Same(const Plate &p, const char *plate) {
    return strncmp(p.szPlate, plate, CAR_DB_PLATE_LEN) == 0;
}

}  // namespace

extern "C" int CAR_DB_Start(void) {
    std::lock_guard<std::mutex> life(g_db.life);
    {
        std::lock_guard<std::mutex> l(g_db.mu);
        if (g_db.started) {
            IPC_LOG_ERR(ORVU, "car db already start\n");
            return 0;
        }
    }
    MakeFolder(kFormat);
    std::vector<uint32_t> header;
    std::vector<Record> recs;
    const bool good = Load(kFormat, &header, &recs, [](const Record &) { return true; });
    std::lock_guard<std::mutex> l(g_db.mu);
    g_db.list.clear();
    // Restoring the next id from the header keeps the ids of deleted plates from being used again
    // after a restart; if the load fails, ids begin at 0.
    g_db.u32NextId = good ? header[2] : 0;
    for (const Record &r : recs) {
        Plate p;
        memcpy(p.szPlate, r.data(), CAR_DB_PLATE_LEN);
        p.szPlate[CAR_DB_PLATE_LEN - 1] = '\0';
        p.u32Id = GetLe32(&r[32]);
        g_db.list.push_back(p);
    }
    g_db.started = true;
    if (good)
        IPC_LOG_DBG(ORVU, "start car db success\n");
    return 0;
}

extern "C" void CAR_DB_Stop(void) {
    std::lock_guard<std::mutex> life(g_db.life);
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return;
    }
    // Nothing needs saving here, as Add and Del save with each change.
    g_db.list.clear();
    g_db.started = false;
    IPC_LOG_DBG(ORVU, "car db stop success\n");
}

extern "C" int CAR_DB_Add(const char *pszPlate) {
    if (pszPlate == nullptr) {
        IPC_LOG_ERR(ORVU, "add car data error with param is null\n");
        return -1;
    }
    // Counts bytes, not characters: a Chinese character takes three in UTF-8, so 皖A1 has five and
    // passes. CAR_DB_Cmp ignores texts shorter than this too.
    if (strlen(pszPlate) < 5) {
        IPC_LOG_ERR(ORVU, "add car data error with id number error\n");
        return -1;
    }
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return -1;
    }
    Plate p{};
    strncpy(p.szPlate, pszPlate, CAR_DB_PLATE_LEN - 1);
    // Compared as stored, so that a plate cut to 31 bytes is found again.
    for (const Plate &o : g_db.list)
        if (Same(o, p.szPlate)) {
            IPC_LOG_ERR(ORVU, "orvu car plate is same\n");
            return -3;
        }
    // Checked after the duplicates, so a plate already present in a full library gives -3, not -2.
    if (g_db.list.size() >= kMax) {
        IPC_LOG_ERR(ORVU, "orvu car db than max\n");
        return -2;
    }
    p.u32Id = g_db.u32NextId++;
    g_db.list.push_back(p);
    SaveLocked();
    IPC_LOG_DBG(ORVU, "orvu car add data success\n");
    return 0;
}

extern "C" int CAR_DB_Del(const char *pszPlate) {
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return -1;
    }
    if (pszPlate == nullptr)
        return -1;
    for (auto it = g_db.list.begin(); it != g_db.list.end(); ++it)
        if (Same(*it, pszPlate)) {
            // The erase invalidates the iterator, so the loop must end here; Add admits no
            // duplicates, so there is no second match to look for.
            g_db.list.erase(it);
            SaveLocked();
            break;
        }
    return 0;
}

// Gives 1 for a listed plate and 0 otherwise, also when the library is stopped; the detector then
// treats the plate as unknown.
extern "C" int CAR_DB_Cmp(const char *pszPlate) {
    if (pszPlate == nullptr || strlen(pszPlate) <= 4)
        return 0;
    IPC_LOG_DBG(ORVU, "The plate string is %s\n", pszPlate);
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return 0;
    }
    for (const Plate &p : g_db.list)
        if (Same(p, pszPlate))
            return 1;
    return 0;
}

extern "C" int CAR_DB_Inq(CAR_DB_QUERY_S *pstQuery, CAR_DB_PAGE_S *pstPage) {
    if (pstQuery == nullptr || pstPage == nullptr)
        return -1;
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return -1;
    }
    if (pstQuery->u32Count > CAR_DB_PAGE_MAX)
        pstQuery->u32Count = CAR_DB_PAGE_MAX;
    const uint32_t start = pstQuery->u32StartId;
    // The next id itself is allowed: with ids 0 to 4 the next id is 5, so 5 is accepted and 6
    // gives -1.
    if (start > g_db.u32NextId)
        return -1;
    const bool first = start == 0;
    int matched = 0;
    if (pstQuery->u32Type == CAR_DB_INQ_ALL) {
        matched = orvu_store::PageInIdOrder(
            g_db.list, start, pstQuery->u32Count, [](const Plate &) { return true; },
            [&](uint32_t i, const Plate &p) { memcpy(pstPage->aszPlate[i], p.szPlate, CAR_DB_PLATE_LEN); },
            &pstPage->u32Count, &pstPage->u32NextId);
    } else {
        // A query type that is neither of the two gets this empty page and a return of 0.
        pstPage->u32Count = 0;
        pstPage->u32NextId = 0;
        if (pstQuery->u32Type == CAR_DB_INQ_PLATE) {
            // One plate at most: the first entry from start on that carries it.
            matched = orvu_store::PageInIdOrder(
                g_db.list, start, 1,
                [&](const Plate &p) { return strncmp(p.szPlate, pstQuery->szPlate, CAR_DB_PLATE_LEN) == 0; },
                [&](uint32_t, const Plate &p) { memcpy(pstPage->aszPlate[0], p.szPlate, CAR_DB_PLATE_LEN); },
                &pstPage->u32Count, &pstPage->u32NextId);
            matched = matched > 0 ? 1 : 0;
        }
    }
    // The total is filled in only for a query that starts at 0; otherwise the caller's value
    // stays.
    if (first)
        pstPage->u32Total = uint32_t(matched);
    return matched;
}
