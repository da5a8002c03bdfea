// Work trees for the settings export, import and device tests: the files of
// an unpacked image that the settings back-end reads (build.prop, the decoded
// SettingsProvider and Browser values, the bootloader's partition table),
// and an adb stand-in that serves a device's files from "fixtures/".
#pragma once

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include "boot_fixture.h"

namespace tailorix_test {

inline bool writeTreeFile(const QString &root, const QString &rel, const QByteArray &bytes) {
    const QString path = root + '/' + rel;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray resourcesFile(const QByteArray &body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n" + body + "</resources>\n";
}

// One bookmark of the browser's preset list.
struct TreeBookmark {
    QByteArray title;
    QByteArray url;
};

inline QByteArray bookmarksFile(const QList<TreeBookmark> &bookmarks) {
    QByteArray body = "<string-array name=\"bookmarks\">\n";
    for (const TreeBookmark &b : bookmarks) {
        body += "<item>" + b.title + "</item>\n<item>" + b.url + "</item>\n";
    }
    return resourcesFile(body + "</string-array>\n");
}

// tree.py PATH RECORDS...: a bootloader image whose parameter block points at
// a table of the records given as NAME:SIZE_MIB (offsets follow each other),
// then the end record; "-" makes an image whose table lies past the file.
const char *const kBootloaderScript = R"PY(
import struct, sys
path, records = sys.argv[1], sys.argv[2:]
size, header_at, table_at = 4096, 0x300, 0x400
b = bytearray(b'\xaa' * size)
struct.pack_into('<I', b, 512, 0xBEEF0000 | header_at)
struct.pack_into('<H', b, header_at + 28, 0x0300)
struct.pack_into('<H', b, header_at + 44, 0x0340)
struct.pack_into('<H', b, header_at + 60, 0xFFF0 if records == ['-'] else table_at)
if records == ['-']:
    open(path, 'wb').write(b)
    sys.exit(0)
offset = 0
for n, r in enumerate(records):
    name, mib = r.split(':')
    struct.pack_into('<16sQQII', b, table_at + 40 * n, name.encode(), int(mib) << 20, offset, n, 0)
    offset += int(mib) << 20
struct.pack_into('<16sQQII', b, table_at + 40 * len(records), b'', 2**64 - 1, 0, 0, 0)
open(path, 'wb').write(b)
)PY";

inline bool writeBootloader(const QString &root, const QString &rel, const QStringList &records) {
    if (!writeTreeFile(root, "tree.py", kBootloaderScript)) {
        return false;
    }
    QStringList quoted;
    for (const QString &r : records) {
        quoted << "'" + r + "'";
    }
    QDir().mkpath(QFileInfo(root + '/' + rel).path());
    return shell("/usr/bin/python3 tree.py '" + rel + "' " + quoted.join(' '), root).exitCode == 0;
}

// The work tree of an unpacked Android 4.4.2 image with every default set and
// one hotseat favourite (no display size, so the plain workspace).
inline bool layOutWorkTree(const QString &root, const QList<TreeBookmark> &bookmarks) {
    const QString settings = "tmp/level2/apk/SettingsProvider/res/values/";
    const QString browser = "tmp/level2/apk/Browser/res/values/";
    return writeTreeFile(root, "tmp/level2/system/build.prop",
                         "ro.build.version.release=4.4.2\n"
                         "ro.product.model=M1\n"
                         "ro.product.manufacturer=Corvane\n"
                         "ro.product.device=dev1\n"
                         "persist.sys.timezone=Asia/Shanghai\n"
                         "ro.product.locale.language=zh\n"
                         "ro.product.locale.region=CN\n") &&
           writeTreeFile(root, settings + "integers.xml",
                         resourcesFile("<integer name=\"def_screen_off_timeout\">60000</integer>\n"
                                       "<integer name=\"def_screen_brightness\">102</integer>\n")) &&
           writeTreeFile(root, settings + "fractions.xml",
                         resourcesFile("<fraction name=\"def_font_scale\">115%</fraction>\n")) &&
           writeTreeFile(
               root, settings + "strings.xml",
               resourcesFile(
                   "<string name=\"config_defaultIME\">com.android.inputmethod.latin/.LatinIME</string>\n"
                   "<string name=\"def_time_12_24\">24</string>\n")) &&
           writeTreeFile(root, browser + "strings.xml",
                         resourcesFile("<string name=\"homepage_base\">http://home.example/</string>\n")) &&
           writeTreeFile(root, browser + "arrays.xml", bookmarksFile(bookmarks)) &&
           writeTreeFile(
               root, "tmp/level2/apk/Launcher2/res/xml/default_workspace.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<favorites "
               "xmlns:launcher=\"http://schemas.android.com/apk/res/com.android.launcher\">\n"
               "<favorite launcher:packageName=\"com.android.browser\" "
               "launcher:className=\"com.android.browser.BrowserActivity\" launcher:container=\"-101\" "
               "launcher:screen=\"0\" launcher:x=\"1\" launcher:y=\"0\" />\n</favorites>\n") &&
           writeBootloader(root, "tmp/level1/bootloader.PARTITION", {"uboot:1", "boot:8", "system:512"});
}

// The adb stand-in: "adb pull REMOTE FOLDER" copies the fixture named like the
// remote file into the folder; STUB_ADB_MODE=fail makes every pull fail, as
// with no device attached.
const char *const kStubAdb = R"SH(#!/bin/sh
here=$(dirname "$0")
[ "$1" = pull ] || exit 1
[ "$STUB_ADB_MODE" = fail ] && { echo "error: no devices/emulators found" >&2; exit 1; }
name=$(basename "$2")
[ -f "$here/../fixtures/$name" ] || exit 1
cp "$here/../fixtures/$name" "$3/"
)SH";

inline bool writeStubAdb(const QString &root) {
    return writeTreeFile(root, "stub/adb", kStubAdb) &&
           ::chmod(QFile::encodeName(root + "/stub/adb").constData(), 0755) == 0;
}

// A device's settings database made by sqlite3, with the given system rows.
inline bool writeDeviceSettings(const QString &root, const QString &systemRows) {
    QFile::remove(root + "/fixtures/settings.db");
    QDir().mkpath(root + "/fixtures");
    return shell(
               "sqlite3 fixtures/settings.db \"create table system(_id integer primary key autoincrement,"
               "name text,value text);create table secure(_id integer primary key autoincrement,"
               "name text,value text);" +
                   systemRows + "\"",
               root)
               .exitCode == 0;
}

// The partition table of a bootloader image, read by the driver, as
// "name:size" texts up to the end record.
inline QStringList partitionNames(const QString &root, const QString &rel) {
    const ShellRun r = shell(
        "./tailorix-backend call read_asc_setting '" + rel + "' -- read_partitions -- close_asc_setting",
        root);
    const QList<QByteArray> lines = r.out.split('\n');
    QStringList out;
    if (lines.size() < 2 || !lines[1].startsWith("0 ")) {
        return out;
    }
    for (const QJsonValue &v : QJsonDocument::fromJson(lines[1].mid(2)).array()) {
        out << v["name"].toString() + ":" + v["size"].toString();
    }
    return out;
}

}  // namespace tailorix_test
