// The tool folder and tailorix-backend as a user runs them: a fresh copy of
// the folder per case, the driver started by path from elsewhere.
#include <QRegularExpression>

#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

// The empty subclass gives these cases a suite name of their own and keeps the helpers of
// ToolFolder.
class TailorixDriverTest : public ToolFolder {};

// This goes in front of the driver's command line: faketime takes a start time and then the
// program to run.
const QStringList kFaketime14h20{"faketime", "2024-03-05 14:20:00"};

TEST_F(TailorixDriverTest, LogUnderAFakeClockCleansMonthsAndAppendsWithinTheHour) {
    // With the clock in March 2024 the previous month's folder stays. The January folder and
    // "old", which is not named after a month, are removed by the first write.
    mkdirs("log/2024.01");
    mkdirs("log/2024.02");
    write("log/old/stale.txt", "x");
    auto r = run({"log", "hello"}, {}, kFaketime14h20);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QDir(at("log")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{"2024.02", "2024.03"}));
    // The path is built from month, day and hour, so everything written between 14:00 and 14:59
    // shares one file.
    const QByteArray first = read("log/2024.03/2024-03-05 14.txt");
    EXPECT_TRUE(first.startsWith("[2024.03.05 14:20")) << first.constData();
    EXPECT_TRUE(first.endsWith("][info]:hello\n")) << first.constData();

    // 14:58 falls into the same hour as 14:20, so the text must be appended: the file still starts
    // with all it held before.
    r = run({"log", "again"}, {}, {"faketime", "2024-03-05 14:58:00"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray both = read("log/2024.03/2024-03-05 14.txt");
    EXPECT_TRUE(both.startsWith(first));
    EXPECT_TRUE(both.endsWith("][info]:again\n"));
}

TEST_F(TailorixDriverTest, LogLevelAboveErrorAndWithoutHeader) {
    // With level 3 the line keeps its time stamp but has no [info] tag.
    ASSERT_EQ(run({"log", "X", "--level", "3"}, {}, kFaketime14h20).exitCode, 0);
    ASSERT_EQ(run({"log", "Y", "--no-header"}, {}, kFaketime14h20).exitCode, 0);
    // The fake clock runs on from its start: the seconds depend on the host's load.
    const QString text = QString::fromLatin1(read("log/2024.03/2024-03-05 14.txt"));
    // The pattern accepts 14:20 to 14:29, which leaves a slow host almost ten minutes.
    EXPECT_TRUE(QRegularExpression("^\\[2024\\.03\\.05 14:2\\d:\\d\\d\\]X\nY$").match(text).hasMatch())
        << text.toStdString();
}

TEST_F(TailorixDriverTest, CallsPrintOneLineEachAndShareTheProcess) {
    // The file is asked for below as .\TMP\level1\system.partition. The answer must have forward
    // slashes and the case of the names on disk.
    write("tmp/level1/system.PARTITION", "x");
    // The existing line ends in CR LF, and the appended item must come after it with the same
    // ending.
    write("tmp/level1/image.cfg", "old\r\n");
    write("k/boot.UIMAGE", "x");
    write("k/ramdisk.img", "x");
    // Each "--" starts a new call, and the eight calls give eight lines in the same order. A call
    // without a result prints null, and so does resolvePath for a path that leaves the folder. The
    // fields of WallpaperPaths are printed sorted by key, not in argument order.
    const auto r = run({"call",
                        "resolvePath",
                        ".\\TMP\\level1\\system.partition",  //
                        "--",
                        "appendImageCfgItem",
                        "logo.img",
                        "PARTITION",
                        "logo",  //
                        "--",
                        "findKernelAndRamdisk",
                        "k",  //
                        "--",
                        "dirContainsFile",
                        "tmp",
                        "Level1",  //
                        "--",
                        "Logger::write",
                        "from one call",
                        "--",
                        "Logger::close",  //
                        "--",
                        "WallpaperPaths",
                        "a.jpg",
                        "w/",
                        "arrays.xml",  //
                        "--",
                        "resolvePath",
                        "..\\escape"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out,
              "\"tmp/level1/system.PARTITION\"\n"
              "null\n"
              "true \"boot.UIMAGE\" \"ramdisk.img\"\n"
              "false\n"
              "null\n"
              "true\n"
              "{\"arraysFile\":\"arrays.xml\",\"defaultWallpaper\":\"a.jpg\",\"wallpaperFolder\":\"w/\"}\n"
              "null\n");
    EXPECT_EQ(read("tmp/level1/image.cfg"),
              "old\r\nfile=\"logo.img\"  main_type=\"PARTITION\"  sub_type=\"logo\"\r\n");
    // Logger::write and Logger::close are separate calls, so the line reaches the file only if
    // both work on the same logger in one process.
    EXPECT_TRUE(logText().endsWith("[info]:from one call\n"));
}

TEST_F(TailorixDriverTest, ConfigItemFromTheToolsResFolder) {
    // Two items share the name, and the first has an empty value. The lookup ignores case and must
    // answer with zh_CN from the second.
    write("res/ConfigItem.xml",
          "<?xml version=\"1.0\"?>\n<Configuration>\n"
          "<Item><ItemName>UILanguage</ItemName><ItemValue></ItemValue></Item>\n"
          "<Item><ItemName>UILanguage</ItemName><ItemValue>zh_CN</ItemValue></Item>\n"
          "</Configuration>\n");
    auto r = run({"call", "getConfigItemValue", "UILANGUAGE"});
    EXPECT_EQ(r.out, "\"zh_CN\"\n");
    // With the file out of the way the answer is an empty string, not null, and the log names the
    // path that was tried.
    QFile::rename(at("res/ConfigItem.xml"), at("ConfigItem.xml.away"));
    r = run({"call", "getConfigItemValue", "UILANGUAGE"});
    EXPECT_EQ(r.out, "\"\"\n");
    EXPECT_TRUE(logText().endsWith("[info]:Unable to find ./res/ConfigItem.xml!\n"));
}

TEST_F(TailorixDriverTest, DeleteDirectoryTakesANameThatLooksLikeACommand) {
    // Pasted between double quotes into a shell command, this name would close the quote and run
    // touch. The file PWNED would then appear, so its absence shows that the name stayed plain
    // data.
    const QString name = "x\";touch PWNED;\"";
    write(name + "/f", "x");
    const auto r = run({"call", "deleteDirectory", name});
    EXPECT_EQ(r.out, "true\n");
    EXPECT_FALSE(exists(name));
    EXPECT_FALSE(exists("PWNED"));
}

TEST_F(TailorixDriverTest, AnsweredBoxesThroughTheDriver) {
    // The answers file stands in for the user's click. The box's buttons come as a JSON list, and
    // the log next to the file records title, text and chosen answer.
    write("answers", "No\n");
    const auto r = run({"call", "logInformation", "Tip", "Replace it?", "[\"Yes\",\"No\"]"},
                       {{"TAILORIX_TEST_ANSWERS", at("answers")}});
    EXPECT_EQ(r.out, "\"No\"\n");
    EXPECT_EQ(read("answers.log"), "Tip | Replace it? | No\n");
}

// Exit code 2 is for command lines the driver cannot carry out: an unknown function, missing
// arguments or a value of the wrong kind.
TEST_F(TailorixDriverTest, ErrorsExitWithTwo) {
    struct Case {
        QStringList args;
        QString err;
    };
    const Case cases[] = {
        {{"call", "noSuchFunction", "x"}, "unknown function noSuchFunction\n"},
        {{"call", "resolvePath"}, "usage: resolvePath PATH\n"},
        {{"call", "copyDirectoryFiles", "a", "b", "maybe"},
         "copyDirectoryFiles: expected true or false, got maybe\n"},
        {{"call"}, ""},
        {{"log"}, ""},
        {{"nothing"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // An empty text means that only the exit code is checked for this case.
        if (!c.err.isEmpty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(TailorixDriverTest, ToolFolderHoldsTheOutsideProgramWrappersAndNoBuildPath) {
    const QStringList wrappers{"7z.exe",   "gzip.exe",  "cpio.exe",   "dtc-tool.exe",
                               "aapt.exe", "unzip.exe", "signapk.exe"};
    for (const QString &w : wrappers) {
        SCOPED_TRACE(w.toStdString());
        const QFileInfo info(at(w));
        EXPECT_TRUE(info.isExecutable());
        const QList<QByteArray> lines = read(w).split('\n');
        // The first two pieces are read below, so a shorter file must stop the test here. Two
        // lines with a final line break already split into three pieces.
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[0], "#!/bin/sh");
        EXPECT_TRUE(lines[1].startsWith("# Stand-in for " + w.toUtf8() + ": runs "));
    }
    EXPECT_TRUE(QFileInfo(at("res")).isDir());
    EXPECT_TRUE(QFileInfo(at("translations")).isDir());
    const QByteArray source = TAILORIX_SOURCE_DIR;
    const QByteArray binary = TAILORIX_BINARY_DIR;
    // This looks at the files directly in the tool folder and does not go into subfolders.
    for (const QString &f : QDir(root()).entryList(QDir::Files)) {
        if (f == "tailorix-backend" || f == "tailorix-worker" || f == "Tailorix" || f.endsWith(".dll")) {
            continue;  // their debug information names the sources, which they never open
        }
        const QByteArray content = read(f);
        EXPECT_EQ(content.indexOf(source), -1) << f.toStdString();
        EXPECT_EQ(content.indexOf(binary), -1) << f.toStdString();
    }
    // The program finds its libraries without a path into the build.
    QProcess readelf;
    // The dynamic section lists any library search path built into the program. Both names are
    // needed below, because "RUNPATH" does not contain "RPATH".
    readelf.start("readelf", {"-d", at("tailorix-backend")});
    ASSERT_TRUE(readelf.waitForFinished(60000));
    const QByteArray dynamic = readelf.readAllStandardOutput();
    EXPECT_EQ(dynamic.indexOf("RPATH"), -1);
    EXPECT_EQ(dynamic.indexOf("RUNPATH"), -1);
}

TEST_F(TailorixDriverTest, WrappersRunTheDebianPrograms) {
    write("in/a.txt", "payload");
    // gzip.exe compresses, 7z.exe lists what it archived, dtc-tool.exe compiles a tree.
    QProcess p;
    // One QProcess runs all the programs in turn. It cannot start a program while the last one
    // runs, so each wait must succeed before the next start.
    p.setWorkingDirectory(root());
    // Without -k gzip would remove in/a.txt, which the archive step below still needs.
    p.start(at("gzip.exe"), {"-k", "in/a.txt"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(exists("in/a.txt.gz"));

    p.start(at("7z.exe"), {"a", "-bd", "out.7z", "in/a.txt"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // Listing the archive in a second run shows that the first one really stored the file.
    p.start(at("7z.exe"), {"l", "out.7z"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_NE(p.readAllStandardOutput().indexOf("a.txt"), -1);

    write("t.dts", "/dts-v1/;\n/ { model = \"x\"; };\n");
    p.start(at("dtc-tool.exe"), {"-I", "dts", "-O", "dtb", "-o", "t.dtb", "t.dts"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    // A compiled device tree begins with the magic number 0xd00dfeed, high byte first.
    EXPECT_TRUE(read("t.dtb").startsWith("\xd0\x0d\xfe\xed"));
}

}  // namespace
