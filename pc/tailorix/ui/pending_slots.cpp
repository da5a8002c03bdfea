// The window's slots whose pages are built in their own files later; each
// one logs that it is not built yet, so a test or a user sees it was reached.
#include "cvxuitool.h"
#include "tailorix/logger.h"

namespace {

void notBuilt(const char *name) {
    Logger::write(QStringLiteral("not built: %1").arg(QLatin1String(name)), 0, true);
}

}  // namespace

void CvxUITool::handlExtractSetting() {
    notBuilt("handlExtractSetting");
}

void CvxUITool::handlImportSetting() {
    notBuilt("handlImportSetting");
}

void CvxUITool::handleExtractDeviceSettingBtn() {
    notBuilt("handleExtractDeviceSettingBtn");
}
