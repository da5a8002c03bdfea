// The main window offscreen: page enabling, per-image state, configuration
// items, UI language, the resource lists, connections and the Java check.
#include <sys/stat.h>

#include <cstring>

#include <QFileSystemModel>
#include <QMenu>
#include <QShortcut>
#include <QStandardItemModel>
#include <QRegularExpressionValidator>
#include <QTabBar>
#include <QTimer>

#include "window_fixture.h"

using namespace tailorix_test;

// The font library keeps its first set-up for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() {
    // The leak checker reads the returned text as suppression lines, one pattern to a line, and
    // drops reports whose stack touches the named library. In a build without the checker nothing
    // calls this function.
    return "leak:libfontconfig.so\n";
}

namespace {

// What a case expects enabled after the levels it reports.
struct ShowCase {
    int level;
    // Second argument of handleShowWidgets. In the table it changes the outcome for levels 5 and
    // 7; levels 3 and 8 give the same result with 0 and 1.
    int inside;
    QList<int> pages;  // enabled pages of tabWidget, the rest disabled
    bool packKey;
    bool imageGroup;
    bool rootGroup;
    bool fieldsEnabled;  // modelEdit, diskEdit, vendorEdit, productEdit
    // Enabled pages of imageConfig, the tab widget checked beside tabWidget; the rest must be
    // disabled.
    QList<int> innerPages;
};

// A widget's own state, whatever its page's: disabled only when set so.
bool ownEnabled(const QWidget *w) {
    // isEnabled() is also false when any ancestor is disabled, so on a disabled page it would say
    // nothing about the widget itself. Qt sets WA_ForceDisabled only on the widget that was
    // disabled explicitly, which keeps the two causes apart.
    return !w->testAttribute(Qt::WA_ForceDisabled);
}

class ShowWidgetsTest : public WindowTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowWidgetsTest, EnablesWhatTheLevelReveals) {
    const ShowCase &c = GetParam();
    CvxUITool &w = window();
    // Each row makes a single call on a newly built window, so whatever is enabled afterwards
    // comes from that one level and not from an earlier one.
    w.handleShowWidgets(c.level, c.inside);
    // The loops below index pages 0 to 3. isTabEnabled() answers false for an index out of range,
    // so a missing page would otherwise pass for a disabled one.
    ASSERT_EQ(w.ui.tabWidget->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w.ui.tabWidget->isTabEnabled(i), c.pages.contains(i)) << "page " << i;
    }
    EXPECT_EQ(w.ui.actionPack_Key->isEnabled(), c.packKey);
    EXPECT_EQ(ownEnabled(w.ui.groupBox_Image), c.imageGroup);
    EXPECT_EQ(ownEnabled(w.ui.groupBox_Root), c.rootGroup);
    // Not part of ShowCase because no row enables this group; the same holds for usbPackBtn at the
    // end.
    EXPECT_FALSE(ownEnabled(w.ui.groupBox_Rootfs));
    // These fields work the other way round from the pages: they start enabled in themselves and
    // only the row with level 7 and inside 1 turns them off. That is why even rows that reveal
    // nothing expect true.
    for (QWidget *f : {w.ui.modelEdit, w.ui.diskEdit, w.ui.vendorEdit, w.ui.productEdit}) {
        EXPECT_EQ(ownEnabled(f), c.fieldsEnabled) << f->objectName().toStdString();
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w.ui.imageConfig->isTabEnabled(i), c.innerPages.contains(i)) << "inner page " << i;
    }
    EXPECT_FALSE(w.ui.usbPackBtn->isEnabled());
}

// Reading two pairs of rows: {5, 0} enables page 3 alone, while {5, 1} enables page 3 and the
// image group. {7, 0} enables page 0 alone, while {7, 1} also opens inner pages 1 and 2 and
// disables the four fields.
INSTANTIATE_TEST_SUITE_P(Levels, ShowWidgetsTest,
                         ::testing::Values(ShowCase{3, 0, {2}, true, false, false, true, {}},
                                           ShowCase{3, 1, {2}, true, false, false, true, {}},
                                           ShowCase{5, 0, {3}, false, false, false, true, {}},
                                           ShowCase{5, 1, {3}, false, true, false, true, {}},
                                           ShowCase{7, 0, {0}, false, false, false, true, {}},
                                           ShowCase{7, 1, {0}, false, false, false, false, {1, 2}},
                                           ShowCase{8, 0, {3}, false, false, true, true, {}},
                                           ShowCase{8, 1, {3}, false, false, true, true, {}},
                                           // levels the window does not know change nothing
                                           ShowCase{4, 1, {}, false, false, false, true, {}},
                                           ShowCase{6, 1, {}, false, false, false, true, {}},
                                           ShowCase{9, 0, {}, false, false, false, true, {}},
                                           ShowCase{10, 0, {}, false, false, false, true, {}}));

