// The application and data-and-media pages and the shortcuts in the real
// program, driven by a script with answers on a work tree laid out by the
// case, under the X server of xvfb-run when there is one, else offscreen.
// The drop points lie inside the drop targets for any menu bar height
// between 0 and 200 pixels.
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include "program_fixture.h"
#include "worker_fixture.h"

using namespace tailorix_test;

namespace {

// Each case lays out its files, runs the whole program once with runScript() and then judges what
// is left behind: exit code, dumped tables, answer log and work tree. Nothing can be checked
// between two script lines except through a dump or a screenshot.
class AppPagesProgramTest : public WindowProgram<ToolFolder> {
protected:
    // The map is taken by value so that the log path can be added to it. emplace() does not
    // overwrite, so a case that passes its own TAILORIX_OUTSIDE_LOG keeps it.
    DriverRun runScript(const QByteArray &answers, const QByteArray &script,
                        std::map<QString, QString> extra = {}) {
        extra.emplace("TAILORIX_OUTSIDE_LOG", at("outside.log"));
        return runWindow(answers, script, extra);
    }

    // The JSON lines of `dump`, in order.
    static QList<QJsonObject> dumps(const QString &out) {
        QList<QJsonObject> d;
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
            const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
            // Output lines that are not JSON objects are passed over, so other text on the output
            // does not shift the indexes the cases use.
            if (doc.isObject()) {
                d << doc.object();
            }
        }
        return d;
    }

    // Reads the log afresh on each call, which lets a case poll it while a detached program is
    // still writing.
    QString answered() const { return QString::fromUtf8(read("answers.log")); }
};

