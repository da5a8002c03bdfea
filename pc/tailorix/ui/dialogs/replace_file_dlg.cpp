/*
 * Shows the boot loader or kernel items of the unpacked image in a table and swaps a chosen one
 * for a file the user picks. InitFileList() sets the group and fills the table; the button and a
 * double click both lead to replaceRow(), which asks for a file, puts it in place and fills the
 * table again. The row number is the only link between a table line and its item, so the fill
 * methods and replaceRow() must keep the same row order.
 */
#include "dialogs/replace_file_dlg.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "cvxuitool.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"

namespace {

const QString kLevel1 = QStringLiteral("./tmp/level1/");

// The host file of an item of the whole-image folder; the packer's letter case
// ("bootloader.PARTITION") is matched by the path layer.
QString itemPath(const QString &name) {
    return tailorix::toolPath(kLevel1 + name);
}

// An empty path from the path layer counts as absent, and so does a folder of that name.
bool itemExists(const QString &name) {
    const QString host = itemPath(name);
    return !host.isEmpty() && QFileInfo(host).isFile();
}

// When the item can't be resolved, the plain folder path is used instead, so callers still get a
// full path to compare with and copy to.
QString absoluteItem(const QString &name) {
    const QString host = itemPath(name);
    return QFileInfo(host.isEmpty() ? kLevel1 + name : host).absoluteFilePath();
}

// Uboot.usb wins when both names are present. The second name is returned without a check, so
// callers that need the file to exist go through CheckUbootFilesExist() first.
QString ubootUsbName() {
    return itemExists(QStringLiteral("Uboot.usb")) ? QStringLiteral("Uboot.usb")
                                                   : QStringLiteral("UBOOT_COMP.USB");
}

// The wide, double-zero-terminated list form of one path.
std::u16string shellList(const QString &path) {
    // The length is passed explicitly and both zeros are pushed by hand: the first ends the path,
    // the second ends the list. The path "a" becomes the three units 'a', 0, 0.
    std::u16string out(reinterpret_cast<const char16_t *>(path.utf16()), static_cast<size_t>(path.size()));
    out.push_back(u'\0');
    out.push_back(u'\0');
    return out;
}

}  // namespace

ReplaceFileDialog::ReplaceFileDialog(QWidget *parent) : QDialog(parent) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("ReplaceFileDialog"));
    }
    resize(543, 296);
    const QFont font(QStringLiteral("Times New Roman"), 11);
    ReplaceGroupBox = new QGroupBox(this);
    ReplaceGroupBox->setObjectName(QStringLiteral("ReplaceGroupBox"));
    ReplaceGroupBox->setGeometry(10, 10, 521, 261);
    ReplaceGroupBox->setFont(font);
    ReplacetableWidget = new QTableWidget(ReplaceGroupBox);
    ReplacetableWidget->setObjectName(QStringLiteral("ReplacetableWidget"));
    ReplacetableWidget->setGeometry(10, 30, 500, 181);
    ReplacetableWidget->setFont(font);
    ReplacetableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Cells can't be edited, which leaves the double click free to start a replacement.
    ReplacetableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ReplacetableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    ReplaceFileButton = new QPushButton(ReplaceGroupBox);
    ReplaceFileButton->setObjectName(QStringLiteral("ReplaceFileButton"));
    ReplaceFileButton->setGeometry(410, 220, 91, 28);
    ReplaceFileButton->setFont(font);

    setWindowTitle(tr("ReplaceFileDialog"));
    ReplaceGroupBox->setTitle(tr("Replace files"));
    ReplaceFileButton->setText(tr("Replace"));
    bootPartitionReplaced = false;
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    connect(ReplaceFileButton, &QPushButton::clicked, this, &ReplaceFileDialog::handleReplaceFileBtn);

    ReplacetableWidget->setColumnCount(3);
    ReplacetableWidget->setHorizontalHeaderLabels(
        {tr("file name"), tr("modified date"), tr("file size(bytes)")});
    ReplacetableWidget->setColumnWidth(0, 200);
    ReplacetableWidget->setColumnWidth(1, 140);
    ReplacetableWidget->setColumnWidth(2, 140);
    QMetaObject::connectSlotsByName(this);
}

// Group 1 is the boot loader list and group 2 the kernel list; any other value leaves the table
// without rows and makes replaceRow() do nothing. Call it once per dialog, because each call adds
// a double-click connection.
void ReplaceFileDialog::InitFileList(int group) {
    fileGroup = group;
    if (group == 1) {
        ShowUbootFileList();
    } else if (group == 2) {
        ShowKernelFileList();
    }
    connect(ReplacetableWidget, &QTableWidget::itemDoubleClicked, this,
            &ReplaceFileDialog::handleReplaceDoubleClickUboot);
}