TEST_F(WindowTest, LevelsAddUpAcrossOneUnpack) {
    CvxUITool &w = window();
    // A later level must not take back what an earlier one gave: level 3 adds page 2, level 5 page
    // 3 and the image group, level 7 page 0 and the inner pages 1 and 2, level 8 page 3 again and
    // the root group. The union is pages 0, 2 and 3.
    for (auto level : {std::pair{3, 0}, {5, 1}, {7, 1}, {8, 0}}) {
        w.handleShowWidgets(level.first, level.second);
    }
    EXPECT_TRUE(w.ui.tabWidget->isTabEnabled(0));
    EXPECT_FALSE(w.ui.tabWidget->isTabEnabled(1));  // no level reveals Default Set
    EXPECT_TRUE(w.ui.tabWidget->isTabEnabled(2));
    EXPECT_TRUE(w.ui.tabWidget->isTabEnabled(3));
    // isEnabled() is the stricter check here: it holds only if the group and all its ancestors are
    // enabled, so the group can really be used.
    EXPECT_TRUE(w.ui.groupBox_Image->isEnabled());
    EXPECT_TRUE(w.ui.groupBox_Root->isEnabled());
    EXPECT_FALSE(w.ui.imageConfig->isTabEnabled(0));
    EXPECT_FALSE(w.ui.imageConfig->isTabEnabled(3));

    // The next unpack starts from nothing again.
    w.resetImageState();
    // The clearing is checked for the three calls together. resetImageState covers the stored
    // state and the seven actions, as the next test shows; the pages, groups and fields are
    // checked only after the other two calls have run as well.
    w.disableImageWidgets();
    w.setWidgetEnabled(false);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(w.ui.tabWidget->isTabEnabled(i));
        EXPECT_FALSE(w.ui.imageConfig->isTabEnabled(i));
    }
    EXPECT_FALSE(w.ui.groupBox_Image->isEnabled());
    EXPECT_FALSE(w.ui.groupBox_Root->isEnabled());
    EXPECT_FALSE(w.ui.actionPack_Key->isEnabled());
    // The casts give the braced list one element type. Without them the compiler cannot deduce it
    // from pointers to different widget classes.
    for (QWidget *f : {static_cast<QWidget *>(w.ui.modelEdit), static_cast<QWidget *>(w.ui.treeView),
                       static_cast<QWidget *>(w.ui.lineEdit_DataPartitionSize),
                       static_cast<QWidget *>(w.ui.MediaAdvBtn)}) {
        EXPECT_FALSE(f->isEnabled()) << f->objectName().toStdString();
    }
}

TEST_F(WindowTest, ResetImageStateClearsTheImageAndDisablesTheSevenActions) {
    CvxUITool &w = window();
    const QList<QAction *> actions = {w.ui.actionExportSetting,     w.ui.actionImportSetting,
                                      w.ui.actionAdd_DataPartition, w.ui.actionAdd_MediaPartition,
                                      w.ui.actionPack_Key,          w.ui.actionAddSystemPatch,
                                      w.ui.actionNand_Size};
    // The actions are switched on first, since an action that was disabled from the start would
    // pass the check below without the reset doing anything.
    for (QAction *a : actions) {
        a->setEnabled(true);
    }
    w.androidVersion = tailorix::VersionNumber(6, 0, 1);
    // The flags and sizes are set to values that differ from their cleared state, so that each
    // check after the reset shows a change made by the reset and not a leftover default.
    w.keysConfigured = w.systemPatchAdded = w.hasMediaPartition = w.hasDataPartition = true;
    w.setPackMediaPartition(true);
    w.setPackDataPartition(true);
    w.setBootPartitionReplaced(true);
    w.systemImageSize = 700;
    w.vendorImageSize = 300;
    w.bookmarksChanged = true;
    w.inputMethodIds << "com.example/.Ime";

    w.resetImageState();

    for (QAction *a : actions) {
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    }
    // Not one of the seven: the reset must leave this action usable.
    EXPECT_TRUE(w.ui.actionUnpackDepth->isEnabled());
    EXPECT_EQ(w.androidVersion.major, 0);
    EXPECT_EQ(w.androidVersion.minor, 0);
    EXPECT_EQ(w.androidVersion.micro, 0);
    EXPECT_TRUE(w.androidVersion.text.isEmpty());
    EXPECT_FALSE(w.keysConfigured || w.systemPatchAdded || w.hasMediaPartition || w.hasDataPartition);
    EXPECT_FALSE(w.packMediaPartition() || w.packDataPartition() || w.bootPartitionReplaced());
    EXPECT_EQ(w.systemImageSize, 0);
    EXPECT_TRUE(w.inputMethodIds.isEmpty());
    // what the next image's loaders refill stays
    EXPECT_EQ(w.vendorImageSize, 300);
    EXPECT_TRUE(w.bookmarksChanged);
}

TEST_F(WindowTest, TheFormHasSevenPagesAndTheWindowShowsFour) {
    // Without setupPages the window still shows the form as it was designed, which is the only
    // moment when all seven pages can be counted.
    CvxUITool &w = window(false);
    EXPECT_EQ(w.size(), QSize(1044, 703));
    EXPECT_EQ(w.ui.tabWidget->geometry(), QRect(10, 60, 1020, 591));
    ASSERT_EQ(w.ui.tabWidget->count(), 7);
    EXPECT_EQ(w.ui.tabWidget->currentIndex(), 3);
    EXPECT_EQ(w.ui.imageConfig->currentIndex(), 3);
    // In a tab title a single ampersand marks a shortcut letter and a doubled one stands for the
    // character itself, so the user reads "Data&Media".
    EXPECT_EQ(w.ui.tabWidget->tabText(6), "Data&&Media");
    // The tab bar's own text is compared with the ampersands taken out, so the check does not
    // depend on how many of them it holds.
    EXPECT_EQ(w.ui.tabWidget->tabBar()->tabText(6).remove('&'), "DataMedia");

    // These are the same two steps, in the same order, as window() takes by default. They are done
    // by hand so that one window can be looked at before and after. The translator's parent is the
    // window, which therefore deletes it.
    w.translator = new QTranslator(&w);
    w.setupPages();
    QStringList titles;
    for (int i = 0; i < w.ui.tabWidget->count(); ++i) {
        titles << w.ui.tabWidget->tabText(i);
        EXPECT_FALSE(w.ui.tabWidget->isTabEnabled(i));
    }
    EXPECT_EQ(titles, QStringList({"Product Info", "Default Set", "Keys", "Advance"}));
    // indexOf() gives -1 for a widget that is not a page of the tab widget, so this page was taken
    // out and not merely disabled.
    EXPECT_EQ(w.ui.tabWidget->indexOf(w.ui.tab_SystemAPK), -1);
    // the removed pages keep their widgets
    EXPECT_EQ(w.ui.treeView_Data->window(), &w);
    EXPECT_EQ(w.ui.tableViewSystemAPK->model(), w.apkModel);
    EXPECT_EQ(w.bookmarkModel->columnCount(), 2);
    EXPECT_EQ(w.desktopModel->headerData(3, Qt::Horizontal).toString(), "y");
    EXPECT_EQ(w.apkModel->headerData(1, Qt::Horizontal).toString(), "size");
    EXPECT_EQ(w.ui.tableViewBrower->columnWidth(1), 270);
    // isHidden() reads the widget's own flag. isVisible() would be of no use here, because it is
    // false for all widgets of a window that has not been shown.
    EXPECT_TRUE(w.ui.Cus_ConfigButton->isHidden());
    EXPECT_TRUE(w.ui.ExtractSettingBtn->isHidden());
    EXPECT_EQ(w.keyNames.size(), 23);
    EXPECT_EQ(w.keyFileNames.last(), "mgkid.bin.factory.enc");
}

