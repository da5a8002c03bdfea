// The face database: enrolled persons with their pictures and face
// features, which the face detector's gallery is built from. The web
// interface changes and pages it from its own threads. The mutex lives for
// the process, so a call that meets a stopping detector finds a stopped
// database rather than a freed one; the gallery is rebuilt after it is
// released.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "ipc_board.h"
#include "ipc_dbg_log.h"
#include "orvu_facedb.h"
#include "orvu_store.h"

namespace {

using namespace orvu_store;

// Encode fills 116 bytes before the feature, which leaves 640 - 116 = 524 bytes for it, the length
// the face family's header gives a feature.
constexpr size_t kRecSize = 640;
constexpr size_t kItemSize = sizeof(ORVU_FACEDB_ITEM_S);
// Picture paths are built from this folder in ORVU_FACEDB_Add, and ORVU_FACEDB_Del removes a
// picture only if it lies inside it.
constexpr const char *kDir = "/data/facedb";

const Format kFormat = {kDir,
                        "/data/facedb/facedb.dat",
                        12,
                        kRecSize,
                        ORVU_FACEDB_MAX,
                        false,
                        "read %s list head error\n",
                        "read %s list item magic:%x is error\n",
                        "facedb list num is too large\n",
                        "create facedb file %s success\n",
                        true};

// Two keys live side by side: item.szIdNum is the caller's identity number, by which records are
// found and pictures named, while u32Id is a running number given on adding. The feature is held
// in memory so that ORVU_FACEDB_Export needs no file access.
struct Face {
    ORVU_FACEDB_ITEM_S item;
    uint32_t u32Id;
    uint8_t au8Feature[ORVU_FACEDB_FEATURE_LEN];
};

// The list order carries meaning: ORVU_FACEDB_Export writes features in this order and
// ORVU_FACEDB_GetItem counts positions in it, so both agree as long as the list does not change
// between the two calls.
struct FaceDb {
    // Guards started, u32NextId and list. Where life is needed too, it is taken first.
    std::mutex mu;
    std::mutex life;  // Start against Stop
    bool started = false;
    uint32_t u32NextId = 0;
    std::list<Face> list;
};

FaceDb g_db;

// The offsets must match Decode and also the check in ORVU_FACEDB_Start, which reads the path at
// 48 straight from the raw record.
Record Encode(const Face &f) {
    Record r(kRecSize, 0);
    PutText(&r[0], ORVU_FACEDB_IDNUM_LEN, f.item.szIdNum);
    PutText(&r[20], ORVU_FACEDB_NAME_LEN, f.item.szName);
    PutLe32(&r[40], uint32_t(f.item.s32Gender));
    PutLe32(&r[44], uint32_t(f.item.s32Birthday));
    PutText(&r[48], ORVU_FACEDB_PATH_LEN, f.item.szPath);
    PutLe32(&r[112], f.u32Id);
    memcpy(&r[116], f.au8Feature, ORVU_FACEDB_FEATURE_LEN);
    return r;
}

Face Decode(const Record &r) {
    Face f{};
    // The texts are copied one byte short into a zeroed struct, so they end in a zero whatever the
    // file holds.
    memcpy(f.item.szIdNum, &r[0], ORVU_FACEDB_IDNUM_LEN - 1);
    memcpy(f.item.szName, &r[20], ORVU_FACEDB_NAME_LEN - 1);
    f.item.s32Gender = int32_t(GetLe32(&r[40]));
    f.item.s32Birthday = int32_t(GetLe32(&r[44]));
    memcpy(f.item.szPath, &r[48], ORVU_FACEDB_PATH_LEN - 1);
    f.u32Id = GetLe32(&r[112]);
    memcpy(f.au8Feature, &r[116], ORVU_FACEDB_FEATURE_LEN);
    return f;
}

// Writes the whole list anew, not just the changed record. The caller holds mu, so the count in
// the header and the records belong to the same state.
int SaveLocked() {
    std::vector<Record> recs;
    recs.reserve(g_db.list.size());
    for (const Face &f : g_db.list)
        recs.push_back(Encode(f));
    return Save(kFormat, {kMagic, uint32_t(g_db.list.size()), g_db.u32NextId}, recs);
}

// The caller holds mu, and the iterator is good only until it lets go. At most
// ORVU_FACEDB_IDNUM_LEN - 1 characters are compared, so a longer number is matched on its first
// part alone.
std::list<Face>::iterator FindLocked(const char *idNum) {
    for (auto it = g_db.list.begin(); it != g_db.list.end(); ++it)
        if (strncmp(it->item.szIdNum, idNum, ORVU_FACEDB_IDNUM_LEN - 1) == 0)
            return it;
    return g_db.list.end();
}

// Takes mu itself, so it must not be called with mu held. The answer can be out of date on return,
// which is why ORVU_FACEDB_Add looks at the flag again before it changes the list.
bool Started() {
    std::lock_guard<std::mutex> l(g_db.mu);
    return g_db.started;
}

// The identity number names the picture file: it must stay inside the folder.
bool SafeIdNum(const char *idNum) {
    // Refusing every slash and a leading dot rules out "../x", "a/b" and hidden names, while a dot
    // further on, as in "12345.a", is allowed.
    return strchr(idNum, '/') == nullptr && idNum[0] != '.';
}

// The board path with "." and ".." resolved lexically.
std::string Normal(const char *path) {
    // Collects the parts between slashes and drops one for each "..". "/a/./b/../c" collects a,
    // skips ".", adds b, drops b, adds c and gives "/a/c".
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = path;; p++) {
        if (*p == '/' || *p == '\0') {
            if (cur == "..") {
                // A ".." with nothing left to drop is ignored, so "/../a" gives "/a".
                if (!parts.empty())
                    parts.pop_back();
            } else if (!cur.empty() && cur != ".") {
                parts.push_back(cur);
            }
            cur.clear();
            if (*p == '\0')
                break;
        } else {
            cur += *p;
        }
    }
    std::string out;
    for (const std::string &s : parts)
        out += "/" + s;
    return out;
}

