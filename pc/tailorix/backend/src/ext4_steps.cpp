// The ext4 partitions of the workers: unpack expands a sparse level-1 item
// into a raw image in level 2, extracts its tree into the partition's folder
// and deletes the raw image; pack has Cvx_make_ext4fs.exe rebuild the sparse
// item from the folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tailorix/ext4.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/sparse.h"
#include "tailorix/workers.h"

namespace tailorix {

// A byte count, where the other sizes are kept in megabytes, because packCusConfigImage hands it
// to the maker without a unit. It stays 0 until unpackExt4Volume stores the size of a raw
// cus_config image.
std::atomic<qint64> PartitionSizes::cusConfigBytes{0};

}  // namespace tailorix

using namespace tailorix;

namespace {

// Both prefixes are in the tool's own path form and need toolPath before any host file call. The
// closing slash matters, since file names are appended directly.
const QString kLevel1 = QStringLiteral("./tmp/level1/");
const QString kLevel2 = QStringLiteral("./tmp/level2/");
const QString kMakeExt4 = QStringLiteral("Cvx_make_ext4fs.exe");

void logInfo(const QString &text) {
    Logger::write(text, 0, true);
}

// An unresolvable path counts as absent. So does a link whose target is gone, because
// QFileInfo::exists follows links.
bool existsInTool(const QString &path) {
    const QString host = toolPath(path);
    return !host.isEmpty() && QFileInfo::exists(host);
}

// A missing file also gives 0, so a 0 in the size lines of the log can mean that no item was
// written.
qint64 toolFileSize(const QString &path) {
    const QString host = toolPath(path);
    return host.isEmpty() ? 0 : QFileInfo(host).size();
}

// The result of the removal is dropped: callers go on whether or not the file was there.
void removeToolFile(const QString &path) {
    const QString host = toolPath(path);
    if (!host.isEmpty()) {
        QFile::remove(host);
    }
}

// The expander and the reader take the tool's paths as Latin-1 text.
bool expandSparse(const QString &item, const QString &raw) {
    // The arrays are named locals because open receives bare pointers into them; a temporary would
    // be gone after the open call, before expand runs.
    const QByteArray in = item.toLatin1();
    const QByteArray out = raw.toLatin1();
    SparseImageExpander expander;
    expander.open(in.constData(), out.constData(), nullptr, nullptr);
    const bool ok = expander.expand();
    expander.close();
    if (!ok) {
        removeToolFile(raw);  // a half-written raw image is of no use to anyone
    }
    return ok;
}

// What the reader reports goes to its own log; its result is not looked at.
void extractTree(const QString &raw, const QString &folder) {
    const QByteArray image = raw.toLatin1();
    const QByteArray into = folder.toLatin1();
    ShowProcess progress;
    // The extractor's log is opened before init and closed only after extract, so that whatever
    // either reports has an open log to go to.
    extLogOpen();
    ExtImageExtractor extractor;
    extractor.init();
    extractor.extract(image.constData(), into.constData(), &progress);
    extLogClose();
    extractor.release();
}

// The level-2 folder of a partition, made when missing. False when it could
// not be made.
bool makeLevel2Folder(const QString &name, bool &created) {
    QDir level2(toolPath(kLevel2));
    created = false;
    if (level2.exists(name)) {
        return true;
    }
    // mkdir makes only the last path level, so ./tmp/level2 itself must already exist or this
    // fails.
    if (!level2.mkdir(name)) {
        return false;
    }
    // Tells the caller to log a creation; a folder that was already there returns true with this
    // flag false.
    created = true;
    return true;
}

// Integer division drops the remainder: 268435456 bytes give 256, while 1048575 bytes give 0.
qint64 megabytes(qint64 bytes) {
    return bytes / 1048576;
}

}  // namespace

// The system and vendor unpacks differ only in their names.
struct tailorix::Ext4Partition {
    const char *folder;         // below ./tmp/level2/
    const char *item;           // the level-1 item
    const char *existenceName;  // what the existence check looks for
    const char *raw;            // the raw intermediate below ./tmp/level2/
    const char *title;
    const char *deleteMessage;
    const char *expandMessage;
};