TEST_F(WindowTest, SettingMenuKeepsHiddenActionsAndSeparators) {
    CvxUITool &w = window(false);
    QStringList entries;
    for (QAction *a : w.ui.menuUnpack->actions()) {
        // One word per menu entry: a bar for a separator, otherwise the object name, with a mark
        // if the action is invisible.
        entries << (a->isSeparator() ? QStringLiteral("|")
                                     : a->objectName() + (a->isVisible() ? "" : "(hidden)"));
    }
    // Joining the words into one string checks order, visibility and the place of the separators
    // in one comparison, so moving, hiding or adding an entry in this menu means changing this
    // text.
    EXPECT_EQ(entries.join(' '),
              "actionUnpackDepth | actionPack_Key | actionAdd_MediaPartition(hidden) "
              "actionAdd_DataPartition(hidden) actionNand_Size(hidden) | actionAddSystemPatch(hidden) | "
              "actionExportSetting(hidden) actionImportSetting(hidden) |");
    EXPECT_FALSE(w.ui.actionAdd_MediaPartition->isEnabled());
    QStringList menus;
    for (QAction *a : w.ui.menuBar->actions()) {
        menus << a->text();
    }
    EXPECT_EQ(menus, QStringList({"Setting", "Language", "Help"}));
    // in no menu
    for (QAction *a : {w.ui.actionEnglish, w.ui.actionChinese, w.ui.actionManual}) {
        // An action lists the widgets it was added to. An empty list means the action exists in
        // the form but cannot be reached from a menu or toolbar.
        EXPECT_TRUE(a->associatedWidgets().isEmpty()) << a->objectName().toStdString();
    }
    EXPECT_EQ(w.ui.actionChinese->text(), QString::fromUtf8("中文"));
}

TEST_F(WindowTest, BrightnessTakesTwoOrThreeDigits) {
    CvxUITool &w = window();
    const QValidator *v = w.ui.lineEdit_Brightness->validator();
    // A fatal check, because the loop below calls through this pointer.
    ASSERT_NE(v, nullptr);
    // Intermediate means that more typing could still make the text valid: "5" needs one more
    // digit. Invalid means that no continuation can help, as with a fourth digit, a letter or a
    // sign, and the line edit refuses such input. No upper limit on the number is tested here.
    const std::pair<const char *, QValidator::State> cases[] = {
        {"55", QValidator::Acceptable}, {"255", QValidator::Acceptable}, {"5", QValidator::Intermediate},
        {"5555", QValidator::Invalid},  {"5a", QValidator::Invalid},     {"-10", QValidator::Invalid},
    };
    for (const auto &c : cases) {
        // validate() takes the text and the cursor position by non-const reference, so each case
        // needs variables of its own.
        QString text = QString::fromLatin1(c.first);
        int pos = 0;
        EXPECT_EQ(v->validate(text, pos), c.second) << c.first;
    }
}

// --- configuration items

struct ConfigCase {
    // Used as the suffix of the test name, so it must be unique in the table and consist of
    // letters, digits and underscores.
    const char *label;
    const char *xml;
    const char *name;
    const char *value;
    // Expected return value. False also demands that the file stays the same byte for byte.
    bool result;
    QList<QPair<QString, QString>> items;  // after the call
};

class ConfigItemTest : public WindowTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigItemTest, WritesTheItem) {
    const ConfigCase &c = GetParam();
    // The case's file must be in place before the call, since setConfigItemValue works on the file
    // on disk. No pages are needed for that, hence window(false).
    write("res/ConfigItem.xml", c.xml);
    CvxUITool &w = window(false);
    EXPECT_EQ(w.setConfigItemValue(c.name, c.value), c.result);
    // The parsed pairs are compared instead of the bytes, so a successful write may change the
    // layout or the XML declaration without failing the case.
    EXPECT_EQ(configItems(read("res/ConfigItem.xml")), c.items);
    if (!c.result) {
        EXPECT_EQ(read("res/ConfigItem.xml"), QByteArray(c.xml));
    }
}

