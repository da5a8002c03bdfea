/*
 * Checks the property file, the resource values and the small text and version helpers of the
 * back-end by calling them directly. Most cases walk a table: write a file, call a getter or
 * setter, then compare the result and the whole file, so that a stray change to any other byte
 * shows. Setters are also held to what they must not do: follow links out of the work tree,
 * replace read-only files or leave temporary ones. The file cases rely on the fixture having
 * called initApkInfo, which sets the roots; the version and text cases at the end need no files.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "apktool_fixture.h"

namespace {

using namespace tailorix;
using tailorix_test::WorkTree;

// Adds nothing to the fixture; it only gives these cases a suite name of their own.
class TailorixPropsTest : public WorkTree {};

TEST_F(TailorixPropsTest, InitApkInfoSetsTheRootsAndCreatesTheApkFolder) {
    const QByteArray level2 = QFile::encodeName(QDir(at("tmp/level2")).absolutePath());
    // Each root ends in a slash, so that code can append a relative path to it directly.
    EXPECT_EQ(QByteArray(level2Root), level2 + "/");
    EXPECT_EQ(QByteArray(apkRoot), level2 + "/apk/");
    EXPECT_EQ(QByteArray(toolRoot), QFile::encodeName(QDir(root()).absolutePath()) + "/");
    EXPECT_TRUE(QFileInfo(at("tmp/level2/apk")).isDir());
    // The line was logged by the call in the fixture's SetUp, before the body of this case began.
    EXPECT_TRUE(loggedText().endsWith("[info]:Init Apk info\n"));
}

TEST_F(TailorixPropsTest, GetBuildProp) {
    // 70000 bytes are more than the 65536 of 64 KiB, so a key behind them is missed by a reader
    // that stops after one such block.
    const QByteArray tail(70000, 'x');
    struct Case {
        const char *what;
        QByteArray file;
        // A missing value (nullopt) and an empty one (no bytes) are different results, and the
        // table has both.
        Text value;
    };
    // The getter needs the line feed that ends a line: "ro.product.model=Z" at the very end of the
    // file is not found, although the setter does replace such a line.
    const Case cases[] = {
        {"the very first line", "ro.product.model=X\nro.a=1\n", QByteArray("X")},
        {"a commented line before the live one", "#ro.product.model=A\nro.product.model=B\n",
         QByteArray("B")},
        {"a carriage return stays in the value", "ro.product.model=Box\r\nro.a=1\r\n", QByteArray("Box\r")},
        {"an empty value is a value", "ro.product.model=\n", QByteArray("")},
        {"the last line without a line feed", "ro.a=1\nro.product.model=Z", std::nullopt},
        {"only a commented line", "#ro.product.model=A\n", std::nullopt},
        {"no such key", "ro.a=1\n", std::nullopt},
        {"past a zero byte and 64 KiB", "ro.a=\0\n" + tail + "\nro.product.model=far\n", QByteArray("far")},
    };
    for (const Case &c : cases) {
        buildProp(c.file);
        EXPECT_EQ(getProductModel(), c.value) << c.what;
        // The answers are 1 and 2, so the result cannot be tested as a truth value. An empty value
        // counts as present.
        EXPECT_EQ(hasProductModel(), c.value ? 1 : 2) << c.what;
    }
    QFile::remove(at("tmp/level2/system/build.prop"));
    EXPECT_EQ(getProductModel(), std::nullopt);
    // A file that cannot be opened gives the same 2 as a missing key; only the log tells the two
    // apart.
    EXPECT_EQ(hasProductModel(), 2);
    EXPECT_TRUE(loggedText().endsWith("[info]:open build.prop failed\n"));
}

TEST_F(TailorixPropsTest, SetBuildPropReplacesOneSpanAndKeepsEveryOtherByte) {
    // The length 3 is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    const QByteArray binary = QByteArray("\0\xff\r", 3) + QByteArray(70000, 'y') + "\n";
    struct Case {
        const char *what;
        QByteArray before;
        QByteArray key;
        QByteArray value;
        // Decides what happens to a missing key: true adds a line at the end of the file, false
        // leaves the file alone.
        bool append;
        QByteArray after;
    };
    // The span replaced runs from the end of the key to the line feed, or to the end of the file,
    // and no line feed is added there. Appending does add one where needed: "a=1" becomes "a=1\n"
    // before the new line follows, since the key would otherwise join the old value.
    const Case cases[] = {
        {"first line", "ro.product.model=X\nro.b=1\n", "ro.product.model=", "TV", false,
         "ro.product.model=TV\nro.b=1\n"},
        {"commented line untouched, CR LF value replaced up to the line feed",
         "#ro.product.model=A\r\nro.product.model=Box\r\nx=1\r\n", "ro.product.model=", "TV", false,
         "#ro.product.model=A\r\nro.product.model=TV\nx=1\r\n"},
        {"last line without a line feed", "a=1\nro.product.model=Z", "ro.product.model=", "TV", false,
         "a=1\nro.product.model=TV"},
        {"missing, not appended", "a=1\n", "ro.product.model=", "TV", false, "a=1\n"},
        {"missing, appended", "a=1\n", "persist.sys.timezone=", "Asia/Shanghai", true,
         "a=1\npersist.sys.timezone=Asia/Shanghai\n"},
        {"an empty value is not appended", "a=1\n", "persist.sys.timezone=", "", true, "a=1\n"},
        {"appended after a last line without its line feed", "a=1", "persist.sys.timezone=", "UTC", true,
         "a=1\npersist.sys.timezone=UTC\n"},
        {"bytes after a zero byte and past 64 KiB stay", "ro.product.model=A\n" + binary,
         "ro.product.model=", "B", false, "ro.product.model=B\n" + binary},
        {"a key past 64 KiB is found", binary + "ro.product.model=A\r\n", "ro.product.model=", "B", false,
         binary + "ro.product.model=B\n"},
    };
    for (const Case &c : cases) {
        buildProp(c.before);
        // 0 is returned even where nothing was changed, so it does not prove that the value is now
        // in the file.
        EXPECT_EQ(setBuildProp(c.key, c.value, c.append), 0) << c.what;
        EXPECT_EQ(buildProp(), c.after) << c.what;
    }
    // The rewritten file keeps its permissions, and no temporary file stays.
    const QByteArray file = QFile::encodeName(at("tmp/level2/system/build.prop"));
    // 0640 is set on purpose as an unusual mode: a new file put in place of the old one would lose
    // it unless the mode is carried over.
    ASSERT_EQ(::chmod(file.constData(), 0640), 0);
    EXPECT_EQ(setProductModel("again"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(file.constData(), &st), 0);
    // The mask drops the file type bits, which st_mode holds next to the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(at("tmp/level2/system")).entryList(QDir::Files | QDir::Hidden), QStringList{"build.prop"});
}

TEST_F(TailorixPropsTest, SetBuildPropFailures) {
    buildProp("");
    // An empty file counts as a failed read, so even the time zone, which is appended when
    // missing, is not written.
    EXPECT_EQ(setTimeZone("UTC"), -1);
    EXPECT_EQ(buildProp(), "");
    EXPECT_TRUE(loggedText().endsWith("[info]:read build.prop failed\n"));

    QFile::remove(at("tmp/level2/system/build.prop"));
    EXPECT_EQ(setTimeZone("UTC"), -1);
    // The setter does not create a property file, not even for the key that it would append.
    EXPECT_FALSE(exists("tmp/level2/system/build.prop"));
    EXPECT_TRUE(loggedText().endsWith("[info]:open build.prop failed\n"));
}

// Read-only stays read-only for whoever runs the tool, root included.
TEST_F(TailorixPropsTest, ReadOnlyFilesAreNotReplaced) {
    buildProp("ro.product.model=A\n");
    resources("SettingsProvider", "integers.xml", "<integer name=\"def_screen_brightness\">9</integer>\n");
    const QString values = "tmp/level2/apk/SettingsProvider/res/values/integers.xml";
    const QByteArray resourcesBefore = read(values);
    for (const QString &f : {QString("tmp/level2/system/build.prop"), values}) {
        // The system lets root write in spite of mode 0444, and replacing a file by renaming asks
        // only for rights on its folder. The refusal therefore has to come from the tool's own
        // look at the mode.
        ASSERT_EQ(::chmod(QFile::encodeName(at(f)).constData(), 0444), 0);
    }
    EXPECT_EQ(setProductModel("B"), -1);
    // Only a failure is asked for here, not a certain code.
    EXPECT_NE(setScreenBrightness(99), 0);
    EXPECT_EQ(buildProp(), "ro.product.model=A\n");
    EXPECT_EQ(read(values), resourcesBefore);
    EXPECT_EQ(QDir(at("tmp/level2/system")).entryList(QDir::Files | QDir::Hidden), QStringList{"build.prop"});
}

// Links in an image's tree may point anywhere on the host: neither the file
// nor a folder above it may lead the tool out of the work tree.
TEST_F(TailorixPropsTest, LinksOutOfTheWorkTreeAreNeitherReadNorWritten) {
    // This folder lies beside tmp in the tool folder, so it is outside the work tree but still
    // removed with the case's other files.
    write("outside/build.prop", "ro.product.model=host\n");
    QFile::remove(at("tmp/level2/system/build.prop"));
    // First the file itself is a link, while its folder is a real one.
    ASSERT_TRUE(QFile::link(at("outside/build.prop"), at("tmp/level2/system/build.prop")));
    EXPECT_EQ(getProductModel(), std::nullopt);
    EXPECT_EQ(setProductModel("TV"), -1);
    EXPECT_EQ(read("outside/build.prop"), "ro.product.model=host\n");

    // Removing the folder deletes the link inside it, not the file that the link points to. Then
    // the folder itself becomes a link, so build.prop is an ordinary file behind it and a look at
    // the last path part alone would miss that.
    ASSERT_TRUE(QDir(at("tmp/level2/system")).removeRecursively());
    ASSERT_TRUE(QFile::link(at("outside"), at("tmp/level2/system")));
    // The time zone is the key that gets appended, so a write that came through would be visible
    // in the outside file.
    EXPECT_EQ(setTimeZone("UTC"), -1);
    EXPECT_EQ(read("outside/build.prop"), "ro.product.model=host\n");

    // The same for the decoded applications' files.
    write("outside/values/integers.xml", "<resources><integer name=\"a\">1</integer></resources>");
    mkdirs("tmp/level2/apk/App/res");
    // Here the link is two levels below the application's folder, at res/values.
    ASSERT_TRUE(QFile::link(at("outside/values"), at("tmp/level2/apk/App/res/values")));
    EXPECT_EQ(getResValue("App", ResInteger, "a"), std::nullopt);
    EXPECT_EQ(setResValue("App", ResInteger, "a", "2"), -1);
    // Nor does an application name that climbs out.
    write("outside/res/values/integers.xml", "<resources><integer name=\"a\">1</integer></resources>");
    // From tmp/level2/apk three steps up lead to the tool folder, so the name ends at
    // outside/res/values/integers.xml. No link is involved; the file written just before exists,
    // so nullopt is a refusal and not a missing file.
    EXPECT_EQ(getResValue("../../../outside", ResInteger, "a"), std::nullopt);
    EXPECT_EQ(setResValue("../../../outside", ResInteger, "a", "2"), -1);
    EXPECT_EQ(read("outside/values/integers.xml"), "<resources><integer name=\"a\">1</integer></resources>");
    EXPECT_EQ(read("outside/res/values/integers.xml"),
              "<resources><integer name=\"a\">1</integer></resources>");

    // A link that stays inside the tree is followed.
    QFile::remove(at("tmp/level2/system"));
    write("tmp/level2/real/build.prop", "ro.product.model=A\n");
    ASSERT_TRUE(QFile::link(at("tmp/level2/real"), at("tmp/level2/system")));
    EXPECT_EQ(setProductModel("B"), 0);
    // The write arrives in the real folder, because the target is still below tmp/level2. Links as
    // such are not forbidden.
    EXPECT_EQ(read("tmp/level2/real/build.prop"), "ro.product.model=B\n");
}

TEST_F(TailorixPropsTest, BuildPropAccessorsUseTheirKeys) {
    // Each key has a value of its own, so an accessor that used another one's key would return the
    // wrong letter.
    buildProp(
        "ro.build.version.release=4.4.2\nro.product.model=M\nro.product.manufacturer=F\n"
        "ro.product.device=D\nro.media.partition.label=L\npersist.sys.timezone=Z\n");
    struct Case {
        const char *key;
        Text (*get)();
        // Null where the table has no such function to call, as for the release.
        int (*has)();
        const char *value;
    };
    const Case cases[] = {
        {"ro.build.version.release=", getAndroidVersion, nullptr, "4.4.2"},
        {"ro.product.model=", getProductModel, hasProductModel, "M"},
        {"ro.product.manufacturer=", getManufacturer, hasManufacturer, "F"},
        {"ro.product.device=", getProductDevice, hasProductDevice, "D"},
        {"ro.media.partition.label=", getMediaLabel, hasMediaLabel, "L"},
        {"persist.sys.timezone=", getTimeZone, hasTimeZone, "Z"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.get(), QByteArray(c.value)) << c.key;
        if (c.has) {
            EXPECT_EQ(c.has(), 1) << c.key;
        }
    }
    // Only the time zone is appended when missing.
    buildProp("a=1\n");
    // These four answer 0 although their keys are missing, and the file stays as it was; a caller
    // who needs the value set has to check for the key first.
    EXPECT_EQ(setProductModel("m"), 0);
    EXPECT_EQ(setManufacturer("f"), 0);
    EXPECT_EQ(setProductDevice("d"), 0);
    EXPECT_EQ(setMediaLabel("l"), 0);
    EXPECT_EQ(buildProp(), "a=1\n");
    EXPECT_EQ(setTimeZone("Asia/Shanghai"), 0);
    EXPECT_EQ(buildProp(), "a=1\npersist.sys.timezone=Asia/Shanghai\n");
}

TEST_F(TailorixPropsTest, Locale) {
    struct Case {
        QByteArray file;
        Text locale;
    };
    // The language is required and the region is not: a region alone gives no locale, and a
    // language alone is returned without "_".
    const Case reads[] = {
        {"ro.product.locale.language=zh\nro.product.locale.region=CN\n", QByteArray("zh_CN")},
        {"ro.product.locale.language=zh\n", QByteArray("zh")},
        {"ro.product.locale.region=CN\n", std::nullopt},
    };
    for (const Case &c : reads) {
        buildProp(c.file);
        EXPECT_EQ(getLocale(), c.locale) << c.file.constData();
    }
    buildProp("ro.product.locale.language=zh\nro.product.locale.region=CN\n");
    // The text is split at "_" and the parts go to two separate lines, en to the language and US
    // to the region.
    EXPECT_EQ(setLocale("en_US"), 0);
    EXPECT_EQ(buildProp(), "ro.product.locale.language=en\nro.product.locale.region=US\n");
    // Without "_" the text is the language; the region is not touched.
    EXPECT_EQ(setLocale("fr"), 0);
    EXPECT_EQ(buildProp(), "ro.product.locale.language=fr\nro.product.locale.region=US\n");
    // Parts are never cut.
    const QByteArray longRegion(40, 'R');
    // Both parts have to come back at full length: a fixed buffer shorter than the 40 letters
    // would show here.
    EXPECT_EQ(setLocale("de_" + longRegion), 0);
    EXPECT_EQ(getLocale(), "de_" + longRegion);
}

TEST_F(TailorixPropsTest, ResourceKindsSelectFileAndElement) {
    struct Case {
        int kind;
        const char *file;
        const char *element;
    };
    const Case cases[] = {{ResInteger, "integers.xml", "integer"},
                          {ResString, "strings.xml", "string"},
                          {ResFraction, "fractions.xml", "fraction"},
                          {ResBool, "bools.xml", "bool"},
                          {ResStringArray, "arrays.xml", "string-array"}};
    for (const Case &c : cases) {
        // Another kind's element of the same name comes first and is skipped.
        const QByteArray other = c.kind == ResBool ? "integer" : "bool";
        // The text of the wanted element is the name of its file, so the value read confirms both
        // the file and the element chosen.
        resources("App", c.file,
                  "<" + other + " name=\"k\">wrong</" + other + ">\n<" + c.element + " name=\"k\">" + c.file +
                      "</" + c.element + ">\n");
        EXPECT_EQ(getResValue("App", c.kind, "k"), QByteArray(c.file)) << c.file;
        EXPECT_EQ(setResValue("App", c.kind, "k", "new"), 0) << c.file;
        EXPECT_EQ(getResValue("App", c.kind, "k"), QByteArray("new")) << c.file;
    }
    // Numbers on either side of the known kinds are refused, not mapped to a file.
    EXPECT_EQ(getResValue("App", 5, "k"), std::nullopt);
    EXPECT_EQ(setResValue("App", -1, "k", "v"), -1);
}

TEST_F(TailorixPropsTest, GetResValueCases) {
    struct Case {
        const char *what;
        QByteArray body;
        Text value;
    };
    // The value is the element's first child, and only if that is text. An element with no child
    // or with a tag first therefore gives nullopt, not an empty value as build.prop would.
    const Case cases[] = {
        {"the first element of that name", "<string name=\"a\">1</string><string name=\"a\">2</string>",
         QByteArray("1")},
        {"names are compared exactly", "<string name=\"A\">1</string>", std::nullopt},
        {"an element without the attribute", "<string>1</string><string name=\"a\">2</string>",
         QByteArray("2")},
        {"an element without text", "<string name=\"a\"/>", std::nullopt},
        {"an element whose first child is no text", "<string name=\"a\"><b>x</b></string>", std::nullopt},
        {"entities decoded", "<string name=\"a\">x &amp; y</string>", QByteArray("x & y")},
    };
    for (const Case &c : cases) {
        resources("App", "strings.xml", c.body);
        EXPECT_EQ(getResValue("App", ResString, "a"), c.value) << c.what;
    }
}

TEST_F(TailorixPropsTest, ResourceFailuresLeaveTheFileAsItWas) {
    struct Case {
        const char *what;
        QByteArray file;  // empty: no file
        // -1 means that the file could not be loaded, -2 that the root or the kind of element is
        // missing, and -3 that no element has the name.
        int rc;
        const char *setLog;
        // Null where the getter's log is not checked. The texts differ between getter and setter
        // in a trailing space, which counts because the line feed follows it in the comparison.
        const char *getLog;
    };
    // 300000 letters become 100000 opening tags, none of them closed. Loading has to end in an
    // ordinary error at this depth, not in a crash of a parser that calls itself for each level.
    const QByteArray deep = QByteArray("<resources>") + QByteArray(100000 * 3, 'x').replace("xxx", "<a>");
    const Case cases[] = {
        {"no file", "", -1, "xml file is not exists!", "xml file is not exists!"},
        {"does not parse", "<resources><integer name=\"a\">1</resources", -1, "load xml file failed!",
         "load xml file failed!"},
        {"nesting beyond any settings file", deep, -1, "load xml file failed!", "load xml file failed!"},
        {"no element of the kind", "<resources><string name=\"a\">1</string></resources>", -2,
         "XmlElement is null!", "XmlElement is null! "},
        {"no resources root", "<other><integer name=\"a\">1</integer></other>", -2, "XmlElement is null!",
         "XmlElement is null! "},
        {"no element of that name", "<resources><integer name=\"b\">1</integer></resources>", -3,
         "Unable to set item a=7 ", nullptr},
    };
    const QString path = "tmp/level2/apk/SettingsProvider/res/values/integers.xml";
    for (const Case &c : cases) {
        // Clears what the last case left, so that the first row really has no file.
        QFile::remove(at(path));
        if (!c.file.isEmpty()) {
            write(path, c.file);
        }
        EXPECT_EQ(setResValue("SettingsProvider", ResInteger, "a", "7"), c.rc) << c.what;
        EXPECT_TRUE(loggedText().endsWith(QByteArray("[info]:") + c.setLog + "\n")) << c.what;
        EXPECT_EQ(read(path), c.file) << c.what;
        // read() gives no bytes for a missing file as well as an empty one, so this separate check
        // shows that the setter created nothing.
        EXPECT_EQ(exists(path), !c.file.isEmpty()) << c.what;
        EXPECT_EQ(getResValue("SettingsProvider", ResInteger, "a"), std::nullopt) << c.what;
        if (c.getLog) {
            EXPECT_TRUE(loggedText().endsWith(QByteArray("[info]:") + c.getLog + "\n")) << c.what;
        }
    }
}

TEST_F(TailorixPropsTest, SetResValueReplacesTheElementsChildren) {
    // The element has three children: the text 60000, an empty tag and the text "tail". The getter
    // looks at the first only, and the setter has to replace all three.
    resources("SettingsProvider", "integers.xml",
              "<!-- kept -->\n<integer name=\"def_screen_off_timeout\">60000<b/>tail</integer>\n"
              "<integer name=\"def_screen_brightness\">102</integer>\n");
    EXPECT_EQ(getScreenOffTimeout(), 60000u);
    EXPECT_EQ(setScreenOffTimeout(300000), 0);
    EXPECT_EQ(getScreenOffTimeout(), 300000u);
    EXPECT_EQ(getScreenBrightness(), 102);
    const QByteArray file = read("tmp/level2/apk/SettingsProvider/res/values/integers.xml");
    // With only the first text replaced, the getter would be content but the element would still
    // hold the tag and "tail".
    EXPECT_TRUE(file.contains("<integer name=\"def_screen_off_timeout\">300000</integer>"))
        << file.constData();
    EXPECT_TRUE(file.contains("<!-- kept -->"));
    EXPECT_FALSE(file.contains("tail"));
}

TEST_F(TailorixPropsTest, ResourceAccessorsUseTheirNames) {
    resources("SettingsProvider", "strings.xml",
              "<string name=\"config_defaultIME\">ime</string><string name=\"def_time_12_24\">24</string>");
    resources("Browser", "strings.xml", "<string name=\"homepage_base\">http://h/</string>");
    EXPECT_EQ(getDefaultIME(), QByteArray("ime"));
    EXPECT_EQ(getTimeFormat(), QByteArray("24"));
    EXPECT_EQ(hasTimeFormat(), 1);
    EXPECT_EQ(getHomePage(), QByteArray("http://h/"));
    EXPECT_EQ(setDefaultIME("other"), 0);
    EXPECT_EQ(setTimeFormat("12"), 0);
    EXPECT_EQ(setHomePage("http://x/"), 0);
    EXPECT_EQ(getDefaultIME(), QByteArray("other"));
    EXPECT_EQ(getTimeFormat(), QByteArray("12"));
    EXPECT_EQ(getHomePage(), QByteArray("http://x/"));

    resources("SettingsProvider", "strings.xml", "<string name=\"def_time_12_24\"></string>");
    // An element with no text counts as missing, unlike an empty value in build.prop.
    EXPECT_EQ(hasTimeFormat(), 2);
    // Missing numbers read as the pages expect them.
    resources("SettingsProvider", "integers.xml", "<integer name=\"x\">1</integer>");
    // The file exists but lacks both names. The time-out then reads as 0 and the brightness as -1,
    // so a caller has to know the mark of each.
    EXPECT_EQ(getScreenOffTimeout(), 0u);
    EXPECT_EQ(getScreenBrightness(), -1);
}

TEST_F(TailorixPropsTest, FontScale) {
    struct Case {
        const char *value;
        int index;
    };
    // The steps are at 100, 115 and 130 percent: 114 still gives 1, 115 gives 2, 129 stays at 2,
    // and 200 is held at 3. A percent sign is required and a negative number refused, but a lone
    // "%" counts as zero.
    const Case cases[] = {{"130%", 3}, {"200%", 3}, {"129%", 2}, {"120%", 2}, {"115%", 2},
                          {"100%", 1}, {"114%", 1}, {"99%", 0},  {"85%", 0},  {"0%", 0},
                          {"1.0", -1}, {"-5%", -1}, {"%", 0}};
    for (const Case &c : cases) {
        resources("SettingsProvider", "fractions.xml",
                  QByteArray("<fraction name=\"def_font_scale\">") + c.value + "</fraction>");
        EXPECT_EQ(getFontScale(), c.index) << c.value;
        // Presence is judged by the text alone, so "1.0" and "-5%" are present although they have
        // no index.
        EXPECT_EQ(hasFontScale(), 1) << c.value;
    }
    // The last row succeeds and logs nothing, so this line is still the one written for "-5%".
    EXPECT_TRUE(loggedText().endsWith("[info]:Unable to get font size !\n"));

    resources("SettingsProvider", "fractions.xml", "<fraction name=\"def_font_scale\"/>");
    EXPECT_EQ(getFontScale(), -1);
    EXPECT_EQ(hasFontScale(), 2);

    const char *written[] = {"85%", "100%", "115%", "130%", "100%", "100%"};
    // The indexes 0 to 3 have a percentage each; 7 and -1 are outside and write the 100% of index
    // 1.
    const int indexes[] = {0, 1, 2, 3, 7, -1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(setFontScale(indexes[i]), 0);
        EXPECT_EQ(getResValue("SettingsProvider", ResFraction, "def_font_scale"), QByteArray(written[i]))
            << indexes[i];
    }
    int index = 9;
    EXPECT_FALSE(fontScaleIndex(std::nullopt, index));
    EXPECT_FALSE(fontScaleIndex(QByteArray(""), index));
    // On failure the output keeps its 9, so a caller can set a default before the call.
    EXPECT_EQ(index, 9);
}

TEST(TailorixVersionTest, StringToVersion) {
    struct Case {
        const char *text;
        bool ok;
        int major, minor, micro;
        const char *shown;
    };
    // Text without a dot, such as "5", is refused. Otherwise each of the first three parts is read
    // as a number, with 0 for one that is missing or not numeric: "4.4.4_r1" gives 4.4.0. A
    // carriage return after the 2 does no harm, and a fourth part is dropped.
    const Case cases[] = {
        {"5", false, 1, 2, 3, "1.2.3"},         {"4.2.2", true, 4, 2, 2, "4.2.2"},
        {"abc.def", true, 0, 0, 0, "0.0.0"},    {"4.4.4_r1", true, 4, 4, 0, "4.4.0"},
        {"4.4", true, 4, 4, 0, "4.4.0"},        {"7.1.2", true, 7, 1, 2, "7.1.2"},
        {"10.0.0.1", true, 10, 0, 0, "10.0.0"}, {"", false, 1, 2, 3, "1.2.3"},
        {"4.4.2\r", true, 4, 4, 2, "4.4.2"},
    };
    for (const Case &c : cases) {
        // Starting from 1.2.3 shows that a refused text leaves all the fields alone, where zeros
        // could not be told from a reset.
        VersionNumber v(1, 2, 3);
        EXPECT_EQ(stringToVersion(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.micro, c.micro) << c.text;
        EXPECT_EQ(v.text, c.shown) << c.text;
    }
}

TEST(TailorixVersionTest, VersionNumber) {
    VersionNumber v;
    // A default version has no text, so it is distinguishable from a real 0.0.0, whose text is
    // "0.0.0".
    EXPECT_EQ(v.text, "");
    v = VersionNumber(4, 4, 2);
    EXPECT_EQ(v.text, "4.4.2");
    struct Case {
        VersionNumber a, b;
        bool atLeast;
    };
    // Parts are compared from the left and the first difference decides: 4.2.9 is below 4.3.0 in
    // spite of its larger last part, and 5.0.0 is above 4.9.9.
    const Case cases[] = {
        {{4, 4, 2}, {4, 3, 0}, true}, {{4, 3, 0}, {4, 3, 0}, true},  {{4, 2, 9}, {4, 3, 0}, false},
        {{5, 0, 0}, {4, 9, 9}, true}, {{3, 9, 9}, {4, 0, 0}, false}, {{6, 0, 0}, {6, 0, 1}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a >= c.b, c.atLeast) << c.a.text.toStdString() << " >= " << c.b.text.toStdString();
    }
    v.clear();
    EXPECT_EQ(v.major + v.minor + v.micro, 0);
    EXPECT_TRUE(v.text.isEmpty());
}

TEST(TailorixTextTest, IsUtf8Text) {
    struct Case {
        const char *what;
        QByteArray bytes;
        int length;
        bool utf8;
    };
    const QByteArray chinese = QString::fromUtf8("\u767e\u5ea6\u4e00\u4e0b").toUtf8();
    // The answer is true only if a complete multi-byte sequence was found, so plain ASCII gives
    // false although it is valid UTF-8. 0xE9 would need two continuation bytes and meets zeros.
    // Leads with four or five continuation bytes are accepted, which is wider than the standard
    // allows.
    const Case cases[] = {
        {"an ASCII name in a 128-byte buffer", "Google", 128, false},
        {"a Chinese name in UTF-8", chinese, 128, true},
        {"a lone Latin-1 0xE9 followed by zeros", "\xe9", 128, false},
        {"a two-byte character", "caf\xc3\xa9", 5, true},
        {"a sequence cut by the length", "\xe4\xb8", 2, false},
        {"a continuation byte as lead", "\x80", 1, false},
        {"a five-continuation lead", "\xfc\x80\x80\x80\x80\x80", 6, true},
        {"a four-continuation 0xFE", "\xfe\x80\x80\x80\x80", 5, true},
        {"length 0", "\xc3\xa9", 0, false},
    };
    for (const Case &c : cases) {
        QByteArray buffer = c.bytes;
        // The function is told the size of the buffer, not of the text, so the rest is filled with
        // zeros. Where the length is the shorter one, nothing is added.
        buffer.append(std::max(0, c.length - buffer.size()), '\0');
        EXPECT_EQ(isUtf8Text(buffer.constData(), c.length), c.utf8) << c.what;
    }
}

TEST(TailorixTextTest, UnicodeToUtf8) {
    // The four characters need one, two, three and four bytes in UTF-8. The last is a surrogate
    // pair in UTF-16, so its two units have to be joined before encoding.
    const QString text = QString::fromUtf8("a\u00e9\u767e\U0001F600");
    EXPECT_EQ(unicodeToUtf8(reinterpret_cast<const WCHAR *>(text.utf16())), text.toUtf8());
    // The fixed bytes do not rely on Qt's conversion: 61, c3a9, e799be and f09f9880. Encoding each
    // half of the pair by itself would give six bytes at the end, not four.
    EXPECT_EQ(unicodeToUtf8(reinterpret_cast<const WCHAR *>(text.utf16())).toHex(), "61c3a9e799bef09f9880");
}

}  // namespace
