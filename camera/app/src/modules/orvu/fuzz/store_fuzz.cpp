// The three analytics store loaders over arbitrary file bytes: the input is
// written as "cardb.dat", "FaceResult.dat" and "CarResult.dat", then each
// store starts, takes one add and one page, and stops. Afterwards each file
// must hold a whole header and count records: the input's valid records and
// the one added, or a fresh header and the one added when the input was not
// a valid file.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "log_stub.h"
#include "orvu_cardb.h"

namespace {

std::string g_root;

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

// The file after one add: a whole header and count records, at most the
// input's count + 1; a fresh file (count 1, next id 1) unless the input's
// header was valid.
void Check(const std::string &path, const uint8_t *in, size_t inSize, size_t header, size_t rec,
           uint32_t max) {
    const std::string out = ReadAll(path);
    if (out.size() < header || Le32(out, 0) != 0x00637678)
        abort();
    const uint32_t count = Le32(out, 4);
    if (count == 0 || count > max + 1 || out.size() < header + size_t(count) * rec)
        abort();
    const std::string input(reinterpret_cast<const char *>(in), inSize);
    const bool validHead = inSize >= header && Le32(input, 0) == 0x00637678 && Le32(input, 4) <= max;
    const uint32_t nextId = Le32(out, header - 4);
    if (!validHead && (count != 1 || nextId != 1))
        abort();
    if (validHead && count > Le32(input, 4) + 1)
        abort();
}

// The plate library keeps every whole record of a valid input, in order.
void KeptPlates(const std::string &path, const uint8_t *in, size_t inSize) {
    const std::string input(reinterpret_cast<const char *>(in), inSize), out = ReadAll(path);
    if (inSize < 12 || Le32(input, 0) != 0x00637678 || Le32(input, 4) > 500)
        return;
    const size_t whole = std::min<size_t>(Le32(input, 4), (inSize - 12) / 36);
    if (Le32(out, 4) < whole)
        abort();
    for (size_t i = 0; i < whole; i++) {
        const size_t at = 12 + i * 36;
        if (strncmp(input.data() + at, out.data() + at, 31) != 0 ||
            Le32(input, at + 32) != Le32(out, at + 32))
            abort();
    }
}

}  // namespace

void RemoveRoot() {
    for (const char *f :
         {"/data/cardb/cardb.dat", "/data/face_result/FaceResult.dat", "/data/car_result/CarResult.dat"})
        unlink((g_root + f).c_str());
    for (const char *d : {"/data/cardb", "/data/face_result", "/data/car_result", "/data", ""})
        rmdir((g_root + d).c_str());
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/orvu_store_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    g_root = tmpl;
    setenv("IPCAM_ROOT", g_root.c_str(), 1);
    for (const char *d : {"/data", "/data/cardb", "/data/face_result", "/data/car_result"})
        mkdir((g_root + d).c_str(), 0755);
    atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string db = g_root + "/data/cardb/cardb.dat",
                      face = g_root + "/data/face_result/FaceResult.dat",
                      car = g_root + "/data/car_result/CarResult.dat";
    for (const std::string &p : {db, face, car})
        WriteAll(p, data, size);

    ORVU_RESULT_QUERY_S q{0, 0, 0xFFFFFFFFu, 20, 0};
    CAR_DB_Start();
    // A library that already holds the plate, or is full, refuses it and
    // writes nothing: the file stays as it was, whole or not.
    const int added = CAR_DB_Add("FUZZPLATE");
    CAR_DB_QUERY_S dq{0, 20, 0, {}};
    static CAR_DB_PAGE_S dp;
    CAR_DB_Inq(&dq, &dp);
    CAR_DB_Stop();

    FACE_RESULT_Start();
    FACE_RESULT_Add(nullptr, "/data/face_result/fuzz.jpg");
    static FACE_RESULT_PAGE_S fp;
    FACE_RESULT_Inq(&q, &fp);
    FACE_RESULT_Stop();

    CAR_RESULT_Start();
    CAR_RESULT_Add(nullptr, nullptr, "FUZZPLATE");
    static CAR_RESULT_PAGE_S cp;
    q = {0, 0, 0xFFFFFFFFu, 20, 0};
    CAR_RESULT_Inq(&q, &cp);
    CAR_RESULT_Stop();

    if (added == 0)
        Check(db, data, size, 12, 36, 500);
    else if (ReadAll(db) != std::string(reinterpret_cast<const char *>(data), size))
        abort();
    KeptPlates(db, data, size);
    Check(face, data, size, 16, 124, 200);
    Check(car, data, size, 16, 108, 200);
    return 0;
}
