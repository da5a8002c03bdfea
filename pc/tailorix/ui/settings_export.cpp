// Settings export and import: the product information, the default settings
// with the bookmarks and the partition table of the unpacked image, carried in
// three small databases packed into one zip by 7-Zip; and the current settings
// of a device over adb shown on the Default Set page.
#include <cstdlib>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStandardItemModel>

#include "archive_extract.h"
#include "cvxuitool.h"
#include "dialogs/export_setting_file.h"
#include "tailorix/device_settings.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tailorix/prompts.h"
#include "tailorix/setting_db.h"
#include "tailorix/uboot.h"

namespace {

// Moves three groups of settings between the unpacked image and a zip, and also shows a connected
// device's settings on the page. An export fills zeroed records from the back-end's getters,
// writes a database for each chosen group into the settings folder and then packs those files. An
// import runs the other way: it unpacks first, asks for the groups, then hands the records to the
// back-end's setters and the widgets. The partition functions take no path, so they must be called
// between a successful `read_asc_setting` and `close_asc_setting`.
const QString kSettingFolder = QStringLiteral("./tmp/Setting");
const QString kSettingStaging = QStringLiteral("./tmp/.Setting.extract");
// The three database paths use backslashes on purpose: the export cuts the bare file name off
// after the last one, and the logged command shows them as they stand here.
const QString kProductDb = QStringLiteral(".\\tmp\\Setting\\ProductInfoSetting.db");
const QString kDefaultDb = QStringLiteral(".\\tmp\\Setting\\DefaultSetting.db");
const QString kPartitionDb = QStringLiteral(".\\tmp\\Setting\\PartitionSetting.db");
const QString kBootloader = QStringLiteral("./tmp/level1/bootloader.PARTITION");
const QString kDdr = QStringLiteral("./tmp/level1/DDR.USB");
const QString kDeviceFolder = QStringLiteral("./tmp/level2/DeviceSetting");
constexpr int kArchiveWait = 30000;

// A tool path as the back-end's file functions take it; empty when the path
// layer refuses it.
QByteArray hostPath(const QString &toolPath) {
    const QString host = tailorix::toolPath(toolPath);
    // The bytes are owned by the returned array, so callers keep it in a variable for as long as
    // the back-end uses its `constData()`.
    return host.isEmpty() ? QByteArray() : QFile::encodeName(host);
}

bool toolFileExists(const QString &toolPath) {
    const QString host = tailorix::toolPath(toolPath);
    return !host.isEmpty() && QFileInfo::exists(host);
}

// The settings work folder, made when missing.
bool ensureSettingFolder() {
    const QString host = tailorix::toolPath(kSettingFolder);
    if (host.isEmpty()) {
        return false;
    }
    // `mkpath` also makes missing parents, so ./tmp need not exist beforehand.
    return QFileInfo(host).isDir() || QDir().mkpath(host);
}

// Cuts a text to fit a fixed field and always ends it with a zero byte. With N = 8 a text of 10
// bytes keeps its first 7, and `field[7]` is the terminator. A missing text gives an empty field.
// The cut counts bytes, not characters.
template <size_t N>
void copyField(char (&field)[N], const tailorix::Text &text) {
    const QByteArray bytes = text.value_or(QByteArray());
    const size_t length = std::min(static_cast<size_t>(bytes.size()), N - 1);
    std::memcpy(field, bytes.constData(), length);
    field[length] = '\0';
}

// Counterpart of `copyField` for records read from a database. `strnlen` stops at N, so a field
// filled to its last byte without a terminator is still read within its bounds.
template <size_t N>
QByteArray fieldBytes(const char (&field)[N]) {
    return QByteArray(field, static_cast<int>(strnlen(field, N)));
}

// An owned text of a device getter, released on every path.
struct DeviceText {
    char *text = nullptr;
    // `free` matches the C-style buffer that the getter stores through `&text`. The struct can be
    // copied by the compiler's default, which would free the same buffer twice, so keep it as a
    // local and do not pass it by value.
    ~DeviceText() { std::free(text); }
    QString value() const { return text ? QString::fromUtf8(text) : QString(); }
};

// Rows are matched on a value only when there is one: an empty value would
// otherwise match the first row of every rule below.
int languageRow(const QComboBox *box, const QString &language) {
    // Looks at the last seven characters because the language code ends the row: for "English
    // en_US" that is "h en_US", which contains "en_US". Searching the whole row could hit the
    // language's name instead. The first matching row wins, and -1 means none.
    for (int i = 0; !language.isEmpty() && i < box->count(); ++i) {
        if (box->itemText(i).right(7).contains(language)) {
            return i;
        }
    }
    return -1;
}

// Searches the whole row, unlike `languageRow`, since a zone has no fixed length and stands after
// the country text. The first row that contains the zone is taken; -1 means that none does or that
// the zone is empty.
int timeZoneRow(const QComboBox *box, const QString &zone) {
    for (int i = 0; !zone.isEmpty() && i < box->count(); ++i) {
        if (box->itemText(i).contains(zone)) {
            return i;
        }
    }
    return -1;
}

// Takes the -1 of a failed search as "leave the selection alone". Given to `setCurrentIndex`
// directly, -1 would clear the combo box.
void selectRow(QComboBox *box, int row) {
    if (row >= 0) {
        box->setCurrentIndex(row);
    }
}

}  // namespace

