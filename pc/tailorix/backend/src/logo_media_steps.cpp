// The logo and media items of the workers, converted by the outside
// libraries that the tool loads by file name from its own folder:
// res_pack.dll (logo resources, kept loaded once loaded) and mkfatimg.dll
// (the FAT media partition, unloaded after each step).
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include "tailorix/apktool_interface.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/workers.h"

using namespace tailorix;

namespace {

const QString kLogoItem = QStringLiteral("./tmp/level1/logo.PARTITION");
const QString kLogoFolder = QStringLiteral("./tmp/level2/logo_res");
const QString kMediaItem = QStringLiteral("./tmp/level1/media.PARTITION");

using ResImgUnpack = int (*)(const char *, const char *, int);
using ResImgPack = int (*)(const char *, const char *);
using FatExtractImage = int (*)(const char *, const char *);
using FatMakeImage = int (*)(const char *, const char *, const char *, const char *, int);
using FatGetPartitionSize = long long (*)(const char *);

void logInfo(const QString &text) {
    Logger::write(text, 0, true);
}

// An empty result of toolPath counts as a missing file.
bool existsInTool(const QString &path) {
    const QString host = toolPath(path);
    return !host.isEmpty() && QFileInfo::exists(host);
}

// An absolute path, so the library is found whatever the current folder is.
QString libraryPath(const char *name) {
    return QDir(programFolder()).absoluteFilePath(QLatin1String(name));
}

// Once loaded, the logo library stays for the life of the program.
QLibrary &resPack() {
    // Allocated and never deleted, so no destructor runs for it at exit.
    static QLibrary *library = new QLibrary(libraryPath("res_pack.dll"));
    return *library;
}

// Loads the library at the first call that needs it, and tries again on later calls if that
// failed. The result is null when either the library or the symbol is missing, so callers test one
// pointer for both. The cast trusts Function to match the real signature.
template <typename Function>
Function resolveResPack(const char *name) {
    QLibrary &library = resPack();
    if (!library.isLoaded() && !library.load()) {
        return nullptr;
    }
    return reinterpret_cast<Function>(library.resolve(name));
}

// The media library for one step: unloaded, and the remembered folder made
// current again, however the step ends.
class MediaLibrary {
public:
    // Notes the current folder before anything is loaded; load is a separate call so that its
    // failure can be reported.
    MediaLibrary() : library_(libraryPath("mkfatimg.dll")), folder_(QDir::currentPath()) {}
    // Function pointers from resolve are invalid after this, so they must not outlive the object.
    // The early returns of the media steps rely on this destructor for their clean-up.
    ~MediaLibrary() {
        if (library_.isLoaded()) {
            library_.unload();
        }
        QDir::setCurrent(folder_);
    }
    bool load() { return library_.load(); }
    template <typename Function>
    Function resolve(const char *name) {
        return reinterpret_cast<Function>(library_.resolve(name));
    }
    const QString &rememberedFolder() const { return folder_; }

private:
    QLibrary library_;
    QString folder_;
};

// Returned by value: a pointer from constData on the temporary lasts until the end of the full
// expression, which covers a call that takes it as an argument.
QByteArray hostBytes(const QString &toolRelative) {
    return QFile::encodeName(toolPath(toolRelative));
}

}  // namespace

// A missing logo item counts as success, because not every input has one. False means that the
// folder, the library or the conversion failed.
bool UnpackThread::unpackLogoImage() {
    logInfo(QStringLiteral("Unpack Logo image"));
    if (!existsInTool(kLogoItem)) {
        logInfo(QStringLiteral("%1 is not exists, not unpack %2").arg(kLogoItem, kLogoItem));
        return true;
    }
    QDir level2(toolPath(QStringLiteral("./tmp/level2/")));
    if (!level2.exists(QStringLiteral("logo_res"))) {
        level2.mkdir(QStringLiteral("logo_res"));
        logInfo(QStringLiteral("Create %1logo_res").arg(QStringLiteral("./tmp/level2/")));
        // The result of mkdir is not looked at; entering the folder is the test. A copy is moved,
        // so level2 itself stays where it was.
        QDir entered(level2);
        if (!entered.cd(QStringLiteral("logo_res"))) {
            logInfo(QStringLiteral("cd  %1 failed!").arg(kLogoFolder));
            return false;
        }
    }
    const auto unpack = resolveResPack<ResImgUnpack>("res_img_unpack");
    if (!unpack) {
        return false;
    }
    // The library reports success as 0.
    if (unpack(hostBytes(kLogoItem).constData(), hostBytes(kLogoFolder).constData(), 1) != 0) {
        logInfo(QStringLiteral("Failed to unpack logo.partition!"));
        return false;
    }
    return true;
}

