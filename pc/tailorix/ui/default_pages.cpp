// The Product Info and Default Set pages: filled from the unpacked image's
// work tree after an unpack, and every edit of a setting written straight
// back through the settings back-end.
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardItemModel>

#include "cvxuitool.h"
#include "tailorix/apk_toolchain.h"
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "win32/win32.h"

using tailorix::Text;

namespace {

// The text forms of the combo boxes' signal are the ones the editors are cut
// from before the next unpack.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
using ComboText = void (QComboBox::*)(const QString &);
// currentIndexChanged is overloaded on text and index, so a typed pointer is needed to select one.
// The text overload is deprecated in Qt, hence the silenced warning around this line.
const ComboText kComboText = &QComboBox::currentIndexChanged;
QT_WARNING_POP
using ComboIndex = void (QComboBox::*)(int);
// Used for the font size, where the item's position and not its translated text is the value to
// store.
const ComboIndex kComboIndex = &QComboBox::currentIndexChanged;

const QString kSystemApps = QStringLiteral("./tmp/level2/system/app/");

void log(const QString &text) {
    Logger::write(text, 0, true);
}

// An absent value becomes an empty string, so callers need only one isEmpty test for both missing
// and blank settings.
QString utf8(const Text &text) {
    return text ? QString::fromUtf8(*text) : QString();
}

// One setter's outcome: the box on failure, then the line ending in its result.
void reportSetting(CvxUITool *window, int result, const char *format, const QString &shown,
                   const char *failure) {
    // Zero is success for every setter reported here. The translation context is named explicitly
    // because this is a free function without the window's tr.
    if (result != 0) {
        logInformation(window, QCoreApplication::translate("CvxUITool", "Error"),
                       QCoreApplication::translate("CvxUITool", failure), QMessageBox::Ok);
    }
    // The format needs one %1 and a trailing blank: "setFontSize %1 " with 2 gives "setFontSize 2
    // success".
    log(QString::fromLatin1(format).arg(shown) +
        (result == 0 ? QStringLiteral("success") : QStringLiteral("failed")));
}

// The id an input-method application is chosen by, from its package name.
QString inputMethodId(const QString &keyword, const QString &package) {
    // One row per known keyword. The id is a package name joined to a service class; a suffix
    // beginning "/." is Android's short form for a class inside that package.
    struct Rule {
        const char *keyword;
        const char *mustContain;
        const char *suffix;
    };
    static const Rule rules[] = {
        {"Pinyin", "inputmethod", "/.PinyinIME"}, {"Latin", "inputmethod", "/.LatinIME"},
        {"google", "inputmethod", "/.LatinIME"},  {"baidu", "input", "/.ImeService"},
        {"sougou", "inputmethod", "/SogouIME"},
    };
    for (const Rule &r : rules) {
        // The comparison is exact and case-sensitive, and the first matching row decides, even
        // when its package test fails. For keyword "Pinyin", a package com.example.inputmethod
        // gives com.example.inputmethod/.PinyinIME, while com.example.keys gives an empty string.
        if (keyword == QLatin1String(r.keyword)) {
            return package.contains(QLatin1String(r.mustContain)) ? package + QLatin1String(r.suffix)
                                                                  : QString();
        }
    }
    return {};  // "QQ", "tencent": no id is known for them
}

}  // namespace

// Fills the fixed choices. It appends to the lists and the boxes, so it must run once, and before
// any image's settings are loaded, since loading selects among these items.
void CvxUITool::initSettingChoices() {
    screenTimeoutTexts << QStringLiteral("15 s") << QStringLiteral("30 s") << QStringLiteral("1 min")
                       << QStringLiteral("2 min") << QStringLiteral("5 min") << QStringLiteral("10 min")
                       << QStringLiteral("30 min");
    ui.comboBox_ScreenTimeout->addItems(screenTimeoutTexts);
    // Milliseconds, in the same order as screenTimeoutTexts. The two lists are joined by position,
    // so an entry added to one needs its partner at the same place in the other: "1 min" and
    // "60000" both sit at index 2.
    screenTimeoutValues << QStringLiteral("15000") << QStringLiteral("30000") << QStringLiteral("60000")
                        << QStringLiteral("120000") << QStringLiteral("300000") << QStringLiteral("600000")
                        << QStringLiteral("1800000");
    // These texts are themselves the stored values: loading searches for them and handleTimeFormat
    // writes them back unchanged.
    ui.comboBox_TimeFormat->addItems({QStringLiteral("12"), QStringLiteral("24")});
    // The item index is the back-end's font-size index.
    ui.comboBox_FontSize->addItems({tr("Small"), tr("Normal"), tr("Large"), tr("Huge")});
}

