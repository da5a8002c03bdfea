// Load and Pack from the window: the level dialog, the checks of the pack
// inputs, the worker's inputs and signals, and the status bar around a run.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>

#include "cvxuitool.h"
#include "dialogs/customiz_item_dlg.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"

namespace {

// A depth level from here on decodes applications, which needs Java.
constexpr int kJavaDepth = 1024;

}  // namespace

// Returns true only when the dialog is accepted. Cancelling leaves depthLevel as it was, so the
// level of an earlier run stays in force for the next pack.
bool CvxUITool::askDepthLevel() {
    CustomizItemDlg dialog;
    if (dialog.run() != QDialog::Accepted) {
        return false;
    }
    depthLevel = dialog.depthLevel;
    Logger::write(QStringLiteral("Set Depth level %1").arg(depthLevel), 0, true);
    return true;
}

void CvxUITool::handlUnpackDep() {
    // The result is ignored on purpose of the flow: a cancelled dialog simply keeps the current
    // level, and no load follows from here.
    askDepthLevel();
}

// Detaches the editors from their handlers before a repeated load, so that filling the widgets
// with new values isn't taken for user edits. It also keeps a later connect from adding a second
// connection, which would run a handler twice for one change.
void CvxUITool::disconnectSettingEditors() {
    using Index = void (QComboBox::*)(int);
    // The text forms of the signal are the ones the loaders connect to.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    using Text = void (QComboBox::*)(const QString &);
    // A disconnect matches only the exact overload that was connected. Naming the int form here
    // would compile but leave the text connection in place.
    const Text text = &QComboBox::currentIndexChanged;
    QT_WARNING_POP
    disconnect(ui.comboBox_FontSize, static_cast<Index>(&QComboBox::currentIndexChanged), this,
               &CvxUITool::handleFontSizeChanged);
    disconnect(ui.comboBox_Language, text, this, &CvxUITool::handleLanguage);
    disconnect(ui.comboBox_TimeZone, text, this, &CvxUITool::handleTimeZone);
    disconnect(ui.comboBox_ScreenTimeout, text, this, &CvxUITool::handleScreenTimeout);
    disconnect(ui.comboBox_TimeFormat, text, this, &CvxUITool::handleTimeFormat);
    disconnect(ui.lineEdit_Brightness, &QLineEdit::editingFinished, this, &CvxUITool::handleBrightnessEdit);
    disconnect(ui.lineEdit_HomePage, &QLineEdit::editingFinished, this, &CvxUITool::handleHomePageEdit);
    disconnect(ui.vendorEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleSetVendor);
    disconnect(ui.productEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleProductEdit);
    disconnect(ui.modelEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleModelEdit);
    disconnect(ui.diskEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleDiskEdit);
    disconnect(ui.comboBox_InputMethod, text, this, &CvxUITool::handleInputMethodCom);
}

// Every connection is blocking: the slot runs in the window's thread while the worker waits inside
// its emit until the slot returns. The signals must therefore come from the worker's own thread,
// as emitting them from the window's thread would deadlock. For the same reason the window must
// not wait for the worker to finish while it may still emit.
void CvxUITool::connectUnpackWorker(UnpackThread *worker) {
    const auto blocking = Qt::BlockingQueuedConnection;
    connect(worker, &UnpackThread::SendErrorMessage, this, &CvxUITool::handleShowUnpackError, blocking);
    connect(worker, &UnpackThread::SendUnpackMessage, this, &CvxUITool::handleShowMessage, blocking);
    connect(worker, &UnpackThread::loadSystemimgValue, this, &CvxUITool::handleSystemImgValue, blocking);
    connect(worker, &UnpackThread::loadVendorimgValue, this, &CvxUITool::handleVendorImgValue, blocking);
    connect(worker, &UnpackThread::loadDefaultValue, this, &CvxUITool::handleDefaultValue, blocking);
    connect(worker, &UnpackThread::loadLogo, this, &CvxUITool::handleloadLogo, blocking);
    connect(worker, &UnpackThread::LoadAnimation, this, &CvxUITool::LoadAndStartAnimation, blocking);
    connect(worker, &UnpackThread::loadMedia, this, &CvxUITool::handleLoadMedia, blocking);
    connect(worker, &UnpackThread::loadKeyUI, this, &CvxUITool::handleLoadKeyUI, blocking);
    connect(worker, &UnpackThread::LoadApks, this, &CvxUITool::handleLoadApks, blocking);
    connect(worker, &UnpackThread::LoadDefaultWallpaper, this, &CvxUITool::LoadDefaultWallpaperPath,
            blocking);
    connect(worker, &UnpackThread::loadData, this, &CvxUITool::handleLoadData, blocking);
    connect(worker, &UnpackThread::loadCus, this, &CvxUITool::handleLoadCus_config, blocking);
    connect(worker, &UnpackThread::UnpackSuccess, this, &CvxUITool::handleUnpackSuccess, blocking);
    connect(worker, &UnpackThread::ShowWidgets, this, &CvxUITool::handleShowWidgets, blocking);
}

