/*
 * Shows the launcher's system and user wallpapers as icons and lets the user add one, delete one
 * or make one the default. The screen resolution and the configured widths select one density
 * record, and its picture folder and arrays.xml serve listing, adding and deleting alike. The list
 * file decides what is shown, so adding and deleting edit it along with the pictures, after which
 * the icons are rebuilt from disk. The default wallpaper is a separate file, recognised among the
 * pictures by its bytes. Picture and list paths stay tool-relative until hostPath resolves them
 * for file access.
 */
#include "edit_wallpaper_dialog.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include "tailorix/apk_toolchain.h"
#include "tailorix/apktool_interface.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/prompts.h"
#include "wallpaper_list.h"
#include "win32/win32.h"

namespace {

// Tool-relative, like the paths built from it; hostPath has to resolve them before a file is
// opened.
const QString kApk = QStringLiteral("./tmp/level2/apk/");
// Exclusive bound: the numbers tried run from 1 to 9999.
constexpr int kMaxUserWallpapers = 10000;

QFont smallFont() {
    QFont font;
    font.setPointSize(11);
    return font;
}

// The host path of a tool path whose last part may be a name read from the
// image: the folder is resolved as the tool's own paths are, the name is
// taken as it stands.
QString hostPath(const QString &toolRelative) {
    // "./tmp/a/b.jpg" splits into the folder "./tmp/a", which toolPath resolves, and the name
    // "b.jpg", which is appended unchanged. Without a slash the folder is "." and the whole text
    // is the name. A folder that does not resolve gives a null string, which callers must test
    // for.
    const int slash = toolRelative.lastIndexOf(QLatin1Char('/'));
    const QString folder = tailorix::toolPath(slash < 0 ? QStringLiteral(".") : toolRelative.left(slash));
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + toolRelative.mid(slash + 1);
}

bool hostExists(const QString &toolRelative) {
    const QString host = hostPath(toolRelative);
    return !host.isEmpty() && QFileInfo::exists(host);
}

// On failure the bytes are left untouched. An empty file is a success with no bytes.
bool readWhole(const QString &host, QByteArray &bytes) {
    QFile f(host);
    if (host.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        return false;
    }
    bytes = f.readAll();
    return true;
}

// Already a host path, so it is used directly and does not go through hostPath.
QString defaultWallpaperPath() {
    return win32::fromAcp(tailorix::getDefaultWallpaperPath());
}

// The document of a wallpaper list file, or false when it cannot be read or
// parsed.
bool loadList(const QString &arraysXml, QDomDocument &document) {
    QByteArray bytes;
    return readWhole(hostPath(arraysXml), bytes) && loadWallpaperDocument(bytes, document);
}

// The whole document replaces the file in one rename. A read-only file is
// kept as the user marked it, whoever runs the tool.
bool saveList(const QString &arraysXml, const QDomDocument &document) {
    const QString host = hostPath(arraysXml);
    // The permission bits are tested by hand because a privileged user could write despite them,
    // and because a rename depends on the folder more than on the file. A file that does not exist
    // yet passes the test.
    const QFileInfo info(host);
    if (host.isEmpty() || (info.exists() && !(info.permissions() &
                                              (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))) {
        Logger::write(QStringLiteral("Cannot write %1").arg(arraysXml), 0, true);
        return false;
    }
    QSaveFile file(host);
    if (!file.open(QIODevice::WriteOnly)) {
        Logger::write(QStringLiteral("Cannot write %1").arg(arraysXml), 0, true);
        return false;
    }
    file.write(document.toByteArray(4));
    // commit() also returns false if the write before it failed, so write() needs no test of its
    // own. Until then the old file stays in place.
    return file.commit();
}

}  // namespace

EditWallpaperDialog::EditWallpaperDialog(QWidget *parent) : QDialog(parent) {
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("EditWallpaperDialog"));
    }
    resize(612, 470);
    setFont(QFont(QStringLiteral("Times New Roman"), 12));
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(10, 397, 114, 26);
    pushButton_SetDefaultWallpaper = new QPushButton(this);
    pushButton_SetDefaultWallpaper->setObjectName(QStringLiteral("pushButton_SetDefaultWallpaper"));
    pushButton_SetDefaultWallpaper->setGeometry(450, 400, 141, 25);
    pushButton_Add = new QPushButton(this);
    pushButton_Add->setObjectName(QStringLiteral("pushButton_Add"));
    pushButton_Add->setGeometry(520, 430, 75, 25);
    lineEdit_DefWallpaper = new QLineEdit(this);
    lineEdit_DefWallpaper->setObjectName(QStringLiteral("lineEdit_DefWallpaper"));
    lineEdit_DefWallpaper->setGeometry(129, 401, 311, 22);
    // Shows the caption of the default wallpaper; the text comes from refreshWallpapers and the
    // set-default handler, not from typing.
    lineEdit_DefWallpaper->setReadOnly(true);
    pushButton_Delete = new QPushButton(this);
    pushButton_Delete->setObjectName(QStringLiteral("pushButton_Delete"));
    pushButton_Delete->setGeometry(434, 430, 75, 25);
    for (QPushButton *b : {pushButton_Add, pushButton_Delete}) {
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    for (QWidget *w : {static_cast<QWidget *>(label), static_cast<QWidget *>(pushButton_SetDefaultWallpaper),
                       static_cast<QWidget *>(pushButton_Add), static_cast<QWidget *>(lineEdit_DefWallpaper),
                       static_cast<QWidget *>(pushButton_Delete)}) {
        w->setFont(smallFont());
    }
    listWidget_BKGround = new QListWidget(this);
    listWidget_BKGround->setObjectName(QStringLiteral("listWidget_BKGround"));
    listWidget_BKGround->setGeometry(10, 10, 591, 381);
    listWidget_BKGround->setFont(QFont(QStringLiteral("Times New Roman"), 11));
    listWidget_BKGround->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listWidget_BKGround->setIconSize(QSize(64, 64));
    listWidget_BKGround->setSpacing(6);

    setWindowTitle(tr("EditWallpaperDialog"));
    label->setText(tr("Default wallpaper:"));
    pushButton_SetDefaultWallpaper->setText(tr("Set default wallpaper"));
    pushButton_Add->setText(tr("Add"));
    pushButton_Delete->setText(tr("Delete"));

    // Also the size addWallpaperItem scales the pictures to, so icon and cell agree. It and the
    // spacing of 10 below replace the values set above.
    iconSize = QSize(120, 86);
    listWidget_BKGround->setViewMode(QListView::IconMode);
    listWidget_BKGround->setIconSize(iconSize);
    // Static keeps the icons where they are; in icon mode the user could otherwise drag them
    // around.
    listWidget_BKGround->setMovement(QListView::Static);
    listWidget_BKGround->setSpacing(10);
    // With at most one item selected, the button handlers can take the first of the selected
    // items.
    listWidget_BKGround->setSelectionMode(QAbstractItemView::SingleSelection);

    connect(pushButton_Add, &QPushButton::clicked, this, &EditWallpaperDialog::handleBtn_AddWallpaper);
    connect(pushButton_Delete, &QPushButton::clicked, this, &EditWallpaperDialog::handleBtn_DeleteWallpaper);
    connect(pushButton_SetDefaultWallpaper, &QPushButton::clicked, this,
            &EditWallpaperDialog::handleBtn_SetDefaultWallpaper);
}