TEST_F(AppPagesProgramTest, PackagesAreListedAddedAndDroppedFromTheWindow) {
    write("tmp/level2/system/build.prop", "ro.build.version.release=5.1.1\n");
    // The listed size is the whole kilobytes plus one: 1500 / 1024 gives 1, shown as 2k, and the
    // 3000 bytes of MyApp.apk give 2, shown as 3k.
    write("tmp/level2/system/app/Browser/Browser.apk", QByteArray(1500, 'b'));
    write("in/MyApp.apk", QByteArray(3000, 'm'));
    // Differs from MyApp.apk in case only, which is what brings up the replace question on the
    // second click of AddApkBtn.
    write("in/myapp.apk", QByteArray(10, 'n'));
    write("in/notes.txt", "t");
    write("in/Photos/a.jpg", "a");
    write("in/Photos/sub/b.jpg", "b");
    mkdirs("tmp/level2/media");
    // Answers are used in the order of the prompts: a path for each click of AddApkBtn, then No to
    // the replace question. The box about notes.txt finds no line left and is logged with Ok.
    const QByteArray answers = at("in/MyApp.apk").toUtf8() + "\n" + at("in/myapp.apk").toUtf8() + "\nNo\n";
    const DriverRun r = runScript(answers,
                                  "call initApkInfo\n"
                                  "page tab_SystemAPK\n"
                                  "invoke handleLoadApks\n"
                                  "dump tableViewSystemAPK\n"
                                  "screenshot apk.png\n"
                                  "click AddApkBtn\n"
                                  "click AddApkBtn\n"
                                  "drop 400 350 in/notes.txt\n"
                                  "drop 400 5 in/notes.txt\n"
                                  "dump tableViewSystemAPK\n"
                                  "page tab_DataMedia\n"
                                  "invoke handleLoadMedia 0\n"
                                  "invoke handleLoadData 1\n"
                                  "drop 770 420 in/Photos\n"
                                  "drop 265 420 in/Photos\n"
                                  "quit\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> d = dumps(r.out);
    // One object for each dump line of the script; the indexes below depend on it.
    ASSERT_EQ(d.size(), 2) << r.out.toStdString();
    EXPECT_EQ(QJsonDocument(d[0]["cells"].toArray()).toJson(QJsonDocument::Compact),
              "[[\"Browser.apk\",\"2k\"]]");
    // MyApp.apk is the only new row: myapp.apk was declined and notes.txt refused.
    EXPECT_EQ(QJsonDocument(d[1]["cells"].toArray()).toJson(QJsonDocument::Compact),
              "[[\"Browser.apk\",\"2k\"],[\"MyApp.apk\",\"3k\"]]");
    EXPECT_EQ(QImage(at("apk.png")).size(), QSize(1044, 703));
    EXPECT_EQ(read("tmp/level2/system/app/MyApp/MyApp.apk"), read("in/MyApp.apk"));
    EXPECT_FALSE(exists("tmp/level2/system/app/MyApp.apk"));
    EXPECT_FALSE(exists("tmp/level2/system/app/myapp"));
    // Comparing the end of the log also shows that the drop at height 5, above the table, raised
    // no second box.
    EXPECT_TRUE(answered().endsWith(
        "Warning | The Apk myapp.apk has already existed. Do you want to replace it? | No\n"
        "warning | not apk file! | Ok\n"))
        << answered().toStdString();
    EXPECT_EQ(read("tmp/level2/media/Photos/sub/b.jpg"), "b");
    // The data pane was loaded with 1, a failure, so its tree is disabled and the drop there must
    // not even create the folder.
    EXPECT_FALSE(exists("tmp/level2/data"));
}

TEST_F(AppPagesProgramTest, ShortcutsStartOutsideProgramsAndTheWindowStays) {
    // Guides in both languages are present, so the one opened shows that the language was used for
    // the choice.
    write("Manual/Corvane Tailorix User Guide V2.1.pdf", "en");
    write(QString::fromUtf8("Manual/CorvaneTailorix使用说明 V2.1.pdf"), "zh");
    mkdirs("tmp/level2");
    write("in/patch.zip", "not an archive");
    // 7-Zip is missing: the tool folder's wrapper is gone and the search path has none.
    QFile::remove(at("7z.exe"));
    // The Ok lines serve the boxes that come before the import; the archive path has to be last,
    // as the file dialog of handleAddSystemPatch takes it.
    const DriverRun r = runScript("Ok\nOk\n" + at("in/patch.zip").toUtf8() + "\n",
                                  "invoke handleUnpackSuccess\n"
                                  "click OpenDir_Btn\n"
                                  "invoke handleShowWidgets 8,0\n"
                                  "click InitRc_Btn\n"
                                  "trigger actionManual_2\n"
                                  "trigger actionUpgrade\n"
                                  "invoke handleAddSystemPatch\n"
                                  "dump usbUnpackBtn\n"
                                  "quit\n",
                                  {{"PATH", at("stub") + ":/usr/bin:/bin"}});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(dumps(r.out).size(), 1);  // the window was still there after the updater's start
    QStringList outside;
    QElapsedTimer clock;
    clock.start();
    // The detached programs may write after the main program has ended, so both logs are polled
    // for up to a minute. A timeout only ends the loop; the checks below then fail.
    while (clock.elapsed() < 60000) {
        outside = QString::fromUtf8(read("outside.log")).split('\n', Qt::SkipEmptyParts);
        if (outside.size() >= 2 && answered().contains("Already updated.")) {
            break;
        }
        QThread::msleep(50);
    }
    // Detached starts finish in any order, so the lines are sorted. Exactly two are expected,
    // which also shows that Notepad was not started for the missing init.rc.
    outside.sort();
    EXPECT_EQ(outside, QStringList({"explorer\t.\\Manual\\Corvane Tailorix User Guide V2.1.pdf",
                                    "explorer\t" + QString(root()).replace('/', '\\') + "\\tmp\\"}));
    const QString log = QString::fromUtf8(logText());
    EXPECT_TRUE(log.contains("start detached ./corvane_tool_update/Cvx_tool_updater.exe []"));
    EXPECT_TRUE(answered().contains("Error | the rc file is not exist! | Ok\n"));
    EXPECT_TRUE(answered().contains("error | Import failed! | Ok\n"));
    EXPECT_FALSE(answered().contains("Import success!"));
    EXPECT_TRUE(answered().contains("Update | Already updated. | Ok"));
}

}  // namespace
