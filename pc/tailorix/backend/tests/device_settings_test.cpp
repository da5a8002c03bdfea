// A device's settings through tailorix-backend, with an adb stand-in first on
// the search path: "adb pull REMOTE FOLDER" copies the fixture of the remote
// file's name into the folder, records its argument list, and fails or
// stalls on request. Fixture databases are written by Debian's sqlite3.
#include "boot_fixture.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::shell;
using tailorix_test::ToolFolder;

// The argument count comes first and each argument ends in "|", so a path with a blank that was
// split in two would show as 4 instead of 3. The call is recorded before the mode is looked at,
// which is why failing and stalling calls are counted too. The mode is matched together with the
// file name, so it touches settings.db alone. With exec the sleep takes over the stub's own
// process, and ending that process leaves no sleep behind.
const char *const kStubAdb = R"SH(#!/bin/sh
here=$(dirname "$0")
printf '%s|' "$#" "$@" >> "$here/calls.txt"
echo >> "$here/calls.txt"
[ "$1" = pull ] || exit 1
name=$(basename "$2")
case "$STUB_ADB_MODE:$name" in
  fail:settings.db) exit 3 ;;
  stall:settings.db) exec sleep 600 ;;
esac
[ -f "$here/../fixtures/$name" ] || exit 1
cp "$here/../fixtures/$name" "$3/"
)SH";

// Both tables start empty. The script ends in a semicolon so that a test can append its inserts
// directly.
const char *const kSettings =
    "create table system(_id integer primary key autoincrement,name text,value text);"
    "create table secure(_id integer primary key autoincrement,name text,value text);";

// A test puts what the device holds into fixtures, pull() runs the backend against the stub, and
// the test compares the printed lines, the copied files and the stub's call list.
class TailorixDeviceSettingsTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        write("stub/adb", kStubAdb);
        // Without the execute bit the search path would skip the stub and could reach a real adb.
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(shell("chmod +x stub/adb", root()).exitCode, 0);
        mkdirs("fixtures");
        // The stub's cp needs the target folder to exist.
        mkdirs("tmp/level2/DeviceSetting");
    }
    // The script stands between double quotes in a shell command, so it must hold no double quote,
    // dollar sign or backquote; the single quotes of SQL are fine. The ASSERT leaves this helper
    // only, and the calling test goes on after a failure.
    void sqlite(const QString &file, const QString &script) {
        // An old database would still have its tables, and the create statements would fail on it.
        shell("rm -f '" + file + "'", root());
        const auto r = shell("sqlite3 '" + file + "' \"" + script + "\"", root());
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }
    // Pulls into the window's folder, then runs the getters in one driver run.
    tailorix_test::DriverRun pull(const QStringList &getters, const std::map<QString, QString> &extra = {},
                                  const QString &folder = "./tmp/level2/DeviceSetting") {
        // The pull is the first call, so its result is the first line of the output and the
        // getters' results follow in the order given.
        QStringList args{"call", "pullDeviceSettings", folder};
        for (const QString &g : getters) {
            // For example "querySettingsDb|system|x" becomes -- querySettingsDb system x. An
            // argument can therefore not contain "|" itself.
            args << "--" << g.split('|');  // "name|arg|arg"
        }
        // The rest of the search path stays behind the stub, which needs cp, basename and sleep
        // from there.
        std::map<QString, QString> env{{"PATH", at("stub") + ":" + qEnvironmentVariable("PATH")}};
        // insert keeps keys that are already present, so extra can add variables but not replace
        // PATH.
        env.insert(extra.begin(), extra.end());
        return run(args, env);
    }
};