EditWallpaperDialog::~EditWallpaperDialog() = default;

// The constructor leaves the list empty; this fills it and needs the unpacked files in place.
void EditWallpaperDialog::loadWallpapers() {
    refreshWallpapers();
}

int EditWallpaperDialog::run() {
    if (tailorix::testAnswersActive()) {
        // The function is held by a shared pointer that it also captures, so it can queue itself
        // again after run() has moved on into exec(). Each answer gets its own timer event, which
        // lets the dialog handle other events between two answers.
        auto next = std::make_shared<std::function<void()>>();
        *next = [this, next] {
            const QString answer = tailorix::nextTestAnswer().value_or(QString()).trimmed();
            tailorix::recordTestAnswer(windowTitle(), QStringLiteral("wallpaper"), answer);
            if (!playAnswer(answer)) {
                reject();
                return;
            }
            // A click may have closed the dialog; then no further answer is taken from the queue.
            if (isVisible()) {
                QTimer::singleShot(0, this, *next);
            }
        };
        QTimer::singleShot(0, this, *next);
    }
    return exec();
}

// Returns true to be given the next answer and false to have run() reject the dialog.
bool EditWallpaperDialog::playAnswer(const QString &answer) {
    const QStringList words = answer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() == 2 && words[0] == QLatin1String("select")) {
        bool ok = false;
        const int row = words[1].toInt(&ok);
        // Rows count from 0, so "select 2" picks the third icon. A row outside the list clears the
        // selection, which is how a script reaches the "please select" messages.
        if (ok && row >= 0 && row < listWidget_BKGround->count()) {
            listWidget_BKGround->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
        } else {
            listWidget_BKGround->clearSelection();
        }
        return true;
    }
    if (words.size() == 2 && words[0] == QLatin1String("click")) {
        // The word is a button's object name, as in "click pushButton_Add". An unknown name falls
        // through and ends the dialog.
        if (auto *button = findChild<QPushButton *>(words[1])) {
            button->click();
            return true;
        }
    }
    // "close", an unknown line or the end of the answers.
    return false;
}

