// The real program started from a fresh copy of the tool folder: start and
// exit lines, one copy per user, scripts of the window, and a real X server.
#include <signal.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "program_fixture.h"
#include "tool_fixture.h"

using namespace tailorix_test;

namespace {

// Runs the built program as a child process and judges it from outside: JSON lines on standard
// output, the exit code, the log and the files left in the tool folder. A test writes a script of
// window commands and, where dialogs open, a list of answers; env() passes both paths in
// environment variables, runScript() waits for the run to end and dumps() turns its output into
// objects in command order. startTailorix() serves tests that need the program alive beside them,
// and TearDown() ends whatever is left. UnpackPackTest adds a packed image and runFlow() on top.
class ProgramTest : public WindowProgram<ToolFolder> {
protected:
    void SetUp() override {
        WindowProgram::SetUp();
        // env() names this file for each run, so it is there even for scripts that expect no
        // dialog.
        write("answers", "");
    }

    // The environment of one run; the lock lives in this case's runtime folder.
    std::map<QString, QString> env(const QString &script = {}) const {
        // The stub folder comes first in PATH, so the stub java is found before an installed one.
        std::map<QString, QString> e{{"XDG_RUNTIME_DIR", runtime_.path()},
                                     {"TAILORIX_TEST_ANSWERS", at("answers")},
                                     {"PATH", at("stub") + ":" + qEnvironmentVariable("PATH")}};
        // The argument only switches the script on: any non-empty text leads to the same file,
        // at("script"). Without it the program starts with no script and runs until it is killed,
        // as the first copy in the lock test does.
        if (!script.isEmpty()) {
            e["TAILORIX_TEST_SCRIPT"] = at("script");
        }
        return e;
    }

    DriverRun runScript(const QByteArray &script) {
        write("script", script);
        return runTool("Tailorix", {}, env("script"));
    }

    // The JSON lines a run printed.
    static QList<QJsonObject> dumps(const DriverRun &r) {
        // A line that is not a JSON object still adds an empty object, so an index always means
        // the nth non-empty output line. Tests check the size first, because stray output would
        // shift the later entries.
        QList<QJsonObject> out;
        for (const QString &line : r.out.split('\n', Qt::SkipEmptyParts)) {
            out << QJsonDocument::fromJson(line.toUtf8()).object();
        }
        return out;
    }

    // Keeps the order of the "pages" array, so a result compares directly with a list such as
    // {false, false, true, false}. A page without the "enabled" key counts as disabled.
    static QList<bool> pagesEnabled(const QJsonObject &tabs) {
        QList<bool> out;
        for (const QJsonValue &p : tabs["pages"].toArray()) {
            out << p.toObject()["enabled"].toBool();
        }
        return out;
    }

    // Returns without waiting, even for the start. The pointer belongs to running_ and is valid
    // until TearDown. Entries of `e` go in last and so override the defaults above them, which is
    // how the Xvfb test replaces "offscreen" with "xcb".
    QProcess *startTailorix(const std::map<QString, QString> &e, const QString &folder) {
        auto *p = new QProcess;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("QT_QPA_PLATFORM", "offscreen");
        pe.insert("ASAN_OPTIONS", "detect_leaks=0");
        for (const auto &kv : e) {
            pe.insert(kv.first, kv.second);
        }
        p->setProcessEnvironment(pe);
        p->start(folder + "/Tailorix", QStringList());
        running_.emplace_back(p);
        return p;
    }

