// The image area of the Product Info page and its two logo pages: the logos of
// the unpacked image shown, and replaced by a picture converted to the BMP
// forms the logo partition holds.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include "bmp_file.h"
#include "cvxuitool.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"

// The startup logo file in use. showBootupLogo sets it from the screen resolution and
// handleStartupLogo writes to it, so a replacement lands in the file that was last looked up for
// display.
QString bootupLogoPath = QStringLiteral("./tmp/level2/logo_res/bootup");

namespace {

const QString kLevel2 = QStringLiteral("./tmp/level2/");
const QString kLogoFolder = QStringLiteral("./tmp/level2/logo_res");
const QString kPowerOn = QStringLiteral("./tmp/level2/logo_res/poweron");
const QString kBootup = QStringLiteral("./tmp/level2/logo_res/bootup");

bool toolFileExists(const QString &path) {
    const QString host = tailorix::toolPath(path);
    return !host.isEmpty() && QFileInfo(host).isFile();
}

// A BMP as such, else one with the 56-byte info header.
QImage readLogo(const QString &path) {
    // The format is named because the logo files carry no extension. If both readers fail the
    // image stays null, which the callers test.
    QImage image(tailorix::toolPath(path), "BMP");
    if (image.isNull()) {
        loadBmpV3(image, path);
    }
    return image;
}

// Any picture by its content, with the 56-byte BMP as the fallback.
QImage readPicture(const QString &path) {
    QImage image(path);
    if (image.isNull()) {
        loadBmpV3(image, path);
    }
    return image;
}

// The logo folder exists and is usable; only logged when it is not.
bool prepareLogoFolder() {
    // mkdir creates a single level, so a missing level2 folder is not made up for here.
    QDir level2(tailorix::toolPath(kLevel2));
    if (!level2.exists(QStringLiteral("logo_res"))) {
        level2.mkdir(QStringLiteral("logo_res"));
        Logger::write(QStringLiteral("Create %1logo_res").arg(kLevel2));
    }
    const QString host = tailorix::toolPath(kLogoFolder);
    // Catches a failed mkdir, whose result is not looked at, and also a plain file called
    // logo_res, which exists() accepts.
    if (host.isEmpty() || !QFileInfo(host).isDir()) {
        Logger::write(QStringLiteral("cd  %1 failed!").arg(kLogoFolder));
        return false;
    }
    return true;
}

// Fits the picture into the label's present size without distortion: 1280x720 in a 400x300 view
// becomes 400x225. Nothing here scales it again if the label is resized later.
void showScaled(QLabel *view, const QImage &image) {
    view->setPixmap(
        QPixmap::fromImage(image).scaled(view->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
}

}  // namespace

// Follows the selected page: 0 is the wallpaper, 1 the power-on logo, 2 the startup logo and 3 the
// boot animation. handleImageBtn switches on the same numbers, so a change of page order must be
// made in both.
void CvxUITool::handleImageConfigIndexChanged(int iIndex) {
    ui.imageBtn->setText(iIndex == 0 ? tr("Set") : tr("Open"));
    if (iIndex == 3) {
        animation.start();
    } else {
        // Leaving page 3 stops the player, so the animation does not run on behind another page.
        animation.stop();
    }
}

void CvxUITool::handleImageBtn() {
    switch (ui.imageConfig->currentIndex()) {
        case 0:
            handleDefaultWallpaperPic();
            break;
        case 1:
            handlePowerOnLogo();
            break;
        case 2:
            handleStartupLogo();
            break;
        case 3:
            replaceBootAnimation();
            break;
        default:
            break;
    }
}

// The three loads are independent: a missing or invalid logo does not keep the next one from being
// shown.
void CvxUITool::handleloadLogo() {
    Logger::write(QStringLiteral("Load PowerOnLogo"));
    showPowerOnLogo();
    Logger::write(QStringLiteral("Load BootupLogo"));
    showBootupLogo();
    Logger::write(QStringLiteral("Load DefaultWallpaper"));
    LoadDefaultWallpaperPath();
}

bool CvxUITool::showPowerOnLogo() {
    // Cleared first, so a missing or unreadable file leaves an empty view and not the previous
    // logo. A missing file is just logged, while an invalid one also opens an error box.
    ui.logoView->clear();
    if (!toolFileExists(kPowerOn)) {
        Logger::write(QStringLiteral("Unable to find the power-on logo!"));
        return false;
    }
    const QImage image = readLogo(kPowerOn);
    if (image.isNull()) {
        logCritical(this, tr("Error"), tr("The power-on logo is invalid!"));
        return false;
    }
    showScaled(ui.logoView, image);
    return true;
}

QString chooseBootupLogoPath(bool resolutionKnown, int width, int height) {
    // The shorter side makes orientation irrelevant: 1920x1080 and 1080x1920 both give 1080 and
    // pick bootup_1080. 1280x720 picks bootup_720, and 1024x600 or an unknown resolution picks
    // plain bootup.
    const int side = resolutionKnown ? qMin(width, height) : 0;
    QString path = side >= 1080  ? QStringLiteral("./tmp/level2/logo_res/bootup_1080")
                   : side >= 720 ? QStringLiteral("./tmp/level2/logo_res/bootup_720")
                                 : kBootup;
    // The fallback goes straight to plain bootup: a 1080 screen without bootup_1080 does not try
    // bootup_720.
    if (!toolFileExists(path)) {
        path = kBootup;
    }
    return path;
}

bool CvxUITool::showBootupLogo() {
    ui.BootuplogoView->clear();
    int width = 0;
    int height = 0;
    const bool known = tailorix::getScreenResolution(width, height);
    // Chosen again on each call, since another unpacked image may have a different resolution or
    // set of files. It is stored even when the file is missing, so a replacement can create it.
    bootupLogoPath = chooseBootupLogoPath(known, width, height);
    if (!toolFileExists(bootupLogoPath)) {
        Logger::write(QStringLiteral("Unable to find the startup logo!"));
        return false;
    }
    const QImage image = readLogo(bootupLogoPath);
    if (image.isNull()) {
        // logCritical writes the text to the log as well.
        logCritical(this, tr("Error"), tr("The Startup logo is invalid!"));
        return false;
    }
    showScaled(ui.BootuplogoView, image);
    return true;
}

void CvxUITool::handlePowerOnLogo() {
    const QString file = tailorix::getOpenFileName(this, tr("Open logo image file"), QStringLiteral("./"),
                                                   tr("Image Files (*.jpg *.png *.bmp)"));
    // The folder is prepared after a file has been picked, so a cancelled dialog creates nothing.
    if (file.isEmpty() || !prepareLogoFolder()) {
        return;
    }
    const QImage image = readPicture(file);
    if (image.isNull()) {
        logCritical(this, tr("Error"), tr("Unable to load the input image to RGB16!"));
        return;
    }
    // The power-on logo is always converted to 16 bits, unlike the startup logo, where the user
    // picks the depth.
    const QImage rgb16 = image.convertToFormat(QImage::Format_RGB16);
    if (rgb16.isNull()) {
        logCritical(this, tr("Error"), tr("Unable to convert the input image to RGB16!"));
        return;
    }
    saveBmp16(this, kPowerOn, rgb16);
    // Reads the logo back from disk, so the view shows the stored file and not the picture in
    // memory.
    showPowerOnLogo();
}

// Replaces the startup logo, as a 16-bit BMP on Yes and a 24-bit one on No. The target is
// bootupLogoPath, so showBootupLogo should have run for the current image first; before that it is
// plain bootup.
void CvxUITool::handleStartupLogo() {
    const QString file = tailorix::getOpenFileName(this, tr("Open image file"), QStringLiteral("./"),
                                                   tr("Image Files (*.jpg *.png *.bmp)"));
    if (file.isEmpty()) {
        qDebug("file name is empty");
        return;
    }
    if (!prepareLogoFolder()) {
        return;
    }
    const QImage image = readPicture(file);
    if (image.isNull()) {
        logCritical(this, tr("Error"), tr("The pictures you load is not right! please check the picture!"));
        return;
    }
    const QMessageBox::StandardButton answer = logInformation(
        this, tr("Info"),
        tr("Do you want to convert to RGB16 format? choose \"yes\" will convert to RGB16, choose \"no\" will "
           "convert to RGB24"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    bool written = false;
    if (answer == QMessageBox::Yes) {
        const QImage rgb16 =
            image.format() == QImage::Format_RGB16 ? image : image.convertToFormat(QImage::Format_RGB16);
        if (rgb16.isNull()) {
            logCritical(this, tr("Error"), tr("Unable to convert the input image to RGB16!"));
            return;
        }
        written = saveBmp16(this, bootupLogoPath, rgb16);
    } else if (answer == QMessageBox::No) {
        // RGB32 keeps eight bits per colour and has no alpha channel, so transparency in a PNG is
        // not carried into the 24-bit file.
        const QImage rgb32 =
            image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
        if (rgb32.isNull()) {
            logCritical(this, tr("Error"), tr("Unable to convert the input image to RGB24!"));
            return;
        }
        written = saveBmp24(this, bootupLogoPath, rgb32);
    } else {
        // Cancel ends here with the old logo file untouched.
        return;
    }
    if (written) {
        // Looks the path up again as well as redrawing, so bootupLogoPath and the view stay in
        // step after a write.
        showBootupLogo();
    } else {
        logCritical(this, tr("Error"), tr("Write Image file failed!"));
    }
}
