// The settings back-end through tailorix-backend, checked with the usual
// tools: diff and cmp for build.prop, xmllint for the XML files it rewrites.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

#include "boot_fixture.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::shell;
using tailorix_test::ToolFolder;

// Each case runs the command-line program in a child process, then judges it by its output line,
// its log and the files it leaves in the tool folder. The helpers below need files in place before
// call(), since a call loads nothing from an earlier one but what is on disk.
class TailorixApktoolDriverTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        mkdirs("tmp/level1");
        mkdirs("tmp/level2/system");
    }
    // One call after initApkInfo; its output line (the 0 of initApkInfo first).
    QString call(const QStringList &args, const std::map<QString, QString> &env = {}) {
        // The "--" separates calls made by one process. Both have to share a process because
        // initApkInfo sets the roots that the second call builds its paths from.
        const auto r = run(QStringList{"call", "initApkInfo", "--"} + args, env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith("0\n")) << r.out.toStdString();
        // For "0\n300000\n", mid(2) drops the "0\n" of initApkInfo and chopped(1) the last line
        // feed, which leaves "300000".
        return r.out.mid(2).chopped(1);
    }
    // The value xmllint prints, without the line feed it ends it with.
    QByteArray xpath(const QString &file, const QString &expression) {
        // The expression stands in single quotes so that the double quotes within it reach
        // xmllint; neither it nor the file name may hold a single quote.
        const auto r = shell("xmllint --xpath '" + expression + "' '" + file + "'", root());
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return r.out.endsWith('\n') ? r.out.chopped(1) : r.out;
    }
    bool same(const QString &a, const QString &b) {
        // cmp exits with 0 for equal files only; a difference gives 1 and a missing file 2, so
        // both read as false here.
        return shell("cmp '" + a + "' '" + b + "'", root()).exitCode == 0;
    }
};

TEST_F(TailorixApktoolDriverTest, BuildPropReadAndRewrittenLineByLine) {
    const QString prop = "tmp/level2/system/build.prop";
    write(prop,
          "ro.build.id=X\r\n#ro.product.model=A\r\nro.product.model=Box\r\nro.build.version.release=4.4\r\n");
    write("before.prop", read(prop));
    // A value runs up to the line feed, so the carriage return belongs to it and is printed as the
    // escape \r. The commented line above the live one is passed over.
    EXPECT_EQ(call({"getProductModel"}), "\"Box\\r\"");

    EXPECT_EQ(call({"setProductModel", "TV"}), "0");
    const auto diff = shell("diff before.prop " + prop, root());
    EXPECT_EQ(diff.out, "3c3\n< ro.product.model=Box\r\n---\n> ro.product.model=TV\n");

    write(prop, "ro.build.id=X\r\n");
    write("before.prop", read(prop));
    // A missing model is no error: the call answers 0 and adds nothing. The time zone below is
    // appended instead.
    EXPECT_EQ(call({"setProductModel", "TV"}), "0");
    EXPECT_TRUE(same("before.prop", prop));
    EXPECT_EQ(call({"setTimeZone", "Asia/Shanghai"}), "0");
    EXPECT_EQ(read(prop), "ro.build.id=X\r\npersist.sys.timezone=Asia/Shanghai\n");
    EXPECT_EQ(call({"getTimeZone"}), "\"Asia/Shanghai\"");
    // 2 is the answer for a key that is not there; a key that is there gives 1.
    EXPECT_EQ(call({"hasProductModel"}), "2");
}

