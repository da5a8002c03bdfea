// The settings choice dialog, the six group operations of the settings export
// and import, and the device settings, on a window built offscreen over a
// laid-out work tree. Databases are checked and made with Debian's sqlite3,
// partition tables read back through the driver.
#include <QComboBox>
#include <QStandardItemModel>
#include <QTimer>

#include "dialogs/export_setting_file.h"
#include "settings_fixture.h"
#include "window_fixture.h"

using namespace tailorix_test;

// The font library keeps its first set-up for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() {
    // A "leak:" line hides the leaks whose stack trace passes through a function, file or module
    // matching the pattern. Leaks with no frame in libfontconfig are still reported.
    return "leak:libfontconfig.so\n";
}

namespace {

// ---- The choice dialog -----------------------------------------------------

TEST_F(WindowTest, ChoiceDialogFormKeepsItsBoxesEnabledAtEveryLevel) {
    // Level 1 is the one value run with forExport off; the other three run as exports. The level
    // is only stored: each box must be enabled at every value, so a level that greyed out a group
    // would fail here.
    for (int level : {0, 1, 0x08, 0x198}) {
        ExportSettingFile dialog(nullptr, level != 1, level);
        EXPECT_EQ(dialog.objectName(), "ExportSettingFile");
        EXPECT_EQ(dialog.size(), QSize(379, 252));
        EXPECT_EQ(dialog.font().family(), "Times New Roman");
        EXPECT_EQ(dialog.depthLevel, level);
        EXPECT_EQ(dialog.forExport, level != 1);
        // Expected place and caption of each box. The caption doubles as the failure message, so a
        // mismatch names the box it belongs to.
        const struct {
            QCheckBox *box;
            QRect geometry;
            const char *text;
        } boxes[] = {{dialog.checkBox_Product, {80, 30, 171, 21}, "Product Information"},
                     {dialog.checkBox_Default, {80, 80, 140, 21}, "Default Setting"},
                     {dialog.checkBox__Partition, {80, 130, 140, 21}, "Partition Size"}};
        for (const auto &b : boxes) {
            EXPECT_EQ(b.box->geometry(), b.geometry) << b.text;
            EXPECT_EQ(b.box->text(), b.text);
            EXPECT_TRUE(b.box->isEnabled()) << b.text << " at level " << level;
            EXPECT_FALSE(b.box->isChecked());
        }
        EXPECT_EQ(dialog.pushButton_OK->geometry(), QRect(170, 200, 75, 28));
        EXPECT_EQ(dialog.pushButton_Cancel->geometry(), QRect(270, 200, 75, 28));
        // The flags are separate from the tick marks and start out false, so a caller that reads
        // them without an accepted run sees no group chosen.
        EXPECT_FALSE(dialog.productInformation || dialog.defaultSetting || dialog.partitionSize);
    }
}

TEST_F(WindowTest, ChoiceDialogAndSettingsBoxesSpeakChinese) {
    CvxUITool &w = window(false);
    // The translator must exist before loadTranslation() runs, and the dialog is built after the
    // load, because a text is translated at the moment tr() is called.
    w.translator = new QTranslator(&w);
    w.loadTranslation("zh_CN");
    ExportSettingFile dialog(&w, true, 0);
    EXPECT_EQ(dialog.checkBox_Product->text(), QString::fromUtf8("产品信息"));
    EXPECT_EQ(dialog.pushButton_Cancel->text(), QString::fromUtf8("取消"));
    EXPECT_EQ(w.tr("Export Setting failed!"), QString::fromUtf8("导出设置失败！"));
    // The source text is the lookup key, so it must match the entry in the translation letter for
    // letter. With any other spelling tr() returns the text untranslated and the comparison with
    // the Chinese text fails.
    EXPECT_EQ(w.tr("Cannot connect device,Please check your Tabel device usb_debug configration!"),
              QString::fromUtf8("无法连接设备，请检查平板设备的 USB 调试设置！"));
}

// One scripted answer with the result expected from it: whether exec() ends as accepted, and the
// flag of each group afterwards.
struct ChoiceCase {
    const char *answer;
    bool accepted;
    bool product;
    bool defaults;
    bool partition;
};

class ChoiceDialogTest : public WindowTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceDialogTest, AnswerTicksTheBoxesAndOkSetsTheirFlags) {
    const ChoiceCase &c = GetParam();
    ExportSettingFile dialog(nullptr, true, 0);
    // exec() blocks in its own event loop, so the answer is queued first and played once that loop
    // runs. A direct call after exec() would never be reached. The lambda may capture by reference
    // because the dialog and the case both outlive exec().
    QTimer::singleShot(0, &dialog, [&] { dialog.playAnswer(c.answer); });
    EXPECT_EQ(dialog.exec() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(dialog.productInformation, c.product);
    EXPECT_EQ(dialog.defaultSetting, c.defaults);
    EXPECT_EQ(dialog.partitionSize, c.partition);
}

// Malformed answers count as a cancel: a digit other than 0 or 1, too few digits, or no text at
// all. "choices 1 2 1" also shows that nothing is applied halfway, since its valid first digit
// must not leave the product flag set.
INSTANTIATE_TEST_SUITE_P(Answers, ChoiceDialogTest,
                         ::testing::Values(ChoiceCase{"choices 1 1 1", true, true, true, true},
                                           ChoiceCase{"choices 0 0 1", true, false, false, true},
                                           ChoiceCase{"choices 1 0 0", true, true, false, false},
                                           // OK with nothing ticked is still an accepted run.
                                           ChoiceCase{"choices 0 0 0", true, false, false, false},
                                           ChoiceCase{"cancel", false, false, false, false},
                                           ChoiceCase{"choices 1 2 1", false, false, false, false},
                                           ChoiceCase{"choices 1 1", false, false, false, false},
                                           ChoiceCase{"", false, false, false, false}),
                         [](const ::testing::TestParamInfo<ChoiceCase> &info) {
                             // Cases are named by index because the answers hold spaces or are
                             // empty, while a test name may consist only of letters, digits and
                             // underscores and must be unique.
                             return "case" + std::to_string(info.index);
                         });

// ---- Group operations ------------------------------------------------------

class SettingsTest : public WindowTest {
protected:
    // The order matters: the base class sets up the root folder, the tree is written into it, and
    // initApkInfo() comes last because it needs the finished tree. The group databases are
    // exchanged through tmp/Setting, which is made here since the operations are called directly
    // and not through the program's export flow.
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(
            layOutWorkTree(root(), {{"Bob's page", "http://bob.example/"}, {"Two", "http://two.example/"}}));
        mkdirs("tmp/Setting");
        // Language rows end with their locale in parentheses; the first row
        // holds zh_CN elsewhere than in its last seven characters.
        write("res/language.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<languages>\n<li>Ahh zh_CN (zh_TW)</li>\n"
              "<li>Chinese (zh_CN)</li>\n<li>Deutsch (de_DE)</li>\n<li>English (en_US)</li>\n</languages>\n");
        ASSERT_EQ(tailorix::initApkInfo(), 0);
    }
    // A window whose time zone, language and other choice lists are filled. The default group and
    // the device settings need this, as they select existing rows; the partition and product tests
    // get by with the plain window().
    CvxUITool &settingsWindow() {
        CvxUITool &w = window();
        w.fillTimeZoneList();
        w.fillLanguageList();
        w.initSettingChoices();
        return w;
    }
    QByteArray loggedText() {
        // The log is closed before it is read back, so that text still held in a buffer is not
        // missed.
        Logger::close();
        return logText();
    }
    // Runs one query and returns the raw output, one line per row with columns parted by "|". The
    // query stands inside double quotes in the shell, so it must hold no double quote, dollar sign
    // or backtick; SQL texts take single quotes. A failing sqlite3 marks the test as failed but
    // does not stop it.
    QString sql(const QString &db, const QString &query) {
        const ShellRun r = shell("sqlite3 '" + db + "' \"" + query + "\"", root());
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out);
    }
};