// An item matches if its name is equal without regard to case and its value is not empty; the
// first match gets the new value and keeps its own spelling of the name. With A=1 and a=2, setting
// A to 3 gives A=3 and a=2. If nothing matches, a new item goes to the end, so an existing
// UILanguage with an empty value ends up followed by a second UILanguage. An empty name or value
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigItemTest,
    ::testing::Values(
        ConfigCase{"replaced",
                   "<Configuration><Item><ItemName>UILanguage</ItemName><ItemValue>en_US</ItemValue></Item>"
                   "</Configuration>",
                   "UILanguage",
                   "zh_CN",
                   true,
                   {{"UILanguage", "zh_CN"}}},
        ConfigCase{
            "appended",
            "<Configuration><Item><ItemName>Other</ItemName><ItemValue>1</ItemValue></Item></Configuration>",
            "UILanguage",
            "zh_CN",
            true,
            {{"Other", "1"}, {"UILanguage", "zh_CN"}}},
        ConfigCase{"emptyValueNeverMatches",
                   "<Configuration><Item><ItemName>UILanguage</ItemName><ItemValue></ItemValue></Item>"
                   "</Configuration>",
                   "UILanguage",
                   "en_US",
                   true,
                   {{"UILanguage", ""}, {"UILanguage", "en_US"}}},
        // Read despite its declaration, and written back under one that is read again.
        ConfigCase{"unknownEncodingDeclaration",
                   "<?xml version=\"1.0\" encoding=\"'TF-8\"?><Configuration><Item><ItemName>UILanguage"
                   "</ItemName><ItemValue>en_US</ItemValue></Item></Configuration>",
                   "UILanguage",
                   "zh_CN",
                   true,
                   {{"UILanguage", "zh_CN"}}},
        ConfigCase{"namesIgnoreCase",
                   "<configuration><item><itemname>uilanguage</itemname><itemvalue>en_US</itemvalue></item>"
                   "</configuration>",
                   "UILanguage",
                   "zh_CN",
                   true,
                   {{"uilanguage", "zh_CN"}}},
        ConfigCase{"firstMatchOnly",
                   "<Configuration><Item><ItemName>A</ItemName><ItemValue>1</ItemValue></Item>"
                   "<Item><ItemName>a</ItemName><ItemValue>2</ItemValue></Item></Configuration>",
                   "A",
                   "3",
                   true,
                   {{"A", "3"}, {"a", "2"}}},
        ConfigCase{
            "emptyValue",
            "<Configuration><Item><ItemName>A</ItemName><ItemValue>1</ItemValue></Item></Configuration>",
            "A",
            "",
            false,
            {{"A", "1"}}},
        ConfigCase{
            "emptyName",
            "<Configuration><Item><ItemName>A</ItemName><ItemValue>1</ItemValue></Item></Configuration>",
            "",
            "1",
            false,
            {{"A", "1"}}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(WindowTest, UnreadableOrBrokenConfigurationShowsAnErrorAndWritesNothing) {
    CvxUITool &w = window(false);
    // The file is removed only after the window exists, so the error box looked for below comes
    // from the call and not from building the window.
    QFile::remove(at("res/ConfigItem.xml"));
    EXPECT_FALSE(w.setConfigItemValue("UILanguage", "zh_CN"));
    // A failed lookup must not leave a new, empty configuration behind.
    EXPECT_FALSE(exists("res/ConfigItem.xml"));
    // The hook records a box as title, text and button, parted by bars. boxes() returns all
    // records since the start of the case, so later checks also see earlier boxes and have to look
    // for texts of their own.
    EXPECT_TRUE(boxes().contains("Error | Unable to find ./res/ConfigItem.xml! | Ok"))
        << boxes().toStdString();

    write("res/ConfigItem.xml", "<Configuration><Item>");
    EXPECT_FALSE(w.setConfigItemValue("UILanguage", "zh_CN"));
    EXPECT_EQ(read("res/ConfigItem.xml"), QByteArray("<Configuration><Item>"));
    EXPECT_TRUE(boxes().contains("Error | Failed to parse ./res/ConfigItem.xml! | Ok"));
    // The parse error must reach the log as well as the box.
    EXPECT_TRUE(logText().contains("[error]:Failed to parse ./res/ConfigItem.xml!"));

    // a folder that refuses the new file keeps the old one
    write("res/ConfigItem.xml", "<Configuration/>");
    // Mode 0500 still lets the owner list and enter the folder, so the old file can be read and
    // parsed, and only creating an entry fails. Overwriting the file in place would still work in
    // such a folder, so the expected failure holds the code to writing a new file first.
    ASSERT_EQ(::chmod(QFile::encodeName(at("res")).constData(), 0500), 0);
    // The result is kept and the folder made writable again before anything is checked, so that
    // the folder can be cleaned up whatever the outcome.
    const bool written = w.setConfigItemValue("UILanguage", "zh_CN");
    ::chmod(QFile::encodeName(at("res")).constData(), 0755);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(written);
        EXPECT_EQ(read("res/ConfigItem.xml"), QByteArray("<Configuration/>"));
        EXPECT_TRUE(boxes().contains("Error | Failed to open ./res/ConfigItem.xml! | Ok"));
    }
}

// --- UI language

struct LanguageCase {
    const char *value;
    bool english;
    bool chinese;
    // Expected title of page 0 as UTF-8, which shows whether the Chinese catalogue was loaded.
    const char *firstTab;
};

class LanguageTest : public WindowTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageTest, StartLanguageChecksItsAction) {
    const LanguageCase &c = GetParam();
    const QByteArray xml = "<Configuration><Item><ItemName>UILanguage</ItemName><ItemValue>" +
                           QByteArray(c.value) + "</ItemValue></Item></Configuration>";
    write("res/ConfigItem.xml", xml);
    CvxUITool &w = window();
    // Only a checkable action can be checked. initWindow is not run here, so the test makes the
    // two actions checkable itself.
    w.ui.actionEnglish_2->setCheckable(true);
    w.ui.actionChinese_2->setCheckable(true);
    // The value takes the route through the file and getConfigItemValue instead of being passed in
    // directly, so the case also covers how an empty or oddly spelt value is read.
    w.applyUiLanguage(getConfigItemValue("UILanguage"), false);
    EXPECT_EQ(w.ui.actionEnglish_2->isChecked(), c.english);
    EXPECT_EQ(w.ui.actionChinese_2->isChecked(), c.chinese);
    EXPECT_EQ(w.ui.tabWidget->tabText(0), QString::fromUtf8(c.firstTab));
    EXPECT_EQ(read("res/ConfigItem.xml"), xml);  // reading never writes
}

// EN_us and ZH_cn show that case is ignored. An unknown or empty value checks neither action and
// leaves the built-in English texts, so it is not the same as choosing en_US.
INSTANTIATE_TEST_SUITE_P(Values, LanguageTest,
                         ::testing::Values(LanguageCase{"en_US", true, false, "Product Info"},
                                           LanguageCase{"EN_us", true, false, "Product Info"},
                                           LanguageCase{"zh_CN", false, true, "产品信息"},
                                           LanguageCase{"ZH_cn", false, true, "产品信息"},
                                           LanguageCase{"fr_FR", false, false, "Product Info"},
                                           LanguageCase{"", false, false, "Product Info"}));

