// The logo pages, the boot-animation preview and the replace-file dialog,
// offscreen on a fresh copy of the tool folder, answered by the answer hook.
// The hook reads its answers once per process: the cases run one per process
// (ctest), each writing all its answers before the first prompt.
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QTableWidget>

#include "animation_controller.h"
#include "bmp_file.h"
#include "dialogs/replace_file_dlg.h"
#include "window_fixture.h"

using namespace tailorix_test;

// LeakSanitizer looks this function up by its plain name, hence the C linkage and the place
// outside the unnamed namespace. Leaks whose call stack passes through libfontconfig are not
// reported.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// Header fields of a BMP as an independent reader sees them.
QString pyBmpFields(const QString &path) {
    // The masks are read only for compression 3; otherwise their joined text is empty and leaves
    // two spaces in a row, which the 24-bit expectation repeats. The real file length comes last,
    // to be compared with the size stated in the header.
    QProcess p;
    p.start("/usr/bin/python3", {"-c",
                                 "import struct,sys\n"
                                 "b=open(sys.argv[1],'rb').read()\n"
                                 "f=struct.unpack_from('<2sIHHI',b,0)\n"
                                 "i=struct.unpack_from('<IiiHHIIiiII',b,14)\n"
                                 "m=struct.unpack_from('<4I',b,54) if i[5]==3 else ()\n"
                                 "print(f[0].decode(),f[1],f[4],i[0],i[1],i[2],i[3],i[4],i[5],i[6],"
                                 "' '.join('%04X'%x for x in m),len(b))\n",
                                 path});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The window runs inside the test process, so the answer file, the fault switch and PATH are set
// in the process's own environment and undone in TearDown. A case writes files, queues its
// answers, calls the window's handlers directly and then looks at the files and the answer log.
class LogoTest : public WindowTest {
protected:
    // Each call replaces the whole file. After the first prompt a new call has no effect, so a
    // case with several rounds must queue the answers of all of them together.
    void answers(const QByteArray &lines) { write("answers", lines); }
    void SetUp() override {
        WindowTest::SetUp();
        qputenv("TAILORIX_TEST_ANSWERS", QFile::encodeName(at("answers")));
        answers("");
        // Outside programs are found in the tool folder, as from the program's own.
        savedPath_ = qgetenv("PATH");
        // The tool folder goes in front, so its programs win over system ones of the same name,
        // while the rest of PATH stays usable.
        qputenv("PATH", QFile::encodeName(root()) + ":" + savedPath_);
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT, so a fault that a case switched on is cleared
        // even if the case stopped halfway.
        qunsetenv("TAILORIX_WIN32_FAULTS");
        qputenv("PATH", savedPath_);
        WindowTest::TearDown();
    }
    QByteArray savedPath_;
    QString answerLog() const { return QString::fromUtf8(read("answers.log")); }
};

// ---- BMP writers ------------------------------------------------------------

TEST_F(LogoTest, BmpWritersPadRowsAndWriteTheHeadersFieldByField) {
    mkdirs("out");
    // Widths 1 to 4 go through the padding cases: 24-bit rows of 3, 6, 9 and 12 bytes become 4, 8,
    // 12 and 12, and 16-bit rows of 2, 4, 6 and 8 become 4, 4, 8 and 8.
    for (int width = 1; width <= 4; ++width) {
        QImage image(width, 3, QImage::Format_RGB32);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                // Red follows x, green follows y and blue follows both, so swapped channels,
                // columns or rows change the bytes checked below.
                image.setPixel(x, y, qRgb(10 * x + 1, 20 * y + 2, 30 + x + y));
            }
        }
        // The two resolutions differ, so writing them in the wrong order would be noticed.
        image.setDotsPerMeterX(5000);
        image.setDotsPerMeterY(4000);
        const QString p24 = QString("./out/w%1_24").arg(width);
        const QString p16 = QString("./out/w%1_16").arg(width);
        ASSERT_TRUE(saveBmp24(nullptr, p24, image));
        ASSERT_TRUE(saveBmp16(nullptr, p16, image.convertToFormat(QImage::Format_RGB16)));
        // A row is rounded up to whole 32-bit words. For width 3 in 24-bit, (72 + 31) / 32 is 3
        // words, or 12 bytes; in 16-bit, (48 + 31) / 32 is 2 words, or 8 bytes.
        const int row24 = 4 * ((width * 24 + 31) / 32);
        const int row16 = 4 * ((width * 16 + 31) / 32);
        // For width 3 this reads "BM 90 54 40 3 3 1 24 0 36  90": three rows of 12 bytes are 36,
        // and with the 54 header bytes the file has 90.
        EXPECT_EQ(pyBmpFields(at(p24)),
                  QString("BM %1 54 40 %2 3 1 24 0 %3  %1").arg(54 + 3 * row24).arg(width).arg(3 * row24));
        // The four masks push the pixels from 54 to 70, so width 3 gives 70 + 3 * 8 = 94 bytes.
        EXPECT_EQ(pyBmpFields(at(p16)), QString("BM %1 70 40 %2 3 1 16 3 %3 F800 07E0 001F 0000 %1")
                                            .arg(70 + 3 * row16)
                                            .arg(width)
                                            .arg(3 * row16));
        // Rows bottom-up, blue first, padding zero; the picture's resolution.
        const QByteArray b = read(p24);
        const int lastRowAt = 54;  // image row 2
        // The file's first pixel is x = 0, y = 2 of the picture: blue 30 + 0 + 2 = 32, green 20 *
        // 2 + 2 = 42, red 10 * 0 + 1 = 1.
        EXPECT_EQ(quint8(b[lastRowAt]), 30 + 0 + 2);
        EXPECT_EQ(quint8(b[lastRowAt + 1]), 42);
        EXPECT_EQ(quint8(b[lastRowAt + 2]), 1);
        // Width 4 fills its 12 bytes exactly, so the loop has nothing to check there.
        for (int pad = 3 * width; pad < row24; ++pad) {
            EXPECT_EQ(b[lastRowAt + pad], '\0') << width;
        }
        EXPECT_EQ(quint8(b[38]) | quint8(b[39]) << 8, 5000);
        EXPECT_EQ(quint8(b[42]) | quint8(b[43]) << 8, 4000);
        // Our own reader agrees with Qt's about the 16-bit file.
        QImage back(at(p16), "BMP");
        ASSERT_FALSE(back.isNull());
        // 16-bit colour keeps five bits of red and blue, so only the top five bits of each channel
        // are compared; the mask also drops alpha.
        EXPECT_EQ(back.pixel(width - 1, 2) & 0xF8F8F8u, image.pixel(width - 1, 2) & 0xF8F8F8u);
    }
}