// ---- Density ------------------------------------------------------------------

bool EditWallpaperDialog::readScreenResolution(int &width, int &height) {
    // The members take the size, and the caller's variables are set only on success. The error is
    // shown here, so callers can just return.
    if (!tailorix::getScreenResolution(screenWidth, screenHeight)) {
        logCritical(this, tr("Error"), tr("Unable to get screen resolution."), QMessageBox::Ok);
        return false;
    }
    width = screenWidth;
    height = screenHeight;
    return true;
}

void EditWallpaperDialog::readSwdpList() {
    swdpList.clear();
    // A piece that is not a number becomes 0 instead of being dropped, so list positions match the
    // configured ones: "600,x,320" gives 600, 0, 320. An empty setting still splits into one empty
    // piece and gives a single 0.
    for (const QString &piece : getConfigItemValue(QStringLiteral("Android_SWDP")).split(QLatin1Char(','))) {
        bool ok = false;
        const int w = piece.toInt(&ok, 10);
        swdpList.push_back(ok ? w : 0);
    }
}

void EditWallpaperDialog::buildDensityPaths() {
    // The records follow the configured widths even when asked for before a
    // density was chosen.
    if (swdpList.empty()) {
        readSwdpList();
    }
    tailorix::VersionNumber version;
    if (const tailorix::Text text = tailorix::getAndroidVersion()) {
        tailorix::stringToVersion(QString::fromUtf8(*text), version);
    }
    // From 6.0.0 on, the picture folder and arrays.xml are the same for all widths, and only the
    // framework picture's path still contains the width.
    const bool marshmallow = version >= tailorix::VersionNumber(6, 0, 0);
    for (const int w : swdpList) {
        const QString width = QString::number(w);
        // The order is default picture, picture folder, list file. The folder ends in a slash, so
        // a file name can be appended directly.
        const QString paths[3] = {
            kApk + (marshmallow
                        ? QStringLiteral("framework-res/res/drawable-sw%1dp-nodpi-v3/default_wallpaper.jpg")
                        : QStringLiteral("framework-res/res/drawable-sw%1dp-nodpi/default_wallpaper.jpg"))
                       .arg(width),
            marshmallow ? kApk + QStringLiteral("Launcher2/res/drawable-nodpi-v4/")
                        : kApk + QStringLiteral("Launcher2/res/drawable-sw%1dp-nodpi/").arg(width),
            marshmallow ? kApk + QStringLiteral("Launcher2/res/values/arrays.xml")
                        : kApk + QStringLiteral("Launcher2/res/values-sw%1dp/arrays.xml").arg(width)};
        WallpaperPaths record;
        record = paths;
        densityPaths.push_back(record);
    }
    // The record without a width comes last, at index swdpList.size(). With widths 600 and 320 the
    // records are 0 for 600, 1 for 320 and 2 for this one.
    const QString free[3] = {kApk + QStringLiteral("framework-res/res/drawable-nodpi/default_wallpaper.jpg"),
                             kApk + QStringLiteral("Launcher2/res/drawable-nodpi/"),
                             kApk + QStringLiteral("Launcher2/res/values/arrays.xml")};
    WallpaperPaths record;
    record = free;
    densityPaths.push_back(record);
}

bool EditWallpaperDialog::GetSWDPIndexFromResolution(int &index) {
    int width = 0;
    int height = 0;
    if (!readScreenResolution(width, height)) {
        return false;
    }
    readSwdpList();
    // Preset to the record without a width, which stays chosen if no width fits.
    index = static_cast<int>(swdpList.size());
    // Taking the smaller side makes the result independent of the screen's orientation.
    const int smaller = std::min(width, height);
    for (int i = 0; i < static_cast<int>(swdpList.size()); ++i) {
        // The first fitting width in configured order wins, not the largest. With 600,320 and a
        // screen of 800 by 480, 480 misses 600 and reaches 320, so the index is 1 if that
        // arrays.xml exists. With 320 listed first, 600 would not be reached while the file for
        // 320 exists. A width of 0 fits any screen.
        if (smaller >= swdpList[i] && hasArraysXml(i)) {
            index = i;
            break;
        }
    }
    return true;
}