// The reverse of unpackLogoImage: it writes logo.PARTITION from logo_res. Without that folder
// there is nothing to pack, and the step succeeds.
bool PackThread::packLogoImage() {
    if (!existsInTool(kLogoFolder)) {
        logInfo(QStringLiteral("%1 wasn't found, not pack").arg(kLogoFolder));
        return true;
    }
    const auto pack = resolveResPack<ResImgPack>("res_img_pack");
    if (!pack) {
        return false;
    }
    if (pack(hostBytes(kLogoFolder).constData(), hostBytes(kLogoItem).constData()) != 0) {
        logInfo(QStringLiteral("Failed to pack logo.partition!"));
        return false;
    }
    return true;
}

// Returns 0 when the image was unpacked, 1 when there is no media item and 2 when a step failed,
// so the caller can tell a skipped step from a broken one.
int UnpackThread::unpackMediaImage() {
    if (!existsInTool(kMediaItem)) {
        logInfo(QStringLiteral("%1 is not exists, not unpack").arg(kMediaItem));
        return 1;
    }
    QDir level2(toolPath(QStringLiteral("./tmp/level2/")));
    if (!level2.exists(QStringLiteral("media"))) {
        if (!level2.mkdir(QStringLiteral("media"))) {
            logInfo(QStringLiteral("Create %1 failed!").arg(QStringLiteral("./tmp/level2/media/")));
            return 2;
        }
        logInfo(QStringLiteral("Create %1media").arg(QStringLiteral("./tmp/level2/")));
    }
    // Created after the folder work and destroyed on every return below, which unloads the library
    // and restores the current folder.
    MediaLibrary library;
    if (!library.load()) {
        logInfo(QStringLiteral("Load mkfatimg.dll failed!"));
        return 2;
    }
    const auto extract = library.resolve<FatExtractImage>("fat_extract_image");
    if (!extract) {
        logInfo(QStringLiteral("Cannot load fat_extract_image!"));
        return 2;
    }
    // The folder shown is the one noted when the library object was made, not whatever is current
    // at this moment.
    logInfo(QStringLiteral("Unpack %1 to directory %2/tmp/level2/media")
                .arg(kMediaItem, library.rememberedFolder()));
    const QByteArray item = hostBytes(kMediaItem);
    const QByteArray folder = hostBytes(QStringLiteral("./tmp/level2/media/"));
    if (extract(item.constData(), folder.constData()) != 0) {
        logInfo(QStringLiteral("Unpack media.img failed!"));
        return 2;
    }
    return 0;
}

// Builds media.PARTITION from the media folder. Both functions are resolved before any packing, so
// a library that lacks one of them leaves the item untouched.
bool PackThread::packMediaImage() {
    MediaLibrary library;
    if (!library.load()) {
        logInfo(QStringLiteral("Load mkfatimg.dll failed!"));
        return false;
    }
    // strMediaSize times 1024, cut to a whole number: "1.5" gives "1536m" and "0.3" gives "307m",
    // from 307.2. Text that is not a number reads as 0 and gives "0m".
    const QString size = QStringLiteral("%1m").arg(static_cast<qint64>(strMediaSize.toDouble() * 1024));
    const auto make = library.resolve<FatMakeImage>("fat_make_image");
    const auto partitionSize = library.resolve<FatGetPartitionSize>("fat_get_partition_size");
    if (!make || !partitionSize) {
        logInfo(QStringLiteral("Cannot load fat_make_image!"));
        return false;
    }
    logInfo(QStringLiteral("Pack media.img size: %1").arg(size));
    // Empty without the property, or before a system unpack set the roots.
    const QByteArray label = getMediaLabel().value_or(QByteArray());
    logInfo(QStringLiteral("Pack Disk name %1").arg(QString::fromLocal8Bit(label)));
    const QByteArray folder = hostBytes(QStringLiteral("./tmp/level2/media/"));
    const QByteArray item = hostBytes(kMediaItem);
    // size.toLatin1() is a temporary that lives until the call returns, so its pointer is valid
    // for the whole of it.
    if (make(folder.constData(), size.toLatin1().constData(), item.constData(), label.constData(), 0) != 0) {
        logInfo(QStringLiteral("Pack media.partition failed!"));
        return false;
    }
    // Asked of the finished file, so the logged figure is the library's answer for the result and
    // not the size requested above.
    logInfo(QStringLiteral("media.partition size, %1").arg(partitionSize(item.constData())));
    return true;
}