TEST_F(LogoTest, BmpWritersRefuseAWrongFormatAndAnUnopenablePath) {
    QImage wrong(2, 2, QImage::Format_Indexed8);
    EXPECT_FALSE(saveBmp16(nullptr, "./poweron", wrong));
    EXPECT_FALSE(saveBmp24(nullptr, "./poweron", wrong));
    // This picture has the right format, so the call gets past the format check and fails on
    // opening the path.
    EXPECT_FALSE(saveBmp16(nullptr, "./no/such/folder/x", QImage(2, 2, QImage::Format_RGB16)));
    EXPECT_TRUE(answerLog().contains("The format of image isn't correct!"));
    EXPECT_TRUE(answerLog().contains("Unable to open image ./no/such/folder/x."));
}

TEST_F(LogoTest, LoadBmpV3TakesOnlyTheFiftySixByteHeader) {
    mkdirs("out");
    QImage image(3, 2, QImage::Format_RGB16);
    image.fill(QColor(Qt::red));
    ASSERT_TRUE(saveBmp16(nullptr, "./out/v3", image));
    QByteArray b = read("out/v3");
    // Byte 14 is the low byte of the info header's size. The 40-byte header and its 16 bytes of
    // masks already fill 56 bytes, so changing this one byte gives a consistent file whose pixels
    // still start at 14 + 56 = 70.
    b[14] = 56;
    write("out/v3", b);
    QImage got;
    ASSERT_TRUE(loadBmpV3(got, "./out/v3"));
    EXPECT_EQ(got.size(), QSize(3, 2));
    EXPECT_GE(qRed(got.pixel(0, 0)), 248);
    // The bad inputs are a file too short for a header, 60 bytes without the "BM" signature, and a
    // good file whose header size is changed to 0x6c = 108.
    for (const QByteArray &bad :
         {QByteArray("BM"), QByteArray(60, 'x'), read("out/v3").replace(14, 1, "\x6c")}) {
        write("out/bad", bad);
        QImage kept(1, 1, QImage::Format_RGB32);
        EXPECT_FALSE(loadBmpV3(kept, "./out/bad"));
        // A failed load must leave the caller's picture as it was, here 1 by 1.
        EXPECT_EQ(kept.size(), QSize(1, 1));
    }
    QImage none;
    EXPECT_FALSE(loadBmpV3(none, "./out/missing"));
}

// ---- Logo pages -------------------------------------------------------------