TEST_F(WindowTest, SwitchingLanguageStoresItAndRetranslates) {
    // The file has no UILanguage item yet, so the first switch has to append one and the second
    // has to replace it. The unrelated item must survive both.
    write("res/ConfigItem.xml",
          "<Configuration><Item><ItemName>Other</ItemName><ItemValue>1</ItemValue></Item>"
          "</Configuration>");
    CvxUITool &w = window();
    w.ui.actionEnglish_2->setCheckable(true);
    w.ui.actionChinese_2->setCheckable(true);
    w.handlSwitchToChineseUI();
    EXPECT_TRUE(w.ui.actionChinese_2->isChecked());
    EXPECT_FALSE(w.ui.actionEnglish_2->isChecked());
    // The outer parentheses are needed: without them the preprocessor would take the commas inside
    // the braces and the template arguments as separators between macro arguments.
    EXPECT_EQ(configItems(read("res/ConfigItem.xml")),
              (QList<QPair<QString, QString>>{{"Other", "1"}, {"UILanguage", "zh_CN"}}));
    EXPECT_EQ(w.ui.tabWidget->tabText(3), QString::fromUtf8("高级"));
    // A menu title and a plain label are checked as well as a tab, since all of them must follow
    // the switch.
    EXPECT_EQ(w.ui.menuUnpack->title(), QString::fromUtf8("设置"));
    EXPECT_EQ(w.ui.label_6->text(), QString::fromUtf8("语言"));

    w.handlSwitchToEnglishUI();
    // Still two items: the stored zh_CN was replaced, not joined by a second entry.
    EXPECT_EQ(configItems(read("res/ConfigItem.xml")),
              (QList<QPair<QString, QString>>{{"Other", "1"}, {"UILanguage", "en_US"}}));
    EXPECT_EQ(w.ui.tabWidget->tabText(3), "Advance");
    EXPECT_TRUE(w.ui.actionEnglish_2->isChecked());
}

TEST_F(WindowTest, MissingCatalogueKeepsTheBuiltInTexts) {
    // With the folder gone there is no catalogue to load. The switch must then keep the English
    // texts but still store the choice.
    QDir(at("translations")).removeRecursively();
    CvxUITool &w = window();
    w.handlSwitchToChineseUI();
    EXPECT_EQ(w.ui.tabWidget->tabText(0), "Product Info");
    EXPECT_EQ(getConfigItemValue("UILanguage"), "zh_CN");
}

TEST_F(WindowTest, EveryCatalogueTextOfTheFormIsTranslated) {
    CvxUITool &w = window(false);
    // setupPages is left out, so the form still has all of its seven pages while its texts are
    // searched.
    w.translator = new QTranslator(&w);
    w.loadTranslation("zh_CN");
    // every visible text of the form changes, except names kept as they are
    const QStringList kept = {"Build.prop",
                              "Init.rc",
                              "Init.corvane.rc",
                              "Init.corvane.board.rc",
                              "Uboot",
                              "GB",
                              "English",
                              QString::fromUtf8("中文"),
                              "x",
                              "y",
                              ""};
    int checked = 0;
    for (QAbstractButton *b : w.findChildren<QAbstractButton *>()) {
        // Buttons without an object name are passed over. The empty string in the list of kept
        // texts also lets through buttons that show no text.
        if (b->objectName().isEmpty() || kept.contains(b->text())) {
            continue;
        }
        ++checked;
        // The range is the block of common Chinese characters. One such character is enough, so
        // texts that mix Chinese with Latin names pass.
        EXPECT_TRUE(b->text().contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]")))
            << b->objectName().toStdString() << " " << b->text().toStdString();
    }
    // Guards against a loop that skips everything: without it the test would pass even if no
    // button had been looked at.
    EXPECT_GT(checked, 20);
    for (QLabel *l : w.findChildren<QLabel *>()) {
        if (l->text().isEmpty() || kept.contains(l->text()) || l->objectName() == "statusText") {
            continue;
        }
        EXPECT_TRUE(l->text().contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]")))
            << l->objectName().toStdString();
    }
}

TEST_F(WindowTest, AboutShowsTheVersionAndUnchecksItself) {
    CvxUITool &w = window();
    // Made checkable and checked by hand, so that the unchecked state afterwards must come from
    // handlAbout.
    w.ui.actionAbout->setCheckable(true);
    w.ui.actionAbout->setChecked(true);
    w.handlAbout();
    EXPECT_FALSE(w.ui.actionAbout->isChecked());
    // The line break of the box appears in the record as a backslash followed by an n, hence the
    // doubled backslash.
    EXPECT_TRUE(boxes().contains("About | Tailorix v2.1.3\\nRelease date: 2021.5.18 | Ok"))
        << boxes().toStdString();
}

// --- resource lists

TEST_F(WindowTest, TimeZonesAndLanguagesAreSortedEntriesOfTheirLists) {
    // The sample is out of order on purpose, with one zone nested in a group and one foreign
    // element. Nested zones must be found and the foreign element ignored.
    write("res/time_zones_by_country.xml",
          "<?xml version=\"1.0\"?><timezones><group><timezone zone=\"GMT+9:00\">Asia/Tokyo</timezone></group>"
          "<timezone zone=\"GMT+8:00\">Asia/Shanghai</timezone><other>x</other>"
          "<timezone zone=\"GMT+0:00\">Europe/London</timezone></timezones>");
    write("res/language.xml", "<languages><li>zh_CN</li><li>en_US</li><li>de_DE</li></languages>");
    CvxUITool &w = window(false);
    w.fillTimeZoneList();
    w.fillLanguageList();
    QStringList zones;
    for (int i = 0; i < w.ui.comboBox_TimeZone->count(); ++i) {
        zones << w.ui.comboBox_TimeZone->itemText(i);
    }
    // An entry is the element's text, a space and the zone attribute. Sorting goes by this text
    // and not by the offset: Asia/Shanghai comes before Asia/Tokyo, and Europe/London with
    // GMT+0:00 comes last.
    EXPECT_EQ(zones,
              QStringList({"Asia/Shanghai GMT+8:00", "Asia/Tokyo GMT+9:00", "Europe/London GMT+0:00"}));
    QStringList languages;
    for (int i = 0; i < w.ui.comboBox_Language->count(); ++i) {
        languages << w.ui.comboBox_Language->itemText(i);
    }
    EXPECT_EQ(languages, QStringList({"de_DE", "en_US", "zh_CN"}));
}

