// The display size an image is built for, told by the image itself in the
// place its Android version keeps it, and the default wallpaper for it.
#include <algorithm>

#include <QFileInfo>
#include <QRegularExpression>

#include "tailorix/apktool_interface.h"
#include "tailorix/fileutils.h"
#include "work_tree.h"

namespace tailorix {

namespace {

const QString kDeviceTree = QStringLiteral("./tmp/level1/tarsk_target.dtd");
const QString kBuildProp = QStringLiteral("./tmp/level2/system/build.prop");
const QString kDisplayScript = QStringLiteral("./tmp/level2/system/bin/set_display_mode.sh");

// Without a version text the result is a default-constructed VersionNumber, and callers get no
// separate sign of that.
VersionNumber imageVersion() {
    VersionNumber version;
    if (const Text text = getAndroidVersion()) {
        stringToVersion(QString::fromLatin1(*text), version);
    }
    return version;
}

// The whole text must be a decimal number: "1280" gives 1280, while "0x500" gives 0.
int numberOrZero(const QString &text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// QFileInfo::exists follows links and is false for one whose target is missing, so the link itself
// is tested too and a dangling one still counts as present.
bool present(const QString &toolRelative) {
    const QFileInfo info(toolPath(toolRelative));
    return info.exists() || info.isSymLink();
}

// display_size_default = <width height ...> in the frame buffer's node.
bool fromDeviceTree(int &width, int &height) {
    QByteArray bytes;
    if (!worktree::readWhole(worktree::toolTreePath(kDeviceTree), bytes)) {
        return false;
    }
    const QString text = QString::fromLatin1(bytes.constData());  // up to the first zero byte
    // Each search starts at the previous hit, and a miss is passed on as -1, so the single test of
    // close covers all four steps.
    const int node = text.indexOf(QLatin1String("tarskfb{"));
    const int property = node < 0 ? -1 : text.indexOf(QLatin1String("display_size_default"), node);
    const int open = property < 0 ? -1 : text.indexOf(QLatin1Char('<'), property);
    const int close = open < 0 ? -1 : text.indexOf(QLatin1Char('>'), open);
    if (close < 0) {
        return false;
    }
    // Only the first two entries count: "<1280 720 60>" gives width 1280 and height 720.
    const QStringList numbers = text.mid(open + 1, close - open - 1).split(QLatin1Char(' '));
    if (numbers.size() < 2) {
        return false;
    }
    width = numberOrZero(numbers[0]);
    height = numberOrZero(numbers[1]);
    return true;
}

// The property holds no size; it only selects a fixed one. The value must begin with "true" and a
// line feed must follow the key somewhere, otherwise width and height stay as they were.
bool fromBuildProp(int &width, int &height) {
    QByteArray text;
    if (!worktree::readWhole(worktree::toolTreePath(kBuildProp), text)) {
        return false;
    }
    static const QByteArray key = "ro.platform.has.kqzuimode=";
    const int at = text.indexOf(key);
    if (at < 0 || text.indexOf('\n', at) < 0 || !text.mid(at + key.size()).startsWith("true")) {
        return false;
    }
    width = 1920;
    height = 1080;
    return true;
}

// The fbset line of the script's "panel)" case.
bool fromDisplayScript(int &width, int &height) {
    QByteArray bytes;
    if (!worktree::readWhole(worktree::toolTreePath(kDisplayScript), bytes)) {
        return false;
    }
    const QString text = QString::fromLatin1(bytes);
    const int panel = text.indexOf(QLatin1String("panel)"));
    // The case reaches from its label to the next ";;", and a script without both is refused.
    const int caseEnd = panel < 0 ? -1 : text.indexOf(QLatin1String(";;"), panel);
    if (caseEnd < 0) {
        return false;
    }
    static const QRegularExpression fbset(
        QStringLiteral("fbset[ \t]+-fb[ \t]+/dev/graphics/fb0[ \t]+-g[ \t]+(\\d+)[ \t]+(\\d+)"));
    // The search starts at the label but does not stop at the end of the case. Captured positions
    // count from the start of the text, so they compare directly with caseEnd, and a hit beyond it
    // belongs to another case.
    const QRegularExpressionMatch match = fbset.match(text, panel);
    if (!match.hasMatch() || match.capturedStart() >= caseEnd) {
        return false;
    }
    width = numberOrZero(match.captured(1));
    height = numberOrZero(match.captured(2));
    return true;
}

}  // namespace

// Picks the source by version, testing the newest first because 4.3 would also pass the 4.2 test.
// A device tree that is present but yields nothing does not fall back to build.prop. On false,
// width and height keep the caller's values.
bool getScreenResolution(int &width, int &height) {
    const VersionNumber version = imageVersion();
    if (version >= VersionNumber(4, 3, 0)) {
        return present(kDeviceTree) ? fromDeviceTree(width, height) : fromBuildProp(width, height);
    }
    if (version >= VersionNumber(4, 2, 0)) {
        return fromDisplayScript(width, height);
    }
    return false;
}

// Both sizes start at 0, so an unknown resolution ends up in the plain drawable-nodpi folder.
QByteArray getDefaultWallpaperPath() {
    QByteArray path(apkRoot);
    int width = 0;
    int height = 0;
    getScreenResolution(width, height);
    // The smaller side decides, whatever the orientation: 1280x720 takes the sw720dp folder,
    // 1024x600 the sw600dp one and 800x480 drawable-nodpi.
    const int smaller = std::min(width, height);
    if (smaller >= 720) {
        if (imageVersion() >= VersionNumber(6, 0, 0)) {
            const QByteArray jpg = "framework-res/res/drawable-sw720dp-nodpi-v13/default_wallpaper.jpg";
            // The path is in the local code page and relative to the tool, so it is converted and
            // resolved for this check only. If the jpg is absent the png name is returned without
            // a check that it exists.
            const bool haveJpg = QFileInfo::exists(toolPath(win32::fromAcp(path + jpg)));
            path += haveJpg
                        ? jpg
                        : QByteArray("framework-res/res/drawable-sw720dp-nodpi-v13/default_wallpaper.png");
        } else {
            path += "framework-res/res/drawable-sw720dp-nodpi/default_wallpaper.jpg";
        }
    } else if (smaller < 600) {
        path += "framework-res/res/drawable-nodpi/default_wallpaper.jpg";
    } else {
        path += "framework-res/res/drawable-sw600dp-nodpi/default_wallpaper.jpg";
    }
    return path;
}

}  // namespace tailorix
