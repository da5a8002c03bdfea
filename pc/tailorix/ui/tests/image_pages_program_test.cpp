// The logo pages and the replace-file dialog in the real program, on an image
// unpacked from the window, under the X server of xvfb-run when there is one.
#include <dlfcn.h>
#include <sys/stat.h>

#include <QImage>
#include <QProcess>

#include "program_fixture.h"
#include "worker_fixture.h"

using namespace tailorix_test;

namespace {

// Python unpacks the header, so the check does not lean on Qt's own reader. It prints the
// signature, pixel offset, bit count, compression, first three masks, width and height. The masks
// at byte 54 are read whatever the compression, so the file needs at least 70 bytes. If the script
// fails, the result is empty and matches no expected text.
QString pyBmpFields(const QString &path) {
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c",
             "import struct,sys\n"
             "b=open(sys.argv[1],'rb').read()\n"
             "f=struct.unpack_from('<2sIHHI',b,0)\n"
             "i=struct.unpack_from('<IiiHHI',b,14)\n"
             "m=struct.unpack_from('<4I',b,54)\n"
             "print(f[0].decode(),f[4],i[4],i[5],' '.join('%04X'%x for x in m[:3]),i[1],i[2])\n",
             path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class ImagePagesProgramTest : public WindowProgram<TailorixWorkerTest> {
protected:
    // Joins the items into "in.img" with the packer stand-in.
    void makeWholeImage(const QList<QPair<QString, QByteArray>> &items) {
        // The name is cut at its first dot: "DDR.USB" gives main_type "USB" and sub_type "DDR".
        // The type is upper-cased, but the file attribute keeps its spelling, since it must match
        // the name written under src.
        QByteArray list = "[LIST_NORMAL]\r\n";
        for (const auto &item : items) {
            write("src/" + item.first, item.second);
            const QString sub = item.first.section('.', 0, 0);
            list += "file=\"" + item.first.toUtf8() + "\" main_type=\"" +
                    item.first.section('.', 1).toUpper().toUtf8() + "\" sub_type=\"" + sub.toUtf8() +
                    "\"\r\n";
        }
        list += "[LIST_VERIFY]\r\n";
        write("src/list.cfg", list);
        const DriverRun join =
            runTool("CvxImagePack.exe", {"-r", at("src/list.cfg"), at("src/"), at("in.img")});
        // A failed ASSERT returns from this helper alone: the calling case is marked failed but
        // still goes on to start the program.
        ASSERT_EQ(join.exitCode, 0) << join.out.toStdString();
    }

    DriverRun runFlow(const QByteArray &answers, const QByteArray &script,
                      std::map<QString, QString> extra = {}) {
        // emplace keeps an entry that is already there, so a case that passes its own CVXPACK_LOG
        // wins.
        extra.emplace("CVXPACK_LOG", at("packer.log"));
        return runWindow(answers, script, extra);
    }

    QString answered() const { return QString::fromUtf8(read("answers.log")); }
};

struct UbootCase {
    const char *faults;
    bool replaced;
};

class UbootReplaceTest : public ImagePagesProgramTest, public ::testing::WithParamInterface<UbootCase> {};

TEST_P(UbootReplaceTest, BootloaderRowFromTheWindow) {
    const UbootCase &c = GetParam();
    makeWholeImage({{"usb_flow.cvx", "flow"},
                    {"DDR.USB", "ddr"},
                    {"bootloader.PARTITION", "old bootloader"},
                    {"UBOOT_COMP.USB", "uboot"}});
    write("u-boot.bin", "the user's own boot loader");
    // The answers are used up in the order the program asks, so a prompt added to or dropped from
    // this path shifts the lines after it.
    const QByteArray answers = "boxes 0x10\n" + at("in.img").toUtf8() + "\nOk\nrow 0\n" +
                               at("u-boot.bin").toUtf8() + "\nOk\nclose\n";
    // The status wait has to come before the dialog is opened: the unpack fills tmp/level1, the
    // folder whose files the dialog replaces.
    const DriverRun r = runFlow(answers,
                                "click usbUnpackBtn\nwait-status \"Unpack success\" 60\n"
                                "click BTN_changeUboot\nquit\n",
                                {{"TAILORIX_WIN32_FAULTS", c.faults}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    const QString a = answered();
    if (c.replaced) {
        EXPECT_EQ(read("tmp/level1/bootloader.PARTITION"), read("u-boot.bin"));
        EXPECT_FALSE(a.contains("Unable to replace"));
    } else {
        EXPECT_EQ(read("tmp/level1/bootloader.PARTITION"), "old bootloader");
        EXPECT_TRUE(a.contains("Unable to replace ")) << a.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Copy, UbootReplaceTest,
                         ::testing::Values(UbootCase{"", true}, UbootCase{"SHFileOperationW", false}),
                         [](const ::testing::TestParamInfo<UbootCase> &info) {
                             // gtest needs a different name for each case of a suite, so a further
                             // row with the same replaced value would need another naming rule.
                             return std::string(info.param.replaced ? "copied" : "copyFails");
                         });

TEST_F(ImagePagesProgramTest, PowerOnAndBootupLogosFromTheWindow) {
    // A logo item of four BMPs, made by the tool folder's library.
    mkdirs("logo-src");
    for (const char *name : {"poweron", "bootup", "bootup_720", "bootup_1080"}) {
        QImage logo(8, 4, QImage::Format_RGB32);
        logo.fill(0x204080);
        // The names have no extension to tell the format by, so it is passed explicitly.
        ASSERT_TRUE(logo.save(at(QString("logo-src/") + name), "BMP"));
    }
    // Despite its name, the library must be a native shared object, since dlopen loads it into the
    // test process.
    void *library = dlopen(at("res_pack.dll").toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto pack = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(library, "res_img_pack"));
    ASSERT_EQ(pack(at("logo-src").toUtf8().constData(), at("logo.img").toUtf8().constData()), 0);
    dlclose(library);
    makeWholeImage({{"usb_flow.cvx", "flow"}, {"logo.PARTITION", read("logo.img")}});

    QImage jpeg(640, 360, QImage::Format_RGB32);
    jpeg.fill(qRgb(250, 120, 10));
    ASSERT_TRUE(jpeg.save(at("pic.jpg"), "JPG"));
    // Three pixels take 9 bytes in 24-bit, which the file pads to 12, so a writer that forgets the
    // padding gives a wrong size below.
    QImage narrow(3, 7, QImage::Format_RGB32);
    narrow.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(narrow.save(at("narrow.png"), "PNG"));
    const QByteArray answers = "boxes 0x80\n" + at("in.img").toUtf8() + "\nOk\n" + at("pic.jpg").toUtf8() +
                               "\n" + at("narrow.png").toUtf8() + "\nNo\n";
    const DriverRun r =
        runFlow(answers,
                "click usbUnpackBtn\nwait-status \"Unpack success\" 60\n"
                "index tabWidget 0\nindex imageConfig 1\nclick imageBtn\nscreenshot logo.png\n"
                "index imageConfig 2\nclick imageBtn\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    // The pixels start at 70 = 14 (file header) + 40 (info header) + 16 (four masks). Compression
    // 3 means that the masks are in use, here for 5-6-5 colour.
    EXPECT_EQ(pyBmpFields(at("tmp/level2/logo_res/poweron")), "BM 70 16 3 F800 07E0 001F 640 360");
    QProcess identify;
    // pic.jpg is the input, so this shows that the run left its size as it was.
    identify.start("identify", {"-format", "%w %h", at("pic.jpg")});
    ASSERT_TRUE(identify.waitForFinished(30000));
    EXPECT_EQ(identify.readAllStandardOutput().trimmed(), "640 360");
    // The page shows the picture: its colour is in the screenshot.
    const QImage shot(at("logo.png"));
    ASSERT_FALSE(shot.isNull());
    bool seen = false;
    // Every second pixel each way is enough to find an area of one colour. The limits leave room
    // around (250, 120, 10) because JPEG and 16-bit colour both round the values.
    for (int y = 0; y < shot.height() && !seen; y += 2) {
        for (int x = 0; x < shot.width() && !seen; x += 2) {
            const QRgb p = shot.pixel(x, y);
            seen = qRed(p) > 230 && qGreen(p) > 100 && qGreen(p) < 140 && qBlue(p) < 40;
        }
    }
    EXPECT_TRUE(seen);
    // No screen size: the boot-up logo is "bootup", 24-bit, rows of 12 bytes.
    EXPECT_EQ(read("tmp/level2/logo_res/bootup").size(), 54 + 12 * 7);
    // Bytes 28 and 29 hold the bit count, 0x0018 = 24, low byte first. The length 2 is given
    // because the text contains a zero byte.
    EXPECT_EQ(read("tmp/level2/logo_res/bootup").mid(28, 2), QByteArray("\x18\x00", 2));
}

TEST_F(ImagePagesProgramTest, ReplacedBootPartitionIsPackedAsChosen) {
    const QByteArray boot = plainBootImage();
    // Boot and recovery start from the same bytes, so a difference between them after packing
    // comes from how each was treated.
    makeImage("in.img", {{"usb_flow.cvx", "flow"},
                         {"boot.partition", boot},
                         {"recovery.partition", boot},
                         {"tarsk.dtb", "device tree"}});
    write("boot.img", bootImage(ramdiskOf("plain"), QByteArray(7000, 'z')));
    mkdirs("again");
    const QByteArray answers = "boxes 0x110\n" + at("in.img").toUtf8() + "\nOk\nrow 0\n" +
                               at("boot.img").toUtf8() + "\nYes\nclose\n" + at("OUT").toUtf8() + "\nOk\n";
    // The pack button is enabled again when packing ends; quitting before that could leave OUT
    // incomplete.
    const DriverRun r =
        runFlow(answers,
                "click usbUnpackBtn\nwait-status \"Unpack success\" 60\n"
                "click BTN_changeKernel\nclick usbPackBtn\nwait-enabled usbPackBtn 120\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    EXPECT_EQ(read("tmp/level1/boot.partition"), read("boot.img"));
    ASSERT_EQ(runTool("CvxImagePack.exe", {"-d", at("OUT"), at("again")}).exitCode, 0)
        << answered().toStdString();
    EXPECT_EQ(read("again/boot.partition"), read("boot.img"));
    // The recovery image is rebuilt from its tree, not taken from the choice.
    EXPECT_FALSE(read("again/recovery.partition").isEmpty());
    EXPECT_NE(read("again/recovery.partition"), read("boot.img"));
    const QString log = QString::fromLocal8Bit(logText());
    EXPECT_TRUE(log.contains("Pack recovery image")) << log.toStdString();
    // The chosen boot image goes in byte for byte, so no rebuild of it may show in the log.
    EXPECT_FALSE(log.contains("Pack boot image")) << log.toStdString();
}

}  // namespace
