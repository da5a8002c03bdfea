// The two tables of the Default Set page, the browser's preset bookmarks and
// the launcher's hotseat: rows added and deleted are written at once, cells
// edited in place are written when the user packs.
#include <cstdlib>
#include <cstring>
#include <set>

#include <QItemSelectionModel>
#include <QStandardItemModel>

#include "cvxuitool.h"
#include "dialogs/brower_bookmark.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"
#include "win32/win32.h"

using tailorix::BookMarks;
using tailorix::HotseatEntry;
using tailorix::HotseatList;

namespace {

// The longest prefix of the text whose encoding fits a zero-terminated field,
// cut between characters.
template <std::size_t N>
void fillField(char (&field)[N], const QString &text, QByteArray (*encode)(const QString &)) {
    QString fitting = text;
    QByteArray bytes = encode(fitting);
    // N - 1 leaves room for the terminating zero. Latin-1 "abcdef" in a char[4] loses one
    // character per pass until "abc" is left; the text is encoded again each time because one
    // character can take several bytes.
    while (bytes.size() > static_cast<int>(N) - 1) {
        // A character outside the basic plane is two UTF-16 units; chopping both keeps a lone
        // surrogate from being encoded.
        fitting.chop(fitting.size() >= 2 && fitting.at(fitting.size() - 1).isLowSurrogate() ? 2 : 1);
        bytes = encode(fitting);
    }
    // Zeroing the whole field first supplies the terminator and leaves no old bytes behind a
    // shorter text.
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray latin1(const QString &text) {
    return text.toLatin1();
}

QByteArray acp(const QString &text) {
    return win32::toAcp(text);
}

void showGetBookMarksFailed(QWidget *parent) {
    // Shown as it stands, without a log line.
    tailorix::showMessageBox(QMessageBox::Information, parent, CvxUITool::tr("error"),
                             CvxUITool::tr("getBookMarks failed!"), QMessageBox::Ok);
}

// A cell without an item reads as empty text, so callers need no null test.
QString cellText(const QStandardItemModel *model, int row, int column) {
    const QStandardItem *item = model->item(row, column);
    return item ? item->text() : QString();
}

// The column order here, package, class, x, y, is what saveLauncherAndBookmarkEdits reads back by
// number. The screen has no column. The items are allocated here and belong to the model once
// appendRow has taken them.
QList<QStandardItem *> hotseatRow(const HotseatEntry &e) {
    return {new QStandardItem(QString::fromUtf8(e.packageName)),
            new QStandardItem(QString::fromUtf8(e.className)), new QStandardItem(QString::number(e.x)),
            new QStandardItem(QString::number(e.y))};
}

}  // namespace

// ---- Bookmarks ----------------------------------------------------------------

void CvxUITool::handleBookmarkAddBtn() {
    BrowerBookmark dialog;
    if (dialog.run() != QDialog::Accepted) {
        return;
    }
    // The list is read afresh, extended and written back whole; the table gets its row last, so a
    // failed step leaves the table as it was.
    BookMarks *list = nullptr;
    if (tailorix::getBookMarks(&list) != 0) {
        showGetBookMarksFailed(this);
        return;
    }
    // calloc clears the next pointer too, so the node is a complete one-element list if there is
    // nothing to append it to.
    auto *node = static_cast<BookMarks *>(std::calloc(1, sizeof(BookMarks)));
    if (node == nullptr) {
        tailorix::freeBookMarks(list);
        return;
    }
    fillField(node->name, dialog.name, acp);
    fillField(node->url, dialog.url, acp);
    // With no list yet, the node itself becomes the list and freeBookMarks releases it below.
    // Otherwise the list holds a copy and the original is freed here; freeing it in both cases
    // would release the first node twice.
    if (list == nullptr) {
        list = node;
    } else {
        list = appendBookMarksNode(list, node);  // appends a copy
        std::free(node);
    }
    const int result = tailorix::setBookMarks(list);
    // Freed before the result is looked at, so the failure path needs no cleanup of its own.
    tailorix::freeBookMarks(list);
    if (result != 0) {
        logCritical(this, tr("Error"), tr("add BookMarks failed!"));
        return;
    }
    bookmarkModel->appendRow({new QStandardItem(dialog.name), new QStandardItem(dialog.url)});
}

void CvxUITool::handleBookmarkDelBtn() {
    const QModelIndex current = ui.tableViewBrower->currentIndex();
    if (!current.isValid()) {
        logInformation(this, tr("Error"), tr("please select BookMark to delete!"), QMessageBox::Ok);
        return;
    }
    BookMarks *list = nullptr;
    if (tailorix::getBookMarks(&list) != 0) {
        showGetBookMarksFailed(this);
        return;
    }
    const int row = current.row();
    // The node to remove is described by the row's text, encoded and cut just as the add handler
    // does it, not by the row's position.
    BookMarks wanted{};
    fillField(wanted.name, cellText(bookmarkModel, row, 0), acp);
    fillField(wanted.url, cellText(bookmarkModel, row, 1), acp);
    // A node taken out of the list still has to be freed. With nodes A, B and C and B removed, the
    // second walk erases A and C from the set and the loop after it frees B. If nothing was
    // removed, the set ends up empty.
    std::set<BookMarks *> before;
    for (BookMarks *n = list; n != nullptr; n = n->next) {
        before.insert(n);
    }
    list = removeBookMarksNode(list, &wanted);
    for (BookMarks *n = list; n != nullptr; n = n->next) {
        before.erase(n);
    }
    for (BookMarks *unlinked : before) {
        std::free(unlinked);
    }
    const int result = tailorix::setBookMarks(list);
    tailorix::freeBookMarks(list);
    if (result != 0) {
        logCritical(this, tr("Error"), tr("delete BookMarks failed!"));
        return;
    }
    bookmarkModel->removeRow(row);
}

void CvxUITool::handleBookmarkDoubleClicked(QModelIndex index) {
    Q_UNUSED(index);
    // A double click counts as an edit whether or not the text then changes; without the flag,
    // saveLauncherAndBookmarkEdits leaves the bookmarks alone.
    bookmarksChanged = true;
}

void CvxUITool::handleTableViewBrower(QModelIndex index) {
    Q_UNUSED(index);
}

// ---- Hotseat ------------------------------------------------------------------

void CvxUITool::handleDestopAddBtn() {
    Destoplayoutdlg dialog;
    if (dialog.run() != QDialog::Accepted) {
        return;
    }
    HotseatEntry entry{};
    fillField(entry.packageName, dialog.packageName, latin1);
    fillField(entry.className, dialog.className, latin1);
    entry.screen = dialog.screen;
    entry.x = dialog.x;
    entry.y = dialog.y;
    // The entries change only with the file, so row i always shows entry i.
    HotseatList updated = hotseatEntries;
    // The new entry goes into a copy. hotseatEntries and the table follow only after the write
    // succeeded, so a failure leaves both as they were.
    updated.push_back(entry);
    if (tailorix::setHotseatList(updated) != 0) {
        logCritical(this, tr("Error"), tr("add HotseatLayout failed!"));
        return;
    }
    hotseatEntries = updated;
    desktopModel->appendRow(hotseatRow(entry));
}

void CvxUITool::handleDestopDelBtn() {
    if (!ui.tableViewDesktop->selectionModel() || !ui.tableViewDesktop->selectionModel()->hasSelection()) {
        logInformation(this, tr("Error"), tr("please select DestopLayout to delete!"), QMessageBox::Ok);
        return;
    }
    const int row = ui.tableViewDesktop->currentIndex().row();
    HotseatList updated = hotseatEntries;
    // The row doubles as the index into the list. The test keeps the iterator inside it, as an
    // invalid current index gives row -1.
    if (row >= 0 && row < static_cast<int>(updated.size())) {
        updated.erase(updated.begin() + row);
    }
    if (tailorix::setHotseatList(updated) != 0) {
        logCritical(this, tr("Error"), tr("delete HotseatLayout failed!"));
        return;
    }
    hotseatEntries = updated;
    desktopModel->removeRow(row);
}

void CvxUITool::handleDesktopDoubleClicked(QModelIndex index) {
    Q_UNUSED(index);
    hotseatChanged = true;
}

// ---- Before packing -------------------------------------------------------------

bool CvxUITool::saveLauncherAndBookmarkEdits() {
    // Bookmarks go first, and a failure there returns before the hotseat is touched. When the
    // hotseat write fails, the bookmarks have already been written.
    if (bookmarksChanged) {
        BookMarks *list = nullptr;
        if (tailorix::getBookMarks(&list) != 0) {
            showGetBookMarksFailed(this);
            return false;
        }
        // Row i onto node i, never past the end of the file's list; an empty
        // list has nothing to rewrite.
        BookMarks *node = list;
        // Nodes beyond the last row are written back as they were read: with three nodes and two
        // rows, the third keeps its text.
        for (int row = 0; node != nullptr && row < bookmarkModel->rowCount(); ++row, node = node->next) {
            fillField(node->name, cellText(bookmarkModel, row, 0), acp);
            fillField(node->url, cellText(bookmarkModel, row, 1), acp);
        }
        // Without a list there is nothing to write, which counts as success.
        const int result = list ? tailorix::setBookMarks(list) : 0;
        tailorix::freeBookMarks(list);
        if (result != 0) {
            logCritical(this, tr("Error"), tr("save BookMarks failed!"));
            return false;
        }
    }
    if (hotseatChanged) {
        HotseatList rebuilt;
        for (int row = 0; row < desktopModel->rowCount(); ++row) {
            HotseatEntry entry{};
            fillField(entry.packageName, cellText(desktopModel, row, 0), acp);
            fillField(entry.className, cellText(desktopModel, row, 1), acp);
            // The table shows no screen: the entry of the row keeps its own.
            entry.screen = row < static_cast<int>(hotseatEntries.size()) ? hotseatEntries[row].screen : 0;
            // Cells are free text: " 7 " gives 7, while "7a" or an empty cell gives 0.
            entry.x = decimalValue(cellText(desktopModel, row, 2));
            entry.y = decimalValue(cellText(desktopModel, row, 3));
            rebuilt.push_back(entry);
        }
        if (tailorix::setHotseatList(rebuilt) != 0) {
            logCritical(this, tr("Error"), tr("add HotseatLayout failed!"));
            return false;
        }
        // Later adds and deletes start from hotseatEntries, so it has to take over the edited
        // values.
        hotseatEntries = rebuilt;
    }
    return true;
}
