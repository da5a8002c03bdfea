// The boot image tools through the driver's call names, checked against
// independent peers: GNU cpio reads the archives, Debian's abootimg and
// python3's hashlib read the images, Debian's mkbootimg and abootimg make the
// images the splitter reads.
#include <QBuffer>

#include "boot_fixture.h"
#include "tailorix/bootimg.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::DriverRun;
using tailorix_test::le32;
using tailorix_test::newcArchive;
using tailorix_test::NewcEntry;
using tailorix_test::shell;
using tailorix_test::ShellRun;
using tailorix_test::ToolFolder;

// Test cases lay out a small tree with write(), mkdirs() and link(), run the tools in it by name
// and compare what comes back with literal values or with the output of an outside program. The
// results come over two channels: the call's return value as a line on standard output, and the
// files left in the folder. The tests without this fixture skip the driver and the disk and hand
// archives in memory straight to the reader and the name check.
class BootImageTest : public ToolFolder {
protected:
    // The driver prints the called function's return value, so tests compare `out` with text such
    // as "0\n" or "-1\n". A tool that fails still leaves a process that ended normally. Use run()
    // directly when several calls, parted by "--", must share one process.
    DriverRun call(const QString &name, const QStringList &args, const std::map<QString, QString> &env = {}) {
        return run(QStringList{"call", name} + args, env);
    }
    // The archive's entries as the reader gives them.
    QList<tailorix::CpioEntry> entries(const QString &rel) {
        QFile f(at(rel));
        QList<tailorix::CpioEntry> list;
        QString why;
        // These are EXPECT and not ASSERT because an ASSERT returns without a value, which a
        // function returning a list cannot do. After a failure the test is marked failed but the
        // caller still gets whatever list there is.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(tailorix::readCpioEntries(f, list, why)) << why.toStdString();
        return list;
    }
    // The target is stored as given and need not exist, so "/system/bin/sh" works on a host
    // without that path. A failing ASSERT leaves only this helper, and the test itself runs on.
    void link(const QString &target, const QString &rel) {
        QDir().mkpath(QFileInfo(at(rel)).path());
        ASSERT_EQ(::symlink(target.toUtf8().constData(), at(rel).toUtf8().constData()), 0);
    }
};

// One tree holds all the paths, one archive is made of it, and the modes are looked up by entry
// name. The host's own permissions are never set here, so the expected modes have to come from the
// tool's table.
TEST_F(BootImageTest, PermissionTablesGiveTheModes) {
    struct Case {
        const char *path;  // a trailing "/" makes a folder
        unsigned mode;
    };
    // The modes are octal with the file type on top: 0100000 is a regular file and 040000 a
    // folder. Below that, 04000 is setuid, 02000 setgid and 01000 the sticky bit, so 0106755 is a
    // regular file with both set-id bits and 0755.
    const std::vector<Case> cases = {
        {"init.rc", 0100750},
        {"init", 0100750},
        {"default.prop", 0100644},
        {"charger", 0100750},
        {"fstab.rk30board", 0100640},
        {"sbin/", 040750},
        {"sbin/adbd", 0100750},
        {"sbin/fs_mgr", 0100750},
        {"bin/sh", 0100755},
        {"cache/", 040770},
        {"sdcard/", 040777},
        {"data/", 040771},
        {"data/misc/", 041771},
        // Folders match by prefix and the first row wins: "data/misc" comes first.
        {"data/misc/dhcp/", 041771},
        {"data/local/tmp/", 040771},
        {"data/data/", 040771},
        {"data/data/app.db", 0100644},
        {"system/", 040755},
        {"system/bin/", 040755},
        {"system/bin/ping", 0102755},
        {"system/bin/run-as", 0106750},
        {"system/bin/toolbox", 0100755},
        {"system/xbin/su", 0106755},
        {"system/etc/ppp/ip-up", 0100555},
        {"system/etc/rc.local", 0100555},
        {"system/etc/dbus.conf", 0100440},
        {"system/etc/hosts", 0100644},
        {"other/", 040755},
        {"other/file", 0100644},
    };
    for (const Case &c : cases) {
        const QString rel = QStringLiteral("T/") + c.path;
        if (rel.endsWith('/')) {
            mkdirs(rel);
        } else {
            write(rel, "x");
        }
    }
    const DriverRun r = call("makeRamdiskCpio", {"r.cpio", "T"});
    ASSERT_EQ(r.out, "0\n") << r.err.toStdString();
    std::map<QByteArray, unsigned> modes;
    for (const auto &e : entries("r.cpio")) {
        modes[e.name] = e.mode;
    }
    for (const Case &c : cases) {
        QByteArray name(c.path);
        if (name.endsWith('/')) {
            // Archived folder names carry no trailing slash, so "data/misc/" has to be looked up
            // as "data/misc".
            name.chop(1);
        }
        // The presence check comes first because modes[name] would insert a zero for a missing
        // name, and a lost entry would then look like a wrong mode.
        ASSERT_TRUE(modes.count(name)) << c.path;
        EXPECT_EQ(modes[name], c.mode) << c.path << " got " << std::oct << modes[name];
    }
    // Each entry leaves its trace line with the row that matched.
    EXPECT_TRUE(r.err.contains("< 'init.rc' 'init*' 0 2000 100750 >")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("< 'system/bin/ping' 'system/bin/ping' 0 3004 102755 >"));
    // The trailer goes through the same trace, with an empty row name and a bare 644 that has no
    // file type bits.
    EXPECT_TRUE(r.err.contains("< 'TRAILER!!!' '' 0 0 644 >"));
}