TEST_F(LogoTest, BootupLogoFileFollowsTheScreen) {
    ASSERT_EQ(chooseBootupLogoPath(false, 0, 0), "./tmp/level2/logo_res/bootup");
    mkdirs("tmp/level2/logo_res");
    write("tmp/level2/logo_res/bootup_720", "x");
    struct Row {
        int w, h;
        bool known;
        bool with1080;
        const char *path;
    };
    // The size picks a name, but a file of that name must exist: 1920x1080 without bootup_1080
    // falls back to "bootup". 720x1280 counts as 720 although it is upright, 1024x600 has no name
    // of its own, and a size not marked as known is ignored.
    const Row rows[] = {{1920, 1080, true, true, "./tmp/level2/logo_res/bootup_1080"},
                        {1920, 1080, true, false, "./tmp/level2/logo_res/bootup"},
                        {1280, 720, true, true, "./tmp/level2/logo_res/bootup_720"},
                        {720, 1280, true, true, "./tmp/level2/logo_res/bootup_720"},
                        {1024, 600, true, true, "./tmp/level2/logo_res/bootup"},
                        {1920, 1080, false, true, "./tmp/level2/logo_res/bootup"}};
    for (const Row &r : rows) {
        // The rows share one folder, so a bootup_1080 left by an earlier row has to go first.
        QFile::remove(at("tmp/level2/logo_res/bootup_1080"));
        if (r.with1080) {
            write("tmp/level2/logo_res/bootup_1080", "x");
        }
        EXPECT_EQ(chooseBootupLogoPath(r.known, r.w, r.h), r.path) << r.w << "x" << r.h << " " << r.known;
    }
}

TEST_F(LogoTest, BootupLogoIsWrittenWhereTheImagesScreenSizeSays) {
    CvxUITool &w = window();
    write("tmp/level2/system/build.prop", "ro.build.version.release=4.4\n");
    ASSERT_EQ(tailorix::initApkInfo(), 0);  // the work-tree roots, as an unpack sets them
    QImage old(5, 5, QImage::Format_RGB32);
    old.fill(Qt::white);
    mkdirs("tmp/level2/logo_res");
    for (const char *name : {"bootup", "bootup_720"}) {
        ASSERT_TRUE(old.save(at(QString("tmp/level2/logo_res/") + name), "BMP"));
    }
    QImage pic(3, 2, QImage::Format_RGB32);
    pic.fill(qRgb(9, 8, 7));
    ASSERT_TRUE(pic.save(at("pic.png"), "PNG"));
    // Both rounds of the loop below are answered here. "No" chooses the 24-bit writer.
    answers((at("pic.png") + "\nNo\n" + at("pic.png") + "\nNo\n").toUtf8());
    struct Row {
        const char *size;
        const char *written;
        const char *untouched;
    };
    // The second row has a 1080 screen but no bootup_1080 file, so the plain "bootup" is the one
    // to be written.
    const Row rows[] = {{"1280 720", "tmp/level2/logo_res/bootup_720", "tmp/level2/logo_res/bootup"},
                        {"1920 1080", "tmp/level2/logo_res/bootup", "tmp/level2/logo_res/bootup_720"}};
    for (const Row &r : rows) {
        // The same window serves both rounds, so the new size must be picked up from the rewritten
        // file and not kept from the first round.
        write("tmp/level1/tarsk_target.dtd",
              QByteArray("tarskfb{ display_size_default = <") + r.size + ">; }");
        const QByteArray before = read(r.untouched);
        ASSERT_TRUE(w.showBootupLogo());
        w.handleStartupLogo();
        // Three pixels take 9 bytes, padded to 12, in two rows: 54 + 24 = 78.
        EXPECT_EQ(read(r.written).size(), 54 + 12 * 2) << r.size;
        EXPECT_EQ(read(r.untouched), before) << r.size;
        // Falling back must not create the file that was missing.
        EXPECT_FALSE(exists("tmp/level2/logo_res/bootup_1080"));
    }
}