// One bootloader state with the expected outcome. The texts in "boxes" have one line per message
// box, as "title | text | button", and are empty when no box may appear.
struct ExportPartitionCase {
    const char *name;
    QStringList bootloader;  // empty: no bootloader file
    bool exported;
    const char *rows;  // Name and Size of Partition0, Partition1 and Partition3
    const char *boxes;
};

class ExportPartitionTest : public SettingsTest, public ::testing::WithParamInterface<ExportPartitionCase> {};

TEST_P(ExportPartitionTest, CarriesTheTableOrSixteenEmptyRecords) {
    const ExportPartitionCase &c = GetParam();
    // The fixture has already laid out a bootloader, so it is removed first; otherwise the case
    // without one would export the fixture's table.
    QFile::remove(at("tmp/level1/bootloader.PARTITION"));
    if (!c.bootloader.isEmpty()) {
        ASSERT_TRUE(writeBootloader(root(), "tmp/level1/bootloader.PARTITION", c.bootloader));
    }
    EXPECT_EQ(window().exportPartitionDb(), c.exported);
    EXPECT_EQ(boxes(), c.boxes);
    if (!c.exported) {
        // A failed export must leave no database behind that a later step could take for a good
        // one.
        EXPECT_FALSE(exists("tmp/Setting/PartitionSetting.db"));
        return;
    }
    QString rows;
    // Samples the first two records, a slot behind the end record, and the last of the sixteen.
    // Each adds "name size ", so an empty record gives " 0 ". For uboot:1 and boot:8 the text is
    // "uboot 1048576 boot 8388608 " followed by " 0 " twice. Index 2 holds the end record there
    // and is left out.
    for (int i : {0, 1, 3, 15}) {
        rows += sql("tmp/Setting/PartitionSetting.db",
                    QString("select value from Partition%1 where name in ('Name','Size') order by ID").arg(i))
                    .replace('\n', ' ');
    }
    EXPECT_EQ(rows, c.rows);
}

