// The enrolment picture decoder over arbitrary bytes: no crash, no leak, and
// a buffer only for a whole decode of the size the header gives.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "log_stub.h"
#include "orvu_facedb.h"

namespace {

std::string g_root;

void RemoveRoot() {
    unlink((g_root + "/tmp/face.jpg").c_str());
    rmdir((g_root + "/tmp").c_str());
    rmdir(g_root.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char tmpl[] = "/tmp/orvu_jpeg_fuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    g_root = tmpl;
    setenv("IPCAM_ROOT", g_root.c_str(), 1);
    mkdir((g_root + "/tmp").c_str(), 0755);
    atexit(RemoveRoot);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen((g_root + "/tmp/face.jpg").c_str(), "wbe");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
    int w = -1, h = -1;
    uint8_t *rgb = ORVU_FACEDB_JpegLoad("/tmp/face.jpg", &w, &h);
    if (rgb == nullptr) {
        if (w != -1 || h != -1)
            abort();
        return 0;
    }
    int hw = 0, hh = 0, stride = 0;
    if (JPEG_DecodeFile("/tmp/face.jpg", &hw, &hh, &stride, nullptr) != 0 || hw != w || hh != h ||
        stride != w * 3 || w <= 0 || h <= 0)
        abort();
    // Every byte of the buffer is readable (the sanitizer checks the bounds).
    unsigned sum = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h) * 3; i++)
        sum += rgb[i];
    free(rgb);
    return sum == 0xFFFFFFFFu;
}
