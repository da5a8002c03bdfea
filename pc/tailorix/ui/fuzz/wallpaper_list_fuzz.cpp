// Random "arrays.xml" texts through the wallpaper list reader: every listed
// picture is one safe name inside the picture folder, user names on the user
// list only, and an unreadable text lists nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dialogs/wallpaper_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString folder = QStringLiteral("./tmp/level2/apk/Launcher2/res/drawable-nodpi/");
    QStringList system;
    QStringList user;
    if (!parseWallpaperList(text, folder, system, user) && (!system.isEmpty() || !user.isEmpty())) {
        std::abort();
    }
    for (const QStringList *list : {&system, &user}) {
        for (const QString &picture : *list) {
            if (!picture.startsWith(folder) || !picture.endsWith(QLatin1String(".jpg"))) {
                std::abort();
            }
            const QString name = picture.mid(folder.size(), picture.size() - folder.size() - 4);
            if (!isSafeWallpaperName(name) || name.startsWith(kUserWallpaperPrefix) != (list == &user)) {
                std::abort();
            }
        }
    }
    return 0;
}
