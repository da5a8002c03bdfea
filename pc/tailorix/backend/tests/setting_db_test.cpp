// The settings export databases through tailorix-backend, read back by
// Debian's sqlite3; files that sqlite3 writes stand for exports of other
// tools and for damaged ones.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "boot_fixture.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::shell;
using tailorix_test::ToolFolder;

// Holds values that stress the way to SQL and back: an apostrophe in a bookmark name, quotes and
// an ampersand in its address. The adjacent raw literals join into one JSON text.
const char *const kDefaults =
    R"({"screenOffTimeout":300000,"screenBrightness":102,"fontSize":2,"timeFormat":"24",)"
    R"("timeZone":"Asia/Shanghai","language":"zh_CN","defaultInputMethod":"com.android.inputmethod.pinyin/.PinyinIME",)"
    R"("homePage":"http://www.example.com/","bookmarks":[{"name":"Tom's page","url":"http://tom.example/?a=1&b='2'"},)"
    R"({"name":"Second","url":"http://second.example/"}]})";

// Both helpers work in the test's tool folder: calls() goes through the driver, sql() through the
// sqlite3 program, so a file written by one is checked by the other.
class TailorixSettingDbTest : public ToolFolder {
protected:
    QList<QJsonArray> calls(const QStringList &args) {
        const auto r = run(QStringList{"call"} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QList<QJsonArray> out;
        // The result, then at most one value (which may hold blanks).
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            // Without a blank indexOf gives -1 and left(-1) returns the whole line, so "0" yields
            // [0] and "0 {...}" yields [0, {...}].
            const int blank = line.indexOf(' ');
            QJsonArray values{line.left(blank).toInt()};
            if (blank > 0) {
                // The value is wrapped in brackets so that a bare null also parses; a document's
                // top level is expected to be an array or object.
                values.append(QJsonDocument::fromJson(("[" + line.mid(blank + 1) + "]").toUtf8()).array()[0]);
            }
            out << values;
        }
        return out;
    }
    QString sql(const QString &file, const QString &query) {
        // The query sits in double quotes inside the shell command, so it must hold no double
        // quote, dollar sign or backtick; single quotes for SQL text pass through.
        const auto r = shell("sqlite3 '" + file + "' \"" + query + "\"", root());
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out);
    }
};

TEST_F(TailorixSettingDbTest, DefaultSettingsRoundTripInTheirRowOrder) {
    // Exporting twice to one path starts from an empty file each time.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls({"exportDefaultSetting", kDefaults, "DefaultSetting.db"}), QList<QJsonArray>{{0}});
    }
    EXPECT_EQ(sql("DefaultSetting.db", "select ID,name,value from system"),
              "1|ScreenOffTimeout|300000\n2|ScreenBrightness|102\n3|FontSize|2\n4|TimeFormat|24\n"
              "5|TimeZone|Asia/Shanghai\n6|Language|zh_CN\n"
              "7|DefaultInputMethod|com.android.inputmethod.pinyin/.PinyinIME\n8|HomePage|http://"
              "www.example.com/\n");
    EXPECT_EQ(sql("DefaultSetting.db", "select ID,name,url from bookmarks"),
              "1|Tom's page|http://tom.example/?a=1&b='2'\n2|Second|http://second.example/\n");
    // Numbers are stored as text too, although fontSize is a number in the JSON.
    EXPECT_EQ(sql("DefaultSetting.db", "select typeof(value) from system where name='FontSize'"), "text\n");

    const auto lines = calls({"importDefaultSetting", "DefaultSetting.db"});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0][0].toInt(), 0);
    // Compared as objects, so key order does not matter but value types do: the text 2 from the
    // table has to return as a number.
    EXPECT_EQ(lines[0][1].toObject(), QJsonDocument::fromJson(kDefaults).object());
}

