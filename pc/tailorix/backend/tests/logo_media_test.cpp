// The logo and media steps of the workers with the tool folder's library
// stand-ins; the FAT images they write are checked by fsck.fat and 7-Zip.
#include <dlfcn.h>

#include "worker_fixture.h"

namespace {

using tailorix_test::DriverRun;
using tailorix_test::kPackEnd;
using tailorix_test::kUnpackEnd;
using tailorix_test::kUnpackHead;
using tailorix_test::shell;

const QStringList kLogoFiles{"poweron", "bootup", "bootup_720", "bootup_1080"};

class LogoMediaTest : public tailorix_test::TailorixWorkerTest {
protected:
    // Covers what a FAT volume has to handle: long names, letters outside ASCII, nested folders, a
    // short name in capitals and an empty file that needs no data cluster. At 70000 bytes the
    // music file is larger than a 64 KiB cluster.
    void mediaTree(const QString &rel) {
        write(rel + "/A rather long file name for a FAT volume.txt", "long\n");
        write(rel + "/Music/Ünïcødé 名前.mp3", QByteArray(70000, 'm'));
        write(rel + "/Music/Deeper Folder/track two.wav", QByteArray(9000, 'w'));
        write(rel + "/README.TXT", "upper\n");
        write(rel + "/empty", "");
    }
    // A logo item of the four pictures, made by the tool folder's library.
    QByteArray logoItem() {
        for (const QString &name : kLogoFiles) {
            // Three of the names start with "b", so the length and the name at the end tell the
            // pictures apart: bootup has 20006 + 6 = 20012 bytes and bootup_720 has 20010 + 10 =
            // 20020.
            write("logo-src/" + name, QByteArray(20000 + name.size(), name.at(0).toLatin1()) + name.toUtf8());
        }
        // The library keeps its .dll name but is a native shared library here, so dlopen can load
        // it. The logo item thus comes from the same library file that the tool folder holds for
        // the workers.
        void *library = dlopen(at("res_pack.dll").toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr) << dlerror();
        auto pack = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(library, "res_img_pack"));
        EXPECT_EQ(pack(at("logo-src").toUtf8().constData(), at("logo.img").toUtf8().constData()), 0);
        dlclose(library);
        const QByteArray item = read("logo.img");
        // The item now lives in memory, and the tool folder is left without a stray image.
        QFile::remove(at("logo.img"));
        return item;
    }
    // Joins the paths with "|", so one call checks number and content: an empty text means no such
    // line, and a bare path means exactly one. The 15 is the length of the marker "]:Current
    // Path:".
    QString currentPathLines() const {
        QStringList lines;
        for (const QString &l : log().split('\n')) {
            if (l.contains("]:Current Path:")) {
                lines << l.mid(l.indexOf("]:Current Path:") + 15);
            }
        }
        return lines.join('|');
    }
    // Entries below tmp that the steps may have written.
    QStringList outsideOf(const QStringList &allowed) const {
        QStringList out;
        // With "tmp/level1" allowed, "tmp" and "tmp/level1/x" pass, but "tmp/level10" would be
        // returned, since the slash keeps similar names apart. An empty list means that nothing
        // was written elsewhere.
        for (const QString &e : tree()) {
            bool ok = false;
            for (const QString &a : allowed) {
                // The entry, what lies below it, and the folders above it.
                ok = ok || e == a || e.startsWith(a + "/") || a.startsWith(e + "/");
            }
            if (!ok) {
                out << e;
            }
        }
        return out;
    }
};

