// Random aapt outputs through the two readers' parsers: no crash, every
// field terminated within its size, the leading field left empty, and each
// value found is a quoted text of the output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tailorix/apk_toolchain.h"
#include "worktree_fuzz.h"

using namespace tailorix;

namespace {

template <size_t N>
void check(const char (&field)[N], const QByteArray &output) {
    const void *end = std::memchr(field, '\0', N);
    if (!end) {
        std::abort();
    }
    const size_t length = static_cast<const char *>(end) - field;
    if (length && (length < 2 || !output.contains("'" + QByteArray(field, static_cast<int>(length))))) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray output(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const tailorix_fuzz::InToolFolder here;
    ApkInfo info;
    for (auto parse : {parsePackageInfo, parseApkInfo}) {
        std::memset(&info, 0x55, sizeof info);
        parse(output, info);
        if (info.reserved[0] != '\0') {
            std::abort();
        }
        check(info.packageName, output);
        check(info.launchableActivity, output);
        check(info.iconPath, output);
    }
    return 0;
}