// The tree mixes plain files with names the writer treats specially. "sbin/ueventd" is a regular
// file here but must be archived as a link, "sbin/watchdogd.real" must come out as
// "sbin/watchdogd", and "rootfs" shows that "root" is left out as a whole name and not as a
// prefix.
TEST_F(BootImageTest, ArchiveReadsBackWithGnuCpio) {
    write("T/bin/sh", "shell");
    write("T/init", "init-binary");
    write("T/init.rc", "on boot\n");
    write("T/default.prop", "ro.secure=1\n");
    write("T/sbin/ueventd", "a regular file");
    write("T/sbin/watchdogd.real", "another");
    write("T/.hidden", "skipped");
    write("T/root/secret", "skipped");
    write("T/rootfs", "kept");
    mkdirs("T/empty");
    link("/system/bin/sh", "T/bin/ash");
    link("../init", "T/sbin/init-link");

    const DriverRun r = call("makeRamdiskCpio", {"ramdisk.cpio", "T"});
    ASSERT_EQ(r.out, "0\n") << r.err.toStdString();
    // The archive is padded to a multiple of 256 bytes, beyond the 4-byte alignment that newc
    // itself asks for.
    EXPECT_EQ(QFileInfo(at("ramdisk.cpio")).size() % 256, 0);

    const ShellRun list = shell("cpio -itv -H newc < ramdisk.cpio", root());
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    QStringList names, lines;
    for (const QByteArray &line : list.out.split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        lines << QString::fromUtf8(line);
        // simplified() folds the column padding into single spaces, which makes the name the last
        // field. A link's line ends in "name -> target", so there the name is the field before the
        // arrow. This works only while no name in the tree holds a space.
        const QList<QByteArray> fields = line.simplified().split(' ');
        const int arrow = fields.indexOf("->");
        names << QString::fromUtf8(arrow > 0 ? fields[arrow - 1] : fields.last());
    }
    // Pre-order, names in byte order, a folder before its contents; "." names
    // and "root" left out; the fixed links whatever the folder holds.
    EXPECT_EQ(names, QStringList({"bin", "bin/ash", "bin/sh", "default.prop", "empty", "init", "init.rc",
                                  "rootfs", "sbin", "sbin/init-link", "sbin/ueventd", "sbin/watchdogd"}));
    // The space put before the name keeps "init" from matching a line that ends in "../init". An
    // unknown name gives an empty string, which then fails the startsWith and endsWith checks.
    auto lineOf = [&](const QString &name) {
        for (const QString &l : lines) {
            if (l.endsWith(' ' + name) || l.contains(' ' + name + " -> ")) {
                return l;
            }
        }
        return QString();
    };
    EXPECT_TRUE(lineOf("init.rc").startsWith("-rwxr-x---")) << lineOf("init.rc").toStdString();
    EXPECT_TRUE(lineOf("default.prop").startsWith("-rw-r--r--"));
    EXPECT_TRUE(lineOf("sbin").startsWith("drwxr-x---"));
    // The first letter shows a link, while the permission bits are still the 0750 that files in
    // sbin get.
    EXPECT_TRUE(lineOf("sbin/ueventd").startsWith("lrwxr-x---"));
    EXPECT_TRUE(lineOf("sbin/ueventd").endsWith("sbin/ueventd -> ../init"));
    EXPECT_TRUE(lineOf("sbin/watchdogd").endsWith("sbin/watchdogd -> ../init"));
    EXPECT_TRUE(lineOf("bin/ash").endsWith("bin/ash -> /system/bin/sh"));

    // Extracted again, the tree comes back but for the fixed links and the
    // entries left out; links stay links with their own targets.
    mkdirs("X");
    const ShellRun in = shell("cpio -idm < ../ramdisk.cpio", at("X"));
    ASSERT_EQ(in.exitCode, 0) << in.err.toStdString();
    // --no-dereference compares links by their target text. Without it diff would follow "bin/ash"
    // to a path that may not exist on the host. The exit code goes unchecked because diff returns
    // 1 when it finds differences, and some are expected here.
    const ShellRun diff = shell("diff -r --no-dereference T X", root());
    EXPECT_EQ(QString::fromUtf8(diff.out),
              "Only in T: .hidden\nOnly in T: root\n"
              "File T/sbin/ueventd is a regular file while file X/sbin/ueventd is a symbolic link\n"
              "Only in X/sbin: watchdogd\n"
              "Only in T/sbin: watchdogd.real\n")
        << diff.out.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(at("X/bin/ash")), "/system/bin/sh");
    EXPECT_EQ(read("X/init.rc"), "on boot\n");
}

