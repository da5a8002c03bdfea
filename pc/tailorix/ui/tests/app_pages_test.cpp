// The application page, the data and media pages, the drive dialog's road to
// the media size and the shortcuts to outside programs, offscreen on work
// trees laid out by the cases. Boxes and file dialogs are answered by the
// answer hook, which reads its file once per process: every case runs in a
// process of its own (ctest) and writes all its answers before the first
// prompt. The removed pages are put back by the script's `page` line.
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QProcess>
#include <QShortcut>
#include <QThread>
#include <QStandardItemModel>

#include "pccommon/ui_script.h"
#include "tailorix/apktool_interface.h"
#include "window_fixture.h"
#include "worker_fixture.h"  // readable texts in failures

using namespace tailorix_test;

// LeakSanitizer looks this function up by its plain C name, hence extern "C". Leaks whose stack
// passes through the named library are then not reported and do not fail a case.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

// Filled by captureDebug() and emptied in SetUp(), so a case sees only the lines of its own run.
QStringList debugLines;

// While installed it replaces Qt's own output: debug texts are collected and messages of other
// types are dropped.
void captureDebug(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtDebugMsg) {
        debugLines << text;
    }
}

// The usual course of a case is to lay out files, write the answers, build the window, drive it
// with script() and compare answerLog(), rows() and the tree on disk.
class AppPagesTest : public WindowTest {
protected:
    // The base set-up comes first because at(), root() and answers() below work on the case's
    // folder.
    void SetUp() override {
        WindowTest::SetUp();
        qputenv("TAILORIX_TEST_ANSWERS", QFile::encodeName(at("answers")));
        qputenv("TAILORIX_OUTSIDE_LOG", QFile::encodeName(at("outside.log")));
        // The default is an empty file. A case that expects prompts overwrites it before the first
        // one comes up.
        answers("");
        // Kept because PATH is changed here and once more by a patch case; TearDown() puts this
        // value back.
        savedPath_ = qgetenv("PATH");
        // The outside programs are found in the tool folder, as from the program's own.
        qputenv("PATH", QFile::encodeName(root()) + ":" + savedPath_);
        debugLines.clear();
        qInstallMessageHandler(captureDebug);
    }
    void TearDown() override {
        // The handler goes first, so messages from the base's tear-down no longer land in
        // debugLines.
        qInstallMessageHandler(nullptr);
        qunsetenv("TAILORIX_DRIVES");
        qunsetenv("TAILORIX_OUTSIDE_LOG");
        qputenv("PATH", savedPath_);
        WindowTest::TearDown();
    }

    // Replaces the whole file, so one call has to carry the answers for all prompts of the case,
    // one line each.
    void answers(const QByteArray &lines) { write("answers", lines); }
    QString answerLog() const { return QString::fromUtf8(read("answers.log")); }

    // A work tree of that Android version, with the roots the settings use.
    CvxUITool &treeWindow(const char *version) {
        // build.prop must be in place before initApkInfo() runs, since the version, and with it
        // the package layout, is known only from there.
        write("tmp/level2/system/build.prop", QByteArray("ro.build.version.release=") + version + "\n");
        mkdirs("tmp/level2/system/app");
        EXPECT_EQ(tailorix::initApkInfo(), 0);
        return window();
    }

    // Runs script lines against the window; the code the script ends with.
    int script(const QStringList &lines) {
        // Each call makes a new script object; what carries over from one call to the next is the
        // state of the window, such as the current page or the selected rows.
        pccommon::UiScript s(window_.get());
        s.printOutput = false;
        // The cases take -1 as "all lines ran without ending the script" and 3 as a menu or entry
        // that could not be found.
        const int code = s.run(lines);
        // Copied out because the script object ends with this function, while the cases print the
        // text in their failure messages.
        scriptError_ = s.error;
        return code;
    }

    // One string for each row, name and size joined by a space, as in "Browser.apk 2k", in the
    // order the model holds them.
    QStringList rows() const {
        QStringList out;
        for (int r = 0; r < window_->apkModel->rowCount(); ++r) {
            out << window_->apkModel->item(r, 0)->text() + " " + window_->apkModel->item(r, 1)->text();
        }
        return out;
    }

    // Centre of a widget in the window's coordinates.
    QPoint centreOf(QWidget *w) const { return w->mapTo(window_.get(), w->rect().center()); }
    // Builds one drop that carries all the paths together. Each path is quoted so that spaces in
    // it do not split it, for example: drop 400 350 "in/a.txt" "in/b.apk".
    QString dropLine(QWidget *w, const QStringList &paths) const {
        const QPoint c = centreOf(w);
        QStringList quoted;
        for (const QString &p : paths) {
            quoted << '"' + p + '"';
        }
        return QString("drop %1 %2 %3").arg(c.x()).arg(c.y()).arg(quoted.join(' '));
    }

    // Lines an outside stand-in wrote, waiting for `count` of them: the
    // programs run detached.
    QStringList outsideLines(int count) const {
        QElapsedTimer clock;
        clock.start();
        QStringList lines;
        // The log is read at least once, and then every 20 ms for up to a minute.
        do {
            lines = QString::fromUtf8(read("outside.log")).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= count) {
                break;
            }
            QThread::msleep(20);
        } while (clock.elapsed() < 60000);
        if (lines.size() < count) {
            // ADD_FAILURE marks the case as failed without leaving the function; the fatal ASSERT
            // macros cannot be used in a function that returns a value.
            ADD_FAILURE() << "outside programs wrote " << lines.size() << " lines; the log:\n"
                          << logText().toStdString();
        }
        return lines;
    }

    QByteArray savedPath_;
    QString scriptError_;
};

// ---- Application page: listing -------------------------------------------------

