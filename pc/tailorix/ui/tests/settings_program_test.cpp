// Settings export, import and device settings in the real program, driven by
// a script and answers over a laid-out work tree, under the X server of
// xvfb-run when there is one. Archives are read with unzip, databases with
// sqlite3, the bookmark list with xmllint.
#include <QImage>

#include "program_fixture.h"
#include "settings_fixture.h"
#include "tool_fixture.h"

using namespace tailorix_test;

namespace {

// The title has an apostrophe to exercise quoting in the database. The address is written with
// "&amp;" because bookmarksFile() puts texts into the XML unescaped.
const QList<TreeBookmark> kBookmarks{{"Bob's page", "http://bob.example/?a=1&amp;b=2"},
                                     {"Two", "http://two.example/"}};

class SettingsProgramTest : public WindowProgram<ToolFolder> {
protected:
    void SetUp() override {
        WindowProgram::SetUp();
        ASSERT_TRUE(layOutWorkTree(root(), kBookmarks));
        ASSERT_TRUE(writeStubAdb(root()));
    }

    // One run of the program; `lines` follow the start of the work tree.
    DriverRun runFlow(const QByteArray &answers, const QByteArray &lines,
                      const std::map<QString, QString> &extra = {}) {
        // The old answers log is deleted, so answered() shows the boxes of the latest run only.
        // "quit" is appended directly to `lines`, which must therefore end with a line break.
        QFile::remove(at("answers.log"));
        return runWindow(answers, "call initApkInfo\ninvoke handleDefaultValue\n" + lines + "quit\n", extra);
    }
    // Exports the groups of `choices` ("1 0 1") into `archive`.
    void exportTo(const QString &choices, const QString &archive) {
        // Answers are used up in the order the program asks: an export asks for the groups first
        // and then for the target file.
        const DriverRun r = runFlow("choices " + choices.toUtf8() + "\n" + at(archive).toUtf8() + "\n",
                                    "invoke handlExtractSetting\n");
        // A fatal check leaves only this helper; the calling test is marked as failed but goes on.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_TRUE(answered().endsWith("Success | Export Setting success! | Ok\n"))
            << answered().toStdString();
    }
    DriverRun importFrom(const QString &archive, const QString &choices) {
        // An import asks the other way round, first for the archive and then for the groups.
        return runFlow(at(archive).toUtf8() + "\nchoices " + choices.toUtf8() + "\n",
                       "invoke handlImportSetting\n");
    }
    QString answered() const { return QString::fromUtf8(read("answers.log")); }
    QStringList archiveNames(const QString &archive) {
        const ShellRun r = shell("unzip -Z1 '" + at(archive) + "'", root());
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QStringList names = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        // Sorted so that comparisons do not depend on the order in which the archiver stored the
        // entries.
        names.sort();
        return names;
    }
    // A zip of our own making: (entry name, contents, symbolic link).
    void makeZip(const QString &archive, const QList<std::tuple<QString, QString, bool>> &entries) {
        // The archive is written by Python because zipfile stores entry names as given, including
        // "../" and absolute ones. Names and sources stand in single-quoted Python texts, so they
        // must hold no apostrophe or backslash.
        QString py = "import zipfile\nz = zipfile.ZipFile('" + at(archive) + "', 'w')\n";
        for (const auto &[name, source, link] : entries) {
            py += "i = zipfile.ZipInfo('" + name + "')\n";
            if (link) {
                // With the creating system set to Unix, the upper 16 bits of the attributes are a
                // file mode, here that of a symbolic link. The entry's contents are then the
                // link's target, so `source` is used as plain text and not as a file to read.
                py += "i.create_system = 3\ni.external_attr = 0o120777 << 16\nz.writestr(i, '" + source +
                      "')\n";
            } else {
                py += "z.writestr(i, open('" + at(source) + "', 'rb').read())\n";
            }
        }
        write("zip.py", py.toUtf8() + "z.close()\n");
        ASSERT_EQ(shell("/usr/bin/python3 zip.py", root()).exitCode, 0);
    }
};

TEST_F(SettingsProgramTest, ExportOfAllThreeGroupsPutsTheDatabasesAtTheArchiveTop) {
    exportTo("1 1 1", "out.zip");
    // The archiver is given paths below tmp/Setting, yet the entries must carry bare file names,
    // since the import looks for the databases directly in its settings folder.
    EXPECT_EQ(archiveNames("out.zip"),
              QStringList({"DefaultSetting.db", "PartitionSetting.db", "ProductInfoSetting.db"}));
    mkdirs("x");
    ASSERT_EQ(shell("cd x && unzip -q ../out.zip", root()).exitCode, 0);
    const ShellRun rows = shell("sqlite3 x/DefaultSetting.db 'select name from system order by ID'", root());
    EXPECT_EQ(rows.out,
              "ScreenOffTimeout\nScreenBrightness\nFontSize\nTimeFormat\nTimeZone\nLanguage\n"
              "DefaultInputMethod\nHomePage\n");
    EXPECT_TRUE(logText().contains("[info]:Extract Settings to " + at("out.zip").toUtf8() + "\n"));
}

// One archiver behaviour and whether the export may report success.
struct ExportCase {
    const char *name;
    const char *choices;
    const char *sevenZip;  // the tool's 7z.exe replaced by this script; empty keeps it
    bool success;
    const char *waitScale = "1";  // shortens the archiver's wait, for the one that never ends
};

class ExportArchiveTest : public SettingsProgramTest, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportArchiveTest, SuccessOnlyWithTheArchiveInPlace) {
    const ExportCase &c = GetParam();
    if (*c.sevenZip) {
        write("7z.exe", c.sevenZip);
        ::chmod(QFile::encodeName(at("7z.exe")).constData(), 0755);
    }
    const DriverRun r = runFlow("choices " + QByteArray(c.choices) + "\n" + at("out.zip").toUtf8() + "\n",
                                "invoke handlExtractSetting\n", {{"TAILORIX_TEST_WAIT_SCALE", c.waitScale}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString a = answered();
    EXPECT_TRUE(a.startsWith("Select export Setting option | choices | choices ")) << a.toStdString();
    // The logged command must match to the character, with Windows separators and two spaces
    // before the database. Only the chosen group's database is handed to the archiver.
    EXPECT_TRUE(logText().contains("[info]:run 7z.exe a -tzip \"" + at("out.zip").toUtf8() +
                                   "\"   .\\tmp\\Setting\\PartitionSetting.db\n"))
        << logText().constData();
    if (c.success) {
        EXPECT_TRUE(a.endsWith("Success | Export Setting success! | Ok\n")) << a.toStdString();
        EXPECT_EQ(archiveNames("out.zip"), QStringList{"PartitionSetting.db"});
    } else {
        EXPECT_TRUE(a.endsWith("Fail | Export Setting failed! | Ok\n")) << a.toStdString();
        EXPECT_FALSE(a.contains("Export Setting success!"));
    }
}

// An exit code of 0 is not enough: "archiverWritesNothing" ends well but leaves no archive and
// must be reported as failed. In the last case "exec" replaces the shell with sleep, so ending the
// started process leaves no sleeping child behind.
INSTANTIATE_TEST_SUITE_P(
    Archivers, ExportArchiveTest,
    ::testing::Values(ExportCase{"partitionOnly", "0 0 1", "", true},
                      ExportCase{"archiverFails", "0 0 1", "#!/bin/sh\necho 'E_FAIL' >&2\nexit 2\n", false},
                      ExportCase{"archiverWritesNothing", "0 0 1", "#!/bin/sh\nexit 0\n", false},
                      ExportCase{"archiverNeverEnds", "0 0 1", "#!/bin/sh\nexec sleep 600\n", false, "30"}),
    [](const ::testing::TestParamInfo<ExportCase> &info) { return std::string(info.param.name); });

TEST_F(SettingsProgramTest, ExportWithNoChoiceDoesNothing) {
    // The path in the second answer is never asked for. The run ends after the choice dialog,
    // before the file dialog and before the settings folder is made.
    const DriverRun r =
        runFlow("choices 0 0 0\n" + at("out.zip").toUtf8() + "\n", "invoke handlExtractSetting\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(answered(), "Select export Setting option | choices | choices 0 0 0\n");
    EXPECT_FALSE(exists("tmp/Setting"));
    EXPECT_FALSE(exists("out.zip"));
}

TEST_F(SettingsProgramTest, ImportOfPartitionsIntoAnImageWithoutDdrWritesTheBootloader) {
    exportTo("1 1 1", "out.zip");
    // The export left its databases here. With the folder gone, the import can find them only in
    // the archive.
    ASSERT_TRUE(QDir(at("tmp/Setting")).removeRecursively());
    ASSERT_TRUE(writeBootloader(root(), "tmp/level1/bootloader.PARTITION", {"other:4"}));
    const DriverRun r = importFrom("out.zip", "0 0 1");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The laid-out tree has no DDR image, so the second step shows its box, yet the import goes on
    // to report success because the bootloader was written.
    EXPECT_EQ(answered(),
              "Import Setting File | ./ | " + at("out.zip") +
                  "\nSelect import Setting option | choices | choices 0 0 1\n"
                  "error | modify partion step2 failed! | Ok\nSuccess | Import Setting success! | Ok\n");
    // The table "other:4" is replaced by the exported one, in bytes: 1, 8 and 512 MiB, then the
    // end record.
    EXPECT_EQ(partitionNames(root(), "tmp/level1/bootloader.PARTITION"),
              QStringList({"uboot:1048576", "boot:8388608", "system:536870912", ":18446744073709551615"}));
    EXPECT_TRUE(
        logText().contains("[info]:run 7z.exe x -y -o./tmp/Setting/ \"" + at("out.zip").toUtf8() + "\"\n"));
    EXPECT_FALSE(exists("tmp/.Setting.extract"));
}

TEST_F(SettingsProgramTest, BookmarkTitleWithAnApostropheSurvivesExportAndImport) {
    exportTo("0 1 0", "out.zip");
    // The image gets a different list first, so the original bookmarks can only come back through
    // the archive.
    write("tmp/level2/apk/Browser/res/values/arrays.xml",
          bookmarksFile({{"Other", "http://other.example/"}}));
    const DriverRun r = importFrom("out.zip", "0 1 0");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(answered().endsWith("Success | Import Setting success! | Ok\n")) << answered().toStdString();
    const ShellRun titles = shell(
        "xmllint --xpath '//string-array[@name=\"bookmarks\"]/item/text()' "
        "tmp/level2/apk/Browser/res/values/arrays.xml",
        root());
    // xmllint prints the text in its escaped form, so a single "&amp;" shows that the address was
    // escaped exactly once; escaping it twice would give "&amp;amp;".
    EXPECT_EQ(titles.out, "Bob's page\nhttp://bob.example/?a=1&amp;b=2\nTwo\nhttp://two.example/\n");
}

struct ImportCase {
    const char *name;
    const char *choices;
    const char *boxes;  // what the answers log ends with
};

class ImportArchiveTest : public SettingsProgramTest, public ::testing::WithParamInterface<ImportCase> {
protected:
    // Each case's archive "in.zip" and what "./tmp/Setting" holds before.
    void prepare(const std::string &name) {
        if (name == "onlyDefaultInArchive" || name == "staleProductDatabase") {
            // Both cases import an archive that holds the default group alone. product.zip is kept
            // aside for the case in which an older product database already lies in the settings
            // folder.
            exportTo("1 0 0", "product.zip");
            exportTo("0 1 0", "in.zip");
            if (name == "onlyDefaultInArchive") {
                ASSERT_TRUE(QDir(at("tmp/Setting")).removeRecursively());
            }
        } else if (name == "notAZip") {
            write("in.zip", "plain text, not an archive\n");
        } else if (name == "climbingEntries") {
            exportTo("1 1 1", "out.zip");
            mkdirs("src");
            ASSERT_EQ(shell("cd src && unzip -q ../out.zip", root()).exitCode, 0);
            // Three entries that must not be unpacked as named: one climbs out of the folder, one
            // has an absolute path, and one carries a database's name but is a link pointing
            // outside.
            makeZip("in.zip", {{"../PartitionSetting.db", "src/PartitionSetting.db", false},
                               {"/tmp/ProductInfoSetting.db", "src/ProductInfoSetting.db", false},
                               {"DefaultSetting.db", "../../outside.db", true}});
        } else if (name == "tooFewRows") {
            // A database with the right table but one row instead of eight. The SQL stands in
            // single quotes for the shell, so its texts are in double quotes, which sqlite3 takes
            // as strings where no column has that name.
            ASSERT_EQ(shell("sqlite3 short.db 'create table system(ID integer primary key autoincrement,"
                            "name nvarchar(32),value nvarchar(256));insert into system(name,value) "
                            "values(\"ScreenOffTimeout\",\"15000\")'",
                            root())
                          .exitCode,
                      0);
            makeZip("in.zip", {{"DefaultSetting.db", "short.db", false}});
        }
        // The exports above leave databases behind. Clearing the folder gives each case an empty
        // start, after which the stale case alone gets its product database back.
        QDir(at("tmp/Setting")).removeRecursively();
        if (name == "staleProductDatabase") {
            ASSERT_EQ(shell("mkdir -p tmp/Setting && cd tmp/Setting && unzip -q ../../product.zip", root())
                          .exitCode,
                      0);
        }
    }
};

TEST_P(ImportArchiveTest, MissingOrBadDatabasesStopWithTheirBoxes) {
    const ImportCase &c = GetParam();
    prepare(c.name);
    // Kept so that a refused import can be shown to have changed nothing in the image's
    // properties.
    const QByteArray prop = read("tmp/level2/system/build.prop");
    const DriverRun r = importFrom("in.zip", c.choices);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(answered().endsWith(c.boxes)) << answered().toStdString();
    // endsWith() looks only at the last boxes, so a success box shown earlier in the run has to be
    // ruled out separately.
    if (QByteArray(c.boxes).startsWith("Fail")) {
        EXPECT_FALSE(answered().contains("Import Setting success!"));
    }
    // Nothing of an archive lands outside the settings folder.
    for (const char *stray :
         {"tmp/PartitionSetting.db", "PartitionSetting.db", "tmp/Setting/DefaultSetting.db"}) {
        if (std::string(c.name) == "climbingEntries") {
            EXPECT_FALSE(exists(stray)) << stray;
        }
    }
    EXPECT_FALSE(exists("tmp/.Setting.extract"));
    // The stale case is left out because its import succeeds and may rewrite build.prop.
    if (std::string(c.name) != "staleProductDatabase") {
        EXPECT_EQ(read("tmp/level2/system/build.prop"), prop);
    }
}

// A chosen group needs its database in the settings folder, not necessarily in the archive:
// "staleProductDatabase" succeeds with the file already there. Groups are checked in turn and the
// first missing one ends the run, so "climbingEntries" reports the product group and not the
// partitions.
INSTANTIATE_TEST_SUITE_P(
    Archives, ImportArchiveTest,
    ::testing::Values(
        ImportCase{"onlyDefaultInArchive", "1 1 0", "Fail | the ProductInfo Setting is not exist! | Ok\n"},
        ImportCase{"staleProductDatabase", "1 1 0", "Success | Import Setting success! | Ok\n"},
        ImportCase{"notAZip", "0 0 1", "Fail | the Partition Setting is not exist! | Ok\n"},
        ImportCase{"climbingEntries", "1 0 1", "Fail | the ProductInfo Setting is not exist! | Ok\n"},
        ImportCase{
            "tooFewRows", "0 1 0",
            "Error | Import DefaultSetting failed! | Ok\nFail | Import Default Setting failed! | Ok\n"},
        // No choice set: no box at all after the dialog.
        ImportCase{"notAZip", "0 0 0", "Select import Setting option | choices | choices 0 0 0\n"}),
    [](const ::testing::TestParamInfo<ImportCase> &info) {
        // The index is appended because "notAZip" appears twice and test names must be unique.
        return std::string(info.param.name) + std::to_string(info.index);
    });

TEST_F(SettingsProgramTest, DeviceSettingsFillTheDefaultPage) {
    ASSERT_TRUE(writeDeviceSettings(root(), "insert into system(name,value) values('font_scale','1.15');"));
    write("fixtures/persist.sys.language", "zh");
    write("fixtures/persist.sys.country", "CN");
    // The widgets are enabled before the click, since a disabled button ignores it. The dumps
    // follow the click, so they show the values taken from the device.
    const QByteArray lines =
        "invoke setWidgetEnabled true\nindex tabWidget 1\nclick ExtractDeviceSettingButton\n"
        "dump comboBox_FontSize\ndump comboBox_Language\nscreenshot device.png\n";
    DriverRun r = runFlow("", lines);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList dumps = r.out.split('\n', Qt::SkipEmptyParts).filter("currentIndex");
    // Stops before the list is indexed. Each dumped box gives one line with "currentIndex", in
    // script order: font size, then language.
    ASSERT_EQ(dumps.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(dumps[0].contains("\"currentIndex\":2")) << dumps[0].toStdString();
    EXPECT_TRUE(dumps[1].contains("(zh_CN)\"")) << dumps[1].toStdString();
    EXPECT_EQ(QImage(at("device.png")).size(), QSize(1044, 703));
    // Only the connection message is ruled out. The fixtures hold a single setting and no browser
    // files, so other items may still show their own boxes.
    EXPECT_FALSE(answered().contains("Cannot connect device"));

    r = runFlow("", lines, {{"STUB_ADB_MODE", "fail"}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The second run starts with a fresh answers log, so this one box is all it may show.
    EXPECT_EQ(answered(),
              "Error | Cannot connect device,Please check your Tabel device usb_debug configration! | Ok\n");
}

}  // namespace