    void TearDown() override {
        // Processes are ended before the base teardown, so that none still works in the tool
        // folder at that point. This also covers tests that a failed ASSERT left early.
        for (auto &p : running_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        running_.clear();
        ToolFolder::TearDown();
    }

    // Owns the processes from startTailorix(); clearing it deletes them.
    std::vector<std::unique_ptr<QProcess>> running_;
};

// Checks the condition before the clock, so it is tried at least once. The time limit is looked at
// only between tries, so a slow condition can run past it; with the default, the limit is 60 *
// 1000 = 60000 ms.
bool waitUntil(const std::function<bool()> &condition, int seconds = 60) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

TEST_F(ProgramTest, AStartAndQuitLogsTheRun) {
    const DriverRun r = runScript("quit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString log = QString::fromLocal8Bit(logText());
    const QStringList wanted = {"\n" + QString(66, '-') + "\n",
                                "[info]:Tailorix v2.1.3 start\n",
                                "[info]:Create Check JDK process, ",
                                "[info]:Check Success, JDK Info: openjdk version",
                                "[info]:Do not Have JDK environment\n",
                                "[info]:Tailorix v2.1.3 exit\n",
                                QString(68, '-') + "\n"};
    // Each search starts behind the previous match, so the lines must come in this order, with
    // anything in between. The first rule has line breaks on both sides and therefore cannot match
    // inside the longer closing rule of 68 dashes.
    int from = 0;
    for (const QString &w : wanted) {
        const int at = log.indexOf(w, from);
        ASSERT_GE(at, 0) << "missing in order: " << w.toStdString() << "\n" << log.toStdString();
        from = at + w.size();
    }
    EXPECT_TRUE(log.endsWith(" exit\n" + QString(68, '-') + "\n")) << log.toStdString();
    // the log file is named by the hour it was opened
    const QDir month(at("log/" + QDate::currentDate().toString("yyyy.MM")));
    EXPECT_EQ(month.entryList(QDir::Files).size(), 1);
}

TEST_F(ProgramTest, ASecondCopyExitsWithOneAndLeavesTheFirstRunning) {
    QProcess *first = startTailorix(env(), root());
    ASSERT_TRUE(first->waitForStarted(60000));
    // waitForStarted only tells that the process was launched. The start line in the log shows
    // that the program itself has got going, so the second copy is not started too early.
    ASSERT_TRUE(waitUntil([&] { return logText().contains("Tailorix v2.1.3 start"); }));

    const QString second = root() + "-second";
    // A separate folder shows that the lock does not depend on where the program lies. The copy is
    // placed beside the fixture's root, which is why the test removes it by hand below.
    ASSERT_TRUE(copyTree(QStringLiteral(TAILORIX_TOOL_DIR), second));
    QProcess p;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert("QT_QPA_PLATFORM", "offscreen");
    pe.insert("ASAN_OPTIONS", "detect_leaks=0");
    // Both copies get the same env(), hence the same XDG_RUNTIME_DIR and the same answers file.
    // The message box of the second copy is therefore recorded in the first folder's answers.log.
    for (const auto &kv : env()) {
        pe.insert(kv.first, kv.second);
    }
    p.setProcessEnvironment(pe);
    p.start(second + "/Tailorix", QStringList());
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(read("answers.log").contains(" | An instance has already been running. | Ok\n"))
        << read("answers.log").constData();
    // The refused copy has to stop before it opens a log of its own.
    EXPECT_FALSE(QFileInfo::exists(second + "/log"));
    EXPECT_EQ(first->state(), QProcess::Running);
    QDir(second).removeRecursively();

    // The lock goes with its process, however it ends.
    first->kill();
    // kill() sends SIGKILL on Unix, so the first copy cannot run any cleanup. Waiting for its end
    // keeps the next start from meeting a process that still holds the lock.
    ASSERT_TRUE(first->waitForFinished(30000));
    const DriverRun again = runScript("quit\n");
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
}

TEST_F(ProgramTest, ScriptRevealsPagesByLevel) {
    // The text after the slot name is split at commas into its arguments, so "3,0" calls the slot
    // with two. The eight dumps land in d in script order: d[0] and d[1] follow the first call,
    // d[2] to d[7] the second.
    const DriverRun r = runScript(
        "invoke handleShowWidgets 3,0\ndump tabWidget\ndump actionPack_Key\n"
        "invoke handleShowWidgets 7,1\ndump tabWidget\ndump imageConfig\n"
        "dump modelEdit\ndump diskEdit\ndump vendorEdit\ndump productEdit\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 8) << r.out.toStdString();
    EXPECT_EQ(pagesEnabled(d[0]), (QList<bool>{false, false, true, false}));
    EXPECT_TRUE(d[1]["enabled"].toBool());
    EXPECT_EQ(pagesEnabled(d[2]), (QList<bool>{true, false, true, false}));
    EXPECT_EQ(pagesEnabled(d[3]), (QList<bool>{false, true, true, false}));
    for (int i = 4; i < 8; ++i) {
        EXPECT_FALSE(d[i]["enabled"].toBool()) << d[i]["name"].toString().toStdString();
    }
}

TEST_F(ProgramTest, ChineseFromTheMenuIsStoredAndShown) {
    // Starts from a configuration without any item, so the language entry has to be created and
    // not just changed; the count of one <Item> below depends on this.
    write("res/ConfigItem.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n</Configuration>\n");
    const QString shot = at("zh.png");
    const DriverRun r =
        runScript("trigger actionChinese_2\ndump tabWidget\nscreenshot " + shot.toUtf8() + "\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QProcess xmllint;
    // An outside XML tool reads the value, so the saved file must be well-formed and not merely
    // readable by the program's own parser.
    xmllint.start("xmllint",
                  {"--xpath", "string(//Item[ItemName=\"UILanguage\"]/ItemValue)", at("res/ConfigItem.xml")});
    ASSERT_TRUE(xmllint.waitForFinished(60000));
    EXPECT_EQ(xmllint.readAllStandardOutput().trimmed(), "zh_CN");
    EXPECT_EQ(read("res/ConfigItem.xml").count("<Item>"), 1);
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 1);
    QStringList titles;
    for (const QJsonValue &p : d[0]["pages"].toArray()) {
        titles << p.toObject()["title"].toString();
    }
    // The source text is UTF-8 and the four titles contain no blanks, so splitting at blanks gives
    // one entry for each page, in page order.
    EXPECT_EQ(titles, QString::fromUtf8("产品信息 默认设置 密钥 高级").split(' '));
    EXPECT_EQ(QImage(shot).size(), QSize(1044, 703));

    // The next start reads it back.
    const DriverRun next = runScript("dump actionChinese_2\ndump actionEnglish_2\nquit\n");
    // This run triggers nothing, so the checked language can only come from what the previous run
    // stored.
    const QList<QJsonObject> n = dumps(next);
    ASSERT_EQ(n.size(), 2) << next.err.toStdString();
    EXPECT_TRUE(n[0]["checked"].toBool());
    EXPECT_FALSE(n[1]["checked"].toBool());
}

TEST_F(ProgramTest, StartLanguageIgnoresLetterCase) {
    // "EN_us" differs from "en_US" in the case of every letter, so an exact comparison would leave
    // the English action unchecked.
    write("res/ConfigItem.xml",
          "<Configuration><Item><ItemName>UILanguage</ItemName><ItemValue>EN_us</ItemValue></Item></"
          "Configuration>");
    const DriverRun r =
        runScript("dump actionEnglish_2\ndump actionChinese_2\ndump statusText\ndump CvxUIToolClass\nquit\n");
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 4) << r.err.toStdString();
    EXPECT_TRUE(d[0]["checked"].toBool());
    EXPECT_FALSE(d[1]["checked"].toBool());
    EXPECT_EQ(d[2]["text"].toString(), "Ready");
    // the window: fixed size, no maximise button, the running title
    EXPECT_EQ(d[3]["width"].toInt(), 1044);
    EXPECT_EQ(d[3]["height"].toInt(), 703);
    EXPECT_FALSE(d[3]["resizable"].toBool());
    EXPECT_FALSE(d[3]["maximizeButton"].toBool());
    EXPECT_EQ(d[3]["text"].toString(), "Corvane Tailorix v2.1.3");
}

TEST_F(ProgramTest, BrokenResourcesStillLetTheWindowStart) {
    // The unclosed tags make the configuration unreadable, while the other resources are removed
    // outright. The window has to cope with both kinds of damage in one start.
    write("res/ConfigItem.xml", "<Configuration><Item>");
    QFile::remove(at("res/time_zones_by_country.xml"));
    QFile::remove(at("res/language.xml"));
    QDir(at("translations")).removeRecursively();
    const DriverRun r = runScript(
        "dump comboBox_TimeZone\ndump actionEnglish_2\ndump tabWidget\n"
        "trigger actionChinese_2\ndump tabWidget\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 4);
    EXPECT_EQ(d[0]["rows"].toInt(), 0);
    EXPECT_FALSE(d[1]["checked"].toBool());
    // d[3] was dumped after the switch to Chinese, d[2] before it.
    EXPECT_EQ(d[3]["text"].toString(), "Advance");  // built-in texts stay
    // The language switch must not write over a configuration that could not be parsed; the
    // damaged text stays byte for byte.
    EXPECT_EQ(read("res/ConfigItem.xml"), QByteArray("<Configuration><Item>"));
    EXPECT_TRUE(read("answers.log").contains("Error | Failed to parse ./res/ConfigItem.xml! | Ok"));
}

// One script and what its run must show. Both output texts are matched as substrings, so other
// output around them does not fail the case. The label becomes part of the test name and may hold
// only letters, digits and underscores.
struct ScriptCase {
    const char *label;
    const char *script;
    int exitCode;
    const char *out;  // expected in standard output
    const char *err;  // expected in standard error
};

class ScriptTest : public ProgramTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptTest, RunsTheLines) {
    const ScriptCase &c = GetParam();
    const DriverRun r = runScript(c.script);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.out))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
    // every ending, error or not, still writes the exit line
    EXPECT_TRUE(logText().contains("Tailorix v2.1.3 exit"));
}

// The expected exit codes tell the endings apart: 0 after quit, 4 when a wait runs out, 3 when a
// line cannot be carried out, 2 when a called function is unknown. In the "index" case the four
// pages are numbered 0 to 3, so entry 1 works and entry 4 ends the run; that script needs no quit.
// A click on a disabled button is no error, and the script goes on.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptTest,
    ::testing::Values(
        ScriptCase{"waitStatus", "wait-status Ready 60\nquit\n", 0, "", ""},
        ScriptCase{"waitStatusTimesOut", "wait-status Unpacking 0.3\nquit\n", 4, "", "not \"Unpacking\""},
        ScriptCase{"waitText",
                   "set pathLabel \"/data/img with \\\"blank\\\".img\"\n"
                   "wait-text pathLabel \"/data/img with \\\"blank\\\".img\" 60\ndump pathLabel\nquit\n",
                   0, "\"text\":\"/data/img with \\\"blank\\\".img\"", ""},
        ScriptCase{"unknownLine", "frobnicate now\nquit\n", 3, "", "unknown line: frobnicate now"},
        ScriptCase{"unknownObject", "click NoSuchButton\nquit\n", 3, "", "no object named NoSuchButton"},
        ScriptCase{"wrongKind", "click actionAbout\nquit\n", 3, "", "actionAbout cannot be clicked"},
        ScriptCase{"unknownSlot", "invoke handleShowWidgets 3\nquit\n", 3, "",
                   "no slot handleShowWidgets taking 1"},
        ScriptCase{"call", "call getConfigItemValue UILanguage\nquit\n", 0, "\"en_US\"", ""},
        ScriptCase{"callUnknown", "call noSuchFunction\nquit\n", 2, "", "noSuchFunction"},
        ScriptCase{"index", "index tabWidget 1\ndump tabWidget\nindex tabWidget 4\n", 3, "\"currentIndex\":1",
                   "tabWidget has no entry 4"},
        ScriptCase{"disabledClickDoesNothing", "click usbPackBtn\ndump usbPackBtn\nquit\n", 0,
                   "\"enabled\":false", ""}),
    [](const auto &info) { return std::string(info.param.label); });

