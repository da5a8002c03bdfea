// The unpack and pack workers through tailorix-worker.
#include <optional>

#include "tailorix/imagecfg.h"
#include "worker_fixture.h"

namespace {

using tailorix_test::DriverRun;
using tailorix_test::Env;
using tailorix_test::Items;
using tailorix_test::kPackEnd;
using tailorix_test::kUnpackEnd;
using tailorix_test::kUnpackHead;
using tailorix_test::TailorixWorkerTest;

// One row of the unpack table. exitCode is also a switch: 0 adds the checks on the unpacked items,
// and another value adds the check on the failure line in the log.
struct UnpackCase {
    const char *name;
    // Kept as text because it goes to the command line as it stands, so the table can mix "0x08"
    // and "8". The test reads it again with base 0, which accepts both spellings.
    const char *depth;
    // Decides whether usb_flow.cvx is joined into the image. At depth 0x08 the worker must then
    // send loadKeyUI(1) and ShowWidgets(3,1), and without the item the same two signals with 0.
    bool withKeyItem;
    Env env;
    QString expected;  // the lines after the common three
    int exitCode;
};

// Runs the worker once per row and compares its complete signal text. Depth is a set of bits, each
// switching a step: 0x18 is 0x08 plus 0x10 and gives the key signals followed by ShowWidgets(5,1),
// while 0x07 sets none of these bits and gives just the common head and end. 0x7f8 sets the eight
// bits from 0x08 to 0x400, and its row fixes the order of the steps.
TEST_F(TailorixWorkerTest, UnpackSignalSequences) {
    // Follows the common head directly in the failing rows, so neither a step signal nor
    // UnpackSuccess() may come after a packer failure. The row with exit 0 shows that [ERR] in the
    // packer's output is enough to fail the run.
    const QString failed = "SendErrorMessage(\"Unpack IMG failed\")\n";
    const std::vector<UnpackCase> cases = {
        {"key item present", "0x08", true, {}, "loadKeyUI(1)\nShowWidgets(3,1)\n" + kUnpackEnd, 0},
        {"key item absent", "8", false, {}, "loadKeyUI(0)\nShowWidgets(3,0)\n" + kUnpackEnd, 0},
        {"replace uboot", "0x10", true, {}, "ShowWidgets(5,1)\n" + kUnpackEnd, 0},
        {"key and uboot",
         "0x18",
         false,
         {},
         "loadKeyUI(0)\nShowWidgets(3,0)\nShowWidgets(5,1)\n" + kUnpackEnd,
         0},
        {"low bits only", "0x07", true, {}, kUnpackEnd, 0},
        {"media and data without items",
         "0x60",
         false,
         {},
         "SendUnpackMessage(\"Unpack Media image ...\")\nloadMedia(1)\nShowWidgets(6,0)\n"
         "SendUnpackMessage(\"Unpack Data image ...\")\nloadData(1)\nShowWidgets(6,1)\n" +
             kUnpackEnd,
         0},
        {"every step in order",
         "0x7f8",
         true,
         {},
         "loadKeyUI(1)\nShowWidgets(3,1)\nShowWidgets(5,1)\n"
         "SendUnpackMessage(\"Unpack Media image ...\")\nloadMedia(1)\nShowWidgets(6,0)\n"
         "SendUnpackMessage(\"Unpack Data image ...\")\nloadData(1)\nShowWidgets(6,1)\n"
         "SendUnpackMessage(\"Unpack logo image ...\")\nloadLogo()\nShowWidgets(7,1)\n"
         "SendUnpackMessage(\"Unpack recovery image ...\")\nSendUnpackMessage(\"Unpack boot image ...\")\n"
         "ShowWidgets(8,0)\n"
         "SendUnpackMessage(\"Unpack vendor image ...\")\nloadVendorimgValue(0)\n"
         "SendUnpackMessage(\"Unpack system image ...\")\n"
         "SendUnpackMessage(\"Delete former system file ...\")\n"
         "SendUnpackMessage(\"Unpack system image to ext4 ...\")\n"
         "SendUnpackMessage(\"Unpack ext4 to directory ...\")\nloadSystemimgValue(4)\n"
         "SendUnpackMessage(\"Unpack bootanimation ...\")\nLoadAnimation()\nLoadApks()\nShowWidgets(9,0)\n"
         "SendUnpackMessage(\"Delete old apk directory...\")\n"
         "SendUnpackMessage(\"Unpack system apk information ...\")\n"
         "SendUnpackMessage(\"Load product infomation ...\")\nloadDefaultValue()\nLoadDefaultWallpaper()\n"
         "ShowWidgets(10,0)\n" +
             kUnpackEnd,
         0},
        {"packer prints [ERR], exit 0", "0x08", true, {{"CVXPACK_FAIL", "d"}}, failed, 1},
        {"packer prints [ERR], exit 3",
         "0x08",
         true,
         {{"CVXPACK_FAIL", "d"}, {"CVXPACK_FAIL_EXIT", "3"}},
         failed,
         1},
        // The 360 s wait scaled down to 360 ms; the packer stalls for a minute.
        {"packer times out",
         "0x08",
         true,
         {{"CVXPACK_SLEEP", "60"}, {"TAILORIX_TEST_WAIT_SCALE", "1000"}},
         failed,
         1},
    };
    const QByteArray boot = plainBootImage();
    // This tree names a version, while stubApkTools places its packages as in an image without
    // one. Two of them are therefore written below priv-app as well.
    write("SYS/build.prop", "ro.build.version.release=4.4.2\n");
    stubApkTools("SYS");
    write("SYS/priv-app/SettingsProvider.apk", "apk");
    write("SYS/priv-app/Launcher2.apk", "apk");
    // Built once before the loop, as are the boot image and the stubs, because the rows don't
    // change them. The stubs must be in place before the first run that reaches the application
    // steps.
    const QByteArray system = sparseOf("SYS", "4M");
    for (const UnpackCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The log must hold this row alone. The failing rows come after successful deep runs,
        // whose "Unpack success!" line would otherwise still be found and break the check that it
        // is absent.
        QDir(at("log")).removeRecursively();
        Items items;
        items.emplace_back(QStringLiteral("boot.partition"), boot);
        items.emplace_back(QStringLiteral("system.PARTITION"), system);
        items.emplace_back(QStringLiteral("recovery.partition"), boot);
        // A usb_flow.cvx left in items/IMG by an earlier row does no harm: makeImage writes the
        // list anew from `items`, and the packer joins by that list.
        if (c.withKeyItem) {
            items.emplace_back(QStringLiteral("usb_flow.cvx"), QByteArray("flow"));
        }
        makeImage("IMG", items);
        const DriverRun r = worker({"unpack", "--depth", c.depth, "IMG"}, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // Equality of the whole text also catches a signal too many, a repeated one or two in the
        // wrong order, which a search for single lines would let pass.
        EXPECT_EQ(r.out, kUnpackHead + c.expected);
        if (c.exitCode == 0) {
            EXPECT_EQ(read("tmp/level1/boot.partition"), boot);
            EXPECT_EQ(exists("tmp/level1/usb_flow.cvx"), c.withKeyItem);
        }
        // Only a run past the partition steps logs its success.
        const bool deep = QString(c.depth).toInt(nullptr, 0) > 31;
        // The log line and the signal of the same wording differ: at 0x18, which is 24, the signal
        // is sent but nothing is logged, while at 0x60, which is 96, both are expected.
        EXPECT_EQ(log().contains("]:Unpack success!\n"), deep && c.exitCode == 0);
        // A shallow run has no step that fills level2. QDir::isEmpty is also true for a folder
        // that does not exist, so this shows that nothing was put there, not that the folder was
        // made.
        if (!deep) {
            EXPECT_TRUE(QDir(at("tmp/level2")).isEmpty());
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(log().contains("][info]:Unpack IMG failed\n")) << log().toStdString();
        }
        // Without this, a makeImage that failed in the next row would leave the old image in
        // place, and the worker would unpack that one instead.
        QFile::remove(at("IMG"));
    }
}

// Damages one good image in several ways and expects the same end for each: the common head, then
// one error naming the path as it was given on the command line.
TEST_F(TailorixWorkerTest, BadImagesFailTheUnpackWithThePath) {
    makeImage("good", {{"system.PARTITION", QByteArray(5000, 's')}, {"usb_flow.cvx", "f"}});
    const QByteArray good = read("good");
    QByteArray flipped = good;
    // Flips a single bit and keeps the length, so this row can't be caught by size as "truncated"
    // and "trailing" could be.
    flipped[100] = static_cast<char>(flipped[100] ^ 0x40);
    const std::vector<std::pair<const char *, QByteArray>> images = {
        {"truncated", good.left(good.size() - 20)},
        {"flipped", flipped},
        {"trailing", good + "x"},
        {"not an image", "hello"},
        {"empty", QByteArray()},
    };
    for (const auto &image : images) {
        SCOPED_TRACE(image.first);
        write("bad.img", image.second);
        const DriverRun r = worker({"unpack", "--depth", "0x08", "bad.img"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, kUnpackHead + "SendErrorMessage(\"Unpack bad.img failed\")\n");
        // The two folders are there but empty. Items of the damaged image that might still be
        // readable must not stay behind, nor may an image.cfg, since a later pack would work from
        // them.
        EXPECT_EQ(tree(), (QStringList{"tmp/level1", "tmp/level2"}));
    }
    // A path that does not exist takes the same way as a damaged image, and the message keeps the
    // folder part of the path.
    const DriverRun missing = worker({"unpack", "no/such.img"});
    EXPECT_EQ(missing.out, kUnpackHead + "SendErrorMessage(\"Unpack no/such.img failed\")\n");
}

TEST_F(TailorixWorkerTest, PackerRefusesItemNamesThatLeaveTheFolder) {
    // An image written by hand: one item whose name climbs out.
    auto image = [](const QByteArray &name) {
        // The bytes are put together here because makeImage takes names that are also written as
        // files below "items", which would not do for names such as "..".
        QByteArray out = "CVXIMG01";
        // Writes a 16-bit length with the low byte first: the 7 characters of "../evil" become the
        // bytes 07 00.
        auto u16 = [&](int v) { out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8); };
        // The explicit length is needed: built from the text alone, the array would end at the
        // first zero byte and hold one byte instead of four.
        out += QByteArray("\x01\0\0\0", 4);
        for (const QByteArray &t : {name, QByteArray("PARTITION"), QByteArray("x")}) {
            u16(t.size());
            out += t;
        }
        out += QByteArray("\x01\0\0\0\0\0\0\0", 8) + "A";
        out += QByteArray("\x8b\x9e\xd9\xd3", 4);  // CRC-32 of "A"
        out += "CVXEND01";
        return out;
    };
    mkdirs("split");
    // The control case: the same bytes with a harmless name must split. That shows the refusals
    // below come from the name and not from a mistake in the handmade layout.
    write("fine.img", image("ok.bin"));
    DriverRun r = packer({"-d", at("fine.img"), at("split")});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString();
    EXPECT_EQ(read("split/ok.bin"), "A");
    // Both kinds of slash are refused, on whichever platform the packer runs. "x..y" would stay
    // inside the folder, yet it is refused too: two dots in a row are enough.
    for (const char *name : {"../evil", "a/b", "a\\b", "..", "x..y"}) {
        SCOPED_TRACE(name);
        write("bad.img", image(name));
        r = packer({"-d", at("bad.img"), at("split/in")});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith("[ERR]")) << r.out.toStdString();
        EXPECT_FALSE(exists("evil"));
        // The target folder does not exist before the call and must not exist after it, so the
        // refusal has to come before the packer creates anything.
        EXPECT_FALSE(exists("split/in"));
        // The same name now comes in through a list, since joining must refuse it as splitting
        // does. Otherwise the packer could make images that it would not split again.
        write("bad.cfg", "[LIST_NORMAL]\r\nfile=\"" + QByteArray(name) + "\"\r\n");
        r = packer({"-r", at("bad.cfg"), at("split"), at("out.img")});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.out.startsWith("[ERR]")) << r.out.toStdString();
        EXPECT_FALSE(exists("out.img"));
    }
}

