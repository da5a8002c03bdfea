// The application and archive steps of the workers: the boot animation and
// Wi-Fi modules archives, the system applications through the apk toolchain,
// their icons, and signing every application of a folder.
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

#include "tailorix/apk_toolchain.h"
#include "tailorix/apktool_interface.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/workers.h"
#include "win32/win32.h"

using namespace tailorix;

namespace {

// The finish wait, in milliseconds, of both the 7-Zip and the signing runs. runProgram scales it
// and stops a program that is still running when it ends.
constexpr int kOutsideWait = 30000;

void logInfo(const QString &text) {
    Logger::write(text, 0, true);
}

// 7-Zip extracts below the target only: it drops ".." and leading slashes
// from entry names and does not write through links it made.
void extract(const QString &target, const QString &archive) {
    // This joined line is only for the log. The run itself gets its arguments as a list, so a
    // folder name with a space in it stays one argument.
    const QString command = QStringLiteral("7z.exe x -y -o%1 %2").arg(target, archive);
    // "-y" answers 7-Zip's questions in advance, as nobody could answer them here, and "-o" takes
    // its folder with no space between. The run's result isn't handed on, so a caller that must
    // know whether it worked has to look for the extracted files.
    runProgram(QStringLiteral("7z.exe"),
               {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + target, archive},
               kOutsideWait, QStringLiteral("run ") + command);
}

bool replaceSigned(const QString &signedFile, const QString &apk) {
    if (!replaceFileWith(signedFile, apk)) {
        return false;
    }
    // Signed files end in "_sign.apk", so one left behind would be picked up as an application of
    // its own the next time signApks walks the folder. When the replacement fails, the signed file
    // stays.
    QFile::remove(signedFile);
    return true;
}

}  // namespace

// An image without the archive counts as success, since there is nothing to unpack then.
bool UnpackThread::unpackBootAnimation() {
    const QString archive = QStringLiteral("./tmp/level2/system/media/bootanimation.zip");
    const QString target = QStringLiteral("./tmp/level2/system/media/bootanimation");
    if (!QFileInfo::exists(archive)) {
        logInfo(archive + QStringLiteral(" wasn't found"));
        return true;
    }
    // Extraction only adds and overwrites, so without this, files from an earlier unpack that the
    // archive doesn't hold would remain in the folder.
    deleteDirectory(target);
    extract(target, archive);
    return true;
}

bool UnpackThread::unpackApkInfo() {
    QDir level2(QStringLiteral("./tmp/level2/"));
    // The existence test comes first because QDir::mkdir answers false for a folder that is
    // already there. mkdir also creates no parents, so "./tmp/level2" must exist by now.
    if (!level2.exists(QStringLiteral("apk")) && !level2.mkdir(QStringLiteral("apk"))) {
        logInfo(QStringLiteral("Failed to mkdir apk!"));
        return false;
    }
    logInfo(QStringLiteral("Unpack Apk Information"));
    if (unpackSystemApks() != 0) {
        logInfo(QStringLiteral("Failed to unpack ./tmp/level2/system/app/ !"));
        return false;
    }
    return true;
}

// Takes the applications lying directly in system/app, not those in subfolders, and stops with
// false at the first one getApkInfo reports as nonzero.
bool UnpackThread::unpackApkIcons() {
    QDir level2(QStringLiteral("./tmp/level2/"));
    if (!level2.exists(QStringLiteral("appIcon"))) {
        level2.mkdir(QStringLiteral("appIcon"));
        logInfo(QStringLiteral("Create %1").arg(QStringLiteral("./tmp/level2/appIcon/")));
    }
    logInfo(QStringLiteral("Unpack Apks Icon"));
    const QDir apps(QStringLiteral("./tmp/level2/system/app/"));
    for (const QFileInfo &entry : apps.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)) {
        if (entry.suffix() != QLatin1String("apk")) {
            continue;
        }
        const QString name = entry.fileName();
        logInfo(QStringLiteral("Unpack %1 icon").arg(name));
        // getApkInfo takes plain char paths in the local code page. Both byte arrays are named
        // locals so that their constData pointers stay valid through the call.
        const QByteArray apk = win32::toAcp(QStringLiteral("./tmp/level2/system/app/") + name);
        // The name is cut at its last dot, so "Music.v2.apk" gets the folder "appIcon/Music.v2".
        const QByteArray folder =
            win32::toAcp(QStringLiteral("./tmp/level2/appIcon/") + name.left(name.lastIndexOf('.')));
        ApkInfo info{};
        if (getApkInfo(apk.constData(), folder.constData(), &info) != 0) {
            return false;
        }
    }
    return true;
}