// Inode numbers come from a counter that belongs to the process, not to the archive. With 300000
// as the first, E's trailer takes 300000, then a, b and F's trailer take 300001 to 300003, and the
// third archive starts at 300004.
TEST_F(BootImageTest, EmptyFolderGivesOnlyTheTrailerAndInodesRunOn) {
    mkdirs("E");
    write("F/a", "1");
    write("F/b", "2");
    // One process writes the three archives, so the counter carries over.
    const DriverRun r = run({"call", "makeRamdiskCpio", "e.cpio", "E", "--", "makeRamdiskCpio", "f.cpio", "F",
                             "--", "makeRamdiskCpio", "g.cpio", "E"});
    ASSERT_EQ(r.out, "0\n0\n0\n") << r.err.toStdString();
    const QByteArray e = read("e.cpio");
    // The 110-byte header and the 11 bytes of name with its NUL make 121, and padding brings the
    // file to 256. The folder given as argument gets no entry of its own.
    ASSERT_EQ(e.size(), 256);
    EXPECT_EQ(e.left(6), "070701");
    // The explicit length keeps the closing NUL in the comparison; without it the literal would
    // end before that byte.
    EXPECT_EQ(e.mid(110, 11), QByteArray("TRAILER!!!\0", 11));
    EXPECT_EQ(e.mid(6, 8), "000493e0");  // 300000
    const QByteArray f = read("f.cpio");
    EXPECT_EQ(f.mid(6, 8), "000493e1");
    EXPECT_EQ(read("g.cpio").mid(6, 8), "000493e4");  // after a, b and f's trailer
    // Offset 14 lies just after the 6-byte magic and the 8 digits of the inode, so two archives of
    // the same folder may differ in the inode alone.
    EXPECT_EQ(read("g.cpio").mid(14), e.mid(14));
}

TEST_F(BootImageTest, CannedTableAndNamePrefix) {
    write("T/init", "i");
    write("T/etc/hosts", "h");
    // The last row has an empty name and serves paths that have no row of their own. "etc/hosts"
    // therefore gets 600 and not the 700 of "etc", so rows here match whole names, unlike the
    // built-in folder rows.
    write("canned.txt", "init 0 2000 755\netc 0 0 700\n 0 0 600\n");
    DriverRun r = call("makeRamdiskCpio", {"-f", "canned.txt", "c.cpio", "T"});
    ASSERT_EQ(r.out, "0\n") << r.err.toStdString();
    std::map<QByteArray, unsigned> modes;
    for (const auto &e : entries("c.cpio")) {
        modes[e.name] = e.mode;
    }
    // The table gives only permission bits; the file type is added from the entry itself, so 755
    // becomes 0100755 for a file and 700 becomes 040700 for a folder.
    EXPECT_EQ(modes["init"], 0100755u);
    EXPECT_EQ(modes["etc"], 040700u);
    EXPECT_EQ(modes["etc/hosts"], 0100600u);
    EXPECT_FALSE(r.err.contains("< 'init'"));  // no trace with a canned table

    // The output is made under the whole argument; the rest names the prefix.
    r = call("makeRamdiskCpio", {"p.cpio=boot", "T"});
    ASSERT_EQ(r.out, "0\n") << r.err.toStdString();
    QStringList names;
    for (const auto &e : entries("p.cpio=boot")) {
        names << QString::fromUtf8(e.name);
    }
    // The prefix is put before the names but gets no entry of its own: there is no "boot" in the
    // list.
    EXPECT_EQ(names, QStringList({"boot/etc", "boot/etc/hosts", "boot/init"}));
}