// An image whose table lies past the end of the file ("-") still exports, with empty records and
// no box. Only a missing bootloader file makes the export fail.
INSTANTIATE_TEST_SUITE_P(
    Bootloaders, ExportPartitionTest,
    ::testing::Values(
        ExportPartitionCase{"table", {"uboot:1", "boot:8"}, true, "uboot 1048576 boot 8388608  0  0 ", ""},
        // The end record travels as the table holds it.
        ExportPartitionCase{"unreadableTable", {"-"}, true, " 0  0  0  0 ", ""},
        ExportPartitionCase{"noBootloader", {}, false, "", "error | Open UBoot file failed! | Ok\n"}),
    [](const ::testing::TestParamInfo<ExportPartitionCase> &info) { return std::string(info.param.name); });

// The files present before an import and the outcome. With "shortDb" one row is taken out of the
// database, so that its row count is wrong.
struct ImportPartitionCase {
    const char *name;
    bool ddr;
    bool bootloader;
    bool shortDb;
    bool imported;
    const char *boxes;
};

class ImportPartitionTest : public SettingsTest, public ::testing::WithParamInterface<ImportPartitionCase> {};

TEST_P(ImportPartitionTest, WritesBothBootloadersAndCountsStepFailuresAsDone) {
    const ImportPartitionCase &c = GetParam();
    // The carried table comes from this image; the images then get other ones.
    CvxUITool &w = window();
    // Exported while the image still holds the fixture's table of uboot, boot and system; the
    // bootloader is replaced only afterwards.
    ASSERT_TRUE(w.exportPartitionDb());
    // The fixture gives sizes in MiB and the driver reports bytes: 8 becomes 8388608 and 512
    // becomes 536870912. The last entry is the end record, with an empty name and the size 2^64 -
    // 1.
    const QStringList carried{"uboot:1048576", "boot:8388608", "system:536870912", ":18446744073709551615"};
    const QStringList other{"a:2097152", ":18446744073709551615"};
    QFile::remove(at("tmp/level1/bootloader.PARTITION"));
    if (c.bootloader) {
        ASSERT_TRUE(writeBootloader(root(), "tmp/level1/bootloader.PARTITION", {"a:2"}));
    }
    if (c.ddr) {
        ASSERT_TRUE(writeBootloader(root(), "tmp/level1/DDR.USB", {"a:2"}));
    }
    if (c.shortDb) {
        // Partition7 is one of the empty records, so a single missing row must be noticed even
        // where no partition is described.
        sql("tmp/Setting/PartitionSetting.db", "delete from Partition7 where name='Flag'");
    }
    const QByteArray before = read("tmp/level1/bootloader.PARTITION");
    EXPECT_EQ(w.importPartitionDb(), c.imported);
    EXPECT_EQ(boxes(), c.boxes);
    // Tells whether the images should carry the new table. Without a DDR image the import still
    // counts as done and the bootloader is written; without a bootloader the import fails and an
    // existing DDR image must keep its old table.
    const bool written = c.imported && c.bootloader;
    if (c.bootloader) {
        EXPECT_EQ(partitionNames(root(), "tmp/level1/bootloader.PARTITION"), written ? carried : other);
    }
    if (!written) {
        // Compares the whole file, so a refused import may not change bytes outside the partition
        // table either.
        EXPECT_EQ(read("tmp/level1/bootloader.PARTITION"), before);
    }
    if (c.ddr) {
        EXPECT_EQ(partitionNames(root(), "tmp/level1/DDR.USB"), written ? carried : other);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImportPartitionTest,
    ::testing::Values(ImportPartitionCase{"bothImages", true, true, false, true, ""},
                      ImportPartitionCase{"noDdr", false, true, false, true,
                                          "error | modify partion step2 failed! | Ok\n"},
                      ImportPartitionCase{"noBootloader", true, false, false, false,
                                          "error | Open UBoot file failed! | Ok\n"},
                      ImportPartitionCase{"tooFewRows", true, true, true, false,
                                          "Error | Import PartitionSetting failed! | Ok\n"}),
    [](const ::testing::TestParamInfo<ImportPartitionCase> &info) { return std::string(info.param.name); });

// Takes the product group through a full round: export, a changed model in the database, then
// import into both the edit fields and build.prop. A database lacking one of its three rows is
// refused with a box.
TEST_F(SettingsTest, ProductGroupTravelsIntoTheImageAndItsFields) {
    CvxUITool &w = window();
    ASSERT_TRUE(w.exportProductInfoDb());
    EXPECT_EQ(sql("tmp/Setting/ProductInfoSetting.db", "select * from system"),
              "1|Product|dev1\n2|Model|M1\n3|Vendor|Corvane\n");
    sql("tmp/Setting/ProductInfoSetting.db", "update system set value='Tab 7' where name='Model'");
    ASSERT_TRUE(w.importProductInfoDb());
    EXPECT_EQ(w.ui.productEdit->text(), "dev1");
    EXPECT_EQ(w.ui.modelEdit->text(), "Tab 7");
    EXPECT_EQ(w.ui.vendorEdit->text(), "Corvane");
    // The line breaks on both sides make this match the whole property line, not the end of a
    // longer key or the start of a longer value.
    EXPECT_TRUE(read("tmp/level2/system/build.prop").contains("\nro.product.model=Tab 7\n"));
    EXPECT_EQ(boxes(), "");

    sql("tmp/Setting/ProductInfoSetting.db", "delete from system where name='Vendor'");
    EXPECT_FALSE(w.importProductInfoDb());
    EXPECT_EQ(boxes(), "Error | Import ProductInfoSetting failed! | Ok\n");
}

TEST_F(SettingsTest, DefaultGroupSelectsTheRowsAndKeepsBookmarkRowsPastTheImportedOnes) {
    CvxUITool &w = settingsWindow();
    ASSERT_TRUE(w.exportDefaultSettingDb());
    // The values come from the laid-out image. FontSize is a row index and not a scale: the
    // image's 115% is exported as 2.
    EXPECT_EQ(sql("tmp/Setting/DefaultSetting.db", "select name,value from system order by ID"),
              "ScreenOffTimeout|60000\nScreenBrightness|102\nFontSize|2\nTimeFormat|24\n"
              "TimeZone|Asia/Shanghai\nLanguage|zh_CN\n"
              "DefaultInputMethod|com.android.inputmethod.latin/.LatinIME\nHomePage|http://home.example/\n");
    // Another device's values, with one bookmark against three shown rows.
    sql("tmp/Setting/DefaultSetting.db",
        "update system set value=case name when 'ScreenOffTimeout' then '300000' when 'ScreenBrightness' "
        "then '77' when 'FontSize' then '3' when 'TimeFormat' then '12' when 'TimeZone' then 'Europe/Berlin' "
        "when 'Language' then 'de_DE' when 'DefaultInputMethod' then 'ime.x/.X' else 'http://new.example/' "
        "end;"
        "delete from bookmarks where ID=2; update bookmarks set name='Ann''s' where ID=1");
    // Three rows are shown while the database holds one bookmark. The import overwrites row 0 and
    // leaves the rest, so old1 and old2 must still be there afterwards.
    for (int row = 0; row < 3; ++row) {
        w.bookmarkModel->setItem(row, 0, new QStandardItem(QString("old%1").arg(row)));
        w.bookmarkModel->setItem(row, 1, new QStandardItem(QString("http://old%1/").arg(row)));
    }
    ASSERT_TRUE(w.importDefaultSettingDb());
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(w.ui.lineEdit_HomePage->text(), "http://new.example/");
    EXPECT_EQ(w.ui.comboBox_InputMethod->currentText(), "ime.x/.X");
    EXPECT_EQ(w.ui.lineEdit_Brightness->text(), "77");
    EXPECT_EQ(w.ui.comboBox_FontSize->currentIndex(), 3);
    EXPECT_TRUE(w.ui.comboBox_Language->currentText().endsWith("(de_DE)"))
        << w.ui.comboBox_Language->currentText().toStdString();
    EXPECT_TRUE(w.ui.comboBox_TimeZone->currentText().startsWith("Europe/Berlin"));
    // The database holds milliseconds and the box shows a readable text: 300000 / 60000 gives "5
    // min".
    EXPECT_EQ(w.ui.comboBox_ScreenTimeout->currentText(), "5 min");
    EXPECT_EQ(w.ui.comboBox_TimeFormat->currentText(), "12");
    const QStringList rows{"Ann's", "http://bob.example/", "old1", "http://old1/", "old2", "http://old2/"};
    QStringList shown;
    for (int row = 0; row < w.bookmarkModel->rowCount(); ++row) {
        shown << w.bookmarkModel->item(row, 0)->text() << w.bookmarkModel->item(row, 1)->text();
    }
    EXPECT_EQ(shown, rows);
    // The image holds the imported values.
    const QByteArray prop = read("tmp/level2/system/build.prop");
    EXPECT_TRUE(prop.contains("persist.sys.timezone=Europe/Berlin\n")) << prop.constData();
    EXPECT_TRUE(prop.contains("ro.product.locale.language=de\n"));
    EXPECT_TRUE(read("tmp/level2/apk/SettingsProvider/res/values/integers.xml").contains(">300000<"));
    const QByteArray arrays = read("tmp/level2/apk/Browser/res/values/arrays.xml");
    // Unlike the shown rows, the list in the image is replaced: the bookmark deleted from the
    // database is gone from arrays.xml as well.
    EXPECT_TRUE(arrays.contains("http://bob.example/"));
    EXPECT_FALSE(arrays.contains("http://two.example/"));

    // A font size that is no row (an image without one exported -1) keeps the row.
    sql("tmp/Setting/DefaultSetting.db", "update system set value='-1' where name='FontSize'");
    // The import before left row 3 selected. Moving to row 1 first shows that the value -1 leaves
    // the current row alone and neither clears the selection nor brings the earlier import's row
    // back.
    w.ui.comboBox_FontSize->setCurrentIndex(1);
    ASSERT_TRUE(w.importDefaultSettingDb());
    EXPECT_EQ(w.ui.comboBox_FontSize->currentIndex(), 1);
}

TEST_F(SettingsTest, DefaultGroupFailuresShowTheirBoxes) {
    CvxUITool &w = settingsWindow();
    // No bookmark list in the image: the box is shown, not logged.
    const QByteArray arrays = read("tmp/level2/apk/Browser/res/values/arrays.xml");
    // Removing the file makes reading the bookmarks fail. The export must then report it and leave
    // no database, even though the other settings could be read.
    QFile::remove(at("tmp/level2/apk/Browser/res/values/arrays.xml"));
    EXPECT_FALSE(w.exportDefaultSettingDb());
    EXPECT_EQ(boxes(), "error | getBookMarks failed! | Ok\n");
    EXPECT_FALSE(loggedText().contains("getBookMarks failed!"));
    EXPECT_FALSE(exists("tmp/Setting/DefaultSetting.db"));

    // The list is put back so that the next export succeeds and the import below fails for its own
    // reason, the missing HomePage row.
    write("tmp/level2/apk/Browser/res/values/arrays.xml", arrays);
    ASSERT_TRUE(w.exportDefaultSettingDb());
    sql("tmp/Setting/DefaultSetting.db", "delete from system where name='HomePage'");
    const QByteArray prop = read("tmp/level2/system/build.prop");
    EXPECT_FALSE(w.importDefaultSettingDb());
    // boxes() gathers the boxes of the whole test, so the one from the failed export above comes
    // first.
    EXPECT_EQ(boxes(), "error | getBookMarks failed! | Ok\nError | Import DefaultSetting failed! | Ok\n");
    EXPECT_EQ(read("tmp/level2/system/build.prop"), prop);
}

// ---- Device settings -------------------------------------------------------

struct DeviceCase {
    const char *name;
    const char *adbMode;
    bool database;  // settings.db is a real database (else a text file)
    const char *boxes;
    int fontIndex;
    // An empty text matches whatever row is current, which is how the case without a device leaves
    // the language open.
    const char *languageEnd;  // of the current language row
    const char *brightness;
    const char *timeout;
    int bookmarkRows;
    // Expected state of bookmarksChanged. It also decides whether the home page and time zone are
    // compared, since they are filled only when the device answered.
    bool changed;
};

class DeviceSettingsTest : public SettingsTest, public ::testing::WithParamInterface<DeviceCase> {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        ASSERT_TRUE(writeStubAdb(root()));
        savedPath_ = qgetenv("PATH");
        qputenv("PATH", (at("stub") + ":").toLocal8Bit() + savedPath_);
    }
    void TearDown() override {
        qputenv("PATH", savedPath_);
        qunsetenv("STUB_ADB_MODE");
        SettingsTest::TearDown();
    }
    QByteArray savedPath_;
};