TEST_F(LogoTest, PowerOnJpegBecomesA16BitBmpOfTheSameSize) {
    CvxUITool &w = window();
    QImage jpeg(64, 36, QImage::Format_RGB32);
    jpeg.fill(qRgb(0, 128, 255));
    ASSERT_TRUE(jpeg.save(at("pic.jpg"), "JPG"));
    // logo_res itself is not made here: the handler has to create it, which the log line at the
    // end confirms.
    mkdirs("tmp/level2");
    answers((at("pic.jpg") + "\n").toUtf8());
    w.ui.imageConfig->setTabEnabled(1, true);
    // handleImageBtn works on the current page, so the power-on page is enabled and selected
    // first. This page asks for a picture but not for a colour depth, hence the single answer
    // line.
    w.ui.imageConfig->setCurrentIndex(1);
    w.handleImageBtn();
    // A row of 64 pixels takes 128 bytes and needs no padding, so the pixels take 128 * 36 = 4608
    // bytes and the file 4678.
    EXPECT_EQ(pyBmpFields(at("tmp/level2/logo_res/poweron")),
              QString("BM %1 70 40 64 36 1 16 3 %2 F800 07E0 001F 0000 %1").arg(70 + 128 * 36).arg(128 * 36));
    EXPECT_FALSE(w.ui.logoView->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(QString::fromLocal8Bit(logText()).contains("Create ./tmp/level2/logo_res"));
}

TEST_F(LogoTest, BootupAnswersChooseTheWriterAndCancelWritesNothing) {
    CvxUITool &w = window();
    QImage pic(3, 5, QImage::Format_RGB32);
    pic.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(pic.save(at("pic.png"), "PNG"));
    mkdirs("tmp/level2/logo_res");
    const QString p = at("pic.png");
    // The hook reads its answers once, at the first prompt.
    answers((p + "\nCancel\n" + p + "\nNo\n" + p + "\nYes\n").toUtf8());
    // The first round answers "Cancel" after a picture was already chosen, so the writing must
    // wait for that second answer.
    w.handleStartupLogo();
    EXPECT_FALSE(exists("tmp/level2/logo_res/bootup"));
    w.handleStartupLogo();
    // "No" gives 24-bit: rows of 9 bytes padded to 12, 54 + 60 = 114.
    EXPECT_EQ(read("tmp/level2/logo_res/bootup").size(), 54 + 12 * 5);
    EXPECT_FALSE(w.ui.BootuplogoView->pixmap(Qt::ReturnByValue).isNull());
    w.handleStartupLogo();
    // "Yes" gives 16-bit over the file of the round before: rows of 6 bytes padded to 8, 70 + 40 =
    // 110. A shorter new file must not keep the old tail.
    EXPECT_EQ(read("tmp/level2/logo_res/bootup").size(), 70 + 8 * 5);
}

TEST_F(LogoTest, AFiftySixByteHeaderBmpIsShownAndTakenAsInput) {
    CvxUITool &w = window();
    mkdirs("tmp/level2/logo_res");
    QImage image(6, 4, QImage::Format_RGB16);
    image.fill(QColor(Qt::green));
    ASSERT_TRUE(saveBmp16(nullptr, "./v3.bmp", image));
    QByteArray b = read("v3.bmp");
    // The header size is changed to 56 as in the loader's case. The same bytes then serve as the
    // stored power-on logo and as the picture chosen for the boot-up logo, so both ways in are
    // covered.
    b[14] = 56;
    write("v3.bmp", b);
    write("tmp/level2/logo_res/poweron", b);
    ASSERT_TRUE(w.showPowerOnLogo());
    EXPECT_FALSE(w.ui.logoView->pixmap(Qt::ReturnByValue).isNull());
    answers((at("v3.bmp") + "\nNo\n").toUtf8());
    w.handleStartupLogo();
    // Six pixels take 18 bytes, padded to 20, in four rows: 54 + 80 = 134.
    EXPECT_EQ(read("tmp/level2/logo_res/bootup").size(), 54 + 20 * 4);
    EXPECT_FALSE(answerLog().contains("Error |")) << answerLog().toStdString();
}

TEST_F(LogoTest, InvalidLogosAndPicturesGiveTheirBoxes) {
    CvxUITool &w = window();
    write("tmp/level2/logo_res/poweron", "not a bitmap");
    // 100 bytes are enough for a header, so this file fails on its content and not on its length.
    write("tmp/level2/logo_res/bootup", QByteArray(100, '\x01'));
    write("junk.jpg", "junk");
    // Each box takes an answer line too.
    answers(("Ok\nOk\n" + at("junk.jpg") + "\nOk\n" + at("junk.jpg") + "\nOk\n").toUtf8());
    EXPECT_FALSE(w.showPowerOnLogo());
    EXPECT_FALSE(w.showBootupLogo());
    w.handlePowerOnLogo();
    w.handleStartupLogo();
    const QString log = answerLog();
    for (const char *text : {"The power-on logo is invalid!", "The Startup logo is invalid!",
                             "Unable to load the input image to RGB16!",
                             "The pictures you load is not right! please check the picture!"}) {
        EXPECT_TRUE(log.contains(text)) << text << "\n" << log.toStdString();
    }
    // The picture is loaded before the logo is written, so a picture that cannot be read leaves
    // the old file alone.
    EXPECT_EQ(read("tmp/level2/logo_res/poweron"), "not a bitmap");
}

// ---- Boot animation ---------------------------------------------------------

struct DescCase {
    // A positive result is the number of parts kept, -2 stands for a malformed text and -3 for an
    // fps of zero. The fps of a -2 row is not compared, and folders and counts matter only for
    // positive results.
    QByteArray text;
    int result;
    int fps;
    QStringList folders;
    QList<int> counts;
};

class DescTest : public LogoTest, public ::testing::WithParamInterface<DescCase> {};

TEST_P(DescTest, ParsesAsThePlayerReadsIt) {
    const DescCase &c = GetParam();
    // parseDescText works on the bytes it is given, so no window, label or folder is needed.
    AnimationController a(nullptr, nullptr);
    EXPECT_EQ(a.parseDescText(c.text), c.result);
    if (c.result != -2) {
        EXPECT_EQ(a.framesPerSecond(), c.fps);
    }
    QStringList folders;
    QList<int> counts;
    for (const auto &p : a.partList()) {
        folders << p.folder;
        counts << p.count;
    }
    if (c.result > 0) {
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(counts, c.counts);
    }
}

// A third part is dropped, so three lines give 2. A later part line that lacks its folder ends the
// list and keeps the parts before it, while a wrong letter or a folder name with a path in it
// rejects the whole text. Numbers that do not parse count as 0: "x" makes an endless part, "fast"
// gives -3. The last row passes its length, 28, so that the zero byte inside is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, DescTest,
    ::testing::Values(
        DescCase{"480 800 30\np 1 0 part0\np 0 0 part1\n", 2, 30, {"part0", "part1"}, {1, 0}},
        DescCase{
            "480 800 30\r\n\r\n  p 1 0 part0 \r\n\t\np 0 0 part1\r\n", 2, 30, {"part0", "part1"}, {1, 0}},
        DescCase{"480 800 30\np 1 0 a\np 2 0 b\np 3 0 c\n", 2, 30, {"a", "b"}, {1, 2}},
        DescCase{"480 800 30\np 1 0 a\nc 0 0 b\n", -2, 30, {}, {}},
        DescCase{"480 800 30\np 1 0 a\np 0 0\n", 1, 30, {"a"}, {1}},
        DescCase{"480 800 30\np x 0 a\n", 1, 30, {"a"}, {0}}, DescCase{"480 800 0\np 1 0 a\n", -3, 0, {}, {}},
        DescCase{"480 800 fast\np 1 0 a\n", -3, 0, {}, {}}, DescCase{"480 800\np 1 0 a\n", -2, 0, {}, {}},
        DescCase{"480 800 30\n", -2, 30, {}, {}}, DescCase{"480 800 30\nq 1 0 a\n", -2, 30, {}, {}},
        DescCase{"", -2, 0, {}, {}},
        // folder names stay inside the animation folder
        DescCase{"480 800 30\np 1 0 ../up\n", -2, 30, {}, {}},
        DescCase{"480 800 30\np 1 0 a\\b\n", -2, 30, {}, {}},
        DescCase{"480 800 30\np 1 0 a/b\n", -2, 30, {}, {}},
        DescCase{QByteArray("480 800 30\np 1 0 a\np 1 0 \0p\n", 28), -2, 30, {}, {}}),
    [](const ::testing::TestParamInfo<DescCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(LogoTest, TimerIntervalFollowsTheFps) {
    // The interval is 1000 / fps in whole milliseconds: 30 gives 33, and 1001 gives 0, with which
    // the timer must still run.
    const std::pair<const char *, int> rows[] = {{"30", 33}, {"1000", 1}, {"1001", 0}, {"1", 1000}};
    for (const auto &r : rows) {
        write("tmp/level2/system/media/bootanimation/desc.txt", QByteArray("1 1 ") + r.first + "\np 1 0 a\n");
        QImage(2, 3, QImage::Format_RGB32).save(at("tmp/level2/system/media/bootanimation/a/1.png"));
        mkdirs("tmp/level2/system/media/bootanimation/a");
        QImage(2, 3, QImage::Format_RGB32).save(at("tmp/level2/system/media/bootanimation/a/1.png"));
        AnimationController a(nullptr, nullptr);
        ASSERT_TRUE(a.load());
        a.start();
        EXPECT_EQ(a.timer().interval(), r.second) << r.first;
        EXPECT_TRUE(a.timer().isActive());
    }
}

// One frame of a part is told by its width: frame "N" is N+1 pixels wide
// before the quarter turn, so N+1 pixels high in the label.
void writeFrames(LogoTest *, const QString &folder, const QList<int> &names) {
    QDir().mkpath(folder);
    for (int n : names) {
        QImage(n + 1, 2, QImage::Format_RGB32).save(folder + "/" + QString::number(n) + ".png");
    }
}

TEST_F(LogoTest, PartsPlayInNameOrderOnceThenTheEndlessPart) {
    const QString root = at("tmp/level2/system/media/bootanimation");
    // The count after "p" is the number of rounds: part0 plays once, and 0 makes part1 repeat
    // without end.
    write("tmp/level2/system/media/bootanimation/desc.txt", "480 800 30\np 1 0 part0\np 0 0 part1\n");
    writeFrames(this, root + "/part0", {10, 2, 1});
    writeFrames(this, root + "/part1", {20, 21});
    write("tmp/level2/system/media/bootanimation/part1/notes.txt", "not a picture");
    QLabel label;
    AnimationController a(nullptr, nullptr);
    a.setPreviewLabel(&label);
    ASSERT_TRUE(a.load());
    // Three frames and two frames make 5; notes.txt must not count as a frame.
    ASSERT_EQ(a.frameCount(), 5);
    QStringList names;
    for (const auto &f : a.partList()[0].frames) {
        names << f.name;
    }
    // Names are sorted as text, not as numbers: "10.png" comes before "2.png" because "1" sorts
    // before "2".
    EXPECT_EQ(names, QStringList({"1.png", "10.png", "2.png"}));
    a.start();
    QList<int> shown;
    for (int tick = 0; tick < 9; ++tick) {
        // The test calls the tick itself and never enters the event loop, so the result does not
        // depend on timing.
        a.updateAnimation();
        shown << label.pixmap(Qt::ReturnByValue).height() - 1;
    }
    // Ticks 1 to 3 use up part0's single round; the other six go through part1's two frames three
    // times.
    EXPECT_EQ(shown, QList<int>({1, 10, 2, 20, 21, 20, 21, 20, 21}));
    EXPECT_TRUE(a.timer().isActive());
    EXPECT_EQ(a.currentPart(), 1);
    // Stop keeps the place, start rewinds.
    a.stop();
    EXPECT_FALSE(a.timer().isActive());
    a.start();
    a.updateAnimation();
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).height() - 1, 1);
}

