// The wallpaper dialog on a laid-out launcher and framework tree: the density
// chosen, the list it shows, and what add, delete and set default do to the
// files.
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

#include "default_pages_fixture.h"
#include "dialogs/edit_wallpaper_dialog.h"
#include "dialogs/wallpaper_list.h"

using namespace tailorix_test;

// The font library keeps its first set-up for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() {
    // An entry of this form drops leaks whose allocation stack passes through the named library;
    // other leaks are still reported.
    return "leak:libfontconfig.so\n";
}

namespace {

// Relative to the tool folder and ending in a slash, so folder names are appended directly. The
// dialog reports the same paths with ./ in front, which the checks below add.
const QString kLauncher = "tmp/level2/apk/Launcher2/res/";

class WallpaperTest : public DefaultTree {
protected:
    // An image of 4.4.2 for a screen of the given size, with the smallest
    // widths configured.
    void screen(int width, int height, const QString &swdp = "600,320") {
        write("tmp/level2/system/build.prop", kBuildProp);
        // The display size list holds width and height twice. QString::arg replaces every copy of
        // the lowest marker, so the first call fills both %1 and the second both %2; for 1280 and
        // 720 the result is <1280 720 1280 720 32>.
        write("tmp/level1/tarsk_target.dtd",
              QString("/ {\n\ttarskfb{\n\t\tdisplay_size_default = <%1 %2 %1 %2 32>;\n\t};\n};\n")
                  .arg(width)
                  .arg(height)
                  .toUtf8());
        window().setConfigItemValue("Android_SWDP", swdp);
    }
    // An array with another name comes first, so code that took the first string-array without
    // looking at its name would fail. items is raw XML and may be empty.
    void arrays(const QString &values, const QByteArray &items) {
        write(kLauncher + values + "/arrays.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
              "    <string-array name=\"other\"><item>x</item></string-array>\n"
              "    <string-array name=\"wallpapers\">\n" +
                  items + "    </string-array>\n</resources>\n");
    }
    QStringList listed(const QString &values) const {
        QStringList out;
        QDomDocument doc;
        doc.setContent(read(kLauncher + values + "/arrays.xml"));
        QDomElement array = wallpaperArray(doc);
        for (QDomElement e = array.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            out << e.text();
        }
        return out;
    }
    void picture(const QString &rel, int width, int height, QColor colour) {
        // QImage::save does not create folders, so the path has to exist first.
        QDir().mkpath(QFileInfo(at(rel)).path());
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        // A failed ASSERT in a void helper leaves the helper and not the test, so the calling test
        // goes on after the failure is recorded.
        ASSERT_TRUE(image.save(at(rel), "JPG")) << rel.toStdString();
    }
    QStringList captions(const EditWallpaperDialog &d) const {
        QStringList out;
        for (int i = 0; i < d.listWidget_BKGround->count(); ++i) {
            out << d.listWidget_BKGround->item(i)->text();
        }
        return out;
    }
    QString defaultWallpaper() const {
        return "tmp/level2/apk/framework-res/res/drawable-sw720dp-nodpi/default_wallpaper.jpg";
    }
};

struct DensityCase {
    const char *name;
    int width;
    int height;
    const char *swdp;
    QStringList present;  // values folders holding an arrays.xml
    // Position in the configured list of widths. The plain folders without a width come after the
    // last one, so with two widths they have index 2.
    int index;
    const char *folder;
};

class DensityTest : public WallpaperTest, public ::testing::WithParamInterface<DensityCase> {};

// Lays out the list files of a case and asks the dialog for its choice. The lists are written
// without items, so it is the presence of arrays.xml that counts and not its content.
TEST_P(DensityTest, FirstFittingWidthWithAListWins) {
    const DensityCase &c = GetParam();
    screen(c.width, c.height, c.swdp);
    for (const QString &v : c.present) {
        arrays(v, "");
    }
    EditWallpaperDialog d;
    int index = -1;
    ASSERT_TRUE(d.GetSWDPIndexFromResolution(index));
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(d.pictureFolderAt(index), QString("./tmp/level2/apk/Launcher2/res/") + c.folder);
    EXPECT_EQ(d.screenWidth, c.width);
    // An index outside the table gives an empty path, both below the start and one past the end.
    EXPECT_TRUE(d.pictureFolderAt(-1).isEmpty());
    EXPECT_TRUE(d.arraysXmlAt(static_cast<int>(d.densityPaths.size())).isEmpty());
}

// A 1280 x 720 screen fits both 600 and 320, so the first width with a list wins: index 0 in
// wide600, and 1 in no600List where the 600 list is absent. A screen 480 wide is too small for 600
// and takes 320 even though both lists exist. With the order 320,600 the smaller width wins
// although the larger one fits as well. Text that is no number is read as 0 and leads to the sw0dp
// folders.
INSTANTIATE_TEST_SUITE_P(
    Widths, DensityTest,
    ::testing::Values(
        DensityCase{"wide600",
                    1280,
                    720,
                    "600,320",
                    {"values-sw600dp", "values-sw320dp", "values"},
                    0,
                    "drawable-sw600dp-nodpi/"},
        DensityCase{
            "no600List", 1280, 720, "600,320", {"values-sw320dp", "values"}, 1, "drawable-sw320dp-nodpi/"},
        DensityCase{"noList", 1280, 720, "600,320", {"values"}, 2, "drawable-nodpi/"},
        DensityCase{"portraitSkips600",
                    480,
                    800,
                    "600,320",
                    {"values-sw600dp", "values-sw320dp"},
                    1,
                    "drawable-sw320dp-nodpi/"},
        DensityCase{"orderCounts",
                    1280,
                    720,
                    "320,600",
                    {"values-sw600dp", "values-sw320dp"},
                    0,
                    "drawable-sw320dp-nodpi/"},
        DensityCase{"emptyItem", 1280, 720, "", {"values"}, 1, "drawable-nodpi/"},
        DensityCase{"notANumberIsZero", 1280, 720, "abc", {"values-sw0dp"}, 0, "drawable-sw0dp-nodpi/"}),
    [](const ::testing::TestParamInfo<DensityCase> &info) { return std::string(info.param.name); });

TEST_F(WallpaperTest, MarshmallowUsesTheUnscaledFolders) {
    screen(1280, 720);
    // Must come after screen(), which writes the 4.4.2 properties to the same file.
    write("tmp/level2/system/build.prop", "ro.build.version.release=6.0.1\n");
    EditWallpaperDialog d;
    EXPECT_EQ(d.pictureFolderAt(0), "./tmp/level2/apk/Launcher2/res/drawable-nodpi-v4/");
    EXPECT_EQ(d.arraysXmlAt(1), "./tmp/level2/apk/Launcher2/res/values/arrays.xml");
    // Two configured widths plus the plain folders make three entries.
    ASSERT_EQ(d.densityPaths.size(), 3u);
    EXPECT_EQ(d.densityPaths[0].defaultWallpaper,
              "./tmp/level2/apk/framework-res/res/drawable-sw600dp-nodpi-v3/default_wallpaper.jpg");
    EXPECT_EQ(d.densityPaths[2].wallpaperFolder, "./tmp/level2/apk/Launcher2/res/drawable-nodpi/");
}

// The list and its picture are in place, but screen() is not called and so no display size is
// written. The empty list thus comes from the unknown resolution alone.
TEST_F(WallpaperTest, UnknownResolutionSaysSoAndListsNothing) {
    write("tmp/level2/system/build.prop", kBuildProp);
    arrays("values", "        <item>wallpaper_01</item>\n");
    picture(kLauncher + "drawable-nodpi/wallpaper_01.jpg", 64, 64, Qt::red);
    EditWallpaperDialog d;
    d.loadWallpapers();
    EXPECT_EQ(d.listWidget_BKGround->count(), 0);
    EXPECT_TRUE(boxes().contains("Error | Unable to get screen resolution. | Ok")) << boxes().toStdString();
    EXPECT_TRUE(logged().contains(
        "[error]:GetSWDPIndexFromResolution() return failure in GetSysAndUserBackground()."));
}

// Numbers follow the place in arrays.xml: wallpaper_02 has no picture and is boxed, yet
// wallpaper_03 stays number 3. User wallpapers are counted on their own from 1. The entry with a
// path in it is skipped with a log line. wallpaper_03 and the user picture hold the same image, so
// both could match the default, and the earlier one is named.
TEST_F(WallpaperTest, ListNumbersByPositionAndMarksTheFirstMatchingDefault) {
    screen(1280, 720);
    arrays("values-sw600dp",
           "        <item>wallpaper_01</item>\n        <item>wallpaper_02</item>\n"
           "        <item>wallpaper_03</item>\n        <item>../../../../framework-res/x</item>\n"
           "        <item>cvxwallpaper_cus_1</item>\n");
    const QString folder = kLauncher + "drawable-sw600dp-nodpi/";
    picture(folder + "wallpaper_01.jpg", 1280, 720, Qt::red);
    picture(folder + "wallpaper_03.jpg", 1280, 720, Qt::green);
    picture(folder + "cvxwallpaper_cus_1.jpg", 1280, 720, Qt::green);
    // QFile::copy neither creates folders nor replaces an existing file, so the folder is made
    // here and no default may exist yet.
    QDir().mkpath(QFileInfo(at(defaultWallpaper())).path());
    ASSERT_TRUE(QFile::copy(at(folder + "wallpaper_03.jpg"), at(defaultWallpaper())));
    EditWallpaperDialog d;
    d.loadWallpapers();
    EXPECT_EQ(captions(d), QStringList({"System wallpaper 1", "System wallpaper 3", "User wallpaper 1"}));
    EXPECT_EQ(d.lineEdit_DefWallpaper->text(), "System wallpaper 3");
    const QString missing = "./" + folder + "wallpaper_02.jpg";
    EXPECT_EQ(boxes().count("Error | The wallpaper " + missing + " doesn't exist! | Ok"), 1)
        << boxes().toStdString();
    EXPECT_TRUE(logged().contains("Skip wallpaper name ../../../../framework-res/x"));
    const QListWidgetItem *user = d.listWidget_BKGround->item(2);
    EXPECT_EQ(user->data(Qt::UserRole).toString(), "./" + folder + "cvxwallpaper_cus_1.jpg");
    EXPECT_EQ(user->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    EXPECT_FALSE(user->icon().isNull());

    // A refresh boxes the missing picture again.
    d.refreshWallpapers();
    EXPECT_EQ(boxes().count("doesn't exist!"), 2);
}

// Four texts give no items: an array name in another case, XML that breaks off, a different root
// element and an empty file. In the last part the file is gone altogether, which is reported with
// a box of its own.
TEST_F(WallpaperTest, ListFilesWithoutWallpapersGiveAnEmptyList) {
    screen(1280, 720);
    const QByteArray texts[] = {
        "<resources><string-array name=\"Wallpapers\"><item>a</item></string-array></resources>",
        "<resources><string-array name=\"wallpapers\">",
        "<other><string-array name=\"wallpapers\"><item>a</item></string-array></other>", ""};
    for (const QByteArray &text : texts) {
        write(kLauncher + "values/arrays.xml", text);
        picture(kLauncher + "drawable-nodpi/a.jpg", 8, 8, Qt::red);
        EditWallpaperDialog d;
        d.lineEdit_DefWallpaper->setText("kept");
        d.loadWallpapers();
        EXPECT_EQ(d.listWidget_BKGround->count(), 0) << text.toStdString();
        EXPECT_FALSE(boxes().contains("doesn't exist")) << text.toStdString();
    }
    QFile::remove(at(kLauncher + "values/arrays.xml"));
    EditWallpaperDialog d;
    d.loadWallpapers();
    EXPECT_TRUE(boxes().contains("Error | Cann't find background configuration file! | Ok"));
}

// Numbers 1 and 3 are taken, so the new picture fills the gap as 2, but its entry goes to the end
// of the list and not between them. The picture is copied byte for byte at its full size.
TEST_F(WallpaperTest, AddTakesTheFirstFreeNumberAndListsItOnce) {
    screen(1280, 720);
    arrays("values-sw600dp",
           "        <item>cvxwallpaper_cus_1</item>\n        <item>cvxwallpaper_cus_3</item>\n");
    const QString folder = kLauncher + "drawable-sw600dp-nodpi/";
    picture(folder + "cvxwallpaper_cus_1.jpg", 1280, 720, Qt::red);
    picture(folder + "cvxwallpaper_cus_3.jpg", 1280, 720, Qt::red);
    picture("picked.jpg", 1920, 1080, Qt::blue);
    EditWallpaperDialog d;
    ASSERT_TRUE(d.copyUserWallpaper(0, at("picked.jpg")));
    EXPECT_EQ(read(folder + "cvxwallpaper_cus_2.jpg"), read("picked.jpg"));
    const QImage thumbnail(at(folder + "cvxwallpaper_cus_2_small.jpg"));
    // The thumbnail has this fixed size and not the shape of the picture: 1920 x 1080 is about
    // 1.78 to 1, 213 x 189 about 1.13 to 1.
    EXPECT_EQ(thumbnail.size(), QSize(213, 189));
    EXPECT_EQ(listed("values-sw600dp"),
              QStringList({"cvxwallpaper_cus_1", "cvxwallpaper_cus_3", "cvxwallpaper_cus_2"}));
    // The same name again is not listed twice; the other array is kept.
    EXPECT_TRUE(d.addWallpaperEntry("./" + kLauncher + "values-sw600dp/arrays.xml", "cvxwallpaper_cus_2"));
    EXPECT_EQ(listed("values-sw600dp").count("cvxwallpaper_cus_2"), 1);
    EXPECT_TRUE(read(kLauncher + "values-sw600dp/arrays.xml").contains("<string-array name=\"other\">"));
    // A list file marked read-only is left as it is.
    makeReadOnly(kLauncher + "values-sw600dp/arrays.xml");
    EXPECT_FALSE(d.addWallpaperEntry("./" + kLauncher + "values-sw600dp/arrays.xml", "cvxwallpaper_cus_9"));
    EXPECT_EQ(listed("values-sw600dp").size(), 3);
}

// Deleting a system wallpaper drops its list entry and keeps the picture. Deleting a user
// wallpaper also removes the picture and its _small thumbnail. The list is filled again after a
// delete, so row 0 is the user wallpaper the second time.
TEST_F(WallpaperTest, DeleteDropsSystemEntriesAndUserFiles) {
    screen(1280, 720);
    arrays("values-sw600dp", "        <item>wallpaper_01</item>\n        <item>cvxwallpaper_cus_1</item>\n");
    const QString folder = kLauncher + "drawable-sw600dp-nodpi/";
    picture(folder + "wallpaper_01.jpg", 1280, 720, Qt::red);
    picture(folder + "cvxwallpaper_cus_1.jpg", 1280, 720, Qt::red);
    picture(folder + "cvxwallpaper_cus_1_small.jpg", 213, 189, Qt::red);
    EditWallpaperDialog d;
    d.loadWallpapers();
    ASSERT_EQ(d.listWidget_BKGround->count(), 2);

    d.listWidget_BKGround->setCurrentRow(0);
    d.pushButton_Delete->click();
    EXPECT_TRUE(exists(folder + "wallpaper_01.jpg"));
    EXPECT_EQ(listed("values-sw600dp"), QStringList({"cvxwallpaper_cus_1"}));
    EXPECT_EQ(captions(d), QStringList({"User wallpaper 1"}));

    d.listWidget_BKGround->setCurrentRow(0);
    d.pushButton_Delete->click();
    EXPECT_FALSE(exists(folder + "cvxwallpaper_cus_1.jpg"));
    EXPECT_FALSE(exists(folder + "cvxwallpaper_cus_1_small.jpg"));
    EXPECT_TRUE(listed("values-sw600dp").isEmpty());
    EXPECT_EQ(d.listWidget_BKGround->count(), 0);

    EXPECT_FALSE(d.deleteWallpaper("./" + folder + "gone.jpg"));
    EXPECT_TRUE(boxes().contains("Error | The wallpaper ./" + folder + "gone.jpg doesn't exist! | Ok"));
}

// The white default matches neither listed picture, so the name field starts empty. Row 1 is
// wallpaper_02, whose bytes must then replace the default file.
TEST_F(WallpaperTest, SetDefaultReplacesTheFileOrKeepsIt) {
    screen(1280, 720);
    arrays("values-sw600dp", "        <item>wallpaper_01</item>\n        <item>wallpaper_02</item>\n");
    const QString folder = kLauncher + "drawable-sw600dp-nodpi/";
    picture(folder + "wallpaper_01.jpg", 1280, 720, Qt::red);
    picture(folder + "wallpaper_02.jpg", 1280, 720, Qt::blue);
    picture(defaultWallpaper(), 1280, 720, Qt::white);
    EditWallpaperDialog d;
    // The spy is set up before the list is loaded, so the single signal counted later also shows
    // that loading emits none.
    QSignalSpy changed(&d, &EditWallpaperDialog::ChangeDefWallpaper);
    d.loadWallpapers();
    EXPECT_TRUE(d.lineEdit_DefWallpaper->text().isEmpty());
    d.listWidget_BKGround->setCurrentRow(1);
    d.pushButton_SetDefaultWallpaper->click();
    EXPECT_EQ(read(defaultWallpaper()), read(folder + "wallpaper_02.jpg"));
    EXPECT_EQ(d.lineEdit_DefWallpaper->text(), "System wallpaper 2");
    EXPECT_EQ(changed.count(), 1);

    // A picture that cannot be copied leaves the default and says nothing to the window.
    const QByteArray before = read(defaultWallpaper());
    EXPECT_FALSE(d.setDefaultWallpaperFile("./" + folder + "gone.jpg"));
    EXPECT_EQ(read(defaultWallpaper()), before);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(logged().contains("Set default wallpaper ./" + folder + "gone.jpg failed"));
}

TEST_F(WallpaperTest, ButtonsWithoutASelectionAskForOne) {
    screen(1280, 720);
    arrays("values-sw600dp", "        <item>wallpaper_01</item>\n");
    picture(kLauncher + "drawable-sw600dp-nodpi/wallpaper_01.jpg", 1280, 720, Qt::red);
    EditWallpaperDialog d;
    d.loadWallpapers();
    d.pushButton_Delete->click();
    d.pushButton_SetDefaultWallpaper->click();
    // The two buttons use texts that differ in the full stop, so both have to be looked for.
    EXPECT_TRUE(boxes().contains("Information | Please select a wallpaper | Ok\n"));
    EXPECT_TRUE(boxes().contains("Information | Please select a wallpaper. | Ok\n"));
    EXPECT_EQ(listed("values-sw600dp").size(), 1);

    // The answer lines select and click; anything else closes.
    EXPECT_TRUE(d.playAnswer("select 0"));
    EXPECT_EQ(d.listWidget_BKGround->selectedItems().size(), 1);
    EXPECT_TRUE(d.playAnswer("select 7"));
    EXPECT_TRUE(d.listWidget_BKGround->selectedItems().isEmpty());
    EXPECT_FALSE(d.playAnswer("click nothing"));
    EXPECT_FALSE(d.playAnswer("close"));
}

// The folder goes in front of a name and .jpg behind it, so item a becomes F/a.jpg. The prefix
// cvxwallpaper_cus_ sorts a name into the user list. A backslash, an empty name and two dots are
// skipped, the dots even behind the user prefix, and z after them is still read. A second array
// with the same name is ignored.
TEST(WallpaperListTest, ItemsByKindInOrder) {
    QStringList system;
    QStringList user;
    QStringList skipped;
    ASSERT_TRUE(
        parseWallpaperList("<?xml version=\"1.0\"?><!-- c --><resources>"
                           "<string-array name=\"wallpapers\"><item>a</item><!-- c -->"
                           "<item>cvxwallpaper_cus_4</item><item>b\\c</item><item></item>"
                           "<item>cvxwallpaper_cus_..</item><item>z</item></string-array>"
                           "<string-array name=\"wallpapers\"><item>second</item></string-array>"
                           "</resources>",
                           "F/", system, user, &skipped));
    EXPECT_EQ(system, QStringList({"F/a.jpg", "F/z.jpg"}));
    EXPECT_EQ(user, QStringList({"F/cvxwallpaper_cus_4.jpg"}));
    EXPECT_EQ(skipped, QStringList({"b\\c", "", "cvxwallpaper_cus_.."}));
    // Cleared so that the checks below can show that a refused text adds nothing to the list.
    system.clear();
    EXPECT_FALSE(parseWallpaperList("<resources><string-array", "F/", system, user));
    EXPECT_TRUE(system.isEmpty());
    // Nesting far deeper than any resource file: refused, not a crash.
    const QByteArray deep = QByteArray("<a>").repeated(200000) + QByteArray("</a>").repeated(200000);
    EXPECT_FALSE(parseWallpaperList(
        "<resources><string-array name=\"wallpapers\"><item>" + deep + "</item></string-array></resources>",
        "F/", system, user));
    EXPECT_TRUE(system.isEmpty());
}

}  // namespace
