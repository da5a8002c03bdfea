/*
 * Checks the appending of lines to tmp/level1/image.cfg, the lookup of values in
 * res/ConfigItem.xml, and the copying of WallpaperPaths. The first two work on fixed paths in the
 * tool folder, so a test prepares the file, makes the call and compares the bytes or the text that
 * comes back. Failures show up in the log: the lookup returns an empty text for a missing file, a
 * broken file and an unknown key alike, and only the log tells them apart.
 */
#include "tailorix/imagecfg.h"
#include "tailorix/logger.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

class TailorixImageCfgTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        Logger::close();
    }
    void TearDown() override {
        Logger::close();
        ToolFolder::TearDown();
    }
    // Closes the log before reading it; a later write opens it again, so this can be called
    // several times in a test. Earlier lines are not cleared, which is why callers compare the end
    // of the text.
    QByteArray loggedText() {
        Logger::close();
        return logText();
    }
};

TEST_F(TailorixImageCfgTest, AppendImageCfgItemAddsALatin1LineAfterTheOldContent) {
    write("tmp/level1/image.cfg", "[LIST_NORMAL]\r\nfile=\"a\" main_type=\"b\" sub_type=\"c\"\r\n");
    appendImageCfgItem("logo.img", "PARTITION", "logo");
    // Values are put in as they are: a "%2" in the first is no placeholder.
    appendImageCfgItem(QString::fromUtf8("caf\u00e9%2.img"), "X", "y");
    // The accented letter goes in as U+00E9 and comes out as the single byte E9, where UTF-8 would
    // give two. The hex escape stops at "%" because that is no hex digit. New lines have two
    // spaces between the fields, and the old line keeps its single ones.
    EXPECT_EQ(read("tmp/level1/image.cfg"),
              "[LIST_NORMAL]\r\nfile=\"a\" main_type=\"b\" sub_type=\"c\"\r\n"
              "file=\"logo.img\"  main_type=\"PARTITION\"  sub_type=\"logo\"\r\n"
              "file=\"caf\xe9%2.img\"  main_type=\"X\"  sub_type=\"y\"\r\n");
}

TEST_F(TailorixImageCfgTest, AppendImageCfgItemCreatesTheFileButNotItsFolder) {
    // Without tmp/level1 the item is dropped with a log line. It is not kept for later: the file
    // made further down holds one line, not two.
    appendImageCfgItem("data.PARTITION", "PARTITION", "data");
    EXPECT_FALSE(exists("tmp/level1/image.cfg"));
    EXPECT_TRUE(loggedText().endsWith("[info]:Fail to open image.cfg\n"));

    mkdirs("tmp/level1");
    appendImageCfgItem("data.PARTITION", "PARTITION", "data");
    EXPECT_EQ(read("tmp/level1/image.cfg"),
              "file=\"data.PARTITION\"  main_type=\"PARTITION\"  sub_type=\"data\"\r\n");
}

TEST_F(TailorixImageCfgTest, GetConfigItemValue) {
    struct Case {
        const char *what;
        QByteArray xml;
        QString key;
        QString value;
    };
    // The two duplicate rules differ. Within one Item the last name and value win, so names old, A
    // with values 1, 2 read as A=2. Between Items the first match with a non-empty value wins, so
    // A=1 before A=2 gives 1.
    const Case cases[] = {
        {"key in capitals against small letters",
         "<Configuration><Item><ItemName>uilanguage</ItemName><ItemValue>zh_CN</ItemValue></Item></"
         "Configuration>",
         "UILANGUAGE", "zh_CN"},
        {"element names in any case",
         "<CONFIGURATION><item><itemname>A</itemname><ITEMVALUE>1</ITEMVALUE></item></CONFIGURATION>", "a",
         "1"},
        {"an empty value is skipped",
         "<Configuration><Item><ItemName>A</ItemName><ItemValue></ItemValue></Item>"
         "<Item><ItemName>a</ItemName><ItemValue>second</ItemValue></Item></Configuration>",
         "A", "second"},
        {"an empty value alone gives nothing",
         "<Configuration><Item><ItemName>A</ItemName><ItemValue/></Item></Configuration>", "A", ""},
        {"the first match of a Configuration counts",
         "<Configuration><Item><ItemName>A</ItemName><ItemValue>1</ItemValue></Item>"
         "<Item><ItemName>A</ItemName><ItemValue>2</ItemValue></Item></Configuration>",
         "A", "1"},
        {"the last ItemName and ItemValue of an Item count",
         "<Configuration><Item><ItemName>old</ItemName><ItemName>A</ItemName>"
         "<ItemValue>1</ItemValue><ItemValue>2</ItemValue></Item></Configuration>",
         "A", "2"},
        {"items outside a Configuration do not count",
         "<Settings><Item><ItemName>A</ItemName><ItemValue>1</ItemValue></Item></Settings>", "A", ""},
        {"an empty key",
         "<Configuration><Item><ItemName>A</ItemName><ItemValue>1</ItemValue></Item></Configuration>", "",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is rewritten for each case and the lookup must see the new content, so a value
        // cached from an earlier call would fail here.
        write("res/ConfigItem.xml", c.xml);
        EXPECT_EQ(getConfigItemValue(c.key), c.value);
    }
    // None of the cases may log anything, including those that find no value: only a missing or
    // unparsable file is worth a line.
    EXPECT_TRUE(loggedText().isEmpty());
}

TEST_F(TailorixImageCfgTest, GetConfigItemValueLogsAMissingOrBrokenFile) {
    // The tool folder starts out with this file, so it has to be removed first.
    QFile::remove(at("res/ConfigItem.xml"));
    EXPECT_EQ(getConfigItemValue("UILanguage"), "");
    EXPECT_TRUE(loggedText().endsWith("[info]:Unable to find ./res/ConfigItem.xml!\n"));

    // The text breaks off inside an Item. This gives the same empty result as a missing file, but
    // a log line of its own.
    write("res/ConfigItem.xml", "<Configuration><Item><ItemName>A</ItemName>");
    EXPECT_EQ(getConfigItemValue("A"), "");
    EXPECT_TRUE(loggedText().endsWith("[info]:Failed to parse ./res/ConfigItem.xml!\n"));
}

TEST_F(TailorixImageCfgTest, TheShippedConfigurationNamesTheUiLanguage) {
    // Nothing is written beforehand, so this reads the file the fixture provides and fails when
    // its default language changes.
    EXPECT_EQ(getConfigItemValue("UILanguage"), "en_US");
}

TEST_F(TailorixImageCfgTest, WallpaperPathsIsAValueOfThreeTexts) {
    WallpaperPaths paths;
    EXPECT_TRUE(paths.defaultWallpaper.isEmpty() && paths.wallpaperFolder.isEmpty() &&
                paths.arraysFile.isEmpty());
    const QString three[3] = {"res/drawable/default_wallpaper.jpg", "res/drawable-hdpi/",
                              "res/values/arrays.xml"};
    // Assignment from an array goes by position: default wallpaper, wallpaper folder, arrays file.
    paths = three;
    WallpaperPaths copy = paths;
    // Clearing a field of the original after the copy shows that the copy holds its own text.
    paths.defaultWallpaper.clear();
    EXPECT_EQ(copy.defaultWallpaper, three[0]);
    EXPECT_EQ(copy.wallpaperFolder, three[1]);
    EXPECT_EQ(copy.arraysFile, three[2]);
}

}  // namespace