TEST_F(LogoTest, AFailedLoadNeverShowsAMissingFrame) {
    const QString root = at("tmp/level2/system/media/bootanimation");
    // part0 can be played twice, but the endless part after it has no pictures, which is what
    // makes load fail.
    write("tmp/level2/system/media/bootanimation/desc.txt", "480 800 30\np 2 0 part0\np 0 0 empty\n");
    writeFrames(this, root + "/part0", {1});
    mkdirs("tmp/level2/system/media/bootanimation/empty");
    QLabel label;
    AnimationController a(nullptr, nullptr);
    a.setPreviewLabel(&label);
    EXPECT_FALSE(a.load());
    EXPECT_TRUE(answerLog().contains(
        "Unable to get image in the directory \"./tmp/level2/system/media/bootanimation/empty\"!"));
    // Starting after a failed load is deliberate: the five ticks go beyond part0's two rounds and
    // reach the part without frames.
    a.start();
    for (int tick = 0; tick < 5; ++tick) {
        a.updateAnimation();
    }
    EXPECT_FALSE(a.timer().isActive());
    // Index 2 is one past the two parts: the player skipped the empty part and stopped its timer,
    // although that part is marked endless.
    EXPECT_EQ(a.currentPart(), 2);
}

TEST_F(LogoTest, DescErrorsGiveTheirBoxes) {
    struct Row {
        const char *desc;
        const char *box;
    };
    // A null desc stands for a missing file. The ".." row has a well-formed line and is refused
    // for its folder name alone.
    const Row rows[] = {
        {nullptr, "Unable to open animation config file desc.txt!"},
        {"480 800 0\np 1 0 a\n", "the FPS can't be equal to zero!"},
        {"480 800 30\np 1 0 ..\n", "The content of animation config file desc.txt isn't correct!"}};
    for (const Row &r : rows) {
        mkdirs("tmp/level2/system/media/bootanimation");
        QFile::remove(at("tmp/level2/system/media/bootanimation/desc.txt"));
        if (r.desc) {
            write("tmp/level2/system/media/bootanimation/desc.txt", r.desc);
        }
        AnimationController a(nullptr, nullptr);
        EXPECT_FALSE(a.load());
        // The log grows over the rows, so this check works because each row expects a different
        // text.
        EXPECT_TRUE(answerLog().contains(r.box)) << r.box;
    }
    EXPECT_TRUE(answerLog().contains("Unable to open desc.txt!"));
}