void CvxUITool::connectPackWorker(PackThread *worker) {
    const auto blocking = Qt::BlockingQueuedConnection;
    connect(worker, &PackThread::SendPackMessage, this, &CvxUITool::handleShowMessage, blocking);
    connect(worker, &PackThread::SendErrorMessage, this, &CvxUITool::handleShowPackError, blocking);
    connect(worker, &PackThread::PackSuccess, this, &CvxUITool::handlePackSuccess, blocking);
}

// Asks for the level first, because the Java check depends on it, then for the path. Until both
// checks pass no widget is touched, so an early return leaves the loaded package on screen.
void CvxUITool::handleUsbUnpackBtn() {
    if (!askDepthLevel()) {
        return;
    }
    const QString path = tailorix::getOpenFileName(this, tr("Open USB package"), QStringLiteral("./"),
                                                   tr("Img Files (*.img)"));
    if (path.isEmpty()) {
        qDebug("file name is empty");
        return;
    }
    // Java matters only from kJavaDepth up: without it level 1023 goes on, while level 1024 stops
    // here.
    if (!javaFound && depthLevel >= kJavaDepth) {
        logCritical(this, tr("error"), tr("Do not Detect JDK environment! please instant JDK first"));
        return;
    }
    Logger::write(QStringLiteral("handleUsbUnpackBtn Unpack ") + path, 0, true);
    resetImageState();
    disableImageWidgets();
    // The flag is set by handleUnpackSuccess, so the first load skips this step.
    if (unpacked) {
        disconnectSettingEditors();
    }
    setWidgetEnabled(false);
    // Stays disabled until a result slot enables it again, which keeps a second click from
    // replacing unpackThread during a run.
    ui.usbUnpackBtn->setEnabled(false);
    showBusyStatus(QStringLiteral("./res/Unpacking.png"), tr("Unpack images ..."));

    unpackThread = new UnpackThread();
    // Must come before start(), or the signals the worker sends early would reach no slot.
    connectUnpackWorker(unpackThread);
    // The worker holds the path whole, so no length is refused here.
    unpackThread->szImagePath = path.toUtf8();
    unpackThread->iDepth = depthLevel;
    unpackThread->start(QThread::InheritPriority);

    // Running this after start() is no race: the worker's slots need the window's event loop,
    // which gets control only after this handler returns. A quick result therefore can't enable
    // the action before it is disabled here.
    ui.actionUnpackDepth->setEnabled(false);
    ui.pathLabel->setText(path);
}

// Ends a successful load in the window's thread, with the worker blocked until this returns. It is
// the one place here that enables packing after a load.
void CvxUITool::handleUnpackSuccess() {
    ui.usbPackBtn->setEnabled(true);
    ui.usbUnpackBtn->setEnabled(true);
    ui.actionUnpackDepth->setEnabled(true);
    ui.OpenDir_Btn->setEnabled(true);
    showDoneStatus(QStringLiteral("./res/Greenpot1.png"), tr("Unpack success"));
    // Set before the message is shown, so the next load already finds it and detaches the editors.
    unpacked = true;
    logInformation(this, tr("Success"), tr("Unpack success!"), QMessageBox::Ok);
}

// Enables only what is needed to try again. The pack button and the unpacked flag are left alone,
// since a failed load gives nothing new to pack.
void CvxUITool::handleShowUnpackError(QString strTip) {
    ui.usbUnpackBtn->setEnabled(true);
    ui.actionUnpackDepth->setEnabled(true);
    showDoneStatus(QStringLiteral("./res/Redpot1.png"), strTip);
    tailorix::showMessageBox(QMessageBox::Critical, this, tr("Unpack Error"), strTip, QMessageBox::Ok);
}

