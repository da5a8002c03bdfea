// The application page: the packages pre-installed in the work tree's
// system/app folder, added and removed there at once; files dropped onto the
// window (packages onto the table, files and folders onto the data and media
// trees); and the import of a system patch archive.
#include <QDebug>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QProgressDialog>
#include <QStandardItemModel>
#include <QUrl>

#include "archive_extract.h"
#include "cvxuitool.h"
#include "tailorix/apk_toolchain.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/prompts.h"

namespace {

// Ends with a slash because names are appended to it directly; handleApkDelBtn also strips it off
// again by its length.
const QString kAppFolder = QStringLiteral("./tmp/level2/system/app/");
const QString kPatchStaging = QStringLiteral("./tmp/level2/.patch.extract");
const QString kDefaultIcon = QStringLiteral("./res/Default_applicationIcon.png");

// Whole kilobytes rounded down, plus one, so nothing shows as 0: an empty or missing file gives
// "1k", 1023 bytes also "1k", and 2048 bytes "3k".
QString sizeText(const QString &path) {
    return QString::number(QFileInfo(tailorix::toolPath(path)).size() / 1024 + 1) + QLatin1Char('k');
}

// The file name up to its last ".".
QString baseName(const QString &fileName) {
    // Only the last dot counts: "a.b.apk" gives "a.b", a name without a dot comes back whole, and
    // ".apk" gives an empty string that callers must test before building a path from it.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

// A name that, appended to a folder, stays one entry inside it.
bool isEntryName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// The icon folder carries the package's name without its suffix. No such folder gives the default
// icon, a folder without a png gives an empty icon, and otherwise the first png by name wins. The
// suffix test is case-sensitive, so "ICON.PNG" is passed over.
QIcon listedIcon(const QString &fileName) {
    const QDir icons(tailorix::toolPath(QStringLiteral("./tmp/level2/appIcon/") + baseName(fileName)));
    if (!icons.exists()) {
        return QIcon(tailorix::toolPath(kDefaultIcon));
    }
    for (const QFileInfo &f : icons.entryInfoList(QDir::Files, QDir::Name)) {
        if (f.suffix() == QLatin1String("png")) {
            return QIcon(f.filePath());
        }
    }
    return QIcon();
}

// A rectangle's hit test as the drop sees it: the widget's own size at the
// sum of its and its containers' positions, edges included.
bool hits(const QPoint &at, QWidget *widget, std::initializer_list<QWidget *> containers) {
    // pos() is relative to the parent, so every container between the widget and the window has to
    // be in the list. A widget at (5,5) inside containers at (0,20) and (10,10) starts at (15,35)
    // in the window.
    QPoint topLeft = widget->pos();
    for (QWidget *c : containers) {
        topLeft += c->pos();
    }
    const QRect rect(topLeft, widget->size());
    // QRect::right() is left + width - 1, so the closed comparison covers exactly the widget's
    // pixels: left 15 and width 100 accept x from 15 to 114.
    return at.x() >= rect.left() && at.x() <= rect.right() && at.y() >= rect.top() && at.y() <= rect.bottom();
}

}  // namespace

// ---- Listing ----------------------------------------------------------------

void CvxUITool::handleLoadApks() {
    // LoadAPKList only appends, so without emptying the model first a second load would list every
    // package twice.
    apkModel->removeRows(0, apkModel->rowCount());
    LoadAPKList(kAppFolder);
    ui.tableViewSystemAPK->sortByColumn(0, Qt::AscendingOrder);
    ui.tableViewSystemAPK->setContextMenuPolicy(Qt::CustomContextMenu);
    // This runs on each load; the unique connection keeps a repeated load from adding a second
    // one, which would open the menu twice for one click.
    connect(ui.tableViewSystemAPK, &QWidget::customContextMenuRequested, this, &CvxUITool::Show_contextmenu,
            Qt::UniqueConnection);
}

// Walks the subfolders as well, since from version 5.0.0 on a package sits in a folder of its own.
// The folder must end with a slash, as names are appended to it directly. A row keeps only the
// file name, not the folder it was found in, so removal has to work out the place again.
void CvxUITool::LoadAPKList(QString folder) {
    const QDir dir(tailorix::toolPath(folder));
    for (const QFileInfo &e : dir.entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort)) {
        if (e.isDir()) {
            // A linked folder may lead back up the tree: it is not entered.
            if (!e.isSymLink()) {
                LoadAPKList(folder + e.fileName() + QLatin1Char('/'));
            }
            continue;
        }
        // suffix() is the text after the last dot, compared with case: "Foo.apk" is listed,
        // "Foo.APK" and a staged ".Foo.apk.new~" are not.
        if (e.suffix() != QLatin1String("apk")) {
            continue;
        }
        auto *name = new QStandardItem(listedIcon(e.fileName()), e.fileName());
        auto *size = new QStandardItem(sizeText(folder + e.fileName()));
        // The model takes ownership of the items, so they are not deleted here.
        apkModel->appendRow({name, size});
    }
}