TEST_F(TailorixSettingDbTest, EmptyBookmarkListImportsAsEmpty) {
    QJsonObject o = QJsonDocument::fromJson(kDefaults).object();
    o["bookmarks"] = QJsonArray();
    const QString json = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    // The -- separates two calls within one driver run; each prints a line of its own, hence the
    // two results below.
    const auto lines = calls({"exportDefaultSetting", json, "D.db", "--", "importDefaultSetting", "D.db"});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QJsonArray{0});
    EXPECT_EQ(sql("D.db", "select count(*) from bookmarks"), "0\n");
    EXPECT_EQ(lines[1], (QJsonArray{0, o}));
}

TEST_F(TailorixSettingDbTest, PartitionTablesKeepSixtyFourBitValues) {
    // The offset is 2^64 - 2 and sizes travel as strings, because a JSON number held as a double
    // is exact only up to 2^53. The flag, 2^32 - 1, still fits. The second name fills exactly 16
    // characters.
    const QString table =
        R"([{"name":"bootloader","size":"4194304","offset":"0","flag":1},)"
        R"({"name":"sixteen_chars_nm","size":"8589934592","offset":"18446744073709551614","flag":4294967295}])";
    const auto lines = calls({"exportPartitionSetting", table, "PartitionSetting.db", "--",
                              "importPartitionSetting", "PartitionSetting.db"});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QJsonArray{0});
    QStringList names;
    // Two records go in, yet sixteen tables are expected, each with its four rows in this order.
    for (int i = 0; i < 16; ++i) {
        names << QStringLiteral("Partition%1").arg(i);
        EXPECT_EQ(
            sql("PartitionSetting.db", QStringLiteral("select group_concat(name) from Partition%1").arg(i)),
            "Name,Size,Offset,Flag\n");
    }
    // Text order puts Partition10 before Partition2, as SQLite's order by does, so the expected
    // list is sorted the same way.
    names.sort();
    EXPECT_EQ(sql("PartitionSetting.db",
                  "select group_concat(name) from (select name from sqlite_master where "
                  "type='table' and name like 'Partition%' order by name)"),
              names.join(',') + "\n");
    EXPECT_EQ(sql("PartitionSetting.db", "select value, typeof(value) from Partition1 where name='Size'"),
              "8589934592|text\n");
    ASSERT_EQ(lines[1][0].toInt(), 0);
    const QJsonArray back = lines[1][1].toArray();
    ASSERT_EQ(back.size(), 16);
    EXPECT_EQ(back[1].toObject(), (QJsonObject{{"name", "sixteen_chars_nm"},
                                               {"size", "8589934592"},
                                               {"offset", "18446744073709551614"},
                                               {"flag", 4294967295.0}}));
    EXPECT_EQ(back[15].toObject()["size"].toString(), "0");
}

TEST_F(TailorixSettingDbTest, ProductInfoRoundTrip) {
    const QString info = R"({"product":"rk_box","model":"Box 'One'","vendor":"Acme; drop table system"})";
    const auto lines = calls({"exportProductInfo", info, "P.db", "--", "importProductInfo", "P.db"});
    ASSERT_EQ(lines.size(), 2);
    // Reading system at all shows that the vendor text was stored as data and not run as a
    // statement.
    EXPECT_EQ(sql("P.db", "select name,value from system"),
              "Product|rk_box\nModel|Box 'One'\nVendor|Acme; drop table system\n");
    EXPECT_EQ(lines[1], (QJsonArray{0, QJsonDocument::fromJson(info.toUtf8()).object()}));
}