// Besides keeping the size, this starts the Product Info page. It has to come before
// handleDefaultValue, which relies on the Android version read here.
void CvxUITool::handleSystemImgValue(int iSystemSize) {
    log(QStringLiteral("Load system image value"));
    systemImageSize = iSystemSize;
    loadBuildPropValues();
}

void CvxUITool::handleVendorImgValue(int iVendorSize) {
    log(QStringLiteral("Load vendor image value"));
    vendorImageSize = iVendorSize;
}

void CvxUITool::loadBuildPropValues() {
    log(QStringLiteral("Clear Buildprop setting value"));
    // Cleared first because a field whose property is absent is not filled again below and would
    // still show the previous image's text.
    for (QLineEdit *e : {ui.versionEdit, ui.modelEdit, ui.diskEdit, ui.vendorEdit, ui.productEdit}) {
        e->clear();
    }
    log(QStringLiteral("Load BuildProp Info"));
    // Only a result of 1 counts as present; any other answer disables the field and skips its
    // getter.
    const bool model = tailorix::hasProductModel() == 1;
    const bool disk = tailorix::hasMediaLabel() == 1;
    const bool vendor = tailorix::hasManufacturer() == 1;
    const bool product = tailorix::hasProductDevice() == 1;
    const bool zone = tailorix::hasTimeZone() == 1;

    log(QStringLiteral("getVersion value"));
    const QString version = utf8(tailorix::getAndroidVersion());
    ui.versionEdit->setText(version);
    // Keeps the version for loadDefaultSettingValues, which decides on it how to show a font size
    // that cannot be set.
    tailorix::stringToVersion(version, androidVersion);
    log(QStringLiteral("Android Version: ") + androidVersion.text);

    ui.comboBox_TimeZone->setEnabled(zone);
    if (zone) {
        log(QStringLiteral("getTimeZone value"));
        const QString id = utf8(tailorix::getTimeZone());
        // An empty zone would match every item; it selects none.
        for (int i = 0; !id.isEmpty() && i < ui.comboBox_TimeZone->count(); ++i) {
            // Items start with the zone id and may have more text after it, so the match is on the
            // beginning. handleTimeZone makes the reverse cut at the first blank.
            if (ui.comboBox_TimeZone->itemText(i).startsWith(id)) {
                ui.comboBox_TimeZone->setCurrentIndex(i);
                break;
            }
        }
    }
    // Each row ties a property's presence flag to its editor, log line and getter, so the loop
    // treats all four alike. A new property also needs its editor in the clearing list above and a
    // connection below.
    const struct {
        bool present;
        QLineEdit *edit;
        const char *line;
        Text (*get)();
    } fields[] = {{model, ui.modelEdit, "getModel value", tailorix::getProductModel},
                  {disk, ui.diskEdit, "getDiskName value", tailorix::getMediaLabel},
                  {vendor, ui.vendorEdit, "getVendor value", tailorix::getManufacturer},
                  {product, ui.productEdit, "getProduct value", tailorix::getProductDevice}};
    for (const auto &f : fields) {
        f.edit->setEnabled(f.present);
        if (f.present) {
            log(QString::fromLatin1(f.line));
            f.edit->setText(utf8(f.get()));
        }
    }

    log(QStringLiteral("getLanguage"));
    const QString locale = utf8(tailorix::getLocale());
    for (int i = 0; !locale.isEmpty() && i < ui.comboBox_Language->count(); ++i) {
        // The last seven characters are "(xx_YY)", so only the locale is compared and not the
        // language name before it. An empty locale is contained in any text, which is why the loop
        // condition excludes it.
        if (ui.comboBox_Language->itemText(i).right(7).contains(locale)) {
            ui.comboBox_Language->setCurrentIndex(i);
            break;
        }
    }

    // Connected after filling, so that loading writes nothing back.
    const auto unique = Qt::UniqueConnection;
    // This runs for every loaded image. Without the unique flag each load would add another
    // connection, and one edit would be written and reported several times.
    connect(ui.comboBox_Language, kComboText, this, &CvxUITool::handleLanguage, unique);
    connect(ui.comboBox_TimeZone, kComboText, this, &CvxUITool::handleTimeZone, unique);
    // editingFinished comes on Return or when the field loses focus, so a value is written once it
    // is complete and not at every key.
    connect(ui.vendorEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleSetVendor, unique);
    connect(ui.productEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleProductEdit, unique);
    connect(ui.modelEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleModelEdit, unique);
    connect(ui.diskEdit, &QLineEdit::editingFinished, this, &CvxUITool::handleDiskEdit, unique);
}