// Compares what follows the last slash with the first column, ignoring case, and returns the name
// as the table spells it, which may differ in case from the argument. The row is written only on a
// match, so callers test the returned string before they use it.
QString CvxUITool::findApkRow(const QString &apkPath, int &row) {
    const QString fileName = apkPath.mid(apkPath.lastIndexOf(QLatin1Char('/')) + 1);
    for (int r = 0; r < apkModel->rowCount(); ++r) {
        const QString text = apkModel->item(r, 0)->text();
        if (text.compare(fileName, Qt::CaseInsensitive) == 0) {
            row = r;
            return text;
        }
    }
    return {};
}

// ---- Adding and removing ------------------------------------------------------

namespace {

// The held version is updated only when a version text can be read from the work tree; otherwise
// the earlier value is returned and stays in use.
tailorix::VersionNumber currentVersion(tailorix::VersionNumber &held) {
    const tailorix::Text text = tailorix::getAndroidVersion();
    if (text) {
        tailorix::stringToVersion(QString::fromLocal8Bit(*text), held);
    }
    return held;
}

// Where a package of that name lives in the work tree.
QString installedPath(const tailorix::VersionNumber &version, const QString &fileName) {
    // "Foo.apk" belongs at system/app/Foo/Foo.apk from 5.0.0 on, and at system/app/Foo.apk before
    // that.
    if (version >= tailorix::VersionNumber(5, 0, 0)) {
        return kAppFolder + baseName(fileName) + QLatin1Char('/') + fileName;
    }
    return kAppFolder + fileName;
}

}  // namespace

// Takes a package out of the tree together with its row. From 5.0.0 on the whole folder named
// after it goes, with everything in it; before that only the single file. The row must be the
// model's current one for that name, as findApkRow delivers it. Also refreshes androidVersion,
// which offerApk relies on afterwards.
void CvxUITool::removeApk(const QString &fileName, int row) {
    if (fileName.isEmpty()) {
        return;
    }
    qDebug() << "remove apk: " << fileName;
    Logger::write(QStringLiteral("remove apk: %1").arg(fileName), 0, true);
    if (currentVersion(androidVersion) >= tailorix::VersionNumber(5, 0, 0)) {
        // A name without a base would name the application folder itself.
        const QString base = baseName(fileName);
        // ".apk" has an empty base, "..apk" the base "." and "...apk" the base ".."; all three are
        // refused, since the last would even name the parent of the application folder.
        if (isEntryName(base)) {
            deleteDirectory(kAppFolder + base);
        }
    } else if (isEntryName(fileName)) {
        QFile::remove(tailorix::toolPath(kAppFolder + fileName));
    }
    apkModel->removeRow(row);
}