// Only the web interface's upload, a plain file (not a link to another one).
bool IsUpload(const char *path) {
    // The leading slash is tested separately because Normal puts one before each part: a relative
    // "a/b" would come out as "/a/b" and could pass for the absolute path.
    if (path == nullptr || path[0] != '/' || Normal(path) != ORVU_FACEDB_UPLOAD) {
        IPC_LOG_ERR(ORVU, "face picture %s is not the upload\n", path != nullptr ? path : "(null)");
        return false;
    }
    char real[PATH_MAX];
    struct stat st;
    // lstat describes a link itself rather than its target, so a link fails the S_ISREG test.
    if (IPC_ROOT_Path(ORVU_FACEDB_UPLOAD, real, sizeof(real)) == nullptr || lstat(real, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        IPC_LOG_ERR(ORVU, "face picture %s is not a file\n", path);
        return false;
    }
    return true;
}

// The upload byte for byte into the record's picture; 0 or -1.
int CopyPicture(const char *fromBoard, const char *toBoard) {
    char from[PATH_MAX], to[PATH_MAX];
    if (IPC_ROOT_Path(fromBoard, from, sizeof(from)) == nullptr ||
        IPC_ROOT_Path(toBoard, to, sizeof(to)) == nullptr)
        return -1;
    // O_NOFOLLOW applies the no-link rule again at the moment of opening, as the file may have
    // changed since IsUpload looked at it.
    int in = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        fprintf(stderr, "fp1: %s\n", strerror(errno));
        return -1;
    }
    // An existing file is emptied here, so the caller must first make sure that no other record
    // owns this picture.
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        fprintf(stderr, "fp2: %s\n", strerror(errno));
        close(in);
        return -1;
    }
    int ret = 0;
    char buf[16384];
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ret = n < 0 ? -1 : 0;
            break;
        }
        // write may take fewer bytes than asked. If 16384 were read and 10000 written, the next
        // round offers the remaining 6384 from buf + 10000.
        for (ssize_t put = 0; put < n;) {
            ssize_t w = write(out, buf + put, size_t(n - put));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ret = -1;
                break;
            }
            put += w;
        }
        // The break on a write error leaves only the inner loop; this one ends the copy.
        if (ret != 0)
            break;
    }
    // A write error may be reported only on closing, so a failed close counts as a failed copy.
    if (close(out) != 0)
        ret = -1;
    close(in);
    // A failed copy leaves no half-written picture behind.
    if (ret != 0)
        unlink(to);
    return ret;
}

// The feature of the picture at an upload path; 0 or -1 (logged).
int FeatureOf(const char *path, const char *picture, uint8_t *feature) {
    int w = 0, h = 0;
    uint8_t *rgb = ORVU_FACEDB_JpegLoad(path, &w, &h);
    if (rgb == nullptr) {
        IPC_LOG_ERR(ORVU, "load image failed with jpeg load error\n");
        return -1;
    }
    // Only a negative result counts as failure. The pixels belong to this function and are freed
    // before the result is tested, so both ways out release them.
    const int ret = ORVU_FACE_Compute(rgb, w, h, feature, picture, 0);
    free(rgb);
    if (ret < 0) {
        IPC_LOG_ERR(ORVU, "orvu face compute failed\n");
        return -1;
    }
    return 0;
}

}  // namespace