TEST_F(AppPagesTest, ListingTakesPackagesOfEveryFolderWithSizesAndIcons) {
    CvxUITool &w = treeWindow("5.1.1");
    // The sizes pin down the rule of whole kilobytes plus one: 1500 bytes show as 2k, an empty
    // file as 1k, and exactly 2048 bytes as 3k, not 2k.
    write("tmp/level2/system/app/Browser/Browser.apk", QByteArray(1500, 'b'));
    write("tmp/level2/system/app/Zero.apk", "");
    write("tmp/level2/system/app/Two/deep/Exact.apk", QByteArray(2048, 'e'));
    // Stays out of the expected rows: the extension is compared with regard to case.
    write("tmp/level2/system/app/Upper.APK", "x");
    write("tmp/level2/system/app/notes.txt", "x");
    // The worker's icon folders: Browser has one, Zero an empty folder, the others none.
    write("tmp/level2/appIcon/Browser/icon.png", read("res/Greenpot1.png"));
    mkdirs("tmp/level2/appIcon/Zero");
    // The link leads back to the app folder. A listing that followed it would meet the same
    // packages again below Browser.
    ASSERT_TRUE(QFile::link(at("tmp/level2/system/app"), at("tmp/level2/system/app/Browser/loop")));

    // The second load must replace the rows of the first, not add to them, and must not connect
    // the menu a second time.
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks", "invoke handleLoadApks"}), -1)
        << scriptError_.toStdString();
    // The order is by name, not by folder or depth.
    EXPECT_EQ(rows(), QStringList({"Browser.apk 2k", "Exact.apk 3k", "Zero.apk 1k"}));
    EXPECT_FALSE(w.apkModel->item(0, 0)->icon().isNull());
    // Row 2 is Zero.apk, whose icon folder exists but is empty: it gets no icon at all, unlike
    // Exact.apk, which has no folder and gets the default one.
    EXPECT_TRUE(w.apkModel->item(2, 0)->icon().isNull());
    EXPECT_FALSE(w.apkModel->item(1, 0)->icon().isNull());  // the default icon

    // Two loads, one connection: a request reaches the menu slot once.
    emit w.ui.tableViewSystemAPK->customContextMenuRequested(QPoint(1, 1));
    EXPECT_EQ(debugLines.count("Show_contextmenu"), 1);
    EXPECT_EQ(w.ui.tableViewSystemAPK->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(AppPagesTest, TheFourFourLayoutListsBrowserAtTheTopOfTheAppFolder) {
    // In this layout the packages lie directly in the app folder, with no folder of their own.
    treeWindow("4.4.2");
    write("tmp/level2/system/app/Browser.apk", QByteArray(1500, 'b'));
    write("tmp/level2/system/app/Calendar.apk", QByteArray(10, 'c'));
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks"}), -1);
    EXPECT_EQ(rows(), QStringList({"Browser.apk 2k", "Calendar.apk 1k"}));
}

// ---- Application page: adding ------------------------------------------------------

struct AddCase {
    const char *name;
    const char *version;
    QByteArray answer;  // the file dialog's answer
    // The first entry has to be the copy of MyApp.apk, because its content is compared with
    // in/MyApp.apk.
    QStringList present;
    QStringList absent;
    QStringList rows;
};
// GoogleTest finds this overload through the namespace of the type and prints the case name in
// messages instead of the raw bytes of the struct.
void PrintTo(const AddCase &row, std::ostream *os) {
    *os << row.name;
}

class AddApk : public AppPagesTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddApk, CopiesIntoTheLayoutOfTheVersion) {
    const AddCase &c = GetParam();
    treeWindow(c.version);
    write("in/MyApp.apk", QByteArray(3000, 'm'));
    write("in/Other.apk", QByteArray(5, 'o'));
    // The parameters are built before any case has its folder, so they say IN for it and the real
    // path is filled in here. A bar separates several chosen files; an empty answer leaves just a
    // line break, a dialog closed without a file.
    answers(QByteArray(c.answer).replace("IN", at("in").toUtf8()) + "\n");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks", "click AddApkBtn"}), -1);
    for (const QString &p : c.present) {
        EXPECT_TRUE(QFileInfo(at(p)).isFile()) << p.toStdString();
    }
    for (const QString &p : c.absent) {
        EXPECT_FALSE(exists(p)) << p.toStdString();
    }
    EXPECT_EQ(rows(), c.rows);
    // Nothing to compare when no file was chosen; first() on an empty list would be invalid.
    if (!c.present.isEmpty()) {
        EXPECT_EQ(read(c.present.first()), read("in/MyApp.apk"));
    }
}

// The same file goes to MyApp/MyApp.apk under 5.1.1 and straight into the app folder under 4.4.2.
// TwoAtOnce chooses Other.apk first, yet the rows come out sorted by name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AddApk,
    ::testing::Values(AddCase{"FiveOne",
                              "5.1.1",
                              "IN/MyApp.apk",
                              {"tmp/level2/system/app/MyApp/MyApp.apk"},
                              {"tmp/level2/system/app/MyApp.apk"},
                              {"MyApp.apk 3k"}},
                      AddCase{"FourFour",
                              "4.4.2",
                              "IN/MyApp.apk",
                              {"tmp/level2/system/app/MyApp.apk"},
                              {"tmp/level2/system/app/MyApp"},
                              {"MyApp.apk 3k"}},
                      AddCase{
                          "TwoAtOnce",
                          "5.1.1",
                          "IN/Other.apk|IN/MyApp.apk",
                          {"tmp/level2/system/app/MyApp/MyApp.apk", "tmp/level2/system/app/Other/Other.apk"},
                          {},
                          {"MyApp.apk 3k", "Other.apk 1k"}},
                      AddCase{"NoFileChosen", "5.1.1", "", {}, {"tmp/level2/system/app/MyApp"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct ReplaceCase {
    const char *name;
    const char *version;
    const char *answer;
    // When false, the source file is never written, so the copy fails after the user has said Yes.
    bool sourceReadable;
    bool replaced;
};
void PrintTo(const ReplaceCase &row, std::ostream *os) {
    *os << row.name;
}

class ReplaceApk : public AppPagesTest, public ::testing::WithParamInterface<ReplaceCase> {};

// The listed MyApp.apk and a new myapp.apk: the names meet without regard to case.
TEST_P(ReplaceApk, AsksByNameAndKeepsTheOldUnlessTheNewIsInPlace) {
    const ReplaceCase &c = GetParam();
    // The first digit is enough to tell the two layouts of these cases apart.
    const bool five = QByteArray(c.version).startsWith('5');
    const QString old = five ? "tmp/level2/system/app/MyApp/MyApp.apk" : "tmp/level2/system/app/MyApp.apk";
    // Differs from the old path in case only. Both can exist side by side on a case-sensitive file
    // system, so the old one has to be removed explicitly.
    const QString fresh = five ? "tmp/level2/system/app/myapp/myapp.apk" : "tmp/level2/system/app/myapp.apk";
    treeWindow(c.version);
    write(old, QByteArray(100, 'o'));
    if (c.sourceReadable) {
        write("in/myapp.apk", QByteArray(4000, 'n'));
    }
    // The first line is for the file dialog, the second for the replace question.
    answers(at("in/myapp.apk").toUtf8() + "\n" + c.answer + "\n");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks", "click AddApkBtn"}), -1);
    EXPECT_TRUE(answerLog().contains(
        "Warning | The Apk myapp.apk has already existed. Do you want to replace it? | " +
        QString(c.answer)));
    if (c.replaced) {
        EXPECT_EQ(read(fresh), QByteArray(4000, 'n'));
        // After a replacement only the new spelling may remain; two files that differ in case
        // would show up as two packages.
        EXPECT_FALSE(exists(old) && old != fresh);
        // The new file has 4000 bytes, 3 whole kilobytes plus one, so the size shows which of the
        // two files is listed.
        EXPECT_EQ(rows(), QStringList({"myapp.apk 4k"}));
    } else {
        // The content is compared, not just the presence, so an old package that was cut short or
        // overwritten would be noticed too.
        EXPECT_EQ(read(old), QByteArray(100, 'o'));
        EXPECT_EQ(rows(), QStringList({"MyApp.apk 1k"}));
    }
    // No temporary copy is left behind.
    EXPECT_EQ(QDir(at("tmp/level2/system/app")).entryList(QDir::Hidden | QDir::Files).filter(".new~"),
              QStringList());
}

// FailingCopyKeepsTheOld answers Yes but has no source file: the old package may be removed only
// once the new copy is complete.
INSTANTIATE_TEST_SUITE_P(Answers, ReplaceApk,
                         ::testing::Values(ReplaceCase{"NoKeepsBoth", "5.1.1", "No", true, false},
                                           ReplaceCase{"YesReplaces", "5.1.1", "Yes", true, true},
                                           ReplaceCase{"YesReplacesFourFour", "4.4.2", "Yes", true, true},
                                           ReplaceCase{"FailingCopyKeepsTheOld", "5.1.1", "Yes", false,
                                                       false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Application page: deleting ----------------------------------------------------

class DeleteApk : public AppPagesTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DeleteApk, ThreeSelectedRowsAreAskedForByName) {
    // Decides where the packages are written and what has to be gone afterwards.
    const bool five = QByteArray(GetParam()).startsWith('5');
    CvxUITool &w = treeWindow(GetParam());
    const QStringList names = {"Alpha", "Beta", "Gamma"};
    for (const QString &n : names) {
        write(five ? QString("tmp/level2/system/app/%1/%1.apk").arg(n)
                   : QString("tmp/level2/system/app/%1.apk").arg(n),
              "x");
    }
    // Sorts after the three others and stays unselected, so it shows that unselected rows are left
    // alone. It lies directly in the app folder in both layouts and is listed in both.
    write("tmp/level2/system/app/Keep.apk", "k");
    // Read from either end the answers are the same, so the case does not depend on whether the
    // rows are worked through upwards or downwards: Beta gets the No either way.
    answers("Yes\nNo\nYes\n");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks"}), -1);
    ASSERT_EQ(w.apkModel->rowCount(), 4);
    auto *selection = w.ui.tableViewSystemAPK->selectionModel();
    for (int r = 0; r < 3; ++r) {
        // Select without Clear adds each row to those already selected. Rows 0 to 2 are Alpha,
        // Beta and Gamma, as the listing is sorted.
        selection->select(w.apkModel->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    ASSERT_EQ(script({"click DelApkBtn"}), -1);
    for (const QString &n : names) {
        // The text stops before the answer; which package got which answer is judged by the rows
        // and files below.
        EXPECT_TRUE(answerLog().contains("Warning | Do you want to delete " + n + ".apk ? |"))
            << n.toStdString();
    }
    EXPECT_EQ(rows(), QStringList({"Beta.apk 1k", "Keep.apk 1k"}));
    // Under 5.1.1 the package's whole folder has to go, not only the file in it.
    const QString alpha = five ? "tmp/level2/system/app/Alpha" : "tmp/level2/system/app/Alpha.apk";
    const QString beta = five ? "tmp/level2/system/app/Beta/Beta.apk" : "tmp/level2/system/app/Beta.apk";
    EXPECT_FALSE(exists(alpha));
    EXPECT_TRUE(exists(beta));
    EXPECT_TRUE(exists("tmp/level2/system/app/Keep.apk"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeleteApk, ::testing::Values("5.1.1", "4.4.2"),
                         [](const auto &info) { return info.param[0] == '5' ? "FiveOne" : "FourFour"; });

TEST_F(AppPagesTest, TheDeleteKeyActsOnlyWhileTheApplicationPageIsCurrent) {
    CvxUITool &w = treeWindow("4.4.2");
    write("tmp/level2/system/app/Browser.apk", "b");
    answers("Yes\n");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks"}), -1);
    w.ui.tableViewSystemAPK->selectRow(0);
    // The shortcut is reached by its object name, since it is not a member of the form.
    auto *key = w.findChild<QShortcut *>("apkDeleteShortcut");
    ASSERT_NE(key, nullptr);
    w.ui.tabWidget->setCurrentIndex(0);
    // The signal is emitted directly, so neither focus nor a key event is needed. The shortcut
    // still reaches its slot on this page; it is the slot that has to do nothing.
    emit key->activated();
    // No question may have been asked: the single Yes must still be there for the second
    // activation.
    EXPECT_EQ(answerLog(), "");
    EXPECT_TRUE(exists("tmp/level2/system/app/Browser.apk"));
    // The row selected before the change of page is still selected, so the same signal now leads
    // to the question and the deletion.
    w.ui.tabWidget->setCurrentWidget(w.ui.tab_SystemAPK);
    emit key->activated();
    EXPECT_TRUE(answerLog().contains("Do you want to delete Browser.apk ?"));
    EXPECT_FALSE(exists("tmp/level2/system/app/Browser.apk"));
}

TEST_F(AppPagesTest, TheTableMenuOffersDelForTheCurrentRowOnly) {
    CvxUITool &w = treeWindow("4.4.2");
    write("tmp/level2/system/app/Browser.apk", "b");
    answers("Yes\n");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks"}), -1);
    // No current row: no menu.
    EXPECT_EQ(script({"menu tableViewSystemAPK Del"}), 3);
    // selectRow() makes the row current as well as selected; the menu goes by the current one.
    w.ui.tableViewSystemAPK->selectRow(0);
    ASSERT_EQ(script({"menu tableViewSystemAPK Del"}), -1) << scriptError_.toStdString();
    EXPECT_FALSE(exists("tmp/level2/system/app/Browser.apk"));
    EXPECT_EQ(rows(), QStringList());
}

// ---- Drops -----------------------------------------------------------------------

TEST_F(AppPagesTest, DropsOnTheTableTakeOnlyPackagesAndOnlyOnTheTable) {
    CvxUITool &w = treeWindow("5.1.1");
    write("in/readme.txt", "t");
    write("in/Drop.apk", QByteArray(1025, 'd'));
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks"}), -1);
    ASSERT_EQ(script({"drop 3 3 in/readme.txt in/Drop.apk"}), -1);  // beside the table
    EXPECT_EQ(answerLog(), "");
    EXPECT_EQ(rows(), QStringList());
    // A refused file does not end the drop: readme.txt gets its box and Drop.apk, which comes
    // after it, is still copied.
    ASSERT_EQ(script({dropLine(w.ui.tableViewSystemAPK, {"in/readme.txt", "in/Drop.apk"})}), -1);
    EXPECT_EQ(answerLog(), "warning | not apk file! | Ok\n");
    // 1025 bytes are 1 whole kilobyte plus one, so 2k.
    EXPECT_EQ(rows(), QStringList({"Drop.apk 2k"}));
    EXPECT_EQ(read("tmp/level2/system/app/Drop/Drop.apk"), QByteArray(1025, 'd'));
    EXPECT_FALSE(exists("tmp/level2/system/app/readme.txt"));
    // Another page current: the same drop does nothing.
    w.ui.tabWidget->setCurrentIndex(0);
    ASSERT_EQ(script({dropLine(w.ui.tableViewSystemAPK, {"in/readme.txt"})}), -1);
    // The log is unchanged from before, so the drop was ignored without even a box.
    EXPECT_EQ(answerLog(), "warning | not apk file! | Ok\n");
}

// The table's drop rectangle is its size at the sum of its own and its two
// containers' positions, the page's place in the tab widget left out; its
// last row and column are inside.
TEST_F(AppPagesTest, TheTablesDropRectangleEndsAtItsLastPixel) {
    CvxUITool &w = treeWindow("4.4.2");
    write("in/readme.txt", "t");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks"}), -1);
    // Only these three positions are added up, so this may differ from where mapTo() would put the
    // table's corner. The window has to use the same sum.
    const QPoint topLeft = w.ui.centralWidget->pos() + w.ui.tabWidget->pos() + w.ui.tableViewSystemAPK->pos();
    // A width of 100 covers the offsets 0 to 99, hence the minus one in both directions.
    const QPoint last =
        topLeft + QPoint(w.ui.tableViewSystemAPK->width() - 1, w.ui.tableViewSystemAPK->height() - 1);
    // The first two points lie on opposite corners inside the rectangle; the other three are one
    // pixel beyond its right, lower and left edges.
    const std::pair<QPoint, bool> points[] = {{topLeft, true},
                                              {last, true},
                                              {last + QPoint(1, 0), false},
                                              {last + QPoint(0, 1), false},
                                              {topLeft - QPoint(1, 0), false}};
    // The log grows over the whole loop, so it is compared with a running count: 1, 2, and then 2
    // again for the three points outside.
    int boxes = 0;
    for (const auto &p : points) {
        ASSERT_EQ(script({QString("drop %1 %2 in/readme.txt").arg(p.first.x()).arg(p.first.y())}), -1);
        // A bool adds 1 or 0, so only a point inside raises the expected count.
        boxes += p.second;
        EXPECT_EQ(answerLog().count("not apk file!"), boxes) << p.first.x() << "," << p.first.y();
    }
}

TEST_F(AppPagesTest, ADroppedPackageOfAListedNameIsAskedForWithTheDropsText) {
    CvxUITool &w = treeWindow("4.4.2");
    write("tmp/level2/system/app/Drop.apk", "old");
    // Same name as the listed Drop.apk except for case, so it has to be recognised as that
    // package.
    write("in/DROP.apk", "new");
    answers("No\n");
    ASSERT_EQ(script({"page tab_SystemAPK", "invoke handleLoadApks",
                      dropLine(w.ui.tableViewSystemAPK, {"in/DROP.apk"})}),
              -1);
    // The whole log is compared. The question of a drop says "apk" where that of the Add button
    // says "Apk", so the two texts must not be merged.
    EXPECT_EQ(answerLog(),
              "Warning | The apk DROP.apk has already existed. Do you want to replace it? | No\n");
    EXPECT_EQ(read("tmp/level2/system/app/Drop.apk"), "old");
}

TEST_F(AppPagesTest, AFolderDroppedTwiceOnTheMediaTreeIsCopiedThenReplaced) {
    CvxUITool &w = window();
    mkdirs("tmp/level2/media");
    mkdirs("tmp/level2/data");
    write("in/Photos/a.jpg", "a");
    write("in/Photos/sub/deeper/b.jpg", "b");
    answers("Yes\n");
    // 0 stands for a successful step and enables the pane; any other number used in these cases
    // leaves it disabled.
    w.handleLoadMedia(0);
    w.handleLoadData(1);  // the data tree stays disabled
    ASSERT_EQ(script({"page tab_DataMedia", dropLine(w.ui.treeView, {"in/Photos"})}), -1)
        << scriptError_.toStdString();
    // diff -r ends with 0 only when both folders hold the same names and contents at every depth,
    // so missing, changed and surplus files are all noticed.
    const auto diff = [&] {
        QProcess p;
        p.start("diff", {"-r", at("in/Photos"), at("tmp/level2/media/Photos")});
        p.waitForFinished(60000);
        return p.exitCode();
    };
    EXPECT_EQ(diff(), 0);
    // The first drop meets no folder of that name, so the Yes is kept for the second.
    EXPECT_EQ(answerLog(), "");
    // The second drop asks; Yes replaces the whole folder.
    ASSERT_TRUE(QFile::remove(at("in/Photos/a.jpg")));
    ASSERT_EQ(script({dropLine(w.ui.treeView, {"in/Photos"})}), -1);
    EXPECT_EQ(answerLog(), "Warning | The Photos has already existed. Do you want to replace it? | Yes\n");
    EXPECT_EQ(diff(), 0);
    // Onto the disabled data tree nothing happens.
    ASSERT_EQ(script({dropLine(w.ui.treeView_Data, {"in/Photos"})}), -1);
    // The drop hits the tree's rectangle, but a disabled pane must not accept it.
    EXPECT_FALSE(exists("tmp/level2/data/Photos"));
    // The media folder dropped onto itself is not copied into itself.
    ASSERT_EQ(script({dropLine(w.ui.treeView, {"tmp/level2/media", "tmp/level2"})}), -1);
    // Copying media, or its parent level2, into media would make the copy part of its own source.
    EXPECT_FALSE(exists("tmp/level2/media/media"));
    EXPECT_FALSE(exists("tmp/level2/media/level2"));
}

TEST_F(AppPagesTest, ADroppedFileReplacesOnlyAfterYes) {
    CvxUITool &w = window();
    write("tmp/level2/data/x.bin", "old");
    write("in/x.bin", "new");
    // Two drops of the same file: the first question gets No, the second Yes.
    answers("No\nYes\n");
    w.handleLoadData(0);
    // Worked out once and reused, so both drops hit the same point.
    const QString line = dropLine(w.ui.treeView_Data, {"in/x.bin"});
    ASSERT_EQ(script({"page tab_DataMedia", line}), -1);
    // After No the old content must still be complete, not merely some file of that name.
    EXPECT_EQ(read("tmp/level2/data/x.bin"), "old");
    ASSERT_EQ(script({line}), -1);
    EXPECT_EQ(read("tmp/level2/data/x.bin"), "new");
}

// ---- Data and media pages --------------------------------------------------------

TEST_F(AppPagesTest, LoadingAPaneConfiguresItsTreeAndAFailedStepEmptiesOrKeepsIt) {
    CvxUITool &w = window();
    mkdirs("tmp/level2/data/d1");
    mkdirs("tmp/level2/media/m1");
    // Set before loading to show that a successful load keeps the entered size, while a failed one
    // clears it further down.
    w.ui.lineEdit_DataPartitionSize->setText("4");
    w.handleLoadData(0);
    w.handleLoadMedia(0);
    EXPECT_TRUE(w.hasDataPartition);
    EXPECT_TRUE(w.hasMediaPartition);
    // The element type has to be spelled out, as the widgets are of different classes and the
    // compiler could not settle on one by itself.
    for (QWidget *x : std::initializer_list<QWidget *>{w.ui.treeView_Data, w.ui.lineEdit_DataPartitionSize,
                                                       w.ui.DataAdvBtn, w.ui.treeView,
                                                       w.ui.lineEdit_MediaPartition, w.ui.MediaAdvBtn}) {
        EXPECT_TRUE(x->isEnabled()) << x->objectName().toStdString();
    }
    EXPECT_EQ(w.ui.lineEdit_DataPartitionSize->text(), "4");
    // An ASSERT, since a wrong model would make the index checks after it meaningless.
    ASSERT_EQ(w.ui.treeView_Data->model(), w.dataModel);
    // The menu entries delete through the model, which a read-only one refuses.
    EXPECT_FALSE(w.dataModel->isReadOnly());
    // The root index, not only the model, decides which folder the tree shows at its top.
    EXPECT_EQ(w.dataModel->filePath(w.ui.treeView_Data->rootIndex()), at("tmp/level2/data"));
    EXPECT_EQ(w.mediaModel->filePath(w.ui.treeView->rootIndex()), at("tmp/level2/media"));
    const int widths[] = {150, 80, 80, 115};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(w.ui.treeView->columnWidth(i), widths[i]);
    }

    // 1 and 2 are both taken as failures: only 0 fills a pane.
    w.handleLoadData(1);
    w.handleLoadMedia(2);
    EXPECT_FALSE(w.hasDataPartition);
    EXPECT_FALSE(w.hasMediaPartition);
    EXPECT_EQ(w.ui.lineEdit_DataPartitionSize->text(), "");
    EXPECT_EQ(w.ui.treeView_Data->model(), nullptr);  // the data tree is emptied
    EXPECT_EQ(w.ui.treeView->model(), w.mediaModel);  // the media tree keeps what it showed
    for (QWidget *x : std::initializer_list<QWidget *>{w.ui.treeView_Data, w.ui.lineEdit_DataPartitionSize,
                                                       w.ui.DataAdvBtn, w.ui.treeView,
                                                       w.ui.lineEdit_MediaPartition, w.ui.MediaAdvBtn}) {
        EXPECT_FALSE(x->isEnabled()) << x->objectName().toStdString();
    }
}

struct AddPartitionCase {
    const char *name;
    const char *answer;
    // Sets hasDataPartition beforehand, as if an unpack had already brought a data partition.
    bool alreadyShown;
    // Puts a plain file where the parent folder should be, which makes creating tmp/level2/data
    // fail.
    bool level2IsAFile;
    const char *record;  // the answer log
    bool added;
};
void PrintTo(const AddPartitionCase &row, std::ostream *os) {
    *os << row.name;
}

class AddPartition : public AppPagesTest, public ::testing::WithParamInterface<AddPartitionCase> {};

TEST_P(AddPartition, AsksThenCreatesTheFolderAndEnablesThePane) {
    const AddPartitionCase &c = GetParam();
    CvxUITool &w = window();
    if (c.level2IsAFile) {
        write("tmp/level2", "not a folder");
    } else {
        mkdirs("tmp/level2");
    }
    w.disableImageWidgets();  // as before every unpack
    // Set after disableImageWidgets(), so that the handler meets the value of the case whatever
    // that call does to the flag.
    w.hasDataPartition = c.alreadyShown;
    answers(QByteArray(c.answer) + "\n");
    w.handleAddDataPartition();
    EXPECT_EQ(answerLog(), QString::fromUtf8(c.record));
    // Also false when tmp/level2 is a file, as nothing can exist below it.
    EXPECT_EQ(QFileInfo(at("tmp/level2/data")).isDir(), c.added);
    EXPECT_EQ(w.ui.treeView_Data->isEnabled(), c.added);
    EXPECT_EQ(w.ui.DataAdvBtn->isEnabled(), c.added);
    // A refusal leaves the flag as it was: in AlreadyShown it stays true although nothing was
    // added.
    EXPECT_EQ(w.hasDataPartition, c.added || c.alreadyShown);
}

// In AlreadyShown the question comes first and the refusal only after Yes, so its record has two
// lines. CannotCreate must leave the pane disabled as well as report the error.
INSTANTIATE_TEST_SUITE_P(
    Answers, AddPartition,
    ::testing::Values(AddPartitionCase{"No", "No", false, false,
                                       "Info | Do you want to Add Data Partition? | No\n", false},
                      AddPartitionCase{"Yes", "Yes", false, false,
                                       "Info | Do you want to Add Data Partition? | Yes\n", true},
                      AddPartitionCase{"AlreadyShown", "Yes", true, false,
                                       "Info | Do you want to Add Data Partition? | Yes\n"
                                       "waring | you already have Data Partition! | Ok\n",
                                       false},
                      AddPartitionCase{"CannotCreate", "Yes", false, true,
                                       "Info | Do you want to Add Data Partition? | Yes\n"
                                       "Error | create ./tmp/level2/data failed! | Ok\n",
                                       false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppPagesTest, TheMediaPaneIsAddedLikeTheDataPane) {
    CvxUITool &w = window();
    mkdirs("tmp/level2");
    answers("Yes\n");
    // Everything is disabled first, so the enabled tree checked below can only come from the
    // handler.
    w.disableImageWidgets();
    w.handleAddMediaPartition();
    EXPECT_EQ(answerLog(), "Info | Do you want to Add Media Partition? | Yes\n");
    EXPECT_TRUE(QFileInfo(at("tmp/level2/media")).isDir());
    EXPECT_TRUE(w.ui.treeView->isEnabled());
    EXPECT_TRUE(w.hasMediaPartition);
}

TEST_F(AppPagesTest, AddFileCopiesNamesAsTheyAreIntoTheCurrentFolder) {
    CvxUITool &w = window();
    mkdirs("tmp/level2/data/sub");
    write("tmp/level2/data/sub/old.bin", "old");
    // Quote, ampersand and percent signs mean something to a command shell; the name survives only
    // if the copy does not pass through one that interprets them.
    const QString odd = QString::fromUtf8("a\"&b%PATH%.bin");
    // The length is given so that the array takes exactly these bytes: ten characters of text and
    // two that are not printable.
    write("in/" + odd, QByteArray("odd bytes \x01\xff", 12));
    write("in/old.bin", "new");
    write("in/second.bin", "2");
    // The first line answers the first dialog with two files, the second line answers the dialog
    // of the second run.
    answers((at("in/" + odd) + "|" + at("in/old.bin") + "\n" + at("in/second.bin") + "\n").toUtf8());
    w.handleLoadData(0);
    // The last word names the item below the tree's root that becomes current before the menu
    // opens; the files go into it.
    ASSERT_EQ(script({"page tab_DataMedia", "menu treeView_Data \"Add file\" sub"}), -1)
        << scriptError_.toStdString();
    EXPECT_EQ(read("tmp/level2/data/sub/" + odd), read("in/" + odd));
    EXPECT_EQ(read("tmp/level2/data/sub/old.bin"), "new");  // replaced without a question
    // A second run adds to what the first one brought.
    ASSERT_EQ(script({"menu treeView_Data \"Add file\" sub"}), -1) << scriptError_.toStdString();
    EXPECT_EQ(read("tmp/level2/data/sub/second.bin"), "2");
    EXPECT_EQ(read("tmp/level2/data/sub/" + odd), read("in/" + odd));
    // One line for each dialog. A question about old.bin would have added a third.
    EXPECT_EQ(answerLog().count('\n'), 2);  // the two file dialogs, no question
    // Hidden files are listed as well, so a temporary copy left behind would show up here.
    EXPECT_EQ(QDir(at("tmp/level2/data/sub")).entryList(QDir::Files | QDir::Hidden),
              QStringList({odd, "old.bin", "second.bin"}));
}

TEST_F(AppPagesTest, AFileAsTheCurrentItemTakesTheFilesIntoItsFolder) {
    CvxUITool &w = window();
    write("tmp/level2/media/sub/here.txt", "h");
    write("in/new.bin", "n");
    answers((at("in/new.bin") + "\n").toUtf8());
    w.handleLoadMedia(0);
    // The current item is a file, so the target has to be its parent folder, sub.
    w.ui.treeView->setCurrentIndex(w.mediaModel->index(at("tmp/level2/media/sub/here.txt")));
    // Called directly, because the menu of a file has no entry that leads here, as the end of this
    // case shows.
    w.AddMediaFile();
    EXPECT_EQ(read("tmp/level2/media/sub/new.bin"), "n");
    // The menu of a file offers no adding.
    EXPECT_EQ(script({"page tab_DataMedia", "menu treeView \"Add file\""}), 3);
    EXPECT_TRUE(scriptError_.contains("no entry Add file")) << scriptError_.toStdString();
}

TEST_F(AppPagesTest, AddFileRefusesALinkedFolderThatLeavesThePartition) {
    CvxUITool &w = window();
    mkdirs("tmp/level2/data");
    mkdirs("outside");
    // The path lies inside the data folder, but the folder behind it does not. A check on the path
    // text alone would let the copy through.
    ASSERT_TRUE(QFile::link(at("outside"), at("tmp/level2/data/away")));
    write("in/f.bin", "f");
    answers((at("in/f.bin") + "\n").toUtf8());
    w.handleLoadData(0);
    // The refusal is no script error: the entry is found and chosen, so the code is still -1.
    ASSERT_EQ(script({"page tab_DataMedia", "menu treeView_Data \"Add file\" away"}), -1)
        << scriptError_.toStdString();
    EXPECT_FALSE(exists("outside/f.bin"));
}

struct DeleteCase {
    const char *name;
    const char *entry;
    // The path below the media folder, used both to pick the item in the tree and to look for it
    // on disk.
    const char *item;
    const char *answer;
    const char *record;
    // Whether the item is gone afterwards; the record alone would not show a deletion that failed
    // silently.
    bool gone;
};
void PrintTo(const DeleteCase &row, std::ostream *os) {
    *os << row.name;
}

class DeleteEntry : public AppPagesTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteEntry, RemovesThroughTheModelAndReportsWhatStays) {
    const DeleteCase &c = GetParam();
    CvxUITool &w = window();
    // Every case gets all three kinds of item, so that one can be deleted while the others are
    // watched.
    write("tmp/level2/media/full/inside.txt", "i");
    mkdirs("tmp/level2/media/empty");
    write("tmp/level2/media/file.txt", "f");
    answers(QByteArray(c.answer) + "\n");
    w.handleLoadMedia(0);
    // Both values go in by one arg() call, and the entry is quoted because it contains a space.
    ASSERT_EQ(script({"page tab_DataMedia", QString("menu treeView \"%1\" %2").arg(c.entry, c.item)}), -1)
        << scriptError_.toStdString();
    EXPECT_EQ(answerLog(), QString::fromUtf8(c.record));
    EXPECT_EQ(!exists(QString("tmp/level2/media/") + c.item), c.gone);
    // Holds in every case, including the one that asks for the folder around it: a folder with
    // content is never emptied by this menu.
    EXPECT_TRUE(exists("tmp/level2/media/full/inside.txt"));
}

// FolderWithFiles says Yes and still keeps the folder, as only an empty one can be removed; the
// second box reports that. FileNo shows that the question alone changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Entries, DeleteEntry,
    ::testing::Values(DeleteCase{"FolderWithFiles", "Del dir", "full", "Yes",
                                 "Warning | Do you want to delete full ? | Yes\n"
                                 "Remove | Failed to rmdir full,is it empty dir? | Ok\n",
                                 false},
                      DeleteCase{"EmptyFolder", "Del dir", "empty", "Yes",
                                 "Warning | Do you want to delete empty ? | Yes\n", true},
                      DeleteCase{"FileYes", "Del file", "file.txt", "Yes",
                                 "Warning | Do you want to delete file.txt ? | Yes\n", true},
                      DeleteCase{"FileNo", "Del file", "file.txt", "No",
                                 "Warning | Do you want to delete file.txt ? | No\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Media size from a drive -------------------------------------------------------

struct NandCase {
    const char *name;
    // One drive on each line: letter, kind and size in bytes. The size may be missing.
    const char *table;
    const char *answer;
    const char *field;  // the media size field afterwards (it starts as "7")
    const char *record;
};
void PrintTo(const NandCase &row, std::ostream *os) {
    *os << row.name;
}

class NandSize : public AppPagesTest, public ::testing::WithParamInterface<NandCase> {};

TEST_P(NandSize, WritesNinetyFivePercentOfTheDriveInGigabytes) {
    const NandCase &c = GetParam();
    CvxUITool &w = window();
    write("drives", c.table);
    // Has to be set before the dialog asks for the drives; the case's table then takes the place
    // of the machine's own. TearDown() removes the variable.
    qputenv("TAILORIX_DRIVES", QFile::encodeName(at("drives")));
    answers(QByteArray(c.answer) + "\n");
    // A value no drive here would give, so a field that was left untouched can be told from one
    // that was written.
    w.ui.lineEdit_MediaPartition->setText("7");
    ASSERT_EQ(script({"invoke handleNandSize"}), -1);
    EXPECT_EQ(w.ui.lineEdit_MediaPartition->text(), c.field);
    EXPECT_EQ(answerLog(), QString::fromUtf8(c.record));
}

// 17179869184 bytes are 16 times 1024 cubed, and 95 percent of 16 is 15.20; one such gigabyte
// gives 0.95. SecondDrive shows that the size is that of the chosen drive, not the first. A fixed
// drive alone counts as no device, and without a size the field keeps its 7.
INSTANTIATE_TEST_SUITE_P(
    Drives, NandSize,
    ::testing::Values(NandCase{"SixteenGigabytes", "C: fixed 500000000000\nE: removable 17179869184\n",
                               "disk E:", "15.20", "QTotalNandSize | disk | disk E:\n"},
                      NandCase{"SecondDrive", "E: removable 1000\nF: removable 1073741824\n",
                               "disk F:", "0.95", "QTotalNandSize | disk | disk F:\n"},
                      NandCase{"SizeUnreadable", "E: removable\n", "disk E:", "7",
                               "QTotalNandSize | disk | disk E:\n"},
                      NandCase{"Cancelled", "E: removable 17179869184\n", "cancel", "7",
                               "QTotalNandSize | disk | cancel\n"},
                      NandCase{"NoDrive", "C: fixed 1000\n", "disk", "7",
                               "QTotalNandSize | disk | disk\nwaring | the MID device is not find! | Ok\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Patch import ------------------------------------------------------------------

struct PatchCase {
    const char *name;
    bool sevenZip;        // 7z.exe can be found
    const char *archive;  // a Python zipfile script's entries "name=text;..." or "text:" for a plain file
    const char *record;
    bool added;
    // Defaults to true, so only the case without a work tree has to give it.
    bool workTree = true;  // ./tmp/level2 exists
};
void PrintTo(const PatchCase &row, std::ostream *os) {
    *os << row.name;
}

class PatchImport : public AppPagesTest, public ::testing::WithParamInterface<PatchCase> {};

TEST_P(PatchImport, SucceedsOnlyWhenSevenZipUnpackedTheArchive) {
    const PatchCase &c = GetParam();
    CvxUITool &w = window();
    if (c.workTree) {
        // Left over from an earlier import. Writing it also creates tmp/level2, which is why the
        // case without a work tree skips it.
        write("tmp/level2/patch/stale.txt", "stale");
    }
    const QString archive = at("in/patch.zip");
    mkdirs("in");
    const QByteArray spec(c.archive);
    if (spec.startsWith("text:")) {
        // Drops the five characters of "text:" and writes the rest, so the file has the name of an
        // archive but not the form of one.
        write("in/patch.zip", spec.mid(5));
    } else {
        QProcess py;
        // zipfile stores the entry names as given, "../" included, which is how an archive with
        // climbing entries is made.
        py.start("/usr/bin/python3", {"-c",
                                      "import sys,zipfile\n"
                                      "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                      "for e in sys.argv[2].split(';'):\n"
                                      "    n,t=e.split('=')\n"
                                      "    z.writestr(n,t)\n"
                                      "z.close()\n",
                                      archive, QString::fromLatin1(spec)});
        ASSERT_TRUE(py.waitForFinished(60000));
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    }
    // Done after the archive is written. Both ways of finding 7-Zip are closed: the wrapper in the
    // tool folder and the search path.
    if (!c.sevenZip) {
        QFile::remove(at("7z.exe"));
        qputenv("PATH", "/nonexistent");
    }
    answers((archive + "\n").toUtf8());
    w.handleAddSystemPatch();
    // The first record is the file dialog with its title, start folder and answer; the result box
    // has to follow directly.
    EXPECT_EQ(answerLog(), "Open Patch package | ./ | " + archive + "\n" + c.record);
    EXPECT_EQ(w.systemPatchAdded, c.added);
    // Holds for failed imports too, so files of an earlier patch cannot be taken for those of this
    // one.
    EXPECT_FALSE(exists("tmp/level2/patch/stale.txt"));
    // The folder used while unpacking must be gone whatever the outcome.
    EXPECT_FALSE(exists("tmp/level2/.patch.extract"));
    if (c.added) {
        EXPECT_EQ(read("tmp/level2/patch/system/build.prop"), "p");
    }
    // Seen from tmp/level2/patch, "../evil.txt" would be tmp/level2/evil.txt and "../../evil.txt"
    // would be tmp/evil.txt; neither may appear, although the import itself succeeds.
    EXPECT_FALSE(exists("tmp/level2/evil.txt"));
    EXPECT_FALSE(exists("tmp/evil.txt"));
}

// Without tmp/level2 the patch folder cannot be created, so NoWorkTree ends with that error and
// not with a failed import.
INSTANTIATE_TEST_SUITE_P(
    Archives, PatchImport,
    ::testing::Values(
        PatchCase{"Unpacked", true, "system/build.prop=p", "success | Import success! | Ok\n", true},
        PatchCase{"EntriesThatClimbStayOut", true, "system/build.prop=p;../evil.txt=e;../../evil.txt=e",
                  "success | Import success! | Ok\n", true},
        PatchCase{"SevenZipMissing", false, "system/build.prop=p", "error | Import failed! | Ok\n", false},
        PatchCase{"NotAnArchive", true, "text:plain words", "error | Import failed! | Ok\n", false},
        PatchCase{"NoWorkTree", true, "system/build.prop=p",
                  "error | create ./tmp/level2/patch failed! | Ok\n", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Shortcuts -----------------------------------------------------------------------

// The Advance page's buttons as an unpack of the root file system shows them.
void showAdvancePage(CvxUITool &w) {
    // Qt ignores click() on a disabled button, and a button is disabled as long as a group around
    // it is. Without these calls the script's clicks would start nothing.
    w.setWidgetEnabled(true);
    w.ui.groupBox_Rootfs->setEnabled(true);
    w.ui.groupBox_Root->setEnabled(true);
}

TEST_F(AppPagesTest, FolderShortcutsStartTheExplorerWithOneArgument) {
    showAdvancePage(window());
    // The handlers turn every slash around, so the expected text does the same to the case's own
    // folder.
    const QString work = QString(root()).replace('/', '\\');
    // The first two shortcuts pass a full path, the others one relative to the work folder.
    const std::pair<const char *, QString> cases[] = {
        {"invoke handleOpenDir", work + "\\tmp\\"},
        {"click OpenWorkDirButton", work},
        {"click SystemButton", ".\\tmp\\level2\\system"},
        {"click KeyBoardmap_Btn", ".\\tmp\\level2\\system\\usr\\keylayout"},
        {"invoke handleCus_ConfigButton", ".\\tmp\\level2\\cus_config"},
        {"invoke handleAdvMediaBtn", ".\\tmp\\level2\\media"},
        {"invoke handleAdvDataBtn", ".\\tmp\\level2\\data"},
    };
    // (The menu actions and OpenDir_Btn are connected by initWindow, which the
    // fixture leaves out with its Java check; the program test clicks them.)
    QStringList expected;
    for (const auto &c : cases) {
        ASSERT_EQ(script({c.first}), -1) << c.first;
        expected << "explorer\t" + c.second;
        // One at a time: detached starts may finish in any order.
        EXPECT_EQ(outsideLines(expected.size()), expected) << c.first;
    }
}

TEST_F(AppPagesTest, FileShortcutsOpenNotepadOnlyForFilesThatExist) {
    showAdvancePage(window());
    write("tmp/level2/kernel/initrd/init.corvane.rc", "rc");
    write("tmp/level2/system/build.prop", "p");
    // Two of the three files are missing, and the one that exists comes last, so the earlier
    // errors must not keep Notepad from starting.
    ASSERT_EQ(script({"click InitRc_Btn", "click InitCorvaneBoardRc_Btn", "click InitCorvaneRc_Btn"}), -1);
    EXPECT_EQ(answerLog(),
              "Error | the rc file is not exist! | Ok\nError | the rc file is not exist! | Ok\n");
    // A single line in all: the two missing files started nothing.
    EXPECT_EQ(outsideLines(1), QStringList({"notepad.exe\t./tmp/level2/kernel/initrd/init.corvane.rc"}));
    ASSERT_EQ(script({"click BuildpropButton"}), -1);
    EXPECT_EQ(outsideLines(2).last(), "notepad.exe\t./tmp/level2/system/build.prop");
    // The same button once more without its file: the existence test is made at each click.
    QFile::remove(at("tmp/level2/system/build.prop"));
    ASSERT_EQ(script({"click BuildpropButton"}), -1);
    EXPECT_TRUE(answerLog().endsWith("Error | build.prop is not exist! | Ok\n"));
    // The untranslated debug text goes out as well as the box.
    EXPECT_TRUE(debugLines.contains("rc file is not exist!"));
    EXPECT_TRUE(debugLines.contains("build.prop is not exist!"));
}

struct ManualCase {
    const char *name;
    const char *language;
    bool english;
    bool chinese;
    // Empty when no guide fits, so that the folder itself is opened.
    const char *opened;  // after ".\Manual\"
};
void PrintTo(const ManualCase &row, std::ostream *os) {
    *os << row.name;
}

class Manual : public AppPagesTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(Manual, OpensTheGuideOfTheUiLanguage) {
    const ManualCase &c = GetParam();
    window();
    // Written when the window already exists; the language is looked up when the manual is opened.
    write("res/ConfigItem.xml",
          QByteArray("<?xml version=\"1.0\"?>\n<Configuration><Item><ItemName>UILanguage</ItemName>"
                     "<ItemValue>") +
              c.language + "</ItemValue></Item></Configuration>\n");
    mkdirs("Manual/Corvane Tailorix User Guide folder");  // a folder is not a guide
    if (c.english) {
        write("Manual/Corvane Tailorix User Guide V2.1.pdf", "en");
    }
    if (c.chinese) {
        write(QString::fromUtf8("Manual/CorvaneTailorix使用说明V2.1.pdf"), "zh");
    }
    // Starts with neither title and must never be chosen, not even when there is no guide.
    write("Manual/Other.pdf", "o");
    ASSERT_EQ(script({"invoke handleOpenManual"}), -1);
    EXPECT_EQ(outsideLines(1),
              QStringList({QString::fromUtf8("explorer\t.\\Manual\\") + QString::fromUtf8(c.opened)}));
}

// There is no fallback to the other language: EnglishWithOnlyChinese and UnknownLanguage both open
// the plain folder. ChineseAnyCase shows that the setting is compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Languages, Manual,
    ::testing::Values(ManualCase{"EnglishBoth", "en_US", true, true, "Corvane Tailorix User Guide V2.1.pdf"},
                      ManualCase{"ChineseBoth", "zh_CN", true, true, "CorvaneTailorix使用说明V2.1.pdf"},
                      ManualCase{"ChineseAnyCase", "ZH_cn", true, true, "CorvaneTailorix使用说明V2.1.pdf"},
                      ManualCase{"EnglishWithOnlyChinese", "en_US", false, true, ""},
                      ManualCase{"NoGuide", "en_US", false, false, ""},
                      ManualCase{"UnknownLanguage", "fr_FR", true, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppPagesTest, UpgradeStartsTheUpdaterDetachedAndTheWindowGoesOn) {
    CvxUITool &w = window();
    const QString updater = at("corvane_tool_update/Cvx_tool_updater.exe");
    // Stops here at once; otherwise a missing updater would only be noticed after two minutes of
    // waiting.
    ASSERT_TRUE(QFileInfo(updater).isExecutable()) << "the updater is built into the tool folder";
    ASSERT_EQ(script({"invoke handleUpgrade"}), -1);
    EXPECT_TRUE(logText().contains("start detached ./corvane_tool_update/Cvx_tool_updater.exe []"));
    // The updater runs on its own: without a server it answers "Already
    // updated." through the same answer hook and closes itself.
    QElapsedTimer clock;
    clock.start();
    // The answer comes from another process, so the log is polled; the time limit keeps a lost
    // updater from hanging the case.
    while (!answerLog().contains("Update | Already updated. | Ok") && clock.elapsed() < 120000) {
        QThread::msleep(50);
    }
    EXPECT_TRUE(answerLog().contains("Update | Already updated. | Ok"));
    EXPECT_TRUE(w.isEnabled());
    // It is gone before the case's folder is.
    clock.restart();
    QProcess ps;
    while (clock.elapsed() < 120000) {
        // pgrep -f compares whole command lines and ends with 0 while a match is running, so any
        // other code ends the wait.
        ps.start("pgrep", {"-f", updater});
        ps.waitForFinished(30000);
        if (ps.exitCode() != 0) {
            break;
        }
        QThread::msleep(100);
    }
    // After a timeout the last code is still 0, and the case fails here.
    EXPECT_NE(ps.exitCode(), 0) << "the updater is still running";
}

}  // namespace
