// The driver's names for the logger, the file utilities, the image list and
// configuration items, and the path layer.
#include <QJsonValue>
#include <QVector>

#include "tailorix/fileutils.h"
#include "tailorix/functions.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"
#include "win32/win32.h"

namespace tailorix {

namespace {

// Gives both arms of the conditional in "resolvePath" the type QJsonValue, so a path becomes a
// JSON string and no path becomes null.
QJsonValue text(const QString &s) {
    return QJsonValue(s);
}

QJsonObject wallpaperJson(const WallpaperPaths &p) {
    return QJsonObject{{"defaultWallpaper", p.defaultWallpaper},
                       {"wallpaperFolder", p.wallpaperFolder},
                       {"arraysFile", p.arraysFile}};
}

// The shell's list form: each text zero-terminated, then one more zero.
QVector<WCHAR> doubleZeroList(const QStringList &items) {
    // The items "ab" and "c" become a, b, 0, c, 0, 0, and an empty list becomes a single 0. An
    // empty item puts a zero straight after the previous one, which a reader of this form takes
    // for the end of the list.
    QVector<WCHAR> out;
    for (const QString &item : items) {
        for (QChar c : item) {
            out << static_cast<WCHAR>(c.unicode());
        }
        out << 0;
    }
    out << 0;
    return out;
}

}  // namespace

// Each entry gives a name, the smallest and largest argument count, a usage text and the handler.
// Handlers read arguments below the smallest count unchecked and test the size for optional ones,
// so lowering a minimum here means changing its handler too. A function without a result answers
// with one JSON null, so the answer array still has an element.
void registerBaseFunctions() {
    registerBackendFunction("resolvePath", 1, 1, "PATH", [](const QStringList &a) {
        const auto host = win32::resolvePath(a[0]);
        return QJsonArray{host ? text(*host) : QJsonValue()};
    });

    registerBackendFunction("Logger::open", 0, 0, "",
                            [](const QStringList &) { return QJsonArray{Logger::open()}; });
    registerBackendFunction("Logger::write", 1, 3, "TEXT [LEVEL] [WITH_HEADER]", [](const QStringList &a) {
        // Left-out arguments fall back to level 0 and to writing the header.
        Logger::write(a[0], a.size() > 1 ? static_cast<unsigned>(argInt(a[1])) : 0u,
                      a.size() > 2 ? argBool(a[2]) : true);
        return QJsonArray{QJsonValue()};
    });
    registerBackendFunction("Logger::close", 0, 0, "",
                            [](const QStringList &) { return QJsonArray{Logger::close()}; });
    registerBackendFunction("Logger::levelNames", 0, 0, "", [](const QStringList &) {
        return QJsonArray{QJsonArray::fromStringList(Logger::levelNames())};
    });
    // Builds the handler shared by the three message boxes, which differ only in the function
    // called. The inner lambda must capture the pointer by value, because it is called long after
    // this parameter is gone.
    const auto box = [](QMessageBox::StandardButton (*wrapper)(QWidget *, const QString &, const QString &,
                                                               QMessageBox::StandardButtons,
                                                               QMessageBox::StandardButton)) {
        return [wrapper](const QStringList &a) {
            QMessageBox::StandardButtons buttons = QMessageBox::Ok;
            if (a.size() > 2) {
                // Ok is the default only when no list is given. With a list the set starts empty,
                // so "Yes" and "No" give exactly those two, without an Ok button.
                buttons = QMessageBox::NoButton;
                for (const QString &name : argTextList(a[2])) {
                    const auto b = buttonFromName(name);
                    // buttonFromName uses NoButton for an unknown name, so a misspelt button is
                    // refused here before any box is shown.
                    if (b == QMessageBox::NoButton) {
                        throw ArgumentError("unknown button " + name.toStdString());
                    }
                    buttons |= b;
                }
            }
            // Unlike in the list above, an unknown default button isn't refused: it becomes
            // NoButton, the same as when none is given.
            const auto def = a.size() > 3 ? buttonFromName(a[3]) : QMessageBox::NoButton;
            // The box has no parent window, and the button pressed goes back by name, in the
            // spelling the arguments use.
            return QJsonArray{QJsonValue(buttonName(wrapper(nullptr, a[0], a[1], buttons, def)))};
        };
    };
    const QString boxUsage = "TITLE TEXT [BUTTONS] [DEFAULT_BUTTON]";
    registerBackendFunction("logCritical", 2, 4, boxUsage, box(&logCritical));
    registerBackendFunction("logInformation", 2, 4, boxUsage, box(&logInformation));
    registerBackendFunction("logWarning", 2, 4, boxUsage, box(&logWarning));

    registerBackendFunction("copyDirectoryFiles", 3, 3, "SOURCE TARGET REPLACE", [](const QStringList &a) {
        return QJsonArray{copyDirectoryFiles(a[0], a[1], argBool(a[2]))};
    });
    registerBackendFunction("copySystemPatch", 1, 1, "PATCH_FOLDER",
                            [](const QStringList &a) { return QJsonArray{copySystemPatch(a[0])}; });
    registerBackendFunction("clearDirectoryFiles", 1, 1, "FOLDER", [](const QStringList &a) {
        clearDirectoryFiles(a[0]);
        return QJsonArray{QJsonValue()};
    });
    registerBackendFunction("removeDirectoryTree", 1, 1, "FOLDER", [](const QStringList &a) {
        removeDirectoryTree(a[0]);
        return QJsonArray{QJsonValue()};
    });
    registerBackendFunction("removeDirectoryChecked", 1, 1, "FOLDER",
                            [](const QStringList &a) { return QJsonArray{removeDirectoryChecked(a[0])}; });
    registerBackendFunction("deleteDirectory", 1, 1, "FOLDER",
                            [](const QStringList &a) { return QJsonArray{deleteDirectory(a[0])}; });
    registerBackendFunction("dirContainsFile", 2, 2, "FOLDER NAME", [](const QStringList &a) {
        return QJsonArray{dirContainsFile(QDir(a[0]), a[1])};
    });
    registerBackendFunction("findKernelAndRamdisk", 1, 1, "FOLDER", [](const QStringList &a) {
        QString kernel;
        QString ramdisk;
        // The two texts are filled through references, so the call has to be finished before they
        // are put into the answer.
        const bool found = findKernelAndRamdisk(a[0], kernel, ramdisk);
        return QJsonArray{found, kernel, ramdisk};
    });
    registerBackendFunction("shellCopyFiles", 2, 2, "SOURCES TARGET", [](const QStringList &a) {
        // Both lists are named locals because shellCopyFiles gets bare pointers into them. The
        // single target is wrapped as a list of one, since it needs the same double-zero ending as
        // the sources.
        const QVector<WCHAR> from = doubleZeroList(argTextList(a[0]));
        const QVector<WCHAR> to = doubleZeroList({a[1]});
        return QJsonArray{shellCopyFiles(from.constData(), to.constData())};
    });
    registerBackendFunction("leadingWhitespaceCount", 1, 1, "TEXT",
                            [](const QStringList &a) { return QJsonArray{leadingWhitespaceCount(a[0])}; });

    registerBackendFunction("appendImageCfgItem", 3, 3, "FILE MAIN_TYPE SUB_TYPE", [](const QStringList &a) {
        appendImageCfgItem(a[0], a[1], a[2]);
        return QJsonArray{QJsonValue()};
    });
    registerBackendFunction("getConfigItemValue", 1, 1, "KEY",
                            [](const QStringList &a) { return QJsonArray{getConfigItemValue(a[0])}; });
    registerBackendFunction("WallpaperPaths", 0, 3, "[DEFAULT_FILE FOLDER ARRAYS_FILE]",
                            [](const QStringList &a) {
                                WallpaperPaths paths;
                                if (!a.isEmpty()) {
                                    // value() gives an empty text for an index past the end, so
                                    // one or two arguments work as well and the rest stay empty.
                                    // The order is default wallpaper, folder, arrays file.
                                    const QString three[3] = {a.value(0), a.value(1), a.value(2)};
                                    paths = three;
                                }
                                // The answer is built from a copy, so it shows what the copy
                                // constructor carries over as well as the assignment above.
                                const WallpaperPaths copy = paths;
                                return QJsonArray{wallpaperJson(copy)};
                            });
}

}  // namespace tailorix