// A real X server of the case's own, the window measured and photographed
// by the X tools.
TEST_F(ProgramTest, UnderXvfbTheWindowIsFixedAt1044By703) {
    // Skips instead of failing on machines without these X programs.
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xwininfo").isEmpty()) {
        GTEST_SKIP() << "no Xvfb";
    }
    QProcess xvfb;
    // With -displayfd 1 the server picks a free display number itself and prints it on standard
    // output, so parallel runs do not compete for a fixed one.
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted(30000));
    QByteArray number;
    // The number may arrive in pieces; only the line break shows that it is complete. Stopping
    // sooner could turn display 12 into display 1.
    ASSERT_TRUE(waitUntil([&] {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
        return number.contains('\n');
    }));
    const QString display = ":" + QString::fromLatin1(number.trimmed());

    std::map<QString, QString> e = env("script");
    // Set after env(), and passed to startTailorix(), where they override both the inherited
    // display and the offscreen default.
    e["DISPLAY"] = display;
    e["QT_QPA_PLATFORM"] = "xcb";
    const QString shot = at("window.png");
    // The last command waits for a text that is not expected to appear, which holds the window
    // open for up to 600 seconds while the X tools look at it. The test kills the program long
    // before that.
    write("script",
          "wait-status Ready 60\nscreenshot " + shot.toUtf8() + "\nwait-text pathLabel never 600\n");
    QProcess *tool = startTailorix(e, root());

    // Runs one X program against the private display and waits for it. It returns true only for a
    // normal exit with code 0, so a crash or a window not found counts as a failure; `out`
    // receives standard output when given.
    auto xtool = [&](const QString &program, const QStringList &args, QByteArray *out = nullptr) {
        QProcess p;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        pe.insert("DISPLAY", display);
        p.setProcessEnvironment(pe);
        p.start(program, args);
        p.waitForFinished(60000);
        if (out) {
            *out = p.readAllStandardOutput();
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QByteArray info;
    // The window and the screenshot appear at different moments, so both are polled together. An
    // image that is missing or cannot be decoded loads as null and leads to another try.
    ASSERT_TRUE(waitUntil([&] {
        return xtool("xwininfo", {"-name", "Corvane Tailorix v2.1.3"}, &info) && !QImage(shot).isNull();
    })) << tool->readAllStandardError().constData();
    EXPECT_TRUE(info.contains("Width: 1044")) << info.constData();
    EXPECT_TRUE(info.contains("Height: 703")) << info.constData();
    EXPECT_EQ(QImage(shot).size(), QSize(1044, 703));
    const QString root = at("root.png");
    EXPECT_TRUE(xtool("import", {"-window", "root", root}));
    // The root window has the size given to Xvfb with -screen, not that of the program's window.
    EXPECT_EQ(QImage(root).size(), QSize(1280, 1024));

    // The program goes before the server, so that it does not lose its display while running. If
    // an ASSERT above has already left the test, TearDown kills the program instead.
    tool->kill();
    tool->waitForFinished(30000);
    xvfb.terminate();
    xvfb.waitForFinished(30000);
}

}  // namespace