// Copies the package flat into the application folder and, from 5.0.0 on, moves it into a folder
// of its own. The source is a host path and is used as it is, while the target is a tool path and
// goes through toolPath at each use. The target variable follows the file, so the size in the new
// row is read at its final place.
void CvxUITool::addApkToSystem(const QString &sourcePath, const QString &fileName) {
    QString target = QStringLiteral("./tmp/level2/") + QStringLiteral("system/app/") + fileName;
    qDebug() << "src:" << sourcePath << ", dst:" << target;
    if (isEntryName(fileName)) {
        QFile::copy(sourcePath, tailorix::toolPath(target));
        if (currentVersion(androidVersion) >= tailorix::VersionNumber(5, 0, 0)) {
            // "./tmp/level2/system/app/Foo.apk" cut at its last dot gives the folder
            // ".../app/Foo", in which the file keeps its full name.
            const QString folder = target.left(target.lastIndexOf(QLatin1Char('.')));
            QDir().mkpath(tailorix::toolPath(folder));
            const QString moved = folder + QLatin1Char('/') + fileName;
            QFile::copy(tailorix::toolPath(target), tailorix::toolPath(moved));
            // A flat copy left behind would show up as a second row on the next load, because
            // LoadAPKList walks both places.
            QFile::remove(tailorix::toolPath(target));
            target = moved;
        }
    }
    auto *name = new QStandardItem(QIcon(tailorix::toolPath(kDefaultIcon)), QFileInfo(target).fileName());
    apkModel->appendRow({name, new QStandardItem(sizeText(target))});
    ui.tableViewSystemAPK->sortByColumn(0, Qt::AscendingOrder);
}

