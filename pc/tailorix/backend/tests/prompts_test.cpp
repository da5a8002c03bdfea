#include <QApplication>

#include "tailorix/logger.h"
#include "tailorix/prompts.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

// The hook reads its variable once per process: each case runs in a process
// of its own (as ctest runs them) and sets it before the first prompt.
class TailorixPromptsTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        Logger::close();
    }
    void TearDown() override {
        Logger::close();
        unsetenv("TAILORIX_TEST_ANSWERS");
        ToolFolder::TearDown();
    }
    void answers(const QByteArray &lines) {
        write("answers.txt", lines);
        setenv("TAILORIX_TEST_ANSWERS", at("answers.txt").toLocal8Bit().constData(), 1);
    }
};

TEST_F(TailorixPromptsTest, BoxesQuestionsAndDialogsTakeTheirAnswersInTurn) {
    answers("Ok\nno\n\n/tmp/out.img\n");
    EXPECT_EQ(logCritical(nullptr, "Error", "Unpack failed"), QMessageBox::Ok);
    EXPECT_EQ(logInformation(nullptr, "Tip", "Overwrite?", QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(tailorix::getOpenFileName(nullptr, "Open image", "./"), "");  // cancelled
    EXPECT_EQ(tailorix::getSaveFileName(nullptr, "Save image", "./"), "/tmp/out.img");
    // Past the last line a box takes its default, a dialog is cancelled.
    EXPECT_EQ(logWarning(nullptr, "Warn", "Sure?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
              QMessageBox::Yes);
    EXPECT_EQ(tailorix::getExistingDirectory(nullptr, "Folder"), "");

    EXPECT_EQ(read("answers.txt.log"),
              "Error | Unpack failed | Ok\n"
              "Tip | Overwrite? | No\n"
              "Open image | ./ | \n"
              "Save image | ./ | /tmp/out.img\n"
              "Warn | Sure? | Yes\n"
              "Folder |  | \n");
}

TEST_F(TailorixPromptsTest, WrappersLogAtTheirLevelAndWarningShowsAnInformationBox) {
    answers("Ok\nOk\nOk\n");
    logCritical(nullptr, "t", "one");
    logInformation(nullptr, "t", "two");
    logWarning(nullptr, "t", "three\nlines");
    Logger::close();
    const QByteArray log = logText();
    EXPECT_NE(log.indexOf("[error]:one\n"), -1);
    EXPECT_NE(log.indexOf("[info]:two\n"), -1);
    EXPECT_NE(log.indexOf("[warning]:three\nlines\n"), -1);
    // A text of several lines stays one record in the answers log.
    EXPECT_TRUE(read("answers.txt.log").endsWith("t | three\\nlines | Ok\n"));
}

TEST_F(TailorixPromptsTest, WithoutTheHookAndWithoutAWindowNothingBlocks) {
    // No QApplication here: the box cannot be shown and gives its default.
    EXPECT_EQ(tailorix::showMessageBox(QMessageBox::Question, nullptr, "t", "x",
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
              QMessageBox::No);
    EXPECT_FALSE(exists("answers.txt.log"));
}

TEST_F(TailorixPromptsTest, ButtonNames) {
    for (auto b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        EXPECT_EQ(tailorix::buttonFromName(tailorix::buttonName(b)), b);
    }
    EXPECT_EQ(tailorix::buttonFromName("cancel"), QMessageBox::Cancel);
    EXPECT_EQ(tailorix::buttonFromName("Maybe"), QMessageBox::NoButton);
}

}  // namespace