// ---- Export ----------------------------------------------------------------

void CvxUITool::handlExtractSetting() {
    ExportSettingFile choice(this, true, depthLevel);
    choice.setWindowTitle(tr("Select export Setting option"));
    // Accepting the dialog with no group ticked ends the export like a cancel, so no empty archive
    // is attempted.
    if (choice.run() != QDialog::Accepted ||
        !(choice.productInformation || choice.defaultSetting || choice.partitionSize)) {
        return;
    }
    if (!ensureSettingFolder()) {
        logInformation(this, tr("Export"), tr("Creat Setting path failed!"));
        return;
    }
    const QString archive = tailorix::getSaveFileName(this, tr("Save Setting file"), QDir::currentPath(),
                                                      tr("Zip Files (*.zip)"));
    // An empty name means the file dialog was cancelled. The settings folder has been made by then
    // and stays.
    if (archive.isEmpty()) {
        return;
    }
    Logger::write(QStringLiteral("Extract Settings to ") + archive);

    QProgressDialog progress;
    progress.setGeometry(550, 350, 200, 120);
    progress.setWindowModality(Qt::WindowModal);
    progress.setRange(0, 100);
    progress.setWindowTitle(tr("Export"));
    progress.setLabelText(tr("Export Setting ......"));
    // On a window-modal `QProgressDialog`, `setValue` also processes pending events. These calls
    // are what lets the dialog paint between steps that otherwise block the GUI thread.
    progress.setValue(1);

    // The databases are written one after another, and the first failure returns before 7-Zip is
    // started. A database written by an earlier step stays in the settings folder.
    if (choice.productInformation) {
        if (!exportProductInfoDb()) {
            logCritical(this, tr("Fail"), tr("Export ProductInfo Setting failed!"));
            return;
        }
        progress.setValue(20);
    }
    if (choice.defaultSetting) {
        if (!exportDefaultSettingDb()) {
            logCritical(this, tr("Fail"), tr("Export Default Setting failed!"));
            return;
        }
        progress.setValue(50);
    }
    if (choice.partitionSize) {
        if (!exportPartitionDb()) {
            logCritical(this, tr("Fail"), tr("Export Partition Setting failed!"));
            return;
        }
        progress.setValue(90);
    }

    // The log keeps the command as the tool has always written it; 7-Zip is
    // started in the settings folder with the bare names, so the databases sit
    // at the archive's top level where the import looks for them.
    const struct {
        bool chosen;
        QString path;
    } groups[] = {{choice.productInformation, kProductDb},
                  {choice.defaultSetting, kDefaultDb},
                  {choice.partitionSize, kPartitionDb}};
    QStringList shown;
    QStringList names;
    for (const auto &g : groups) {
        // An unchosen group adds an empty string, so the logged command keeps its three places:
        // with the default settings alone, the path has an extra space on both sides. The program
        // itself is started with `names`, which holds chosen files only.
        shown << (g.chosen ? g.path : QString());
        if (g.chosen) {
            // Section -1 is the part after the last backslash: ".\tmp\Setting\DefaultSetting.db"
            // gives "DefaultSetting.db".
            names << g.path.section(QLatin1Char('\\'), -1);
        }
    }
    const QString command =
        QStringLiteral("7z.exe a -tzip \"%1\" %2").arg(archive, shown.join(QLatin1Char(' ')));
    // Made absolute because 7-Zip runs in the settings folder; a relative name would be resolved
    // against that folder rather than the one the user picked it from.
    const QString target = QFileInfo(archive).absoluteFilePath();
    const tailorix::ProgramRun run = tailorix::runProgram(
        QStringLiteral("7z.exe"), QStringList{QStringLiteral("a"), QStringLiteral("-tzip"), target} + names,
        kArchiveWait, QStringLiteral("run ") + command, 30000, tailorix::toolPath(kSettingFolder));
    // Reaching the maximum makes the dialog reset and hide itself, so it is gone before either
    // message box below appears.
    progress.setValue(100);
    // A user must not walk away believing in an archive that is not there.
    if (!run.started || !run.finished || run.exitCode != 0 || !QFileInfo(target).isFile()) {
        logCritical(this, tr("Fail"), tr("Export Setting failed!"));
        return;
    }
    logInformation(this, tr("Success"), tr("Export Setting success!"));
}

