// The Keys page: the table of key types to burn, "keys.conf", its entry in
// "image.cfg" and the key image packed from the unpacked items.
#include <QDebug>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>

#include "cvxuitool.h"
#include "key_list.h"
#include "tailorix/fileutils.h"
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/prompts.h"

namespace {

const QString kKeysConf = QStringLiteral("./tmp/level1/keys.conf");
const QString kImageCfg = QStringLiteral("./tmp/level1/image.cfg");
const QString kImageKeyCfg = QStringLiteral("./tmp/level1/imageKey.cfg");
// Blank rows below the known key types, for names typed by hand. LoadKeyUI and
// handleSetKeyscfgFile both add this number, so that saving reaches the last row shown.
constexpr int kEmptyRows = 10;
constexpr int kPackerWait = 90000;

// An empty result from toolPath counts as a missing file.
bool toolFileExists(const QString &path) {
    const QString host = tailorix::toolPath(path);
    return !host.isEmpty() && QFileInfo(host).isFile();
}

// One byte per letter; a letter outside Latin-1 becomes one "?".
QByteArray latin1Name(const QString &text) {
    QByteArray out;
    // Going through UCS-4 joins surrogate pairs first, so a character outside the basic plane
    // gives one "?" and not two. "é" (0xE9) stays one byte.
    for (const uint c : text.toUcs4()) {
        out += c < 0x100 ? char(c) : '?';
    }
    return out;
}

}  // namespace

// Rebuilds the whole table: three known keys give 13 rows, the last ten blank. New items replace
// the old ones, so calling it again drops typed names and clears the check marks.
void CvxUITool::LoadKeyUI() {
    QTableWidget *table = ui.tableWidget_Key;
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({tr("Key name"), tr("File Name"), tr("Burn or not")});
    table->setColumnWidth(0, 200);
    table->setColumnWidth(1, 250);
    table->setColumnWidth(2, 110);
    const int rows = keyNames.size() + kEmptyRows;
    table->setRowCount(rows);
    for (int i = 0; i < rows; ++i) {
        const bool known = i < keyNames.size();
        auto *name = new QTableWidgetItem(known ? keyNames[i] : QString());
        name->setToolTip(known ? keyDescriptions.value(i) : QString());
        table->setItem(i, 0, name);
        table->setItem(i, 1, new QTableWidgetItem(known ? keyFileNames.value(i) : QString()));
        auto *burn = new QTableWidgetItem();
        // The cell loses its text editing but keeps the default user-checkable flag, so the box
        // can still be ticked.
        burn->setFlags(burn->flags() & ~Qt::ItemIsEditable);
        burn->setCheckState(Qt::Unchecked);
        table->setItem(i, 2, burn);
    }
}

void CvxUITool::handleLoadKeyUI(int type) {
    Q_UNUSED(type);
    LoadKeyUI();
}

// Writes the name column of the ticked rows to keys.conf, one per line; the file name column is
// for display and is not saved. The file is truncated first, so saving with nothing ticked leaves
// it empty, which addKeysConfToImageCfg later reads as no key chosen.
void CvxUITool::handleSetKeyscfgFile() {
    keysConfFile.setFileName(tailorix::toolPath(kKeysConf));
    if (!keysConfFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        Logger::write(QStringLiteral("Can not creat keys.conf!"), 0, true);
    }
    const int rows = keyNames.size() + kEmptyRows;
    for (int i = 0; i < rows; ++i) {
        const QTableWidgetItem *burn = ui.tableWidget_Key->item(i, 2);
        // A row has no item until LoadKeyUI has filled it, hence the null test.
        if (!burn || burn->checkState() != Qt::Checked) {
            continue;
        }
        const QTableWidgetItem *name = ui.tableWidget_Key->item(i, 0);
        // The packer's lists use CR LF whatever the host writes.
        keysConfFile.write(latin1Name(name ? name->text() : QString()) + "\r\n");
    }
    keysConfFile.close();
    // Until this flag is set, addKeysConfToImageCfg leaves image.cfg alone and reports success.
    keysConfigured = true;
    logInformation(this, tr("Info"), tr("Set Key configration success!"), QMessageBox::Ok);
}

void CvxUITool::handleSetKeyToolcfgFile() {}