TEST_F(LogoTest, ANewZipReplacesTheOldAndOnlyTheZipStays) {
    CvxUITool &w = window();
    mkdirs("src/part0");
    write("src/desc.txt", "480 800 10\np 0 0 part0\n");
    QImage(4, 2, QImage::Format_RGB32).save(at("src/part0/1.png"));
    write("tmp/level2/system/media/bootanimation.zip", "old");
    QProcess zip;
    // Zipping from inside src puts desc.txt and part0 at the top of the archive, without a src
    // folder around them.
    zip.setWorkingDirectory(at("src"));
    zip.start("7z", {"a", "-tzip", at("new.zip"), "desc.txt", "part0"});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);
    answers((at("new.zip") + "\n").toUtf8());
    w.ui.imageConfig->setTabEnabled(3, true);
    w.ui.imageConfig->setCurrentIndex(3);
    w.handleImageBtn();
    EXPECT_EQ(read("tmp/level2/system/media/bootanimation.zip"), read("new.zip"));
    EXPECT_FALSE(exists("tmp/level2/system/media/bootanimation"));
    // Hidden entries are listed too, so a temporary folder or file left beside the zip would make
    // this fail.
    EXPECT_EQ(
        QDir(at("tmp/level2/system/media")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({"bootanimation.zip"}));
    // The unpacked folder is gone by now, so the frame must have been loaded into memory before it
    // was removed.
    EXPECT_EQ(w.animation.frameCount(), 1) << logText().toStdString();
    EXPECT_TRUE(w.animation.timer().isActive());
    // The zip's desc.txt asks for 10 frames a second: 1000 / 10 = 100.
    EXPECT_EQ(w.animation.timer().interval(), 100);
}