// Takes the values from the back-end, not from the edit fields, so text typed on the page counts
// only once it has been handed to the back-end. The fields are cut to the record's sizes by
// `copyField`.
bool CvxUITool::exportProductInfoDb() {
    tailorix::ProductInfoSetting setting{};
    copyField(setting.product, tailorix::getProductDevice());
    copyField(setting.model, tailorix::getProductModel());
    copyField(setting.vendor, tailorix::getManufacturer());
    const QByteArray path = hostPath(kProductDb);
    // The empty test comes first so that the exporter is not called at all when the path layer has
    // refused the path.
    if (path.isEmpty() || tailorix::exportProductInfo(&setting, path.constData()) != 0) {
        logCritical(this, tr("Error"), tr("Export ProductInfoSetting failed!"));
        return false;
    }
    return true;
}

// Fills one record from the back-end's getters and hangs the bookmark list on it for the time of
// the write. The list is fetched before the database is touched, so a failure there leaves the
// database as it was.
bool CvxUITool::exportDefaultSettingDb() {
    tailorix::DefaultSetting setting{};
    copyField(setting.homePage, tailorix::getHomePage());
    copyField(setting.defaultInputMethod, tailorix::getDefaultIME());
    setting.screenBrightness = tailorix::getScreenBrightness();
    setting.fontSize = tailorix::getFontScale();
    copyField(setting.language, tailorix::getLocale());
    copyField(setting.timeZone, tailorix::getTimeZone());
    // Stored as a signed value and turned back to unsigned on import, so large values survive the
    // trip: 4294967295 is stored as -1 and comes back as 4294967295.
    setting.screenOffTimeout = static_cast<std::int32_t>(tailorix::getScreenOffTimeout());
    copyField(setting.timeFormat, tailorix::getTimeFormat());

    tailorix::BookMarks *bookmarks = nullptr;
    if (tailorix::getBookMarks(&bookmarks) != 0) {
        tailorix::showMessageBox(QMessageBox::Information, this, tr("error"), tr("getBookMarks failed!"));
        return false;
    }
    setting.bookmarks = bookmarks;
    const QByteArray path = hostPath(kDefaultDb);
    const bool written = !path.isEmpty() && tailorix::exportDefaultSetting(&setting, path.constData()) == 0;
    // The record only borrows the list, so it is freed here after the write and before the result
    // is tested, which covers both outcomes with one call.
    tailorix::freeBookMarks(bookmarks);
    if (!written) {
        logCritical(this, tr("Error"), tr("Export DefaultSetting failed!"));
        return false;
    }
    return true;
}

