// The window's slots whose pages are built in their own files later; each
// one logs that it is not built yet, so a test or a user sees it was reached.
#include "cvxuitool.h"
#include "tailorix/logger.h"

namespace {

void notBuilt(const char *name) {
    Logger::write(QStringLiteral("not built: %1").arg(QLatin1String(name)), 0, true);
}

}  // namespace

void CvxUITool::handleChangeDefaultWaterpaper() {
    notBuilt("handleChangeDefaultWaterpaper");
}

void CvxUITool::handleSystemImgValue(int iSystemSize) {
    Q_UNUSED(iSystemSize);
    notBuilt("handleSystemImgValue");
}

void CvxUITool::handleVendorImgValue(int iVendorSize) {
    Q_UNUSED(iVendorSize);
    notBuilt("handleVendorImgValue");
}

void CvxUITool::handleDefaultValue() {
    notBuilt("handleDefaultValue");
}

void CvxUITool::handleTableViewBrower(QModelIndex index) {
    Q_UNUSED(index);
    notBuilt("handleTableViewBrower");
}

void CvxUITool::handleBookmarkDoubleClicked(QModelIndex index) {
    Q_UNUSED(index);
    notBuilt("handleBookmarkDoubleClicked");
}

void CvxUITool::handleDesktopDoubleClicked(QModelIndex index) {
    Q_UNUSED(index);
    notBuilt("handleDesktopDoubleClicked");
}

void CvxUITool::handleBookmarkAddBtn() {
    notBuilt("handleBookmarkAddBtn");
}

void CvxUITool::handleBookmarkDelBtn() {
    notBuilt("handleBookmarkDelBtn");
}

void CvxUITool::handleDestopAddBtn() {
    notBuilt("handleDestopAddBtn");
}

void CvxUITool::handleDestopDelBtn() {
    notBuilt("handleDestopDelBtn");
}

void CvxUITool::handleFontSizeChanged(int index) {
    Q_UNUSED(index);
    notBuilt("handleFontSizeChanged");
}

void CvxUITool::handleLanguage(QString text) {
    Q_UNUSED(text);
    notBuilt("handleLanguage");
}

void CvxUITool::handleTimeZone(QString text) {
    Q_UNUSED(text);
    notBuilt("handleTimeZone");
}

void CvxUITool::handleScreenTimeout(QString text) {
    Q_UNUSED(text);
    notBuilt("handleScreenTimeout");
}

void CvxUITool::handleTimeFormat(QString text) {
    Q_UNUSED(text);
    notBuilt("handleTimeFormat");
}

void CvxUITool::handleBrightnessEdit() {
    notBuilt("handleBrightnessEdit");
}

void CvxUITool::handleHomePageEdit() {
    notBuilt("handleHomePageEdit");
}

void CvxUITool::handleInputMethodCom() {
    notBuilt("handleInputMethodCom");
}

void CvxUITool::handleDiskEdit() {
    notBuilt("handleDiskEdit");
}

bool CvxUITool::LoadDefaultWallpaperPath() {
    notBuilt("LoadDefaultWallpaperPath");
    return false;
}

void CvxUITool::handleSetVendor() {
    notBuilt("handleSetVendor");
}

void CvxUITool::handleProductEdit() {
    notBuilt("handleProductEdit");
}

void CvxUITool::handleModelEdit() {
    notBuilt("handleModelEdit");
}

void CvxUITool::handleDefaultWallpaperPic() {
    notBuilt("handleDefaultWallpaperPic");
}

void CvxUITool::handlExtractSetting() {
    notBuilt("handlExtractSetting");
}

void CvxUITool::handlImportSetting() {
    notBuilt("handlImportSetting");
}

void CvxUITool::handleExtractDeviceSettingBtn() {
    notBuilt("handleExtractDeviceSettingBtn");
}

bool CvxUITool::saveLauncherAndBookmarkEdits() {
    notBuilt("saveLauncherAndBookmarkEdits");
    return true;
}

void CvxUITool::initSettingChoices() {
    notBuilt("initSettingChoices");
}