TEST_F(LogoTest, ZipEntriesThatClimbOutAreLeftBehind) {
    CvxUITool &w = window();
    mkdirs("tmp/level2/system/media");
    // A zip with "../../escape" and a link out, built by Python's zipfile.
    QProcess py;
    // The upper 16 bits of external_attr hold the Unix mode, and 0o120777 marks a symbolic link.
    // The entry's content, "/etc", is then the link's target.
    py.start("/usr/bin/python3", {"-c",
                                  "import zipfile,sys\n"
                                  "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                  "z.writestr('desc.txt','1 1 5\\np 0 0 part0\\n')\n"
                                  "z.writestr('../../escape','x')\n"
                                  "i=zipfile.ZipInfo('part0/link'); i.external_attr=(0o120777<<16)\n"
                                  "z.writestr(i,'/etc')\n"
                                  "z.close()\n",
                                  at("evil.zip")});
    ASSERT_TRUE(py.waitForFinished(30000));
    answers((at("evil.zip") + "\n").toUtf8());
    w.ui.imageConfig->setTabEnabled(3, true);
    w.ui.imageConfig->setCurrentIndex(3);
    w.handleImageBtn();
    EXPECT_FALSE(QFileInfo::exists(at("tmp/escape")));
    EXPECT_FALSE(QFileInfo::exists(at("tmp/level2/escape")));
    EXPECT_FALSE(QFileInfo::exists(at("../escape")));
    EXPECT_FALSE(exists("tmp/level2/system/media/bootanimation"));
    // part0 holds nothing but the link, which is no picture, so loading ends with this box; the
    // unpacked folder must be removed on this path too.
    EXPECT_TRUE(answerLog().contains("Unable to get image in the directory")) << answerLog().toStdString();
}

// ---- Replace-file dialog ----------------------------------------------------

class ReplaceTest : public LogoTest {
protected:
    void SetUp() override {
        LogoTest::SetUp();
        // The names mix upper and lower case, as the items of an image may. The first three files
        // belong to the boot loader dialog; boot.partition and tarsk.dtb serve the kernel dialog.
        write("tmp/level1/bootloader.PARTITION", "old bootloader");
        write("tmp/level1/DDR.USB", "old ddr");
        write("tmp/level1/UBOOT_COMP.USB", "old uboot");
        write("tmp/level1/boot.partition", "old boot");
        write("tmp/level1/tarsk.dtb", "dtb");
        write("u-boot.bin", "new bootloader bytes");
        write("boot.img", "new boot image");
    }
};