// Load, the Keys page and Pack as a user goes through them, on an image that
// the packer stand-in joins from a few items.
class UnpackPackTest : public ProgramTest {
protected:
    void SetUp() override {
        // The base fixture comes first: the writes below need its tool folder.
        ProgramTest::SetUp();
        const std::pair<const char *, const char *> items[] = {
            {"usb_flow.cvx", "main_type=\"USB\" sub_type=\"DDR\""},
            {"DDR.USB", "main_type=\"USB\" sub_type=\"DDR\""},
            {"logo.PARTITION", "main_type=\"PARTITION\" sub_type=\"logo\""},
            {"boot.PARTITION", "main_type=\"PARTITION\" sub_type=\"boot\""},
            {"recovery.partition", "main_type=\"PARTITION\" sub_type=\"recovery\""}};
        // Builds the packer's list in the form the later comparisons expect, byte for byte: CRLF
        // line ends, five items and an empty [LIST_VERIFY] section. The mixed upper and lower case
        // in the names is deliberate input for the key image test.
        QByteArray list = "[LIST_NORMAL]\r\n";
        for (const auto &item : items) {
            write(QString("src/") + item.first, QByteArray("data of ") + item.first);
            list += QByteArray("file=\"") + item.first + "\" " + item.second + "\r\n";
        }
        list += "[LIST_VERIFY]\r\n";
        write("src/list.cfg", list);
        const DriverRun join =
            runTool("CvxImagePack.exe", {"-r", at("src/list.cfg"), at("src/"), at("in.img")});
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works
        // on an image that was not made.
        ASSERT_EQ(join.exitCode, 0) << join.out.toStdString();
        // What the split writes back: the same list.
        unpackedList_ = list;
    }

