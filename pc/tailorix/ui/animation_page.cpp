// The Animation page: the preview loaded from the extracted animation, and
// the image's bootanimation.zip replaced by one the user chooses.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "cvxuitool.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/prompts.h"

namespace {

const QString kMedia = QStringLiteral("./tmp/level2/system/media");
const QString kAnimationFolder = QStringLiteral("./tmp/level2/system/media/bootanimation");
const QString kAnimationZip = QStringLiteral("./tmp/level2/system/media/bootanimation.zip");
const QString kStaging = QStringLiteral("./tmp/level2/system/media/.bootanimation.extract");

// An archive entry that would land outside the folder it is extracted into.
bool unsafeEntry(const QString &path, bool link) {
    if (link || path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        (path.size() > 1 && path[1] == QLatin1Char(':'))) {
        return true;
    }
    for (const QString &part : path.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        if (part == QLatin1String("..")) {
            return true;
        }
    }
    return false;
}

// "-x!NAME" for every entry of the zip that must not be extracted; an exclusion
// that matches more than its entry only keeps more out.
QStringList unsafeExclusions(const QString &zip) {
    QStringList out;
    const tailorix::ProgramRun list = tailorix::runProgram(
        QStringLiteral("7z.exe"), {QStringLiteral("l"), QStringLiteral("-slt"), zip}, 30000);
    QString path;
    bool link = false;
    bool inEntries = false;
    auto flush = [&] {
        if (inEntries && !path.isEmpty() && unsafeEntry(path, link)) {
            out << QStringLiteral("-x!") + path;
        }
        path.clear();
        link = false;
    };
    for (const QByteArray &raw : list.output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("----------"))) {
            inEntries = true;
            continue;
        }
        if (line.startsWith(QLatin1String("Path = "))) {
            flush();
            path = line.mid(7);
        } else if (line.startsWith(QLatin1String("Attributes = ")) && line.contains(QLatin1String(" l"))) {
            link = true;
        } else if (line.startsWith(QLatin1String("Symbolic Link = "))) {
            link = true;
        }
    }
    flush();
    return out;
}

// Moves the regular files and folders of `from` into `to`; links and other
// entries stay behind and go with the staging folder.
void moveRegularEntries(const QString &from, const QString &to) {
    QDir().mkpath(to);
    const QDir dir(from);
    for (const QFileInfo &e :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + e.fileName();
        if (e.isSymLink()) {
            continue;
        }
        if (e.isDir()) {
            moveRegularEntries(e.filePath(), target);
        } else if (e.isFile()) {
            QFile::remove(target);
            QFile::rename(e.filePath(), target);
        }
    }
}

}  // namespace

void CvxUITool::LoadAndStartAnimation() {
    Logger::write(QStringLiteral("Load Animation"));
    animation.load();
    if (ui.imageConfig->currentIndex() == 3) {
        Logger::write(QStringLiteral("Start Animation"));
        animation.start();
    }
}

void CvxUITool::replaceBootAnimation() {
    const QString file = tailorix::getOpenFileName(this, tr("Open animation file"), QStringLiteral("./"),
                                                   tr("Animation Files (*.zip)"));
    if (file.isEmpty()) {
        return;
    }
    animation.stop();
    Logger::write(QStringLiteral("src: %1 dst: %2").arg(file, kAnimationZip));
    const QString media = tailorix::toolPath(kMedia);
    if (media.isEmpty()) {
        return;
    }
    QDir().mkpath(media);
    const QString zip = tailorix::toolPath(kAnimationZip);
    QFile::remove(zip);
    QFile::copy(file, zip);
    deleteDirectory(kAnimationFolder);

    // The archive is the user's: it is unpacked into a staging folder with the
    // entries that would climb out left behind, and only plain files and
    // folders move on into the animation folder.
    deleteDirectory(kStaging);
    const QString staging = tailorix::toolPath(kStaging);
    QStringList args = {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + staging, zip};
    args << unsafeExclusions(zip);
    tailorix::runProgram(
        QStringLiteral("7z.exe"), args, 30000,
        QStringLiteral("run ") + QStringLiteral("7z.exe x -y -o%1 %2").arg(kAnimationFolder, kAnimationZip));
    if (QFileInfo(staging).isDir()) {
        moveRegularEntries(staging, media + QStringLiteral("/bootanimation"));
    }
    deleteDirectory(kStaging);

    LoadAndStartAnimation();
    deleteDirectory(kAnimationFolder);
}