// On failure the error is reported and both output arguments keep the caller's values, so give
// them sensible defaults beforehand.
bool ReplaceFileDialog::GetFileLastModifiedDateAndSize(const QString &path, QDateTime &modified,
                                                       qint64 &size) {
    const QString host = tailorix::toolPath(path);
    const QFileInfo info(host);
    if (host.isEmpty() || !info.isFile()) {
        logCritical(this, tr("Error"),
                    tr("the file %1 doesn't exist in GetFileLastModifiedDateAndSize().").arg(path));
        return false;
    }
    modified = info.lastModified();
    size = info.size();
    return true;
}

// Each item is looked up before the result is formed, so the debug log shows the state of all four
// even when the first is absent. The set is complete with the boot loader, the DDR file and at
// least one of the two U-Boot files.
bool ReplaceFileDialog::CheckUbootFilesExist() {
    const bool bootloader = itemExists(QStringLiteral("bootloader.partition"));
    const bool ddr = itemExists(QStringLiteral("DDR.usb"));
    const bool uboot = itemExists(QStringLiteral("Uboot.usb"));
    const bool comp = itemExists(QStringLiteral("UBOOT_COMP.USB"));
    auto flag = [](bool b) { return b ? "true" : "false"; };
    qDebug("FilebootloaderPath %s", flag(bootloader));
    qDebug("FileDDRPath %s", flag(ddr));
    qDebug("FileUbootUSBPath %s", flag(uboot));
    qDebug("FileUbootCOMPUSBPath %s", flag(comp));
    return bootloader && ddr && (uboot || comp);
}

// One of the two dtb files is required as well, although the table lists boot.partition alone.
bool ReplaceFileDialog::CheckKernelFilesExist() {
    return itemExists(QStringLiteral("boot.partition")) &&
           (itemExists(QStringLiteral("tarsk.dtb")) || itemExists(QStringLiteral("tarsk1.dtb")));
}

namespace {

// The table owns the items and deletes the ones they replace, so a refill invalidates item
// pointers held from before. If the file can't be read, the row shows an empty date and size 0.
void fillRow(ReplaceFileDialog *dialog, QTableWidget *table, int row, const QString &name) {
    table->setItem(row, 0, new QTableWidgetItem(name));
    QDateTime modified;
    qint64 size = 0;
    dialog->GetFileLastModifiedDateAndSize(kLevel1 + name, modified, size);
    table->setItem(row, 1, new QTableWidgetItem(modified.toString(QStringLiteral("yyyy/MM/dd,hh:mm"))));
    table->setItem(row, 2, new QTableWidgetItem(QString::number(size)));
}

}  // namespace

// With an incomplete set the method returns before touching the table, so rows from an earlier
// fill remain.
void ReplaceFileDialog::ShowUbootFileList() {
    if (!CheckUbootFilesExist()) {
        return;
    }
    ReplacetableWidget->setRowCount(3);
    fillRow(this, ReplacetableWidget, 0, QStringLiteral("bootloader.partition"));
    fillRow(this, ReplacetableWidget, 1, QStringLiteral("DDR.usb"));
    fillRow(this, ReplacetableWidget, 2, ubootUsbName());
}

void ReplaceFileDialog::ShowKernelFileList() {
    if (!CheckKernelFilesExist()) {
        return;
    }
    ReplacetableWidget->setRowCount(1);
    fillRow(this, ReplacetableWidget, 0, QStringLiteral("boot.partition"));
}

void ReplaceFileDialog::handleReplaceFileBtn() {
    const int row = ReplacetableWidget->currentRow();
    if (row == -1) {
        logInformation(this, tr("Information"), tr("Please select an item in the file list."));
        return;
    }
    replaceRow(row);
}

// Only the row number is handed on, since the refill in replaceRow() deletes the clicked item. A
// missing item becomes -1, which matches no row.
void ReplaceFileDialog::handleReplaceDoubleClickUboot(QTableWidgetItem *item) {
    replaceRow(item && item->tableWidget() ? item->row() : -1);
}

// The table is filled again after every attempt, cancelled ones included, so date and size follow
// what is on disk.
void ReplaceFileDialog::replaceRow(int row) {
    if (fileGroup == 1) {
        if (row == 0) {
            ReplaceBootloaderFile(absoluteItem(QStringLiteral("bootloader.partition")),
                                  QStringLiteral("bootloader"));
        } else if (row == 1) {
            ReplaceDDRFile(absoluteItem(QStringLiteral("DDR.usb")), QStringLiteral("DDR.usb"));
        } else if (row == 2) {
            // The name is looked up once, so the caption and the target refer to the same file.
            const QString name = ubootUsbName();
            ReplaceUbootFile(absoluteItem(name), name);
        }
        ShowUbootFileList();
    } else if (fileGroup == 2) {
        if (row == 0) {
            ReplaceBootPartitionFile(absoluteItem(QStringLiteral("boot.partition")),
                                     QStringLiteral("boot.partition"));
        }
        ShowKernelFileList();
    }
}