// Holds life throughout, so two starts cannot both load, but takes mu only after the file is read,
// so other calls do not wait for the disk and find a stopped database meanwhile. A file that does
// not load is no failure: the database still starts and 0 is returned.
extern "C" int ORVU_FACEDB_Start(void) {
    std::lock_guard<std::mutex> life(g_db.life);
    if (Started()) {
        IPC_LOG_ERR(ORVU, "facedb already start\n");
        return 0;
    }
    MakeFolder(kFormat);
    std::vector<uint32_t> header;
    std::vector<Record> recs;
    // Runs on raw records before Decode, hence the path taken directly from offset 48. The last
    // byte of path stays zero and ends the text.
    const bool good = Load(kFormat, &header, &recs, [](const Record &r) {
        char path[ORVU_FACEDB_PATH_LEN] = {};
        memcpy(path, &r[48], sizeof(path) - 1);
        return PictureExists(path);
    });
    std::lock_guard<std::mutex> l(g_db.mu);
    g_db.list.clear();
    // header[2] is the third word that SaveLocked writes, the next id. It is read only after a
    // good load; otherwise numbering starts from 0.
    g_db.u32NextId = good ? header[2] : 0;
    for (const Record &r : recs)
        g_db.list.push_back(Decode(r));
    // Set under the same lock that fills the list, so no other thread sees a started database with
    // a partly filled list.
    g_db.started = true;
    if (good)
        IPC_LOG_DBG(ORVU, "start face db success\n");
    return 0;
}

// Takes life before mu, as ORVU_FACEDB_Start does; the opposite order could deadlock the two.
// Nothing is saved here because add, delete and modify each save as they go.
extern "C" void ORVU_FACEDB_Stop(void) {
    std::lock_guard<std::mutex> life(g_db.life);
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return;
    }
    g_db.list.clear();
    g_db.started = false;
    IPC_LOG_DBG(ORVU, "face db stop success\n");
}

// Checks the input, computes the feature without the lock, then takes the lock again to check once
// more and commit. Returns 0, -2 when the database is full, -3 when the number is taken and -1 for
// other failures.
extern "C" int ORVU_FACEDB_Add(const char *pszIdNum, const char *pszName, int s32Gender, int s32Birthday,
                               const char *pszPath) {
    if (!Started()) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return -1;
    }
    if (pszIdNum == nullptr || pszName == nullptr || pszPath == nullptr) {
        IPC_LOG_ERR(ORVU, "add face data error with param is null\n");
        return -1;
    }
    // "1234" is too short and "12345" is the shortest accepted. SafeIdNum matters because the
    // number becomes a file name below.
    if (strlen(pszIdNum) < 5 || !SafeIdNum(pszIdNum)) {
        IPC_LOG_ERR(ORVU, "add face data error with id number error\n");
        return -1;
    }
    if (!IsUpload(pszPath))
        return -1;
    Face f{};
    // The number is stored first and looked up in its stored form, the same form that names the
    // picture.
    PutText(reinterpret_cast<uint8_t *>(f.item.szIdNum), ORVU_FACEDB_IDNUM_LEN, pszIdNum);
    {
        // An early look that spares a duplicate the decoding and feature computation; the check
        // that decides is the one made with the append.
        std::lock_guard<std::mutex> l(g_db.mu);
        if (FindLocked(f.item.szIdNum) != g_db.list.end()) {
            IPC_LOG_ERR(ORVU, "orvu face db id number is same\n");
            return -3;
        }
    }
    PutText(reinterpret_cast<uint8_t *>(f.item.szName), ORVU_FACEDB_NAME_LEN, pszName);
    f.item.s32Gender = s32Gender;
    f.item.s32Birthday = s32Birthday;
    // Number "12345" gives /data/facedb/12345.jpg. One record per number therefore also means one
    // picture file per record.
    snprintf(f.item.szPath, sizeof(f.item.szPath), "%s/%s.jpg", kDir, f.item.szIdNum);
    // Runs without mu, so paging and other calls are not held up while the picture is decoded and
    // computed.
    if (FeatureOf(pszPath, f.item.szPath, f.au8Feature) != 0)
        return -1;
    {
        // Checked again with the append: another add of the same number may
        // have passed the first check meanwhile, and must not overwrite the
        // picture of the record that won.
        std::lock_guard<std::mutex> l(g_db.mu);
        // The database may have been stopped while the feature was computed; appending now would
        // put a record into a stopped list.
        if (!g_db.started) {
            IPC_LOG_ERR(ORVU, "must be start first\n");
            return -1;
        }
        if (FindLocked(f.item.szIdNum) != g_db.list.end()) {
            IPC_LOG_ERR(ORVU, "orvu face db id number is same\n");
            return -3;
        }
        if (g_db.list.size() >= ORVU_FACEDB_MAX) {
            IPC_LOG_ERR(ORVU, "orvu face db than max\n");
            return -2;
        }
        // The picture is copied before the record joins the list, so a failed copy leaves the
        // list, the id counter and the saved file as they were.
        if (CopyPicture(pszPath, f.item.szPath) != 0)
            return -1;
        f.u32Id = g_db.u32NextId++;
        g_db.list.push_back(f);
        SaveLocked();
    }
    // Must come after mu is released: ORVU_FACEDB_Export and ORVU_FACEDB_GetItem lock mu, which is
    // not recursive, so a rebuild that reads the database through them would otherwise hang.
    ORVU_FACE_RecogLibAdd();
    // The upload is removed only after a successful add; every failure above returns with it still
    // in place.
    RemovePicture(pszPath);
    IPC_LOG_DBG(ORVU, "orvu face add face data success\n");
    return 0;
}

