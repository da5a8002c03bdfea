// The faces seen: one result per recognised face or stranger, with the face
// picture, paged by the web interface.
#include <cstring>

#include "orvu_result_store.h"

namespace {

using namespace orvu_store;

// Fixes the byte layout of a face result and supplies the names and messages that the generic
// store uses for this kind of record. Encode and Decode are a pair working at the same hand-set
// offsets, so a field moved in one must move in the other, or files already written read back
// wrongly. The extern "C" functions below all work on one g_store, and FACE_RESULT_Add builds the
// items that are handed to it.
struct FaceTraits {
    static constexpr Format kFormat = {"/data/face_result",
                                       "/data/face_result/FaceResult.dat",
                                       16,
                                       sizeof(FACE_RESULT_ITEM_S),
                                       200,
                                       true,
                                       "read %s head error\n",
                                       "read %s magic:%x is error\n",
                                       "face result list num is too large\n",
                                       "create face result file %s success\n"};
    static constexpr const char *kThread = "FaceResultSync";
    static constexpr const char *kAlready = "face result already start\n";
    static constexpr const char *kStarted = "start face result success\n";
    static constexpr const char *kStopped = "face result stop success\n";
    static constexpr const char *kTaskErr = "create face result task error with %s\n";

    static Record Encode(const FACE_RESULT_ITEM_S &it) {
        Record r(sizeof(FACE_RESULT_ITEM_S), 0);
        // The offsets leave 20 bytes for the identity number (0 to 19), 20 for the name (20 to 39)
        // and 64 for the path (48 to 111); an array longer than its gap would run into the next
        // field.
        const ORVU_FACEDB_ITEM_S &f = it.stFace;
        memcpy(&r[0], f.szIdNum, sizeof(f.szIdNum));
        memcpy(&r[20], f.szName, sizeof(f.szName));
        PutLe32(&r[40], uint32_t(f.s32Gender));
        PutLe32(&r[44], uint32_t(f.s32Birthday));
        memcpy(&r[48], f.szPath, sizeof(f.szPath));
        PutLe32(&r[112], it.u32Time);
        PutLe32(&r[116], it.u32Stranger);
        PutLe32(&r[120], it.u32Id);
        return r;
    }
    static FACE_RESULT_ITEM_S Decode(const Record &r) {
        FACE_RESULT_ITEM_S it{};
        ORVU_FACEDB_ITEM_S &f = it.stFace;
        // One byte less than the array is copied, so the last byte keeps its zero from the
        // initialisation and the text ends even if the record on disk has no terminator.
        memcpy(f.szIdNum, &r[0], sizeof(f.szIdNum) - 1);
        memcpy(f.szName, &r[20], sizeof(f.szName) - 1);
        f.s32Gender = int32_t(GetLe32(&r[40]));
        f.s32Birthday = int32_t(GetLe32(&r[44]));
        memcpy(f.szPath, &r[48], sizeof(f.szPath) - 1);
        it.u32Time = GetLe32(&r[112]);
        it.u32Stranger = GetLe32(&r[116]);
        it.u32Id = GetLe32(&r[120]);
        return it;
    }
    // Points into the item itself, so the pointer is good only as long as the item is.
    static const char *Picture(const FACE_RESULT_ITEM_S &it) { return it.stFace.szPath; }
    static bool CheckPicture(const FACE_RESULT_ITEM_S &) { return true; }
};

ResultStore<FACE_RESULT_ITEM_S, FaceTraits> g_store;

}  // namespace

extern "C" int FACE_RESULT_Start(void) {
    return g_store.Start();
}

extern "C" void FACE_RESULT_Stop(void) {
    g_store.Stop();
}

// A null pstFace means a stranger: the person fields stay zero and u32Stranger is 1. The person's
// own szPath is not taken over, since a result shows the picture named by pszPath.
extern "C" int FACE_RESULT_Add(const ORVU_FACEDB_ITEM_S *pstFace, const char *pszPath) {
    if (pszPath == nullptr)
        return -1;
    FACE_RESULT_ITEM_S it{};
    if (pstFace != nullptr) {
        memcpy(it.stFace.szIdNum, pstFace->szIdNum, sizeof(it.stFace.szIdNum) - 1);
        memcpy(it.stFace.szName, pstFace->szName, sizeof(it.stFace.szName) - 1);
        it.stFace.s32Gender = pstFace->s32Gender;
        it.stFace.s32Birthday = pstFace->s32Birthday;
        it.u32Stranger = 0;
    } else {
        it.u32Stranger = 1;
    }
    PutText(reinterpret_cast<uint8_t *>(it.stFace.szPath), sizeof(it.stFace.szPath), pszPath);
    return g_store.Add(it);
}

extern "C" int FACE_RESULT_Inq(ORVU_RESULT_QUERY_S *pstQuery, FACE_RESULT_PAGE_S *pstPage) {
    return g_store.Inq(pstQuery, pstPage);
}

extern "C" uint32_t FACE_RESULT_GetNextId(void) {
    return g_store.NextId();
}

extern "C" uint32_t FACE_RESULT_GetSaveCount(void) {
    return g_store.Saves();
}
