/*
 * Two worker threads take a device image apart below ./tmp and join it again, driven by the bits
 * of iDepth. On the way in, the packer program fills level1 and the steps selected by the bits
 * open partitions from there into level2; on the way out, the chosen parts are built back into
 * level1 before image.cfg and that folder are joined into the output file. A step whose failure is
 * fatal reports it and leaves run(), so the success signal comes at the end or not at all. Choices
 * made in the window reach the pack thread through mutex-guarded values. A table of named
 * operations allows some of the same steps to be called singly, without run().
 */
#include "tailorix/workers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QMutexLocker>

#include <map>

#include "tailorix/apktool_interface.h"
#include "tailorix/bootimg.h"
#include "tailorix/fileutils.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"

namespace tailorix {

// Atomics, so a size can be read without a lock. The unpack thread narrows each value to int when
// it passes it on in a signal, and the partitionSizes operation reports both; each is 0 until
// something stores a size.
std::atomic<qint64> PartitionSizes::systemMB{0};
std::atomic<qint64> PartitionSizes::vendorMB{0};

// Each accessor holds lock_ for its own field alone, so two calls in a row are not one snapshot.
// PackThread::run() asks for a flag when it reaches the step concerned, which means that a change
// made during packing still counts for the later steps.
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
// Returns by value: the copy is made while the lock is still held, so the caller never holds a
// reference to a string that a setter may be changing.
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

// Written relative to the tool's working folder. It goes through toolPath() before a QFile is
// opened on it, while the packer program receives it unchanged.
const QString kImageCfg = QStringLiteral("./tmp/level1/image.cfg");
// Limit for one run of the image packer, twelve times the one for the small boot tools. A run that
// does not finish counts as a failure in both unpackImage() and packWholeImage().
constexpr int kPackerWait = 360000;

// The packer is looked for beside the application's executable, not in the current folder, which
// is where ./tmp lives.
QString packerPath() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("CvxImagePack.exe"));
}

// A path for which toolPath() gives an empty string counts as absent.
bool existsInTool(const QString &path) {
    const QString host = toolPath(path);
    return !host.isEmpty() && QFileInfo::exists(host);
}

// The boot and the recovery image differ only in their names.
struct BootImageItem {
    const char *folder;  // below ./tmp/level2/
    const char *item;    // in ./tmp/level1/
    const char *title;   // the first log line of the unpack
    bool logItemFirst;   // the unpack names the item before its test too
    const char *kernel;  // the builder's arguments, as the tool writes them
    const char *ramdisk;
    // packBootImageItem() chooses between this path and defaultDtb by its dtImage argument, but
    // drops both when neither ./tmp/tarsk.dtb nor ./tmp/dt.img exists.
    const char *dtImage;     // second stage with the dt.img flag
    const char *defaultDtb;  // second stage without it
    const char *output;
    const char *noDtbLog;   // agv[6] when no device tree is found
    const char *imageName;  // "recovery.img" or "boot.img" in messages
    const char *newImage;   // the builder's output below the level-2 folder
};

// The values are matched to the fields by position, and nearly all are plain strings, so a swapped
// pair would still compile. Keep the order of the struct when a field is added or moved.
const BootImageItem kRecoveryImage{"recovery",
                                   "recovery.partition",
                                   "Unpack recovery image",
                                   true,
                                   ".\\tmp\\level2\\recovery\\uImage",
                                   ".\\tmp\\level2\\recovery\\ramdisk.cpio.gz",
                                   ".\\tmp\\dt.img",
                                   ".\\tmp\\level1\\tarsk.dtb",
                                   ".\\tmp\\level2\\recovery\\recovery_new.img",
                                   "",
                                   "recovery.img",
                                   "recovery_new.img"};
const BootImageItem kBootImage{"kernel",
                               "boot.partition",
                               "Unpack boot image",
                               false,
                               "tmp\\level2\\kernel\\uImage",
                               "tmp\\level2\\kernel\\ramdisk.cpio.gz",
                               "tmp\\dt.img",
                               "tmp\\tarsk.dtb",
                               "tmp\\level2\\kernel\\boot_new.img",
                               "0",
                               "boot.img",
                               "boot_new.img"};