TEST_F(LogoMediaTest, MediaPacksIntoACleanFatImageAndUnpacksBack) {
    makeImage("IMG", {{"usb_flow.cvx", "f"}});
    // The pack runs below work on the tmp folders and the files that this unpack leaves behind.
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    mediaTree("tmp/level2/media");
    // A second copy serves as the reference, because the later unpack replaces tmp/level2/media
    // and comparing that with itself would prove nothing.
    mediaTree("expected");
    // Depth 0x20 brings in the media step, as the expected messages show, and the size is in GiB:
    // 0.5 is 512m, or 512 * 1024 * 1024 = 536870912 bytes.
    DriverRun r = worker({"pack", "--depth", "0x20", "--media-flag", "--media-size", "0.5", "OUT"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "SendPackMessage(\"Pack Media image ...\")\n" + kPackEnd);
    const QString text = log();
    EXPECT_TRUE(text.contains("]:Pack media.img size: 512m\n"));
    // No label without a system unpack before.
    EXPECT_TRUE(text.contains("]:Pack Disk name \n"));
    EXPECT_TRUE(text.contains("]:media.partition size, 536870912\n"));
    EXPECT_EQ(QFileInfo(at("tmp/level1/media.PARTITION")).size(), 536870912);
    // Exactly one line, naming the tool folder.
    EXPECT_EQ(currentPathLines(), root());
    // The chain stops at the first command that fails, so exit code 0 means that the file system
    // is consistent, that 7-Zip could extract it and that the trees are equal. The -n keeps fsck
    // from changing the image it checks.
    const auto check = shell(
        "fsck.fat -n tmp/level1/media.PARTITION && 7z x -oX tmp/level1/media.PARTITION >/dev/null "
        "&& diff -r X tmp/level2/media",
        root());
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    // The pack enters its media item in the configuration once, not twice.
    EXPECT_EQ(read("tmp/level1/image.cfg").count("file=\"media.PARTITION\""), 1);

    // The joined image unpacks to the same tree.
    QDir(at("log")).removeRecursively();
    r = worker({"unpack", "--depth", "0x20", "OUT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUnpackHead +
                         "SendUnpackMessage(\"Unpack Media image ...\")\nloadMedia(0)\nShowWidgets(6,0)\n" +
                         kUnpackEnd);
    EXPECT_EQ(shell("diff -r expected tmp/level2/media", root()).out, "");
    EXPECT_TRUE(log().contains(
        QStringLiteral("]:Unpack ./tmp/level1/media.PARTITION to directory %1/tmp/level2/media\n")
            .arg(root())));
    EXPECT_EQ(currentPathLines(), root());

    // Without a media item: 1, and no folder.
    r = worker({"unpack", "--depth", "0x20", "IMG"});
    EXPECT_EQ(r.out, kUnpackHead +
                         "SendUnpackMessage(\"Unpack Media image ...\")\nloadMedia(1)\nShowWidgets(6,0)\n" +
                         kUnpackEnd);
    // The folder was there from the unpack before, so a run without a media item also clears away
    // the old content.
    EXPECT_FALSE(exists("tmp/level2/media"));
    EXPECT_TRUE(log().contains("]:./tmp/level1/media.PARTITION is not exists, not unpack\n"));
}

TEST_F(LogoMediaTest, MediaSizeTexts) {
    makeImage("IMG", {{"usb_flow.cvx", "f"}});
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    write("tmp/level2/media/a.txt", "a");
    for (const auto &c :
         std::vector<std::pair<QString, QString>>{{"2", "2048m"}, {"0.5", "512m"}, {"0.3", "307m"}}) {
        SCOPED_TRACE(c.first.toStdString());
        QDir(at("log")).removeRecursively();
        // The join of a 2 GiB item takes the packer stand-in long: it is
        // made to fail, after the media step.
        const DriverRun r =
            worker({"pack", "--depth", "0x20", "--media-flag", "--media-size", c.first, "OUT"},
                   {{"CVXPACK_FAIL", "r"}});
        // Only the start is compared, since the run is made to fail later. The second message
        // shows that the media step got through.
        EXPECT_TRUE(
            r.out.startsWith("SendPackMessage(\"Pack Media image ...\")\nSendPackMessage(\"Pack images to"))
            << r.out.toStdString();
        EXPECT_TRUE(log().contains("]:Pack media.img size: " + c.second + "\n")) << log().toStdString();
        // Removes the "m" and shifts MiB to bytes, so 307 becomes 321912832. The 64-bit conversion
        // matters: 2048 shifted by 20 is 2147483648, one more than a 32-bit int can hold.
        EXPECT_EQ(QFileInfo(at("tmp/level1/media.PARTITION")).size(), c.second.chopped(1).toLongLong() << 20);
    }
}

TEST_F(LogoMediaTest, MediaFailures) {
    mediaTree("src");
    makeImage("IMG", {{"usb_flow.cvx", "f"}});
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    // A tree larger than the size fails the step and the run.
    write("tmp/level2/media/big.bin", QByteArray(12 << 20, 'b'));
    DriverRun r = worker({"pack", "--depth", "0x20", "--media-flag", "--media-size", "0.01", "OUT"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.out,
        "SendPackMessage(\"Pack Media image ...\")\nSendErrorMessage(\"Fail to pack Media.partition \")\n");
    EXPECT_TRUE(log().contains("]:Pack media.partition failed!\n"));
    // A failed step leaves no partial image behind that a later join could pick up.
    EXPECT_FALSE(exists("tmp/level1/media.PARTITION"));
    EXPECT_EQ(currentPathLines(), QString());

    // A media item cut to half: 2, and the run goes on.
    QFile::remove(at("tmp/level2/media/big.bin"));
    // The same size is enough once the large file is gone, which yields a valid item to cut.
    ASSERT_EQ(worker({"pack", "--depth", "0x20", "--media-flag", "--media-size", "0.01", "OUT"}).exitCode, 0);
    QByteArray media = read("tmp/level1/media.PARTITION");
    media.truncate(media.size() / 2);
    makeImage("HALF", {{"usb_flow.cvx", "f"}, {"media.PARTITION", media}});
    QDir(at("log")).removeRecursively();
    r = worker({"unpack", "--depth", "0x20", "HALF"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kUnpackHead +
                         "SendUnpackMessage(\"Unpack Media image ...\")\nloadMedia(2)\nShowWidgets(6,0)\n" +
                         kUnpackEnd);
    EXPECT_TRUE(log().contains("]:Unpack media.img failed!\n"));
    // Even a damaged image may write only into its own two folders.
    EXPECT_EQ(outsideOf({"tmp/level1", "tmp/level2/media"}), QStringList());

    // Without the library: 2 and "Load mkfatimg.dll failed!".
    QFile::remove(at("mkfatimg.dll"));
    r = worker({"unpack", "--depth", "0x20", "HALF"});
    EXPECT_TRUE(r.out.contains("loadMedia(2)\n"));
    // The message to the caller is the same 2 as for a damaged item, so the log line is what tells
    // the two causes apart.
    EXPECT_TRUE(log().contains("]:Load mkfatimg.dll failed!\n"));
}

TEST_F(LogoMediaTest, LogoRoundTripAndFailures) {
    const QByteArray logo = logoItem();
    makeImage("IMG", {{"usb_flow.cvx", "f"}, {"logo.PARTITION", logo}});
    DriverRun r = worker({"unpack", "--depth", "0x80", "IMG"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(r.out, kUnpackHead +
                         "SendUnpackMessage(\"Unpack logo image ...\")\nloadLogo()\nShowWidgets(7,1)\n" +
                         kUnpackEnd);
    EXPECT_TRUE(log().contains("]:Create ./tmp/level2/logo_res\n"));
    for (const QString &name : kLogoFiles) {
        EXPECT_EQ(read("tmp/level2/logo_res/" + name), read("logo-src/" + name)) << name.toStdString();
    }
    // A changed picture goes into the packed image and comes back.
    write("tmp/level2/logo_res/bootup_720", "a new picture");
    // The "--" puts a second command into the same call, so the pack is followed directly by an
    // unpack of its own output.
    r = worker({"pack", "--depth", "0x80", "OUT", "--", "unpack", "--depth", "0x80", "OUT"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(read("tmp/level2/logo_res/bootup_720"), "a new picture");
    // The neighbour must come back unchanged even though the size of another picture in the item
    // is different now.
    EXPECT_EQ(shell("cmp tmp/level2/logo_res/bootup_1080 logo-src/bootup_1080", root()).exitCode, 0);

    struct Case {
        const char *name;
        QByteArray item;  // empty: no logo item
        bool withLibrary;
        QString tail;
        const char *logLine;
    };
    // This text does not go on to kUnpackEnd: a failed logo unpack ends the run with an error,
    // while a failed media unpack is only reported as 2 and the run goes on.
    const QString failed =
        "SendUnpackMessage(\"Unpack logo image ...\")\n"
        "SendErrorMessage(\"Unpack logo.partition failed\")\n";
    // The case without the library has to stay last, because the loop deletes res_pack.dll and
    // does not put it back.
    const std::vector<Case> cases = {
        {"no logo item",
         {},
         true,
         "SendUnpackMessage(\"Unpack logo image ...\")\nloadLogo()\nShowWidgets(7,1)\n" + kUnpackEnd,
         "]:./tmp/level1/logo.PARTITION is not exists, not unpack ./tmp/level1/logo.PARTITION\n"},
        {"a truncated item", logo.left(logo.size() - 7), true, failed,
         "]:Failed to unpack logo.partition!\n"},
        {"no library", logo, false, failed, "]:Unpack Logo image\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(at("log")).removeRecursively();
        if (!c.withLibrary) {
            QFile::remove(at("res_pack.dll"));
        }
        if (c.item.isEmpty()) {
            // The item is left out altogether, which is a different case from an item of no bytes.
            makeImage("CASE", {{"usb_flow.cvx", "f"}});
        } else {
            makeImage("CASE", {{"usb_flow.cvx", "f"}, {"logo.PARTITION", c.item}});
        }
        r = worker({"unpack", "--depth", "0x80", "CASE"});
        EXPECT_EQ(r.out, kUnpackHead + c.tail);
        EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
        EXPECT_EQ(outsideOf({"tmp/level1", "tmp/level2/logo_res"}), QStringList());
        QFile::remove(at("CASE"));
    }
    // Packing without the library fails the run; without logo_res it is no step.
    r = worker({"pack", "--depth", "0x80", "OUT"});
    EXPECT_EQ(r.out,
              "SendPackMessage(\"Pack logo image...\")\nSendErrorMessage(\"Fail to pack logo.partition\")\n");
    // With the folder gone the step is skipped before the library is needed, so this run succeeds
    // although res_pack.dll is still missing.
    QDir(at("tmp/level2/logo_res")).removeRecursively();
    r = worker({"pack", "--depth", "0x80", "OUT"});
    EXPECT_EQ(r.out, "SendPackMessage(\"Pack logo image...\")\n" + kPackEnd);
    EXPECT_TRUE(log().contains("]:./tmp/level2/logo_res wasn't found, not pack\n"));
}

}  // namespace
