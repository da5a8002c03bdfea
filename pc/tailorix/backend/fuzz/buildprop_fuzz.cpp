// Random build.prop files through the reader and the writer: no crash, no
// file but build.prop written, and a successful replacement keeps the bytes
// before the key's line.
#include <cstddef>
#include <cstdint>

#include "worktree_fuzz.h"

using namespace tailorix;
using namespace tailorix_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first line is the key, the rest the file.
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int split = input.indexOf('\n');
    const QByteArray key = split < 0 ? QByteArray("ro.product.model=") : input.left(split);
    const QByteArray file = split < 0 ? input : input.mid(split + 1);

    const InToolFolder here;
    const QString prop = QStringLiteral("tmp/level2/system/build.prop");
    put(prop, file);
    const Files before = treeFiles();

    const Text value = getBuildProp(key);
    if (value && value->contains('\n')) {
        std::abort();
    }
    hasProductModel();
    getLocale();
    if (setBuildProp(key, "v", true) != (file.isEmpty() ? -1 : 0)) {
        std::abort();
    }
    setLocale("xx_YY");
    setTimeZone("UTC");
    expectOnlyChanged(before, prop);

    // Everything ahead of the first live key stays where it was.
    put(prop, file);
    const QByteArray old = treeFiles()[prop];
    if (setProductModel("TV") == 0) {
        const QByteArray now = treeFiles()[prop];
        const int at = now.indexOf("ro.product.model=TV");
        if (now != old && (at < 0 || now.left(at) != old.left(at))) {
            std::abort();
        }
    }
    return 0;
}