// Limit for gzip, cpio and dtc-tool runs.
constexpr int kBootToolWait = 30000;

void logInfo(const QString &text) {
    Logger::write(text, 0, true);
}

// The ramdisk's names come from the image: nothing may land outside initrd/.
bool ramdiskIsSafe(const QString &ramdisk) {
    // Lists the archive's entries without extracting them. An archive that can't be opened or
    // parsed is refused just like one with a bad entry name; a missing archive is let through.
    QFile archive(tailorix::toolPath(ramdisk));
    if (!archive.exists()) {
        return true;  // gzip made nothing; cpio will find nothing either
    }
    QList<tailorix::CpioEntry> entries;
    QString why;
    if (!archive.open(QIODevice::ReadOnly) || !tailorix::readCpioEntries(archive, entries, why)) {
        // isOpen() tells the two failures apart: if open() failed, the file's own error text is
        // logged, otherwise the reason that readCpioEntries() put into why.
        logInfo(QStringLiteral("unsafe ramdisk: %1").arg(archive.isOpen() ? why : archive.errorString()));
        return false;
    }
    // An empty result stands for no objection to the list.
    const QByteArray unsafe = tailorix::firstUnsafeCpioEntry(entries);
    if (!unsafe.isEmpty()) {
        logInfo(QStringLiteral("unsafe ramdisk entry %1").arg(QString::fromLocal8Bit(unsafe)));
        return false;
    }
    return true;
}

// For the boot image the data goes from boot.partition through unpackbootimg() to ramdisk.img, is
// copied to ramdisk.gz, becomes ramdisk after gzip, and ends as files in initrd/. The result is
// false for a missing item, a folder that can't be made or entered, a failed copy or a refused
// ramdisk. What gzip and cpio report doesn't enter into it.
bool unpackBootImageItem(const BootImageItem &b) {
    const QString folder = QLatin1String(b.folder);
    const QString item = QLatin1String(b.item);
    const QString level2 = QStringLiteral("./tmp/level2/") + folder;
    logInfo(QLatin1String(b.title));
    // For recovery the line "unpack recovery.partition" can therefore appear twice, here and again
    // after the existence test; for boot it appears only after the test.
    if (b.logItemFirst) {
        logInfo(QStringLiteral("unpack ") + item);
    }
    // mkdir() makes one level only, so ./tmp/level2 has to be there already; UnpackThread::run()
    // creates it. A failure isn't handled at this point but shows up at dir.cd() below.
    QDir top(tailorix::toolPath(QStringLiteral("./tmp/level2/")));
    if (!top.exists(folder) && top.mkdir(folder)) {
        logInfo(QStringLiteral("Create ") + level2);
    }
    if (!existsInTool(QStringLiteral("./tmp/level1/") + item)) {
        logInfo(QStringLiteral("./tmp/level1/%1 is not exist!").arg(item));
        return false;
    }
    logInfo(QStringLiteral("unpack ") + item);
    const QByteArray image = win32::toAcp(QStringLiteral(".\\tmp\\level1\\") + item);
    const QByteArray into = win32::toAcp(QStringLiteral(".\\tmp\\level2\\") + folder);
    tailorix::unpackbootimg(image.constData(), into.constData());
    QDir dir(top);
    // Succeeds only if the folder exists, which also catches a mkdir() that failed above. From
    // here on dir is the item's own folder, and initrd is tested and made relative to it.
    if (!dir.cd(folder)) {
        logInfo(QStringLiteral("Can not cd %1!").arg(folder));
        return false;
    }
    // gzip -d derives its output name by dropping the .gz suffix and removes its input, so it gets
    // a renamed copy and ramdisk.img stays. QFile::copy() never overwrites: a ramdisk.gz left
    // behind by an earlier run ends the step here.
    if (!QFile::copy(tailorix::toolPath(level2 + QStringLiteral("/ramdisk.img")),
                     tailorix::toolPath(level2 + QStringLiteral("/ramdisk.gz")))) {
        logInfo(QStringLiteral("Can not copy ramdisk.img!"));
        return false;
    }
    logInfo(QStringLiteral("gzip ramdisk.gz"));
    tailorix::runProgram(QStringLiteral("gzip.exe"),
                         {QStringLiteral("-d"),
                          tailorix::toolPath(QStringLiteral(".\\tmp\\level2\\%1\\ramdisk.gz").arg(folder))},
                         kBootToolWait);
    if (!dir.exists(QStringLiteral("initrd"))) {
        if (!dir.mkdir(QStringLiteral("initrd"))) {
            logInfo(QStringLiteral("Can not create %1/initrd").arg(level2));
            return false;
        }
        logInfo(QStringLiteral("Create %1/initrd").arg(level2));
    }
    // Has to come before cpio starts, because cpio writes entries out as it reads them and a bad
    // name would be noticed too late.
    if (!ramdiskIsSafe(level2 + QStringLiteral("/ramdisk"))) {
        return false;
    }
    logInfo(QStringLiteral("cpio ramdisk"));
    // cpio works in initrd/; the tool's own working folder stays.
    tailorix::runProgram(QStringLiteral("cpio.exe"),
                         {QStringLiteral("-i"), QStringLiteral("--no-absolute-filenames"),
                          QStringLiteral("-F"), QStringLiteral("../ramdisk")},
                         kBootToolWait, {}, kBootToolWait,
                         tailorix::toolPath(level2 + QStringLiteral("/initrd")));
    return true;
}