TEST_F(WindowTest, MissingOrForeignListsLeaveTheChoicesEmpty) {
    QFile::remove(at("res/time_zones_by_country.xml"));
    // The li entry is well formed but sits under the wrong root element, so it must not be taken
    // for a language.
    write("res/language.xml", "<timezones><li>zh_CN</li></timezones>");
    CvxUITool &w = window(false);
    w.fillTimeZoneList();
    w.fillLanguageList();
    EXPECT_EQ(w.ui.comboBox_TimeZone->count(), 0);
    EXPECT_EQ(w.ui.comboBox_Language->count(), 0);
}

// --- connections

// Receivers of a signal, counted by the sender's own bookkeeping (reached
// through a member pointer, which a derived class may form).
class ReceiverCount : public QObject {
public:
    static int of(QObject *sender, const char *signal) {
        // receivers() is protected in QObject. Naming it through the derived class satisfies the
        // access rule, yet the pointer has the type of a QObject member, so it can be called on
        // any sender without a cast. Connecting the same slot twice counts as two.
        int (QObject::*count)(const char *) const = &ReceiverCount::receivers;
        return (sender->*count)(signal);
    }
};

TEST_F(WindowTest, EveryStartConnectionExistsOnce) {
    // A stand-in runtime answers the start-up check at once.
    mkdirs("stub");
    // The answer goes to standard error, where a real java prints its version.
    write("stub/java", "#!/bin/sh\necho 'java version \"1.8.0\"' >&2\n");
    ::chmod(QFile::encodeName(at("stub/java")).constData(), 0755);
    const QByteArray path = qgetenv("PATH");
    // The stub's folder comes first in the search path and so wins over an installed java. The old
    // path stays behind it, because the script and the program still need the system's commands.
    qputenv("PATH", QFile::encodeName(at("stub")) + ":" + path);
    window(false);
    CvxUITool &w = *window_;
    w.initWindow();
    // The environment belongs to the whole process. It is restored before the first fatal check,
    // which could otherwise leave the test with the changed path in place for later cases.
    qputenv("PATH", path);

    const std::pair<QObject *, const char *> connections[] = {
        {w.ui.actionEnglish_2, SIGNAL(triggered(bool))},
        {w.ui.actionChinese_2, SIGNAL(triggered(bool))},
        {w.ui.actionAbout, SIGNAL(triggered(bool))},
        {w.ui.actionUnpackDepth, SIGNAL(triggered(bool))},
        {w.ui.actionExportSetting, SIGNAL(triggered(bool))},
        {w.ui.actionImportSetting, SIGNAL(triggered(bool))},
        {w.ui.actionManual_2, SIGNAL(triggered(bool))},
        {w.ui.actionAdd_DataPartition, SIGNAL(triggered(bool))},
        {w.ui.actionAdd_MediaPartition, SIGNAL(triggered(bool))},
        {w.ui.actionAddSystemPatch, SIGNAL(triggered(bool))},
        {w.ui.actionNand_Size, SIGNAL(triggered(bool))},
        {&w, SIGNAL(ReflashNandSize(int))},
        {w.ui.actionUpgrade, SIGNAL(triggered(bool))},
        {w.ui.usbUnpackBtn, SIGNAL(clicked(bool))},
        {w.ui.usbPackBtn, SIGNAL(clicked(bool))},
        {w.ui.OpenDir_Btn, SIGNAL(clicked(bool))},
        {w.ui.BookmarkAddBtn, SIGNAL(clicked(bool))},
        {w.ui.BookmarkDelBtn, SIGNAL(clicked(bool))},
        {w.ui.DestopAddBtn, SIGNAL(clicked(bool))},
        {w.ui.DestopDelBtn, SIGNAL(clicked(bool))},
        {w.ui.tableViewBrower, SIGNAL(doubleClicked(QModelIndex))},
        {w.ui.tableViewDesktop, SIGNAL(doubleClicked(QModelIndex))},
        {w.ui.ExtractDeviceSettingButton, SIGNAL(clicked(bool))},
        {w.ui.AddApkBtn, SIGNAL(clicked(bool))},
        {w.ui.DelApkBtn, SIGNAL(clicked(bool))},
        {w.findChild<QShortcut *>("apkDeleteShortcut"), SIGNAL(activated())},
        {w.ui.MediaAdvBtn, SIGNAL(clicked(bool))},
        {w.ui.DataAdvBtn, SIGNAL(clicked(bool))},
        {w.ui.tabWidget, SIGNAL(currentChanged(int))},
        {w.ui.imageConfig, SIGNAL(currentChanged(int))},
        {w.ui.imageBtn, SIGNAL(clicked(bool))},
        {w.ui.SetKeyscfgButton, SIGNAL(clicked(bool))},
        {w.ui.GenKeyImgButton, SIGNAL(clicked(bool))},
        {w.ui.actionPack_Key, SIGNAL(triggered(bool))},
        {w.ui.OpenWorkDirButton, SIGNAL(clicked(bool))},
        {w.ui.KeyBoardmap_Btn, SIGNAL(clicked(bool))},
        {w.ui.BuildpropButton, SIGNAL(clicked(bool))},
        {w.ui.InitRc_Btn, SIGNAL(clicked(bool))},
        {w.ui.InitCorvaneRc_Btn, SIGNAL(clicked(bool))},
        {w.ui.InitCorvaneBoardRc_Btn, SIGNAL(clicked(bool))},
        {w.ui.Cus_ConfigButton, SIGNAL(clicked(bool))},
        {w.ui.SystemButton, SIGNAL(clicked(bool))},
        {w.ui.BTN_changeUboot, SIGNAL(clicked(bool))},
        {w.ui.BTN_changeKernel, SIGNAL(clicked(bool))},
        {w.ui.treeView_Data, SIGNAL(customContextMenuRequested(QPoint))},
        {w.ui.treeView, SIGNAL(customContextMenuRequested(QPoint))},
    };
    for (const auto &c : connections) {
        // findChild() gives null if no shortcut has that name, and the lines below dereference the
        // sender.
        ASSERT_NE(c.first, nullptr);
        // a menu holding an action listens to it too
        auto *action = qobject_cast<QAction *>(c.first);
        // A menu connects itself to the actions it holds. An action in one menu must therefore
        // have two receivers, a button just one; a higher number means that a click would run a
        // handler twice.
        const int menus = action ? action->associatedWidgets().size() : 0;
        EXPECT_EQ(ReceiverCount::of(c.first, c.second), 1 + menus)
            << c.first->objectName().toStdString() << c.second;
    }
    // senders the window leaves alone
    for (QObject *o :
         std::initializer_list<QObject *>{w.ui.actionEnglish, w.ui.actionChinese, w.ui.actionManual,
                                          w.ui.ExtractSettingBtn, w.ui.NewFileKeyButton_Add}) {
        // The two kinds of sender have different signals. Zero is right for these actions because
        // they are in no menu, as the menu test checks.
        EXPECT_EQ(
            ReceiverCount::of(o, o->inherits("QAction") ? SIGNAL(triggered(bool)) : SIGNAL(clicked(bool))), 0)
            << o->objectName().toStdString();
    }
    // one context-menu request opens one menu
    QDir().mkpath(at("tmp/level2/media/x"));
    w.handleLoadMedia(0);
    // The folder was created beforehand, so the model can find this path, and the request below is
    // made with that row as the current one.
    w.ui.treeView->setCurrentIndex(w.mediaModel->index(at("tmp/level2/media/x")));
    int menus = 0;
    QTimer closer;
    closer.setInterval(10);
    // The menu holds up the emit below in an event loop of its own until it is closed. The timer
    // fires inside that loop, counts the menu and hides it; without it the test would hang. A
    // second connection would open another menu, which would be counted too.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            ++menus;
            menu->hide();
        }
    });
    closer.start();
    // Returns only after the handlers have run, so the count is final when the timer is stopped.
    emit w.ui.treeView->customContextMenuRequested(QPoint(1, 1));
    closer.stop();
    EXPECT_EQ(menus, 1);

    EXPECT_TRUE(w.javaFound);
    EXPECT_TRUE(w.ui.actionAbout->isCheckable());
    EXPECT_FALSE(w.ui.actionNand_Size->isEnabled());
    EXPECT_FALSE(w.ui.actionPack_Key->isEnabled());
    EXPECT_EQ(w.statusText.text(), "Ready");
    EXPECT_EQ(w.animation.previewLabel(), w.ui.aniView);
    EXPECT_TRUE(w.ui.actionEnglish_2->isChecked());  // the folder's UILanguage is en_US
}