    // A run under the X server of xvfb-run when there is one, else offscreen.
    DriverRun runFlow(const QByteArray &answers, const QByteArray &script,
                      std::map<QString, QString> extra = {}) {
        write("answers", answers);
        write("script", script);
        std::map<QString, QString> e = env("script");
        e["CVXPACK_LOG"] = at("packer.log");
        if (!qEnvironmentVariable("DISPLAY").isEmpty()) {
            e["QT_QPA_PLATFORM"] = "xcb";
        }
        // Applied last, so a test can override any of the settings above, as the failure test does
        // by adding CVXPACK_FAIL.
        for (const auto &kv : extra) {
            e[kv.first] = kv.second;
        }
        return runTool("Tailorix", {}, e);
    }

    QString answered() const { return QString::fromUtf8(read("answers.log")); }

    // The list that image.cfg should hold after an unpack, before keys are added to it.
    QByteArray unpackedList_;
};

TEST_F(UnpackPackTest, KeyLevelUnpackThenKeysAndPacks) {
    // Each line answers one dialog, in the order the dialogs open. One box more or less would
    // shift all later answers, so this list and the script below must be changed together.
    const QByteArray answers = "boxes 0x08\n" + at("in.img").toUtf8() +
                               "\nOk\n"                                // unpack
                               "Ok\n"                                  // keys saved
                               + at("bright.img").toUtf8() + "\nOk\n"  // 256 refused
                               + at("full1.img").toUtf8() + "\nOk\n"   // 255
                               + at("full2.img").toUtf8() + "\nOk\n"   // empty
                               + at("OUT").toUtf8() + "\nOk\n";        // key image
    // The clicks on Pack with 255 and with the empty field are followed by wait-enabled, because
    // packing goes on after the click. The click with 256 is dumped at once, since it must be
    // refused without starting any work.
    const DriverRun r = runFlow(answers,
                                "click usbUnpackBtn\n"
                                "wait-status \"Unpack success\" 60\n"
                                "dump tableWidget_Key\ndump tabWidget\ndump actionPack_Key\n"
                                "index tabWidget 2\nscreenshot keys.png\n"
                                "check tableWidget_Key 0 2\ncheck tableWidget_Key 16 2\n"
                                "click SetKeyscfgButton\n"
                                "set lineEdit_Brightness 256\nclick usbPackBtn\ndump usbPackBtn\n"
                                "set lineEdit_Brightness 255\nclick usbPackBtn\n"
                                "wait-enabled usbPackBtn 60\ndump statusText\n"
                                "set lineEdit_Brightness \"\"\nclick usbPackBtn\n"
                                "wait-enabled usbPackBtn 60\n"
                                "click GenKeyImgButton\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 5) << r.out.toStdString();

    const QString log = QString::fromLocal8Bit(logText());
    EXPECT_TRUE(log.contains("[info]:Set Unpack DEPTH_KEY!\n")) << log.toStdString();
    // The answer 0x08 is logged in decimal, as 8.
    EXPECT_TRUE(log.contains("[info]:Set Depth level 8\n"));
    EXPECT_EQ(d[0]["rows"].toInt(), 33);
    EXPECT_EQ(d[0]["columns"].toInt(), 3);
    EXPECT_TRUE(d[0]["ticked"].toArray().isEmpty());
    EXPECT_TRUE(pagesEnabled(d[1])[2]);
    EXPECT_EQ(d[1]["pages"].toArray()[2].toObject()["name"].toString(), "tab_Key");
    EXPECT_TRUE(d[2]["enabled"].toBool());
    const QString a = answered();
    EXPECT_TRUE(a.contains("Success | Unpack success! | Ok")) << a.toStdString();
    const QImage shot(at("keys.png"));
    EXPECT_FALSE(shot.isNull());

    // The ticks in rows 0 and 16 give these two names, in row order, one to a line with CRLF.
    EXPECT_EQ(read("tmp/level1/keys.conf"), QByteArray("mac\r\nattestationkeybox\r\n"));

    // 256 is refused before anything starts: no worker, Pack still offered.
    EXPECT_TRUE(a.contains("Error | Brighntess value exceed range! | Ok")) << a.toStdString();
    EXPECT_TRUE(d[3]["enabled"].toBool());
    EXPECT_FALSE(QFileInfo::exists(at("bright.img")));
    // The packer's own log proves that it was not called for the refused value; the absent image
    // alone would not.
    EXPECT_FALSE(QString::fromUtf8(read("packer.log")).contains("bright.img"));
    // 255 and an empty field pack; the second pack adds no second entry.
    EXPECT_TRUE(QFileInfo::exists(at("full1.img")));
    EXPECT_EQ(d[4]["text"].toString(), "Pack success");
    // One success box for 255 and one for the empty field.
    EXPECT_EQ(a.count("Success | Pack success! | Ok"), 2) << a.toStdString();
    EXPECT_TRUE(QFileInfo::exists(at("full2.img")));
    QByteArray expected = unpackedList_;
    // The entry goes in right behind the header: "[LIST_NORMAL]\r\n" has 15 characters, its '\n'
    // is at index 14, so the insertion is at 15. The blank line after the entry ends in a bare
    // '\n' here, whereas imageKey.cfg below has CRLF.
    expected.insert(expected.indexOf('\n') + 1,
                    "file=\"keys.conf\" main_type=\"conf\" sub_type=\"keys\"\r\n\n");
    EXPECT_EQ(read("tmp/level1/image.cfg"), expected);

    // The key image: nothing from [LIST_VERIFY] on, none of the excluded items,
    // the lower-case name kept.
    const QByteArray keyList = read("tmp/level1/imageKey.cfg");
    EXPECT_EQ(keyList,
              QByteArray("[LIST_NORMAL]\r\n"
                         "file=\"keys.conf\" main_type=\"conf\" sub_type=\"keys\"\r\n\r\n"
                         "file=\"usb_flow.cvx\" main_type=\"USB\" sub_type=\"DDR\"\r\n"
                         "file=\"DDR.USB\" main_type=\"USB\" sub_type=\"DDR\"\r\n"
                         "file=\"recovery.partition\" main_type=\"PARTITION\" sub_type=\"recovery\"\r\n"));
    const QString packerLog = QString::fromUtf8(read("packer.log"));
    // The list and the folder are passed relative to the tool folder, the output as the absolute
    // path from the dialog.
    EXPECT_TRUE(packerLog.contains(
        QString("[\"-r\", \"./tmp/level1/imageKey.cfg\", \"./tmp/level1/\", \"%1\"]").arg(at("OUT"))))
        << packerLog.toStdString();
    EXPECT_TRUE(a.contains(QString("Info | Pack %1 success! | Ok").arg(at("OUT")))) << a.toStdString();
    EXPECT_TRUE(QFileInfo::exists(at("OUT")));
}

TEST_F(UnpackPackTest, PackerFailuresShowInTheBoxesAndLeaveTheControlsOn) {
    const QByteArray answers = "boxes 0x08\n" + at("in.img").toUtf8() + "\nOk\nOk\n" + at("OUT").toUtf8() +
                               "\nOk\n" + at("full.img").toUtf8() + "\nOk\n";
    // CVXPACK_FAIL=r breaks only the joining, which the packer is asked for with -r. The unpack
    // before it still has to succeed, or there would be no keys and no list to pack.
    const DriverRun r = runFlow(answers,
                                "click usbUnpackBtn\nwait-status \"Unpack success\" 60\n"
                                "check tableWidget_Key 3 2\nclick SetKeyscfgButton\n"
                                "click GenKeyImgButton\n"
                                "click usbPackBtn\n"
                                "wait-status \"Fail to pack images to complete image\" 60\n"
                                "dump usbUnpackBtn\ndump usbPackBtn\ndump actionUnpackDepth\nquit\n",
                                {{"CVXPACK_FAIL", "r"}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 3) << r.out.toStdString();
    const QString a = answered();
    // The stand-in fails with exit code 0: its "[ERR]" alone is a failure.
    EXPECT_TRUE(a.contains(QString("Error | Pack %1 failed! | Ok").arg(at("OUT")))) << a.toStdString();
    EXPECT_TRUE(a.contains("Pack Error | Fail to pack images to complete image | Ok")) << a.toStdString();
    // The unpack button, the pack button and the level action must all be usable again after the
    // failures.
    for (const QJsonObject &o : d) {
        EXPECT_TRUE(o["enabled"].toBool()) << o["name"].toString().toStdString();
    }
}

TEST_F(UnpackPackTest, RejectedLevelsStartNothingAndACancelledFileKeepsTheNewLevel) {
    // The first three clicks answer the level dialog with no box ticked, a rejection and a close.
    // The fourth accepts 0x18, that is 16 + 8 = 24, and the empty line then cancels the file
    // dialog.
    const DriverRun r = runFlow("boxes 0\nreject\nclose\nboxes 0x18\n\n",
                                "click usbUnpackBtn\nclick usbUnpackBtn\nclick usbUnpackBtn\n"
                                "click usbUnpackBtn\ndump usbUnpackBtn\ndump actionUnpackDepth\nquit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << answered().toStdString();
    const QList<QJsonObject> d = dumps(r);
    ASSERT_EQ(d.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(d[0]["enabled"].toBool());
    EXPECT_TRUE(d[1]["enabled"].toBool());
    const QString log = QString::fromLocal8Bit(logText());
    // Exactly one level is stored for four clicks, so the refused dialogs left no trace in the
    // log.
    EXPECT_EQ(log.count("Set Depth level"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("[info]:Set Depth level 24\n"));
    EXPECT_FALSE(log.contains("handleUsbUnpackBtn Unpack"));
    EXPECT_FALSE(QFileInfo::exists(at("tmp")));
    // Four level dialogs and one file dialog make five records; a sixth would mean that an
    // unexpected box opened.
    EXPECT_EQ(answered().count('\n'), 5) << answered().toStdString();
}