// Makes image.cfg name keys.conf, going by the file on disk rather than the table. True means that
// the entry is there or that no keys were set; false means that it was not added, with the reason
// logged except when keys.conf was empty.
bool CvxUITool::addKeysConfToImageCfg() {
    if (!keysConfigured) {
        return true;
    }
    if (!toolFileExists(kKeysConf)) {
        Logger::write(QStringLiteral("no have ./tmp/level1/keys.conf"), 0, true);
        return false;
    }
    QFile keys(tailorix::toolPath(kKeysConf));
    if (!keys.open(QIODevice::ReadOnly)) {
        Logger::write(QStringLiteral("read ./tmp/level1/keys.conf failed"), 0, true);
        return false;
    }
    const bool empty = keys.readAll().isEmpty();
    keys.close();
    if (empty) {
        // No key chosen: the list must not name a file that holds none.
        keys.remove();
        return false;
    }
    QFile cfg(tailorix::toolPath(kImageCfg));
    if (!cfg.open(QIODevice::ReadOnly)) {
        Logger::write(QStringLiteral("open ./tmp/level1/image.cfg failed"), 0, true);
        return false;
    }
    const QByteArray list = cfg.readAll();
    cfg.close();
    // An entry from an earlier pack is kept, so packing twice does not list the file twice.
    if (imageCfgListsItem(list, QStringLiteral("keys.conf"))) {
        return true;
    }
    // Tested ahead of the insert so that a missing section gets its own log line. If the insert
    // still answers NoHeader, the code below logs it as a file that could not be opened.
    if (!list.contains("[LIST_NORMAL]")) {
        Logger::write(QStringLiteral("Cannot find [LIST_NORMAL]"), 0, true);
        return false;
    }
    switch (insertImageCfgItemInFile(kImageCfg, QStringLiteral("keys.conf"), keysConfEntry())) {
        case ImageCfgInsert::Inserted:
            Logger::write(QStringLiteral("add keys.conf to image.cfg"), 0, true);
            return true;
        case ImageCfgInsert::AlreadyListed:
            return true;
        case ImageCfgInsert::NoLineEnd:
            Logger::write(QStringLiteral("Cannot find \n"), 0, true);
            return false;
        case ImageCfgInsert::NoHeader:
            break;
    }
    Logger::write(QStringLiteral("Cannot open ./tmp/level1/image.cfg"), 0, true);
    return false;
}

// Packs a key image in three steps: register keys.conf in image.cfg, derive the shorter
// imageKey.cfg from it, then run the packer on that list. keys.conf must have been saved before,
// and cancelling the file dialog ends it before anything is written.
void CvxUITool::handlePack_Key() {
    if (!toolFileExists(kKeysConf)) {
        logCritical(this, tr("Error"), tr("keys.conf is not found,Please SetKeycfg first!"));
        return;
    }
    const QString output =
        tailorix::getSaveFileName(this, tr("Pack package"), QDir::currentPath(), tr("img Files (*.img)"));
    if (output.isEmpty()) {
        Logger::write(QStringLiteral("Pack file empty!"), 0, true);
        return;
    }
    Logger::write(QStringLiteral("Pack Key ") + output, 0, true);
    // Has to run before image.cfg is read below, because the key list is made from that text and
    // would otherwise lack a newly added keys.conf entry.
    addKeysConfToImageCfg();

    QFile cfg(tailorix::toolPath(kImageCfg));
    if (!cfg.open(QIODevice::ReadOnly)) {
        logCritical(this, tr("error"), tr("open ./tmp/level1/imageKey.cfg failed!"));
        return;
    }
    const QByteArray list = cfg.readAll();
    cfg.close();
    // The shortened list goes to a file of its own, so image.cfg keeps the entries that a whole
    // image needs.
    QFile keyCfg(tailorix::toolPath(kImageKeyCfg));
    if (!keyCfg.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        logCritical(this, tr("error"), tr("Create ./tmp/level1/imageKey.cfg failed!"));
        return;
    }
    keyCfg.write(keyImageList(list));
    // Closing flushes the list to disk before the packer, a separate process, opens it.
    keyCfg.close();

    // An absolute path from the program folder, so finding the packer does not depend on the
    // current folder.
    const QString packer =
        QDir(tailorix::programFolder()).absoluteFilePath(QStringLiteral("CvxImagePack.exe"));
    const tailorix::ProgramRun run = tailorix::runProgram(
        packer, {QStringLiteral("-r"), kImageKeyCfg, QStringLiteral("./tmp/level1/"), output}, kPackerWait);
    // A packer that ended in time but reported an error did not pack.
    if (run.finished && run.exitCode == 0 && !run.output.contains("[ERR]")) {
        logInformation(this, tr("Info"), tr("Pack %1 success!").arg(output), QMessageBox::Ok);
        return;
    }
    // The packer's own output goes to the debug stream; the message box names just the target
    // file.
    qDebug() << "CvxImagePack.exe pack failed!" << run.output;
    logCritical(this, tr("Error"), tr("Pack %1 failed!").arg(output));
}