bool CvxUITool::exportPartitionDb() {
    // `read_asc_setting` fills these five values as it opens the file. Nothing here uses them;
    // they are present because the call needs somewhere to put them.
    std::uint32_t header[5] = {};
    const QByteArray bootloader = hostPath(kBootloader);
    if (bootloader.isEmpty() || tailorix::read_asc_setting(bootloader.constData(), &header[0], &header[1],
                                                           &header[2], &header[3], &header[4]) != 0) {
        logCritical(this, tr("error"), tr("Open UBoot file failed!"));
        return false;
    }
    tailorix::PartitionRecord table[tailorix::kMaxPartitions] = {};
    if (tailorix::read_partitions(table, sizeof(tailorix::PartitionRecord)) != 0) {
        // A table that cannot be read is carried as sixteen empty records.
        std::memset(table, 0, sizeof table);
    }
    // Closes what `read_asc_setting` opened, also when the table could not be read. The failed
    // open above returns earlier, as there is nothing to close then.
    tailorix::close_asc_setting();
    const QByteArray path = hostPath(kPartitionDb);
    if (path.isEmpty() || tailorix::exportPartitionSetting(table, path.constData()) != 0) {
        logCritical(this, tr("Error"), tr("Export Partition failed!"));
        return false;
    }
    return true;
}

// ---- Import ----------------------------------------------------------------

void CvxUITool::handlImportSetting() {
    const QString archive = tailorix::getOpenFileName(this, tr("Import Setting File"), QStringLiteral("./"),
                                                      tr("Zip Files (*.zip)"));
    if (archive.isEmpty()) {
        return;
    }
    Logger::write(QStringLiteral("Import Setting file ") + archive);
    if (!ensureSettingFolder()) {
        logCritical(this, tr("Import"), tr("Creat Setting path failed!"));
        return;
    }
    // A failed extraction shows as the missing or stale databases below.
    extractUserArchive(
        QFileInfo(archive).absoluteFilePath(), kSettingStaging, kSettingFolder,
        QStringLiteral("run ") +
            QStringLiteral("7z.exe x -y -o%1 \"%2\"").arg(QStringLiteral("./tmp/Setting/"), archive));

    // The second argument is false here and true in the export; it is what the two uses of this
    // dialog differ in.
    ExportSettingFile choice(this, false, depthLevel);
    choice.setWindowTitle(tr("Select import Setting option"));
    if (choice.run() != QDialog::Accepted) {
        return;
    }
    // The groups are applied in this order without undoing: if the default settings fail, product
    // information already imported stays in force. Each database is checked for existence first,
    // so a missing one gets its own message.
    if (choice.productInformation) {
        if (!toolFileExists(kProductDb)) {
            logCritical(this, tr("Fail"), tr("the ProductInfo Setting is not exist!"));
            return;
        }
        if (!importProductInfoDb()) {
            logCritical(this, tr("Fail"), tr("Import ProductInfo Setting failed!"));
            return;
        }
    }
    if (choice.defaultSetting) {
        if (!toolFileExists(kDefaultDb)) {
            logCritical(this, tr("Fail"), tr("the Default Setting is not exist!"));
            return;
        }
        if (!importDefaultSettingDb()) {
            logCritical(this, tr("Fail"), tr("Import Default Setting failed!"));
            return;
        }
    }
    if (choice.partitionSize) {
        if (!toolFileExists(kPartitionDb)) {
            logCritical(this, tr("Fail"), tr("the Partition Setting is not exist!"));
            return;
        }
        if (!importPartitionDb()) {
            logCritical(this, tr("Fail"), tr("Import Partition Setting failed!"));
            return;
        }
    }
    // Accepting with no group chosen falls through all three blocks and ends without a message.
    if (choice.productInformation || choice.defaultSetting || choice.partitionSize) {
        logInformation(this, tr("Success"), tr("Import Setting success!"));
    }
}

