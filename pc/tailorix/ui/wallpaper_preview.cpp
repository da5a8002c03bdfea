// The default wallpaper on the Product Info page's picture area, and the
// wallpaper dialog opened from it.
#include <QImage>
#include <QPixmap>

#include "cvxuitool.h"
#include "dialogs/edit_wallpaper_dialog.h"
#include "tailorix/logger.h"
#include "win32/win32.h"

namespace {

void showScaledIn(QLabel *view, const QImage &image) {
    view->setPixmap(image.isNull() ? QPixmap()
                                   : QPixmap::fromImage(image).scaled(view->size(), Qt::KeepAspectRatio,
                                                                      Qt::FastTransformation));
}

}  // namespace

bool CvxUITool::LoadDefaultWallpaperPath() {
    const QString path = win32::fromAcp(tailorix::getDefaultWallpaperPath());
    if (path.isEmpty()) {
        Logger::write(QStringLiteral("Not find default Wallpaper"), 0, true);
        ui.bgView->clear();
        return false;
    }
    // A file that is missing or not a picture shows as nothing.
    showScaledIn(ui.bgView, QImage(path));
    return true;
}

void CvxUITool::handleDefaultWallpaperPic() {
    EditWallpaperDialog dialog;
    dialog.loadWallpapers();
    connect(&dialog, &EditWallpaperDialog::ChangeDefWallpaper, this,
            &CvxUITool::handleChangeDefaultWaterpaper);
    dialog.run();
}

void CvxUITool::handleChangeDefaultWaterpaper() {
    const QString path = win32::fromAcp(tailorix::getDefaultWallpaperPath());
    const QImage image(path);
    if (image.isNull()) {
        logCritical(this, tr("Error"), tr("Cannot load %1").arg(path));
        return;
    }
    showScaledIn(ui.bgView, image);
}