TEST_F(ReplaceTest, BootloaderRowTakesTheChosenFileUnderThePackersName) {
    CvxUITool &w = window();
    answers((QString("row 0\n") + at("u-boot.bin") + "\nclose\n").toUtf8());
    w.handlechangeUboot_Btn();
    EXPECT_EQ(read("tmp/level1/bootloader.PARTITION"), "new bootloader bytes");
    EXPECT_FALSE(exists("tmp/level1/bootloader.PARTITION.replacing"));
    // The pattern would also catch a second file such as "bootloader.partition", so the new
    // content must land in the existing name and not beside it.
    EXPECT_EQ(QDir(at("tmp/level1")).entryList({"bootloader*"}, QDir::Files),
              QStringList({"bootloader.PARTITION"}));
    // The listing the dialog shows after the replacement.
    ReplaceFileDialog dialog;
    dialog.InitFileList(1);
    ASSERT_EQ(dialog.ReplacetableWidget->rowCount(), 3);
    // The table shows its own spelling, "bootloader.partition", while the file on disk is
    // "bootloader.PARTITION"; code that turns a row into a path must not rely on the shown text.
    EXPECT_EQ(dialog.ReplacetableWidget->item(0, 0)->text(), "bootloader.partition");
    // The size column is in bytes and reflects the new file: "new bootloader bytes" has 20.
    EXPECT_EQ(dialog.ReplacetableWidget->item(0, 2)->text(), "20");
    EXPECT_EQ(dialog.ReplacetableWidget->item(2, 0)->text(), "UBOOT_COMP.USB");
}

TEST_F(ReplaceTest, AFailedCopyKeepsTheOldItem) {
    CvxUITool &w = window();
    // The fault stays on for both dialogs, so one case covers the boot loader and the kernel
    // replacement.
    qputenv("TAILORIX_WIN32_FAULTS", "SHFileOperationW");
    answers((QString("row 0\n") + at("u-boot.bin") + "\nclose\nrow 0\n" + at("boot.img") + "\nYes\nclose\n")
                .toUtf8());
    w.handlechangeUboot_Btn();
    w.handlechangeKernel_Btn();
    EXPECT_EQ(read("tmp/level1/bootloader.PARTITION"), "old bootloader");
    EXPECT_EQ(read("tmp/level1/boot.partition"), "old boot");
    EXPECT_TRUE(answerLog().contains("Unable to replace ")) << answerLog().toStdString();
    // "Yes" alone does not set the flag; the copy must succeed as well.
    EXPECT_FALSE(w.bootPartitionReplaced());
}

TEST_F(ReplaceTest, KernelAnswersSetTheWindowFlagOnlyOnYes) {
    CvxUITool &w = window();
    // The three dialogs are answered in turn: file and "No", file and "Yes", then closed at once.
    answers((QString("row 0\n") + at("boot.img") + "\nNo\nclose\nrow 0\n" + at("boot.img") +
             "\nYes\nclose\nclose\n")
                .toUtf8());
    w.handlechangeKernel_Btn();
    // "No" comes after the file was chosen, so neither the file nor the flag may change before
    // that answer.
    EXPECT_EQ(read("tmp/level1/boot.partition"), "old boot");
    EXPECT_FALSE(w.bootPartitionReplaced());
    w.handlechangeKernel_Btn();
    EXPECT_EQ(read("tmp/level1/boot.partition"), "new boot image");
    EXPECT_TRUE(w.bootPartitionReplaced());
    w.handlechangeKernel_Btn();  // closed without a replacement: the decision stays
    EXPECT_TRUE(w.bootPartitionReplaced());
}

TEST_F(ReplaceTest, MissingFilesOrNoRowReplaceNothing) {
    // With tarsk.dtb missing, "row 0" finds no item to select in the kernel dialog, although
    // boot.partition itself is still there.
    QFile::remove(at("tmp/level1/tarsk.dtb"));
    CvxUITool &w = window();
    answers(
        (QString("row 0\nclose\nrow 0\n") + at("tmp/level1/BOOTLOADER.partition") + "\nclose\n").toUtf8());
    w.handlechangeKernel_Btn();
    EXPECT_TRUE(answerLog().contains("Please select an item in the file list."));
    EXPECT_EQ(read("tmp/level1/boot.partition"), "old boot");
    // The same file as the item, in another letter case, is left alone.
    w.handlechangeUboot_Btn();
    EXPECT_EQ(read("tmp/level1/bootloader.PARTITION"), "old bootloader");
}

}  // namespace
