// The Product Info and Default Set pages on a work tree laid out by each
// case: what the loaders show, what each editor writes, and the two tables.
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>

#include "default_pages_fixture.h"
#include "dialogs/brower_bookmark.h"

using namespace tailorix_test;

// The font library keeps its first set-up for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() {
    // The LeakSanitizer runtime looks this function up by its unmangled C name, so no call to it
    // appears. The text holds one suppression per line, and a leak whose allocation stack passes
    // through a matching module is not reported.
    return "leak:libfontconfig.so\n";
}

namespace {

// Replaces the whole line that holds key, including its newline, so the caller's line must bring
// its own "\n"; an empty line deletes the entry without leaving a blank one. The first occurrence
// counts. Precondition: key occurs in prop and its line ends in a newline, since neither search
// result is checked.
QByteArray withLine(QByteArray prop, const QByteArray &key, const QByteArray &line) {
    const int at = prop.indexOf(key);
    const int end = prop.indexOf('\n', at);
    return prop.left(at) + line + prop.mid(end + 1);
}

// Enabled by its own state: the pages stay disabled until an unpack reveals them.
bool enabled(const QWidget *w) {
    // isEnabled() is also false for a child of a disabled page. Qt sets WA_ForceDisabled on a
    // widget that was disabled itself, so this tells one switched-off field from a switched-off
    // page.
    return !w->testAttribute(Qt::WA_ForceDisabled);
}

}  // namespace

using DefaultPagesTest = DefaultTree;

TEST_F(DefaultPagesTest, LoadFillsBothPagesAndWritesNothing) {
    layOut();
    // The copies are taken before loaded(), because a setter fired while the editors are being
    // filled would already have changed the files by the time it returns.
    const QByteArray prop = read("tmp/level2/system/build.prop");
    const QByteArray integers = read("tmp/level2/apk/SettingsProvider/res/values/integers.xml");
    const QByteArray workspaceBefore = read(workspacePath());
    CvxUITool &w = loaded();
    EXPECT_EQ(w.systemImageSize, 512);
    EXPECT_EQ(w.vendorImageSize, 64);
    EXPECT_EQ(w.ui.versionEdit->text(), "4.4.2");
    EXPECT_EQ(w.androidVersion.text, "4.4.2");
    const std::pair<QLineEdit *, const char *> fields[] = {{w.ui.modelEdit, "Box"},
                                                           {w.ui.vendorEdit, "Corvane"},
                                                           {w.ui.productEdit, "tx1"},
                                                           {w.ui.diskEdit, "Media"}};
    for (const auto &f : fields) {
        EXPECT_EQ(f.first->text(), f.second);
        EXPECT_TRUE(enabled(f.first)) << f.second;
    }
    EXPECT_EQ(w.ui.comboBox_TimeZone->currentText(), "Asia/Tokyo GMT+9:00");
    EXPECT_EQ(w.ui.comboBox_Language->currentText(), "Chinese Simplified (zh_CN)");
    EXPECT_EQ(w.ui.comboBox_ScreenTimeout->currentText(), "1 min");
    EXPECT_EQ(w.ui.lineEdit_Brightness->text(), "102");
    // Checked by index because the stored value is a percentage. Other cases here tie 85% to index
    // 0, 115% to 2 and 130% to 3, so 1 is the step between the first two.
    EXPECT_EQ(w.ui.comboBox_FontSize->currentIndex(), 1);
    EXPECT_TRUE(enabled(w.ui.comboBox_FontSize));
    EXPECT_EQ(w.ui.comboBox_TimeFormat->currentText(), "24");
    EXPECT_EQ(w.ui.lineEdit_HomePage->text(), "http://home.invalid/");
    // rows() gives one string per table row, its cells joined by "|".
    EXPECT_EQ(rows(w.bookmarkModel),
              QStringList({"Corvane|http://corvane.invalid/", "Example|http://example.invalid/"}));
    // The columns are package, class, x and y. The screen of an entry has no column, which matters
    // when the table is written back.
    EXPECT_EQ(rows(w.desktopModel), QStringList({"com.android.browser|com.android.browser.Main|0|0",
                                                 "com.android.settings|com.android.settings.Main|1|0",
                                                 "com.android.camera|com.android.camera.Main|2|0"}));
    EXPECT_TRUE(enabled(w.ui.DestopAddBtn));
    EXPECT_TRUE(enabled(w.ui.DestopDelBtn));
    // Filling the editors fired none of their handlers.
    EXPECT_EQ(read("tmp/level2/system/build.prop"), prop);
    EXPECT_EQ(read("tmp/level2/apk/SettingsProvider/res/values/integers.xml"), integers);
    EXPECT_EQ(read(workspacePath()), workspaceBefore);
    // A setter that worked logs a line ending in " success", as the editor cases below expect, so
    // the absence of that word shows that no setter ran during the load.
    EXPECT_FALSE(logged().contains(" success"));
}

struct MissingKeyCase {
    const char *name;
    // Written with its "=" so that the search does not stop at a longer key with the same
    // beginning.
    const char *key;
    const char *field;  // the one widget left empty and disabled
};

class MissingKeyTest : public DefaultTree, public ::testing::WithParamInterface<MissingKeyCase> {};

