// Random device-tree sources, build.props and display scripts through the
// display size and wallpaper rules: no crash, and nothing written.
#include <cstddef>
#include <cstdint>

#include "worktree_fuzz.h"

using namespace tailorix;
using namespace tailorix_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the Android version and which files exist; the
    // rest is cut at 0xFF bytes into the device tree, build.prop lines and
    // the display script.
    static const char *versions[] = {"4.1", "4.2.2", "4.3", "4.4", "5.1", "6.0", "abc", "4.2.2\r"};
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    const QList<QByteArray> parts = rest.split('\xff');

    const InToolFolder here;
    const QString tree = QStringLiteral("tmp/level1/tarsk_target.dtd");
    const QString script = QStringLiteral("tmp/level2/system/bin/set_display_mode.sh");
    QFile::remove(tree);
    QFile::remove(script);
    put(QStringLiteral("tmp/level2/system/build.prop"),
        QByteArray("ro.build.version.release=") + versions[data[0] % 8] + "\n" + parts.value(1));
    if (data[0] & 0x10) {
        put(tree, parts.value(0));
    }
    if (data[0] & 0x20) {
        put(script, parts.value(2));
    }
    const Files before = treeFiles();
    int width = -7;
    int height = -8;
    if (!getScreenResolution(width, height) && (width != -7 || height != -8)) {
        std::abort();
    }
    if (!getDefaultWallpaperPath().startsWith(apkRoot)) {
        std::abort();
    }
    expectOnlyChanged(before);
    return 0;
}
