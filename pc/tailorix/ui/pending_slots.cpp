// The window's slots whose pages are built in their own files later; each
// one logs that it is not built yet, so a test or a user sees it was reached.
#include <QDropEvent>

#include "cvxuitool.h"
#include "tailorix/logger.h"

namespace {

// Answers the window's slots with one log line and no other effect. Each slot passes its own name
// as a literal to `notBuilt`, which formats and writes it; no widget, file or setting is touched
// and no state is kept between calls. The literal is not tied to the method by the compiler, so
// renaming a slot means changing its text too, or the log will name the wrong one.
void notBuilt(const char *name) {
    // The name is put in place of %1, so `DelMediaDir` logs "not built: DelMediaDir".
    // `QLatin1String` suits these names because they are plain ASCII literals.
    Logger::write(QStringLiteral("not built: %1").arg(QLatin1String(name)), 0, true);
}

}  // namespace

void CvxUITool::handleOpenManual() {
    notBuilt("handleOpenManual");
}

void CvxUITool::handleOpenDir() {
    notBuilt("handleOpenDir");
}

// The argument is part of the signature that callers and connections rely on, so it stays although
// its value changes nothing; `Q_UNUSED` keeps the compiler quiet about it.
void CvxUITool::handleLoadMedia(int iRes) {
    Q_UNUSED(iRes);
    notBuilt("handleLoadMedia");
}

void CvxUITool::handleAdvMediaBtn() {
    notBuilt("handleAdvMediaBtn");
}

void CvxUITool::handleAdvDataBtn() {
    notBuilt("handleAdvDataBtn");
}

void CvxUITool::handleBuildpropBtn() {
    notBuilt("handleBuildpropBtn");
}

void CvxUITool::handleApkAddBtn() {
    notBuilt("handleApkAddBtn");
}

void CvxUITool::handleApkDelBtn() {
    notBuilt("handleApkDelBtn");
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

// The name has the on_object_signal form that Qt's `connectSlotsByName` looks for. If the slot is
// bound that way, renaming it or the tree view breaks the connection without a compile error.
void CvxUITool::on_treeView_customContextMenuRequested(QPoint pos) {
    Q_UNUSED(pos);
    notBuilt("on_treeView_customContextMenuRequested");
}

void CvxUITool::AddMediaFile() {
    notBuilt("AddMediaFile");
}

void CvxUITool::AddMediaDir() {
    notBuilt("AddMediaDir");
}

void CvxUITool::DelMediaFile() {
    notBuilt("DelMediaFile");
}

void CvxUITool::DelMediaDir() {
    notBuilt("DelMediaDir");
}

void CvxUITool::Show_contextmenu(QPoint pos) {
    Q_UNUSED(pos);
    notBuilt("Show_contextmenu");
}

void CvxUITool::on_treeViewData_customContextMenuRequested(QPoint pos) {
    Q_UNUSED(pos);
    notBuilt("on_treeViewData_customContextMenuRequested");
}

void CvxUITool::AddDataPartitionFile() {
    notBuilt("AddDataPartitionFile");
}

void CvxUITool::DelDataPartitionFile() {
    notBuilt("DelDataPartitionFile");
}

void CvxUITool::DelDataPartitionDir() {
    notBuilt("DelDataPartitionDir");
}

void CvxUITool::clickCombobox(QString text) {
    Q_UNUSED(text);
    notBuilt("clickCombobox");
}

void CvxUITool::handleInitRc_Btn() {
    notBuilt("handleInitRc_Btn");
}

void CvxUITool::handleInitCorvaneRc_Btn() {
    notBuilt("handleInitCorvaneRc_Btn");
}

void CvxUITool::handleInitCorvaneBoardRc_Btn() {
    notBuilt("handleInitCorvaneBoardRc_Btn");
}

void CvxUITool::handleOpenWorkDir() {
    notBuilt("handleOpenWorkDir");
}

void CvxUITool::handleKeyBoardMap() {
    notBuilt("handleKeyBoardMap");
}

void CvxUITool::handleLoadApks() {
    notBuilt("handleLoadApks");
}

void CvxUITool::LoadAPKList(QString folder) {
    Q_UNUSED(folder);
    notBuilt("LoadAPKList");
}

void CvxUITool::handleUpgrade() {
    notBuilt("handleUpgrade");
}

void CvxUITool::handleLoadData(int iRes) {
    Q_UNUSED(iRes);
    notBuilt("handleLoadData");
}

void CvxUITool::handleAddDataPartition() {
    notBuilt("handleAddDataPartition");
}

void CvxUITool::handleAddMediaPartition() {
    notBuilt("handleAddMediaPartition");
}

void CvxUITool::handleLoadCus_config(int iRes) {
    Q_UNUSED(iRes);
    notBuilt("handleLoadCus_config");
}

void CvxUITool::handleLoadSystemButton(int iRes) {
    Q_UNUSED(iRes);
    notBuilt("handleLoadSystemButton");
}

void CvxUITool::handleAddSystemPatch() {
    notBuilt("handleAddSystemPatch");
}

void CvxUITool::handleNandSize() {
    notBuilt("handleNandSize");
}

void CvxUITool::handleReflashNandSize(int size) {
    Q_UNUSED(size);
    notBuilt("handleReflashNandSize");
}

void CvxUITool::handleCus_ConfigButton() {
    notBuilt("handleCus_ConfigButton");
}

void CvxUITool::handleSystemButton() {
    notBuilt("handleSystemButton");
}

// Qt calls this handler by itself when something is dropped on the widget. The event's data is not
// read, and the base class handler is not called.
void CvxUITool::dropEvent(QDropEvent *event) {
    Q_UNUSED(event);
    notBuilt("dropEvent");
}
