// The Default Set page, its dialogs and the wallpaper dialog in the real
// program, driven by a window script and answered by the answer hook, on a
// work tree laid out by the test; the files are checked with xmllint and
// ImageMagick's identify.
#include <sys/stat.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "default_pages_fixture.h"
#include "program_fixture.h"

using namespace tailorix_test;

// The font library keeps its first set-up for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name, which is why it needs C linkage.
    return "leak:libfontconfig.so\n";
}

namespace {

// Neither the exit code nor the error output is looked at. A tool that cannot start gives an empty
// string, so it shows up as a failed comparison in the caller.
QString runOutput(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Runs the program on the tree that the fixture wrote and checks the result from three sides.
// runFlow() hands over the answers and the script, dumped() picks the state of a widget from the
// standard output, and answered() gives the message boxes and the replies they got. The files left
// behind are then read with xpath(), favourites() or read(). One test may call runFlow() several
// times, and each run starts from the files as the previous one left them.
class DefaultProgramTest : public WindowProgram<DefaultTree> {
protected:
    // The program is a process of its own, so it needs its own initApkInfo call besides the one in
    // SetUp. The old answer log is removed first so that answered() shows this run alone. The
    // script must end with a newline, since quit is appended directly to it.
    DriverRun runFlow(const QByteArray &answers, const QByteArray &script) {
        QFile::remove(at("answers.log"));
        return runWindow(answers,
                         "call initApkInfo\ninvoke handleSystemImgValue 512\ninvoke handleDefaultValue\n"
                         "invoke setWidgetEnabled true\n" +
                             script + "quit\n");
    }

    QString answered() const { return QString::fromUtf8(read("answers.log")); }

    // The dump lines of the run by object name.
    static QJsonObject dumped(const DriverRun &r, const QString &name) {
        // Lines that are not JSON parse to an empty object and are passed over. The first match
        // wins, so an object dumped twice in one script is seen in its earlier state. A name that
        // was never dumped gives an empty object, whose values read as empty strings or 0.
        for (const QString &line : r.out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value("name").toString() == name) {
                return o;
            }
        }
        return {};
    }
    // Table cells come as an array of rows and are joined row by row: [["a","b"],["c","d"]]
    // becomes "a|b" and "c|d". A value that is not a string, such as a number, becomes an empty
    // string.
    static QStringList strings(const QJsonValue &array) {
        QStringList out;
        for (const QJsonValue &v : array.toArray()) {
            out << (v.isArray() ? strings(v).join('|') : v.toString());
        }
        return out;
    }

    // An expression built on string() gives an empty result when nothing matches, while count()
    // gives "0".
    QString xpath(const QString &file, const QString &expression) const {
        return runOutput("xmllint", {"--xpath", expression, at(file)});
    }
};

const QString kIntegers = "tmp/level2/apk/SettingsProvider/res/values/integers.xml";
const QString kArrays = "tmp/level2/apk/Browser/res/values/arrays.xml";

TEST_F(DefaultProgramTest, SettingsFromTheScriptReachTheFiles) {
    QByteArray prop = kBuildProp;
    // The zone differs from the fixture's usual one, so the expected text has to come from this
    // build.prop.
    prop.replace("persist.sys.timezone=Asia/Tokyo", "persist.sys.timezone=Asia/Shanghai");
    layOut(prop);
    // The Pinyin application is made before the Latin one, yet the list below expects Latin first,
    // so creation order cannot pass for name order.
    apk("PinyinIME.apk", "com.android.inputmethod.pinyin");
    apk("LatinIME.apk", "com.android.inputmethod.latin");
    apk("QQInput.apk", "com.tencent.qqpinyin");
    // Both index commands come before the dumps of the same boxes, so those dumps show the state
    // after the change.
    const DriverRun r = runFlow("",
                                "dump comboBox_TimeZone\ndump comboBox_InputMethod\n"
                                "index comboBox_ScreenTimeout 4\nindex comboBox_Language 4\n"
                                "dump comboBox_ScreenTimeout\ndump comboBox_Language\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(dumped(r, "comboBox_TimeZone").value("text").toString(), "Asia/Shanghai GMT+8:00");
    // Name order, as the folder lists them; QQInput.apk gives no id.
    EXPECT_EQ(strings(dumped(r, "comboBox_InputMethod").value("items")),
              QStringList(
                  {"com.android.inputmethod.latin/.LatinIME", "com.android.inputmethod.pinyin/.PinyinIME"}));
    EXPECT_EQ(dumped(r, "comboBox_ScreenTimeout").value("text").toString(), "5 min");
    // The choice "5 min" is stored in milliseconds: 5 * 60 * 1000 = 300000, in place of the 60000
    // from layOut().
    EXPECT_EQ(xpath(kIntegers, "string(//integer[@name=\"def_screen_off_timeout\"])"), "300000");
    EXPECT_EQ(dumped(r, "comboBox_Language").value("text").toString(), "English US (en_US)");
    const QByteArray written = read("tmp/level2/system/build.prop");
    // The newlines on both sides make sure that a whole line was changed in place. One choice has
    // to change two properties, zh to en here and CN to US below.
    EXPECT_TRUE(written.contains("\nro.product.locale.language=en\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\nro.product.locale.region=US\n"));
    const QString log = QString::fromUtf8(logText());
    // The spelling of this message is the program's own and has to be matched as it stands.
    EXPECT_TRUE(log.contains("setSreenOffTimeOut 5 min success\n"));
    EXPECT_TRUE(log.contains("setLanguage English US (en_US) success\n"));
}

TEST_F(DefaultProgramTest, BookmarkAndHotseatRowsFromTheirDialogs) {
    layOut();
    const QString count = "count(//string-array[@name=\"bookmarks\"]/item)";
    ASSERT_EQ(xpath(kArrays, count), "4");
    // The answers are used in the order in which the windows appear. The bookmark line fills the
    // add dialog, Ok closes the error from deleting with no row selected, and the entry line fills
    // the hotseat dialog.
    const DriverRun r =
        runFlow("bookmark Corvane Two|http://example.invalid/\nOk\nentry com.a|com.a.Main|12a| 3\n",
                "click BookmarkAddBtn\ndump tableViewBrower\nclick BookmarkDelBtn\n"
                "click DestopAddBtn\ndump tableViewDesktop\n"
                "index tabWidget 1\nscreenshot default.png\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    // One bookmark adds two items, a title and an address, so 4 becomes 6. XPath counts from 1,
    // which puts the new title at item 5. The refused delete has taken nothing away.
    EXPECT_EQ(xpath(kArrays, count), "6");
    EXPECT_EQ(xpath(kArrays, "string(//string-array[@name=\"bookmarks\"]/item[5])"), "Corvane Two");
    EXPECT_EQ(strings(dumped(r, "tableViewBrower").value("cells")).last(),
              "Corvane Two|http://example.invalid/");
    EXPECT_TRUE(answered().contains("Error | please select BookMark to delete! | Ok"))
        << answered().toStdString();
    // The answer is trimmed as a line, so " 3" arrives as "3"; "12a" is 0.
    EXPECT_EQ(strings(dumped(r, "tableViewDesktop").value("cells")).last(), "com.a|com.a.Main|0|3");
    // The last two cells of the row are x and y. The new favourite is stored in the hotseat
    // container -101 on screen 0.
    EXPECT_TRUE(favourites().contains({"com.a", "-101", 0, 0, 3}));
    const QImage shot(at("default.png"));
    // An image that could not be loaded has size 0 by 0, so this also proves that the screenshot
    // was written.
    EXPECT_EQ(shot.size(), QSize(1044, 703));
}

TEST_F(DefaultProgramTest, CancelledOrFailingAddsChangeNothing) {
    layOut();
    const QByteArray arrays = read(kArrays);
    // Each of the two add buttons opens one dialog, so there is one cancel for each.
    const DriverRun cancelled = runFlow("cancel\ncancel\n",
                                        "click BookmarkAddBtn\nclick DestopAddBtn\n"
                                        "dump tableViewBrower\ndump tableViewDesktop\n");
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.err.toStdString();
    EXPECT_EQ(read(kArrays), arrays);
    EXPECT_EQ(dumped(cancelled, "tableViewBrower").value("rows").toInt(), 2);

    // The cancelled run left both files as they were, so the second run starts from the same
    // content, now without permission to write it.
    makeReadOnly(kArrays);
    makeReadOnly(workspacePath());
    const QByteArray workspaceBefore = read(workspacePath());
    // Each failing add uses up two answers, one for the dialog and an Ok for the error box that
    // follows.
    const DriverRun failed = runFlow("bookmark A|http://a.invalid/\nOk\nentry p|c|1|2\nOk\n",
                                     "click BookmarkAddBtn\nclick DestopAddBtn\n"
                                     "dump tableViewBrower\ndump tableViewDesktop\n");
    ASSERT_EQ(failed.exitCode, 0) << failed.err.toStdString();
    EXPECT_TRUE(answered().contains("Error | add BookMarks failed! | Ok"));
    EXPECT_TRUE(answered().contains("Error | add HotseatLayout failed! | Ok"));
    // The row counts stay at their starting values, so a table must not show an entry that its
    // file does not hold.
    EXPECT_EQ(dumped(failed, "tableViewBrower").value("rows").toInt(), 2);
    // The workspace has four favourites, but the one in container -100 is not a hotseat entry and
    // has no row.
    EXPECT_EQ(dumped(failed, "tableViewDesktop").value("rows").toInt(), 3);
    EXPECT_EQ(read(kArrays), arrays);
    EXPECT_EQ(read(workspacePath()), workspaceBefore);
}

TEST_F(DefaultProgramTest, PackKeepsScreensAndAReadOnlyWorkspaceKeepsTheRow) {
    layOut();
    // The only answer is the path of the image to write. The edit sets row 2, column 2, both
    // counted from 0, which is the camera's x, from 2 to 4. The script waits for the button to be
    // enabled again before it quits.
    const DriverRun packed =
        runFlow(at("out.img").toUtf8() + "\n",
                // Sizes as after an unpack that found both partitions.
                "set lineEdit_MediaPartition 16\nset lineEdit_DataPartitionSize 16\n"
                "edit tableViewDesktop 2 2 4\nclick usbPackBtn\nwait-enabled usbPackBtn 60\n");
    ASSERT_EQ(packed.exitCode, 0) << packed.err.toStdString() << answered().toStdString();
    QList<Favourite> hotseat;
    for (const Favourite &f : favourites()) {
        // The music shortcut in container -100 is left out, so the list below holds hotseat
        // entries alone.
        if (f.container == "-101") {
            hotseat << f;
        }
    }
    // The table has columns for package, class, x and y but none for the screen. The screens 0, 1
    // and 2 must therefore survive the rewriting of the file, with only the camera's x changed.
    EXPECT_EQ(hotseat, QList<Favourite>({{"com.android.browser", "-101", 0, 0, 0},
                                         {"com.android.settings", "-101", 1, 1, 0},
                                         {"com.android.camera", "-101", 2, 4, 0}}))
        << answered().toStdString() << packed.err.toStdString();
    // The launcher prefix is not known to the XPath expression, so the attributes are matched by
    // their local names.
    EXPECT_EQ(runOutput("xmllint", {"--xpath",
                                    "string(//favorite[@*[local-name()='packageName']='com.android.camera']"
                                    "/@*[local-name()='screen'])",
                                    at(workspacePath())}),
              "2");

    makeReadOnly(workspacePath());
    // Deleting row 0 needs the workspace file to be written, which now fails. Ok closes the error
    // box, and all three rows have to remain.
    const DriverRun kept =
        runFlow("Ok\n", "select tableViewDesktop 0\nclick DestopDelBtn\ndump tableViewDesktop\n");
    ASSERT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    EXPECT_TRUE(answered().contains("Error | delete HotseatLayout failed! | Ok"));
    EXPECT_EQ(dumped(kept, "tableViewDesktop").value("rows").toInt(), 3);
}

TEST_F(DefaultProgramTest, WallpaperDialogFromTheWindow) {
    layOut();
    // The first two numbers, 1280 and 720, are the screen resolution that the warning below
    // quotes.
    write("tmp/level1/tarsk_target.dtd",
          "/ {\n\ttarskfb{\n\t\tdisplay_size_default = <1280 720 1280 1440 32>;\n\t};\n};\n");
    workspace(kWorkspace, "xml-sw720dp");
    window().setConfigItemValue("Android_SWDP", "600,320");
    const QString folder = "tmp/level2/apk/Launcher2/res/drawable-sw600dp-nodpi/";
    // The numbers 1 and 3 are taken and 2 is free, so the name of the added picture shows whether
    // gaps are filled.
    write("tmp/level2/apk/Launcher2/res/values-sw600dp/arrays.xml",
          "<resources><string-array "
          "name=\"wallpapers\"><item>wallpaper_01</item><item>cvxwallpaper_cus_1</item>"
          "<item>cvxwallpaper_cus_3</item></string-array></resources>\n");
    // This array in the plain values folder must stay untouched; the dialog is expected to work on
    // the sw600dp one.
    write("tmp/level2/apk/Launcher2/res/values/arrays.xml",
          "<resources><string-array "
          "name=\"wallpapers\"><item>wrong_density</item></string-array></resources>\n");
    const QString defaultWallpaper =
        "tmp/level2/apk/framework-res/res/drawable-sw720dp-nodpi/default_wallpaper.jpg";
    // The number is the width; the height follows as 9/16 of it, so 1280 gives 720 and 1920 gives
    // 1080.
    const std::pair<QString, int> pictures[] = {{defaultWallpaper, 1024},
                                                {folder + "wallpaper_01.jpg", 1280},
                                                {folder + "cvxwallpaper_cus_1.jpg", 1280},
                                                {folder + "cvxwallpaper_cus_3.jpg", 1280},
                                                {"small.jpg", 800},
                                                {"big.jpg", 1920}};
    for (const auto &p : pictures) {
        // QImage::save() does not create missing folders.
        QDir().mkpath(QFileInfo(at(p.first)).path());
        QImage image(p.second, p.second * 9 / 16, QImage::Format_RGB32);
        // The red part depends on the width: 1920 % 256 is 128, while 1024 and 1280 both give 0.
        // The big picture therefore differs from the existing ones in color as well as in size.
        image.fill(QColor(p.second % 256, 80, 160));
        ASSERT_TRUE(image.save(at(p.first), "JPG"));
    }
    // Replaces the 800 by 450 picture from the loop with one of 800 by 600, the size named in the
    // warning.
    QImage small(800, 600, QImage::Format_RGB32);
    small.fill(Qt::yellow);
    ASSERT_TRUE(small.save(at("small.jpg"), "JPG"));
    const QString item = "count(//string-array[@name=\"wallpapers\"]/item)";
    const QString arrays = "tmp/level2/apk/Launcher2/res/values-sw600dp/arrays.xml";
    write("notes.jpg", "not a picture");
    // A cancelled file dialog, a file that is no picture, a small picture declined.
    const QByteArray answers = "click pushButton_Add\n\nclick pushButton_Add\n" + at("notes.jpg").toUtf8() +
                               "\nOk\nclick pushButton_Add\n" + at("small.jpg").toUtf8() + "\nNo\n" +
                               "click pushButton_Add\n" + at("big.jpg").toUtf8() + "\n" +
                               "select 3\nclick pushButton_SetDefaultWallpaper\n" + "close\n";
    // The big picture, 1920 by 1080, exceeds the screen, so no reply to a warning is queued for
    // it. It becomes the fourth entry, which select 3 picks counting from 0, and it is then set as
    // the default wallpaper.
    const DriverRun r = runFlow(answers, "invoke handleDefaultWallpaperPic\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    const QString a = answered();
    EXPECT_TRUE(
        a.contains("Warning | The selected image resolution(800*600) is lower than device screen "
                   "resolution(1280*720). It will result in poor quality display of device backgroud. Do "
                   "you want to continue? | No"))
        << a.toStdString() << r.err.toStdString();
    EXPECT_TRUE(a.contains("Error | Cannot load " + at("notes.jpg") + ". | Ok")) << a.toStdString();
    // Of the four attempts to add a picture only the last succeeds, so three items become four.
    EXPECT_EQ(xpath(arrays, item), "4");
    // The new entry goes to the end of the array even though its number fills the gap between 1
    // and 3.
    EXPECT_EQ(xpath(arrays, "string(//item[4])"), "cvxwallpaper_cus_2");
    // The picture is copied byte for byte and not encoded again.
    EXPECT_EQ(read(folder + "cvxwallpaper_cus_2.jpg"), read("big.jpg"));
    EXPECT_FALSE(exists(folder + "cvxwallpaper_cus_4.jpg"));
    // The small picture does not keep the proportions of its source: at 16 to 9, a width of 213
    // would give a height of about 120, not 189.
    EXPECT_EQ(runOutput("identify", {"-format", "%w %h", at(folder + "cvxwallpaper_cus_2_small.jpg")}),
              "213 189");
    EXPECT_EQ(xpath("tmp/level2/apk/Launcher2/res/values/arrays.xml", item), "1");
    QProcess cmp;
    cmp.start("cmp", {at(folder + "cvxwallpaper_cus_2.jpg"), at(defaultWallpaper)});
    ASSERT_TRUE(cmp.waitForFinished(30000));
    // cmp exits with 0 only for identical files, so the framework's default wallpaper, 1024 wide
    // at the start, must now be the added picture.
    EXPECT_EQ(cmp.exitCode(), 0) << a.toStdString();
}

}  // namespace