// A failure has to show as a return value of -1 with the message last on standard error, while the
// process exits with 0. The first two cases use an environment variable to make a named Win32 call
// fail, which tells a listing that never starts from one that breaks off midway.
TEST_F(BootImageTest, WriterFailuresReturnInsteadOfEndingTheTool) {
    write("T/init", "i");
    write("T/sbin/adbd", "a");
    struct Case {
        const char *name;
        QStringList args;
        std::map<QString, QString> env;
        QString message;
    };
    const std::vector<Case> cases = {
        {"listing fails",
         {"o.cpio", "T"},
         {{"TAILORIX_WIN32_FAULTS", "FindFirstFileW"}},
         "error: cannot open directory 'T'\n"},
        {"listing breaks off",
         {"o.cpio", "T"},
         {{"TAILORIX_WIN32_FAULTS", "FindNextFileW"}},
         "error: cannot open directory 'T'\n"},
        {"no folder", {"o.cpio"}, {}, "error: no directories to process?!\n"},
        {"no canned file", {"-f", "missing.txt", "o.cpio", "T"}, {}, "error: failed to open canned file\n"},
        {"folder missing", {"o.cpio", "nothing"}, {}, "error: cannot open directory 'nothing'\n"},
        {"output cannot be made", {"no/such/o.cpio", "T"}, {}, "ERRPR:cannot open for write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DriverRun r = call("makeRamdiskCpio", c.args, c.env);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "-1\n");
        // Only the end is compared, because trace lines of entries already archived may stand
        // before the message.
        EXPECT_TRUE(r.err.endsWith(c.message)) << r.err.toStdString();
    }
    // The tool ran on: a later call in the same process still archives.
    const DriverRun r =
        run({"call", "makeRamdiskCpio", "o.cpio", "nothing", "--", "makeRamdiskCpio", "ok.cpio", "T"});
    EXPECT_EQ(r.out, "-1\n0\n");
    // The three are "init", "sbin" and "sbin/adbd". The reader uses the trailer as the end mark
    // and does not list it.
    EXPECT_EQ(entries("ok.cpio").size(), 3);
}

// The same two-character name is archived under three code pages, chosen through the environment.
// It takes six bytes in UTF-8 and four in GBK. A name the page cannot express fails the whole call
// instead of being left out.
TEST_F(BootImageTest, NamesAreWrittenInTheAnsiCodePage) {
    write(QString::fromUtf8("T/\xe6\x97\xa5\xe6\x9c\xac"), "ja");  // "日本"
    struct Case {
        const char *acp;
        QString out;
        QByteArray name;  // as archived, or the end of the message
    };
    const std::vector<Case> cases = {
        {"UTF-8", "0\n", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"GBK", "0\n", "\xc8\xd5\xb1\xbe"},
        // Not in the code page and no short name: "?", which names nothing.
        {"ISO-8859-1", "-1\n", "error: could not stat 'T/?'\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.acp);
        const DriverRun r = call("makeRamdiskCpio", {"n.cpio", "T"}, {{"TAILORIX_ACP", c.acp}});
        EXPECT_EQ(r.out, c.out) << r.err.toStdString();
        if (c.out == "0\n") {
            const auto list = entries("n.cpio");
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list[0].name, c.name);
        } else {
            // The expected bytes change meaning with the result: here they are the end of standard
            // error, no longer the archived name.
            EXPECT_TRUE(r.err.toUtf8().endsWith(c.name)) << r.err.toStdString();
        }
    }
}

// python3's hashlib over the parts and their sizes, as the id must be.
QByteArray pythonId(const QString &folder, const QStringList &parts) {
    // The script goes to bash inside double quotes, so it may hold only single quotes, and part
    // names must need no escaping. Should python3 fail, the result is empty and cannot equal a
    // 40-digit id.
    QString script = "import hashlib,struct\nh=hashlib.sha1()\n";
    for (const QString &p : parts) {
        script += p.isEmpty() ? "d=b''\n" : "d=open('" + p + "','rb').read()\n";
        // Each part is followed by its length as a 32-bit little-endian number. An absent part
        // still adds four zero bytes, so it cannot simply be left out of the list.
        script += "h.update(d); h.update(struct.pack('<I',len(d)))\n";
    }
    script += "print(h.hexdigest())\n";
    return shell("python3 -c \"" + script + "\"", folder).out.trimmed();
}

// Successful cases are checked field by field in the header, failing ones by return value, message
// and the absence of an image. The limits are tried from both sides where it matters: a board name
// of 15 characters fits and one of 16 does not, since the field also holds a closing NUL.
TEST_F(BootImageTest, BuilderOptions) {
    write("K", QByteArray(5000, 'k'));
    write("R", QByteArray(2048, 'r'));
    write("S", QByteArray(300, 's'));
    struct Case {
        const char *name;
        QStringList options;  // after "mkbootimg"
        // Failures do not share one value: the page size case returns -1, the other refusals 1.
        int rc;
        QString error;            // end of standard error
        unsigned pageSize = 0;    // of a written image
        // The position matters: index 0 is the kernel, 1 the ramdisk and 2 the second stage. The
        // size check below reads index 1 to learn whether a ramdisk was given.
        QStringList hashed = {};  // the parts of the id, in order ("" for none)
    };
    const QStringList basic{"--kernel", "K", "--ramdisk", "R", "--output", "b.img"};
    const std::vector<Case> cases = {
        {"defaults", basic, 0, {}, 2048, {"K", "R", ""}},
        {"second stage, worker's form",
         {"--kernel", "K", "--ramdisk", "R", "--second", "S", "--output", "b.img", "--base", "0x0",
          "--kernel_offset", "0x1080000"},
         0,
         {},
         2048,
         {"K", "R", "S"}},
        {"empty pair skipped",
         {"--kernel", "K", "--ramdisk", "R", "", "", "--output", "b.img", "--base", "0x0", "--kernel_offset",
          "0x1080000"},
         0,
         {},
         2048,
         {"K", "R", ""}},
        {"page size 4096", basic + QStringList{"--pagesize", "4096"}, 0, {}, 4096, {"K", "R", ""}},
        {"no ramdisk", {"--kernel", "K", "--ramdisk", "NONE", "-o", "b.img"}, 0, {}, 2048, {"K", "", ""}},
        {"board of 15", basic + QStringList{"--board", "123456789012345"}, 0, {}, 2048, {"K", "R", ""}},
        {"board of 16", basic + QStringList{"--board", "1234567890123456"}, 1,
         "error: board name too large\n"},
        {"page size 1024", basic + QStringList{"--pagesize", "1024"}, -1,
         "error: unsupported page size 1024\n"},
        {"no kernel", {"--ramdisk", "R", "--output", "b.img"}, 1, "error: no kernel image specified\n"},
        {"no ramdisk option",
         {"--kernel", "K", "--output", "b.img"},
         1,
         "error: no ramdisk image specified\n"},
        {"no output", {"--kernel", "K", "--ramdisk", "R"}, 1, "error: no output filename specified\n"},
        {"kernel missing",
         {"--kernel", "nokernel", "--ramdisk", "R", "-o", "b.img"},
         1,
         "error: could not load kernel 'nokernel'\n"},
        {"second missing", basic + QStringList{"--second", "nodtb"}, 1,
         "error: could not load secondstage 'nodtb'\n"},
        {"command line too long", basic + QStringList{"--cmdline", QString(512, 'c')}, 1,
         "error: kernel commandline too large\n"},
        {"unpaired", basic + QStringList{"--base"}, 1, "-o|--output <filename>\n"},
        {"output fails",
         {"--kernel", "K", "--ramdisk", "R", "-o", "no/dir/b.img"},
         1,
         "error: failed writing 'no/dir/b.img': No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one output name, so an image left by an earlier case would break the
        // check that a failing one writes nothing.
        QFile::remove(at("b.img"));
        // The tool takes a full argument vector, so its own name is passed again as the first
        // argument.
        const DriverRun r = call("mkbootimg", QStringList{"mkbootimg"} + c.options);
        EXPECT_EQ(r.out, QString::number(c.rc) + "\n") << r.err.toStdString();
        if (c.rc != 0) {
            EXPECT_TRUE(r.err.endsWith(c.error)) << r.err.toStdString();
            EXPECT_FALSE(exists("b.img"));
            continue;
        }
        const QByteArray img = read("b.img");
        // The id field ends at 608 (576 + 32). le32() does no bounds check, so this has to hold
        // before the header is read.
        ASSERT_GE(img.size(), 608);
        EXPECT_EQ(img.left(8), "ANDROID!");
        EXPECT_EQ(le32(img, 36), c.pageSize);
        const unsigned kernel = le32(img, 8), ramdisk = le32(img, 16), second = le32(img, 24);
        auto pages = [&](unsigned n) { return (n + c.pageSize - 1) / c.pageSize; };
        // The header fills one page and the parts are rounded up to whole pages. With the
        // defaults, 5000 bytes take 3 pages and 2048 take exactly 1, so the image has 5 pages or
        // 10240 bytes.
        EXPECT_EQ(static_cast<unsigned>(img.size()),
                  c.pageSize * (1 + pages(kernel) + pages(ramdisk) + pages(second)));
        EXPECT_EQ(ramdisk, c.hashed[1].isEmpty() ? 0u : 2048u);
        EXPECT_EQ(img.mid(576, 20).toHex(), pythonId(root(), c.hashed));
        // SHA-1 gives 20 bytes and the id field has 32, so the remaining 12 must be zero.
        EXPECT_EQ(img.mid(596, 12), QByteArray(12, '\0'));
        if (ramdisk == 0) {
            continue;  // abootimg takes no image without a ramdisk
        }
        // Debian's abootimg reads what was written.
        const ShellRun info = shell("abootimg -i b.img", root());
        EXPECT_TRUE(
            info.out.contains(QByteArray("page size  = ") + QByteArray::number(c.pageSize) + " bytes"))
            << info.out.toStdString();
    }
}

// With a base of 0 the printed addresses are the bare offsets: the kernel's as given on the
// command line, the others the builder's defaults. The part sizes are no multiples of the page
// size, so extraction also shows that padding is not counted as data.
TEST_F(BootImageTest, BuilderAddressesAndPartsReadBackWithAbootimg) {
    write("K", QByteArray(5000, 'k'));
    write("R", QByteArray(777, 'r'));
    write("S", QByteArray(300, 's'));
    const DriverRun r = call("mkbootimg", {"mkbootimg", "--kernel", "K", "--ramdisk", "R", "--second", "S",
                                           "--output", "b.img", "--base", "0x0", "--kernel_offset",
                                           "0x1080000", "--board", "tarsk", "--cmdline", "console=ttyS0"});
    ASSERT_EQ(r.out, "0\n") << r.err.toStdString();
    const ShellRun info = shell("abootimg -i b.img", root());
    EXPECT_TRUE(info.out.contains("page size  = 2048 bytes")) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains("kernel:       0x01080000"));
    EXPECT_TRUE(info.out.contains("ramdisk:      0x01000000"));
    EXPECT_TRUE(info.out.contains("second stage: 0x00f00000"));
    EXPECT_TRUE(info.out.contains("tags:         0x00000100"));
    EXPECT_TRUE(info.out.contains("Boot Name = \"tarsk\""));
    EXPECT_TRUE(info.out.contains("cmdline = console=ttyS0"));
    // abootimg prints and extracts the ramdisk's size for the second stage;
    // Debian's mkbootimg, given the same, writes the same bytes, id included.
    EXPECT_EQ(le32(read("b.img"), 24), 300u);
    const ShellRun debian = shell(
        "mkbootimg --kernel K --ramdisk R --second S --base 0x0 --kernel_offset "
        "0x1080000 --board tarsk --cmdline console=ttyS0 -o debian.img",
        root());
    ASSERT_EQ(debian.exitCode, 0) << debian.err.toStdString();
    EXPECT_EQ(read("b.img"), read("debian.img"));
    mkdirs("x");
    // abootimg extracts into the current folder under fixed names, hence the separate folder and
    // the path back up.
    ASSERT_EQ(shell("abootimg -x ../b.img", at("x")).exitCode, 0);
    EXPECT_EQ(read("x/zImage"), read("K"));
    EXPECT_EQ(read("x/initrd.img"), read("R"));
}

TEST_F(BootImageTest, SplitterOnImagesOfDebianTools) {
    write("K", QByteArray(5000, 'k'));
    write("R", QByteArray(3000, 'r'));
    write("S", QByteArray(100, 's'));
    struct Case {
        const char *name;
        QString make;
        QString lines;
        bool second;
        QByteArray base;
    };
    // The printed base is the kernel address less 0x8000: 0x01080000 gives 01078000. The second
    // case sets no address and ends at 10000000 through the defaults of Debian's tool.
    const std::vector<Case> cases = {
        {"mkbootimg", "mkbootimg --kernel K --ramdisk R --base 0 --kernel_offset 0x1080000 -o img",
         "BOARD_KERNEL_CMDLINE \nBOARD_KERNEL_BASE 01078000\nBOARD_PAGE_SIZE 2048\n", false, "01078000"},
        {"mkbootimg with second stage",
         "mkbootimg --kernel K --ramdisk R --second S --pagesize 4096 --cmdline 'quiet rw' -o img",
         "BOARD_KERNEL_CMDLINE quiet rw\nBOARD_KERNEL_BASE 10000000\nBOARD_PAGE_SIZE 4096\n", true,
         "10000000"},
        {"abootimg --create",
         "printf 'pagesize = 0x800\\nkerneladdr = 0x1080000\\ncmdline = console=ttyS1\\n' > cfg && "
         "abootimg --create img -f cfg -k K -r R",
         "BOARD_KERNEL_CMDLINE console=ttyS1\nBOARD_KERNEL_BASE 01078000\nBOARD_PAGE_SIZE 2048\n", false,
         "01078000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(at("img"));
        // Without a fresh folder the kernel.dtb of the second case would still be there in the
        // third, which must not have one.
        QDir(at("OUT")).removeRecursively();
        mkdirs("OUT");
        const ShellRun made = shell(c.make, root());
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const DriverRun r = call("unpackbootimg", {"img", "OUT"});
        EXPECT_EQ(r.out, c.lines + "0\n") << r.err.toStdString();
        EXPECT_EQ(read("OUT/img-base"), c.base + "\r\n");
        // Field 2 is the third line, "BOARD_PAGE_SIZE 2048", and its first 16 characters are the
        // label with its space, which leaves "2048". The files end in CR LF although standard
        // output uses a bare newline.
        EXPECT_EQ(read("OUT/img-pagesize"), c.lines.section('\n', 2, 2).mid(16).toUtf8() + "\r\n");
        EXPECT_EQ(read("OUT/uImage"), read("K"));
        EXPECT_EQ(read("OUT/ramdisk.img"), read("R"));
        EXPECT_EQ(exists("OUT/kernel.dtb"), c.second);
        if (c.second) {
            EXPECT_EQ(read("OUT/kernel.dtb"), read("S"));
        }
    }
    // Windows paths name the same files; the header files take the last component.
    QDir(at("OUT")).removeRecursively();
    mkdirs("OUT");
    // The image on disk is "img", left by the last case, and the folder is "OUT". Both are found
    // in another case, while the new file's prefix keeps the spelling of the argument.
    const DriverRun r = call("unpackbootimg", {".\\IMG", ".\\out"});
    EXPECT_TRUE(r.out.endsWith("\n0\n"));
    EXPECT_TRUE(exists("OUT/IMG-cmdline"));
}

TEST_F(BootImageTest, SplitterRefusesHeadersThatDoNotFitTheFile) {
    ASSERT_EQ(shell("head -c 5000 /dev/zero > K && head -c 3000 /dev/zero > R && "
                    "mkbootimg --kernel K --ramdisk R --second R -o good",
                    root())
                  .exitCode,
              0);
    const QByteArray good = read("good");
    // Copies the good image and overwrites one header word in little-endian order, the reverse of
    // le32(). The parameter `at` hides the fixture's at() inside the lambda.
    auto withWord = [&](int at, quint32 v) {
        QByteArray b = good;
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<char>(v >> (8 * i));
        }
        return b;
    };
    struct Case {
        const char *name;
        QByteArray image;
    };
    // The good image has 8 pages of 2048: 1 header, 3 kernel, 2 ramdisk and 2 second stage. A
    // second stage of 5048 bytes needs 3 pages and so runs just one past the end. A ramdisk of
    // 0xffffffff also tests the arithmetic: rounded up in 32 bits it would wrap to 0 pages and
    // seem to fit.
    const std::vector<Case> cases = {
        {"page size 0", withWord(36, 0)},
        {"page size 1000", withWord(36, 1000)},
        {"page size 1024", withWord(36, 1024)},
        {"page size 32768", withWord(36, 32768)},
        {"kernel past the end", withWord(8, 0x7fffffff)},
        {"ramdisk past the end", withWord(16, 0xffffffff)},
        {"second stage past the end", withWord(24, 3000 + 2048)},
        {"cut in the second stage", good.left(good.size() - 2048)},
        {"header only in part", good.left(600)},
        {"empty file", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(at("OUT")).removeRecursively();
        mkdirs("OUT");
        write("bad", c.image);
        const DriverRun r = call("unpackbootimg", {"bad", "OUT"});
        EXPECT_EQ(r.out, "-1\n") << r.err.toStdString();
        // An empty folder shows that the sizes are checked before the first output file is made,
        // so a refused image leaves no partial result.
        EXPECT_TRUE(QDir(at("OUT")).isEmpty());
    }
    const DriverRun r = call("unpackbootimg", {"missing", "OUT"});
    EXPECT_EQ(r.out, "-1\n");
}

TEST(CpioEntryList, UnsafeNamesAreFound) {
    const unsigned file = 0100644, dir = 040755, lnk = 0120777;
    struct Case {
        const char *name;
        std::vector<NewcEntry> entries;
        QByteArray unsafe;
    };
    // An entry is unsafe by where its name leads, not by what a link points to: links to "../init"
    // and "/system" pass as long as nothing is written through them. Names are compared component
    // by component after "./" and double slashes are evened out, so "./l" covers "l//d/z" but "l"
    // does not cover "lz" or "l.d/z". Using a link's name again counts too, since writing there
    // would follow the link.
    const std::vector<Case> cases = {
        {"ordinary ramdisk",
         {{"sbin", dir, {}},
          {"sbin/ueventd", lnk, "../init"},
          {"init", file, "i"},
          {"./etc", dir, {}},
          {"etc/hosts", file, "h"},
          {"system", lnk, "/system"}},
         {}},
        {"absolute", {{"init", file, "i"}, {"/abs", file, "x"}}, "/abs"},
        {"climbing", {{"../x", file, "x"}}, "../x"},
        {"climbing inside", {{"a", dir, {}}, {"a/../../x", file, "x"}}, "a/../../x"},
        {"below a link", {{"l", lnk, "/tmp"}, {"l/z", file, "z"}}, "l/z"},
        {"below a link, other spelling", {{"./l", lnk, "/tmp"}, {"l//d/z", file, "z"}}, "l//d/z"},
        {"link again as a file", {{"l", lnk, "/etc/passwd"}, {"l", file, "x"}}, "l"},
        {"below a link in a folder", {{"a", dir, {}}, {"a/l", lnk, ".."}, {"a/l/x", file, "x"}}, "a/l/x"},
        {"a name that only begins like a link",
         {{"l", lnk, "/tmp"}, {"lz", file, "z"}, {"l.d/z", file, "z"}},
         {}},
        {"link before a folder of the same name", {{"d", lnk, "/"}, {"d", dir, {}}}, "d"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = newcArchive(c.entries);
        // QBuffer works on the array it is pointed at and makes no copy, so `bytes` has to outlive
        // it.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QList<tailorix::CpioEntry> list;
        QString why;
        ASSERT_TRUE(tailorix::readCpioEntries(buffer, list, why)) << why.toStdString();
        ASSERT_EQ(list.size(), static_cast<int>(c.entries.size()));
        // The name comes back as spelled in the archive, and an empty result means that no entry
        // was unsafe.
        EXPECT_EQ(tailorix::firstUnsafeCpioEntry(list), c.unsafe);
    }
}

TEST(CpioEntryList, DamagedArchivesAreRefused) {
    const QByteArray good = newcArchive({{"init", 0100644, "abcdef"}});
    QByteArray hugeName = good;
    // A header is 6 characters of magic and then fields of 8 hex digits. Field 11, at offset 94,
    // is the name size and field 6, at offset 54, the data size. Replacing 8 digits with 8 keeps
    // the rest in place, so only the one field is wrong.
    hugeName.replace(6 + 11 * 8, 8, "00100000");
    QByteArray badHex = good;
    badHex.replace(6 + 6 * 8, 8, "0000zz00");
    QByteArray pastEnd = good;
    pastEnd.replace(6 + 6 * 8, 8, "7fffffff");
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *why;
    };
    // The first case is well formed except for the missing trailer, so reaching the end of input
    // between entries counts as truncated, as does an empty file. The cut at 50 bytes falls inside
    // the 110-byte header.
    const std::vector<Case> cases = {
        {"no trailer", newcArchive({{"init", 0100644, "i"}}, false), "truncated"},
        {"old binary format", QByteArray::fromHex("c771") + good.mid(2), "not a newc header"},
        {"odc format", "070707" + good.mid(6), "not a newc header"},
        {"name too long", hugeName, "bad name size"},
        {"bad digits", badHex, "bad header field"},
        {"data past the end", pastEnd, "runs past the end"},
        {"cut in a header", good.left(50), "truncated"},
        {"empty", QByteArray(), "truncated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.bytes;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QList<tailorix::CpioEntry> list;
        QString why;
        EXPECT_FALSE(tailorix::readCpioEntries(buffer, list, why));
        // Only a part of the message is compared, which leaves room for details around it but
        // still tells the causes apart.
        EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    }
}

}  // namespace