// Reads the whole record before changing anything, then updates the back-end and the edit field
// for each value together so that the two agree. The back-end gets the raw bytes; the field shows
// them decoded as UTF-8.
bool CvxUITool::importProductInfoDb() {
    tailorix::ProductInfoSetting setting{};
    const QByteArray path = hostPath(kProductDb);
    if (path.isEmpty() || tailorix::importProductInfo(&setting, path.constData()) != 0) {
        logCritical(this, tr("Error"), tr("Import ProductInfoSetting failed!"));
        return false;
    }
    const QByteArray product = fieldBytes(setting.product);
    const QByteArray model = fieldBytes(setting.model);
    const QByteArray vendor = fieldBytes(setting.vendor);
    tailorix::setProductDevice(product);
    ui.productEdit->setText(QString::fromUtf8(product));
    tailorix::setProductModel(model);
    ui.modelEdit->setText(QString::fromUtf8(model));
    tailorix::setManufacturer(vendor);
    ui.vendorEdit->setText(QString::fromUtf8(vendor));
    return true;
}

// Hands each value to the back-end first and then shows it on the page. A value that matches no
// row of its combo box still reaches the back-end, while the box keeps its old selection. Font
// size and time format are applied only when the back-end reports that the image has them.
bool CvxUITool::importDefaultSettingDb() {
    tailorix::DefaultSetting setting{};
    const QByteArray path = hostPath(kDefaultDb);
    if (path.isEmpty() || tailorix::importDefaultSetting(&setting, path.constData()) != 0) {
        logCritical(this, tr("Error"), tr("Import DefaultSetting failed!"));
        return false;
    }
    const QByteArray homePage = fieldBytes(setting.homePage);
    tailorix::setHomePage(homePage);
    ui.lineEdit_HomePage->setText(QString::fromUtf8(homePage));
    const QByteArray inputMethod = fieldBytes(setting.defaultInputMethod);
    tailorix::setDefaultIME(inputMethod);
    ui.comboBox_InputMethod->setEditText(QString::fromUtf8(inputMethod));
    tailorix::setScreenBrightness(setting.screenBrightness);
    ui.lineEdit_Brightness->setText(QString::number(setting.screenBrightness));
    if (tailorix::hasFontScale() == 1) {
        tailorix::setFontScale(setting.fontSize);
        // A size that is no row (a database of an image without one) leaves the row.
        if (setting.fontSize < ui.comboBox_FontSize->count()) {
            selectRow(ui.comboBox_FontSize, setting.fontSize);
        }
    }
    const QByteArray language = fieldBytes(setting.language);
    tailorix::setLocale(language);
    selectRow(ui.comboBox_Language, languageRow(ui.comboBox_Language, QString::fromUtf8(language)));
    const QByteArray timeZone = fieldBytes(setting.timeZone);
    tailorix::setTimeZone(timeZone);
    selectRow(ui.comboBox_TimeZone, timeZoneRow(ui.comboBox_TimeZone, QString::fromUtf8(timeZone)));
    const std::uint32_t timeout = static_cast<std::uint32_t>(setting.screenOffTimeout);
    tailorix::setScreenOffTimeout(timeout);
    // The position in `screenTimeoutValues` serves as the row number, so that list and the combo
    // box must keep the same order. An unlisted timeout gives -1 and leaves the selection as it
    // is.
    selectRow(ui.comboBox_ScreenTimeout, screenTimeoutValues.indexOf(QString::number(timeout)));
    if (tailorix::hasTimeFormat() == 1) {
        const QByteArray timeFormat = fieldBytes(setting.timeFormat);
        tailorix::setTimeFormat(timeFormat);
        selectRow(ui.comboBox_TimeFormat, ui.comboBox_TimeFormat->findText(QString::fromUtf8(timeFormat)));
    }

    // Rows past the imported bookmarks keep what they show.
    tailorix::setBookMarks(setting.bookmarks);
    int row = 0;
    for (const tailorix::BookMarks *b = setting.bookmarks; b; b = b->next, ++row) {
        // The model takes ownership of each item and deletes the one it replaces, so the new items
        // need no delete here. Bookmark texts are decoded with `fromAcp`, unlike the other fields,
        // which are read as UTF-8.
        bookmarkModel->setItem(row, 0, new QStandardItem(win32::fromAcp(fieldBytes(b->name))));
        bookmarkModel->setItem(row, 1, new QStandardItem(win32::fromAcp(fieldBytes(b->url))));
    }
    // Must follow the loop, which walks the nodes themselves. The model's strings are copies and
    // outlive the list.
    tailorix::freeBookMarks(setting.bookmarks);
    return true;
}