// Deleting an unknown number returns 0 and neither saves nor rebuilds the gallery. A stopped
// database or a null number gives -1.
extern "C" int ORVU_FACEDB_Del(const char *pszIdNum) {
    {
        std::lock_guard<std::mutex> l(g_db.mu);
        if (!g_db.started) {
            IPC_LOG_ERR(ORVU, "must be start first\n");
            return -1;
        }
        if (pszIdNum == nullptr)
            return -1;
        auto it = FindLocked(pszIdNum);
        if (it == g_db.list.end())
            return 0;
        // Only pictures of the folder: a damaged file names no other.
        if (InFolder(kDir, it->item.szPath) && PictureExists(it->item.szPath))
            RemovePicture(it->item.szPath);
        // Comes after the picture is dealt with, because erasing destroys the path that it refers
        // to.
        g_db.list.erase(it);
        SaveLocked();
    }
    ORVU_FACE_RecogLibAdd();
    return 0;
}

// Special values leave a field as it is: null for name and picture path, -1 for gender, 0 for
// birthday, so those two numbers cannot be set through this call. An unknown number returns 0 with
// nothing changed.
extern "C" int ORVU_FACEDB_Modify(const char *pszIdNum, const char *pszName, int s32Gender, int s32Birthday,
                                  const char *pszPath) {
    if (pszIdNum == nullptr)
        return -1;
    // A copy of the path, because the record may be deleted by another thread once mu is released.
    char picture[ORVU_FACEDB_PATH_LEN];
    {
        std::lock_guard<std::mutex> l(g_db.mu);
        if (!g_db.started) {
            IPC_LOG_ERR(ORVU, "must be start first\n");
            return -1;
        }
        auto it = FindLocked(pszIdNum);
        if (it == g_db.list.end())
            return 0;
        memcpy(picture, it->item.szPath, sizeof(picture));
    }
    // Nothing to change, so the save and the gallery rebuild are skipped. It stands after the
    // lookup so that a stopped database still answers -1.
    if (pszName == nullptr && s32Gender == -1 && s32Birthday == 0 && pszPath == nullptr)
        return 0;
    // The new feature goes into a local buffer first; if the picture is refused or the computation
    // fails, the record keeps all its old values, the name included.
    uint8_t feature[ORVU_FACEDB_FEATURE_LEN] = {};
    if (pszPath != nullptr && (!IsUpload(pszPath) || FeatureOf(pszPath, picture, feature) != 0))
        return -1;
    {
        std::lock_guard<std::mutex> l(g_db.mu);
        if (!g_db.started)
            return -1;
        // Looked up afresh, since the earlier iterator may have been erased while mu was free.
        auto it = FindLocked(pszIdNum);
        if (it == g_db.list.end())
            return 0;
        if (pszPath != nullptr)
            memcpy(it->au8Feature, feature, sizeof(feature));
        if (pszName != nullptr)
            PutText(reinterpret_cast<uint8_t *>(it->item.szName), ORVU_FACEDB_NAME_LEN, pszName);
        if (s32Gender != -1)
            it->item.s32Gender = s32Gender;
        if (s32Birthday != 0)
            it->item.s32Birthday = s32Birthday;
        SaveLocked();
    }
    ORVU_FACE_RecogLibAdd();
    return 0;
}

