// Random XML as the browser's arrays.xml, the launcher's workspace and a
// resource file, through their readers and writers: no crash, and nothing
// written but the file under test.
#include <cstddef>
#include <cstdint>

#include "worktree_fuzz.h"

using namespace tailorix;
using namespace tailorix_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray xml(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const InToolFolder here;
    // A version without a display size: the plain workspace file applies.
    put(QStringLiteral("tmp/level2/system/build.prop"), "ro.build.version.release=4.1\n");

    const QString arrays = QStringLiteral("tmp/level2/apk/Browser/res/values/arrays.xml");
    put(arrays, xml);
    Files before = treeFiles();
    BookMarks *list = nullptr;
    if (getBookMarks(&list) == 0) {
        for (const BookMarks *b = list; b; b = b->next) {
            if (!memchr(b->name, 0, sizeof b->name) || !memchr(b->url, 0, sizeof b->url)) {
                std::abort();
            }
        }
        if (list) {
            setBookMarks(list);
        }
    }
    freeBookMarks(list);
    expectOnlyChanged(before, arrays);

    const QString workspace = QStringLiteral("tmp/level2/apk/Launcher2/res/xml/default_workspace.xml");
    put(workspace, xml);
    before = treeFiles();
    HotseatList hotseat;
    const int read = getHotseatList(hotseat);
    const int written = setHotseatList(hotseat);
    if (written != 0 && treeFiles()[workspace] != xml) {
        std::abort();  // a failed write leaves the file as it was
    }
    if (read == -1 && written != -1) {
        std::abort();
    }
    expectOnlyChanged(before, workspace);

    const QString integers = QStringLiteral("tmp/level2/apk/SettingsProvider/res/values/integers.xml");
    put(integers, xml);
    before = treeFiles();
    getScreenBrightness();
    if (setScreenOffTimeout(1000) != 0 && treeFiles()[integers] != xml) {
        std::abort();
    }
    expectOnlyChanged(before, integers);
    return 0;
}