QString EditWallpaperDialog::pictureFolderAt(int index) {
    // The records are built on first use and then kept, so the version and the widths are not read
    // again for them.
    if (densityPaths.empty()) {
        buildDensityPaths();
    }
    // An index outside the records gives a null string, which hasArraysXml reports as no file.
    return index >= 0 && index < static_cast<int>(densityPaths.size()) ? densityPaths[index].wallpaperFolder
                                                                       : QString();
}

QString EditWallpaperDialog::arraysXmlAt(int index) {
    if (densityPaths.empty()) {
        buildDensityPaths();
    }
    return index >= 0 && index < static_cast<int>(densityPaths.size()) ? densityPaths[index].arraysFile
                                                                       : QString();
}

bool EditWallpaperDialog::hasArraysXml(int index) {
    const QString file = arraysXmlAt(index);
    return !file.isEmpty() && hostExists(file);
}

// ---- The list -----------------------------------------------------------------

void EditWallpaperDialog::GetSysAndUserBackground(QStringList &system, QStringList &user) {
    // On a failure below, both lists stay as the caller passed them.
    int index = 0;
    if (!GetSWDPIndexFromResolution(index)) {
        Logger::write(
            QStringLiteral("GetSWDPIndexFromResolution() return failure in GetSysAndUserBackground()."), 2,
            true);
        return;
    }
    // The search checks the file for each width it accepts but not for the record it falls back
    // to, so the check is made here.
    if (!hasArraysXml(index)) {
        logCritical(this, tr("Error"), tr("Cann't find background configuration file!"), QMessageBox::Ok);
        return;
    }
    readWallpaperList(arraysXmlAt(index), pictureFolderAt(index), system, user);
}

bool EditWallpaperDialog::readWallpaperList(const QString &arraysXml, const QString &folder,
                                            QStringList &system, QStringList &user) {
    QByteArray bytes;
    if (!readWhole(hostPath(arraysXml), bytes)) {
        return false;
    }
    QStringList skipped;
    // Names the parser skips come back separately and are logged, so a picture absent from the
    // window can be traced to its list file.
    const bool parsed = parseWallpaperList(bytes, folder, system, user, &skipped);
    for (const QString &name : skipped) {
        Logger::write(QStringLiteral("Skip wallpaper name %1 in %2").arg(name, arraysXml), 0, true);
    }
    return parsed;
}

