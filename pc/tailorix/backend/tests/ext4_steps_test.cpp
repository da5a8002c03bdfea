// The ext4 partition steps of the workers, on sparse items made by mke2fs -d
// and img2simg and joined by the packer stand-in; the folder's image maker
// stand-in, or a recording stub in its place where only the command line
// counts.
#include <QRegularExpression>

#include "worker_fixture.h"

namespace {

using tailorix_test::DriverRun;
using tailorix_test::Env;
using tailorix_test::Items;
using tailorix_test::kPackEnd;
using tailorix_test::kUnpackEnd;
using tailorix_test::kUnpackHead;
using tailorix_test::shell;

class Ext4StepsTest : public tailorix_test::TailorixWorkerTest {
protected:
    // A system tree with nested folders, a larger file and links.
    void writeSystemTree(const QString &rel) {
        write(rel + "/build.prop", "ro.build.version.release=4.4.2\n");
        write(rel + "/app/Settings.apk", QByteArray(200000, 'a'));
        write(rel + "/bin/toolbox", QByteArray(70000, 't'));
        ASSERT_EQ(shell("ln -s toolbox ls && ln -s /system/bin/toolbox ../sh", at(rel + "/bin")).exitCode, 0);
    }
    // The maker replaced by a stub that records its arguments, one run a
    // line, and exits with STUB_EXIT after sleeping STUB_SLEEP seconds.
    void stubMaker() {
        write("Cvx_make_ext4fs.exe",
              "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/maker.calls\"\n"
              "sleep \"${STUB_SLEEP:-0}\"\nexit \"${STUB_EXIT:-0}\"\n");
        ASSERT_TRUE(QFile::setPermissions(at("Cvx_make_ext4fs.exe"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    QStringList makerCalls() const {
        return QString::fromUtf8(read("maker.calls")).split('\n', Qt::SkipEmptyParts);
    }
    // Differences between the tree `a`, its links left out (the extraction
    // lists them in cvx_link_list), and the extracted tree `b`.
    QString diff(const QString &a, const QString &b) {
        const auto r =
            shell(QStringLiteral("rm -rf cmp.tree && cp -a '%1' cmp.tree && find cmp.tree -type l -delete && "
                                 "diff -r -x lost+found -x cvx_link_list cmp.tree '%2'")
                      .arg(at(a), at(b)),
                  root());
        return r.exitCode == 0 ? QString() : QString::fromUtf8(r.out + r.err);
    }
    bool rawImagesLeft() const {
        for (const char *raw : {"ext4", "ext4vendor", "Dataext4", "Cusext4"}) {
            if (exists(QStringLiteral("tmp/level2/") + raw)) {
                return true;
            }
        }
        return false;
    }
};

const QString kLinks = "toolbox bin/ ls 0 0 41471\r\n/system/bin/toolbox / sh 0 0 41471\r\n";

TEST_F(Ext4StepsTest, SystemAndVendorUnpackToTheirTreesAndPackBack) {
    writeSystemTree("SYS");
    write("VEN/lib/libvendor.so", QByteArray(5000, 'v'));
    write("VEN/etc/vendor.conf", "x=1\n");
    makeImage("IMG",
              {{"system.PARTITION", sparseOf("SYS", "64M")}, {"vendor.PARTITION", sparseOf("VEN", "16M")}});

    DriverRun r = worker({"unpack", "--depth", "0x200", "IMG"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kUnpackHead +
                         "SendUnpackMessage(\"Unpack vendor image ...\")\n"
                         "SendUnpackMessage(\"Delete former vendor file ...\")\n"
                         "SendUnpackMessage(\"Unpack system vendor to ext4 ...\")\n"
                         "SendUnpackMessage(\"Unpack ext4 to directory ...\")\n"
                         "loadVendorimgValue(16)\n"
                         "SendUnpackMessage(\"Unpack system image ...\")\n"
                         "SendUnpackMessage(\"Delete former system file ...\")\n"
                         "SendUnpackMessage(\"Unpack system image to ext4 ...\")\n"
                         "SendUnpackMessage(\"Unpack ext4 to directory ...\")\n"
                         "loadSystemimgValue(64)\n"
                         "SendUnpackMessage(\"Unpack bootanimation ...\")\n"
                         "LoadAnimation()\nLoadApks()\nShowWidgets(9,0)\n" +
                         kUnpackEnd);
    EXPECT_EQ(diff("SYS", "tmp/level2/system"), "");
    EXPECT_EQ(diff("VEN", "tmp/level2/vendor"), "");
    EXPECT_EQ(read("tmp/level2/system/cvx_link_list"), kLinks);
    EXPECT_FALSE(rawImagesLeft());
    for (const char *line :
         {"]:Create ./tmp/level2/vendor/\n", "]:Unpack vendor image\n", "]:Delete ./tmp/level2/ext4vendor\n",
          "]:Unpack system image\n", "]:image Convert to ext4 form\n", "]:ext4 form Convert to file\n",
          "]:Delete ./tmp/level2/ext4\n"}) {
        EXPECT_TRUE(log().contains(line)) << line;
    }

    QDir(at("log")).removeRecursively();
    r = worker({"pack", "--depth", "0x200", "--system-size", "64", "--vendor-size", "16", "OUT"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        r.out,
        "SendPackMessage(\"Pack system image...\")\nSendPackMessage(\"Pack vendor image...\")\n" + kPackEnd);
    EXPECT_TRUE(log().contains("]:Pack Sytem size: 64m\n"));
    EXPECT_TRUE(
        log().contains("]:Cvx_make_ext4fs.exe -l 64m -s -a system ./tmp/level1/system.PARTITION "
                       "./tmp/level2/system/\n"));
    EXPECT_TRUE(log().contains("]:pack system return true\n"));
    EXPECT_TRUE(log().contains("]:Pack System size: 16m\n"));
    EXPECT_TRUE(
        log().contains("]:Cvx_make_ext4fs.exe -l 16m -s -a system ./tmp/level1/vendor.PARTITION "
                       "./tmp/level2/vendor/\n"));
    EXPECT_TRUE(log().contains("]:pack vendor return true\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("]:system.partition size: %1\n")
                                   .arg(QFileInfo(at("tmp/level1/system.PARTITION")).size())));
    // Debian's tools read the new item as a clean file system of that size.
    const auto check = shell(
        "simg2img tmp/level1/system.PARTITION r.img && e2fsck -fn r.img && "
        "dumpe2fs -h r.img 2>/dev/null | grep -E '^(Block count|Block size):'",
        root());
    ASSERT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    const QRegularExpressionMatch count =
        QRegularExpression("Block count: +(\\d+)\n").match(QString::fromUtf8(check.out));
    const QRegularExpressionMatch block =
        QRegularExpression("Block size: +(\\d+)\n").match(QString::fromUtf8(check.out));
    ASSERT_TRUE(count.hasMatch() && block.hasMatch()) << check.out.toStdString();
    EXPECT_EQ(count.captured(1).toLongLong() * block.captured(1).toLongLong(), 64 * 1048576);

    // Unpacking the packed image gives the same trees and links.
    ASSERT_EQ(worker({"unpack", "--depth", "0x200", "OUT"}).exitCode, 0);
    EXPECT_EQ(diff("SYS", "tmp/level2/system"), "");
    EXPECT_EQ(diff("VEN", "tmp/level2/vendor"), "");
    EXPECT_EQ(read("tmp/level2/system/cvx_link_list"), kLinks);
}

TEST_F(Ext4StepsTest, SystemAndVendorResults) {
    write("SYS/a", "a");
    const QByteArray system = sparseOf("SYS", "8M");
    struct Case {
        const char *name;
        Items items;
        QString tail;  // the output after the common head
        int exitCode;
        const char *logLine;
    };
    const QString vendorSkipped =
        "SendUnpackMessage(\"Unpack vendor image ...\")\nloadVendorimgValue(0)\n"
        "SendUnpackMessage(\"Unpack system image ...\")\n";
    const std::vector<Case> cases = {
        {"no vendor item: skipped without a folder",
         {{"system.PARTITION", system}},
         vendorSkipped +
             "SendUnpackMessage(\"Delete former system file ...\")\n"
             "SendUnpackMessage(\"Unpack system image to ext4 ...\")\n"
             "SendUnpackMessage(\"Unpack ext4 to directory ...\")\nloadSystemimgValue(8)\n"
             "SendUnpackMessage(\"Unpack bootanimation "
             "...\")\nLoadAnimation()\nLoadApks()\nShowWidgets(9,0)\n" +
             kUnpackEnd,
         0,
         "]:Delete ./tmp/level2/ext4\n"},
        {"no system item",
         {},
         vendorSkipped + "SendUnpackMessage(\"Delete former system file ...\")\n"
                         "SendErrorMessage(\"Unpack system.partition failed\")\n",
         1,
         "]:./tmp/level1/system.partition is not exist!\n"},
        {"system item that is no sparse image",
         {{"system.PARTITION", QByteArray(10000, 'x')}},
         vendorSkipped + "SendUnpackMessage(\"Delete former system file ...\")\n"
                         "SendUnpackMessage(\"Unpack system image to ext4 ...\")\n"
                         "SendErrorMessage(\"image Convert to ext4 form failed!\")\n"
                         "SendErrorMessage(\"Unpack system.partition failed\")\n",
         1,
         "]:image Convert to ext4 form failed!\n"},
        {"vendor item that is no sparse image",
         {{"system.PARTITION", system}, {"vendor.PARTITION", "garbage"}},
         "SendUnpackMessage(\"Unpack vendor image ...\")\n"
         "SendUnpackMessage(\"Delete former vendor file ...\")\n"
         "SendUnpackMessage(\"Unpack system vendor to ext4 ...\")\n"
         "SendErrorMessage(\"image Convert to ext4 form failed!\")\n"
         "SendErrorMessage(\"Unpack vendor.partition failed\")\n",
         1,
         "]:image Convert to ext4 form failed!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(at("log")).removeRecursively();
        QDir(at("tmp")).removeRecursively();
        Items items = c.items;
        items.emplace_back("usb_flow.cvx", "f");
        makeImage("IMG", items);
        const DriverRun r = worker({"unpack", "--depth", "0x200", "IMG"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, kUnpackHead + c.tail);
        EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
        EXPECT_FALSE(exists("tmp/level2/vendor"));
        EXPECT_FALSE(rawImagesLeft());
        QFile::remove(at("IMG"));
    }
}

TEST_F(Ext4StepsTest, DataUnpackResults) {
    write("DATA/misc/wifi.conf", "network={}\n");
    const QByteArray data = sparseOf("DATA", "8M");
    makeImage("WITH", {{"data.PARTITION", data}, {"usb_flow.cvx", "f"}});
    makeImage("WITHOUT", {{"usb_flow.cvx", "f"}});
    makeImage("BAD", {{"data.PARTITION", "no sparse image"}, {"usb_flow.cvx", "f"}});
    const QString dataHead = "SendUnpackMessage(\"Unpack Data image ...\")\n";
    const QString extracted =
        "SendUnpackMessage(\"Unpack data image to DataExt4 ...\")\n"
        "SendUnpackMessage(\"Unpack DataExt4 to directory ...\")\nloadData(0)\nShowWidgets(6,1)\n" +
        kUnpackEnd;

    DriverRun r = worker({"unpack", "--depth", "0x40", "WITH"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUnpackHead + dataHead + extracted);
    EXPECT_EQ(diff("DATA", "tmp/level2/data"), "");
    EXPECT_TRUE(log().contains("]:Create ./tmp/level2/data\n"));
    EXPECT_FALSE(rawImagesLeft());

    // Over the data folder of the last run, the window lets go of it first.
    write("tmp/level2/data/stale", "old");
    r = worker({"op", "unpackDataImage"}, {{"TAILORIX_WORKER_SLOW_MS", "100"}});
    EXPECT_EQ(r.out,
              "SendUnpackMessage(\"Delete former data file ...\")\nloadData(1)\n"
              "SendUnpackMessage(\"Unpack data image to DataExt4 ...\")\n"
              "SendUnpackMessage(\"Unpack DataExt4 to directory ...\")\n= 0\n");
    EXPECT_FALSE(r.err.contains("!worker ran")) << r.err.toStdString();
    EXPECT_EQ(diff("DATA", "tmp/level2/data"), "");
    const QString text = log();
    EXPECT_LT(text.indexOf("]:Unpack data image\n"), text.indexOf("]:Delete ./tmp/level2/data/\n"));

    // No item: 1, and no folder; a failing item: 2 with the error.
    r = worker({"unpack", "--depth", "0x40", "WITHOUT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUnpackHead + dataHead + "loadData(1)\nShowWidgets(6,1)\n" + kUnpackEnd);
    EXPECT_FALSE(exists("tmp/level2/data"));

    r = worker({"unpack", "--depth", "0x40", "BAD"});
    EXPECT_TRUE(r.out.startsWith(kUnpackHead + dataHead +
                                 "SendUnpackMessage(\"Unpack data image to DataExt4 ...\")\n"
                                 "SendErrorMessage(\"image Convert to ext4 form failed!\")\n"
                                 "loadData(2)\nShowWidgets(6,1)\n"))
        << r.out.toStdString();
    EXPECT_FALSE(rawImagesLeft());
}

TEST_F(Ext4StepsTest, SizesReachTheCommandLine) {
    write("SYS/a", "a");
    makeImage("IMG", {{"system.PARTITION", sparseOf("SYS", "8M")}, {"usb_flow.cvx", "f"}});
    ASSERT_EQ(worker({"unpack", "--depth", "0x200", "IMG"}).exitCode, 0);
    write("tmp/level2/data/x", "x");
    stubMaker();
    struct Case {
        QStringList args;
        QString call;
        const char *logLine;
    };
    const std::vector<Case> cases = {
        {{"--depth", "0x200", "--system-size", "0"},
         "-l 1024m -s -a system ./tmp/level1/system.PARTITION ./tmp/level2/system/",
         "]:Pack Sytem size: 1024m\n"},
        {{"--depth", "0x200", "--system-size", "300"},
         "-l 300m -s -a system ./tmp/level1/system.PARTITION ./tmp/level2/system/",
         "]:Pack Sytem size: 300m\n"},
        {{"--depth", "0x40", "--data-flag", "--data-size", "1.5"},
         "-l 1536m -s -a data ./tmp/level1/data.PARTITION ./tmp/level2/data/",
         "]:run Cvx_make_ext4fs.exe -l 1536m -s -a data ./tmp/level1/data.PARTITION ./tmp/level2/data/\n"},
        {{"--depth", "0x40", "--data-flag", "--data-size", "0.3"},
         "-l 307m -s -a data ./tmp/level1/data.PARTITION ./tmp/level2/data/",
         "]:Pack data.partition return true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QFile::remove(at("maker.calls"));
        QDir(at("log")).removeRecursively();
        const DriverRun r = worker(QStringList{"pack"} + c.args + QStringList{"OUT"});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString();
        // No vendor folder: the vendor step does not start the maker.
        EXPECT_EQ(makerCalls(), QStringList{c.call});
        EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
    }
    // A raw system image one block short of 1 GiB counts as 1023 MiB.
    QDir(at("tmp")).removeRecursively();
    const auto big = shell(
        "mke2fs -q -F -t ext4 -O ^64bit -d SYS big.raw 1048572k && img2simg big.raw big.simg "
        "&& rm big.raw",
        root());
    ASSERT_EQ(big.exitCode, 0) << big.err.toStdString();
    makeImage("BIG", {{"system.PARTITION", read("big.simg")}, {"usb_flow.cvx", "f"}});
    QFile::remove(at("big.simg"));
    const DriverRun r = worker({"unpack", "--depth", "0x200", "BIG", "--", "op", "partitionSizes"});
    EXPECT_TRUE(r.out.contains("loadSystemimgValue(1023)\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("= 1023 0\n")) << r.out.toStdString();
}

TEST_F(Ext4StepsTest, PackFailsWhenTheMakerFails) {
    write("SYS/a", "a");
    write("VEN/b", "b");
    makeImage("IMG",
              {{"system.PARTITION", sparseOf("SYS", "8M")}, {"vendor.PARTITION", sparseOf("VEN", "8M")}});
    ASSERT_EQ(worker({"unpack", "--depth", "0x200", "IMG"}).exitCode, 0);
    write("tmp/level2/data/x", "x");
    const QByteArray before = read("tmp/level1/system.PARTITION");
    struct Case {
        const char *name;
        QStringList args;
        Env env;
        bool stub;
        QString out;
        const char *logLine;
    };
    const QString system = "SendPackMessage(\"Pack system image...\")\n";
    const std::vector<Case> cases = {
        {"the stand-in fails",
         {"--depth", "0x200"},
         {{"CVXEXT4_FAIL", "1"}},
         false,
         system + "SendErrorMessage(\"Fail to pack system.partition\")\n",
         "]:Cvx_make_ext4fs.exe failed (exit 1): Cvx_make_ext4fs: failing as asked (CVXEXT4_FAIL=1)\n"},
        {"the maker times out",
         {"--depth", "0x200"},
         {{"STUB_SLEEP", "30"}, {"TAILORIX_TEST_WAIT_SCALE", "1000"}},
         true,
         system + "SendErrorMessage(\"Fail to pack system.partition\")\n",
         "]:pack system return false\n"},
        {"the maker reports an error",
         {"--depth", "0x200"},
         {{"STUB_EXIT", "3"}},
         true,
         system + "SendErrorMessage(\"Fail to pack system.partition\")\n",
         "]:Cvx_make_ext4fs.exe failed (exit 3): \n"},
        {"the data pack fails",
         {"--depth", "0x40", "--data-flag", "--data-size", "1"},
         {{"STUB_EXIT", "1"}},
         true,
         "SendPackMessage(\"Pack Data image ...\")\nSendErrorMessage(\"Fail to pack Data.partition \")\n",
         "]:Pack data.partition return true\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(at("log")).removeRecursively();
        if (c.stub) {
            stubMaker();
        }
        const DriverRun r = worker(QStringList{"pack"} + c.args + QStringList{"OUT"}, c.env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
        EXPECT_FALSE(exists("OUT"));
        // The item of the unpack is still there as it was.
        EXPECT_EQ(read("tmp/level1/system.PARTITION"), before);
    }
    // Without the maker no step can pack.
    QFile::remove(at("Cvx_make_ext4fs.exe"));
    QDir(at("log")).removeRecursively();
    const DriverRun r = worker({"pack", "--depth", "0x200", "OUT"});
    EXPECT_EQ(r.out, system + "SendErrorMessage(\"Fail to pack system.partition\")\n");
    EXPECT_TRUE(log().contains("]:Cvx_make_ext4fs.exe wasn't found!\n"));
}

TEST_F(Ext4StepsTest, CusConfigUnpackAndPackOutsideTheRunOrder) {
    write("CUS/cfg/a.ini", "[a]\n");
    makeImage("IMG", {{"cus_config.PARTITION", sparseOf("CUS", "4M")}, {"usb_flow.cvx", "f"}});
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    stubMaker();
    const DriverRun r = worker({"op", "unpackCusConfigImage", "--", "op", "packCusConfigImage"});
    EXPECT_EQ(r.out,
              "SendUnpackMessage(\"Unpack data image to Cusext4 ...\")\n"
              "SendUnpackMessage(\"Unpack Cusext4 to directory ...\")\n= 0 4194304\n= true\n");
    EXPECT_EQ(diff("CUS", "tmp/level2/cus_config"), "");
    EXPECT_FALSE(rawImagesLeft());
    // The byte count goes on the command line without a unit.
    EXPECT_EQ(
        makerCalls(),
        QStringList{"-l 4194304 -s -a data ./tmp/level1/cus_config.PARTITION ./tmp/level2/cus_config/"});
    EXPECT_TRUE(log().contains("]:Create ./tmp/level2/cus_config\n"));
    EXPECT_TRUE(log().contains("]:Pack cus_config.partition return true\n"));

    // The stand-in takes a plain byte count too.
    QFile::remove(at("Cvx_make_ext4fs.exe"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TAILORIX_TOOL_DIR "/Cvx_make_ext4fs.exe"), at("Cvx_make_ext4fs.exe")));
    ASSERT_EQ(worker({"op", "unpackCusConfigImage", "--", "op", "packCusConfigImage"}).exitCode, 0);
    const auto check = shell("simg2img tmp/level1/cus_config.PARTITION c.img && e2fsck -fn c.img", root());
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
}

TEST_F(Ext4StepsTest, MergeJoinsTheRawSystemWithItsTwoParts) {
    write("SYS/a", "a");
    makeImage("IMG", {{"system.PARTITION", sparseOf("SYS", "4M")}, {"usb_flow.cvx", "f"}});
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    write("tmp/level2/table.merge.bin", "TABLE");
    DriverRun r = worker({"op", "mergeSystemImage"});
    EXPECT_EQ(r.out.right(8), "= false\n") << "no hash part";
    write("tmp/level2/system.img.raw.hash", "HASH");
    r = worker({"op", "mergeSystemImage"});
    EXPECT_EQ(r.out.right(7), "= true\n") << r.out.toStdString();
    const QByteArray merged = read("tmp/level2/systmp");
    ASSERT_EQ(merged.size(), 4194304 + 9);
    EXPECT_EQ(merged.left(4194304), read("tmp/level2/ext4"));
    EXPECT_EQ(merged.right(9), "TABLEHASH");
    // Nothing is extracted and no size is recorded.
    EXPECT_FALSE(exists("tmp/level2/system/a"));
    EXPECT_EQ(worker({"op", "mergeSystemImage", "--", "op", "partitionSizes"}).out.right(6), "= 0 0\n");
}

TEST_F(Ext4StepsTest, MakerStandInRebuildsLinksAndRefusesWhatDoesNotFit) {
    write("T/bin/toolbox", "tb");
    mkdirs("T/lib");
    write("T/cvx_link_list",
          "toolbox bin/ ls 0 0 41471\r\n"
          "/etc/passwd ../../ escape 0 0 41471\r\n"
          "x lib/ ../up 0 0 41471\r\n"
          "/system/bin/toolbox / sh 2000 2000 41471\r\n");
    auto r = shell(
        "./Cvx_make_ext4fs.exe -l 8m -s -a system out.simg T/ && simg2img out.simg o.raw && "
        "e2fsck -fn o.raw >/dev/null && debugfs -R 'ls -l /' o.raw && debugfs -R 'stat /bin/ls' o.raw && "
        "debugfs -R 'stat /sh' o.raw",
        root());
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.contains("Fast link dest: \"toolbox\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("Fast link dest: \"/system/bin/toolbox\"")) << out.toStdString();
    EXPECT_TRUE(out.contains("skipped link escape")) << out.toStdString();
    EXPECT_TRUE(out.contains("skipped link '../up'")) << out.toStdString();
    EXPECT_FALSE(out.contains("cvx_link_list"));
    EXPECT_FALSE(exists("escape"));

    // A tree larger than the size asked for fails with a message and no image.
    write("BIG/blob", QByteArray(3 * 1048576, 'b'));
    r = shell("./Cvx_make_ext4fs.exe -l 1m -s -a data big.simg BIG/", root());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("may not fit")) << r.err.toStdString();
    EXPECT_FALSE(exists("big.simg"));
}

}  // namespace
