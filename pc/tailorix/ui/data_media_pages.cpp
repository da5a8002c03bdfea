// The Data&&Media page: the extracted data and media partition folders as
// file trees, files copied into them and removed from them, empty partitions
// added, and the media size proposed from a removable drive's capacity.
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMenu>

#include "cvxuitool.h"
#include "dialogs/total_nand_size_dlg.h"
#include "tailorix/apk_toolchain.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"
#include "win32/win32.h"

namespace {

// Both paths are relative and end in a slash. They pass through tailorix::toolPath before reaching
// the file system, so they follow the tool's folder and not the process's current directory.
const QString kDataFolder = QStringLiteral("./tmp/level2/data/");
const QString kMediaFolder = QStringLiteral("./tmp/level2/media/");

// Points a model at one partition folder and makes that folder the top of the view. Loading a
// partition and adding an empty one both end here, and it can be called again after handleLoadData
// has taken the model off its view.
void configureTree(QTreeView *view, QFileSystemModel *model, const QString &folder) {
    // QFileSystemModel is read-only by default; with that off, changes made through the model
    // reach the real files.
    model->setReadOnly(false);
    // QDir::Hidden is not among the flags, so hidden entries stay out of the tree.
    model->setFilter(QDir::AllDirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    const QString root = QFileInfo(tailorix::toolPath(folder)).absoluteFilePath();
    model->setRootPath(root);
    // The order matters: setModel resets the view's root index, so setRootIndex must follow it,
    // and the column widths need the header sections that the model brings.
    view->setModel(model);
    view->setRootIndex(model->index(root));
    const int widths[] = {150, 80, 80, 115};
    for (int i = 0; i < 4; ++i) {
        view->setColumnWidth(i, widths[i]);
    }
}

// The folder files are added to: the current item, or the folder holding it.
QString targetFolder(QTreeView *view, QFileSystemModel *model) {
    // Without a current item the result is an empty string, which addFiles takes as "do nothing".
    // A selected folder gives its own path; a selected file such as media/a/b.txt gives media/a.
    const QModelIndex index = view->currentIndex();
    if (!index.isValid()) {
        return {};
    }
    return model->isDir(index) ? model->filePath(index) : model->fileInfo(index).absolutePath();
}

}  // namespace

// ---- Loading and adding partitions ------------------------------------------

void CvxUITool::handleLoadData(int iRes) {
    // Results 1 and 2 both mean there is no partition to show; every other value goes on to the
    // loading branch.
    if (iRes == 1 || iRes == 2) {
        hasDataPartition = false;
        ui.lineEdit_DataPartitionSize->clear();
        dataModel->setReadOnly(false);
        // Moves the model off the previous image's folder, which it would otherwise go on watching
        // for changes.
        dataModel->setRootPath(QString());
        ui.treeView_Data->reset();
        // An empty root would show the whole file system: the tree goes blank.
        ui.treeView_Data->setModel(nullptr);
        for (QWidget *w :
             {static_cast<QWidget *>(ui.treeView_Data), static_cast<QWidget *>(ui.lineEdit_DataPartitionSize),
              static_cast<QWidget *>(ui.DataAdvBtn)}) {
            w->setEnabled(false);
        }
        return;
    }
    // handleAddDataPartition tests this flag later and refuses to add a second partition while it
    // is set.
    hasDataPartition = true;
    for (QWidget *w :
         {static_cast<QWidget *>(ui.treeView_Data), static_cast<QWidget *>(ui.lineEdit_DataPartitionSize),
          static_cast<QWidget *>(ui.DataAdvBtn)}) {
        w->setEnabled(true);
    }
    // Attaches the model again if an earlier call with result 1 or 2 had detached it.
    configureTree(ui.treeView_Data, dataModel, kDataFolder);
}

// Splits the result codes as handleLoadData does, and keeps hasMediaPartition in step so that
// handleAddMediaPartition knows whether a partition may still be added.
void CvxUITool::handleLoadMedia(int iRes) {
    if (iRes == 1 || iRes == 2) {
        hasMediaPartition = false;
        ui.lineEdit_MediaPartition->clear();
        for (QWidget *w :
             {static_cast<QWidget *>(ui.treeView), static_cast<QWidget *>(ui.lineEdit_MediaPartition),
              static_cast<QWidget *>(ui.MediaAdvBtn)}) {
            w->setEnabled(false);
        }
        return;
    }
    hasMediaPartition = true;
    for (QWidget *w :
         {static_cast<QWidget *>(ui.treeView), static_cast<QWidget *>(ui.lineEdit_MediaPartition),
          static_cast<QWidget *>(ui.MediaAdvBtn)}) {
        w->setEnabled(true);
    }
    configureTree(ui.treeView, mediaModel, kMediaFolder);
}

namespace {

// What differs between adding a data and a media partition. The three messages are untranslated
// keys marked with QT_TR_NOOP by the callers; addPartition looks them up with CvxUITool::tr, so
// they must stay string literals for the translation tools to find.
struct Pane {
    const char *question;
    const char *already;
    const char *createFailed;
    QString name;
    QString folder;
};

}  // namespace

// Shared steps of both add commands. It returns true only when the user agreed, the flag was clear
// and the folder exists or was just made; the callers then set up the tree. Every refusal leaves
// the flag as it was.
static bool addPartition(CvxUITool *w, const Pane &pane, bool &flag) {
    if (logInformation(w, CvxUITool::tr("Info"), CvxUITool::tr(pane.question),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return false;
    }
    if (flag) {
        logWarning(w, CvxUITool::tr("waring"), CvxUITool::tr(pane.already), QMessageBox::Ok);
        return false;
    }
    // QDir::mkdir reports failure for a folder that already exists, so it is tried only when the
    // name is not found in level2. A folder left from earlier is simply adopted.
    if (!dirContainsFile(QDir(tailorix::toolPath(QStringLiteral("./tmp/level2/"))), pane.name) &&
        !QDir().mkdir(tailorix::toolPath(pane.folder))) {
        logCritical(w, CvxUITool::tr("Error"), CvxUITool::tr(pane.createFailed), QMessageBox::Ok);
        return false;
    }
    // Set last, so a failed mkdir does not leave the page believing in a partition, and the
    // command can be tried again.
    flag = true;
    return true;
}

void CvxUITool::handleAddDataPartition() {
    const Pane pane{QT_TR_NOOP("Do you want to Add Data Partition?"),
                    QT_TR_NOOP("you already have Data Partition!"),
                    QT_TR_NOOP("create ./tmp/level2/data failed!"), QStringLiteral("data"), kDataFolder};
    if (!addPartition(this, pane, hasDataPartition)) {
        return;
    }
    // The folder has to exist before the model is rooted in it, so the tree is set up only after
    // addPartition succeeds.
    configureTree(ui.treeView_Data, dataModel, kDataFolder);
    for (QWidget *w :
         {static_cast<QWidget *>(ui.treeView_Data), static_cast<QWidget *>(ui.lineEdit_DataPartitionSize),
          static_cast<QWidget *>(ui.DataAdvBtn)}) {
        w->setEnabled(true);
    }
}

void CvxUITool::handleAddMediaPartition() {
    const Pane pane{QT_TR_NOOP("Do you want to Add Media Partition?"),
                    QT_TR_NOOP("you already have Media Partition!"),
                    QT_TR_NOOP("create ./tmp/level2/media failed!"), QStringLiteral("media"), kMediaFolder};
    // The flag goes by reference: addPartition both tests it and sets it.
    if (!addPartition(this, pane, hasMediaPartition)) {
        return;
    }
    configureTree(ui.treeView, mediaModel, kMediaFolder);
    for (QWidget *w :
         {static_cast<QWidget *>(ui.treeView), static_cast<QWidget *>(ui.lineEdit_MediaPartition),
          static_cast<QWidget *>(ui.MediaAdvBtn)}) {
        w->setEnabled(true);
    }
}

// ---- Context menus ------------------------------------------------------------

namespace {

// The menu of a tree's current item (not of the point clicked).
void showTreeMenu(CvxUITool *w, QTreeView *view, QFileSystemModel *model, void (CvxUITool::*addFile)(),
                  void (CvxUITool::*delDir)(), void (CvxUITool::*delFile)()) {
    // A view whose model has been detached has no valid index, and an index may only be given to
    // the model that made it; both cases end without a menu.
    const QModelIndex index = view->currentIndex();
    if (!index.isValid() || view->model() != model) {
        return;
    }
    // The menu lives on the stack, which works because exec blocks until it closes. The chosen
    // slot takes no arguments and looks up the current item again.
    QMenu menu(w);
    if (model->isDir(index)) {
        menu.addAction(CvxUITool::tr("Add file"), w, addFile);
        menu.addAction(CvxUITool::tr("Del dir"), w, delDir);
    } else {
        menu.addAction(CvxUITool::tr("Del file"), w, delFile);
    }
    // The cursor gives global coordinates, which exec expects; the signal's own position is
    // relative to the widget.
    menu.exec(QCursor::pos());
}

// Copies each chosen file into the folder under its own name, replacing a
// file of that name. The copy is the tool's own: no command line is built
// from the names, so quotes, "&" and "%" in them are only characters.
void addFiles(QWidget *parent, const QString &folder, const QString &root) {
    if (folder.isEmpty()) {
        return;
    }
    // A linked folder inside the partition may lead anywhere: files go only
    // where the partition folder really is.
    const QString realRoot = QFileInfo(tailorix::toolPath(root)).canonicalFilePath();
    // canonicalFilePath resolves links and returns an empty string for a path that does not exist.
    // An empty root must be refused, or a missing folder would compare equal to it. The slash in
    // the prefix test keeps out siblings: /w/data2 starts with /w/data but not with /w/data/.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realRoot.isEmpty() ||
        (realFolder != realRoot && !realFolder.startsWith(realRoot + QLatin1Char('/')))) {
        Logger::write(QStringLiteral("%1 is outside %2, nothing added").arg(folder, root), 0, true);
        return;
    }
    const QStringList files = tailorix::getOpenFileNames(parent, QString(), QStringLiteral("./"), QString());
    if (files.isEmpty()) {
        qDebug() << "file name is emtpy";
        return;
    }
    for (const QString &file : files) {
        const QString name = QFileInfo(file).fileName();
        // Only a trace in the form of a shell command; the copying itself is done by
        // replaceFileWith below.
        qDebug() << QStringLiteral("copy \"%1\" \"%2\" /y")
                        .arg(file, folder)
                        .replace(QLatin1Char('/'), QLatin1Char('\\'));
        // A failed copy is logged and the loop goes on, so one bad file does not stop the rest.
        if (name.isEmpty() || !tailorix::replaceFileWith(file, folder + QLatin1Char('/') + name)) {
            Logger::write(QStringLiteral("copy %1 to %2 failed").arg(file, folder), 0, true);
        }
    }
}

// Deletes the current item after asking. The folder flag comes from the menu command and not from
// a fresh look at the item.
void deleteItem(QWidget *parent, QTreeView *view, QFileSystemModel *model, bool folder) {
    const QModelIndex index = view->currentIndex();
    if (!index.isValid() || view->model() != model) {
        return;
    }
    const QString name = model->fileName(index);
    if (logWarning(parent, CvxUITool::tr("Warning"), CvxUITool::tr("Do you want to delete %1 ?").arg(name),
                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // Files and folders take different calls because QFileSystemModel::remove would delete a
    // folder together with its contents, whereas rmdir refuses one that is not empty.
    if (!folder) {
        if (!model->remove(index)) {
            tailorix::showMessageBox(QMessageBox::Information, parent, CvxUITool::tr("Remove"),
                                     CvxUITool::tr("Failed to remove %1").arg(name));
        }
        return;
    }
    // rmdir removes only an empty folder; a linked folder is not one.
    if (!model->rmdir(index)) {
        tailorix::showMessageBox(QMessageBox::Information, parent, CvxUITool::tr("Remove"),
                                 CvxUITool::tr("Failed to rmdir %1,is it empty dir?").arg(name));
    }
}

}  // namespace

void CvxUITool::on_treeViewData_customContextMenuRequested(QPoint pos) {
    Q_UNUSED(pos);
    showTreeMenu(this, ui.treeView_Data, dataModel, &CvxUITool::AddDataPartitionFile,
                 &CvxUITool::DelDataPartitionDir, &CvxUITool::DelDataPartitionFile);
}

void CvxUITool::on_treeView_customContextMenuRequested(QPoint pos) {
    Q_UNUSED(pos);
    showTreeMenu(this, ui.treeView, mediaModel, &CvxUITool::AddMediaFile, &CvxUITool::DelMediaDir,
                 &CvxUITool::DelMediaFile);
}

// targetFolder hands the view's index to the model, so it is asked only while that model is
// attached; otherwise the empty string makes addFiles return at once.
void CvxUITool::AddDataPartitionFile() {
    addFiles(this,
             ui.treeView_Data->model() == dataModel ? targetFolder(ui.treeView_Data, dataModel) : QString(),
             kDataFolder);
}

void CvxUITool::AddMediaFile() {
    addFiles(this, ui.treeView->model() == mediaModel ? targetFolder(ui.treeView, mediaModel) : QString(),
             kMediaFolder);
}

void CvxUITool::DelDataPartitionFile() {
    deleteItem(this, ui.treeView_Data, dataModel, false);
}

void CvxUITool::DelDataPartitionDir() {
    deleteItem(this, ui.treeView_Data, dataModel, true);
}

void CvxUITool::DelMediaFile() {
    deleteItem(this, ui.treeView, mediaModel, false);
}

void CvxUITool::DelMediaDir() {
    deleteItem(this, ui.treeView, mediaModel, true);
}

// Declared with the others; nothing connects it.
void CvxUITool::AddMediaDir() {}

// Only the window's own ReflashNandSize reaches it, and nothing emits that.
void CvxUITool::handleReflashNandSize(int size) {
    Q_UNUSED(size);
}

// ---- Media size from a drive --------------------------------------------------

void CvxUITool::handleNandSize() {
    QTotalNandSize dialog(this);
    if (dialog.run() != QDialog::Accepted) {
        return;
    }
    if (dialog.selectedDisk.isEmpty()) {
        logWarning(this, tr("waring"), tr("the MID device is not find!"), QMessageBox::Ok);
        return;
    }
    const std::u16string disk = dialog.selectedDisk.toStdU16String();
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    // The call fills all three numbers in bytes, but only the total is used. If it fails, the size
    // field keeps its text.
    if (!GetDiskFreeSpaceExW(disk.c_str(), &available, &total, &free)) {
        return;
    }
    // Takes 95 percent of the capacity in units of 1024^3 bytes, leaving the rest as a margin. A
    // drive reporting 17179869184 bytes is 16 units, so 16 * 95 / 100 puts "15.20" in the field.
    const double gb = static_cast<double>(total.QuadPart) / (1024.0 * 1024.0 * 1024.0) * 95 / 100;
    ui.lineEdit_MediaPartition->setText(QString::number(gb, 'f', 2));
}