void EditWallpaperDialog::addWallpaperItem(const QString &picture, const QString &caption) {
    // A picture that cannot be read gives a null image; the item is then added with an empty icon
    // and its caption.
    const QImage image(hostPath(picture));
    auto *item = new QListWidgetItem(
        QIcon(QPixmap::fromImage(image.scaled(iconSize, Qt::IgnoreAspectRatio, Qt::FastTransformation))),
        caption);
    item->setTextAlignment(Qt::AlignHCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The tool-relative path travels with the item; deleting and setting the default read it back
    // from here, not from the caption.
    item->setData(Qt::UserRole, picture);
    listWidget_BKGround->addItem(item);
}

void EditWallpaperDialog::refreshWallpapers() {
    QStringList system;
    QStringList user;
    GetSysAndUserBackground(system, user);
    listWidget_BKGround->clear();
    const QString defaultPath = defaultWallpaperPath();
    // Without a path for the default picture the list stays empty.
    if (defaultPath.isEmpty()) {
        return;
    }
    QByteArray defaultBytes;
    const bool haveDefault = readWhole(defaultPath, defaultBytes);
    QString defaultCaption;
    auto compare = [&](const QString &picture, const QString &caption) {
        QByteArray bytes;
        // The first picture with the same bytes names the default. Once a caption is found, the
        // test fails at its first part and the remaining pictures are not read.
        if (defaultCaption.isEmpty() && haveDefault && readWhole(hostPath(picture), bytes) &&
            bytes == defaultBytes) {
            defaultCaption = caption;
        }
    };
    // The caption's number is the position in the list file, so a missing picture leaves a gap:
    // with the second of three missing, the captions are 1 and 3.
    for (int i = 0; i < system.size(); ++i) {
        if (!hostExists(system[i])) {
            logCritical(this, tr("Error"), tr("The wallpaper %1 doesn't exist!").arg(system[i]),
                        QMessageBox::Ok);
            continue;
        }
        const QString caption = tr("System wallpaper %1").arg(i + 1);
        addWallpaperItem(system[i], caption);
        compare(system[i], caption);
    }
    for (int g = 0; g < user.size(); ++g) {
        const QString caption = tr("User wallpaper %1").arg(g + 1);
        addWallpaperItem(user[g], caption);
        compare(user[g], caption);
    }
    // Empty when no listed picture has the default's bytes.
    lineEdit_DefWallpaper->setText(defaultCaption);
}

// ---- Adding and deleting --------------------------------------------------------

bool EditWallpaperDialog::checkImageResolution(const QString &picture) {
    const QImage image(picture);
    int width = 0;
    int height = 0;
    if (!readScreenResolution(width, height)) {
        return false;
    }
    // One side below the screen's is enough to ask: a picture of 1024 by 800 on a screen of 1280
    // by 800 does. Yes lets the picture through.
    if (image.width() < width || image.height() < height) {
        const QString text = tr("The selected image resolution(%1*%2) is lower than device screen "
                                "resolution(%3*%4). It will result "
                                "in poor quality display of device backgroud. Do you want to continue?")
                                 .arg(image.width())
                                 .arg(image.height())
                                 .arg(width)
                                 .arg(height);
        return logWarning(this, tr("Warning"), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    return true;
}

// Expects a picture that has already been checked. The picture and its thumbnail are put in the
// folder first and the list entry comes last.
bool EditWallpaperDialog::copyUserWallpaper(int index, const QString &picture) {
    const QString folder = pictureFolderAt(index);
    const QString extension = QFileInfo(picture).suffix();
    QString name;
    QString target;
    // Takes the lowest number with no file of this extension, so a deleted picture's number is
    // used again: with 1 and 3 on disk, the new one is 2.
    for (int n = 1; n < kMaxUserWallpapers; ++n) {
        const QString candidate = kUserWallpaperPrefix + QString::number(n);
        if (!hostExists(folder + candidate + QLatin1Char('.') + extension)) {
            name = candidate;
            target = folder + candidate + QLatin1Char('.') + extension;
            break;
        }
    }
    if (name.isEmpty()) {
        logCritical(this, tr("Error"),
                    tr("The number of customize wallpaper cann't be larger than %1!").arg(kMaxUserWallpapers),
                    QMessageBox::Ok);
        return false;
    }
    const QString hostTarget = hostPath(target);
    // QFile::copy does not overwrite, so the target's path is cleared first.
    QFile::remove(hostTarget);
    QFile::copy(picture, hostTarget);
    // The thumbnail shares the picture's name with "_small" added, which is how deleteWallpaper
    // finds it.
    const QString thumbnail = hostPath(folder + name + QStringLiteral("_small.") + extension);
    QFile::remove(thumbnail);
    QImage(picture).scaled(213, 189, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(thumbnail);
    // The list holds the name without folder or extension.
    return addWallpaperEntry(arraysXmlAt(index), name);
}

bool EditWallpaperDialog::addWallpaperEntry(const QString &arraysXml, const QString &name) {
    QDomDocument document;
    if (!loadList(arraysXml, document)) {
        return false;
    }
    QDomElement array = wallpaperArray(document);
    if (array.isNull()) {
        return false;
    }
    // A name already listed counts as success and the file is not rewritten. This can happen when
    // a picture is gone from disk but its item stayed, since the search for a number looks at the
    // disk alone.
    for (QDomElement item = array.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        if (item.text() == name) {
            return true;
        }
    }
    QDomElement item = document.createElement(QStringLiteral("item"));
    item.appendChild(document.createTextNode(name));
    array.appendChild(item);
    return saveList(arraysXml, document);
}

bool EditWallpaperDialog::removeWallpaperEntry(const QString &arraysXml, const QString &name) {
    QDomDocument document;
    if (!loadList(arraysXml, document)) {
        return false;
    }
    QDomElement array = wallpaperArray(document);
    // A missing array is a null element without children, so the loop does not run and the result
    // is false. Only the first item with the name is removed, and returning at once avoids
    // stepping on from a removed node.
    for (QDomElement item = array.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
        if (item.text() == name) {
            array.removeChild(item);
            return saveList(arraysXml, document);
        }
    }
    return false;
}

bool EditWallpaperDialog::addWallpaper() {
    // All questions and checks come before the first change to a file, so cancelling at any of
    // them leaves folder and list as they were. False also stands for a cancelled choice, which
    // shows no message.
    const QString picked =
        tailorix::getOpenFileName(this, tr("Open jpg file"), QStringLiteral("./"), tr("jpg Files (*.jpg)"));
    if (picked.isEmpty()) {
        return false;
    }
    // Decoding the picture tests its content; the dialog's filter looks at the name alone.
    if (QImage(picked).isNull()) {
        logCritical(this, tr("Error"), tr("Cannot load %1.").arg(picked), QMessageBox::Ok);
        return false;
    }
    if (!checkImageResolution(picked)) {
        return false;
    }
    int index = 0;
    if (!GetSWDPIndexFromResolution(index)) {
        return false;
    }
    return copyUserWallpaper(index, picked);
}

bool EditWallpaperDialog::deleteWallpaper(const QString &picture) {
    int index = 0;
    if (!GetSWDPIndexFromResolution(index)) {
        return false;
    }
    if (!hostExists(picture)) {
        logCritical(this, tr("Error"), tr("The wallpaper %1 doesn't exist!").arg(picture), QMessageBox::Ok);
        return false;
    }
    const QFileInfo file(hostPath(picture));
    // baseName() stops at the first dot, which gives the form the list uses: "abc_small.jpg"
    // becomes "abc_small".
    const QString name = file.baseName();
    // The prefix marks the pictures copyUserWallpaper added, and these are removed from disk
    // together with their thumbnail.
    if (name.startsWith(kUserWallpaperPrefix)) {
        QFile::remove(file.absolutePath() + QLatin1Char('/') + name + QStringLiteral("_small.jpg"));
        QFile::remove(file.absoluteFilePath());
    }
    // A system picture stays on disk; only the list forgets it.
    removeWallpaperEntry(arraysXmlAt(index), name);
    return true;
}

bool EditWallpaperDialog::setDefaultWallpaperFile(const QString &picture) {
    // The picture takes the default's place in one rename: a failed copy
    // leaves the old default as it was.
    const QString target = defaultWallpaperPath();
    // The two paths differ in kind: the picture is tool-relative and needs hostPath, while the
    // target is a host path already.
    if (target.isEmpty() || !tailorix::replaceFileWith(hostPath(picture), target)) {
        Logger::write(QStringLiteral("Set default wallpaper %1 failed").arg(picture), 2, true);
        return false;
    }
    // Emitted only after the file has been replaced, so a receiver that reads the default finds
    // the new picture.
    emit ChangeDefWallpaper();
    return true;
}

void EditWallpaperDialog::handleBtn_AddWallpaper() {
    // Nothing is rebuilt after a cancelled or failed add, so the selection survives.
    if (addWallpaper()) {
        refreshWallpapers();
    }
}

void EditWallpaperDialog::handleBtn_DeleteWallpaper() {
    const QList<QListWidgetItem *> selected = listWidget_BKGround->selectedItems();
    if (selected.isEmpty()) {
        tailorix::showMessageBox(QMessageBox::Information, this, tr("Information"),
                                 tr("Please select a wallpaper"), QMessageBox::Ok);
        return;
    }
    // The rebuild deletes the items, so the selected pointers must not be used after it.
    if (deleteWallpaper(selected.first()->data(Qt::UserRole).toString())) {
        refreshWallpapers();
    }
}

void EditWallpaperDialog::handleBtn_SetDefaultWallpaper() {
    const QList<QListWidgetItem *> selected = listWidget_BKGround->selectedItems();
    if (selected.isEmpty()) {
        tailorix::showMessageBox(QMessageBox::Information, this, tr("Information"),
                                 tr("Please select a wallpaper."), QMessageBox::Ok);
        return;
    }
    // Copied before the change, because a receiver of ChangeDefWallpaper could rebuild the list
    // and delete the item.
    const QString caption = selected.first()->text();
    if (setDefaultWallpaperFile(selected.first()->data(Qt::UserRole).toString())) {
        // The pictures themselves have not changed, so updating the caption is enough and the list
        // needs no rebuild.
        lineEdit_DefWallpaper->setText(caption);
    }
}
