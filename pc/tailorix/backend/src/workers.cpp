#include "tailorix/workers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QMutexLocker>

#include <map>

#include "tailorix/fileutils.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"

namespace tailorix {

std::atomic<qint64> PartitionSizes::systemMB{0};
std::atomic<qint64> PartitionSizes::vendorMB{0};

bool WindowValues::packMediaPartition() const {
    QMutexLocker hold(&lock_);
    return media_;
}
bool WindowValues::packDataPartition() const {
    QMutexLocker hold(&lock_);
    return data_;
}
bool WindowValues::bootPartitionReplaced() const {
    QMutexLocker hold(&lock_);
    return bootReplaced_;
}
QString WindowValues::dataPartitionSize() const {
    QMutexLocker hold(&lock_);
    return dataSize_;
}
void WindowValues::setPackMediaPartition(bool value) {
    QMutexLocker hold(&lock_);
    media_ = value;
}
void WindowValues::setPackDataPartition(bool value) {
    QMutexLocker hold(&lock_);
    data_ = value;
}
void WindowValues::setBootPartitionReplaced(bool value) {
    QMutexLocker hold(&lock_);
    bootReplaced_ = value;
}
void WindowValues::setDataPartitionSize(const QString &value) {
    QMutexLocker hold(&lock_);
    dataSize_ = value;
}

namespace {

const QString kImageCfg = QStringLiteral("./tmp/level1/image.cfg");
constexpr int kPackerWait = 360000;

// Steps that other parts of the tool provide; until then each says so.
void notBuilt(const char *name) {
    Logger::write(QStringLiteral("not built: %1").arg(QLatin1String(name)), 0, true);
}

QString packerPath() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("CvxImagePack.exe"));
}

bool existsInTool(const QString &path) {
    const QString host = toolPath(path);
    return !host.isEmpty() && QFileInfo::exists(host);
}

}  // namespace

int initApkInfo() {
    notBuilt("initApkInfo");
    return 0;
}

QByteArray getMediaLabel() {
    notBuilt("getMediaLabel");
    return {};
}

}  // namespace tailorix

using namespace tailorix;

UnpackThread::UnpackThread() : QThread(nullptr) {}

void UnpackThread::message(const char *text) {
    emit SendUnpackMessage(QCoreApplication::translate("UnpackThread", text));
}

void UnpackThread::error(const QString &text) {
    Logger::write(text, 0, true);
    emit SendErrorMessage(text);
}