void CvxUITool::handleDefaultValue() {
    log(QStringLiteral("Load Default setting value"));
    loadBrowserValues();
    loadDefaultSettingValues();

    // removeRows empties the table but keeps its column headers, which clear() would drop as well.
    desktopModel->removeRows(0, desktopModel->rowCount());
    log(QStringLiteral("Get HotseatLayout value"));
    // A workspace without entries leaves the list as it is: nothing of the
    // previous image may stay in it.
    hotseatEntries.clear();
    const int result = tailorix::getHotseatList(hotseatEntries);
    // Three outcomes are kept apart: 0 fills the table, -2 means the image has no such layout and
    // is only logged, and anything else is a failure that the user is told about.
    if (result == 0) {
        // Rows are appended in list order, so after loading, row n of the table shows entry n of
        // hotseatEntries.
        for (const tailorix::HotseatEntry &e : hotseatEntries) {
            desktopModel->appendRow({new QStandardItem(QString::fromUtf8(e.packageName)),
                                     new QStandardItem(QString::fromUtf8(e.className)),
                                     new QStandardItem(QString::number(e.x)),
                                     new QStandardItem(QString::number(e.y))});
        }
    } else if (result == -2) {
        log(QStringLiteral("Not have android original HotseatLayout!"));
    } else {
        log(QStringLiteral("getHotseatLayout failed!"));
        logWarning(this, tr("Info"), tr("getHotseatLayout failed!"), QMessageBox::Ok);
    }
    // Adding and deleting entries is offered only when the layout was read; an empty layout still
    // counts as read.
    ui.DestopAddBtn->setEnabled(result == 0);
    ui.DestopDelBtn->setEnabled(result == 0);
}

void CvxUITool::loadBrowserValues() {
    log(QStringLiteral("Load BrowserApk Info"));
    ui.lineEdit_HomePage->clear();
    log(QStringLiteral("getHomePage value"));
    const QString home = utf8(tailorix::getHomePage());
    // An empty home page is logged but is not an error: the field stays blank and can still be
    // edited.
    if (home.isEmpty()) {
        log(QStringLiteral("getHomePage empty"));
    }
    ui.lineEdit_HomePage->setText(home);
    connect(ui.lineEdit_HomePage, &QLineEdit::editingFinished, this, &CvxUITool::handleHomePageEdit,
            Qt::UniqueConnection);

    bookmarkModel->removeRows(0, bookmarkModel->rowCount());
    log(QStringLiteral("Get BookMarks value"));
    // getBookMarks hands over a linked list that must go back through freeBookMarks. On failure
    // the table stays empty, since its rows were removed beforehand.
    tailorix::BookMarks *list = nullptr;
    if (tailorix::getBookMarks(&list) != 0) {
        log(QStringLiteral("getBookMarks failed!"));
        return;
    }
    // Name and address are fixed-size arrays, so qstrnlen stops at the array's end if no
    // terminator is found. The sizeof works only while they are arrays, not pointers. Their bytes
    // are in the ANSI code page, unlike the UTF-8 of the other settings.
    for (const tailorix::BookMarks *node = list; node != nullptr; node = node->next) {
        bookmarkModel->appendRow({new QStandardItem(win32::fromAcp(
                                      QByteArray(node->name, qstrnlen(node->name, sizeof node->name)))),
                                  new QStandardItem(win32::fromAcp(
                                      QByteArray(node->url, qstrnlen(node->url, sizeof node->url))))});
    }
    // Freed only after the loop, which follows the next pointers; by then the table holds its own
    // converted strings.
    tailorix::freeBookMarks(list);
}