// Files the writers would never produce: each import fails with one log line.
TEST_F(TailorixSettingDbTest, ForeignFilesFailTheirImport) {
    write("garbage.db", QByteArray(4096, 'x'));
    // A null create means that the file is absent or made before the loop; a null logLine leaves
    // the text of the log unchecked. The two default-setting cases built by script fix the limit
    // at eight system rows: seven are too few, eight get as far as the bookmarks query.
    struct Case {
        const char *what;
        const char *create;  // sqlite3 script for "in.db", or none
        const char *file;
        const char *import;
        const char *logLine;
    } cases[] = {
        {"missing", nullptr, "none.db", "importDefaultSetting", "Err:none.db is not found!"},
        {"not sqlite", nullptr, "garbage.db", "importProductInfo",
         "query system table failed, errno:26 reason:file is not a database"},
        {"seven system rows",
         "create table system(ID integer primary key,name,value);"
         "insert into system(name,value) values(1,1),(2,2),(3,3),(4,4),(5,5),(6,6),(7,7);"
         "create table bookmarks(ID integer primary key,name,url);",
         "in.db", "importDefaultSetting", "Err:in.db has too few rows"},
        {"no bookmarks table",
         "create table system(ID integer primary key,name,value);"
         "insert into system(name,value) values(1,1),(2,2),(3,3),(4,4),(5,5),(6,6),(7,7),(8,8);",
         "in.db", "importDefaultSetting",
         "query bookmarks table failed, errno:1 reason:no such table: bookmarks"},
        {"empty system", "create table system(ID integer primary key,name,value);", "in.db",
         "importProductInfo", nullptr},
        {"short partition",
         "create table Partition0(ID integer primary key,name,value);"
         "insert into Partition0(name,value) values('Name','boot'),('Size','1'),('Offset','0');",
         "in.db", "importPartitionSetting", "Err:in.db has too few rows"},
        {"fifteen partitions", nullptr, "p15.db", "importPartitionSetting",
         "query Partition15 table failed, errno:1 reason:no such table: Partition15"},
    };
    // An export of an empty list still creates all sixteen tables, so dropping the last leaves a
    // file that fails only at Partition15.
    ASSERT_EQ(calls({"exportPartitionSetting", "[]", "p15.db"}), QList<QJsonArray>{{0}});
    sql("p15.db", "drop table Partition15");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The old in.db must go or create table would fail on it, and the old log must go so that
        // the line count below covers this case alone.
        shell("rm -f in.db log -r", root());
        if (c.create) {
            sql("in.db", c.create);
        }
        const auto lines = calls({c.import, c.file});
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], (QJsonArray{-1, QJsonValue()}));
        const QByteArray log = logText();
        if (c.logLine) {
            EXPECT_TRUE(log.endsWith(QByteArray("[info]:") + c.logLine + "\n")) << log.constData();
        }
        EXPECT_LE(log.count('\n'), 1) << log.constData();
    }
}

// Values longer than their record fields are cut at the field, terminated.
TEST_F(TailorixSettingDbTest, LongValuesCutAtTheirFields) {
    const QString long300(300, 'h');
    // The rows are named 1 to 8, so the values can only be matched by position: row 4 is the time
    // format, row 5 the time zone, row 8 the home page.
    sql("in.db",
        "create table system(ID integer primary key,name,value);"
        "insert into system(name,value) values(1,'12345'),(2,'2'),(3,'3'),(4,'24h!'),(5,'" +
            QString(40, 'z') + "'),(6,'l'),(7,'i'),(8,'" + long300 +
            "');"
            "create table bookmarks(ID integer primary key,name,url);"
            "insert into bookmarks(name,url) values('" +
            QString(200, 't') + "', NULL);");
    const auto lines = calls({"importDefaultSetting", "in.db"});
    ASSERT_EQ(lines.size(), 1);
    ASSERT_EQ(lines[0][0].toInt(), 0);
    const QJsonObject o = lines[0][1].toObject();
    EXPECT_EQ(o["screenOffTimeout"].toInt(), 12345);
    // The kept lengths 3, 31, 255 and 127 are each one below a power of two, which leaves room for
    // the terminator. A NULL address becomes an empty string.
    EXPECT_EQ(o["timeFormat"].toString(), "24h");
    EXPECT_EQ(o["timeZone"].toString(), QString(31, 'z'));
    EXPECT_EQ(o["homePage"].toString(), QString(255, 'h'));
    EXPECT_EQ(o["bookmarks"].toArray(), (QJsonArray{QJsonObject{{"name", QString(127, 't')}, {"url", ""}}}));
}

}  // namespace