// Shared by the add button and the drop. A name not yet listed is added at once; a listed one is
// replaced after a Yes, by staging the new file, removing the old package and renaming the staged
// file into place. The question is the untranslated source text with a %1 for the file name; it is
// translated here, so callers mark it with QT_TR_NOOP.
void CvxUITool::offerApk(const QString &path, const char *replaceQuestion) {
    const QString fileName = QFileInfo(path).fileName();
    int row = -1;
    const QString listed = findApkRow(QFileInfo(path).absoluteFilePath(), row);
    if (listed.isEmpty()) {
        addApkToSystem(path, fileName);
        return;
    }
    if (logInformation(this, tr("Warning"), tr(replaceQuestion).arg(fileName),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The new package is in the tree under a temporary name before the old
    // one goes, so a copy that fails leaves the old one installed.
    const QString staged = kAppFolder + QStringLiteral(".") + fileName + QStringLiteral(".new~");
    // QFile::copy never overwrites, so a staged file left by an earlier attempt would make the
    // copy below fail.
    QFile::remove(tailorix::toolPath(staged));
    if (!isEntryName(fileName) || !QFile::copy(path, tailorix::toolPath(staged))) {
        QFile::remove(tailorix::toolPath(staged));
        Logger::write(QStringLiteral("copy %1 failed, %2 kept").arg(path, listed), 0, true);
        return;
    }
    // Removes under the listed name, not the new one: the lookup ignores case, so "foo.apk" may
    // replace "Foo.apk", and the old path must be built from the old spelling. This call has to
    // come before installedPath, which reads the androidVersion it refreshes.
    removeApk(listed, row);
    const QString target = installedPath(androidVersion, fileName);
    // rename does not create folders, and from 5.0.0 on the package's own folder has just been
    // deleted with the old package.
    QDir().mkpath(QFileInfo(tailorix::toolPath(target)).path());
    if (!QFile::rename(tailorix::toolPath(staged), tailorix::toolPath(target))) {
        QFile::remove(tailorix::toolPath(staged));
        Logger::write(QStringLiteral("install %1 failed").arg(target), 0, true);
    }
    auto *name = new QStandardItem(QIcon(tailorix::toolPath(kDefaultIcon)), fileName);
    apkModel->appendRow({name, new QStandardItem(sizeText(target))});
    ui.tableViewSystemAPK->sortByColumn(0, Qt::AscendingOrder);
}

// Each chosen file passes through offerApk by itself, so every name already listed brings its own
// question, and a No skips only that file.
void CvxUITool::handleApkAddBtn() {
    const QStringList files = tailorix::getOpenFileNames(this, tr("Add apk(support multi-selection)"),
                                                         QStringLiteral("./"), tr("Apk Files (*.apk)"));
    if (files.isEmpty()) {
        qDebug() << "file name is emtpy";
        return;
    }
    for (const QString &path : files) {
        offerApk(path, QT_TR_NOOP("The Apk %1 has already existed. Do you want to replace it?"));
    }
}

// Serves the button and the context menu alike, and asks separately for each selected package; a
// No moves on to the next one.
void CvxUITool::handleApkDelBtn() {
    if (ui.tabWidget->currentWidget() != ui.tab_SystemAPK) {
        return;
    }
    // Names first: each removal renumbers the rows after it.
    QStringList names;
    for (const QModelIndex &index : ui.tableViewSystemAPK->selectionModel()->selectedRows(0)) {
        names << index.data().toString();
    }
    for (const QString &name : names) {
        if (logInformation(this, tr("Warning"), tr("Do you want to delete %1 ?").arg(name),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            continue;
        }
        const QString path = kAppFolder + name;
        if (isEntryName(name)) {
            // Goes by what is on the disk, not by the version as removeApk does: if
            // system/app/Foo.apk is a file, it is removed, otherwise the folder system/app/Foo is.
            if (QFileInfo(tailorix::toolPath(path)).isFile()) {
                qDebug() << "remove apk: " << path;
                QFile::remove(tailorix::toolPath(path));
            } else {
                const QString folder = path.left(path.lastIndexOf(QStringLiteral(".apk")));
                // Taking the prefix off ".../app/Foo" leaves "Foo". For the name ".apk" nothing is
                // left, and the test keeps the application folder itself from being deleted.
                if (isEntryName(folder.mid(kAppFolder.size()))) {
                    deleteDirectory(folder);
                }
            }
        }
        // Looked up again by name, because earlier rounds of the loop may have shifted the row
        // numbers.
        const QList<QStandardItem *> rows = apkModel->findItems(name, Qt::MatchExactly, 0);
        if (!rows.isEmpty()) {
            apkModel->removeRow(rows.first()->row());
        }
    }
}

// The menu opens at the mouse cursor, so the signal's position is not needed. exec() returns only
// once the menu has closed, which is why it can live on the stack.
void CvxUITool::Show_contextmenu(QPoint pos) {
    Q_UNUSED(pos);
    qDebug() << "Show_contextmenu";
    if (!ui.tableViewSystemAPK->currentIndex().isValid()) {
        return;
    }
    QMenu menu(this);
    menu.addAction(tr("Del"), this, &CvxUITool::handleApkDelBtn);
    menu.exec(QCursor::pos());
}

// ---- Drops ------------------------------------------------------------------

void CvxUITool::dropEvent(QDropEvent *event) {
    const QPoint at = event->posF().toPoint();
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // A URL that is no local file becomes an empty string, which the suffix test or
        // isEntryName below turns away.
        paths << url.toLocalFile();
    }
    QWidget *page = ui.tabWidget->currentWidget();
    if (page == ui.tab_SystemAPK) {
        if (!hits(at, ui.tableViewSystemAPK, {ui.centralWidget, ui.tabWidget})) {
            return;
        }
        for (const QString &path : paths) {
            // Case-sensitive like the listing, which would not show a "Foo.APK" either. A wrong
            // file brings a warning and the remaining ones are still handled.
            if (!path.endsWith(QLatin1String(".apk"), Qt::CaseSensitive)) {
                logWarning(this, tr("warning"), tr("not apk file!"), QMessageBox::Ok);
                continue;
            }
            offerApk(path, QT_TR_NOOP("The apk %1 has already existed. Do you want to replace it?"));
        }
        return;
    }
    if (page != ui.tab_DataMedia) {
        return;
    }
    QString folder;
    // A disabled tree takes no drop. The containers named here must match the nesting of the
    // widgets in the form, or the hit rectangle shifts.
    if (ui.treeView->isEnabled() &&
        hits(at, ui.treeView, {ui.centralWidget, ui.tabWidget, ui.groupBox_Media, ui.groupBox_Media_2})) {
        folder = QStringLiteral("./tmp/level2/media/");
    } else if (ui.treeView_Data->isEnabled() &&
               hits(at, ui.treeView_Data,
                    {ui.centralWidget, ui.tabWidget, ui.groupBox_Data, ui.groupBox_Data_2})) {
        folder = QStringLiteral("./tmp/level2/data/");
    } else {
        return;
    }
    const QString hostFolder = QFileInfo(tailorix::toolPath(folder)).absoluteFilePath();
    for (const QString &path : paths) {
        const QFileInfo item(path);
        const QString name = item.fileName();
        // fileName() is empty for a path that ends in a slash; such an item is skipped like one
        // that does not exist.
        if (!isEntryName(name) || !item.exists()) {
            continue;
        }
        // A folder dropped into itself (or a parent of the target) would
        // copy without end.
        const QString source = item.absoluteFilePath();
        // With the target at "/w/tmp/level2/data", a dropped "/w/tmp" is refused because the
        // target starts with "/w/tmp/". The added slash keeps a mere name prefix such as "/w/tm"
        // from matching.
        if (item.isDir() && (hostFolder == source || hostFolder.startsWith(source + QLatin1Char('/')))) {
            Logger::write(QStringLiteral("%1 holds %2, not copied").arg(path, folder), 0, true);
            continue;
        }
        const QString target = folder + name;
        if (dirContainsFile(QDir(tailorix::toolPath(folder)), name)) {
            if (logInformation(this, tr("Warning"),
                               tr("The %1 has already existed. Do you want to replace it?").arg(name),
                               QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
                continue;
            }
            if (item.isDir()) {
                // Deleted whole before the copy, so files that only the old folder had do not
                // remain among the new ones.
                deleteDirectory(target);
            } else {
                QFile::remove(tailorix::toolPath(target));
            }
        }
        if (item.isDir()) {
            copyDirectoryFiles(path, target, true);
        } else {
            tailorix::replaceFileWith(path, tailorix::toolPath(target));
        }
    }
}

// ---- System patch -------------------------------------------------------------

void CvxUITool::handleAddSystemPatch() {
    const QString file = tailorix::getOpenFileName(this, tr("Open Patch package"), QStringLiteral("./"),
                                                   tr("Zip Files (*.zip *.rar)"));
    if (file.isEmpty()) {
        return;
    }
    // Clears the previous import first, so its files do not mix with those of this archive.
    deleteDirectory(QStringLiteral("./tmp/level2/patch"));
    if (!dirContainsFile(QDir(tailorix::toolPath(QStringLiteral("./tmp/level2/"))),
                         QStringLiteral("patch"))) {
        Logger::write(QStringLiteral("create ./tmp/level2/patch "), 0, true);
        // mkdir creates only the last level, so ./tmp/level2 has to exist already; if it does not,
        // the import ends here.
        if (!QDir().mkdir(tailorix::toolPath(QStringLiteral("./tmp/level2/patch")))) {
            logCritical(this, tr("error"), tr("create ./tmp/level2/patch failed!"), QMessageBox::Ok);
            return;
        }
    }
    QProgressDialog progress;
    progress.setWindowModality(Qt::WindowModal);
    progress.setRange(0, 100);
    progress.setWindowTitle(tr("Copy System Patch"));
    progress.setLabelText(tr("Copy System Patch file ......"));
    progress.setValue(10);

    // Only the text for the log. The actual call unpacks into kPatchStaging first and moves the
    // plain files on to the patch folder from there.
    const QString line = QStringLiteral("7z.exe x -y -o./tmp/level2/patch/  \"%1\"").arg(file);
    progress.setValue(30);
    const bool extracted = extractUserArchive(file, kPatchStaging, QStringLiteral("./tmp/level2/patch"),
                                              QStringLiteral("run ") + line);
    // False covers an empty host path as well as a 7-Zip that did not start, ran past its wait or
    // returned a non-zero exit code.
    if (!extracted) {
        Logger::write(QStringLiteral("7z.exe did not unpack %1").arg(file), 0, true);
        progress.close();
        logCritical(this, tr("error"), tr("Import failed!"), QMessageBox::Ok);
        return;
    }
    // Reached only after 7-Zip has reported success.
    systemPatchAdded = true;
    progress.setValue(100);
    logInformation(this, tr("success"), tr("Import success!"), QMessageBox::Ok);
    progress.close();
}