TEST_F(TailorixDeviceSettingsTest, PullCopiesTheFilesInOrderAndReadsThem) {
    sqlite("fixtures/settings.db", QString(kSettings) +
                                       "insert into system(name,value) values('font_scale','1.15'),"
                                       "('screen_off_timeout','300000');");
    // Language and country are separate files, and the getter joins them with an underscore: zh
    // and CN give zh_CN.
    write("fixtures/persist.sys.language", "zh");
    write("fixtures/persist.sys.country", "CN");
    // Stale copies of files this pull does not bring go all the same.
    write("tmp/level2/DeviceSetting/launcher.db", "old");
    // No fixture replaces this file. If it stayed, its old zone would pass for that of the device
    // just read.
    write("tmp/level2/DeviceSetting/persist.sys.timezone", "Europe/Old");

    const auto r = pull({"getDeviceFontScale", "getDeviceLanguage", "getDeviceScreenOffTimeout"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The leading 0 is the pull's result, although most of the remote files have no fixture and
    // fail to copy. The 2 is the getter's answer for a font scale of 1.15.
    EXPECT_EQ(r.out, "0\n2\n0 \"zh_CN\"\n300000\n");
    EXPECT_FALSE(exists("tmp/level2/DeviceSetting/launcher.db"));
    EXPECT_FALSE(exists("tmp/level2/DeviceSetting/persist.sys.timezone"));
    EXPECT_TRUE(
        r.err.contains("Err:./tmp/level2/DeviceSetting/launcher.db is alread exist,just remove it \n"));

    // The order is part of the check, with settings.db first because its copy alone decides the
    // result. SQLite may keep recent changes in the -wal file, so it is fetched along with its
    // database.
    const QStringList remotes{
        "/data/data/com.android.providers.settings/databases/settings.db",
        "/data/data/com.android.providers.settings/databases/settings.db-shm",
        "/data/data/com.android.providers.settings/databases/settings.db-wal",
        "/data/data/com.android.browser/databases/browser2.db",
        "/data/data/com.android.browser/databases/browser2.db-shm",
        "/data/data/com.android.browser/databases/browser2.db-wal",
        "/data/data/com.android.launcher/databases/launcher.db",
        "/data/data/com.android.browser/shared_prefs/com.android.browser_preferences.xml",
        "/data/property/persist.sys.timezone",
        "/data/property/persist.sys.country",
        "/data/property/persist.sys.language"};
    QByteArray expectedLog, expectedCalls;
    for (const QString &remote : remotes) {
        expectedLog += "[info]:adb pull " + remote.toUtf8() + " ./tmp/level2/DeviceSetting\n";
        expectedCalls += "3|pull|" + remote.toUtf8() + "|./tmp/level2/DeviceSetting|\n";
    }
    // Each line without its time stamp.
    QByteArray stripped;
    // Cutting after the first "]" removes the stamp and leaves "[info]:adb pull ...". A line
    // without "]" is kept whole, as indexOf gives -1 and mid then starts at 0. The empty piece
    // after the last line break is skipped.
    for (const QByteArray &line : logText().split('\n')) {
        if (!line.isEmpty()) {
            stripped += line.mid(line.indexOf(']') + 1) + "\n";
        }
    }
    // Whole texts are compared, so an extra, missing or swapped pull fails here or in the call
    // list below.
    EXPECT_EQ(stripped, expectedLog);
    EXPECT_EQ(read("stub/calls.txt"), expectedCalls);

    // A folder with a blank stays one argument.
    mkdirs("tmp/level2/Device Setting");
    // The stub appends to its list, so the first run's calls would otherwise stand at the start,
    // where the check below looks.
    shell("rm stub/calls.txt", root());
    EXPECT_EQ(pull({"getDeviceFontScale"}, {}, "./tmp/level2/Device Setting").out, "0\n2\n");
    EXPECT_TRUE(
        read("stub/calls.txt")
            .startsWith("3|pull|/data/data/com.android.providers.settings/databases/settings.db|./tmp/"
                        "level2/Device Setting|\n"));
}

// The result is that of the settings.db pull: 0 when it is copied, adb's own exit code 3 when it
// fails, and -1 when it has to be given up.
TEST_F(TailorixDeviceSettingsTest, OnlyTheFirstPullCountsAndNoneHangs) {
    sqlite("fixtures/settings.db", kSettings);
    struct Case {
        const char *mode;
        const char *out;
    } cases[] = {
        {"", "0\n"},  // every later file is missing on the device
        {"fail", "3\n"},
        {"stall", "-1\n"},
    };
    // The order matters: the first case leaves a settings.db in the folder, so the failing case
    // also shows that the old copy is gone when no new one arrives.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The stalled pull's two-minute wait shortened to one second; the others
        // keep theirs, so a loaded host cannot fail them.
        std::map<QString, QString> env{{"STUB_ADB_MODE", c.mode}};
        if (std::string(c.mode) == "stall") {
            env["TAILORIX_TEST_WAIT_SCALE"] = "120";
        }
        const auto r = pull({}, env);
        // A failed pull is a printed result, not an error of the driver, so the exit code stays 0.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
        // The first character of the expected output tells success from failure: "0" wants no
        // message and a copied file, "3" and "-1" want the message and no file.
        EXPECT_EQ(r.err.contains("get remote data failed \n"), *c.out != '0') << r.err.toStdString();
        EXPECT_EQ(exists("tmp/level2/DeviceSetting/settings.db"), *c.out == '0');
    }
    // An empty folder name gives -1 before adb is started, which the count below confirms.
    EXPECT_EQ(pull({}, {}, "").out, "-1\n");
    // Eleven pulls, then one each for the failing and stalled first files, none without a folder.
    EXPECT_EQ(read("stub/calls.txt").count('\n'), 11 + 1 + 1);
}

TEST_F(TailorixDeviceSettingsTest, SettingsDatabaseGetters) {
    // The getters tell an unset value from an unreadable database. Timeout and brightness give 0
    // when unset and -2 when the query fails; time format and input method give 0 null and -1
    // null. The font scale gives -1 both for an unreadable database and for the text 1.00.
    const QStringList getters{"getDeviceFontScale", "getDeviceScreenOffTimeout", "getDeviceScreenBrightness",
                              "getDeviceTimeFormat", "getDeviceDefaultIME"};
    struct Case {
        const char *what;
        QString script;  // none: the file below instead
        QByteArray file;
        const char *out;
    } cases[] = {
        {"all set",
         QString(kSettings) +
             "insert into system(name,value) values('font_scale','1.15'),('screen_off_timeout',"
             "'300000'),('screen_brightness','102'),('time_12_24','24');"
             "insert into secure(name,value) values('default_input_method','com.a/.Ime');",
         {},
         "0\n2\n300000\n102\n0 \"24\"\n0 \"com.a/.Ime\"\n"},
        {"unset and 1.00",
         QString(kSettings) + "insert into system(name,value) values('font_scale','1.00');",
         {},
         "0\n-1\n0\n0\n0 null\n0 null\n"},
        {"two rows of a name, last wins",
         QString(kSettings) +
             "insert into system(name,value) values('screen_off_timeout','15000'),"
             "('font_scale','1.3'),('screen_off_timeout','60000'),('screen_brightness',NULL);",
         {},
         "0\n3\n60000\n0\n0 null\n0 null\n"},
        {"not sqlite", {}, QByteArray(8192, 'S'), "0\n-1\n-2\n-2\n-1 null\n-1 null\n"},
        {"unexpected columns",
         "create table system(key text, val text); insert into system values('a','b');",
         {},
         "0\n-1\n-2\n-2\n-1 null\n-1 null\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A case with an empty script supplies raw bytes. The pull still gives 0 for them, since
        // copying does not look at the content, and only the getters notice.
        if (c.script.isEmpty()) {
            write("fixtures/settings.db", c.file);
        } else {
            sqlite("fixtures/settings.db", c.script);
        }
        const auto r = pull(getters);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, c.out);
    }
}

// Names from the command line never become SQL.
TEST_F(TailorixDeviceSettingsTest, QueryNamesAreNotSql) {
    // In SQL a doubled quote inside a string is one quote, so the stored name is a'b.
    sqlite("fixtures/settings.db",
           QString(kSettings) + "insert into system(name,value) values('a''b','quoted'),('x','1');");
    // The first name must find its row despite the quote. The second would match every row if it
    // were pasted into the statement, but finds none and gives 0 null. The third is not a known
    // table and gives -1 null. The last query shows that the system table is still there.
    const auto r = pull({"querySettingsDb|system|a'b", "querySettingsDb|system|x' or '1'='1",
                         "querySettingsDb|secure;drop table system|x", "querySettingsDb|system|x"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "0\n0 \"quoted\"\n0 null\n-1 null\n0 \"1\"\n");
}

TEST_F(TailorixDeviceSettingsTest, PropertyFilesAndBrowserPreferences) {
    // The pull needs settings.db to give 0, even though no getter here reads it.
    sqlite("fixtures/settings.db", kSettings);
    const QByteArray big(10 * 1024 * 1024, 'x');
    // The plain case has homepage_base before homepage, so a match on the start of the name would
    // return "no"; the &amp; must come back as "&". In the missing case the language file exists,
    // but without a country the language getter still gives -1 null.
    struct Case {
        const char *what;
        std::map<QString, QByteArray> files;
        const char *out;  // time zone, language, home page
        const char *logLine;
    } cases[] = {
        {"plain",
         {{"persist.sys.timezone", "Asia/Shanghai"},
          {"persist.sys.language", "zh"},
          {"persist.sys.country", "CN"},
          {"com.android.browser_preferences.xml",
           "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<map>\n"
           "<boolean name=\"x\" value=\"true\" />\n<string name=\"homepage_base\">no</string>\n"
           "<string name=\"homepage\">http://home.example/?a=1&amp;b=2</string>\n</map>\n"}},
         "0\n0 \"Asia/Shanghai\"\n0 \"zh_CN\"\n0 \"http://home.example/?a=1&b=2\"\n",
         nullptr},
        {"ten megabytes",
         {{"persist.sys.timezone", big},
          {"persist.sys.language", big},
          {"persist.sys.country", big},
          {"com.android.browser_preferences.xml", "<map><string name=\"homepage\">"}},
         nullptr,
         nullptr},
        {"missing",
         {{"persist.sys.language", "en"},
          {"com.android.browser_preferences.xml", "<map><int name=\"a\"/></map>"}},
         "0\n-1 null\n-1 null\n-1 null\n",
         "Can't open ./tmp/level2/DeviceSetting/persist.sys.country"},
        {"no preferences",
         {{"persist.sys.timezone", "UTC"}},
         "0\n0 \"UTC\"\n-1 null\n-1 null\n",
         "./tmp/level2/DeviceSetting/com.android.browser_preferences.xml is not exists!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A case lists only the files it has, so the previous case's files must go. The log goes
        // too, so that a line found below belongs to this case.
        shell("rm -f fixtures/persist.* fixtures/com.* ; rm -rf log", root());
        for (const auto &f : c.files) {
            write("fixtures/" + f.first, f.second);
        }
        const auto r = pull({"getDeviceTimeZone", "getDeviceLanguage", "getDeviceHomePage"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        } else {
            // From ten megabytes the time zone keeps 255 characters, and language and country keep
            // 64 each, which makes 129 with the underscore. The preferences end inside the home
            // page element, so there is no value.
            EXPECT_EQ(r.out, "0\n0 \"" + QString(255, 'x') + "\"\n0 \"" + QString(64, 'x') + "_" +
                                 QString(64, 'x') + "\"\n-1 null\n");
        }
        if (c.logLine) {
            EXPECT_TRUE(logText().contains(QByteArray("[info]:") + c.logLine + "\n"))
                << logText().constData();
        }
    }
}

TEST_F(TailorixDeviceSettingsTest, BrowserBookmarksWithoutTheRootFolder) {
    sqlite("fixtures/settings.db", kSettings);
    // The root folder's row is in every script that has the table, and it must never show up in
    // the result.
    const QString table =
        "create table bookmarks(_id integer primary key autoincrement,title text,url text,"
        "folder integer);insert into bookmarks(title,url,folder) values('Bookmarks',NULL,1);";
    // Of the four rows in the second case two are returned: the root and the row with a NULL title
    // are left out. A table with just the root gives -1 null, the same as no table at all.
    struct Case {
        const char *what;
        QString script;
        const char *out;
    } cases[] = {
        {"only the root", table, "0\n-1 null\n"},
        {"three",
         table + "insert into bookmarks(title,url,folder) values('Tom''s','http://t.example/',0),"
                 "('Second','http://s.example/',0),(NULL,'http://n.example/',0);",
         "0\n0 [{\"name\":\"Tom's\",\"url\":\"http://t.example/\"},{\"name\":\"Second\",\"url\":\"http://"
         "s.example/\"}]\n"},
        {"long title", table + "insert into bookmarks(title,url) values('" + QString(300, 'T') + "','u');",
         nullptr},
        {"no table", "create table other(a);", "0\n-1 null\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sqlite("fixtures/browser2.db", c.script);
        const auto r = pull({"getDeviceBookMarks"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        if (c.out) {
            EXPECT_EQ(r.out, c.out);
        } else {
            // The title of 300 characters is cut to 127. Its row sets no folder, so that column is
            // NULL, and it is listed all the same.
            EXPECT_EQ(r.out, "0\n0 [{\"name\":\"" + QString(127, 'T') + "\",\"url\":\"u\"}]\n");
        }
    }
}

}  // namespace