void CvxUITool::loadDefaultSettingValues() {
    ui.lineEdit_Brightness->clear();

    // Here 2 is the answer for an image without a font scale. The box is then disabled, and from
    // Android 4.4.2 on it shows item 1, Normal; for older versions the selection is left alone.
    if (tailorix::hasFontScale() == 2) {
        if (androidVersion >= tailorix::VersionNumber(4, 4, 2)) {
            ui.comboBox_FontSize->setCurrentIndex(1);
        }
        ui.comboBox_FontSize->setEnabled(false);
    } else {
        ui.comboBox_FontSize->setEnabled(true);
        log(QStringLiteral("getFontSize value"));
        ui.comboBox_FontSize->setCurrentIndex(tailorix::getFontScale());
    }

    log(QStringLiteral("getScreenOffTimeout value"));
    // The stored number is looked up as text among the millisecond values: 60000 is found at index
    // 2 and selects "1 min". A value outside the list, such as 45000, gives -1 and leaves the
    // selection unchanged.
    const int timeout = screenTimeoutValues.indexOf(QString::number(tailorix::getScreenOffTimeout()));
    if (timeout >= 0) {
        ui.comboBox_ScreenTimeout->setCurrentIndex(timeout);
    }

    log(QStringLiteral("getScreenBrightness value"));
    ui.lineEdit_Brightness->setText(QString::number(tailorix::getScreenBrightness()));

    // Must run before the box is filled, because it rebuilds inputMethodIds from this image's
    // applications.
    collectInputMethods();
    log(QStringLiteral("getDefaultInputMethod value"));
    ui.comboBox_InputMethod->clear();
    ui.comboBox_InputMethod->addItems(inputMethodIds);
    const QString ime = utf8(tailorix::getDefaultIME());
    // Searched from the end, so if an id is listed twice the later item is selected. The
    // comparison needs the whole id, package and class together.
    for (int i = ui.comboBox_InputMethod->count() - 1; i >= 0; --i) {
        if (ui.comboBox_InputMethod->itemText(i) == ime) {
            ui.comboBox_InputMethod->setCurrentIndex(i);
            break;
        }
    }

    // As with the font scale, 2 stands for a missing setting: the box is disabled and shows its
    // first item, "12".
    if (tailorix::hasTimeFormat() == 2) {
        ui.comboBox_TimeFormat->setEnabled(false);
        ui.comboBox_TimeFormat->setCurrentIndex(0);
    } else {
        ui.comboBox_TimeFormat->setEnabled(true);
        log(QStringLiteral("getTimeFormat value"));
        // findText returns -1 for a value that is neither "12" nor "24", and the selection then
        // stays.
        const int format = ui.comboBox_TimeFormat->findText(utf8(tailorix::getTimeFormat()));
        if (format >= 0) {
            ui.comboBox_TimeFormat->setCurrentIndex(format);
        }
    }

    // Handlers are attached only after every control on this part of the page has its value;
    // moving this block up would let the selections above trigger writes to the image.
    const auto unique = Qt::UniqueConnection;
    connect(ui.comboBox_ScreenTimeout, kComboText, this, &CvxUITool::handleScreenTimeout, unique);
    connect(ui.comboBox_TimeFormat, kComboText, this, &CvxUITool::handleTimeFormat, unique);
    connect(ui.lineEdit_Brightness, &QLineEdit::editingFinished, this, &CvxUITool::handleBrightnessEdit,
            unique);
    connect(ui.comboBox_FontSize, kComboIndex, this, &CvxUITool::handleFontSizeChanged, unique);
    connect(ui.comboBox_InputMethod, kComboText, this, &CvxUITool::handleInputMethodCom, unique);
}

// Builds the list of selectable input methods by file name first and package name second: an apk
// in the system application folder must contain a known keyword, and its package must then pass
// inputMethodId.
void CvxUITool::collectInputMethods() {
    inputMethodIds.clear();
    const QString folder = tailorix::toolPath(kSystemApps);
    if (folder.isEmpty()) {
        return;
    }
    // Name order, as the folder lists on the tool's home system.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files) {
        // suffix() is the part after the last dot and is compared with case, so Keyboard.apk
        // passes and Keyboard.APK does not.
        if (file.suffix() != QLatin1String("apk")) {
            continue;
        }
        const QString name = file.fileName();
        // The loop does not stop at the first hit. A file name containing two keywords is examined
        // under each and can add two ids.
        for (const QString &keyword : inputMethods) {
            if (!name.contains(keyword)) {
                continue;
            }
            tailorix::ApkInfo info{};
            // getApkPackageInfo takes a narrow path, so the name is converted to the ANSI code
            // page. The array must outlive the call, hence the named variable.
            const QByteArray path = win32::toAcp(kSystemApps + name);
            // An application whose package cannot be read is passed over, and the scan continues
            // with the rest.
            if (tailorix::getApkPackageInfo(path.constData(), &info) != 0) {
                continue;
            }
            const QString id = inputMethodId(
                keyword,
                QString::fromUtf8(info.packageName, qstrnlen(info.packageName, sizeof info.packageName)));
            // Unknown keywords and packages that fail their rule come back empty; dropping them
            // keeps blank lines out of the box.
            if (!id.isEmpty()) {
                inputMethodIds << id;
            }
        }
    }
}