// --- Java check

struct JavaCase {
    const char *label;
    const char *script;
    // Value of TAILORIX_TEST_WAIT_SCALE while the window starts. Only the case whose runtime never
    // answers uses one other than 1.
    const char *waitScale;
    bool found;
    // Text that the log must contain about the check itself, apart from the verdict in found.
    const char *check;
};

class JavaCheckTest : public WindowTest, public ::testing::WithParamInterface<JavaCase> {};

TEST_P(JavaCheckTest, ReadsTheRuntimeAnswer) {
    const JavaCase &c = GetParam();
    mkdirs("stub");
    write("stub/java", c.script);
    ::chmod(QFile::encodeName(at("stub/java")).constData(), 0755);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(at("stub")) + ":" + path);
    // Set before the window is built and removed right after initWindow, so it cannot affect other
    // tests in the same process.
    qputenv("TAILORIX_TEST_WAIT_SCALE", c.waitScale);
    CvxUITool &w = window(false);
    w.initWindow();
    qputenv("PATH", path);
    qunsetenv("TAILORIX_TEST_WAIT_SCALE");

    EXPECT_EQ(w.javaFound, c.found);
    const QByteArray log = logText();
    EXPECT_TRUE(log.contains("[info]:Create Check JDK process, ")) << log.constData();
    EXPECT_TRUE(log.contains(c.check)) << log.constData();
    // The prefix matters: "Have JDK environment" also occurs inside "Do not Have JDK environment",
    // so without "[info]:" in front the positive text would be found in both logs.
    EXPECT_TRUE(
        log.contains(c.found ? "[info]:Have JDK environment\n" : "[info]:Do not Have JDK environment\n"));
    // a runtime that did not answer is not left behind
    EXPECT_EQ(w.javaCheck.state(), QProcess::NotRunning);
    // the window starts either way
    EXPECT_EQ(w.ui.tabWidget->count(), 4);
}

// A successful check is not yet a found runtime: the openjdk stub answers in time, but its line
// says "openjdk version" and not "java version", so found is false. In the last stub exec replaces
// the shell with sleep, so ending the process leaves no child running.
INSTANTIATE_TEST_SUITE_P(
    Stubs, JavaCheckTest,
    ::testing::Values(JavaCase{"oracle", "#!/bin/sh\necho 'java version \"1.8.0_281\"' >&2\n", "1", true,
                               "Check Success, JDK Info: java version \"1.8.0_281\""},
                      JavaCase{"openjdk", "#!/bin/sh\necho 'openjdk version \"17.0.15\"' >&2\n", "1", false,
                               "Check Success, JDK Info: openjdk version"},
                      JavaCase{"neverEnds", "#!/bin/sh\nexec sleep 600\n", "30", false,
                               "Check Failed, JDK Info: , time:"}),
    [](const auto &info) { return std::string(info.param.label); });

