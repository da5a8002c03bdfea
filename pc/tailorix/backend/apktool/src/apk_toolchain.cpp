// Decoding, rebuilding and signing of the system applications, and aapt's
// package information, through the outside Java and Android tools.
#include "tailorix/apk_toolchain.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "tailorix/apktool_interface.h"
#include "tailorix/process.h"
#include "win32/win32.h"
#include "work_tree.h"

namespace tailorix {

// The order matters: both loops below run through it, and framework-res comes first so that its
// resources are registered with apktool before the other applications are decoded.
const char *const systemApkNames[4] = {"framework-res", "SettingsProvider", "Browser", "Launcher2"};
// Written by unpackSystemApks and read by getApkKeyType, which picks its key database by it.
VersionNumber imageAndroidVersion;

namespace {

constexpr int kApktoolWait = 60000;
constexpr int kAaptWait = 30000;

using worktree::log;

QString host(const QByteArray &local) {
    return win32::fromAcp(local);
}

// Makes a byte array of a root, so that `+` joins texts; on the bare char array it would be
// pointer arithmetic.
QByteArray rootText(const char *root) {
    return QByteArray(root);
}

// True only for an existing file that can be read; a folder of that name does not count.
bool readable(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

QString timeNow() {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
}

template <size_t N>
void store(char (&field)[N], const QByteArray &value) {
    // Cuts the value to leave room for the closing zero: in a field of 128 bytes a value of 200
    // keeps its first 127. The cut counts bytes, not characters.
    const size_t length = std::min(static_cast<size_t>(value.size()), N - 1);
    std::memcpy(field, value.constData(), length);
    field[length] = '\0';
}

// The quoted value after the first marker: false when the marker is absent;
// `value` stays empty when the value is shorter than two characters or has
// no closing quote.
bool quotedField(const QByteArray &text, const char *marker, QByteArray &value) {
    // Callers pass the same `value` for one field after another, so the previous result must not
    // remain when this marker is missing.
    value.clear();
    const int at = text.indexOf(marker);
    if (at < 0) {
        return false;
    }
    // The marker includes the opening quote, so `start` is the first character of the value. In
    // package: name='com.a' the search for the next quote ends five characters later and gives
    // com.a.
    const int start = at + static_cast<int>(std::strlen(marker));
    const int end = text.indexOf('\'', start);
    if (end >= 0 && end - start >= 2) {
        value = text.mid(start, end - start);
    }
    return true;
}

QByteArray upToZero(QByteArray bytes) {
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    return bytes;
}

// aapt's badging output of the APK; empty when it printed nothing.
QByteArray badging(const char *path) {
    const ProgramRun run =
        runProgram(QStringLiteral("aapt.exe"), {QStringLiteral("d"), QStringLiteral("badging"), host(path)},
                   kAaptWait, QString(), kAaptWait);
    // Only `output` is returned, not `errors`, so an APK that aapt merely complains about looks
    // like empty output to the readers.
    return upToZero(run.output);
}

// Argument and file checks shared by the two readers; false when logged.
bool checkReaderArguments(const char *path, const ApkInfo *info) {
    // The pointer is tested before its first character, and both before the path is converted for
    // the file check.
    if (!path || !*path || !info) {
        log(QStringLiteral("getApkInfo invalid param !"));
        return false;
    }
    if (!readable(host(path))) {
        log(QStringLiteral("Err:%1 is not found!").arg(host(path)));
        return false;
    }
    return true;
}

QString signedApk(const char *name) {
    return host(rootText(apkRoot) + "/sign/" + name + ".apk");
}

}  // namespace

ApkLayout apkLayout(const VersionNumber &version) {
    // 4.3.1 gives LayoutA, 4.4.0 and 4.4.2 give LayoutB, 5.0.0 and later give LayoutC. A version
    // left at 0.0.0 counts as LayoutA.
    if (!(version >= VersionNumber(4, 4, 0))) {
        return LayoutA;
    }
    return version >= VersionNumber(5, 0, 0) ? LayoutC : LayoutB;
}

QStringList installedApkCandidates(ApkLayout layout, const char *name) {
    const QByteArray root = rootText(level2Root);
    const QByteArray n(name);
    QList<QByteArray> files;
    // Tested before the layout because the framework file has the same place in all three.
    if (n == "framework-res") {
        files << root + "system/framework/" + n + ".apk";
    } else if (layout == LayoutA) {
        files << root + "system/app/" + n + ".apk";
    } else if (n == "SettingsProvider") {
        files << (layout == LayoutB ? root + "system/priv-app/" + n + ".apk"
                                    : root + "system/priv-app/" + n + "/" + n + ".apk");
    } else if (n == "Launcher2") {
        if (layout == LayoutB) {
            files << root + "system/priv-app/" + n + ".apk" << root + "system/app/Launcher3.apk";
        } else {
            // In LayoutC an application sits in a folder of its own name, so Launcher2 is looked
            // for as system/priv-app/Launcher2/Launcher2.apk and then as
            // system/app/Launcher3/Launcher3.apk. The order is the order of preference: callers
            // that search take the first readable one.
            files << root + "system/priv-app/" + n + "/" + n + ".apk"
                  << root + "system/app/Launcher3/Launcher3.apk";
        }
    } else if (n == "Browser") {
        if (layout == LayoutB) {
            files << root + "system/app/" + n + ".apk";
        } else {
            files << root + "system/app/" + n + "/" + n + ".apk" << root + "system/app/Browser2/Browser2.apk";
        }
    } else {
        files << root + "system/app/" + n + ".apk";
    }
    QStringList paths;
    for (const QByteArray &f : files) {
        paths << host(f);
    }
    return paths;
}

// The result says nothing about whether apktool succeeded. A caller that needs to know must look
// for the file it should have made, as packApk does.
int runApktool(const QStringList &arguments) {
    const ProgramRun run = runProgram(QStringLiteral("java"), arguments, kApktoolWait);
    QByteArray printed = upToZero(run.output + run.errors);
    log(QStringLiteral("apktool output: \n") + QString::fromLocal8Bit(printed));
    log(QStringLiteral("apktool cmd execute %1")
            .arg(run.finished ? QStringLiteral("success") : QStringLiteral("failed")));
    return 0;
}

int unpackSystemApks() {
    const Text release = getBuildProp("ro.build.version.release=");
    const QString text = release ? host(*release) : QString();
    log(QStringLiteral("System Version: %1").arg(text));
    stringToVersion(text, imageAndroidVersion);
    const ApkLayout layout = apkLayout(imageAndroidVersion);
    for (const char *name : systemApkNames) {
        // The first application that fails ends the run; those decoded before it stay in place.
        if (unpackApk(layout, name) != 0) {
            return -1;
        }
    }
    return 0;
}

int unpackApk(ApkLayout layout, const char *name) {
    log(QStringLiteral("unpack %1.apk:").arg(QLatin1String(name)));
    QString installed;
    // `installed` is set before the test and cleared after a failed one, so after the loop it is
    // either the first readable candidate or empty.
    for (const QString &candidate : installedApkCandidates(layout, name)) {
        installed = candidate;
        if (readable(candidate)) {
            break;
        }
        installed.clear();
    }
    if (installed.isEmpty()) {
        // The message names the last candidate, which is the alternative place when the layout has
        // two.
        log(QStringLiteral("Err:%1 is not found!").arg(installedApkCandidates(layout, name).last()));
        return -1;
    }
    const QString apkFolder = host(apkRoot);
    if (layout == LayoutA) {
        QDir().mkpath(apkFolder);
    }
    const QString decoded = apkFolder + QLatin1String(name);
    // The `if` command installs the framework's resources into apktool's own store, where decoding
    // looks up references to them. It therefore runs before any `d`.
    if (std::strcmp(name, "framework-res") == 0) {
        const QString framework = host(rootText(level2Root) + "system/framework/" + name + ".apk");
        log(QStringLiteral("Cmd: java -jar apktool.jar if \"%1\" ").arg(framework));
        runApktool({QStringLiteral("-jar"), QStringLiteral("apktool.jar"), QStringLiteral("if"), framework});
    }
    // This text is for the log and the console only. The program gets the list below, in which the
    // paths stand without quotes.
    const QString command =
        QStringLiteral("java -jar apktool.jar d -f \"%1\" -o \"%2\"").arg(installed, decoded);
    if (layout == LayoutA) {
        std::printf("unpackApk cmd: %s \n", command.toLocal8Bit().constData());
        std::fflush(stdout);
    }
    log(QStringLiteral("Cmd: ") + command);
    // With -f apktool deletes an existing output folder first, so edits made in an earlier decoded
    // tree are lost when the image is unpacked again.
    runApktool({QStringLiteral("-jar"), QStringLiteral("apktool.jar"), QStringLiteral("d"),
                QStringLiteral("-f"), installed, QStringLiteral("-o"), decoded});
    return 0;
}

int packSystemApks() {
    const Text release = getBuildProp("ro.build.version.release=");
    // The layout is worked out anew from build.prop and not taken from imageAndroidVersion.
    VersionNumber version;
    stringToVersion(release ? host(*release) : QString(), version);
    const ApkLayout layout = apkLayout(version);
    for (const char *name : systemApkNames) {
        if (packApk(layout, name) != 0) {
            return -1;
        }
    }
    return 0;
}

bool replaceFileWith(const QString &source, const QString &target) {
    // The temporary file lies beside the target, so the rename stays within one file system and
    // does not become a second copy.
    const QString temporary = target + QStringLiteral(".new~");
    // QFile::copy refuses to overwrite, so a leftover of an interrupted run would make each later
    // copy fail.
    QFile::remove(temporary);
    if (!QFile::copy(source, temporary)) {
        QFile::remove(temporary);
        return false;
    }
    // QFile::rename would refuse an existing target; the C function replaces it in one step on
    // POSIX systems.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

// Takes one application from its decoded folder to a rebuilt APK, then to a signed one in "sign/",
// and finally over the installed file. The outside tools are judged by whether their file exists,
// so the installed file is not touched unless both earlier steps left one.
int packApk(ApkLayout layout, const char *name) {
    const QString apkFolder = host(apkRoot);
    // Relative to the working folder, while the other paths start from the roots. Both mean the
    // same place only as long as the working folder is the one initApkInfo saw.
    const QDir level2Apk(QStringLiteral("./tmp/level2/apk/"));
    if (!level2Apk.exists(QStringLiteral("sign"))) {
        QDir().mkpath(QStringLiteral("./tmp/level2/apk/sign"));
        log(QStringLiteral("Create ./tmp/level2/apk/sign"));
    }
    const QString decoded = apkFolder + QLatin1String(name);
    const QString rebuilt = decoded + QStringLiteral(".apk");
    // Files of an earlier pack would pass for this one's when a step fails.
    QFile::remove(rebuilt);
    QFile::remove(signedApk(name));
    log(QStringLiteral("Cmd: java -jar apktool.jar b \"%1\" -o \"%2\"").arg(decoded, rebuilt));
    runApktool({QStringLiteral("-jar"), QStringLiteral("apktool.jar"), QStringLiteral("b"), decoded,
                QStringLiteral("-o"), rebuilt});
    if (layout == LayoutA) {
        QThread::msleep(50);
        log(QStringLiteral("now Time: %1").arg(timeNow()));
    }
    // The rebuilt file was removed above, so its presence now is the proof that apktool made it.
    if (!QFileInfo::exists(rebuilt)) {
        log(QStringLiteral("Not generate %1").arg(rebuilt));
        return -1;
    }
    if (layout == LayoutA) {
        QThread::msleep(50);
    }
    // getApkKeyType writes up to 31 characters and a zero, so the buffer may not be smaller than
    // 32.
    char keyType[32] = {};
    if (getApkKeyType(name, keyType) != 0) {
        keyType[0] = '\0';
    }
    const QString tool = host(toolRoot);
    const QString key = QString::fromLocal8Bit(keyType);
    // The key class is the file name of both halves of the key: "platform" would give
    // platform.x509.pem and platform.pk8.
    const QString pem = tool + QStringLiteral("security/default/") + key + QStringLiteral(".x509.pem");
    const QString pk8 = tool + QStringLiteral("security/default/") + key + QStringLiteral(".pk8");
    const QString signedFile =
        apkFolder + QStringLiteral("sign/") + QLatin1String(name) + QStringLiteral(".apk");
    log(QStringLiteral("Cmd: signapk.exe \"%1\" \"%2\" \"%3\" \"%4\"").arg(pem, pk8, rebuilt, signedFile));
    // Without a key class there is nothing to sign with: the missing signed
    // file below reports it.
    if (keyType[0]) {
        runProgram(QStringLiteral("signapk.exe"), {pem, pk8, rebuilt, signedFile},
                   layout == LayoutC ? 100000 : 60000);
    }
    QThread::msleep(50);
    if (layout == LayoutA) {
        log(QStringLiteral("Signed apk Time: %1").arg(timeNow()));
    }
    const QString signedPath = signedApk(name);
    if (!QFileInfo::exists(signedPath)) {
        log(QStringLiteral("Not generate %1").arg(signedPath));
        return -1;
    }
    const QStringList candidates = installedApkCandidates(layout, name);
    QString installed = candidates.first();
    // True just where installedApkCandidates lists two places: Launcher2 from LayoutB on, Browser
    // in LayoutC. An alternative added there needs adding here as well, or only its first place is
    // used when packing. Without a search the first candidate is taken unread.
    const bool searched = layout != LayoutA && (std::strcmp(name, "Launcher2") == 0 ||
                                                (layout == LayoutC && std::strcmp(name, "Browser") == 0));
    if (searched) {
        installed.clear();
        for (const QString &c : candidates) {
            if (readable(c)) {
                installed = c;
                break;
            }
        }
        if (installed.isEmpty()) {
            log(std::strcmp(name, "Launcher2") == 0
                    ? QStringLiteral(
                          "Launcher apk is not system/app/Launcher3.apk or system/priv-app/Launcher2.apk")
                    : QStringLiteral("Launcher apk is not system/app/Browser/Browser.apk or "
                                     "system/app/Browser2/Browser2.apk"));
            return -1;
        }
    }
    // The installed file comes from the image: it is replaced only inside the
    // work tree, and only once the whole signed file is in place.
    const QString target =
        worktree::rootedPath(level2Root, level2Root, win32::toAcp(installed.mid(host(level2Root).size())));
    // The root is cut off the installed path and rootedPath joins the rest to it again; an empty
    // answer means no usable target and counts as failure. The signed file is copied, so it also
    // stays in "sign/".
    if (target.isEmpty() || !replaceFileWith(signedPath, target)) {
        log(QStringLiteral("Not generate %1").arg(installed));
        return -1;
    }
    return 0;
}

// Looks the application up in the key database for the image's version. `keyType` must hold 32
// bytes and is written only when a row is found, so after -1 it still has its old content. The
// database paths depend on the working folder.
int getApkKeyType(const char *name, char *keyType) {
    const char *file =
        imageAndroidVersion >= VersionNumber(4, 3, 0) ? "./res/KeyMap_4.3.db" : "./res/KeyMap.db";
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite normally hands out a handle even when opening fails; the message is read from it
        // and it still has to be closed.
        log(QStringLiteral("Can't open database:%1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt *statement = nullptr;
    int found = 0;
    if (sqlite3_prepare_v2(db, "SELECT key_type FROM keymap WHERE apk_name = ?", -1, &statement, nullptr) ==
        SQLITE_OK) {
        // The name is bound as a value, so a quote in it cannot alter the statement.
        // SQLITE_TRANSIENT makes SQLite keep its own copy.
        sqlite3_bind_text(statement, 1, name ? name : "", -1, SQLITE_TRANSIENT);
        // With several rows for one name the last one stays in `keyType`.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const unsigned char *value = sqlite3_column_text(statement, 0);
            // A NULL column gives an empty key class but still counts as found: the result is 0,
            // and packApk then skips signing because the text is empty.
            const QByteArray text = value ? QByteArray(reinterpret_cast<const char *>(value)) : QByteArray();
            const size_t length = std::min<size_t>(static_cast<size_t>(text.size()), 31);
            std::memcpy(keyType, text.constData(), length);
            keyType[length] = '\0';
            ++found;
        }
    }
    // The statement goes before the connection, since sqlite3_close refuses while one is open.
    // Finalizing the null pointer left by a failed prepare does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return found ? 0 : -1;
}

void parsePackageInfo(const QByteArray &output, ApkInfo &info) {
    // A field that is not found stays an empty text. This parser never fills iconPath, and
    // parseApkInfo never fills launchableActivity.
    std::memset(&info, 0, sizeof info);
    const QByteArray text = upToZero(output);
    QByteArray value;
    // The result is not needed here: `value` is empty both for a missing marker and for a value
    // that is too short, and the two share one message.
    quotedField(text, "package: name='", value);
    if (value.isEmpty()) {
        log(QStringLiteral("getApkPackageInfo Err: 'package-label' is empty tag"));
    } else {
        store(info.packageName, value);
    }
    quotedField(text, "launchable-activity: name='", value);
    if (value.isEmpty()) {
        log(QStringLiteral("getApkInfo Err: 'activity' is emtry! "));
    } else {
        store(info.launchableActivity, value);
    }
}

void parseApkInfo(const QByteArray &output, ApkInfo &info) {
    std::memset(&info, 0, sizeof info);
    const QByteArray text = upToZero(output);
    QByteArray value;
    if (!quotedField(text, "package: name='", value)) {
        log(QStringLiteral("getApkInfo Err: cann't find 'package' tag "));
    } else if (value.isEmpty()) {
        log(QStringLiteral("getApkInfo Err: 'package-label' is emtry tag"));
    } else {
        store(info.packageName, value);
    }
    // The marker needs the equals sign, so entries such as application-icon-160:'...' do not match
    // and the first icon='...' is taken.
    if (!quotedField(text, "icon='", value)) {
        log(QStringLiteral("getApkInfo Err: cann't find 'icon' tag"));
    } else if (value.isEmpty()) {
        log(QStringLiteral("getApkInfo Err: 'icon' is emtry! "));
    } else {
        store(info.iconPath, value);
    }
}

int getApkPackageInfo(const char *path, ApkInfo *info) {
    if (!checkReaderArguments(path, info)) {
        return -1;
    }
    const QByteArray output = badging(path);
    // Empty output is the one sign of failure after the argument checks. The record is cleared
    // only by the parser, so on -1 it keeps what it had.
    if (output.isEmpty()) {
        log(QStringLiteral("open Apk apkpackageinfo Err!"));
        return -1;
    }
    parsePackageInfo(output, *info);
    return 0;
}

int getApkInfo(const char *path, const char *iconFolder, ApkInfo *info) {
    if (!checkReaderArguments(path, info)) {
        return -1;
    }
    const QByteArray output = badging(path);
    if (output.isEmpty()) {
        log(QStringLiteral("open Apk info Err!"));
        return -1;
    }
    parseApkInfo(output, *info);
    // An APK without an icon is still a success: nothing is unpacked, and the caller can tell by
    // the empty iconPath.
    if (info->iconPath[0]) {
        const QString folder = host(iconFolder ? iconFolder : "");
        const QString icon = QString::fromLocal8Bit(info->iconPath);
        const QString command =
            QStringLiteral("unzip.exe -j -o  \"%1\" \"%2\" -d \"%3\"").arg(host(path), icon, folder);
        std::printf("cmd:%s\n", command.toLocal8Bit().constData());
        std::fflush(stdout);
        // -j drops the folders inside the APK, so res/drawable/icon.png lands as icon.png directly
        // in the folder, and -o overwrites without asking, as nobody could answer the question.
        // The outcome is not looked at: 0 does not promise that the icon file is there.
        runProgram(
            QStringLiteral("unzip.exe"),
            {QStringLiteral("-j"), QStringLiteral("-o"), host(path), icon, QStringLiteral("-d"), folder},
            kAaptWait, QString(), kAaptWait);
    }
    return 0;
}

}  // namespace tailorix
