// Which installed file of each system application is decoded and replaced,
// per Android version, with java and signapk replaced by stubs that record
// their arguments; the key maps as the build makes them; aapt's output
// parsed from crafted texts.
#include <cstring>

#include "tailorix/apk_toolchain.h"
#include "tailorix/apktool_interface.h"
#include "boot_fixture.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::DriverRun;

// The stubs stand in the test folder and are run in place of the real tools. The tests drive the
// backend through run(), then compare the recorded java calls and the contents of the files left
// below tmp/level2.
class ApkLayoutTest : public tailorix_test::ToolFolder {
protected:
    // Writes a shell script and makes it executable. A second call with the same name replaces the
    // script, which is how a test changes java's behaviour midway. A failed assertion here ends
    // this helper but not the test that called it.
    void stub(const QString &name, const QByteArray &script) {
        write(name, "#!/bin/sh\n" + script);
        ASSERT_TRUE(QFile::setPermissions(at(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    void SetUp() override {
        // For "-jar apktool.jar d -f IN -o OUT", $3 is the command and $7 the output; "b" has no
        // "-f", so its input is $4 and its output $6. The "if" command matches no branch and is
        // just recorded. Going by $0 puts the log beside the script, whatever folder java is
        // started in.
        ToolFolder::SetUp();
        // apktool: "d -f IN -o OUT" makes OUT, "b IN -o OUT" writes "rebuilt IN" to OUT.
        stub(
            "java",
            "echo \"$*\" >> \"$(dirname \"$0\")/java.calls\"\n"
            "case \"$3\" in d) mkdir -p \"$7\" ;; b) echo \"rebuilt $(basename \"$4\")\" > \"$6\" ;; esac\n");
        // Argument 3 is the package to sign and argument 4 the signed file. Copying one to the
        // other carries the "rebuilt ..." text of the java stub through to the installed file,
        // where the test looks for it.
        stub("signapk.exe", "cp \"$3\" \"$4\"\n");
    }
    // Returns the number before the first blank of the driver's answer. The exit code is checked
    // apart from it, because a function that fails with -1 still leaves the driver with exit code
    // 0.
    int call(const QString &function) {
        const DriverRun r = run({"call", function});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return r.out.trimmed().section(' ', 0, 0).toInt();
    }
};

TEST_F(ApkLayoutTest, InstalledFilePerVersion) {
    struct Case {
        const char *version;                      // of build.prop; none for no line
        QStringList files;                        // below system/, besides framework/framework-res.apk
        // The test takes element 0 of a list both as the file to decode and as the file to
        // replace, so one path stands for the two.
        QStringList settings, browser, launcher;  // {decoded from, replaced} below system/
    };
    const QStringList a{"app/SettingsProvider.apk", "app/Browser.apk", "app/Launcher2.apk"};
    // The two 4.4.2 rows differ in priv-app/Launcher2.apk: while it is there it wins over
    // app/Launcher3.apk, without it Launcher3 is taken. In the 7.1.2 row Browser wins over
    // Browser2, which 5.1 uses when it is the one installed.
    const Case cases[] = {
        {"4.2.2", a, {"app/SettingsProvider.apk"}, {"app/Browser.apk"}, {"app/Launcher2.apk"}},
        {nullptr, a, {"app/SettingsProvider.apk"}, {"app/Browser.apk"}, {"app/Launcher2.apk"}},
        {"4.4.2",
         {"priv-app/SettingsProvider.apk", "app/Browser.apk", "priv-app/Launcher2.apk", "app/Launcher3.apk"},
         {"priv-app/SettingsProvider.apk"},
         {"app/Browser.apk"},
         {"priv-app/Launcher2.apk"}},
        {"4.4.2",
         {"priv-app/SettingsProvider.apk", "app/Browser.apk", "app/Launcher3.apk"},
         {"priv-app/SettingsProvider.apk"},
         {"app/Browser.apk"},
         {"app/Launcher3.apk"}},
        {"5.1",
         {"priv-app/SettingsProvider/SettingsProvider.apk", "app/Browser2/Browser2.apk",
          "priv-app/Launcher2/Launcher2.apk"},
         {"priv-app/SettingsProvider/SettingsProvider.apk"},
         {"app/Browser2/Browser2.apk"},
         {"priv-app/Launcher2/Launcher2.apk"}},
        {"7.1.2",
         {"priv-app/SettingsProvider/SettingsProvider.apk", "app/Browser/Browser.apk",
          "app/Browser2/Browser2.apk", "app/Launcher3/Launcher3.apk"},
         {"priv-app/SettingsProvider/SettingsProvider.apk"},
         {"app/Browser/Browser.apk"},
         {"app/Launcher3/Launcher3.apk"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version ? c.version : "no version");
        // 4.4.2 occurs twice, so the version alone would not tell which row failed.
        SCOPED_TRACE(c.files.join(' ').toStdString());
        // The java stub appends to its log, and a launcher left over from an earlier row could be
        // picked in the next one, so both are cleared first.
        QDir(at("tmp")).removeRecursively();
        QFile::remove(at("java.calls"));
        // The row without a version still gets a build.prop, just one that lacks the release line;
        // it expects the same files as 4.2.2.
        write("tmp/level2/system/build.prop", c.version
                                                  ? QByteArray("ro.build.version.release=") + c.version + "\n"
                                                  : "ro.product.model=X\n");
        write("tmp/level2/system/framework/framework-res.apk", "orig");
        for (const QString &f : c.files) {
            write("tmp/level2/system/" + f, "orig");
        }
        ASSERT_EQ(call("unpackSystemApks"), 0);
        const QString sys = at("tmp/level2/system/");
        const QString apk = at("tmp/level2/apk/");
        const QStringList calls = QString::fromUtf8(read("java.calls")).split('\n', Qt::SkipEmptyParts);
        // The whole list is compared, so an extra call or another order fails too. The framework
        // is installed before the first decoding because apktool needs it to resolve the system's
        // resources. The output folders keep fixed names: app/Launcher3/Launcher3.apk is decoded
        // to Launcher2, and Browser2.apk to Browser.
        const QStringList expected{
            "-jar apktool.jar if " + sys + "framework/framework-res.apk",
            "-jar apktool.jar d -f " + sys + "framework/framework-res.apk -o " + apk + "framework-res",
            "-jar apktool.jar d -f " + sys + c.settings[0] + " -o " + apk + "SettingsProvider",
            "-jar apktool.jar d -f " + sys + c.browser[0] + " -o " + apk + "Browser",
            "-jar apktool.jar d -f " + sys + c.launcher[0] + " -o " + apk + "Launcher2"};
        EXPECT_EQ(calls, expected);

        // Packing builds from the folders that the unpack above made. The stub writes the folder's
        // name, not the installed one, so in the 7.1.2 row app/Launcher3/Launcher3.apk ends up
        // holding "rebuilt Launcher2".
        ASSERT_EQ(call("packSystemApks"), 0);
        EXPECT_EQ(read("tmp/level2/system/framework/framework-res.apk"), "rebuilt framework-res\n");
        EXPECT_EQ(read("tmp/level2/system/" + c.settings[0]), "rebuilt SettingsProvider\n");
        EXPECT_EQ(read("tmp/level2/system/" + c.browser[0]), "rebuilt Browser\n");
        EXPECT_EQ(read("tmp/level2/system/" + c.launcher[0]), "rebuilt Launcher2\n");
    }
}

TEST_F(ApkLayoutTest, MissingApplicationStopsTheRunThere) {
    write("tmp/level2/system/build.prop", "ro.build.version.release=5.1\n");
    write("tmp/level2/system/framework/framework-res.apk", "orig");
    write("tmp/level2/system/priv-app/SettingsProvider/SettingsProvider.apk", "orig");
    // The settings provider is there but neither browser nor launcher is, so the run gets past the
    // first application and fails at the second.
    ASSERT_EQ(call("unpackSystemApks"), -1);
    EXPECT_TRUE(QString::fromLocal8Bit(logText()).contains(
        QStringLiteral("]:Err:%1 is not found!\n").arg(at("tmp/level2/system/app/Browser2/Browser2.apk"))));
    // The launcher's output folder would carry this name in any decode call, so its absence shows
    // that nothing after the browser was tried.
    EXPECT_FALSE(QString::fromUtf8(read("java.calls")).contains("Launcher2"));

    // A rebuild that produced nothing fails the pack before anything is replaced.
    stub("java", "exit 0\n");
    // The new stub exits with 0 and writes no file, so the failure has to come from looking for
    // the rebuilt package, not from java's exit code.
    ASSERT_EQ(call("packSystemApks"), -1);
    EXPECT_EQ(read("tmp/level2/system/framework/framework-res.apk"), "orig");
    EXPECT_TRUE(QString::fromLocal8Bit(logText()).contains(
        QStringLiteral("]:Not generate %1\n").arg(at("tmp/level2/apk/framework-res.apk"))));
}

TEST_F(ApkLayoutTest, KeyClassFromTheMapOfTheImageVersion) {
    struct Case {
        const char *name;
        const char *version;
        int result;
        const char *keyType;
    };
    // Browser2 is unknown at 4.2.2 and known at 4.3, which shows that the version selects the map.
    // The name with quotes must be compared as plain text: read as part of the query, its
    // condition would hold for all rows and yield a key.
    const Case cases[] = {
        {"Browser", "4.2.2", 0, "testkey"},  {"Browser2", "4.2.2", -1, ""},
        {"Browser2", "4.3", 0, "testkey"},   {"SettingsProvider", "7.1.2", 0, "platform"},
        {"Launcher2", "4.4.2", 0, "shared"}, {"Nothing", "4.4.2", -1, ""},
        {"x' OR '1'='1", "4.4.2", -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.version);
        const DriverRun r = run({"call", "getApkKeyType", c.name, c.version});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out.trimmed(), QStringLiteral("%1 \"%2\"").arg(c.result).arg(c.keyType));
    }
    // The last matching row wins; a missing map is an error, not a new file.
    ASSERT_EQ(
        tailorix_test::shell("sqlite3 res/KeyMap.db \"INSERT INTO keymap VALUES('Browser','media')\"", root())
            .exitCode,
        0);
    // The map held testkey for Browser in the 4.2.2 row above; the added row comes later, so the
    // answer changes to media.
    EXPECT_EQ(run({"call", "getApkKeyType", "Browser", "4.2"}).out.trimmed(), "0 \"media\"");
    // SQLite by default creates a database file that does not exist when it opens one, so the test
    // also checks that no new file has appeared.
    QFile::remove(at("res/KeyMap.db"));
    EXPECT_EQ(run({"call", "getApkKeyType", "Browser", "4.2"}).out.trimmed(), "-1 \"\"");
    EXPECT_FALSE(exists("res/KeyMap.db"));
    EXPECT_TRUE(QString::fromLocal8Bit(logText()).contains("]:Can't open database:"));
}

TEST_F(ApkLayoutTest, BadgingParsers) {
    struct Case {
        QByteArray output;
        // A null package marks the row with the overlong name, whose result is compared apart from
        // the others.
        const char *package, *activity, *icon;
    };
    // In the row with p1 and p2, an empty icon='' comes before the application's own, so the icon
    // is empty and not res/late.png. In the row after it, "application-icon-160:" is no icon
    // marker, so res/b.png is found.
    const Case cases[] = {
        {"package: name='com.a.b' versionCode='1'\napplication: label='A' icon='res/i.png'\n"
         "launchable-activity: name='com.a.b.Main'  label='' icon=''\n",
         "com.a.b", "com.a.b.Main", "res/i.png"},
        // One character is too short; a missing closing quote gives nothing.
        {"package: name='x'\nlaunchable-activity: name='y'\n", "", "", ""},
        {"package: name='com.open", "", "", ""},
        // The first of each marker counts, also inside another field.
        {"package: name='p1'\npackage: name='p2'\nx icon='' application: icon='res/late.png'\n", "p1", "",
         ""},
        {"application-icon-160:'res/a.png'\napplication: label='' icon='res/b.png'\n", "", "", "res/b.png"},
        {QByteArray("package: name='before'\0package: name='after'", 43), "before", "", ""},
        {"package: name='" + QByteArray(300, 'n') + "'", nullptr, "", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output.left(60).toStdString());
        tailorix::ApkInfo info;
        // Filling the struct with 'z' exposes a field the parser leaves untouched: an expected
        // empty string then proves that the parser cleared it.
        std::memset(&info, 'z', sizeof info);
        tailorix::parsePackageInfo(c.output, info);
        EXPECT_EQ(info.reserved[0], '\0');
        if (c.package) {
            EXPECT_STREQ(info.packageName, c.package);
        } else {
            // The name of 300 bytes is cut to 127. Building the QByteArray from the field stops at
            // the first zero byte, so this also checks that the cut name is terminated.
            EXPECT_EQ(QByteArray(info.packageName), QByteArray(127, 'n'));
        }
        EXPECT_STREQ(info.launchableActivity, c.activity);
        EXPECT_STREQ(info.iconPath, "");

        // Filled again, so that nothing the first parser wrote can pass for a result of the
        // second. The two share the package name; the activity comes from the first alone and the
        // icon from the second.
        std::memset(&info, 'z', sizeof info);
        tailorix::parseApkInfo(c.output, info);
        EXPECT_STREQ(info.iconPath, c.icon);
        EXPECT_STREQ(info.launchableActivity, "");
        if (c.package) {
            EXPECT_STREQ(info.packageName, c.package);
        }
    }
}

}  // namespace