void UnpackThread::run() {
    const QString image = QString::fromUtf8(szImagePath);
    message("Delete former image file");
    clearDirectoryFiles(QStringLiteral("./tmp/level1/"));
    removeDirectoryTree(QStringLiteral("./tmp/"));

    message("Creat new directory ");
    QDir current(QDir::currentPath());
    if (!current.exists(QStringLiteral("tmp"))) {
        if (current.mkdir(QStringLiteral("tmp"))) {
            Logger::write(QStringLiteral("Create tmp/"), 0, true);
        }
    }
    QDir tmp(current);
    if (!tmp.cd(QStringLiteral("tmp"))) {
        error(QCoreApplication::translate("UnpackThread", "cd ./tmp failed!"));
        return;
    }
    if (!tmp.exists(QStringLiteral("level1"))) {
        if (!tmp.mkdir(QStringLiteral("level1"))) {
            error(QCoreApplication::translate("UnpackThread", "create tmp/level1 failed!"));
            return;
        }
        Logger::write(QStringLiteral("Create tmp/level1/"), 0, true);
    }
    if (!tmp.exists(QStringLiteral("level2"))) {
        if (!tmp.mkdir(QStringLiteral("level2"))) {
            error(QCoreApplication::translate("UnpackThread", "create ./tmp/level2 failed!"));
            return;
        }
        Logger::write(QStringLiteral("Create tmp/level2"), 0, true);
    }

    Logger::write(QStringLiteral("Unpack %1").arg(image), 0, true);
    message("Unpack images ...");
    if (!unpackImage()) {
        error(QCoreApplication::translate("UnpackThread", "Unpack %1 failed").arg(image));
        return;
    }
    if (iDepth & DEPTH_KEY) {
        const int present = existsInTool(QStringLiteral("./tmp/level1/usb_flow.cvx")) ? 1 : 0;
        emit loadKeyUI(present);
        emit ShowWidgets(3, present);
    }
    if (iDepth & DEPTH_REPLACE_UBOOT) {
        emit ShowWidgets(5, 1);
    }
    if (iDepth <= 31) {
        message("Unpack success!");
        emit UnpackSuccess();
        return;
    }
    if (iDepth & DEPTH_MEDIA) {
        message("Unpack Media image ...");
        emit loadMedia(unpackMediaImage());
        Logger::write(QStringLiteral("Current Path:") + QDir::currentPath(), 0, true);
        emit ShowWidgets(6, 0);
    }
    if (iDepth & DEPTH_DATA) {
        message("Unpack Data image ...");
        emit loadData(unpackDataImage());
        emit ShowWidgets(6, 1);
    }
    if (iDepth & DEPTH_LOGO) {
        message("Unpack logo image ...");
        if (!unpackLogoImage()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack logo.partition failed"));
            return;
        }
        emit loadLogo();
        emit ShowWidgets(7, 1);
    }
    if (iDepth & DEPTH_KERNEL) {
        message("Unpack recovery image ...");
        if (!unpackRecoveryImage()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack recovery.partition failed!"));
            return;
        }
        message("Unpack boot image ...");
        if (!unpackBootImage()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack boot.partition failed"));
            return;
        }
        emit ShowWidgets(8, 0);
    }
    if (iDepth & DEPTH_SYSTEM) {
        message("Unpack vendor image ...");
        if (!unpackVendorImage()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack vendor.partition failed"));
            return;
        }
        emit loadVendorimgValue(static_cast<int>(tailorix::PartitionSizes::vendorMB.load()));
        message("Unpack system image ...");
        if (!unpackSystemImage()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack system.partition failed"));
            return;
        }
        if (tailorix::initApkInfo() != 0) {
            error(QCoreApplication::translate("UnpackThread", "Failed to Init apktool!"));
            return;
        }
        emit loadSystemimgValue(static_cast<int>(tailorix::PartitionSizes::systemMB.load()));
        message("Unpack bootanimation ...");
        if (!unpackBootAnimation()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack bootanimation failed"));
            return;
        }
        emit LoadAnimation();
        emit LoadApks();
        emit ShowWidgets(9, 0);
    }
    if (iDepth & DEPTH_APK) {
        message("Delete old apk directory...");
        deleteDirectory(QStringLiteral("./tmp/level2/apk/"));
        message("Unpack system apk information ...");
        if (!unpackApkInfo()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack system apk failed"));
            return;
        }
        message("Load product infomation ...");
        emit loadDefaultValue();
        emit LoadDefaultWallpaper();
        emit ShowWidgets(10, 0);
    }
    Logger::write(QStringLiteral("Unpack success!"), 0, true);
    message("Unpack success!");
    emit UnpackSuccess();
}

bool UnpackThread::unpackImage() {
    const QStringList args{QStringLiteral("-d"), QString::fromUtf8(szImagePath),
                           QStringLiteral("./tmp/level1/")};
    const tailorix::ProgramRun run = tailorix::runProgram(packerPath(), args, kPackerWait);
    // The output counts up to its first zero byte.
    QByteArray output = run.output;
    const int zero = output.indexOf('\0');
    if (zero >= 0) {
        output.truncate(zero);
    }
    const QString text = QString::fromLocal8Bit(output);
    if (!run.started || !run.finished || text.contains(QLatin1String("[ERR]"))) {
        qDebug().noquote() << "CvxImagePack.exe unpack failed!" << text;
        return false;
    }
    qDebug().noquote() << "CvxImagePack.exe unpack!" << text;
    return true;
}

// The ext4 steps.
int UnpackThread::unpackDataImage() {
    notBuilt("unpackDataImage");
    return 1;
}
bool UnpackThread::unpackVendorImage() {
    notBuilt("unpackVendorImage");
    return true;
}
bool UnpackThread::unpackSystemImage() {
    notBuilt("unpackSystemImage");
    return true;
}
// Boot and recovery.
bool UnpackThread::unpackRecoveryImage() {
    notBuilt("unpackRecoveryImage");
    return true;
}
bool UnpackThread::unpackBootImage() {
    notBuilt("unpackBootImage");
    return true;
}
// Logo and media.
int UnpackThread::unpackMediaImage() {
    notBuilt("unpackMediaImage");
    return 1;
}
bool UnpackThread::unpackLogoImage() {
    notBuilt("unpackLogoImage");
    return true;
}
// Applications and archives.
bool UnpackThread::unpackBootAnimation() {
    notBuilt("unpackBootAnimation");
    return true;
}
bool UnpackThread::unpackApkInfo() {
    notBuilt("unpackApkInfo");
    return true;
}