TEST_F(TailorixApktoolDriverTest, ResourceValuesSeenByXmllint) {
    const QString integers = "tmp/level2/apk/SettingsProvider/res/values/integers.xml";
    write(integers,
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
          "    <integer name=\"def_screen_off_timeout\">60000</integer>\n"
          "    <integer name=\"def_screen_brightness\">102</integer>\n</resources>\n");
    EXPECT_EQ(call({"setScreenOffTimeout", "300000"}), "0");
    EXPECT_EQ(xpath(integers, "string(//integer[@name=\"def_screen_off_timeout\"])"), "300000");
    // The neighbour is read back too, so a writer that changed every integer would be caught.
    EXPECT_EQ(xpath(integers, "string(//integer[@name=\"def_screen_brightness\"])"), "102");
    EXPECT_EQ(call({"getScreenOffTimeout"}), "300000");

    write("before.xml", read(integers));
    // -3 means that the file was read and has elements of the kind, but none of that name. A
    // missing file would give -1, so kind 0 must have picked integers.xml, the only resource file
    // here.
    EXPECT_EQ(call({"setResValue", "SettingsProvider", "0", "nosuch", "1"}), "-3");
    EXPECT_TRUE(logText().contains("[info]:Unable to set item nosuch=1 \n"));
    EXPECT_TRUE(same("before.xml", integers));
}

TEST_F(TailorixApktoolDriverTest, VersionsAndFontScales) {
    // Parsing a version needs no roots, so this runs without initApkInfo and r.out has no leading
    // "0\n" to cut.
    const auto r = run({"call", "stringToVersion", "4.4.4_r1"});
    // The third part, "4_r1", is not a number and counts as 0, and the text is rebuilt from the
    // numbers. JSON keys come out in alphabetical order, hence micro before minor.
    EXPECT_EQ(r.out, "true {\"major\":4,\"micro\":0,\"minor\":4,\"text\":\"4.4.0\"}\n");

    const QString fractions = "tmp/level2/apk/SettingsProvider/res/values/fractions.xml";
    // 120% has reached the step at 115 but not the one at 130, so its index is 2. "1.0" has no
    // percent sign and fails; it has to stay last, because the log check after the loop looks at
    // the end of the log.
    const std::pair<const char *, const char *> cases[] = {
        {"130%", "3"}, {"120%", "2"}, {"85%", "0"}, {"1.0", "-1"}};
    for (const auto &c : cases) {
        write(fractions, QByteArray("<resources><fraction name=\"def_font_scale\">") + c.first +
                             "</fraction></resources>");
        EXPECT_EQ(call({"getFontScale"}), c.second) << c.first;
    }
    EXPECT_TRUE(logText().endsWith("[info]:Unable to get font size !\n"));
}

TEST_F(TailorixApktoolDriverTest, ScreenResolutionFromEachSource) {
    const QString prop = "tmp/level2/system/build.prop";
    write(prop, "ro.build.version.release=4.4\n");
    write("tmp/level1/tarsk_target.dtd",
          "/ {\n\ttarskfb{\n\t\tstatus = \"okay\";\n\t\tdisplay_size_default = <1280 720 1280 1440 "
          "32>;\n\t};\n};\n");
    // Only the first two of the five numbers in the device tree are the size; "true" says that one
    // was found.
    EXPECT_EQ(call({"getScreenResolution"}), "true 1280 720");

    // With the device tree gone, 1920 1080 can only come from the release and the platform
    // property, as no file here spells out that size.
    QFile::remove(at("tmp/level1/tarsk_target.dtd"));
    write(prop, "ro.build.version.release=5.1\nro.platform.has.kqzuimode=true\n");
    EXPECT_EQ(call({"getScreenResolution"}), "true 1920 1080");

    write(prop, "ro.build.version.release=4.2.2\n");
    write("tmp/level2/system/bin/set_display_mode.sh",
          "case $1 in\n  panel)\n    fbset -fb /dev/graphics/fb0 -g 1024 600 1024 1200 32\n    ;;\nesac\n");
    // For this release the size is taken from the fbset line in the panel branch, from the two
    // numbers after -g.
    EXPECT_EQ(call({"getScreenResolution"}), "true 1024 600");
    write("tmp/level2/system/bin/set_display_mode.sh",
          "case $1 in\n  panel)\n    ;;\n  *)\n    fbset -fb /dev/graphics/fb0 -g 1024 600 1024 1200 "
          "32\nesac\n");
    // The same fbset line now stands under "*)" and the panel branch is empty, so it does not
    // count. The call fails and hands back the 5 and 6 it was given.
    EXPECT_EQ(call({"getScreenResolution", "5", "6"}), "false 5 6");

    write(prop, "ro.build.version.release=6.0\nro.platform.has.kqzuimode=true\n");
    write("tmp/level2/apk/framework-res/res/drawable-sw720dp-nodpi-v13/default_wallpaper.png", "png");
    const QString path = call({"getDefaultWallpaperPath"});
    // Only the end of the path is compared, because its front depends on where the tool folder
    // lies. The closing quote belongs to the JSON string.
    EXPECT_TRUE(
        path.endsWith("/tmp/level2/apk/framework-res/res/drawable-sw720dp-nodpi-v13/default_wallpaper.png\""))
        << path.toStdString();
}

