// The plates seen: one result per plate read, known or not, with its
// picture, paged by the web interface.
#include <cstring>

#include "orvu_result_store.h"

namespace {

using namespace orvu_store;

// Keeps car results by lending one ResultStore its car-specific parts. CarTraits gives the store
// its file format, its log texts and the conversion between CAR_RESULT_ITEM_S and a fixed-size
// record; the C functions below pass their calls on to the single g_store. CAR_RESULT_Add builds
// the item from a known or an unknown plate and hands it over without setting its id or time.
struct CarTraits {
    static constexpr Format kFormat = {"/data/car_result",
                                       "/data/car_result/CarResult.dat",
                                       16,
                                       sizeof(CAR_RESULT_ITEM_S),
                                       200,
                                       true,
                                       "read %s head error\n",
                                       "read %s magic:%x is error\n",
                                       "car result list num is too large\n",
                                       "create car result file %s success\n"};
    static constexpr const char *kThread = "CarResultSync";
    static constexpr const char *kAlready = "car result already start\n";
    static constexpr const char *kStarted = "start car result success\n";
    static constexpr const char *kStopped = "car result stop success\n";
    static constexpr const char *kTaskErr = "create car result task error with %s\n";

    // Fixed offsets: plate at 0, path at 32, then time, stranger flag and id as 32-bit
    // little-endian words at 96, 100 and 104. Growing szPlate past 32 bytes or szPath past 64
    // would make the fields overlap.
    static Record Encode(const CAR_RESULT_ITEM_S &it) {
        Record r(sizeof(CAR_RESULT_ITEM_S), 0);
        memcpy(&r[0], it.szPlate, sizeof(it.szPlate));
        memcpy(&r[32], it.szPath, sizeof(it.szPath));
        PutLe32(&r[96], it.u32Time);
        PutLe32(&r[100], it.u32Stranger);
        PutLe32(&r[104], it.u32Id);
        return r;
    }
    static CAR_RESULT_ITEM_S Decode(const Record &r) {
        CAR_RESULT_ITEM_S it{};
        // One byte less than the field is copied into a zeroed item, so the text ends in a null
        // even if the record has none.
        memcpy(it.szPlate, &r[0], sizeof(it.szPlate) - 1);
        memcpy(it.szPath, &r[32], sizeof(it.szPath) - 1);
        it.u32Time = GetLe32(&r[96]);
        it.u32Stranger = GetLe32(&r[100]);
        it.u32Id = GetLe32(&r[104]);
        return it;
    }
    static const char *Picture(const CAR_RESULT_ITEM_S &it) { return it.szPath; }
    // A result stored without a picture keeps an empty path.
    static bool CheckPicture(const CAR_RESULT_ITEM_S &it) { return strlen(it.szPath) > 1; }
};

ResultStore<CAR_RESULT_ITEM_S, CarTraits> g_store;

}  // namespace

extern "C" int CAR_RESULT_Start(void) {
    return g_store.Start();
}

extern "C" void CAR_RESULT_Stop(void) {
    g_store.Stop();
}

// pszKnown wins if both texts are given, and the result is then no stranger; with neither there is
// nothing to store.
extern "C" int CAR_RESULT_Add(const char *pszKnown, const char *pszPath, const char *pszUnknown) {
    if (pszKnown == nullptr && pszUnknown == nullptr)
        return -1;
    CAR_RESULT_ITEM_S it{};
    PutText(reinterpret_cast<uint8_t *>(it.szPlate), sizeof(it.szPlate), pszKnown ? pszKnown : pszUnknown);
    it.u32Stranger = pszKnown ? 0 : 1;
    PutText(reinterpret_cast<uint8_t *>(it.szPath), sizeof(it.szPath), pszPath);
    return g_store.Add(it);
}

extern "C" int CAR_RESULT_Inq(ORVU_RESULT_QUERY_S *pstQuery, CAR_RESULT_PAGE_S *pstPage) {
    return g_store.Inq(pstQuery, pstPage);
}

extern "C" uint32_t CAR_RESULT_GetNextId(void) {
    return g_store.NextId();
}

extern "C" uint32_t CAR_RESULT_GetSaveCount(void) {
    return g_store.Saves();
}