PackThread::PackThread(const QString &outputPath) : QThread(nullptr), strOutputPath(outputPath) {}

void PackThread::message(const QString &text) {
    emit SendPackMessage(text);
}

void PackThread::error(const QString &text) {
    Logger::write(text, 0, true);
    emit SendErrorMessage(text);
}

#define PACK_TR(text) QCoreApplication::translate("PackThread", text)

void PackThread::run() {
    if (iDepth & DEPTH_APK) {
        message(PACK_TR("Pack system apk ..."));
        if (!packApks()) {
            error(PACK_TR("Fail to pack system apk "));
            return;
        }
    }
    if (iDepth & DEPTH_SYSTEM) {
        if (!copySystemPatch(strPatchDir)) {
            error(PACK_TR("Fail to copy file %1").arg(strPatchDir));
            return;
        }
        if (!strPatchDir.isEmpty()) {
            Logger::write(QStringLiteral("Copy ./tmp/level2/patch/system complete"), 0, true);
        }
        message(PACK_TR("Pack system image..."));
        if (!packSystemImage()) {
            error(PACK_TR("Fail to pack system.partition"));
            return;
        }
        message(PACK_TR("Pack vendor image..."));
        if (!packVendorImage()) {
            error(PACK_TR("Fail to pack vendor.partition"));
            return;
        }
    }
    if (iDepth & DEPTH_MEDIA) {
        if (window && window->packMediaPartition()) {
            Logger::write(QStringLiteral("Pack Media image ..."), 0, true);
            message(PACK_TR("Pack Media image ..."));
            if (!packMediaImage()) {
                error(PACK_TR("Fail to pack Media.partition "));
                return;
            }
            addMediaToImageCfg();
        }
        Logger::write(QStringLiteral("Current Path:") + QDir::currentPath(), 0, true);
    }
    if ((iDepth & DEPTH_DATA) && window && window->packDataPartition()) {
        message(PACK_TR("Pack Data image ..."));
        if (!packDataImage()) {
            error(PACK_TR("Fail to pack Data.partition "));
            return;
        }
        addDataToImageCfg();
    }
    if (iDepth & DEPTH_LOGO) {
        Logger::write(QStringLiteral("Pack logo image "), 0, true);
        message(PACK_TR("Pack logo image..."));
        if (!packLogoImage()) {
            error(PACK_TR("Fail to pack logo.partition"));
            return;
        }
    }
    if (iDepth & DEPTH_KERNEL) {
        Logger::write(QStringLiteral("Pack recovery image "), 0, true);
        message(PACK_TR("Pack recovery image ..."));
        if (!packRecoveryImage()) {
            error(PACK_TR("Fail to pack recovery.partition"));
            return;
        }
        if (!(window && window->bootPartitionReplaced())) {
            Logger::write(QStringLiteral("Pack kernel image "), 0, true);
            message(PACK_TR("Pack boot image ..."));
            if (!packBootImage()) {
                error(PACK_TR("Fail to pack boot.partition"));
                return;
            }
        }
    }
    Logger::write(QStringLiteral("Pack images to the complete image "), 0, true);
    if (packWholeImage(kImageCfg)) {
        Logger::write(QStringLiteral("Pack success!"), 0, true);
        message(PACK_TR("Pack success"));
        emit PackSuccess();
    } else {
        error(PACK_TR("Fail to pack images to complete image"));
    }
}

bool PackThread::packWholeImage(const QString &imageList) {
    message(PACK_TR("Pack images to %1 ...").arg(strOutputPath));
    const QString folder = QStringLiteral("./tmp/level1/");
    Logger::write(QStringLiteral("Pack Whole Image three parameter:"), 0, true);
    Logger::write(imageList + ';' + folder + ';' + strOutputPath + ';', 0, true);
    const QStringList args{QStringLiteral("-r"), imageList, folder, strOutputPath};
    strPackerPath = packerPath();
    const tailorix::ProgramRun run = tailorix::runProgram(strPackerPath, args, kPackerWait);
    const QString text = QString::fromLocal8Bit(run.output);
    // A join that failed must not read as a packed image.
    if (!run.started || !run.finished || run.exitCode != 0 || text.contains(QLatin1String("[ERR]"))) {
        qDebug().noquote() << "CvxImagePack.exe pack failed!" << text;
        return false;
    }
    qDebug().noquote() << "CvxImagePack.exe pack!" << text;
    return true;
}