TEST_F(TailorixApktoolDriverTest, BookmarksWrittenBackAsTheyWere) {
    const QString arrays = "tmp/level2/apk/Browser/res/values/arrays.xml";
    const QString title = QString::fromUtf8("\u767e\u5ea6");
    write(arrays,
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n"
          "  <string-array name=\"bookmarks\" translatable=\"false\">\n"
          "    <item>" +
              title.toUtf8() +
              "</item>\n    <item>http://www.baidu.com/</item>\n"
              "    <item>Google</item>\n    <item>http://www.google.com/</item>\n"
              "  </string-array>\n</resources>\n");
    // Both calls get the same code page, so the result does not depend on the host's own setting.
    const std::map<QString, QString> gbk{{"TAILORIX_ACP", "GBK"}};
    const QString got = call({"getBookMarks"}, gbk);
    ASSERT_TRUE(got.startsWith("0 ")) << got.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(got.mid(2).toUtf8()).array();
    ASSERT_EQ(list.size(), 2);
    // nameBytes shows the record's bytes in hex: two characters of two GBK bytes each give
    // b0d9b6c8. The name beside it is the same title as Unicode.
    EXPECT_EQ(list[0].toObject()["nameBytes"].toString().toLatin1(),
              QTextCodec::codecForName("GBK")->fromUnicode(title).toHex());
    EXPECT_EQ(list[0].toObject()["name"].toString(), title);
    EXPECT_EQ(list[1].toObject()["url"].toString(), "http://www.google.com/");

    // The list goes back just as it was read, so any change in the file would come from the two
    // conversions.
    EXPECT_EQ(
        call({"setBookMarks", QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}, gbk),
        "0");
    EXPECT_EQ(xpath(arrays, "count(//string-array[@name=\"bookmarks\"]/item)"), "4");
    // XPath counts from 1, so item[1] is the first title and item[4] the second address. The title
    // has to be UTF-8 again, not the GBK bytes of the record.
    EXPECT_EQ(xpath(arrays, "string(//string-array[@name=\"bookmarks\"]/item[1])"), title.toUtf8());
    EXPECT_EQ(xpath(arrays, "string(//string-array[@name=\"bookmarks\"]/item[4])"), "http://www.google.com/");
}