// Writes one table into two files, the bootloader and then the DDR file, each opened and closed in
// its own turn. The database is read first, so one that cannot be read leaves both files alone.
bool CvxUITool::importPartitionDb() {
    tailorix::PartitionRecord table[tailorix::kMaxPartitions] = {};
    const QByteArray path = hostPath(kPartitionDb);
    if (path.isEmpty() || tailorix::importPartitionSetting(table, path.constData()) != 0) {
        logCritical(this, tr("Error"), tr("Import PartitionSetting failed!"));
        return false;
    }
    std::uint32_t header[5] = {};
    const QByteArray bootloader = hostPath(kBootloader);
    if (bootloader.isEmpty() || tailorix::read_asc_setting(bootloader.constData(), &header[0], &header[1],
                                                           &header[2], &header[3], &header[4]) != 0) {
        logCritical(this, tr("error"), tr("Open UBoot file failed!"));
        return false;
    }
    if (tailorix::write_partitions(table) != 0) {
        logCritical(this, tr("error"), tr("modify partion step1 failed!"));
    }
    // Has to come before the next `read_asc_setting`: the write functions get no file argument,
    // and the second write must reach the DDR file.
    tailorix::close_asc_setting();

    const QByteArray ddr = hostPath(kDdr);
    bool step2 = !ddr.isEmpty() && tailorix::read_asc_setting(ddr.constData(), &header[0], &header[1],
                                                              &header[2], &header[3], &header[4]) == 0;
    // The close sits inside this branch because it belongs to a successful open. The flag is then
    // reused for the write's result, so one message covers an unusable path, a failed open and a
    // failed write.
    if (step2) {
        step2 = tailorix::write_partitions(table) == 0;
        tailorix::close_asc_setting();
    }
    if (!step2) {
        logCritical(this, tr("error"), tr("modify partion step2 failed!"));
    }
    return true;
}

// ---- Device settings -------------------------------------------------------