// Shared first half of unpackExt4Partition and mergeSystemImage. On true the raw image lies in
// level 2 and belongs to the caller, which may delete it or go on using it. On false the caller
// must stop, since there is no raw image to read.
bool UnpackThread::expandPartition(const Ext4Partition &p) {
    const QString folder = QLatin1String(p.folder);
    bool created = false;
    if (!makeLevel2Folder(folder, created)) {
        error(QCoreApplication::translate("UnpackThread", "create ./tmp failed!"));
        return false;
    }
    if (created) {
        logInfo(QStringLiteral("Create ./tmp/level2/%1/").arg(folder));
    }
    logInfo(QLatin1String(p.title));
    const QString level2Folder = kLevel2 + folder + QLatin1Char('/');
    if (existsInTool(level2Folder)) {
        message(p.deleteMessage);
        deleteDirectory(level2Folder);
        logInfo(QStringLiteral("Delete ") + level2Folder);
    }
    const QString existence = QLatin1String(p.existenceName);
    if (!existsInTool(kLevel1 + existence)) {
        logInfo(QStringLiteral("./tmp/level1/%1 is not exist!").arg(existence));
        return false;
    }
    message(p.expandMessage);
    logInfo(QStringLiteral("image Convert to ext4 form"));
    // expandSparse has already removed a half-written raw image when it returns false, so nothing
    // needs cleaning up here.
    if (!expandSparse(kLevel1 + QLatin1String(p.item), kLevel2 + QLatin1String(p.raw))) {
        error(QCoreApplication::translate("UnpackThread", "image Convert to ext4 form failed!"));
        return false;
    }
    logInfo(QStringLiteral("ext4 form Convert to file"));
    message("Unpack ext4 to directory ...");
    return true;
}

namespace {

// QT_TRANSLATE_NOOP only marks the text for the translation tools and leaves a plain literal,
// which a constant table can hold. The context must stay "UnpackThread" to match the lookups made
// at run time.
const Ext4Partition kSystem{"system",
                            "system.PARTITION",
                            "system.partition",
                            "ext4",
                            "Unpack system image",
                            QT_TRANSLATE_NOOP("UnpackThread", "Delete former system file ..."),
                            QT_TRANSLATE_NOOP("UnpackThread", "Unpack system image to ext4 ...")};
const Ext4Partition kVendor{"vendor",
                            "vendor.PARTITION",
                            "vendor.partition",
                            "ext4vendor",
                            "Unpack vendor image",
                            QT_TRANSLATE_NOOP("UnpackThread", "Delete former vendor file ..."),
                            QT_TRANSLATE_NOOP("UnpackThread", "Unpack system vendor to ext4 ...")};

}  // namespace

// sizeMB is written only after a successful expansion; a failed one leaves the earlier value in
// place. A problem during extraction does not change the answer, because extractTree returns
// nothing.
bool UnpackThread::unpackExt4Partition(const Ext4Partition &p, std::atomic<qint64> &sizeMB) {
    if (!expandPartition(p)) {
        return false;
    }
    const QString raw = kLevel2 + QLatin1String(p.raw);
    extractTree(raw, kLevel2 + QLatin1String(p.folder));
    // The size has to be read before the raw image is removed below; afterwards toolFileSize would
    // give 0.
    sizeMB = megabytes(toolFileSize(raw));
    logInfo(QStringLiteral("Delete ") + raw);
    removeToolFile(raw);
    return true;
}

bool UnpackThread::unpackSystemImage() {
    return unpackExt4Partition(kSystem, PartitionSizes::systemMB);
}

bool UnpackThread::unpackVendorImage() {
    // The vendor partition is optional: without an item this is a success with nothing done, and
    // vendorMB keeps its value. The system unpack has no such way out and fails on a missing item.
    if (!existsInTool(kLevel1 + QStringLiteral("vendor.PARTITION"))) {
        return true;
    }
    return unpackExt4Partition(kVendor, PartitionSizes::vendorMB);
}