// --- bookmark lists

tailorix::BookMarks *node(const char *name, const char *url) {
    // Zeroed memory makes next null and leaves both texts terminated from the start. The caller
    // owns the node and releases it with std::free.
    auto *n = static_cast<tailorix::BookMarks *>(std::calloc(1, sizeof(tailorix::BookMarks)));
    // The texts must fit their arrays including the terminating zero; strcpy does not check this.
    std::strcpy(n->name, name);
    std::strcpy(n->url, url);
    return n;
}

// "name=url" of each node in order.
QStringList texts(const tailorix::BookMarks *list) {
    QStringList out;
    for (; list; list = list->next) {
        // Passing both texts in one arg() call fills the two places at once, so a percent sign
        // followed by a digit inside a name or address is not taken for a place marker.
        out << QStringLiteral("%1=%2").arg(list->name, list->url);
    }
    return out;
}

// Also used on copies made by appendBookMarksNode, so those nodes must come from the malloc
// family. An empty list is fine.
void freeList(tailorix::BookMarks *list) {
    while (list) {
        // Read before the node is freed, since the memory must not be touched afterwards.
        tailorix::BookMarks *next = list->next;
        std::free(list);
        list = next;
    }
}

struct RemoveCase {
    const char *label;
    const char *name;
    const char *url;
    QStringList after;
};

class RemoveBookmarkTest : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveBookmarkTest, UnlinksOnlyAFullMatchAtTheFirstSharedField) {
    const RemoveCase &c = GetParam();
    // The list is A, B, C, B. The two nodes named B have different addresses, which lets a case
    // tell a match on one field from a match on both.
    tailorix::BookMarks *a = node("A", "http://a");
    a->next = node("B", "http://b");
    a->next->next = node("C", "http://c");
    a->next->next->next = node("B", "http://b2");
    // The pointers are noted before the removal, because the unlinked node can no longer be
    // reached from the head.
    tailorix::BookMarks *all[] = {a, a->next, a->next->next, a->next->next->next};
    // A separate node with the same texts: nodes are matched by content and not by their place in
    // memory.
    tailorix::BookMarks *item = node(c.name, c.url);
    // The returned head has to be used from here on, since removing the first node makes the
    // second one the head.
    tailorix::BookMarks *head = removeBookMarksNode(a, item);
    EXPECT_EQ(texts(head), c.after);
    for (tailorix::BookMarks *n : all) {  // the unlinked node stays the caller's
        std::free(n);
    }
    std::free(item);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveBookmarkTest,
    ::testing::Values(
        RemoveCase{"head", "A", "http://a", {"B=http://b", "C=http://c", "B=http://b2"}},
        RemoveCase{"middle", "C", "http://c", {"A=http://a", "B=http://b", "B=http://b2"}},
        RemoveCase{
            "nameMatchesUrlNot", "B", "http://b2", {"A=http://a", "B=http://b", "C=http://c", "B=http://b2"}},
        RemoveCase{
            "urlMatchesNameNot", "Z", "http://c", {"A=http://a", "B=http://b", "C=http://c", "B=http://b2"}},
        RemoveCase{"absent", "Z", "http://z", {"A=http://a", "B=http://b", "C=http://c", "B=http://b2"}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(BookmarkListTest, NullListOrItemIsLeftAlone) {
    tailorix::BookMarks *a = node("A", "u");
    EXPECT_EQ(removeBookMarksNode(nullptr, a), nullptr);
    EXPECT_EQ(removeBookMarksNode(a, nullptr), a);
    // Appending nothing returns the same head and adds no empty node, as the next check confirms.
    EXPECT_EQ(appendBookMarksNode(a, nullptr), a);
    EXPECT_EQ(a->next, nullptr);
    std::free(a);
}

TEST(BookmarkListTest, AppendTakesTheItemAsANewListOrCopiesItToTheEnd) {
    tailorix::BookMarks *first = node("A", "http://a");
    // With no list the item itself becomes the head and now belongs to the list. It is therefore
    // released by freeList at the end and not on its own.
    EXPECT_EQ(appendBookMarksNode(nullptr, first), first);

    tailorix::BookMarks *item = node("B", "http://b");
    EXPECT_EQ(appendBookMarksNode(first, item), first);
    // Changing the item between two appends tells a copy from a link: the node added first must
    // still read B while the second reads "changed".
    strcpy(item->name, "changed");
    EXPECT_EQ(appendBookMarksNode(first, item), first);
    EXPECT_EQ(texts(first), QStringList({"A=http://a", "B=http://b", "changed=http://b"}));
    EXPECT_NE(first->next, item);
    // The caller's item must not be linked to the list, so it can be freed while the list is still
    // in use.
    EXPECT_EQ(item->next, nullptr);
    std::free(item);

    // full-length texts stay terminated in the copy
    tailorix::BookMarks *big = node("", "");
    // Fills the arrays to the last byte, with no terminating zero. A plain string copy would run
    // past the end, so the append has to limit the length itself.
    std::memset(big->name, 'n', sizeof(big->name));
    std::memset(big->url, 'u', sizeof(big->url));
    appendBookMarksNode(first, big);
    // The fourth node: A, the two copies of the item, then the copy of big.
    const tailorix::BookMarks *last = first->next->next->next;
    // One character less than the array holds: the last byte has to give way to the terminating
    // zero.
    EXPECT_EQ(std::strlen(last->name), sizeof(last->name) - 1);
    EXPECT_EQ(std::strlen(last->url), sizeof(last->url) - 1);
    std::free(big);
    freeList(first);
}

}  // namespace