void CvxUITool::handleExtractDeviceSettingBtn() {
    const QString folder = tailorix::toolPath(kDeviceFolder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        const QString parent = tailorix::toolPath(QStringLiteral("./tmp/level2/"));
        // `mkdir` makes a single level, so ./tmp/level2 has to exist already; if it does not, this
        // fails and the message below is shown.
        if (folder.isEmpty() || parent.isEmpty() || !QDir(parent).mkdir(QStringLiteral("DeviceSetting"))) {
            logCritical(this, tr("Error"), tr("Cannot create ./tmp/level2/DeviceSetting/"));
            return;
        }
        Logger::write(QStringLiteral("Create ./tmp/level2/DeviceSetting/"));
    }
    // The temporary byte array lives until the end of the full expression, so its `constData()`
    // stays valid for the whole call.
    if (tailorix::pullDeviceSettings(QFile::encodeName(folder).constData()) != 0) {
        logCritical(this, tr("Error"),
                    tr("Cannot connect device,Please check your Tabel device usb_debug configration!"));
        return;
    }

    // Each item on its own: one that cannot be read is reported and skipped.
    const int fontSize = tailorix::getDeviceFontScale();
    // -1 is the getter's failure mark and must not reach the combo box, where it would clear the
    // selection.
    if (fontSize == -1) {
        logWarning(nullptr, tr("waring"), tr("getFontSize failed!"));
    } else {
        ui.comboBox_FontSize->setCurrentIndex(fontSize);
    }
    {
        // The braces end this text's life right after its use, so its buffer is released before
        // the next getter runs, whichever branch was taken.
        DeviceText language;
        if (tailorix::getDeviceLanguage(&language.text) != 0) {
            logWarning(nullptr, tr("waring"), tr("getLanguage failed!"));
        } else {
            selectRow(ui.comboBox_Language, languageRow(ui.comboBox_Language, language.value()));
        }
    }
    {
        DeviceText zone;
        if (tailorix::getDeviceTimeZone(&zone.text) != 0) {
            logWarning(nullptr, tr("warning"), tr("getTimeZone failed!"));
        } else {
            selectRow(ui.comboBox_TimeZone, timeZoneRow(ui.comboBox_TimeZone, zone.value()));
        }
    }
    selectRow(ui.comboBox_ScreenTimeout,
              screenTimeoutValues.indexOf(QString::number(tailorix::getDeviceScreenOffTimeout())));
    {
        DeviceText format;
        if (tailorix::getDeviceTimeFormat(&format.text) != 0) {
            logWarning(nullptr, tr("warning"), tr("getTimeFormat failed!"));
        } else {
            selectRow(ui.comboBox_TimeFormat, ui.comboBox_TimeFormat->findText(format.value()));
        }
    }
    ui.lineEdit_Brightness->setText(QString::number(tailorix::getDeviceScreenBrightness()));
    {
        DeviceText ime;
        if (tailorix::getDeviceDefaultIME(&ime.text) != 0) {
            logWarning(nullptr, tr("warning"), tr("getDefaultInputMethod failed!"));
        } else {
            ui.comboBox_InputMethod->setEditText(ime.value());
        }
    }
    {
        DeviceText homePage;
        if (tailorix::getDeviceHomePage(&homePage.text) != 0) {
            logWarning(nullptr, tr("warning"), tr("getHomePage failed!"));
        } else {
            ui.lineEdit_HomePage->setText(homePage.value());
        }
    }

    // The old rows are dropped first, unlike in the import: with five rows shown and two bookmarks
    // on the device, two rows remain.
    bookmarkModel->removeRows(0, bookmarkModel->rowCount());
    tailorix::BookMarks first{};
    if (tailorix::getDeviceBookMarks(&first) == 0) {
        int row = 0;
        // The first bookmark is the local record itself and the others hang on its `next`, so a
        // successful call always gives at least one row, even if its fields are empty.
        for (const tailorix::BookMarks *b = &first; b; b = b->next, ++row) {
            bookmarkModel->setItem(row, 0, new QStandardItem(win32::fromAcp(fieldBytes(b->name))));
            bookmarkModel->setItem(row, 1, new QStandardItem(win32::fromAcp(fieldBytes(b->url))));
        }
    }
    // Starts at the second node, because the first is a local variable and must not be passed to
    // the function that frees nodes.
    tailorix::freeBookMarks(first.next);
    // The table now differs from the image; the next pack writes it.
    bookmarksChanged = true;
}
