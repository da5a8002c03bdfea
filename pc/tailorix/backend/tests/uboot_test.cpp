// The bootloader parameter block through tailorix-backend, on images that
// Python's struct module writes: the header word at byte 512, the 80-byte
// header, the 40-byte records. cmp shows which bytes a table write touched.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "boot_fixture.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::shell;
using tailorix_test::ToolFolder;

// image.py PATH FILE_SIZE HEADER_AT TABLE_AT RECORDS END: the header carries
// the values 11, 22, 33, 44, 55 in its five places; records are "partN" with
// size N+1 MiB, offset N MiB, flag N and reserved 0x5A5A0000+N; every other
// byte is 0xAA, so a stray write shows.
const char *const kImageScript = R"PY(
import struct, sys
path, size, header_at, table_at, records, end = sys.argv[1], *map(int, sys.argv[2:])
b = bytearray(b'\xaa' * size)
def put(fmt, at, *v):
    if at + struct.calcsize(fmt) <= size:
        struct.pack_into(fmt, b, at, *v)
put('<I', 512, 0xBEEF0000 | header_at)
for place, value in ((4, 11), (8, 22), (20, 33), (36, 44), (52, 55)):
    put('<I', header_at + place, value)
put('<H', header_at + 28, 0x0300)
put('<H', header_at + 44, 0x0340)
put('<H', header_at + 60, table_at)
for n in range(records):
    put('<16sQQII', table_at + 40 * n, b'part%d' % n, (n + 1) << 20, n << 20, n, 0x5A5A0000 + n)
if end:
    put('<16sQQII', table_at + 40 * records, b'', 2**64 - 1, 0, 0, 0)
open(path, 'wb').write(b)
)PY";

// Each test builds an image at byte positions it knows, lets the driver read or write it, then
// checks the JSON or the bytes on disk.
class TailorixUbootTest : public ToolFolder {
protected:
    // end adds a record with size 2^64 - 1 right after the others. Parts that do not fit in size
    // are left out by the script, so a short file can still be made for the failure cases.
    void image(const QString &name, int size, int headerAt, int tableAt, int records, bool end) {
        write("image.py", kImageScript);
        const auto r = shell(QStringLiteral("/usr/bin/python3 image.py %1 %2 %3 %4 %5 %6")
                                 .arg(name)
                                 .arg(size)
                                 .arg(headerAt)
                                 .arg(tableAt)
                                 .arg(records)
                                 .arg(end ? 1 : 0),
                             root());
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    }
    // The values of each call's line.
    QList<QJsonArray> calls(const QStringList &args, QString *err = nullptr) {
        const auto r = run(QStringList{"call"} + args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // err is asked for by the failure test, because messages go to standard error while the
        // exit code stays 0.
        if (err) {
            *err = r.err;
        }
        QList<QJsonArray> out;
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            // Blanks become commas inside added brackets: "0 [11,22,33]" parses as [0,[11,22,33]].
            // This needs values that hold no blanks themselves.
            out << QJsonDocument::fromJson(("[" + line.split(' ').join(',') + "]").toUtf8()).array();
        }
        return out;
    }
    QList<QJsonArray> readTable(const QString &name) {
        // All three calls share one driver run, because the opened file is known only to that
        // process; a lone read_partitions fails, as a later case shows.
        return calls({"read_asc_setting", name, "--", "read_partitions", "--", "close_asc_setting"});
    }
};

TEST_F(TailorixUbootTest, TableReadUpToTheEndRecordOrTheSixteenth) {
    // The end record is counted: 3 records and an end give 4, an end alone gives 1. Sixteen is the
    // limit, so 15 and an end just fit and a 17th record is ignored.
    struct Case {
        int records;
        bool end;
        int expected;
    } cases[] = {{3, true, 4}, {16, false, 16}, {15, true, 16}, {0, true, 1}, {17, false, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        image("boot.bin", 4096, 600, 1100, c.records, c.end);
        const auto lines = readTable("boot.bin");
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[0], (QJsonArray{0, QJsonArray{11, 22, 33, 44, 55}}));
        EXPECT_EQ(lines[1][0].toInt(), 0);
        const QJsonArray table = lines[1][1].toArray();
        ASSERT_EQ(table.size(), c.expected);
        const QJsonObject first = table[0].toObject();
        // With no records the first entry is the end record itself, which the last check covers.
        if (c.records > 0) {
            EXPECT_EQ(first, (QJsonObject{{"name", "part0"},
                                          {"size", "1048576"},
                                          {"offset", "0"},
                                          {"flag", 0},
                                          {"reserved", 0x5A5A0000}}));
        }
        // True on both sides when the table was closed by its end record, false on both when it
        // stopped at the limit.
        EXPECT_EQ(table.last().toObject()["size"].toString() == "18446744073709551615", c.end);
    }
}

