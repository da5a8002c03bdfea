// The Animation page: the preview loaded from the extracted animation, and
// the image's bootanimation.zip replaced by one the user chooses.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "archive_extract.h"
#include "cvxuitool.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"

namespace {

const QString kMedia = QStringLiteral("./tmp/level2/system/media");
const QString kAnimationFolder = QStringLiteral("./tmp/level2/system/media/bootanimation");
const QString kAnimationZip = QStringLiteral("./tmp/level2/system/media/bootanimation.zip");
const QString kStaging = QStringLiteral("./tmp/level2/system/media/.bootanimation.extract");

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

    // The archive is the user's: nothing of it may land outside the media folder.
    extractUserArchive(
        zip, kStaging, kMedia + QStringLiteral("/bootanimation"),
        QStringLiteral("run ") + QStringLiteral("7z.exe x -y -o%1 %2").arg(kAnimationFolder, kAnimationZip));

    LoadAndStartAnimation();
    deleteDirectory(kAnimationFolder);
}
