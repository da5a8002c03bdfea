// The window script on a small window of its own, offscreen.
#include "pccommon/ui_script.h"

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

// The font library keeps its first set-up for the life of the process; the
// leak checker of sanitizer builds is told so.
extern "C" const char *__lsan_default_suppressions() {
    // The text is a LeakSanitizer suppression: a leak whose stack passes through a module matching
    // this name is left out of the report. Each pattern ends with a line feed, so further ones can
    // be appended.
    return "leak:libfontconfig.so\n";
}

namespace {

// One application for the program, kept until its end.
QApplication &app() {
    // QApplication keeps a reference to argc and the argv pointers for its whole life, so all
    // three are static rather than locals of the function.
    static int argc = 1;
    static char name[] = "pc_ui_script_test";
    static char *argv[] = {name, nullptr};
    static QApplication *a = [] {
        // Qt picks its platform plugin while the application object is constructed, so the
        // variable has to be set first. The offscreen plugin needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

class UiScriptTest : public ::testing::Test {
protected:
    // No widget may be made before the application exists, hence app() first. The controls belong
    // to the window through `central`, so the raw pointers are valid only as long as `win`. The
    // object names are what the scripts use to find a control.
    void SetUp() override {
        app();
        win = std::make_unique<QMainWindow>();
        auto *central = new QWidget(win.get());
        win->setCentralWidget(central);
        button = new QPushButton("Go", central);
        button->setObjectName("go");
        edit = new QLineEdit(central);
        edit->setObjectName("edit");
        combo = new QComboBox(central);
        combo->setObjectName("combo");
        combo->addItems({"a", "b", "c"});
        // Three rows and two columns without a single item: item() returns null until something
        // fills a cell, and the tests rely on that.
        table = new QTableWidget(3, 2, central);
        table->setObjectName("table");
        win->statusBar()->showMessage("Ready");
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        QObject::connect(edit, &QLineEdit::editingFinished, [this] { finished << edit->text(); });
    }

    // Runs the script on the window with a fresh interpreter and copies its output and error out
    // before it goes, so both fields describe the latest run only. The result is the interpreter's
    // code: -1 when it got through all lines.
    int run(const QString &script) {
        // Answers the script's `call` lines. "echo" with x and y gives status 0 and the text
        // "x+y"; another name gives status 2, which the script then ends with.
        UiScript s(win.get(), [](const QString &name, const QStringList &args) {
            if (name == "echo") {
                return UiScriptCall{0, args.join('+')};
            }
            return UiScriptCall{2, "unknown function " + name};
        });
        s.printOutput = false;
        // split keeps empty parts, so blank lines of the script reach the interpreter too.
        const int code = s.run(script.split('\n'));
        output = s.output;
        error = s.error;
        return code;
    }

    using UiScript = pccommon::UiScript;
    using UiScriptCall = pccommon::UiScriptCall;
    std::unique_ptr<QMainWindow> win;
    QPushButton *button = nullptr;
    QLineEdit *edit = nullptr;
    QComboBox *combo = nullptr;
    QTableWidget *table = nullptr;
    int clicks = 0;
    QStringList finished;
    QStringList output;
    QString error;
};

TEST(SplitScriptLineTest, QuotesGroupBlanks) {
    // Quotes may open in the middle of a word and are dropped: a"b c"d is the one word "ab cd". A
    // pair of quotes with nothing inside still counts as an empty argument, while an empty line
    // gives no arguments at all.
    const std::pair<const char *, QStringList> cases[] = {
        {"set edit plain", {"set", "edit", "plain"}},
        {"  set   edit  \"two words\"  ", {"set", "edit", "two words"}},
        {"set edit \"\"", {"set", "edit", ""}},
        {"set edit \"say \\\"hi\\\"\"", {"set", "edit", "say \"hi\""}},
        {"set edit a\"b c\"d", {"set", "edit", "ab cd"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pccommon::splitScriptLine(QString::fromUtf8(c.first)), c.second) << c.first;
    }
}

TEST_F(UiScriptTest, DrivesTheControlsInOrder) {
    EXPECT_EQ(run("# a comment\n\nclick go\nclick go\nset edit \"a b\"\nindex combo 2\ncheck table 1 1\n"
                  "call echo x y\ndump combo\ndump table\ndump edit"),
              -1)
        << error.toStdString();
    EXPECT_EQ(clicks, 2);
    // Exactly one entry: `set` has to finish the edit once, with the whole text, and not once per
    // character.
    EXPECT_EQ(finished, QStringList{"a b"});
    EXPECT_EQ(combo->currentIndex(), 2);
    ASSERT_NE(table->item(1, 1), nullptr);
    EXPECT_EQ(table->item(1, 1)->checkState(), Qt::Checked);
    // One text from `call` and one from each of the three dumps; the other lines, the comment and
    // the blank line add nothing.
    ASSERT_EQ(output.size(), 4);
    EXPECT_EQ(output[0], "x+y");
    const QJsonObject c = QJsonDocument::fromJson(output[1].toUtf8()).object();
    EXPECT_EQ(c["text"].toString(), "c");
    EXPECT_EQ(c["currentIndex"].toInt(), 2);
    EXPECT_EQ(c["rows"].toInt(), 3);
    const QJsonObject t = QJsonDocument::fromJson(output[2].toUtf8()).object();
    EXPECT_EQ(t["rows"].toInt(), 3);
    EXPECT_EQ(t["columns"].toInt(), 2);
    // Ticked cells are listed as [row, column] pairs, counted from 0.
    EXPECT_EQ(QJsonDocument(t["ticked"].toArray()).toJson(QJsonDocument::Compact), "[[1,1]]");
    EXPECT_EQ(QJsonDocument::fromJson(output[3].toUtf8()).object()["text"].toString(), "a b");
}

TEST_F(UiScriptTest, SelectsAndEditsCellsAndDumpsThem) {
    int doubleClicks = 0;
    QObject::connect(table, &QTableWidget::doubleClicked, [&](const QModelIndex &i) {
        // The double-click comes before the typed text.
        EXPECT_EQ(table->item(i.row(), i.column()), nullptr);
        ++doubleClicks;
    });
    EXPECT_EQ(run("select table 2\nedit table 1 1 \"new text\"\ndump table\ndump combo"), -1)
        << error.toStdString();
    EXPECT_EQ(doubleClicks, 1);
    ASSERT_NE(table->item(1, 1), nullptr);
    EXPECT_EQ(table->item(1, 1)->text(), "new text");
    EXPECT_EQ(table->currentRow(), 1);
    // selectedItems passes over cells without an item, and the edited cell is the only one that
    // has one.
    EXPECT_EQ(table->selectedItems().size(), 1);
    ASSERT_EQ(output.size(), 2);
    const QJsonObject t = QJsonDocument::fromJson(output[0].toUtf8()).object();
    // The outer array holds the rows, and a cell without an item appears as an empty text.
    EXPECT_EQ(QJsonDocument(t["cells"].toArray()).toJson(QJsonDocument::Compact),
              R"([["",""],["","new text"],["",""]])");
    EXPECT_EQ(t["currentRow"].toInt(), 1);
    EXPECT_EQ(QJsonDocument(QJsonDocument::fromJson(output[1].toUtf8()).object()["items"].toArray())
                  .toJson(QJsonDocument::Compact),
              R"(["a","b","c"])");
    EXPECT_EQ(run("select table 0"), -1);
    EXPECT_EQ(table->currentRow(), 0);
}

TEST_F(UiScriptTest, StopsAtTheFirstLineThatCannotRun) {
    // Each script with its expected code: 0 for quit, 3 for a line that cannot be carried out, 4
    // for a wait that ran out, -1 for reaching the end; the 2 is the status of the callback in
    // run. Indexes count from 0, so 3 is already one too far for the combo and the table rows, and
    // 2 for the columns.
    const std::pair<const char *, int> cases[] = {
        {"quit\nclick go", 0},
        {"click go\nbogus\nclick go", 3},
        {"click edit", 3},
        {"index combo 3", 3},
        {"index combo x", 3},
        {"check table 5 0", 3},
        {"check combo 0 0", 3},
        {"set go text", 3},
        {"invoke noSuchSlot", 3},
        {"call missing", 2},
        {"wait-status Busy 0.2", 4},
        {"wait-text edit never 0.2", 4},
        {"wait-status Ready 5", -1},
        {"wait-enabled go 5", -1},
        {"wait-enabled nothing 5", 3},
        {"select table 3", 3},
        {"select combo 0", 3},
        {"select table", 3},
        {"edit table 0 2 x", 3},
        {"edit table 0 0", 3},
    };
    for (const auto &c : cases) {
        // All cases share one window, so the count starts again for each.
        clicks = 0;
        EXPECT_EQ(run(c.first), c.second) << c.first;
        EXPECT_LE(clicks, 1) << c.first;  // nothing after the stop ran
        // Only positive codes carry an error text; quit (0) and the normal end (-1) leave it
        // empty.
        EXPECT_EQ(error.isEmpty(), c.second <= 0) << c.first << " " << error.toStdString();
    }
}

TEST_F(UiScriptTest, WaitsRunEventsUntilTheTextArrives) {
    // Timers fire only while events are processed, so a wait that merely slept would never see
    // either text. Both timers start before the script does.
    QTimer::singleShot(100, [this] { win->statusBar()->showMessage("Done"); });
    QTimer::singleShot(150, [this] { edit->setText("late"); });
    EXPECT_EQ(run("wait-status Done 30\nwait-text edit late 30"), -1) << error.toStdString();
}

TEST_F(UiScriptTest, WaitEnabledRunsEventsUntilTheControlIsBack) {
    button->setEnabled(false);
    // A control that exists but stays disabled runs into the time limit (4), unlike an unknown
    // name, which gives 3 at once.
    EXPECT_EQ(run("wait-enabled go 0.2"), 4);
    QTimer::singleShot(100, [this] { button->setEnabled(true); });
    EXPECT_EQ(run("wait-enabled go 30\nclick go"), -1) << error.toStdString();
    EXPECT_EQ(clicks, 1);
}

TEST_F(UiScriptTest, ModalBoxesAreSearchedFirst) {
    auto *dialog = new QWidget(nullptr, Qt::Dialog);
    dialog->setObjectName("dialog");
    auto *ok = new QPushButton("Ok", dialog);
    ok->setObjectName("go");  // the same name as the window's button
    int dialogClicks = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++dialogClicks; });
    // Qt applies the modality when a window is shown, so it is set before show().
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    EXPECT_EQ(run("click go"), -1);
    EXPECT_EQ(dialogClicks, 1);
    EXPECT_EQ(clicks, 0);
    // The dialog has no parent that would delete it; its button goes with it.
    delete dialog;
}

}  // namespace
