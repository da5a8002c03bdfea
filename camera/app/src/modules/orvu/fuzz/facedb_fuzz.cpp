// The face database loader over arbitrary file bytes: the input is written
// as "facedb.dat" beside the pictures of a few identity numbers, then the
// database starts, pages, exports, renames one entry (a save) and stops.
// Afterwards the file must hold a whole header, and after a save exactly
// the records that the database reported.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "log_stub.h"
#include "orvu_facedb.h"

// The face family's part of the database: no handle here, so no feature.
extern "C" int ORVU_FACE_Compute(const uint8_t *, int, int, uint8_t *, const char *, int) {
    return -1;
}
extern "C" void ORVU_FACE_RecogLibAdd(void) {}

namespace {

std::string g_root;
const char *const kPictures[] = {"/data/facedb/PERSON1.jpg", "/data/facedb/PERSON2.jpg", "/data/x.jpg"};

std::string ReadAll(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void WriteAll(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wbe");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

uint32_t Le32(const std::string &s, size_t at) {
    const auto *p = reinterpret_cast<const uint8_t *>(s.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void RemoveRoot() {
    unlink((g_root + "/data/facedb/facedb.dat").c_str());
    for (const char *p : kPictures)
        unlink((g_root + p).c_str());
    for (const char *d : {"/data/facedb", "/data", ""})
        rmdir((g_root + d).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/orvu_facedb_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    g_root = tmpl;
    setenv("IPCAM_ROOT", g_root.c_str(), 1);
    for (const char *d : {"/data", "/data/facedb"})
        mkdir((g_root + d).c_str(), 0755);
    atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string db = g_root + "/data/facedb/facedb.dat";
    WriteAll(db, data, size);
    for (const char *p : kPictures)
        WriteAll(g_root + p, reinterpret_cast<const uint8_t *>("jpg"), 3);

    ORVU_FACEDB_Start();
    const int count = ORVU_FACEDB_GetCount();
    if (count < 0 || count > ORVU_FACEDB_MAX)
        abort();
    static ORVU_FACEDB_PAGE_S page;
    ORVU_FACEDB_QUERY_S q{};
    q.u32Count = 7;
    int total = ORVU_FACEDB_Inq(&q, &page);
    if (total != count || page.u32Count > 7)
        abort();
    for (uint32_t seen = page.u32Count; seen < uint32_t(count) && page.u32Count > 0; seen += page.u32Count) {
        q.u32StartId = page.u32NextId;
        if (ORVU_FACEDB_Inq(&q, &page) < 0)
            break;
    }
    uint8_t *features = nullptr;
    const int n = ORVU_FACEDB_Export(&features);
    if (n != count || (n > 0) != (features != nullptr))
        abort();
    free(features);
    ORVU_FACEDB_ITEM_S item;
    if (count > 0) {
        if (ORVU_FACEDB_GetItem(count - 1, &item) != 0 ||
            memchr(item.szIdNum, 0, sizeof(item.szIdNum)) == nullptr)
            abort();
        ORVU_FACEDB_Modify(item.szIdNum, "fuzz", -1, 0, nullptr);
    }
    if (ORVU_FACEDB_GetItem(count, &item) != -1)
        abort();
    ORVU_FACEDB_Stop();

    const std::string out = ReadAll(db);
    if (out.size() < 12 || Le32(out, 0) != 0x00637678)
        abort();
    // With records the rename saved the file; without, it is the input as it
    // was (a good header) or the empty file that replaced a bad one.
    const std::string input(reinterpret_cast<const char *>(data), size);
    if (count > 0 && (Le32(out, 4) != uint32_t(count) || out.size() != 12 + 640 * size_t(count)))
        abort();
    if (count == 0 && out != input && (out.size() != 12 || Le32(out, 4) != 0))
        abort();
    return 0;
}