// Unpacks two images in turn into the same tmp folder and expects the tree of the second alone,
// including files that were put there between the runs.
TEST_F(TailorixWorkerTest, SecondUnpackLeavesNothingOfTheFirst) {
    makeImage("first.img", {{"system.PARTITION", "one"}, {"usb_flow.cvx", "f"}});
    makeImage("second.img", {{"logo.PARTITION", "two"}});
    DriverRun r = worker({"unpack", "--depth", "0x08", "first.img"});
    ASSERT_EQ(r.exitCode, 0);
    // Stands for what deeper steps and the user leave behind: one file deep in level2 and one
    // directly in tmp, outside both level folders. Clearing just level1 and level2 would miss the
    // second.
    write("tmp/level2/system/build.prop", "x");
    write("tmp/tarsk.dtb", "x");
    r = worker({"unpack", "--depth", "0x08", "second.img"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kUnpackHead + "loadKeyUI(0)\nShowWidgets(3,0)\n" + kUnpackEnd);
    // The tree is compared as a sorted list, so the expected names have to be in sorted order too.
    // image.cfg belongs to it because splitting an image writes the list next to the items.
    EXPECT_EQ(tree(),
              (QStringList{"tmp/level1", "tmp/level1/image.cfg", "tmp/level1/logo.PARTITION", "tmp/level2"}));
}

// In UTF-8 the path takes 329 bytes: 17 for the first folder with its slash, 200 for the second, 8
// up to the dash, 100 and 4. It is spread over several parts because common file systems limit a
// single name to 255 bytes.
TEST_F(TailorixWorkerTest, NonAsciiAndLongImagePathsReachThePackerWhole) {
    // Above the 259 bytes a fixed buffer would hold.
    const QString name = QString::fromUtf8("Прошивка/") + QString(200, 'x') + QString::fromUtf8("/固件-") +
                         QString(100, 'y') + ".img";
    mkdirs(QFileInfo(name).path());
    makeImage(name, {{"usb_flow.cvx", "f"}});
    // The packer's log is switched on for this run alone, so the call made by makeImage is not in
    // it and the comparison below can ask for exactly one line.
    const DriverRun r = worker({"unpack", "--depth", "0x08", name}, {{"CVXPACK_LOG", at("packer.log")}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(read("packer.log")), "[\"-d\", \"" + name + "\", \"./tmp/level1/\"]\n");
    EXPECT_TRUE(log().contains("]:Unpack " + name + "\n"));
}

// Takes an image apart, joins it again and splits the result with the packer itself, so the
// contents are compared without relying on the worker's own unpacking.
TEST_F(TailorixWorkerTest, PackJoinsLevelOneIntoAnImageThatSplitsBackEqual) {
    // The sizes cover an item of several thousand bytes, a short one and an empty one. The boot
    // item is not a real boot image, which is fine here because no step that opens it is run.
    const Items items{{"boot.partition", QByteArray(7000, '\x01')}, {"usb_flow.cvx", "flow"}, {"e.bin", ""}};
    makeImage("IMG", items);
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    // Depth 0 leaves out the steps that rebuild items, so the image is joined from level1 just as
    // the unpack left it.
    const DriverRun r = worker({"pack", "--depth", "0", "OUT"}, {{"CVXPACK_LOG", at("packer.log")}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, kPackEnd);
    EXPECT_TRUE(log().contains("][info]:Pack images to the complete image \n"));
    EXPECT_TRUE(log().contains("][info]:./tmp/level1/image.cfg;./tmp/level1/;OUT;\n"));
    EXPECT_TRUE(log().contains("][info]:Pack success!\n"));
    EXPECT_TRUE(QString::fromUtf8(read("packer.log"))
                    .endsWith("[\"-r\", \"./tmp/level1/image.cfg\", \"./tmp/level1/\", \"OUT\"]\n"));
    mkdirs("again");
    ASSERT_EQ(packer({"-d", at("OUT"), at("again")}).exitCode, 0);
    for (const auto &item : items) {
        EXPECT_EQ(read("again/" + item.first), item.second) << item.first.toStdString();
    }
    // The list has to survive the round trip byte for byte, since the next pack takes its items
    // from it.
    EXPECT_EQ(read("again/image.cfg"), read("tmp/level1/image.cfg"));
}

// Each way to fail the joining must give the same two signals, one error in the log and exit code
// 1. The last row does so without a packer fault, by taking the list away.
TEST_F(TailorixWorkerTest, PackFailuresEndWithOneErrorAndNoSuccess) {
    const QString failed =
        "SendPackMessage(\"Pack images to OUT ...\")\n"
        "SendErrorMessage(\"Fail to pack images to complete image\")\n";
    // "r" makes the packer fail when joining, where the unpack table uses "d" for splitting.
    // REMOVE_LIST is a mark for the loop below and not a setting of the packer.
    const std::vector<std::pair<const char *, Env>> cases = {
        {"[ERR] with exit 0", {{"CVXPACK_FAIL", "r"}}},
        {"[ERR] with exit 4", {{"CVXPACK_FAIL", "r"}, {"CVXPACK_FAIL_EXIT", "4"}}},
        {"time-out", {{"CVXPACK_SLEEP", "60"}, {"TAILORIX_TEST_WAIT_SCALE", "1000"}}},
        {"no image.cfg", {{"REMOVE_LIST", "1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        QDir(at("log")).removeRecursively();
        makeImage("IMG", {{"usb_flow.cvx", "f"}});
        // Runs without the row's settings, so the failure can come from the pack alone.
        ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
        if (c.second.count("REMOVE_LIST")) {
            QFile::remove(at("tmp/level1/image.cfg"));
        }
        const DriverRun r = worker({"pack", "OUT"}, c.second);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, failed);
        EXPECT_TRUE(log().contains("][info]:Fail to pack images to complete image\n"));
        EXPECT_FALSE(log().contains("Pack success!"));
        // An image left by this row must not be there when the next one packs to the same name.
        QFile::remove(at("OUT"));
    }
}

// Packs twice in one process with a direct call of the adding step between, then looks for one
// entry each for media and data. Repeated packs would otherwise make the list grow with each run.
TEST_F(TailorixWorkerTest, MediaAndDataEntriesAreAddedOnceAcrossPacks) {
    makeImage("IMG", {{"usb_flow.cvx", "f"}});
    ASSERT_EQ(worker({"unpack", "IMG"}).exitCode, 0);
    // The list as the unpack left it. It is the base for the expected text and is put back for the
    // last check.
    const QByteArray listed = read("tmp/level1/image.cfg");
    // One-byte placeholders. The pack steps must replace them with images made from the level2
    // folders, which the file system check and the leading bytes further down confirm.
    write("tmp/level1/media.PARTITION", "M");
    write("tmp/level1/data.PARTITION", "D");
    write("tmp/level2/data/misc/x", "x");
    write("tmp/level2/media/m", "M");
    const QStringList pack{"pack",         "--depth", "0x60",        "--media-flag", "--data-flag",
                           "--media-size", "0.01",    "--data-size", "0.01",         "OUT"};
    // "--" separates the runs of one command line. The operation in the middle prints its result
    // as "= null" and sends no signal, hence the single line between the two equal blocks.
    DriverRun r = worker(pack + QStringList{"--", "op", "addMediaToImageCfg", "--"} + pack);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString once =
        "SendPackMessage(\"Pack Media image ...\")\n"
        "SendPackMessage(\"Pack Data image ...\")\n" +
        kPackEnd;
    EXPECT_EQ(r.out, once + "= null\n" + once);
    // The entries go to the end of the list, media before data, with two blanks between the
    // fields. This differs from insertImageCfgItem, which puts an entry right after the header.
    EXPECT_EQ(read("tmp/level1/image.cfg"),
              listed +
                  "file=\"media.PARTITION\"  main_type=\"PARTITION\"  sub_type=\"media\"\r\n"
                  "file=\"data.PARTITION\"  main_type=\"PARTITION\"  sub_type=\"data\"\r\n");
    // The step is reached three times, twice through the packs and once directly, but just the
    // first time adds something and logs it.
    EXPECT_EQ(log().count("add ./tmp/level1/media.PARTITION to image.cfg"), 1);
    // The joined image holds them.
    mkdirs("again");
    ASSERT_EQ(packer({"-d", at("OUT"), at("again")}).exitCode, 0);
    // Both items are the ones the steps wrote from their folders.
    EXPECT_EQ(read("again/media.PARTITION"), read("tmp/level1/media.PARTITION"));
    // With -n the checker changes nothing, so the item is judged as it was packed.
    EXPECT_EQ(tailorix_test::shell("fsck.fat -n again/media.PARTITION", root()).exitCode, 0);
    // The data item is the one the image maker wrote from the data folder.
    EXPECT_EQ(read("again/data.PARTITION"), read("tmp/level1/data.PARTITION"));
    // These are the four bytes an Android sparse image starts with, the value 0xed26ff3a with its
    // lowest byte first.
    EXPECT_TRUE(read("again/data.PARTITION").startsWith("\x3a\xff\x26\xed"));

    // No item: nothing is added.
    QFile::remove(at("tmp/level1/media.PARTITION"));
    // The list is set back to its state without entries while the media item is gone. The
    // operation must look for the item before it adds a line, or the list would name a file that
    // the packer can't find.
    write("tmp/level1/image.cfg", listed);
    r = worker({"op", "addMediaToImageCfg"});
    EXPECT_EQ(read("tmp/level1/image.cfg"), listed);
}

// With TAILORIX_WORKER_READS set, the driver prints each value the worker asks for as a line
// starting with "#", among the signals. The expected text thus fixes the moment of a read as well:
// one moved ahead of its signal changes the output.
TEST_F(TailorixWorkerTest, WindowValuesAreReadAtTheirSteps) {
    const QByteArray boot = plainBootImage();
    makeImage("IMG", {{"usb_flow.cvx", "f"}, {"boot.partition", boot}, {"recovery.partition", boot}});
    // The boot and recovery steps of the pack need the trees that this unpack makes. Both rows
    // below then work on the same tmp folder.
    ASSERT_EQ(worker({"unpack", "--depth", "0x100", "IMG"}).exitCode, 0);
    write("tmp/level2/data/x", "x");
    write("tmp/level2/media/m", "M");
    const Env reads{{"TAILORIX_WORKER_READS", "1"}};
    struct Case {
        QStringList flags;
        QString expected;
    };
    // 0x160 is 0x100 plus 0x40 plus 0x20, so the media, data and boot steps run. A flag that is
    // off ends its step right after the read, with no signal. With --boot-replaced the recovery
    // image is still packed, but the boot image is left as it is.
    const std::vector<Case> cases = {
        {{"--media-flag", "--data-flag", "--boot-replaced", "--data-size", "0.01", "--media-size", "0.01"},
         "#packMediaPartition(true)\nSendPackMessage(\"Pack Media image ...\")\n"
         "#packDataPartition(true)\nSendPackMessage(\"Pack Data image ...\")\n#dataPartitionSize(\"0.01\")\n"
         "SendPackMessage(\"Pack recovery image ...\")\n#bootPartitionReplaced(true)\n"},
        {{},
         "#packMediaPartition(false)\n#packDataPartition(false)\n"
         "SendPackMessage(\"Pack recovery image ...\")\n#bootPartitionReplaced(false)\n"
         "SendPackMessage(\"Pack boot image ...\")\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags.join(' ').toStdString());
        const DriverRun r =
            worker(QStringList{"pack", "--depth", "0x160"} + c.flags + QStringList{"OUT"}, reads);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, c.expected + kPackEnd);
    }
    // Bits clear: the flags are not even read.
    const DriverRun r = worker({"pack", "--depth", "0x80", "--media-flag", "OUT"}, reads);
    EXPECT_EQ(r.out, "SendPackMessage(\"Pack logo image...\")\n" + kPackEnd);
}

// Runs the same unpack and pack twice, the second time with a receiver that takes 150 ms, and
// expects equal signals and no sign that the worker went on meanwhile.
TEST_F(TailorixWorkerTest, SlowReceiverHoldsTheWorkerInEachEmit) {
    const QByteArray boot = plainBootImage();
    write("SYS/a", "a");
    stubApkTools("SYS");
    makeImage("IMG", {{"usb_flow.cvx", "f"},
                      {"boot.partition", boot},
                      {"recovery.partition", boot},
                      {"system.PARTITION", sparseOf("SYS", "4M")}});
    const QStringList runs{"unpack",  "--depth", "0x7f8",         "IMG", "--", "pack",
                           "--depth", "0x7e0",   "--system-size", "8",   "OUT"};
    const DriverRun fast = worker(runs);
    ASSERT_EQ(fast.exitCode, 0) << fast.err.toStdString();
    const DriverRun slow = worker(runs, {{"TAILORIX_WORKER_SLOW_MS", "150"}});
    EXPECT_EQ(slow.exitCode, 0);
    EXPECT_EQ(slow.out, fast.out);
    // Equal output alone would not prove the waiting, since signals held in a queue would arrive
    // in the same order. The marks the driver writes to its error output are what tells the two
    // apart.
    EXPECT_FALSE(slow.err.contains("!worker ran")) << slow.err.toStdString();
    EXPECT_FALSE(slow.err.contains("!signal")) << slow.err.toStdString();
}

// Usage errors end with 2, which keeps them apart from the 1 of a failed unpack or pack. Nothing
// may be printed before the complete line is checked: in the last row "unpack I" is valid, but it
// must not start because no run follows the "--".
TEST_F(TailorixWorkerTest, CommandLineErrors) {
    for (const QStringList &args :
         {QStringList{}, QStringList{"unpack"}, QStringList{"unpack", "--depth", "0xg", "I"},
          QStringList{"pack", "--bogus", "OUT"}, QStringList{"op", "noSuchOperation"},
          QStringList{"op", "unpackImage"}, QStringList{"unpack", "I", "--"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const DriverRun r = worker(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
}

// Checks the two list functions on plain byte arrays, without a worker. The entry goes in after
// the line end of the header and brings "\r\n\n" with it, also where the list uses plain LF:
// "[LIST_NORMAL]\nb\n" becomes the header line, the entry, an empty line and "b".
TEST(TailorixImageCfgList, PresenceAndInsertAfterTheHeader) {
    const QByteArray entry = "file=\"keys.conf\" main_type=\"CVX\" sub_type=\"keys\"";
    struct Case {
        const char *name;
        QByteArray list;
        ImageCfgInsert result;
        QByteArray after;
    };
    // The search for the name is case-sensitive, so KEYS.conf does not count as keys.conf. In the
    // rows that don't end in Inserted the list must come back unchanged.
    const std::vector<Case> cases = {
        {"CR LF header", "[LIST_NORMAL]\r\nfile=\"a\"\r\n", ImageCfgInsert::Inserted,
         "[LIST_NORMAL]\r\n" + entry + "\r\n\nfile=\"a\"\r\n"},
        {"LF header", "x\n[LIST_NORMAL]\nb\n", ImageCfgInsert::Inserted,
         "x\n[LIST_NORMAL]\n" + entry + "\r\n\nb\n"},
        {"already listed", "[LIST_NORMAL]\r\nfile=\"keys.conf\"\r\n", ImageCfgInsert::AlreadyListed,
         "[LIST_NORMAL]\r\nfile=\"keys.conf\"\r\n"},
        {"case counts", "[LIST_NORMAL]\n file=\"KEYS.conf\"\n", ImageCfgInsert::Inserted,
         "[LIST_NORMAL]\n" + entry + "\r\n\n file=\"KEYS.conf\"\n"},
        {"no header", "[LIST_VERIFY]\r\n", ImageCfgInsert::NoHeader, "[LIST_VERIFY]\r\n"},
        {"no line end", "[LIST_NORMAL]", ImageCfgInsert::NoLineEnd, "[LIST_NORMAL]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray list = c.list;
        // The list is changed in place, hence the copy taken from the row before the call.
        EXPECT_EQ(insertImageCfgItem(list, "keys.conf", entry), c.result);
        EXPECT_EQ(list, c.after);
        // Ties the two functions together: whatever was inserted must then be found. Rows without
        // an insertion pass through the second half of the condition.
        EXPECT_TRUE(imageCfgListsItem(list, "keys.conf") || c.result != ImageCfgInsert::Inserted);
        // A second insert adds nothing.
        QByteArray again = list;
        insertImageCfgItem(again, "keys.conf", entry);
        EXPECT_EQ(again, list);
    }
    // A name counts as listed when it stands between two quotes after "file=". Here both quotes
    // are missing, and in the next line the closing one.
    EXPECT_FALSE(imageCfgListsItem("file=keys.conf", "keys.conf"));
    EXPECT_FALSE(imageCfgListsItem("file=\"keys.conf", "keys.conf"));
}

// The second stage of a boot image, as its header places it.
QByteArray secondStageOf(const QByteArray &img) {
    // The offsets are those of the Android boot header: kernel size at 8, ramdisk size at 16,
    // second stage size at 24 and page size at 36. The page size must not be 0, as it is divided
    // by below.
    const quint32 page = tailorix_test::le32(img, 36);
    // Rounds up to full pages: with pages of 2048 bytes, a kernel of 3000 bytes gives 5047 / 2048
    // = 2 pages, that is 4096 bytes.
    auto pages = [page](quint32 n) { return (n + page - 1) / page * page; };
    // The header takes the first page, then come kernel and ramdisk, each filled up to a page end.
    // A second stage size of 0 gives an empty array, which the tests use for "none".
    const quint32 at = page + pages(tailorix_test::le32(img, 8)) + pages(tailorix_test::le32(img, 16));
    return img.mid(static_cast<int>(at), static_cast<int>(tailorix_test::le32(img, 24)));
}

// Takes real boot images through unpack, pack and pack again, then compares the trees, the log and
// the rebuilt images. The second pack shows that the first left the work tree usable.
TEST_F(TailorixWorkerTest, BootImagesUnpackIntoTheirTreesAndPackBack) {
    write("R/init", "init-binary");
    write("R/init.rc", "on boot\n");
    write("R/default.prop", "ro.secure=1\n");
    write("R/sbin/adbd", "adbd");
    write("R/etc/hosts", "127.0.0.1 localhost\n");
    // One relative and one absolute link, made directly with symlink() so that the target text is
    // stored as written. Neither may be followed or rewritten on the way.
    ASSERT_EQ(::symlink("../init", at("R/sbin/ueventd").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("/system/etc", at("R/etc/system").toUtf8().constData()), 0);
    // The two kernels differ in length and filling, so an exchange of the boot and recovery
    // folders would show in the uImage check.
    const QByteArray recovery = bootImage(ramdiskOf("R"), QByteArray(7000, 'r'));
    const QByteArray boot = bootImage(ramdiskOf("R"), QByteArray(5000, 'k'));
    makeImage("IMG", {{"boot.partition", boot}, {"recovery.partition", recovery}});

    // One process: the working folder must stay the tool's through the runs.
    const DriverRun r = worker({"unpack", "--depth", "0x100", "IMG", "--", "pack", "--depth", "0x100", "OUT",
                                "--", "pack", "--depth", "0x100", "OUT"});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("ShowWidgets(8,0)\n"));
    EXPECT_EQ(r.out.count("PackSuccess()"), 2);
    for (const char *folder : {"kernel", "recovery"}) {
        SCOPED_TRACE(folder);
        const QString level2 = QStringLiteral("tmp/level2/") + folder;
        // Without --no-dereference diff would follow the links, and /system/etc would be looked up
        // on the machine that runs the test.
        const auto diff = tailorix_test::shell("diff -r --no-dereference R " + level2 + "/initrd", root());
        EXPECT_EQ(diff.exitCode, 0) << diff.out.toStdString();
        EXPECT_EQ(read(level2 + "/uImage"), QByteArray(QString(folder) == "kernel" ? 5000 : 7000,
                                                       QString(folder) == "kernel" ? 'k' : 'r'));
        EXPECT_FALSE(exists(level2 + "/kernel.dtb"));
        EXPECT_TRUE(exists(level2 + "/ramdisk.cpio.gz"));
    }
    // The kernel address is 0x1080000, set by bootImage, and the base lies 0x8000 below it:
    // 0x1080000 - 0x8000 = 0x1078000.
    EXPECT_EQ(read("tmp/level2/kernel/boot.partition-base"), "01078000\r\n");
    const QString text = log();
    for (const char *line :
         {"]:Unpack recovery image\n", "]:unpack recovery.partition\n", "]:gzip ramdisk.gz\n",
          "]:Create ./tmp/level2/recovery/initrd\n", "]:cpio ramdisk\n", "]:Unpack boot image\n",
          "]:Create ./tmp/level2/kernel/initrd\n", "]:mk ramdisk\n", "]:gzip ramdisk.cpio\n",
          "]:agv[6]: \"\"\n", "]:generate recovery.img\n", "]:agv[6]: \"0\"\n", "]:generate boot.img\n"}) {
        EXPECT_TRUE(text.contains(line)) << line;
    }
    // Two packs, each building both images, so either form of the line must appear twice.
    EXPECT_EQ(text.count("]:agv[6]: \"\"\n"), 2);
    EXPECT_EQ(text.count("]:agv[6]: \"0\"\n"), 2);

    // The rebuilt items: Debian's abootimg reads them, the ramdisk holds the
    // tree with the device's permissions and the fixed link.
    for (const char *item : {"boot.partition", "recovery.partition"}) {
        SCOPED_TRACE(item);
        const auto info = tailorix_test::shell(QStringLiteral("abootimg -i tmp/level1/") + item, root());
        EXPECT_TRUE(info.out.contains("kernel:       0x01080000")) << info.out.toStdString();
        EXPECT_TRUE(info.out.contains("page size  = 2048 bytes"));
        // Offset 24 is the size of the second stage. It has to be 0, although the logged argument
        // was an empty text for one image and "0" for the other.
        EXPECT_EQ(tailorix_test::le32(read(QStringLiteral("tmp/level1/") + item), 24), 0u);
        // Files extracted from the first item would otherwise still lie here when the second is
        // read.
        QDir(at("x")).removeRecursively();
        mkdirs("x");
        const auto listing = tailorix_test::shell(
            QStringLiteral(
                "abootimg -x ../tmp/level1/%1 >/dev/null && gzip -dc initrd.img | cpio -itv 2>/dev/null")
                .arg(item),
            at("x"));
        // The size 11 is the length of "init-binary". Mode, owner and date are set while packing
        // and are not those of the unpacked file on the test machine.
        EXPECT_TRUE(listing.out.contains("-rwxr-x---   1 root     root           11 Jan  1  1970 init\n"))
            << listing.out.toStdString();
        EXPECT_TRUE(listing.out.contains("sbin/ueventd -> ../init\n"));
        EXPECT_TRUE(listing.out.contains("etc/system -> /system/etc\n"));
    }
    EXPECT_EQ(read("tmp/level1/boot.partition"), read("tmp/level2/kernel/boot_new.img"));
    EXPECT_EQ(read("tmp/level1/recovery.partition"), read("tmp/level2/recovery/recovery_new.img"));
}

// Offers ramdisks whose entries would land outside the initrd folder in three ways: through "..",
// through an absolute name and through a link that the archive itself creates first.
TEST_F(TailorixWorkerTest, UnsafeRamdisksFailTheUnpackAndWriteNothingOutside) {
    const QByteArray outside = QDir(root()).absoluteFilePath("outside").toUtf8();
    const QByteArray absolute = QDir(root()).absoluteFilePath("abs").toUtf8();
    mkdirs("outside");
    struct Case {
        const char *name;
        // Entries consist of name, mode and content, in archive order. The octal mode 0100644 is a
        // regular file and 0120777 a symbolic link, whose content is its target.
        std::vector<tailorix_test::NewcEntry> entries;
        QByteArray unsafe;
    };
    // In "below a link" the name l/z looks harmless by itself. It leads outside because the entry
    // before it made l a link to the outside folder, so a check of the names alone would not find
    // it.
    const std::vector<Case> cases = {
        {"climbing", {{"init", 0100644, "i"}, {"../x", 0100644, "x"}}, "../x"},
        {"absolute", {{"init", 0100644, "i"}, {absolute, 0100644, "x"}}, absolute},
        {"below a link", {{"l", 0120777, outside}, {"l/z", 0100644, "z"}}, "l/z"},
    };
    const QByteArray good = plainBootImage();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(at("log")).removeRecursively();
        write("bad.cpio", tailorix_test::newcArchive(c.entries));
        const QByteArray ramdisk = tailorix_test::shell("gzip -9c bad.cpio", root()).out;
        // The boot item is good and recovery is the bad one, so the error must name
        // recovery.partition.
        makeImage("IMG", {{"boot.partition", good}, {"recovery.partition", bootImage(ramdisk)}});
        const DriverRun r = worker({"unpack", "--depth", "0x100", "IMG"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.endsWith("SendErrorMessage(\"Unpack recovery.partition failed!\")\n"))
            << r.out.toStdString();
        EXPECT_TRUE(log().contains("]:unsafe ramdisk entry " + QString::fromUtf8(c.unsafe) + "\n"))
            << log().toStdString();
        // Entries that come before the refused one must not remain either: in the first two rows
        // that is init.
        EXPECT_TRUE(QDir(at("tmp/level2/recovery/initrd")).isEmpty());
        // This is where "../x" would land, seen from the initrd folder. The next two checks cover
        // the targets of the other rows.
        EXPECT_FALSE(exists("tmp/level2/recovery/x"));
        EXPECT_FALSE(exists("abs"));
        EXPECT_TRUE(QDir(at("outside")).isEmpty());
    }
}

// Lets the listing of the ramdisk folder fail during a pack. The run has to stop at the recovery
// image, without a signal for the boot image and without joining anything.
TEST_F(TailorixWorkerTest, PackEndsCleanlyWhenTheRamdiskTreeCannotBeListed) {
    const QByteArray boot = plainBootImage();
    makeImage("IMG", {{"boot.partition", boot}, {"recovery.partition", boot}});
    ASSERT_EQ(worker({"unpack", "--depth", "0x100", "IMG"}).exitCode, 0);
    QDir(at("log")).removeRecursively();
    // The fault is set for this run alone, as the unpack before it has to succeed and supply the
    // tree.
    const DriverRun r =
        worker({"pack", "--depth", "0x100", "OUT"}, {{"TAILORIX_WIN32_FAULTS", "FindFirstFileW"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out,
              "SendPackMessage(\"Pack recovery image ...\")\n"
              "SendErrorMessage(\"Fail to pack recovery.partition\")\n");
    EXPECT_TRUE(r.err.contains("error: cannot open directory './tmp/level2/recovery/initrd'"))
        << r.err.toStdString();
    EXPECT_TRUE(log().contains("]:Can not mk ramdisk fs!\n"));
    // The item in level1 is still the unpacked one, so a failed build must not have replaced or
    // shortened it.
    EXPECT_EQ(read("tmp/level1/recovery.partition"), boot);
    EXPECT_FALSE(exists("OUT"));
}

// Shows which file becomes the second stage of the rebuilt images: the kernel.dtb from the unpack,
// dt.img when the flag is given, or a tarsk.dtb. For the last, recovery reads the copy in level1
// and boot the one directly in tmp, so the two images can differ.
TEST_F(TailorixWorkerTest, SecondStageChoices) {
    const QByteArray dtb = QByteArray("\xd0\x0d\xfe\xed", 4) + QByteArray(200, 'd');
    write("plain/init", "init");
    const QByteArray ramdisk = ramdiskOf("plain");
    const QByteArray withDtb = bootImage(ramdisk, QByteArray(3000, 'k'), dtb);
    const QByteArray without = bootImage(ramdisk);
    struct Case {
        const char *name;
        QByteArray image;
        QStringList flags;
        QByteArray dtImage;    // ./tmp/dt.img, put there after the unpack
        QByteArray tarskDtb;   // ./tmp/tarsk.dtb
        QByteArray level1Dtb;  // ./tmp/level1/tarsk.dtb
        // Several lines are joined with "|" and split again in the loop; an empty text means that
        // no log line is checked.
        QString logs;          // the two agv[6] lines, or none
        QByteArray recoverySecond;
        QByteArray bootSecond;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"kernel.dtb of the unpack",
         withDtb,
         {},
         {},
         {},
         {},
         "]:agv[6]: \".\\tmp\\level2\\recovery\\kernel.dtb\"\n|]:agv[6]: "
         "\".\\tmp\\level2\\kernel\\kernel.dtb\"\n",
         dtb,
         dtb,
         0},
        {"dt.img with the flag", without, {"--dt-image"}, "DTIMG", {}, {}, {}, "DTIMG", "DTIMG", 0},
        {"tarsk.dtb of the work tree and of the image",
         without,
         {},
         {},
         "ROOTDTB",
         "ITEMDTB",
         {},
         "ITEMDTB",
         "ROOTDTB",
         0},
        // The recovery image takes the image's item, which is not there.
        {"tarsk.dtb of the work tree only", without, {}, {}, "ROOTDTB", {}, {}, {}, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeImage("IMG", {{"boot.partition", c.image}, {"recovery.partition", c.image}});
        // Comes before the extra files are written, because an unpack clears tmp. That also
        // removes what the row before had put there.
        ASSERT_EQ(worker({"unpack", "--depth", "0x100", "IMG"}).exitCode, 0);
        QDir(at("log")).removeRecursively();
        if (!c.dtImage.isEmpty()) {
            write("tmp/dt.img", c.dtImage);
        }
        if (!c.tarskDtb.isEmpty()) {
            write("tmp/tarsk.dtb", c.tarskDtb);
        }
        if (!c.level1Dtb.isEmpty()) {
            write("tmp/level1/tarsk.dtb", c.level1Dtb);
        }
        const DriverRun r = worker(QStringList{"pack", "--depth", "0x100"} + c.flags + QStringList{"OUT"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out.toStdString() << r.err.toStdString();
        for (const QString &line : c.logs.split('|', Qt::SkipEmptyParts)) {
            EXPECT_TRUE(log().contains(line)) << line.toStdString() << log().toStdString();
        }
        // The level1 copy of tarsk.dtb is missing in this row, and recovery is built first, so the
        // run ends there.
        if (c.exitCode != 0) {
            EXPECT_TRUE(r.out.endsWith("SendErrorMessage(\"Fail to pack recovery.partition\")\n"));
            EXPECT_TRUE(log().contains("]:Can not generate new recovery.img!\n"));
            EXPECT_TRUE(r.err.contains("error: could not load secondstage '.\\tmp\\level1\\tarsk.dtb'"))
                << r.err.toStdString();
            // No images were rebuilt, so there is no second stage to compare.
            continue;
        }
        EXPECT_EQ(secondStageOf(read("tmp/level1/recovery.partition")), c.recoverySecond);
        EXPECT_EQ(secondStageOf(read("tmp/level1/boot.partition")), c.bootSecond);
    }
}

// Calls the device tree step directly on lists in different states. It compiles the source and
// adds an entry after the header, or leaves the list alone and reports true or false.
TEST_F(TailorixWorkerTest, DeviceTreeItemIsListedOnce) {
    const QByteArray dts = "/dts-v1/;\n/ { model = \"tarsk\"; compatible = \"cvx,tarsk\"; };\n";
    const QByteArray header =
        "[LIST_NORMAL]\r\nfile=\"boot.partition\" main_type=\"partition\" sub_type=\"boot\"\r\n";
    const QByteArray entry = "file=\"tarsk.dtb\" main_type=\"dtb\" sub_type=\"tarsk\"";
    struct Case {
        const char *name;
        // No value means that the file is not written at all, which is a different case from a
        // list without the header.
        std::optional<QByteArray> list;
        QString result;
        QByteArray after;  // the list afterwards
        bool compiled;
        QString logLine;
    };
    // "= true" means that the item is listed afterwards, not that something was done: "already
    // listed" gives true too, but compiles nothing. The failing rows must not leave a tarsk.dtb
    // either.
    const std::vector<Case> cases = {
        {"not listed", header + "[LIST_VERIFY]\r\n", "= true",
         "[LIST_NORMAL]\r\n" + entry +
             "\r\n\nfile=\"boot.partition\" main_type=\"partition\" sub_type=\"boot\"\r\n"
             "[LIST_VERIFY]\r\n",
         true, "]:add tarsk.dtb to image.cfg\n"},
        {"already listed", header + entry + "\r\n", "= true", header + entry + "\r\n", false, {}},
        {"no list header", QByteArray("[LIST_VERIFY]\r\n"), "= false", "[LIST_VERIFY]\r\n", false,
         "]:Cannot find [LIST_NORMAL]\n"},
        {"no line end", QByteArray("[LIST_NORMAL]"), "= false", "[LIST_NORMAL]", false, "]:Cannot find \n\n"},
        {"no list", std::nullopt, "= false", {}, false, "]:open ./tmp/level1/image.cfg failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No unpack runs here to clear tmp, so the folders are removed and made by hand. A
        // tarsk.dtb from the first row would otherwise upset the checks on its absence in the
        // later ones.
        QDir(at("tmp")).removeRecursively();
        QDir(at("log")).removeRecursively();
        mkdirs("tmp/level1");
        mkdirs("tmp/level2/kernel");
        write("tmp/tarsk_target.dts", dts);
        if (c.list) {
            write("tmp/level1/image.cfg", *c.list);
        }
        const DriverRun r = worker({"op", "addDtbToImageCfg"});
        // The exit code stays 0 even when the operation reports false; its result is told by the
        // printed line alone.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, c.result + "\n");
        EXPECT_EQ(read("tmp/level1/image.cfg"), c.after);
        EXPECT_EQ(exists("tmp/level1/tarsk.dtb"), c.compiled);
        EXPECT_EQ(exists("tmp/level2/kernel/tarsk.dtb"), c.compiled);
        if (c.compiled) {
            // Turning the file back into source with dtc shows that it is a real device tree blob
            // and not a copy of the text.
            const auto back = tailorix_test::shell("dtc -I dtb -O dts tmp/level1/tarsk.dtb", root());
            EXPECT_TRUE(back.out.contains("model = \"tarsk\";")) << back.out.toStdString();
        }
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
        }
    }
}

}  // namespace