// Returns an empty string both when the user cancels and when the item itself is picked; callers
// take either as nothing to do.
QString ReplaceFileDialog::askReplacement(const QString &target, const QString &captionName,
                                          const QString &filter) {
    const QString chosen =
        tailorix::getOpenFileName(this, tr("Replace %1").arg(captionName), QStringLiteral("./"), filter);
    if (chosen.isEmpty()) {
        qDebug("file name is empty");
        return {};
    }
    // The choice is compared as given and again as a full path, ignoring case. With /w as the
    // current folder, "./tmp/level1/ddr.usb" matches the target "/w/tmp/level1/DDR.usb" only in
    // the second test.
    if (chosen.compare(target, Qt::CaseInsensitive) == 0 ||
        QFileInfo(chosen).absoluteFilePath().compare(target, Qt::CaseInsensitive) == 0) {
        return {};
    }
    return chosen;
}

// The chosen file is copied beside the item first and renamed over it, so a
// copy that fails leaves the old item in place.
bool ReplaceFileDialog::replaceItem(const QString &target, const QString &chosen) {
    const QString temporary = target + QStringLiteral(".replacing");
    // A leftover from an earlier attempt has to go first; otherwise the isFile() test below could
    // accept the old copy as the new one.
    QFile::remove(temporary);
    // Both lists are kept in local variables because the copy call receives bare pointers into
    // them.
    const std::u16string from = shellList(QFileInfo(chosen).absoluteFilePath());
    const std::u16string to = shellList(temporary);
    bool ok = shellCopyFiles(from.c_str(), to.c_str()) && QFileInfo(temporary).isFile();
    if (ok) {
        ok =
            std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0;
    }
    if (!ok) {
        QFile::remove(temporary);
        logCritical(this, tr("Error"), tr("Unable to replace %1!").arg(target));
    }
    return ok;
}

// The picked file takes over the item's name: choosing u-boot.bin stores its contents as
// bootloader.partition.
void ReplaceFileDialog::ReplaceBootloaderFile(const QString &target, const QString &captionName) {
    const QString chosen = askReplacement(target, captionName,
                                          tr("bootloader file (bootloader.partition u-boot.bin uboot.usb)"));
    if (!chosen.isEmpty()) {
        replaceItem(target, chosen);
    }
}

void ReplaceFileDialog::ReplaceDDRFile(const QString &target, const QString &captionName) {
    const QString chosen = askReplacement(target, captionName, tr("DDR file (DDR.usb ddr_init.bin)"));
    if (!chosen.isEmpty()) {
        replaceItem(target, chosen);
    }
}

void ReplaceFileDialog::ReplaceUbootFile(const QString &target, const QString &captionName) {
    const QString chosen = askReplacement(
        target, captionName, tr("Uboot.usb file (Uboot.usb u-boot-orig.bin Uboot_comp.usb u-boot-comp.bin)"));
    if (!chosen.isEmpty()) {
        replaceItem(target, chosen);
    }
}

// The question comes after the file choice, so cancelling the file dialog or picking the item
// itself skips it.
void ReplaceFileDialog::ReplaceBootPartitionFile(const QString &target, const QString &captionName) {
    const QString chosen =
        askReplacement(target, captionName, tr("boot.partition file (boot.partition boot.img)"));
    if (chosen.isEmpty()) {
        return;
    }
    const QMessageBox::StandardButton answer = logInformation(
        nullptr, QStringLiteral("Information"),
        QStringLiteral("after replace, Pack image do not generate new boot.partition! do you want continue?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
        return;
    }
    // The flag is raised only once the file is in place, and a later failed attempt doesn't lower
    // it.
    if (replaceItem(target, chosen)) {
        bootPartitionReplaced = true;
    }
}

// "row 1" makes the second row current and presses the button, just as a user would. Anything
// else, including "row x" or an empty line, closes the dialog.
void ReplaceFileDialog::playAnswer(const QString &answer) {
    const QStringList words = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 2 && words[0] == QLatin1String("row")) {
        bool ok = false;
        const int row = words[1].toInt(&ok);
        if (ok) {
            ReplacetableWidget->setCurrentCell(row, 0);
            ReplaceFileButton->click();
            return;
        }
    }
    close();
}

int ReplaceFileDialog::run() {
    if (tailorix::testAnswersActive()) {
        std::function<void()> next;
        // The function has to name itself to schedule the next turn, so it lives in a variable
        // captured by reference. The timers hold copies, but those still refer to this variable;
        // it stays alive because exec() blocks in the same scope.
        next = [this, &next] {
            const QString answer = tailorix::nextTestAnswer().value_or(QString()).trimmed();
            tailorix::recordTestAnswer(windowTitle(), QStringLiteral("replace"), answer);
            playAnswer(answer);
            // A closed dialog is no longer visible, so no further answer line is taken. When the
            // answers run out, the empty answer closes it and the loop ends.
            if (isVisible()) {
                QTimer::singleShot(0, this, next);
            }
        };
        QTimer::singleShot(0, this, next);
        return exec();
    }
    return exec();
}