// Builds ./tmp/level2/systmp by joining the expanded system image and two further files that must
// already lie in level 2. Unlike unpackExt4Partition it extracts no tree and leaves the raw image
// in place. Any failure returns false at once, and a partly written systmp can remain.
bool UnpackThread::mergeSystemImage() {
    if (!expandPartition(kSystem)) {
        return false;
    }
    QFile merged(toolPath(kLevel2 + QStringLiteral("systmp")));
    if (!merged.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // The order of the names is the byte order of the merged file: the image first, then the
    // table, then the hash data. Each part is read into memory whole, so the image's full size is
    // needed as free memory.
    for (const char *part : {"ext4", "table.merge.bin", "system.img.raw.hash"}) {
        QFile in(toolPath(kLevel2 + QLatin1String(part)));
        if (!in.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray bytes = in.readAll();
        // readAll has no error result of its own; a read that breaks off shows only as fewer bytes
        // than the file holds. A short write is caught the same way.
        if (bytes.size() != in.size() || merged.write(bytes) != bytes.size()) {
            return false;
        }
    }
    // write may only have filled QFile's buffer. Flushing here lets a full disk show up in the
    // result, whereas the close in the destructor could not report it.
    return merged.flush();
}

// Data and cus_config answer 0 (extracted), 1 (no item) or 2 (failed).
struct tailorix::Ext4Volume {
    // The text fields point to string literals, so the two constant tables own nothing and can be
    // passed by reference freely.
    const char *folder;
    const char *item;
    const char *raw;
    const char *title;
    const char *deleteMessage;
    const char *expandMessage;
    const char *extractMessage;
    // Chooses how extractMessage is sent: through message() when true, or emitted unchanged as
    // Latin-1 text when false.
    bool extractTranslated;
    bool releaseFolder;  // the window lets go of the folder first
    bool recordsSize;    // the raw image's byte count is kept for the pack
};

namespace {

// The three closing flags are, in order, extractTranslated, releaseFolder and recordsSize. They
// are positional, so a new field in the struct must be added at the same place in both tables.
const Ext4Volume kData{"data",
                       "data.PARTITION",
                       "Dataext4",
                       "Unpack data image",
                       QT_TRANSLATE_NOOP("UnpackThread", "Delete former data file ..."),
                       QT_TRANSLATE_NOOP("UnpackThread", "Unpack data image to DataExt4 ..."),
                       QT_TRANSLATE_NOOP("UnpackThread", "Unpack DataExt4 to directory ..."),
                       true,
                       true,
                       false};
const Ext4Volume kCusConfig{"cus_config",
                            "cus_config.PARTITION",
                            "Cusext4",
                            "Unpack cus_config image",
                            QT_TRANSLATE_NOOP("UnpackThread", "Delete former cus_config file ..."),
                            QT_TRANSLATE_NOOP("UnpackThread", "Unpack data image to Cusext4 ..."),
                            "Unpack Cusext4 to directory ...",
                            false,
                            false,
                            true};

}  // namespace

int UnpackThread::unpackExt4Volume(const Ext4Volume &v) {
    const QString item = kLevel1 + QLatin1String(v.item);
    // Tested before anything is touched, so a missing item answers 1 and leaves the former level-2
    // folder as it was.
    if (!existsInTool(item)) {
        return 1;
    }
    logInfo(QLatin1String(v.title));
    const QString folder = QLatin1String(v.folder);
    const QString level2Folder = kLevel2 + folder + QLatin1Char('/');
    if (existsInTool(level2Folder)) {
        message(v.deleteMessage);
        if (v.releaseFolder) {
            // Has to come before the deletion, while the folder still exists.
            emit loadData(1);
        }
        deleteDirectory(level2Folder);
        logInfo(QStringLiteral("Delete ") + level2Folder);
    }
    bool created = false;
    // Runs after the deletion, so the extractor normally finds a fresh, empty folder. If the old
    // one could not be removed, makeLevel2Folder still succeeds but sets created to false, and no
    // creation is logged.
    if (!makeLevel2Folder(folder, created)) {
        logInfo(QStringLiteral("Create %1 failed!").arg(kLevel2 + folder));
        return 2;
    }
    if (created) {
        logInfo(QStringLiteral("Create %1%2").arg(kLevel2, folder));
    }
    message(v.expandMessage);
    const QString raw = kLevel2 + QLatin1String(v.raw);
    if (!expandSparse(item, raw)) {
        error(QCoreApplication::translate("UnpackThread", "image Convert to ext4 form failed!"));
        return 2;
    }
    if (v.extractTranslated) {
        message(v.extractMessage);
    } else {
        emit SendUnpackMessage(QString::fromLatin1(v.extractMessage));
    }
    extractTree(raw, kLevel2 + folder);
    if (v.recordsSize) {
        // Taken while the raw image still exists. The data volume skips this because packDataImage
        // gets its size from the window instead.
        PartitionSizes::cusConfigBytes = toolFileSize(raw);
        removeToolFile(raw);
        logInfo(QStringLiteral("Delete ") + raw);
    } else {
        logInfo(QStringLiteral("Delete ") + raw);
        removeToolFile(raw);
    }
    return 0;
}

int UnpackThread::unpackDataImage() {
    return unpackExt4Volume(kData);
}

int UnpackThread::unpackCusConfigImage() {
    return unpackExt4Volume(kCusConfig);
}

// The pack steps. Each starts the image maker with one command line; a step
// fails when the maker is missing, does not finish in time or reports an
// error, so that no stale or missing item is packed as a success.
bool PackThread::runMakeExt4(const QString &size, const QString &mount, const QString &item,
                             const QString &folder, int wait, const QString &logPrefix,
                             const QString &returnLog) {
    // The command as one text, for the log. It repeats the argument list given to runProgram, so a
    // changed option must be changed in both. For the system step it reads: Cvx_make_ext4fs.exe -l
    // 1024m -s -a system ./tmp/level1/system.PARTITION ./tmp/level2/system/.
    const QString command =
        QStringLiteral("%1 -l %2 -s -a %3 %4 %5").arg(kMakeExt4, size, mount, kLevel1 + item, folder);
    const ProgramRun run = runProgram(kMakeExt4,
                                      {QStringLiteral("-l"), size, QStringLiteral("-s"), QStringLiteral("-a"),
                                       mount, kLevel1 + item, folder},
                                      wait, logPrefix + command);
    // This line reports only whether the run finished. A maker that ends with exit code 1 is
    // logged as "true" here and still makes the step fail below.
    logInfo(returnLog.arg(run.finished ? QStringLiteral("true") : QStringLiteral("false")));
    const bool ok = run.started && run.finished && run.exitCode == 0;
    if (!ok) {
        // Prefers the error output and falls back to the normal output when the former is blank,
        // so the log line carries a reason where the maker gave one.
        const QByteArray why = run.errors.trimmed().isEmpty() ? run.output.trimmed() : run.errors.trimmed();
        logInfo(QStringLiteral("%1 failed (exit %2): %3")
                    .arg(kMakeExt4, QString::number(run.exitCode), QString::fromLocal8Bit(why)));
    }
    return ok;
}

bool PackThread::makeExt4Present() {
    // Looks in the current folder only; a maker found elsewhere, such as on the search path, does
    // not count.
    if (!QFileInfo::exists(QDir::current().filePath(kMakeExt4))) {
        logInfo(QStringLiteral("Cvx_make_ext4fs.exe wasn't found!"));
        return false;
    }
    return true;
}

bool PackThread::packSystemImage() {
    if (!makeExt4Present()) {
        return false;
    }
    // 0 stands for an unknown size. The fallback is stored in the member, so it also holds for
    // later calls on this object.
    if (iSystemSizeMB == 0) {
        iSystemSizeMB = 1024;
    }
    logInfo(QStringLiteral("Pack Sytem size: %1m").arg(iSystemSizeMB));
    const bool ok = runMakeExt4(QStringLiteral("%1m").arg(iSystemSizeMB), QStringLiteral("system"),
                                QStringLiteral("system.PARTITION"), QStringLiteral("./tmp/level2/system/"),
                                300000, QString(), QStringLiteral("pack system return %1"));
    // Logged after a failed run too, so the size can be that of an item left from before; only ok
    // tells whether the step worked.
    logInfo(QStringLiteral("system.partition size: %1")
                .arg(toolFileSize(kLevel1 + QStringLiteral("system.PARTITION"))));
    return ok;
}

bool PackThread::packVendorImage() {
    if (!makeExt4Present()) {
        return false;
    }
    // Counterpart of the optional item in unpackVendorImage: without a level-2 vendor folder there
    // is nothing to build and the step succeeds. The maker is checked first, so its absence fails
    // the step even then.
    if (!QDir(toolPath(kLevel2)).exists(QStringLiteral("vendor"))) {
        return true;
    }
    if (iVendorSizeMB == 0) {
        iVendorSizeMB = 256;
    }
    logInfo(QStringLiteral("Pack System size: %1m").arg(iVendorSizeMB));
    // The vendor image is made with the mount point "system" too.
    const bool ok = runMakeExt4(QStringLiteral("%1m").arg(iVendorSizeMB), QStringLiteral("system"),
                                QStringLiteral("vendor.PARTITION"), QStringLiteral("./tmp/level2/vendor/"),
                                30000, QString(), QStringLiteral("pack vendor return %1"));
    logInfo(QStringLiteral("vendor.partition size: %1")
                .arg(toolFileSize(kLevel1 + QStringLiteral("vendor.PARTITION"))));
    return ok;
}

bool PackThread::packDataImage() {
    if (!makeExt4Present()) {
        return false;
    }
    const QString sizeText = window ? window->dataPartitionSize() : QString();
    const qint64 mb = static_cast<qint64>(sizeText.toDouble() * 1024);
    return runMakeExt4(QStringLiteral("%1m").arg(mb), QStringLiteral("data"),
                       QStringLiteral("data.PARTITION"), QStringLiteral("./tmp/level2/data/"), 600000,
                       QStringLiteral("run "), QStringLiteral("Pack data.partition return %1"));
}

bool PackThread::packCusConfigImage() {
    if (!makeExt4Present()) {
        return false;
    }
    // Passed without the "m" suffix because this is the exact byte count stored by the unpack,
    // which therefore has to run earlier in the same process.
    return runMakeExt4(QString::number(PartitionSizes::cusConfigBytes.load()), QStringLiteral("data"),
                       QStringLiteral("cus_config.PARTITION"), QStringLiteral("./tmp/level2/cus_config/"),
                       300000, QStringLiteral("run "), QStringLiteral("Pack cus_config.partition return %1"));
}

namespace tailorix {

void registerExt4WorkerOperations() {
    registerWorkerOperation(
        QStringLiteral("unpackDataImage"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.unpack.unpackDataImage()}; });
    registerWorkerOperation(QStringLiteral("unpackCusConfigImage"), 0, 0, QString(),
                            [](WorkerObjects &w, const QStringList &) {
                                // Elements of a braced list are evaluated from left to right, so
                                // the unpack has finished before the byte count is read. The count
                                // goes out as a double, which is exact up to 2^53.
                                return QJsonArray{w.unpack.unpackCusConfigImage(),
                                                  static_cast<double>(PartitionSizes::cusConfigBytes.load())};
                            });
    registerWorkerOperation(
        QStringLiteral("mergeSystemImage"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.unpack.mergeSystemImage()}; });
    registerWorkerOperation(
        QStringLiteral("packCusConfigImage"), 0, 0, QString(),
        [](WorkerObjects &w, const QStringList &) { return QJsonArray{w.pack.packCusConfigImage()}; });
}

}  // namespace tailorix