namespace {

void addPartitionToImageCfg(const QString &file, const QString &subType) {
    const QString item = QStringLiteral("./tmp/level1/") + file;
    if (!existsInTool(item)) {
        return;
    }
    QFile cfg(tailorix::toolPath(kImageCfg));
    if (!cfg.open(QIODevice::ReadWrite)) {
        qDebug().noquote() << "open ./tmp/level1/image.cfg failed";
        return;
    }
    const QByteArray list = cfg.readAll();
    cfg.close();
    if (imageCfgListsItem(list, file)) {
        return;
    }
    Logger::write(QStringLiteral("add %1 to image.cfg").arg(item), 0, true);
    appendImageCfgItem(file, QStringLiteral("PARTITION"), subType);
}

}  // namespace

void PackThread::addMediaToImageCfg() {
    addPartitionToImageCfg(QStringLiteral("media.PARTITION"), QStringLiteral("media"));
}

void PackThread::addDataToImageCfg() {
    addPartitionToImageCfg(QStringLiteral("data.PARTITION"), QStringLiteral("data"));
}

bool PackThread::packApks() {
    notBuilt("packApks");
    return true;
}
bool PackThread::packSystemImage() {
    notBuilt("packSystemImage");
    return true;
}
bool PackThread::packVendorImage() {
    notBuilt("packVendorImage");
    return true;
}
bool PackThread::packDataImage() {
    notBuilt("packDataImage");
    return true;
}
bool PackThread::packMediaImage() {
    notBuilt("packMediaImage");
    return true;
}
bool PackThread::packLogoImage() {
    notBuilt("packLogoImage");
    return true;
}
bool PackThread::packRecoveryImage() {
    notBuilt("packRecoveryImage");
    return true;
}
bool PackThread::packBootImage() {
    notBuilt("packBootImage");
    return true;
}

namespace tailorix {

namespace {

struct OperationEntry {
    int minArgs;
    int maxArgs;
    QString usage;
    WorkerOperation operation;
};

std::map<QString, OperationEntry> &operations() {
    static std::map<QString, OperationEntry> table;
    return table;
}

}  // namespace

void registerWorkerOperation(const QString &name, int minArgs, int maxArgs, const QString &usage,
                             WorkerOperation operation) {
    operations()[name] = OperationEntry{minArgs, maxArgs, usage, std::move(operation)};
}

const WorkerOperation *findWorkerOperation(const QString &name, int argCount, QString &error) {
    const auto it = operations().find(name);
    if (it == operations().end()) {
        error = QStringLiteral("unknown operation %1").arg(name);
        return nullptr;
    }
    if (argCount < it->second.minArgs || argCount > it->second.maxArgs) {
        error = QStringLiteral("usage: op %1 %2").arg(name, it->second.usage);
        return nullptr;
    }
    return &it->second.operation;
}

void registerWorkerOperations() {
    registerWorkerOperation(QStringLiteral("unpackImage"), 1, 1, QStringLiteral("IMAGE"),
                            [](WorkerObjects &w, const QStringList &args) {
                                w.unpack.szImagePath = args[0].toUtf8();
                                return QJsonArray{w.unpack.unpackImage()};
                            });
    registerWorkerOperation(QStringLiteral("packWholeImage"), 2, 2, QStringLiteral("LIST OUTPUT"),
                            [](WorkerObjects &w, const QStringList &args) {
                                w.pack.strOutputPath = args[1];
                                return QJsonArray{w.pack.packWholeImage(args[0]), w.pack.strPackerPath};
                            });
    registerWorkerOperation(QStringLiteral("addMediaToImageCfg"), 0, 0, QString(),
                            [](WorkerObjects &w, const QStringList &) {
                                w.pack.addMediaToImageCfg();
                                return QJsonArray{QJsonValue()};
                            });
    registerWorkerOperation(QStringLiteral("addDataToImageCfg"), 0, 0, QString(),
                            [](WorkerObjects &w, const QStringList &) {
                                w.pack.addDataToImageCfg();
                                return QJsonArray{QJsonValue()};
                            });
    registerWorkerOperation(QStringLiteral("partitionSizes"), 0, 0, QString(),
                            [](WorkerObjects &, const QStringList &) {
                                return QJsonArray{static_cast<double>(PartitionSizes::systemMB.load()),
                                                  static_cast<double>(PartitionSizes::vendorMB.load())};
                            });
}

}  // namespace tailorix