// Stops at the first bad input with a message and returns false. It also stores the partition
// sizes and flags for the pack, so a refusal at the data size still leaves the media settings
// updated.
bool CvxUITool::CheckPack() {
    // toInt() gives 0 for empty text, so an empty field passes; 255 passes and 256 is refused.
    if (ui.lineEdit_Brightness->text().toInt() >= 256) {
        logCritical(this, tr("Error"), tr("Brighntess value exceed range!"));
        return false;
    }
    // A disabled field switches its partition off, and its text is neither read nor checked.
    if (!ui.lineEdit_MediaPartition->isEnabled()) {
        setPackMediaPartition(false);
    } else {
        mediaPartitionSize = ui.lineEdit_MediaPartition->text();
        if (mediaPartitionSize.toDouble() == 0) {
            logCritical(this, tr("Error"), tr("MediaPartition size is no!"));
            return false;
        }
        setPackMediaPartition(true);
    }
    if (!ui.lineEdit_DataPartitionSize->isEnabled()) {
        setPackDataPartition(false);
        return true;
    }
    setDataPartitionSize(ui.lineEdit_DataPartitionSize->text());
    if (dataPartitionSize().toDouble() == 0) {
        logCritical(this, tr("Error"), tr("DataPartition size is 0!"));
        return false;
    }
    setPackDataPartition(true);
    return true;
}

// Runs in a fixed order: path, input checks, key configuration, pending edits, then the worker.
// The buttons are disabled only after the checks, so those early returns have nothing to restore.
void CvxUITool::handleUsbPackBtn() {
    const QString path =
        tailorix::getSaveFileName(this, tr("Pack package"), QDir::currentPath(), tr("img Files (*.img)"));
    if (path.isEmpty()) {
        return;
    }
    Logger::write(QStringLiteral("handleUsbPackBtn Pack ") + path, 0, true);
    if (!CheckPack()) {
        return;
    }
    addKeysConfToImageCfg();
    ui.usbPackBtn->setEnabled(false);
    ui.usbUnpackBtn->setEnabled(false);
    ui.actionUnpackDepth->setEnabled(false);
    showBusyStatus(QStringLiteral("./res/Unpacking.png"), QStringLiteral("Pack images ..."));
    if (!saveLauncherAndBookmarkEdits()) {
        const QString failed = tr("Save Infomation changes failed!");
        logCritical(this, tr("Error"), failed);
        showDoneStatus(QStringLiteral("./res/Redpot1.png"), failed);
        // No worker has been started on this path, so no result signal will come to enable the
        // controls; they have to be restored here.
        ui.usbPackBtn->setEnabled(true);
        ui.usbUnpackBtn->setEnabled(true);
        ui.actionUnpackDepth->setEnabled(true);
        return;
    }
    // The member changes only once the checks and the saving have succeeded, so an abandoned pack
    // keeps the earlier path.
    packImagePath = path;
    packThread = new PackThread(packImagePath);
    connectPackWorker(packThread);
    // The worker's inputs are all filled in before start(), since its thread may read them from
    // then on.
    packThread->iDepth = depthLevel;
    packThread->iSystemSizeMB = systemImageSize;
    packThread->iVendorSizeMB = vendorImageSize;
    packThread->strMediaSize = mediaPartitionSize;
    packThread->bDtImage = false;
    // An empty path stands for no system patch.
    packThread->strPatchDir = systemPatchAdded ? QStringLiteral("./tmp/level2/patch") : QString();
    packThread->window = this;
    packThread->start(QThread::InheritPriority);
}

void CvxUITool::handlePackSuccess() {
    ui.actionUnpackDepth->setEnabled(true);
    ui.usbPackBtn->setEnabled(true);
    ui.usbUnpackBtn->setEnabled(true);
    showDoneStatus(QStringLiteral("./res/Greenpot1.png"), tr("Pack success"));
    logInformation(this, tr("Success"), tr("Pack success!"), QMessageBox::Ok);
}

// Enables all three controls, unlike the load's error slot: the loaded package is still there, so
// the user can correct an input and pack again.
void CvxUITool::handleShowPackError(QString strTip) {
    ui.actionUnpackDepth->setEnabled(true);
    ui.usbUnpackBtn->setEnabled(true);
    ui.usbPackBtn->setEnabled(true);
    showDoneStatus(QStringLiteral("./res/Redpot1.png"), strTip);
    tailorix::showMessageBox(QMessageBox::Critical, this, tr("Pack Error"), strTip, QMessageBox::Ok);
}