// The way back: initrd/ becomes ramdisk.cpio, gzip turns that into ramdisk.cpio.gz, mkbootimg()
// joins it with the kernel into the new image, and this replaces the item in ./tmp/level1/, where
// the whole-image packer picks it up. dtImage chooses the second-stage file.
bool packBootImageItem(const BootImageItem &b, bool dtImage) {
    const QString folder = QLatin1String(b.folder);
    const QString level2 = QStringLiteral("./tmp/level2/") + folder;
    logInfo(QStringLiteral("mk ramdisk"));
    // fsArgs below stores bare pointers into these two arrays, so they must stay alive and
    // unchanged until makeRamdiskCpio() has returned.
    const QByteArray cpio = win32::toAcp(level2 + QStringLiteral("/ramdisk.cpio"));
    const QByteArray initrd = win32::toAcp(level2 + QStringLiteral("/initrd"));
    // Laid out like a main() argument list: the count of 2 leaves out the closing null pointer.
    const char *fsArgs[] = {cpio.constData(), initrd.constData(), nullptr};
    if (tailorix::makeRamdiskCpio(2, fsArgs) != 0) {
        logInfo(QStringLiteral("Can not mk ramdisk fs!"));
        return false;
    }
    const QString packed = tailorix::toolPath(level2 + QStringLiteral("/ramdisk.cpio.gz"));
    // gzip does not replace an existing output file unless told to. Without this removal, an
    // archive from an earlier pack could stay in place and end up in the new image.
    if (QFileInfo::exists(packed)) {
        QFile::remove(packed);
    }
    logInfo(QStringLiteral("gzip ramdisk.cpio"));
    tailorix::runProgram(QStringLiteral("gzip.exe"),
                         {QStringLiteral("-9"),
                          tailorix::toolPath(QStringLiteral(".\\tmp\\level2\\%1\\ramdisk.cpio").arg(folder))},
                         kBootToolWait);

    QByteArray secondOption("--second");
    // With dtImage false and ./tmp/tarsk.dtb present, the boot image gets "--second
    // tmp\tarsk.dtb"; with dtImage true it gets "--second tmp\dt.img".
    QByteArray second(dtImage ? b.dtImage : b.defaultDtb);
    // One of the two files is enough to keep the choice made above. If both are absent, the
    // kernel.dtb below the item's level-2 folder takes its place, and if that is missing too, the
    // option is blanked.
    if (!existsInTool(QStringLiteral("./tmp/tarsk.dtb")) && !existsInTool(QStringLiteral("./tmp/dt.img"))) {
        const QString unpacked = QStringLiteral(".\\tmp\\level2\\%1\\kernel.dtb").arg(folder);
        if (existsInTool(unpacked)) {
            second = win32::toAcp(unpacked);
            logInfo(QStringLiteral("agv[6]: \"%1\"").arg(unpacked));
        } else {
            // The builder passes over the empty pair; the count stays.
            secondOption.clear();
            second.clear();
            logInfo(QStringLiteral("agv[6]: \"%1\"").arg(QLatin1String(b.noDtbLog)));
        }
    }
    // Thirteen arguments plus the closing null pointer; the count passed to mkbootimg() must
    // follow any change here. Index 6 is the second-stage path, the one the log lines call agv[6].
    // The array points into secondOption and second, so neither may be modified after this line.
    const char *args[] = {
        "mkbootimg",        "--kernel", b.kernel, "--ramdisk", b.ramdisk, secondOption.constData(),
        second.constData(), "--output", b.output, "--base",    "0x0",     "--kernel_offset",
        "0x1080000",        nullptr};
    logInfo(QStringLiteral("generate %1").arg(QLatin1String(b.imageName)));
    if (tailorix::mkbootimg(13, args) != 0) {
        logInfo(QStringLiteral("Can not generate new %1!").arg(QLatin1String(b.imageName)));
        return false;
    }
    // The old item is removed because QFile::copy() won't overwrite it. This happens only after
    // mkbootimg() has reported success, so a failed build leaves the previous partition file in
    // level1.
    const QString item = tailorix::toolPath(QStringLiteral("./tmp/level1/") + QLatin1String(b.item));
    if (QFileInfo::exists(item)) {
        QFile::remove(item);
    }
    if (!QFile::copy(tailorix::toolPath(level2 + QLatin1Char('/') + QLatin1String(b.newImage)), item)) {
        logInfo(QStringLiteral("Can not copy new %1!").arg(QLatin1String(b.imageName)));
        return false;
    }
    return true;
}

}  // namespace

}  // namespace tailorix

