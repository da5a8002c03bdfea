// The driver's names for the apk toolchain. Paths go in and come out in the
// local code page; an application record comes back as an object.
#include <QJsonObject>

#include "tailorix/apk_toolchain.h"
#include "tailorix/apktool_interface.h"
#include "tailorix/functions.h"
#include "win32/win32.h"

namespace tailorix {

namespace {

// Registers the apk toolchain's calls with the driver, each with its argument limits and usage
// text. The wrapper made here holds a DiagnosticsToStderr object for the length of each call.
// Results come back as a JSON array; where a call also yields text or a record, its result code
// comes first. The pack and unpack entries run ensureRoots before anything else, because the roots
// are process-wide and start out empty.
void add(const QString &name, int minArgs, int maxArgs, const QString &usage, BackendFunction function) {
    registerBackendFunction(name, minArgs, maxArgs, usage, [function](const QStringList &args) {
        const DiagnosticsToStderr quiet;
        return function(args);
    });
}

QJsonObject infoObject(const ApkInfo &info) {
    return {{"packageName", win32::fromAcp(info.packageName)},
            {"launchableActivity", win32::fromAcp(info.launchableActivity)},
            {"iconPath", win32::fromAcp(info.iconPath)}};
}

// The match is exact, so "a" is refused. The exception is thrown while the arguments are being
// built, before the toolchain call starts.
ApkLayout layoutArg(const QString &text) {
    if (text == QLatin1String("A")) {
        return LayoutA;
    }
    if (text == QLatin1String("B")) {
        return LayoutB;
    }
    if (text == QLatin1String("C")) {
        return LayoutC;
    }
    throw ArgumentError("layout: A, B or C");
}

// A fresh run of the driver has no roots yet.
void ensureRoots() {
    // An empty first byte marks an unset root. After a failed initApkInfo the roots are empty
    // again, so the next call retries; after a success this does nothing.
    if (!level2Root[0]) {
        initApkInfo();
    }
}

}  // namespace

void registerApkToolchainFunctions() {
    add("systemApkNames", 0, 0, "", [](const QStringList &) {
        QJsonArray names;
        for (const char *n : systemApkNames) {
            names.append(QString::fromLatin1(n));
        }
        return QJsonArray{names};
    });
    add("imageAndroidVersion", 0, 0, "",
        [](const QStringList &) { return QJsonArray{imageAndroidVersion.text}; });
    add("unpackSystemApks", 0, 0, "", [](const QStringList &) {
        ensureRoots();
        // Braced elements are evaluated left to right, so the version text is read after unpacking
        // has finished.
        return QJsonArray{unpackSystemApks(), imageAndroidVersion.text};
    });
    add("unpackApk", 2, 2, "LAYOUT NAME", [](const QStringList &a) {
        ensureRoots();
        // The converted name is a temporary that lives until the full expression ends, which
        // covers the whole call.
        return QJsonArray{unpackApk(layoutArg(a[0]), win32::toAcp(a[1]).constData())};
    });
    add("packSystemApks", 0, 0, "", [](const QStringList &) {
        ensureRoots();
        return QJsonArray{packSystemApks()};
    });
    add("packApk", 2, 2, "LAYOUT NAME", [](const QStringList &a) {
        ensureRoots();
        return QJsonArray{packApk(layoutArg(a[0]), win32::toAcp(a[1]).constData())};
    });
    add("runApktool", 1, 64, "ARGUMENTS...", [](const QStringList &a) { return QJsonArray{runApktool(a)}; });
    add("getApkKeyType", 1, 2, "NAME [VERSION]", [](const QStringList &a) {
        if (a.size() > 1) {
            // Changes the process-wide version before the lookup, and it stays changed for later
            // calls. A text without a dot leaves it as it was.
            stringToVersion(a[1], imageAndroidVersion);
        }
        // Zero-filled, so the answer holds an empty key type if the call writes none.
        char keyType[32] = {};
        const int result = getApkKeyType(win32::toAcp(a[0]).constData(), keyType);
        return QJsonArray{result, win32::fromAcp(keyType)};
    });
    add("getApkPackageInfo", 1, 1, "APK", [](const QStringList &a) {
        // Cleared first, because the record is returned whatever the result code is.
        ApkInfo info{};
        const int result = getApkPackageInfo(win32::toAcp(a[0]).constData(), &info);
        return QJsonArray{result, infoObject(info)};
    });
    add("getApkInfo", 2, 2, "APK ICON_FOLDER", [](const QStringList &a) {
        ApkInfo info{};
        const int result = getApkInfo(win32::toAcp(a[0]).constData(), win32::toAcp(a[1]).constData(), &info);
        return QJsonArray{result, infoObject(info)};
    });
}

}  // namespace tailorix
