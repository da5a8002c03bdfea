/*
 * Checks how the screen size of an unpacked image is found and which default wallpaper file
 * follows from it. Each case lays out a small tree through layOut(): a build.prop with the Android
 * version and, if given, a device tree and a display script. The version decides which of these is
 * consulted: the device tree in the 4.4 cases, build.prop in those of 5.1, the script in those of
 * 4.2.2. The wallpaper test uses the same layouts, as the path depends on both the version and the
 * size. The tree is reused from case to case, so leftovers have to be removed before the next one.
 */
#include "apktool_fixture.h"

namespace {

using namespace tailorix;
using tailorix_test::WorkTree;

class TailorixDisplayTest : public WorkTree {
protected:
    // The cases fill these fields by position, so their order matters. The version goes into
    // build.prop as it stands, which lets "4.4\r" produce a line that ends in CR LF.
    struct Image {
        QByteArray version;
        QByteArray deviceTree;  // empty: no file
        QByteArray props;       // more build.prop lines
        QByteArray script;      // empty: no file
    };
    void layOut(const Image &image) {
        buildProp("ro.build.version.release=" + image.version + "\n" + image.props);
        // Both files are removed before anything is written, or a case without them would be
        // answered from the files of the case before.
        QFile::remove(at("tmp/level1/tarsk_target.dtd"));
        QFile::remove(at("tmp/level2/system/bin/set_display_mode.sh"));
        if (!image.deviceTree.isEmpty()) {
            write("tmp/level1/tarsk_target.dtd", image.deviceTree);
        }
        if (!image.script.isEmpty()) {
            write("tmp/level2/system/bin/set_display_mode.sh", image.script);
        }
    }
};

// The first two of the five numbers, 1280 and 720, are the expected width and height.
const QByteArray kTree =
    "/ {\n\ttarskfb{\n\t\tcompatible = \"tarsk, fb\";\n"
    "\t\tdisplay_size_default = <1280 720 1280 1440 32>;\n\t};\n};\n";
// Two modes set a size. The panel branch counts, giving 1024 by 600, although the hdmi branch with
// 1920 by 1080 comes first.
const QByteArray kScript =
    "case $mode in\n  hdmi)\n    fbset -fb /dev/graphics/fb0 -g 1920 1080 1920 2160 32\n"
    "    ;;\n  panel)\n    echo panel\n    fbset -fb /dev/graphics/fb0 -g 1024 600 1024 1200 32\n"
    "    ;;\nesac\n";
// The size stands in the branch after panel's, so a search that ran past the ";;" would wrongly
// find 1024 by 600.
const QByteArray kLateScript =
    "case $mode in\n  panel)\n    echo panel\n    ;;\n"
    "  other)\n    fbset -fb /dev/graphics/fb0 -g 1024 600 1024 1200 32\n    ;;\nesac\n";

TEST_F(TailorixDisplayTest, ScreenResolutionBySource) {
    struct Case {
        const char *what;
        Image image;
        bool found;
        int width, height;
    };
    // A part that is empty counts as 0: "1280  720" split at single blanks gives "1280", "" and
    // "720", hence 1280 by 0. A single number is not enough and counts as not found. The 4.1 row
    // has all three sources and uses none.
    const Case cases[] = {
        {"4.4 device tree", {"4.4", kTree, "", ""}, true, 1280, 720},
        {"two numbers", {"4.4", "tarskfb{ display_size_default = <1280 720>; }", "", ""}, true, 1280, 720},
        {"two blanks keep an empty part",
         {"4.4", "tarskfb{ display_size_default = <1280  720>; }", "", ""},
         true,
         1280,
         0},
        {"one number", {"4.4", "tarskfb{ display_size_default = <1280>; }", "", ""}, false, 7, 8},
        {"no \">\" after \"<\"", {"4.4", "tarskfb{ display_size_default = <1280 720;", "", ""}, false, 7, 8},
        {"the property before the node",
         {"4.4", "display_size_default = <1 2>; tarskfb{ };", "", ""},
         false,
         7,
         8},
        {"no fallback from a device tree without the property",
         {"4.4", "tarskfb{ };", "ro.platform.has.kqzuimode=true\n", ""},
         false,
         7,
         8},
        {"the device tree ends at a zero byte",
         {"4.4", QByteArray("tarskfb{\0", 9) + " display_size_default = <1 2>;", "", ""},
         false,
         7,
         8},
        {"5.1 build.prop", {"5.1", "", "ro.platform.has.kqzuimode=true\n", ""}, true, 1920, 1080},
        {"5.1 build.prop false", {"5.1", "", "ro.platform.has.kqzuimode=false\n", ""}, false, 7, 8},
        {"a commented line counts", {"5.1", "", "#ro.platform.has.kqzuimode=true\n", ""}, true, 1920, 1080},
        {"no line feed after the key", {"5.1", "", "ro.platform.has.kqzuimode=true", ""}, false, 7, 8},
        {"4.2.2 script", {"4.2.2", "", "", kScript}, true, 1024, 600},
        {"tabs between the words",
         {"4.2.2", "", "", "panel)\n\tfbset\t-fb  /dev/graphics/fb0 -g\t800 480\n;;\n"},
         true,
         800,
         480},
        {"the fbset line after the \";;\"", {"4.2.2", "", "", kLateScript}, false, 7, 8},
        {"no \";;\"", {"4.2.2", "", "", "panel)\n fbset -fb /dev/graphics/fb0 -g 1 2\n"}, false, 7, 8},
        {"4.2.2 takes no device tree", {"4.2.2", kTree, "", ""}, false, 7, 8},
        {"4.1", {"4.1", kTree, "ro.platform.has.kqzuimode=true\n", kScript}, false, 7, 8},
        {"a CR LF build.prop", {"4.4\r", kTree, "", ""}, true, 1280, 720},
    };
    for (const Case &c : cases) {
        layOut(c.image);
        // No source in the table yields 7 or 8, so finding them afterwards shows that a failed
        // search left both arguments alone.
        int width = 7;
        int height = 8;
        EXPECT_EQ(getScreenResolution(width, height), c.found) << c.what;
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
    }
}

TEST_F(TailorixDisplayTest, DefaultWallpaperPath) {
    struct Case {
        const char *what;
        Image image;
        // The value is just the suffix, ".png" or ".jpg", which is appended to the v13 path below.
        const char *present;  // a wallpaper file laid out, or none
        const char *file;
    };
    const char *v13 = "framework-res/res/drawable-sw720dp-nodpi-v13/default_wallpaper";
    // 1280 by 720 leads to sw720dp, 1024 by 600 to sw600dp, and no known size to the plain nodpi
    // folder. For 6.0 the suffix depends on what is there: .jpg if that file exists, otherwise
    // .png, even when neither does.
    const Case cases[] = {
        {"4.4 at 1280 by 720",
         {"4.4", kTree, "", ""},
         nullptr,
         "framework-res/res/drawable-sw720dp-nodpi/default_wallpaper.jpg"},
        {"4.2.2 at 1024 by 600",
         {"4.2.2", "", "", kScript},
         nullptr,
         "framework-res/res/drawable-sw600dp-nodpi/default_wallpaper.jpg"},
        {"4.1", {"4.1", "", "", ""}, nullptr, "framework-res/res/drawable-nodpi/default_wallpaper.jpg"},
        {"6.0 with only the .png", {"6.0", "", "ro.platform.has.kqzuimode=true\n", ""}, ".png", ".png"},
        {"6.0 with the .jpg", {"6.0", "", "ro.platform.has.kqzuimode=true\n", ""}, ".jpg", ".jpg"},
        {"6.0 with neither", {"6.0", "", "ro.platform.has.kqzuimode=true\n", ""}, nullptr, ".png"},
    };
    for (const Case &c : cases) {
        layOut(c.image);
        // A .jpg left from the row before would change the answer of the row with neither file.
        QDir(at("tmp/level2/apk/framework-res")).removeRecursively();
        if (c.present) {
            write(QStringLiteral("tmp/level2/apk/") + v13 + c.present, "x");
        }
        // An expected value that starts with a dot is a suffix to the v13 path; any other is
        // already the whole path below apkRoot.
        const QString expected = c.file[0] == '.' ? QString(v13) + c.file : QString(c.file);
        EXPECT_EQ(getDefaultWallpaperPath(), QByteArray(apkRoot) + expected.toLatin1()) << c.what;
    }
}

}  // namespace