using namespace tailorix;

// There is no parent object, so Qt won't delete the thread; whoever creates it has to.
UnpackThread::UnpackThread() : QThread(nullptr) {}

// Takes the untranslated source text and looks it up here, unlike the pack thread's message(),
// which expects finished text. Nothing is written to the log.
void UnpackThread::message(const char *text) {
    emit SendUnpackMessage(QCoreApplication::translate("UnpackThread", text));
}

// Logs and signals the failure but doesn't stop the thread; the caller has to return by itself.
void UnpackThread::error(const QString &text) {
    Logger::write(text, 0, true);
    emit SendErrorMessage(text);
}

// The order matters: the folders must exist before unpackImage() fills level1, and the partition
// steps work on what it put there. Widgets are shown after the signals that load their content. A
// fatal failure returns early, so that UnpackSuccess is not emitted and the later steps don't run.
void UnpackThread::run() {
    const QString image = QString::fromUtf8(szImagePath);
    message("Delete former image file");
    // Leftovers would otherwise mix with the items of the new image. If the old tree can't be
    // removed completely, the exists() tests below let the run go on in the folders that remain.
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
    // Also the place where a failed mkdir() of tmp is noticed, since that branch reports nothing
    // itself.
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
    // Everything below depends on the items this call puts into level1, so a failure ends the run
    // before any widget is shown.
    if (!unpackImage()) {
        error(QCoreApplication::translate("UnpackThread", "Unpack %1 failed").arg(image));
        return;
    }
    if (iDepth & DEPTH_KEY) {
        // A missing key file is no error: the signals carry 0 instead of 1 and the run goes on.
        const int present = existsInTool(QStringLiteral("./tmp/level1/usb_flow.cvx")) ? 1 : 0;
        emit loadKeyUI(present);
        emit ShowWidgets(3, present);
    }
    if (iDepth & DEPTH_REPLACE_UBOOT) {
        emit ShowWidgets(5, 1);
    }
    // For a value that isn't negative this means that no bit of 32 or above is set: 31 stops here
    // with success, 32 goes on to the partition steps.
    if (iDepth <= 31) {
        message("Unpack success!");
        emit UnpackSuccess();
        return;
    }
    if (iDepth & DEPTH_MEDIA) {
        message("Unpack Media image ...");
        // The outcome is handed to loadMedia() instead of being tested, so a media partition that
        // can't be unpacked doesn't end the run. The data step below works the same way, while the
        // steps after it return on failure.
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
    // One bit covers both recovery and boot. Both have to succeed before the widgets are shown; if
    // recovery fails, boot is not tried.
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
        // Read after unpackVendorImage() has returned, so that a size stored during that step is
        // the one sent. The system size below is read late for the same reason.
        emit loadVendorimgValue(static_cast<int>(tailorix::PartitionSizes::vendorMB.load()));
        message("Unpack system image ...");
        if (!unpackSystemImage()) {
            error(QCoreApplication::translate("UnpackThread", "Unpack system.partition failed"));
            return;
        }
        // Zero means success here, unlike the bool results of the neighbouring steps. The
        // animation and apk signals wait until this call and unpackBootAnimation() have both
        // succeeded.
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
        // The product values and the default wallpaper are announced only once this has succeeded.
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

// Success is judged by the packer having started and finished and by the absence of "[ERR]" in its
// output. Its exit code isn't consulted, whereas packWholeImage() does require 0.
bool UnpackThread::unpackImage() {
    const QStringList args{QStringLiteral("-d"), QString::fromUtf8(szImagePath),
                           QStringLiteral("./tmp/level1/")};
    const tailorix::ProgramRun run = tailorix::runProgram(packerPath(), args, kPackerWait);
    // The output counts up to its first zero byte.
    QByteArray output = run.output;
    // indexOf() gives -1 when there is no zero byte, and the output is then kept whole. For
    // "done", a zero byte and "[ERR]", the cut is made at index 4, so only "done" is tested and
    // the run counts as good.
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

// Boot and recovery.
bool UnpackThread::unpackRecoveryImage() {
    return unpackBootImageItem(kRecoveryImage);
}
bool UnpackThread::unpackBootImage() {
    return unpackBootImageItem(kBootImage);
}

PackThread::PackThread(const QString &outputPath) : QThread(nullptr), strOutputPath(outputPath) {}

// Expects text that is already translated and has its placeholders filled in.
void PackThread::message(const QString &text) {
    emit SendPackMessage(text);
}

void PackThread::error(const QString &text) {
    Logger::write(text, 0, true);
    emit SendErrorMessage(text);
}

// The context string is part of the translation key, and so is a placeholder: PACK_TR("Pack images
// to %1 ...") is looked up first, and arg() fills in the path afterwards.
#define PACK_TR(text) QCoreApplication::translate("PackThread", text)

// Each selected part has to be rebuilt in ./tmp/level1/ before packWholeImage() joins that folder
// at the end. The first failure reports and returns, so no output is made from a half-updated set
// of parts.
void PackThread::run() {
    if (iDepth & DEPTH_APK) {
        message(PACK_TR("Pack system apk ..."));
        if (!packApks()) {
            error(PACK_TR("Fail to pack system apk "));
            return;
        }
    }
    if (iDepth & DEPTH_SYSTEM) {
        // Called before packSystemImage(), and with an empty strPatchDir as well; only the log
        // line further down depends on a folder having been given.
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
        // A null window is allowed: the media and data steps are then skipped, since nobody has
        // asked for them.
        if (window && window->packMediaPartition()) {
            Logger::write(QStringLiteral("Pack Media image ..."), 0, true);
            message(PACK_TR("Pack Media image ..."));
            if (!packMediaImage()) {
                error(PACK_TR("Fail to pack Media.partition "));
                return;
            }
            // Must follow the packing, because the entry is added only if media.PARTITION already
            // exists in level1. The data step keeps the same order.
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
        // With no window the inner test is false, so the boot image is packed. When the window
        // says that boot was replaced, the boot.partition already in level1 is left alone and goes
        // into the output as it is; recovery is packed either way.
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

// Gives the packer the list, the folder of parts and the output path, in that order after -r.
// Whoever calls it must have set strOutputPath first, as the constructor or the packWholeImage
// operation does.
bool PackThread::packWholeImage(const QString &imageList) {
    message(PACK_TR("Pack images to %1 ...").arg(strOutputPath));
    const QString folder = QStringLiteral("./tmp/level1/");
    Logger::write(QStringLiteral("Pack Whole Image three parameter:"), 0, true);
    Logger::write(imageList + ';' + folder + ';' + strOutputPath + ';', 0, true);
    const QStringList args{QStringLiteral("-r"), imageList, folder, strOutputPath};
    // Kept in a member because the packWholeImage operation returns it next to the result.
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

// Lists a packed partition in image.cfg once, so repeated packing adds no second entry. There is
// no result: a missing item, a failed open or an entry that is already there just ends the call,
// and the pack run continues.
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
    // Closed before appendImageCfgItem(), which is given names rather than this open file.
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

bool PackThread::packRecoveryImage() {
    return packBootImageItem(kRecoveryImage, bDtImage);
}
bool PackThread::packBootImage() {
    return packBootImageItem(kBootImage, bDtImage);
}

// Adds tarsk.dtb to image.cfg, then compiles ./tmp/tarsk_target.dts and puts the result into
// level1. If the list already names the file, it returns true at once and neither compiles nor
// copies.
bool PackThread::addDtbToImageCfg() {
    QFile cfg(tailorix::toolPath(kImageCfg));
    // A missing list is not made here: an empty one would lose the image's items.
    if (!cfg.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        Logger::write(QStringLiteral("open ./tmp/level1/image.cfg failed"), 0, true);
        return false;
    }
    const QString text = QString::fromUtf8(cfg.readAll());
    cfg.close();
    // A literal match, so an entry with other spacing or letter case is not recognised by this
    // test.
    if (text.contains(QLatin1String("file=\"tarsk.dtb\""))) {
        return true;
    }
    if (!cfg.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        Logger::write(QStringLiteral("Cannot open ./tmp/level1/image.cfg"), 0, true);
        return false;
    }
    // Reopening starts at position 0 again, so this reads the full list a second time, now as raw
    // bytes that can be edited and written back without a text conversion.
    QByteArray list = cfg.readAll();
    // Gives file="tarsk.dtb" main_type="dtb" sub_type="tarsk". The three values are filled in by
    // one arg() call, so a percent sign in one of them could not be taken for a later placeholder.
    const QByteArray entry =
        QStringLiteral("file=\"%1\" main_type=\"%2\" sub_type=\"%3\"")
            .arg(QStringLiteral("tarsk.dtb"), QStringLiteral("dtb"), QStringLiteral("tarsk"))
            .toUtf8();
    // The call edits list in memory. The two error cases return before anything is written, so
    // image.cfg keeps its content; an entry found to be listed already goes on to the write and
    // the compile just like a new one.
    switch (insertImageCfgItem(list, QStringLiteral("tarsk.dtb"), entry)) {
        case ImageCfgInsert::NoHeader:
            Logger::write(QStringLiteral("Cannot find [LIST_NORMAL]"), 0, true);
            return false;
        case ImageCfgInsert::NoLineEnd:
            Logger::write(QStringLiteral("Cannot find \n"), 0, true);
            return false;
        case ImageCfgInsert::AlreadyListed:
        case ImageCfgInsert::Inserted:
            break;
    }
    Logger::write(QStringLiteral("add tarsk.dtb to image.cfg"), 0, true);
    // readAll() left the position at the end, so without seek(0) the edited list would be appended
    // to the old one. A short write counts as failure, and resize() makes the file end exactly
    // where the new list does.
    if (!cfg.seek(0) || cfg.write(list) != list.size() || !cfg.resize(list.size())) {
        Logger::write(QStringLiteral("Cannot open ./tmp/level1/image.cfg"), 0, true);
        return false;
    }
    // Flushes the list to disk before the compiler is started.
    cfg.close();
    const QStringList args{QStringLiteral("-I"),
                           QStringLiteral("dts"),
                           QStringLiteral("-O"),
                           QStringLiteral("dtb"),
                           QStringLiteral("-o"),
                           tailorix::toolPath(QStringLiteral("./tmp/level2/kernel/tarsk.dtb")),
                           tailorix::toolPath(QStringLiteral("./tmp/tarsk_target.dts"))};
    // Compiles the source into level2/kernel, a folder that the boot unpack creates; the result is
    // then copied to level1, where the packer looks for its parts.
    tailorix::runProgram(QStringLiteral("dtc-tool.exe"), args, kBootToolWait);
    const QString target = tailorix::toolPath(QStringLiteral("./tmp/level1/tarsk.dtb"));
    // QFile::copy() won't overwrite, so the previous file has to go first.
    QFile::remove(target);
    QFile::copy(tailorix::toolPath(QStringLiteral("./tmp/level2/kernel/tarsk.dtb")), target);
    return true;
}

namespace tailorix {

namespace {

// Both argument limits are inclusive. The usage text lists the arguments alone, as the operation's
// name is put in front of it when an error is built.
struct OperationEntry {
    int minArgs;
    int maxArgs;
    QString usage;
    WorkerOperation operation;
};

// Being a function-local static, the table is built on first use and can be filled during start-up
// in whatever order. Only its construction is guarded: callers must not register an operation
// while another thread looks one up.
std::map<QString, OperationEntry> &operations() {
    static std::map<QString, OperationEntry> table;
    return table;
}

}  // namespace

// Registering a name again replaces the earlier entry.
void registerWorkerOperation(const QString &name, int minArgs, int maxArgs, const QString &usage,
                             WorkerOperation operation) {
    operations()[name] = OperationEntry{minArgs, maxArgs, usage, std::move(operation)};
}

// Returns a pointer into the table, which stays valid when other operations are added, since map
// nodes don't move. On failure it returns null and fills error; on success error is left as it
// was. For packWholeImage with one argument the text is "usage: op packWholeImage LIST OUTPUT".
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

// The operations index args without checking, so they may only be called with a count that
// findWorkerOperation() has accepted. They call the workers' methods directly, which means that
// the work is done on the caller's thread and not on the QThread itself. Each one registered here
// answers with a JSON array.
void registerWorkerOperations() {
    registerWorkerOperation(QStringLiteral("unpackImage"), 1, 1, QStringLiteral("IMAGE"),
                            [](WorkerObjects &w, const QStringList &args) {
                                // Stored as UTF-8 because unpackImage() decodes it with
                                // fromUtf8().
                                w.unpack.szImagePath = args[0].toUtf8();
                                return QJsonArray{w.unpack.unpackImage()};
                            });
    registerWorkerOperation(QStringLiteral("packWholeImage"), 2, 2, QStringLiteral("LIST OUTPUT"),
                            [](WorkerObjects &w, const QStringList &args) {
                                w.pack.strOutputPath = args[1];
                                // The elements of a braced list are evaluated from left to right,
                                // so strPackerPath is read after packWholeImage() has set it.
                                // Swapping the two would return the path of the previous call.
                                return QJsonArray{w.pack.packWholeImage(args[0]), w.pack.strPackerPath};
                            });
    registerWorkerOperation(QStringLiteral("addMediaToImageCfg"), 0, 0, QString(),
                            [](WorkerObjects &w, const QStringList &) {
                                w.pack.addMediaToImageCfg();
                                // The method has no result, so the array holds a single JSON null.
                                return QJsonArray{QJsonValue()};
                            });
    registerWorkerOperation(QStringLiteral("addDataToImageCfg"), 0, 0, QString(),
                            [](WorkerObjects &w, const QStringList &) {
                                w.pack.addDataToImageCfg();
                                return QJsonArray{QJsonValue()};
                            });
    registerWorkerOperation(
        QStringLiteral("addDtbToImageCfg"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.pack.addDtbToImageCfg()}; });
    registerWorkerOperation(QStringLiteral("partitionSizes"), 0, 0, QString(),
                            [](WorkerObjects &, const QStringList &) {
                                // System first, then vendor. JSON numbers are doubles, which hold
                                // whole numbers exactly up to 2 to the power of 53.
                                return QJsonArray{static_cast<double>(PartitionSizes::systemMB.load()),
                                                  static_cast<double>(PartitionSizes::vendorMB.load())};
                            });
    // These two groups come last, so if one of them uses a name registered above, its entry wins.
    registerExt4WorkerOperations();
    registerApkWorkerOperations();
}

}  // namespace tailorix