// ---- Setting editors ------------------------------------------------------

void CvxUITool::handleFontSizeChanged(int index) {
    reportSetting(this, tailorix::setFontScale(index), "setFontSize %1 ", QString::number(index),
                  "setFontSize failed!");
}

// For "English (en_US)", right(6) is "en_US)" and left(5) of that is "en_US". The cut counts
// characters, so it holds only for items ending in a two-letter language, an underscore, a
// two-letter region and the closing parenthesis.
void CvxUITool::handleLanguage(QString text) {
    // An item ends with "(xx_YY)": the locale between the parentheses.
    reportSetting(this, tailorix::setLocale(text.right(6).left(5).toLatin1()), "setLanguage %1 ", text,
                  "setLanguage failed!");
}

void CvxUITool::handleTimeZone(QString text) {
    // Only the part before the first blank is stored: "Asia/Tokyo (GMT+9)" writes "Asia/Tokyo",
    // while the log shows the whole item. Text without a blank is used as it is.
    const int blank = text.indexOf(QLatin1Char(' '));
    const QString zone = blank < 0 ? text : text.left(blank);
    reportSetting(this, tailorix::setTimeZone(zone.toLatin1()), "setTimeZone %1 ", text,
                  "setTimeZone failed!");
}

void CvxUITool::handleScreenTimeout(QString text) {
    // Goes from the shown text to its value by position: "5 min" is at index 4, which holds
    // "300000". Text that is not in the list, or has no partner there, yields 0.
    const int at = screenTimeoutTexts.indexOf(text);
    const std::uint32_t value =
        at >= 0 && at < screenTimeoutValues.size() ? screenTimeoutValues[at].toUInt() : 0;
    reportSetting(this, tailorix::setScreenOffTimeout(value), "setSreenOffTimeOut %1 ", text,
                  "setSreenOffTimeOut failed!");
}

void CvxUITool::handleTimeFormat(QString text) {
    reportSetting(this, tailorix::setTimeFormat(text.toLatin1()), "setTimeFormat %1 ", text,
                  "setTimeFormat failed!");
}

// The range is not checked here; the setter's result decides whether the value was accepted. toInt
// gives 0 for text that is not a number, while the log repeats what was typed.
void CvxUITool::handleBrightnessEdit() {
    const QString text = ui.lineEdit_Brightness->text();
    reportSetting(this, tailorix::setScreenBrightness(text.toInt()), "setScreenBrightness %1 ", text,
                  "setScreenBrightness failed!");
}

// Connected to the text signal but takes no argument, which Qt allows, and reads the box itself.
void CvxUITool::handleInputMethodCom() {
    const QString text = ui.comboBox_InputMethod->currentText();
    reportSetting(this, tailorix::setDefaultIME(text.toLatin1()), "setDefaultInputMethod %1 ", text,
                  "setDefaultInputMethod failed!");
}

void CvxUITool::handleHomePageEdit() {
    const QString text = ui.lineEdit_HomePage->text();
    reportSetting(this, tailorix::setHomePage(text.toLatin1()), "setHomePage %1 ", text,
                  "setHomePage failed!");
}

// Reached only while the editor is enabled, that is, when loadBuildPropValues found the property
// in the image. The model, vendor and disk editors follow the same rule.
void CvxUITool::handleProductEdit() {
    const QString text = ui.productEdit->text();
    reportSetting(this, tailorix::setProductDevice(text.toLatin1()), "setProduct %1 ", text,
                  "setProduct failed!");
}

void CvxUITool::handleModelEdit() {
    const QString text = ui.modelEdit->text();
    reportSetting(this, tailorix::setProductModel(text.toLatin1()), "setModel %1 ", text, "setModel failed!");
}

void CvxUITool::handleSetVendor() {
    const QString text = ui.vendorEdit->text();
    reportSetting(this, tailorix::setManufacturer(text.toLatin1()), "setVendor %1 ", text,
                  "setVendor failed!");
}

// The disk name goes out in the ANSI code page while the other text setters get Latin-1. The two
// conversions are not interchangeable: characters of the local code page outside Latin-1 would be
// lost with toLatin1.
void CvxUITool::handleDiskEdit() {
    const QString text = ui.diskEdit->text();
    reportSetting(this, tailorix::setMediaLabel(win32::toAcp(text)), "setDiskName %1 ", text,
                  "setDiskName failed!");
}