// Removes one property and then walks all five editors, not just the affected one: each must be
// enabled exactly when its object name differs from the case's field. A loader that gave up at the
// first missing key would fail on the editors after it.
TEST_P(MissingKeyTest, DisablesOnlyItsField) {
    const MissingKeyCase &c = GetParam();
    // The empty replacement takes the entry out altogether, which is different from a key that is
    // present with an empty value.
    layOut(withLine(kBuildProp, c.key, ""));
    CvxUITool &w = loaded();
    for (QWidget *f : std::initializer_list<QWidget *>{w.ui.modelEdit, w.ui.vendorEdit, w.ui.productEdit,
                                                       w.ui.diskEdit, w.ui.comboBox_TimeZone}) {
        const bool missing = f->objectName() == c.field;
        EXPECT_EQ(enabled(f), !missing) << f->objectName().toStdString();
        // The time zone editor is a combo box, so the cast gives null and the text check is
        // skipped for it; its disabled state has been checked above.
        if (auto *e = qobject_cast<QLineEdit *>(f); e && missing) {
            EXPECT_TRUE(e->text().isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    BuildProp, MissingKeyTest,
    ::testing::Values(MissingKeyCase{"model", "ro.product.model=", "modelEdit"},
                      MissingKeyCase{"vendor", "ro.product.manufacturer=", "vendorEdit"},
                      MissingKeyCase{"product", "ro.product.device=", "productEdit"},
                      MissingKeyCase{"disk", "ro.media.partition.label=", "diskEdit"},
                      MissingKeyCase{"zone", "persist.sys.timezone=", "comboBox_TimeZone"}),
    [](const ::testing::TestParamInfo<MissingKeyCase> &info) { return std::string(info.param.name); });

// Empty zoneShown or languageShown means that the loader must leave the selection made beforehand.
struct ChoiceCase {
    const char *name;
    const char *zone;
    const char *locale;  // language_region
    const char *zoneShown;
    const char *languageShown;
};

class ChoiceTest : public DefaultTree, public ::testing::WithParamInterface<ChoiceCase> {};

// A zone selects the first item starting with it, a locale the first item
// whose last seven characters hold it; anything else keeps the selection.
TEST_P(ChoiceTest, ZoneAndLocaleSelectTheirItems) {
    const ChoiceCase &c = GetParam();
    QByteArray prop =
        withLine(kBuildProp, "persist.sys.timezone=", QByteArray("persist.sys.timezone=") + c.zone + "\n");
    const QByteArray locale(c.locale);
    const int split = locale.indexOf('_');
    // build.prop keeps the two halves of a locale under separate keys. "zh_CN" is split at 2 into
    // "zh" and "CN"; "en" has no underscore, so the language line becomes "en" and the region line
    // is removed rather than left with its old value.
    prop = withLine(prop, "ro.product.locale.language=",
                    "ro.product.locale.language=" + (split < 0 ? locale : locale.left(split)) + "\n");
    prop = split < 0 ? withLine(prop, "ro.product.locale.region=", "")
                     : withLine(prop, "ro.product.locale.region=",
                                "ro.product.locale.region=" + locale.mid(split + 1) + "\n");
    layOut(prop);
    CvxUITool &w = window();
    // Both boxes start away from their first item, so a loader that fell back to index 0 on an
    // unknown value would be told apart from one that keeps the selection.
    w.ui.comboBox_TimeZone->setCurrentIndex(2);
    w.ui.comboBox_Language->setCurrentIndex(3);
    const QString zoneBefore = w.ui.comboBox_TimeZone->currentText();
    const QString languageBefore = w.ui.comboBox_Language->currentText();
    // Called directly rather than through loaded(), because the starting selections have to be in
    // place before the loader runs.
    w.handleSystemImgValue(1);
    EXPECT_EQ(w.ui.comboBox_TimeZone->currentText(), *c.zoneShown ? QString(c.zoneShown) : zoneBefore);
    EXPECT_EQ(w.ui.comboBox_Language->currentText(),
              *c.languageShown ? QString(c.languageShown) : languageBefore);
}

// The expected items depend on the order of the lists. "Asia/S" fits both Seoul and Shanghai and
// gives Seoul, which comes first. "en" lies inside the last seven characters "(en_GB)" and also
// "(en_US)", and gives the UK item. "caseCounts" has the right letters in the wrong case and
// matches nothing, and an empty value does not count as a prefix of the first item.
INSTANTIATE_TEST_SUITE_P(
    Items, ChoiceTest,
    ::testing::Values(
        ChoiceCase{"exact", "Asia/Shanghai", "zh_CN", "Asia/Shanghai GMT+8:00", "Chinese Simplified (zh_CN)"},
        ChoiceCase{"prefix", "Asia/S", "en_US", "Asia/Seoul GMT+9:00", "English US (en_US)"},
        ChoiceCase{"languageOnly", "Europe/Moscow", "en", "Europe/Moscow GMT+3:00", "English UK (en_GB)"},
        ChoiceCase{"unknown", "Mars/Base", "xx_YY", "", ""},
        ChoiceCase{"caseCounts", "asia/shanghai", "ZH_cn", "", ""}, ChoiceCase{"empty", "", "", "", ""}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

// The box is put on index before, both loaders run, and shown is the index expected afterwards,
// with -1 for no selection. enabled is checked separately, because an unreadable scale and a
// missing one differ in it.
struct FontCase {
    const char *name;
    const char *version;
    const char *stored;  // nullptr: no def_font_scale
    int before;
    int shown;
    bool enabled;
};

class FontScaleTest : public DefaultTree, public ::testing::WithParamInterface<FontCase> {};

TEST_P(FontScaleTest, ShowsTheStoredScale) {
    const FontCase &c = GetParam();
    layOut(withLine(kBuildProp,
                    "ro.build.version.release=", QByteArray("ro.build.version.release=") + c.version + "\n"));
    // This replaces the fractions file that layOut() wrote, so for a null stored value the file
    // has no font scale element at all.
    resources(
        "SettingsProvider", "fractions.xml",
        c.stored ? "  <fraction name=\"def_font_scale\">" + QByteArray(c.stored) + "</fraction>\n" : "");
    CvxUITool &w = window();
    // Set before the loaders so that a kept selection differs from one they choose: the two
    // missing cases both start on 3.
    w.ui.comboBox_FontSize->setCurrentIndex(c.before);
    // Both loaders run, the system values first, because the outcome depends on the Android
    // version in build.prop as well as on the stored scale.
    w.handleSystemImgValue(1);
    w.handleDefaultValue();
    EXPECT_EQ(w.ui.comboBox_FontSize->currentIndex(), c.shown);
    EXPECT_EQ(enabled(w.ui.comboBox_FontSize), c.enabled);
}

// Without a stored scale the box is disabled in both versions, but 4.4.2 moves it from 3 to 1
// while 4.2.2 leaves it on 3. A stored text that is no scale, "big", clears the selection to -1
// and leaves the box enabled, so the user can still choose a value.
INSTANTIATE_TEST_SUITE_P(Versions, FontScaleTest,
                         ::testing::Values(FontCase{"missingIn442", "4.4.2", nullptr, 3, 1, false},
                                           FontCase{"missingIn422", "4.2.2", nullptr, 3, 3, false},
                                           FontCase{"huge", "4.4.2", "130%", 0, 3, true},
                                           FontCase{"large", "4.2.2", "115%", 0, 2, true},
                                           FontCase{"notAScale", "4.4.2", "big", 2, -1, true}),
                         [](const ::testing::TestParamInfo<FontCase> &info) {
                             return std::string(info.param.name);
                         });

// Stored time-outs are in milliseconds: 300000 / 60000 gives "5 min" and 15000 / 1000 gives "15
// s". 45000 would be 45 seconds, which the list lacks, and "oops" is no number, so both leave the
// selection alone.
TEST_F(DefaultPagesTest, StoredTimeoutsSelectTheirTextOnlyWhenListed) {
    const std::pair<const char *, const char *> cases[] = {
        {"300000", "5 min"}, {"15000", "15 s"}, {"1800000", "30 min"}, {"45000", "2 min"}, {"oops", "2 min"}};
    for (const auto &c : cases) {
        layOut();
        // Writes the file anew with this one element, which is why the brightness is missing in
        // the check below.
        resources("SettingsProvider", "integers.xml",
                  "  <integer name=\"def_screen_off_timeout\">" + QByteArray(c.first) + "</integer>\n");
        CvxUITool &w = window();
        // Index 3 is "2 min", the text expected for the two values that select nothing.
        w.ui.comboBox_ScreenTimeout->setCurrentIndex(3);
        w.handleDefaultValue();
        EXPECT_EQ(w.ui.comboBox_ScreenTimeout->currentText(), c.second) << c.first;
        // A missing brightness shows as -1.
        EXPECT_EQ(w.ui.lineEdit_Brightness->text(), "-1");
    }
}

// edit plays the user on a loaded window. Afterwards file must contain the bytes of written, and
// the log must contain line followed by a newline.
struct EditCase {
    const char *name;
    std::function<void(CvxUITool &)> edit;
    const char *file;
    const char *written;
    const char *line;
};

class EditorTest : public DefaultTree, public ::testing::WithParamInterface<EditCase> {};

// An ASSERT macro leaves only the function it stands in, and needs that function to return void,
// so after a failed search the calling test goes on. The text must differ from the one shown:
// setCurrentIndex() sends no change signal for the index already selected, and the setter would
// not run.
void pick(QComboBox *c, const QString &text) {
    const int i = c->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    c->setCurrentIndex(i);
}

// setText() does not send editingFinished, so it is sent by hand. This also goes round the field's
// validator, which blocks the signal only for real key presses or loss of focus; tests of what a
// field accepts must send keys instead.
void type(QLineEdit *e, const QString &text) {
    e->setText(text);
    emit e->editingFinished();
}

TEST_P(EditorTest, WritesItsSettingAtOnce) {
    const EditCase &c = GetParam();
    layOut();
    CvxUITool &w = loaded();
    c.edit(w);
    EXPECT_TRUE(read(c.file).contains(c.written)) << read(c.file).toStdString();
    // The added newline ties the match to the end of a log line, so a longer message with the same
    // beginning does not pass.
    EXPECT_TRUE(logged().contains(QString(c.line) + "\n")) << c.line;
    EXPECT_TRUE(boxes().isEmpty()) << boxes().toStdString();
}

const char kProp[] = "tmp/level2/system/build.prop";
const char kInts[] = "tmp/level2/apk/SettingsProvider/res/values/integers.xml";
const char kStrings[] = "tmp/level2/apk/SettingsProvider/res/values/strings.xml";

// Several settings are stored in another form than they are shown: the language splits into two
// properties, the zone loses its " GMT+5:30", "5 min" becomes 300000 and font index 0 becomes 85%.
// The log names are compared letter by letter, setSreenOffTimeOut included, so renaming one in the
// program means changing it here.
INSTANTIATE_TEST_SUITE_P(
    Settings, EditorTest,
    ::testing::Values(
        EditCase{"language", [](CvxUITool &w) { pick(w.ui.comboBox_Language, "English US (en_US)"); }, kProp,
                 "ro.product.locale.language=en\nro.product.locale.region=US\n",
                 "setLanguage English US (en_US) success"},
        EditCase{"zone", [](CvxUITool &w) { pick(w.ui.comboBox_TimeZone, "Asia/Kolkata GMT+5:30"); }, kProp,
                 "persist.sys.timezone=Asia/Kolkata\n", "setTimeZone Asia/Kolkata GMT+5:30 success"},
        EditCase{"timeout", [](CvxUITool &w) { pick(w.ui.comboBox_ScreenTimeout, "5 min"); }, kInts,
                 "<integer name=\"def_screen_off_timeout\">300000</integer>",
                 "setSreenOffTimeOut 5 min success"},
        EditCase{"timeFormat", [](CvxUITool &w) { pick(w.ui.comboBox_TimeFormat, "12"); }, kStrings,
                 "<string name=\"def_time_12_24\">12</string>", "setTimeFormat 12 success"},
        EditCase{"font", [](CvxUITool &w) { w.ui.comboBox_FontSize->setCurrentIndex(0); },
                 "tmp/level2/apk/SettingsProvider/res/values/fractions.xml", ">85%<",
                 "setFontSize 0 success"},
        EditCase{"brightness", [](CvxUITool &w) { type(w.ui.lineEdit_Brightness, "128"); }, kInts,
                 "<integer name=\"def_screen_brightness\">128</integer>", "setScreenBrightness 128 success"},
        EditCase{"homePage", [](CvxUITool &w) { type(w.ui.lineEdit_HomePage, "http://new.invalid/"); },
                 "tmp/level2/apk/Browser/res/values/strings.xml", ">http://new.invalid/<",
                 "setHomePage http://new.invalid/ success"},
        EditCase{"product", [](CvxUITool &w) { type(w.ui.productEdit, "tx2"); }, kProp,
                 "ro.product.device=tx2\n", "setProduct tx2 success"},
        EditCase{"model", [](CvxUITool &w) { type(w.ui.modelEdit, "Box 2"); }, kProp,
                 "ro.product.model=Box 2\n", "setModel Box 2 success"},
        EditCase{"vendor", [](CvxUITool &w) { type(w.ui.vendorEdit, "Acme"); }, kProp,
                 "ro.product.manufacturer=Acme\n", "setVendor Acme success"},
        EditCase{"disk", [](CvxUITool &w) { type(w.ui.diskEdit, "Films"); }, kProp,
                 "ro.media.partition.label=Films\n", "setDiskName Films success"}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST_F(DefaultPagesTest, AFailingSetterShowsItsBoxAndKeepsTheChoice) {
    layOut();
    // No time-out element: the back-end refuses the write.
    resources("SettingsProvider", "integers.xml",
              "  <integer name=\"def_screen_brightness\">102</integer>\n");
    // Taken after the file was rewritten, so it is the version without the time-out element that
    // must survive the failed write.
    const QByteArray before = read(kInts);
    CvxUITool &w = loaded();
    pick(w.ui.comboBox_ScreenTimeout, "10 min");
    // The box is not put back after the failure: it goes on showing "10 min" while the file has no
    // time-out.
    EXPECT_EQ(w.ui.comboBox_ScreenTimeout->currentText(), "10 min");
    EXPECT_EQ(read(kInts), before);
    // boxes() records a message box as its title, its text and its button, parted by " | ".
    EXPECT_TRUE(boxes().contains("Error | setSreenOffTimeOut failed! | Ok")) << boxes().toStdString();
    const QString log = logged();
    EXPECT_LT(log.indexOf("setSreenOffTimeOut failed!"), log.indexOf("setSreenOffTimeOut 10 min failed\n"));
}

TEST_F(DefaultPagesTest, BrightnessOfOneDigitIsNotAcceptedByTheField) {
    layOut();
    CvxUITool &w = loaded();
    // Real key events are needed here, because Return sends editingFinished only when the
    // validator accepts the text. A widget on a disabled tab ignores keys, so the tab is enabled
    // and brought to the front first.
    w.show();
    w.ui.tabWidget->setTabEnabled(w.ui.tabWidget->indexOf(w.ui.tab_Default), true);
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_Default);
    // Without this the typed digit would join the loaded 102. Clearing the field writes nothing by
    // itself.
    w.ui.lineEdit_Brightness->clear();
    QTest::keyClicks(w.ui.lineEdit_Brightness, "7");
    QTest::keyClick(w.ui.lineEdit_Brightness, Qt::Key_Return);
    // Return on "7" sent no signal, so the file still holds the loaded value. The next digit is
    // added to the same text and makes it "75", which is accepted.
    EXPECT_TRUE(read(kInts).contains(">102<"));
    QTest::keyClicks(w.ui.lineEdit_Brightness, "5");
    QTest::keyClick(w.ui.lineEdit_Brightness, Qt::Key_Return);
    EXPECT_TRUE(read(kInts).contains(">75<")) << read(kInts).toStdString();
}

// Counts log lines to find duplicate connections: an editor connected twice would run its setter
// twice for one edit. After the disconnect the same kinds of edit must leave neither a log line
// nor a change in the file.
TEST_F(DefaultPagesTest, LoadersConnectEachEditorOnceAndTheUnpackCutsThemAll) {
    layOut();
    CvxUITool &w = loaded();
    // loaded() has already run the loaders, so this is the second round on the same window.
    w.handleSystemImgValue(512);
    w.handleDefaultValue();
    pick(w.ui.comboBox_ScreenTimeout, "30 s");
    type(w.ui.diskEdit, "Films");
    QString log = logged();
    EXPECT_EQ(log.count("setSreenOffTimeOut 30 s success"), 1);
    EXPECT_EQ(log.count("setDiskName Films success"), 1);
    w.disconnectSettingEditors();
    pick(w.ui.comboBox_ScreenTimeout, "2 min");
    type(w.ui.diskEdit, "Other");
    pick(w.ui.comboBox_Language, "German (de_DE)");
    log = logged();
    EXPECT_FALSE(log.contains("setSreenOffTimeOut 2 min"));
    EXPECT_FALSE(log.contains("setDiskName Other"));
    EXPECT_FALSE(log.contains("setLanguage German"));
    // The field now reads "Other", but the file keeps the last value written while the editor was
    // connected.
    EXPECT_TRUE(read(kProp).contains("ro.media.partition.label=Films\n"));
}

// ids is the expected content of the box in its order, and selected the index after loading, with
// -1 for an empty box. stored is the default input method already in the settings.
struct ImeCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> apks;  // file, package
    const char *stored;
    QStringList ids;
    int selected;
};

class InputMethodTest : public DefaultTree, public ::testing::WithParamInterface<ImeCase> {};

// Loads a tree with the given applications and compares the list of ids, the items of the box and
// the selection. Where there is a choice, it then picks another item to see that the editor
// writes.
TEST_P(InputMethodTest, IdsFromTheSystemApplications) {
    const ImeCase &c = GetParam();
    layOut();
    for (const auto &a : c.apks) {
        apk(a.first, a.second);
    }
    resources("SettingsProvider", "strings.xml",
              "  <string name=\"config_defaultIME\">" + QByteArray(c.stored) + "</string>\n");
    const QByteArray before = read(kStrings);
    CvxUITool &w = loaded();
    // The lists are joined into one string so that a failure prints them whole.
    EXPECT_EQ(w.inputMethodIds.join(","), c.ids.join(",")) << logged().toStdString();
    QStringList shown;
    for (int i = 0; i < w.ui.comboBox_InputMethod->count(); ++i) {
        shown << w.ui.comboBox_InputMethod->itemText(i);
    }
    EXPECT_EQ(shown.join(","), c.ids.join(","));
    EXPECT_EQ(w.ui.comboBox_InputMethod->currentIndex(), c.selected);
    // Filling the box must not write, even where the selected id is not the stored one, as in the
    // storedNotAmongThem case.
    EXPECT_EQ(read(kStrings), before);
    if (c.ids.size() > 1) {
        // Picks an index other than the current one, since selecting the same index again sends no
        // signal and nothing would be written.
        w.ui.comboBox_InputMethod->setCurrentIndex(c.selected == 0 ? 1 : 0);
        EXPECT_TRUE(read(kStrings).contains(">" + w.ui.comboBox_InputMethod->currentText().toUtf8() + "<"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Apks, InputMethodTest,
    ::testing::Values(
        ImeCase{"pinyinAndLatin",
                {{"PinyinIME.apk", "com.android.inputmethod.pinyin"},
                 {"LatinIME.apk", "com.android.inputmethod.latin"}},
                "com.android.inputmethod.latin/.LatinIME",
                {"com.android.inputmethod.latin/.LatinIME", "com.android.inputmethod.pinyin/.PinyinIME"},
                0},
        ImeCase{"storedNotAmongThem",
                {{"PinyinIME.apk", "com.android.inputmethod.pinyin"},
                 {"LatinIME.apk", "com.android.inputmethod.latin"}},
                "com.other/.Ime",
                {"com.android.inputmethod.latin/.LatinIME", "com.android.inputmethod.pinyin/.PinyinIME"},
                0},
        ImeCase{"qqAddsNone", {{"QQInput.apk", "com.tencent.qqpinyin"}}, "", {}, -1},
        // A name with two keywords is examined once for each of them.
        ImeCase{"twoKeywords",
                {{"googlePinyin.apk", "com.google.android.inputmethod.pinyin"}},
                "com.google.android.inputmethod.pinyin/.PinyinIME",
                {"com.google.android.inputmethod.pinyin/.LatinIME",
                 "com.google.android.inputmethod.pinyin/.PinyinIME"},
                1},
        ImeCase{"packageWithoutTheWord", {{"LatinIME.apk", "com.example.keyboard"}}, "", {}, -1},
        ImeCase{"suffixCaseCounts", {{"PinyinIME.APK", "com.android.inputmethod.pinyin"}}, "", {}, -1},
        ImeCase{"baidu", {{"baiduinput.apk", "com.baidu.input"}}, "", {"com.baidu.input/.ImeService"}, 0}),
    [](const ::testing::TestParamInfo<ImeCase> &info) { return std::string(info.param.name); });

TEST_F(DefaultPagesTest, TimeFormatMissingDisablesItsBoxOnTwelve) {
    layOut();
    resources("SettingsProvider", "strings.xml", "");
    CvxUITool &w = window();
    // Set by hand so that "12" afterwards is the loader's doing. The other boxes differ here: a
    // missing font scale in 4.2.2, for one, leaves the selection alone.
    w.ui.comboBox_TimeFormat->setCurrentIndex(1);
    w.handleDefaultValue();
    EXPECT_FALSE(enabled(w.ui.comboBox_TimeFormat));
    EXPECT_EQ(w.ui.comboBox_TimeFormat->currentText(), "12");
}

// ---- Hotseat ----------------------------------------------------------------

TEST_F(DefaultPagesTest, HotseatWithoutFavouritesOrFileDisablesItsButtons) {
    layOut();
    // Android launchers use container -101 for the hotseat and -100 for the home screens, so this
    // workspace has a favourite but none that belongs in the table.
    workspace(
        "  <favorite launcher:packageName=\"a\" launcher:className=\"b\" launcher:container=\"-100\" "
        "launcher:screen=\"0\" launcher:x=\"0\" launcher:y=\"0\"/>\n");
    CvxUITool &w = loaded();
    EXPECT_EQ(w.desktopModel->rowCount(), 0);
    EXPECT_FALSE(enabled(w.ui.DestopAddBtn));
    EXPECT_FALSE(enabled(w.ui.DestopDelBtn));
    // A hotseat without entries is only logged; the failure box is kept for a workspace file that
    // cannot be read, as the second half shows.
    EXPECT_TRUE(logged().contains("Not have android original HotseatLayout!"));
    EXPECT_FALSE(boxes().contains("getHotseatLayout failed!"));

    QFile::remove(at(workspacePath()));
    // Loads again on the same window, whose buttons are already disabled; what is new is the box.
    w.handleDefaultValue();
    EXPECT_FALSE(enabled(w.ui.DestopAddBtn));
    EXPECT_TRUE(boxes().contains("Info | getHotseatLayout failed! | Ok")) << boxes().toStdString();
}

// The table and hotseatEntries hold the same entries in the same order, and a delete must take the
// row from both and from the file. When the write fails, all three stay as they were, otherwise a
// later save would lose the entry.
TEST_F(DefaultPagesTest, HotseatDeleteRewritesTheOthersAndAFailedOneKeepsRowAndEntry) {
    layOut();
    CvxUITool &w = loaded();
    // No row is current yet, so this asks for a selection and deletes nothing.
    w.handleDestopDelBtn();
    EXPECT_TRUE(boxes().contains("Error | please select DestopLayout to delete! | Ok"));

    w.ui.tableViewDesktop->setCurrentIndex(w.desktopModel->index(1, 0));
    w.handleDestopDelBtn();
    EXPECT_EQ(rows(w.desktopModel), QStringList({"com.android.browser|com.android.browser.Main|0|0",
                                                 "com.android.camera|com.android.camera.Main|2|0"}));
    ASSERT_EQ(w.hotseatEntries.size(), 2u);
    EXPECT_STREQ(w.hotseatEntries[1].packageName, "com.android.camera");
    QList<Favourite> hotseat;
    for (const Favourite &f : favourites()) {
        if (f.container == "-101") {
            hotseat << f;
        }
    }
    // The entries left are not renumbered: camera keeps screen 2 and x 2 although settings,
    // between the two, is gone.
    EXPECT_EQ(hotseat, QList<Favourite>({{"com.android.browser", "-101", 0, 0, 0},
                                         {"com.android.camera", "-101", 2, 2, 0}}));

    // From here on the write fails, so the second delete goes through the error path with a valid
    // row selected.
    makeReadOnly(workspacePath());
    const QByteArray before = read(workspacePath());
    w.ui.tableViewDesktop->setCurrentIndex(w.desktopModel->index(0, 0));
    w.handleDestopDelBtn();
    EXPECT_TRUE(boxes().contains("Error | delete HotseatLayout failed! | Ok"));
    EXPECT_EQ(w.desktopModel->rowCount(), 2);
    EXPECT_EQ(w.hotseatEntries.size(), 2u);
    EXPECT_EQ(read(workspacePath()), before);
}

TEST_F(DefaultPagesTest, PackingAfterACellEditKeepsEveryScreen) {
    layOut();
    CvxUITool &w = loaded();
    // Packing without a double-click leaves the file alone.
    const QByteArray untouched = read(workspacePath());
    EXPECT_TRUE(w.saveLauncherAndBookmarkEdits());
    EXPECT_EQ(read(workspacePath()), untouched);

    // The double-click handler is what marks the table as edited. Changing an item's text, as the
    // next lines do, does not mark it.
    w.handleDesktopDoubleClicked(w.desktopModel->index(2, 2));
    w.desktopModel->item(2, 2)->setText("4");
    w.desktopModel->item(0, 3)->setText("x1");  // not a number: 0
    EXPECT_TRUE(w.saveLauncherAndBookmarkEdits());
    QList<Favourite> hotseat;
    for (const Favourite &f : favourites()) {
        if (f.container == "-101") {
            hotseat << f;
        }
    }
    // Camera moves from x 2 to 4 while its screen stays 2: the table has no screen column, so the
    // screens must come through the rewrite by another way than the cells.
    EXPECT_EQ(hotseat, QList<Favourite>({{"com.android.browser", "-101", 0, 0, 0},
                                         {"com.android.settings", "-101", 1, 1, 0},
                                         {"com.android.camera", "-101", 2, 4, 0}}));
    // A favourite on a home screen shares the file with the hotseat and must survive when the
    // hotseat is rewritten.
    EXPECT_TRUE(favourites().contains({"com.android.music", "-100", 2, 3, 3}));

    makeReadOnly(workspacePath());
    // No new double-click comes before this call: a table once marked is written again at the next
    // save, even after a successful one, and so the read-only file is noticed.
    EXPECT_FALSE(w.saveLauncherAndBookmarkEdits());
    EXPECT_TRUE(boxes().contains("Error | add HotseatLayout failed! | Ok"));
}

// ---- Bookmarks --------------------------------------------------------------

TEST_F(DefaultPagesTest, BookmarkDeletesWriteTheListAndFailuresKeepTheRow) {
    layOut();
    CvxUITool &w = loaded();
    w.handleBookmarkDelBtn();
    EXPECT_TRUE(boxes().contains("Error | please select BookMark to delete! | Ok"));
    // The file keeps names and addresses as one flat list, so two bookmarks are four items.
    EXPECT_EQ(bookmarkItems().size(), 4);

    // The address column is chosen on purpose: the row decides what is deleted, not the cell.
    w.ui.tableViewBrower->setCurrentIndex(w.bookmarkModel->index(0, 1));
    makeReadOnly("tmp/level2/apk/Browser/res/values/arrays.xml");
    w.handleBookmarkDelBtn();
    EXPECT_TRUE(boxes().contains("Error | delete BookMarks failed! | Ok"));
    EXPECT_EQ(w.bookmarkModel->rowCount(), 2);

    ASSERT_TRUE(QFile::setPermissions(at("tmp/level2/apk/Browser/res/values/arrays.xml"),
                                      QFile::ReadOwner | QFile::WriteOwner));
    // The failed delete left its row in place and current, so the second press acts on the same
    // bookmark without a new selection.
    w.handleBookmarkDelBtn();
    EXPECT_EQ(rows(w.bookmarkModel), QStringList({"Example|http://example.invalid/"}));
    EXPECT_EQ(bookmarkItems(), QStringList({"Example", "http://example.invalid/"}));
}

TEST_F(DefaultPagesTest, BookmarkCellEditsReachTheFileOnlyAfterADoubleClick) {
    layOut();
    CvxUITool &w = loaded();
    // Changes the model without the double-click handler, so the save that follows succeeds but
    // has nothing to write.
    w.bookmarkModel->item(1, 0)->setText("Renamed");
    const QByteArray before = read("tmp/level2/apk/Browser/res/values/arrays.xml");
    EXPECT_TRUE(w.saveLauncherAndBookmarkEdits());
    EXPECT_EQ(read("tmp/level2/apk/Browser/res/values/arrays.xml"), before);

    // The text was changed before this call and still reaches the file, because a save writes the
    // table as it stands and not just the cell that was clicked.
    w.handleBookmarkDoubleClicked(w.bookmarkModel->index(1, 0));
    EXPECT_TRUE(w.saveLauncherAndBookmarkEdits());
    EXPECT_EQ(bookmarkItems(),
              QStringList({"Corvane", "http://corvane.invalid/", "Renamed", "http://example.invalid/"}));

    // More rows than the file lists: nothing is written past the list.
    w.bookmarkModel->appendRow({new QStandardItem("Third"), new QStandardItem("http://third.invalid/")});
    // The table is still marked as edited. It has three rows for a file of four items, and the
    // save reports success although the third row finds no place.
    EXPECT_TRUE(w.saveLauncherAndBookmarkEdits());
    EXPECT_EQ(bookmarkItems().size(), 4);

    // With the list file gone the save cannot read what it should update, so it fails and shows
    // the box.
    QFile::remove(at("tmp/level2/apk/Browser/res/values/arrays.xml"));
    EXPECT_FALSE(w.saveLauncherAndBookmarkEdits());
    EXPECT_TRUE(boxes().contains("error | getBookMarks failed! | Ok"));
}

TEST_F(DefaultPagesTest, CancelledDialogsChangeNothing) {
    // The answers file of this program has no lines: both dialogs cancel.
    layOut();
    CvxUITool &w = loaded();
    const QByteArray arrays = read("tmp/level2/apk/Browser/res/values/arrays.xml");
    const QByteArray space = read(workspacePath());
    w.handleBookmarkAddBtn();
    w.handleDestopAddBtn();
    EXPECT_EQ(read("tmp/level2/apk/Browser/res/values/arrays.xml"), arrays);
    EXPECT_EQ(read(workspacePath()), space);
    EXPECT_EQ(w.bookmarkModel->rowCount(), 2);
    EXPECT_EQ(w.desktopModel->rowCount(), 3);
    // The records show that both dialogs were opened, so the unchanged files come from the cancel
    // and not from handlers that did nothing.
    EXPECT_TRUE(boxes().contains("BrowerBookmark | bookmark | "));
    EXPECT_TRUE(boxes().contains("Destoplayoutdlg | entry | "));
}

// ---- Wallpaper preview --------------------------------------------------------

TEST_F(DefaultPagesTest, MissingDefaultWallpaperShowsNothingAndItsRefreshSaysSo) {
    layOut();
    CvxUITool &w = loaded();
    // True although no picture exists yet: finding the path and loading the picture are separate,
    // and only the refresh below reports a picture that cannot be loaded.
    EXPECT_TRUE(w.LoadDefaultWallpaperPath());
    // The by-value form gives a null pixmap when the label has none, so there is no pointer to
    // check.
    EXPECT_TRUE(w.ui.bgView->pixmap(Qt::ReturnByValue).isNull());
    w.handleChangeDefaultWaterpaper();
    const QString path = QString::fromLocal8Bit(tailorix::getDefaultWallpaperPath());
    EXPECT_TRUE(path.endsWith("framework-res/res/drawable-nodpi/default_wallpaper.jpg"));
    EXPECT_TRUE(boxes().contains("Error | Cannot load " + path + " | Ok")) << boxes().toStdString();

    // save() does not create folders, so the path to the picture is made first.
    QDir().mkpath(QFileInfo(path).path());
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(path, "JPG"));
    w.handleChangeDefaultWaterpaper();
    const QPixmap shown = w.ui.bgView->pixmap(Qt::ReturnByValue);
    EXPECT_FALSE(shown.isNull());
    // The picture is 400 pixels wide; whatever the size of the view, the preview must not be wider
    // than it.
    EXPECT_LE(shown.width(), w.ui.bgView->width());
}

// ---- The two dialogs ----------------------------------------------------------

TEST(RowDialogs, FieldsAsTheyAreTyped) {
    // These cases use no fixture, and Qt ends the process when a widget is created before the
    // application object.
    ensureApplication();
    BrowerBookmark bookmark;
    // Saving with both fields empty is accepted: the dialog itself demands no text.
    bookmark.SaveBtn->click();
    EXPECT_EQ(bookmark.result(), QDialog::Accepted);
    EXPECT_TRUE(bookmark.name.isEmpty());
    EXPECT_TRUE(bookmark.url.isEmpty());
    BrowerBookmark cancelled;
    cancelled.lineEdit_Name->setText("x");
    // The typed "x" stays in the editor: name is filled on saving, so after a cancel the caller
    // finds it empty.
    cancelled.CancelBtn->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.name.isEmpty());

    // Numbers follow QString::toInt() in base 10: blanks around them are ignored, so " 2 " gives
    // 2, and a minus sign is kept. Text that does not convert as a whole gives 0, as do "12a", an
    // empty field, "0x10" and 99999999999, which does not fit an int.
    struct Case {
        const char *screen, *x, *y;
        int s, xs, ys;
    } cases[] = {
        {"1", "12a", "", 1, 0, 0}, {" 2 ", " 3 ", "-1", 2, 3, -1}, {"99999999999", "0x10", "4", 0, 0, 4}};
    for (const Case &c : cases) {
        Destoplayoutdlg entry;
        entry.lineEdit_packagename->setText(" pkg ");
        entry.lineEdit_screen->setText(c.screen);
        entry.lineEdit_X->setText(c.x);
        entry.lineEdit_Y->setText(c.y);
        entry.SaveBtn->click();
        EXPECT_EQ(entry.result(), QDialog::Accepted);
        // Texts are taken over with their blanks, unlike the numbers.
        EXPECT_EQ(entry.packageName, " pkg ");
        EXPECT_TRUE(entry.className.isEmpty());
        EXPECT_EQ(entry.screen, c.s) << c.screen;
        EXPECT_EQ(entry.x, c.xs) << c.x;
        EXPECT_EQ(entry.y, c.ys) << c.y;
        EXPECT_EQ(entry.type + entry.spanX + entry.spanY + entry.container, 0);
        // isHidden() is true for a widget that was hidden itself. isVisible() would be false for
        // every child here, because the dialog is never shown, and would prove nothing.
        for (QWidget *hidden : std::initializer_list<QWidget *>{
                 entry.lineEdit_type, entry.lineEdit_spanX, entry.lineEdit_spanY, entry.lineEdit_container,
                 entry.label_type, entry.label_spanX, entry.label_spanY, entry.label_container}) {
            EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
        }
        // The counter-check: a field that stays in use is not hidden, even in a dialog that is not
        // on screen.
        EXPECT_FALSE(entry.lineEdit_X->isHidden());
    }
}

TEST(RowDialogs, AnswersPlayTheUser) {
    ensureApplication();
    BrowerBookmark bookmark;
    bookmark.playAnswer("bookmark Corvane|http://example.invalid/a|b");  // three fields: not a bookmark
    EXPECT_EQ(bookmark.result(), QDialog::Rejected);
    BrowerBookmark saved;
    // The first word names the dialog and the rest is split at "|", so a blank inside a name is
    // kept.
    saved.playAnswer("bookmark Cor vane|http://example.invalid/");
    EXPECT_EQ(saved.result(), QDialog::Accepted);
    EXPECT_EQ(saved.name, "Cor vane");
    EXPECT_EQ(saved.url, "http://example.invalid/");
    Destoplayoutdlg entry;
    // The four fields are package, class, x and y, without a screen. They go through the same
    // conversion as typed text, so "12a" gives 0 again.
    entry.playAnswer("entry com.a|com.a.Main|12a|3");
    EXPECT_EQ(entry.result(), QDialog::Accepted);
    EXPECT_EQ(entry.packageName, "com.a");
    EXPECT_EQ(entry.className, "com.a.Main");
    EXPECT_EQ(entry.x, 0);
    EXPECT_EQ(entry.y, 3);
    Destoplayoutdlg cancelled;
    cancelled.playAnswer("cancel");
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
}