TEST_F(TailorixUbootTest, WriteTouchesOnlyTheTableRecords) {
    image("boot.bin", 4096, 600, 1100, 3, true);
    shell("cp boot.bin before.bin", root());
    QJsonArray table = readTable("boot.bin")[1][1].toArray();
    ASSERT_EQ(table.size(), 4);
    QJsonObject second = table[1].toObject();
    // Only the size of the second record changes, from 2 MiB to 2^33. Its field starts at 1100 +
    // 40 + 16 = 1156, so the differing bytes are numbers 1159 and 1161 in cmp's count.
    second["size"] = "8589934592";
    table[1] = second;
    const QString json = QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact));
    const auto lines =
        calls({"read_asc_setting", "boot.bin", "--", "write_partitions", json, "--", "close_asc_setting"});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], QJsonArray{0});

    // cmp -l numbers bytes from 1: the table is bytes 1101 to 1260.
    const auto cmp = shell("cmp -l before.bin boot.bin", root());
    ASSERT_EQ(cmp.exitCode, 1);
    const QStringList changed = QString::fromLatin1(cmp.out).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(changed.isEmpty());
    for (const QString &line : changed) {
        // A cmp -l line is a padded byte number and two octal values; simplified() drops the
        // padding so that field 0 is the number.
        const int at = line.simplified().section(' ', 0, 0).toInt();
        EXPECT_GT(at, 1100) << line.toStdString();
        EXPECT_LE(at, 1260) << line.toStdString();
    }
    EXPECT_EQ(readTable("boot.bin")[1][1].toArray()[1].toObject()["size"].toString(), "8589934592");

    // An end record in fourth place stops the write there, whatever follows.
    table = QJsonArray{table[0], table[1], table[2], table[3], table[0]};
    // The reference is taken again because boot.bin now holds the new size. A fifth record would
    // land at byte 1260, over 0xAA filler, and show as a difference.
    shell("cp boot.bin before.bin", root());
    const QString five = QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact));
    EXPECT_EQ(calls({"read_asc_setting", "boot.bin", "--", "write_partitions", five})[1], QJsonArray{0});
    EXPECT_EQ(shell("cmp before.bin boot.bin", root()).exitCode, 0);
}

TEST_F(TailorixUbootTest, BadFilesFailWithTheirMessageAndStayUnchanged) {
    // The sizes are chosen around what each step needs. The word at 512 needs 516 bytes, so 515 is
    // one short; a header at 1000 ends at 1080, past 1024; the third record ends at 1100 + 120 =
    // 1220, past 1200, hence the index 2 in its message.
    struct Case {
        const char *what;
        int size, headerAt, tableAt, records;
        QStringList call;
        QJsonArray failing;  // the values of the failing call's line
        int line;            // and its place
        const char *message;
    } cases[] = {
        {"515 bytes",
         515,
         600,
         1100,
         3,
         {"read_asc_setting", "boot.bin"},
         {-1, QJsonValue()},
         0,
         "read asc_addr failed ["},
        {"header past the end",
         1024,
         1000,
         1100,
         0,
         {"read_asc_setting", "boot.bin"},
         {-1, QJsonValue()},
         0,
         "read asc_setting failed ["},
        {"no file",
         0,
         0,
         0,
         0,
         {"read_asc_setting", "none.bin"},
         {-1, QJsonValue()},
         0,
         "read_asc_setting: open u-boot.bin failed [No such file or directory] \n"},
        {"table off the file",
         1200,
         600,
         1100,
         3,
         {"read_asc_setting", "boot.bin", "--", "read_partitions"},
         {-1, QJsonValue()},
         1,
         "[2]read partitions failed ["},
        {"write off the file",
         1200,
         600,
         1100,
         3,
         {"read_asc_setting", "boot.bin", "--", "write_partitions",
          R"([{"name":"a","size":1},{"name":"b","size":2},{"name":"c","size":3},{"size":"18446744073709551615"}])"},
         {-1},
         1,
         "[0]write partitions failed ["},
        {"nothing open",
         4096,
         600,
         1100,
         3,
         {"read_partitions"},
         {-1, QJsonValue()},
         0,
         "[0]read partitions failed ["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Size 0 makes no image; boot.bin of the case before stays and serves the comparison at
        // the end.
        if (c.size > 0) {
            image("boot.bin", c.size, c.headerAt, c.tableAt, c.records, true);
        }
        shell("cp boot.bin before.bin 2>/dev/null", root());
        QString err;
        const auto lines = calls(c.call, &err);
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.failing);
        EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
        // The failed write must not leave a part behind either, though the first two records would
        // have fit.
        EXPECT_EQ(shell("cmp before.bin boot.bin", root()).exitCode, 0);
    }
}

}  // namespace