TEST_P(DeviceSettingsTest, FillsTheDefaultPageItemByItem) {
    const DeviceCase &c = GetParam();
    // Both variants can be pulled from the device; they differ in whether the pulled file can be
    // queried. That separates a missing device from unreadable settings.
    if (c.database) {
        ASSERT_TRUE(writeDeviceSettings(root(),
                                        "insert into system(name,value) values('font_scale','1.15'),"
                                        "('screen_off_timeout','600000'),('screen_brightness','88'),"
                                        "('time_12_24','12');"
                                        "insert into secure(name,value) values"
                                        "('default_input_method','ime.dev/.Dev');"));
    } else {
        write("fixtures/settings.db", "not a database");
    }
    write("fixtures/persist.sys.language", "zh");
    write("fixtures/persist.sys.country", "CN");
    write("fixtures/persist.sys.timezone", "Asia/Tokyo");
    write("fixtures/com.android.browser_preferences.xml",
          "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n"
          "<map><string name=\"homepage\">http://device.example/</string></map>\n");
    // The first row has a title but no address. Two bookmark rows are expected out of these three,
    // so it must not reach the list.
    ASSERT_EQ(
        shell("sqlite3 fixtures/browser2.db \"create table bookmarks(_id integer primary key,title text,"
              "url text);insert into bookmarks(title,url) values('Bookmarks',''),('Dev page',"
              "'http://dev.example/'),('Second','http://two.example/')\"",
              root())
            .exitCode,
        0);
    if (*c.adbMode) {
        qputenv("STUB_ADB_MODE", c.adbMode);
    }
    CvxUITool &w = settingsWindow();
    // Start values that differ from what the device sends, so a kept item can be told from a
    // filled one: font row 1 against 2, brightness 50 against 88, "30 s" against "10 min", and one
    // bookmark row against two.
    w.ui.comboBox_FontSize->setCurrentIndex(1);
    w.ui.comboBox_ScreenTimeout->setCurrentIndex(1);
    w.ui.lineEdit_Brightness->setText("50");
    w.bookmarkModel->setItem(0, 0, new QStandardItem("kept"));
    w.handleExtractDeviceSettingBtn();
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(w.ui.comboBox_FontSize->currentIndex(), c.fontIndex);
    EXPECT_TRUE(w.ui.comboBox_Language->currentText().endsWith(c.languageEnd))
        << w.ui.comboBox_Language->currentText().toStdString();
    EXPECT_EQ(w.ui.lineEdit_Brightness->text(), c.brightness);
    EXPECT_EQ(w.ui.comboBox_ScreenTimeout->currentText(), c.timeout);
    EXPECT_EQ(w.bookmarkModel->rowCount(), c.bookmarkRows);
    EXPECT_EQ(w.bookmarksChanged, c.changed);
    if (c.changed) {
        EXPECT_EQ(w.ui.lineEdit_HomePage->text(), "http://device.example/");
        EXPECT_TRUE(w.ui.comboBox_TimeZone->currentText().startsWith("Asia/Tokyo"));
    }
}