// Fills one page and returns the number that PageInIdOrder reports. The query is changed too: a
// count above ORVU_FACEDB_PAGE_MAX is lowered in the caller's struct.
extern "C" int ORVU_FACEDB_Inq(ORVU_FACEDB_QUERY_S *pstQuery, ORVU_FACEDB_PAGE_S *pstPage) {
    if (pstQuery == nullptr || pstPage == nullptr)
        return -1;
    std::lock_guard<std::mutex> l(g_db.mu);
    if (!g_db.started) {
        IPC_LOG_ERR(ORVU, "must be start first\n");
        return -1;
    }
    if (pstQuery->u32Count > ORVU_FACEDB_PAGE_MAX)
        pstQuery->u32Count = ORVU_FACEDB_PAGE_MAX;
    const uint32_t start = pstQuery->u32StartId;
    // The next id itself is still a valid start. With u32NextId at 7, a start of 7 is accepted and
    // 8 gives -1.
    if (start > g_db.u32NextId)
        return -1;
    // Texts must be equal, not merely begin alike, because the terminating zero is compared as
    // well. An unknown query type matches no record.
    const auto match = [pstQuery](const Face &f) {
        switch (pstQuery->u32Type) {
            case ORVU_FACEDB_INQ_ALL:
                return true;
            case ORVU_FACEDB_INQ_NAME:
                return strncmp(f.item.szName, pstQuery->unKey.szText, ORVU_FACEDB_NAME_LEN) == 0;
            case ORVU_FACEDB_INQ_GENDER:
                return f.item.s32Gender == pstQuery->unKey.s32Value;
            case ORVU_FACEDB_INQ_IDNUM:
                return strncmp(f.item.szIdNum, pstQuery->unKey.szText, ORVU_FACEDB_IDNUM_LEN) == 0;
            case ORVU_FACEDB_INQ_BIRTHDAY:
                return f.item.s32Birthday == pstQuery->unKey.s32Value;
            default:
                return false;
        }
    };
    const bool first = start == 0;
    const int matched = orvu_store::PageInIdOrder(
        g_db.list, start, pstQuery->u32Count, match,
        [pstPage](uint32_t i, const Face &f) { pstPage->astItem[i] = f.item; }, &pstPage->u32Count,
        &pstPage->u32NextId);
    // Only a query from id 0 writes the total; on later pages u32Total keeps whatever the caller
    // had in it.
    if (first)
        pstPage->u32Total = uint32_t(matched);
    return matched;
}

extern "C" int ORVU_FACEDB_GetCount(void) {
    std::lock_guard<std::mutex> l(g_db.mu);
    return int(g_db.list.size());
}

// The caller owns the returned block and releases it with free. A return of 0 comes with a null
// pointer, unless ppu8Features itself was null, and stands for an empty list as well as for failed
// memory.
extern "C" int ORVU_FACEDB_Export(uint8_t **ppu8Features) {
    if (ppu8Features == nullptr)
        return 0;
    *ppu8Features = nullptr;
    std::lock_guard<std::mutex> l(g_db.mu);
    const size_t n = g_db.list.size();
    if (n == 0) {
        IPC_LOG_DBG(ORVU, "max_count:%d\n", 0);
        return 0;
    }
    auto *out = static_cast<uint8_t *>(malloc(n * ORVU_FACEDB_FEATURE_LEN));
    if (out == nullptr) {
        IPC_LOG_ERR(ORVU, "calloc error\n");
        return 0;
    }
    size_t i = 0;
    // Features lie back to back in list order: at 524 bytes each, three take 1572 bytes and the
    // second begins at 524.
    for (const Face &f : g_db.list)
        memcpy(out + ORVU_FACEDB_FEATURE_LEN * i++, f.au8Feature, ORVU_FACEDB_FEATURE_LEN);
    *ppu8Features = out;
    return int(n);
}

// Positions count from 0 in list order and shift on deletion: once the record at 0 is gone, the
// one at 1 is found at 0. A position is thus good only for the list state it was taken from.
extern "C" int ORVU_FACEDB_GetItem(int s32Pos, ORVU_FACEDB_ITEM_S *pstItem) {
    if (pstItem == nullptr || s32Pos < 0)
        return -1;
    std::lock_guard<std::mutex> l(g_db.mu);
    int i = 0;
    for (const Face &f : g_db.list)
        if (i++ == s32Pos) {
            memcpy(pstItem, &f.item, kItemSize);
            return 0;
        }
    return -1;
}