// The window hears false when the image has no archive and true once config.xml has been
// extracted. The failing paths return false without emitting, so a caller can't count on a signal
// for each run.
bool UnpackThread::unpackWifiModules() {
    if (!QDir(QStringLiteral("./tmp/level1/")).exists(QStringLiteral("wifi_modules.zip"))) {
        logInfo(QStringLiteral("wifi_modules.zip is not exist! skip it"));
        emit WifiConfigEnable(false);
        return true;
    }
    QDir level2(QStringLiteral("./tmp/level2/"));
    if (!level2.exists(QStringLiteral("wifi_modules")) && !level2.mkpath(QStringLiteral("wifi_modules"))) {
        logInfo(QStringLiteral("Create wifi_modules failed!"));
        return false;
    }
    logInfo(QStringLiteral("Unpack wifi_modules.zip"));
    extract(QStringLiteral("./tmp/level2/wifi_modules/"), QStringLiteral("./tmp/level1/wifi_modules.zip"));
    // The extraction is judged by this file, because extract doesn't report how the run went.
    if (QFileInfo::exists(QStringLiteral("./tmp/level2/wifi_modules/config.xml"))) {
        emit WifiConfigEnable(true);
        return true;
    }
    logInfo(QStringLiteral("Cannot find wifi config file!"));
    return false;
}

bool PackThread::packApks() {
    // A pack in a run of its own has no roots from an unpack yet.
    if (!level2Root[0] && initApkInfo() != 0) {
        logInfo(QStringLiteral("Failed to Pack apks!"));
        return false;
    }
    if (packSystemApks() != 0) {
        logInfo(QStringLiteral("Failed to Pack apks!"));
        return false;
    }
    return true;
}

// Calls itself for each real subfolder. A failed signing ends the loop of its own folder only:
// nothing is returned, so the calling level goes on with its next entry.
void PackThread::signApks(const QString &folder) {
    logInfo(QStringLiteral("Signed apk in %1").arg(folder));
    // The key files are named by absolute path, built from the working folder, which is why
    // enterProgramFolder has to come before this.
    const QString tool = QDir(QStringLiteral(".")).absolutePath();
    const QDir dir(folder);
    // The list is complete before the first signing starts, so the "_sign.apk" files made below
    // don't turn up in this same loop.
    for (const QFileInfo &entry : dir.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)) {
        // A linked folder may lead back up the tree: it is not followed.
        if (entry.isDir() && !entry.isSymLink()) {
            signApks(entry.filePath());
            continue;
        }
        // A linked folder also ends up here and is skipped, as it isn't a file. The suffix
        // comparison is case-sensitive: "A.APK" is left unsigned.
        if (!entry.isFile() || entry.suffix() != QLatin1String("apk")) {
            continue;
        }
        const QString a = entry.absolutePath() + '/' + entry.fileName();
        // baseName stops at the first dot, so "Maps.v2.apk" is signed into "Maps_sign.apk".
        // "Maps.v1.apk" would use the same name, which works because replaceSigned removes the
        // file before the next application's turn.
        const QString b = entry.absolutePath() + '/' + entry.baseName();
        const QString key = entry.fileName() == QLatin1String("GoogleBackupTransport.apk")
                                ? QStringLiteral("platform")
                                : QStringLiteral("releasekey");
        const QString pem = QStringLiteral("%1/security/%2.x509.pem").arg(tool, key);
        const QString pk8 = QStringLiteral("%1/security/%2.pk8").arg(tool, key);
        const QString signedFile = b + QStringLiteral("_sign.apk");
        runProgram(QStringLiteral("signapk.exe"), {pem, pk8, a, signedFile}, kOutsideWait,
                   QStringLiteral("signapk.exe \"%1\" \"%2\" \"%3\" \"%4\"").arg(pem, pk8, a, signedFile));
        // The output file is the sign of success here; the exit code isn't looked at.
        if (!QFileInfo::exists(signedFile)) {
            logInfo(QStringLiteral("%1 not generate!").arg(signedFile));
            return;
        }
        if (!replaceSigned(signedFile, a)) {
            logInfo(QStringLiteral("%1 not generate!").arg(signedFile));
            return;
        }
    }
}

namespace tailorix {

void registerApkWorkerOperations() {
    registerWorkerOperation(
        QStringLiteral("unpackBootAnimation"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.unpack.unpackBootAnimation()}; });
    registerWorkerOperation(
        QStringLiteral("unpackApkInfo"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.unpack.unpackApkInfo()}; });
    registerWorkerOperation(
        QStringLiteral("unpackApkIcons"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.unpack.unpackApkIcons()}; });
    registerWorkerOperation(
        QStringLiteral("unpackWifiModules"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.unpack.unpackWifiModules()}; });
    registerWorkerOperation(
        QStringLiteral("packApks"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.pack.packApks()}; });
    // The count of exactly one is what lets the lambda read args[0] without a check. signApks
    // returns nothing, so the answer is a single JSON null.
    registerWorkerOperation(QStringLiteral("signApks"), 1, 1, QStringLiteral("FOLDER"),
                            [](WorkerObjects &w, const QStringList &args) {
                                w.pack.signApks(args[0]);
                                return QJsonArray{QJsonValue()};
                            });
}

}  // namespace tailorix