TEST_F(TailorixApktoolDriverTest, HotseatOfAFullHdDisplay) {
    // These two properties give 1920 by 1080, whose smaller side selects the xml-sw720dp folder.
    write("tmp/level2/system/build.prop", "ro.build.version.release=5.1\nro.platform.has.kqzuimode=true\n");
    // Writes two hotseat entries (container -101) with the given text between them, and keeps a
    // copy beside the tree for cmp. Calling it again renews both.
    auto workspace = [this](const QString &folder, const QByteArray &between) {
        write("tmp/level2/apk/Launcher2/res/" + folder + "/default_workspace.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<favorites xmlns:launcher=\"http://schemas.android.com/apk/res/com.android.launcher\">\n"
              "  <favorite launcher:packageName=\"com.a\" launcher:className=\"com.a.A\" "
              "launcher:container=\"-101\" "
              "launcher:screen=\"0\" launcher:x=\"0\" launcher:y=\"0\" />\n" +
                  between +
                  "  <favorite launcher:packageName=\"com.b\" launcher:className=\"com.b.B\" "
                  "launcher:container=\"-101\" launcher:screen=\"1\" launcher:x=\"0\" launcher:y=\"0\" />\n"
                  "</favorites>\n");
        write(folder + ".before", read("tmp/level2/apk/Launcher2/res/" + folder + "/default_workspace.xml"));
    };
    for (const char *folder : {"xml", "xml-sw600dp", "xml-sw720dp"}) {
        workspace(folder, "");
    }
    const QString wide = "tmp/level2/apk/Launcher2/res/xml-sw720dp/default_workspace.xml";
    EXPECT_EQ(call({"getHotseatList"}),
              "0 [{\"className\":\"com.a.A\",\"packageName\":\"com.a\",\"screen\":0,\"x\":0,\"y\":0},"
              "{\"className\":\"com.b.B\",\"packageName\":\"com.b\",\"screen\":1,\"x\":0,\"y\":0}]");
    // The new list replaces the old one: two entries go and one comes. Its "y" is left out, which
    // the call accepts.
    EXPECT_EQ(call({"setHotseatList",
                    "[{\"packageName\":\"com.c\",\"className\":\"com.c.C\",\"screen\":2,\"x\":1}]"}),
              "0");
    EXPECT_EQ(xpath(wide, "count(//favorite)"), "1");
    // Comparing name() spares xmllint a declaration of the launcher prefix, without which
    // @launcher:packageName would not resolve.
    EXPECT_EQ(xpath(wide, "string(//favorite/@*[name()=\"launcher:packageName\"])"), "com.c");
    EXPECT_TRUE(same("xml.before", "tmp/level2/apk/Launcher2/res/xml/default_workspace.xml"));
    EXPECT_TRUE(same("xml-sw600dp.before", "tmp/level2/apk/Launcher2/res/xml-sw600dp/default_workspace.xml"));

    workspace("xml-sw720dp", "  <!-- the browser -->\n");
    // A comment between two hotseat entries makes the writer refuse with -2, even for an empty
    // list, and leave the file alone.
    EXPECT_EQ(call({"setHotseatList", "[]"}), "-2");
    EXPECT_TRUE(logText().endsWith("[info]:Do not find XmlElement Hotseat! \n"));
    EXPECT_TRUE(same("xml-sw720dp.before", wide));
}

// A write that fails half-way (here: past the file-size limit) leaves the old
// file, and no temporary one, behind.
TEST_F(TailorixApktoolDriverTest, FailedWritesLeaveTheFileAsItWas) {
    const QString prop = "tmp/level2/system/build.prop";
    // Each file has to be larger than the limit set below, or the writes would succeed.
    const QByteArray props = "ro.product.model=Box\n" + QByteArray(8192, '#') + "\n";
    write(prop, props);
    const QString integers = "tmp/level2/apk/SettingsProvider/res/values/integers.xml";
    const QByteArray xml = "<resources>\n<integer name=\"def_screen_off_timeout\">1</integer>\n<!-- " +
                           QByteArray(8192, 'x') + " -->\n</resources>\n";
    write(integers, xml);
    // An ignored signal stays ignored in the started program, so a write past the limit fails with
    // an error instead of killing the process. Four blocks are 2048 or 4096 bytes, depending on
    // the shell, and both are below 8192.
    const auto r = shell(
        "trap '' XFSZ; ulimit -f 4; ./tailorix-backend call initApkInfo -- setProductModel TV -- "
        "setScreenOffTimeout 5",
        root());
    // The second setter still runs after the first has failed, and each reports its own -1.
    EXPECT_EQ(r.out, "0\n-1\n-1\n") << r.err.constData();
    EXPECT_EQ(read(prop), props);
    EXPECT_EQ(read(integers), xml);
    // Hidden files are listed as well, so a leftover temporary file with a leading dot would show.
    EXPECT_EQ(QDir(at("tmp/level2/system")).entryList(QDir::Files | QDir::Hidden), QStringList{"build.prop"});
    EXPECT_EQ(QDir(at("tmp/level2/apk/SettingsProvider/res/values")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"integers.xml"});
    EXPECT_TRUE(logText().contains("[info]:write build.prop failed\n"));
    EXPECT_TRUE(logText().contains("[info]:save xml file failed!\n"));
}

}  // namespace