// With a device, the scale 1.15 selects font row 2 and 600000 ms shows as "10 min". Without one, a
// single box appears and each start value stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceSettingsTest,
    ::testing::Values(
        DeviceCase{"device", "", true, "", 2, "(zh_CN)", "88", "10 min", 2, true},
        // Unreadable settings: the brightness shows the failure value, the
        // time-out keeps its row, the readable items still arrive.
        DeviceCase{"settingsNotADatabase", "", false,
                   "waring | getFontSize failed! | Ok\nwarning | getTimeFormat failed! | Ok\n"
                   "warning | getDefaultInputMethod failed! | Ok\n",
                   1, "(zh_CN)", "-2", "30 s", 2, true},
        DeviceCase{
            "noDevice", "fail", true,
            "Error | Cannot connect device,Please check your Tabel device usb_debug configration! | Ok\n", 1,
            "", "50", "30 s", 1, false}),
    [](const ::testing::TestParamInfo<DeviceCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsTest, DeviceFolderThatCannotBeMadeStopsBeforeAdb) {
    CvxUITool &w = window();
    // A regular file takes the place of the parent folder, so the folder below it cannot be made
    // whatever the user's rights are; taking away write permission would not stop root.
    ASSERT_TRUE(QDir(at("tmp/level2")).removeRecursively());
    write("tmp/level2", "a file where the folder belongs");
    w.handleExtractDeviceSettingBtn();
    EXPECT_EQ(boxes(), "Error | Cannot create ./tmp/level2/DeviceSetting/ | Ok\n");
    // The handler has to give up before it runs a pull, as there would be no folder to receive the
    // files.
    EXPECT_FALSE(loggedText().contains("adb pull"));
}

}  // namespace
