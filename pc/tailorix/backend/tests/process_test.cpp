/*
 * Checks how programs are found, started, logged and timed out, using two small shell scripts as
 * the programs. The fixture puts their folder at the front of PATH before each test, so lookup by
 * bare name reaches them, and restores PATH afterwards. PATH and the wait-scale variable are
 * process-wide, which is why TearDown resets both before the tool folder goes.
 */
#include "tailorix/logger.h"
#include "tailorix/process.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

class TailorixProcessTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        Logger::close();
        savedPath_ = qgetenv("PATH");
        // A program found on the search path that reports its arguments one per line.
        write("bin/echo-args.exe", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
        QFile::setPermissions(at("bin/echo-args.exe"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write("bin/sleeper.exe", "#!/bin/sh\nexec sleep 300\n");
        QFile::setPermissions(at("bin/sleeper.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old PATH stays behind the scripts' folder because sleeper.exe still has to find
        // sleep there.
        qputenv("PATH", at("bin").toLocal8Bit() + ":" + savedPath_);
    }
    void TearDown() override {
        qputenv("PATH", savedPath_);
        unsetenv("TAILORIX_TEST_WAIT_SCALE");
        Logger::close();
        ToolFolder::TearDown();
    }
    QByteArray savedPath_;
};

TEST_F(TailorixProcessTest, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    // A shell would split the blank, create PWNED and PWNED2 and lose the empty argument; run
    // directly, each string arrives whole and the last prints as [].
    const QStringList args{"plain", "with blank", "\"quoted\"", "x;touch PWNED", "$(touch PWNED2)", ""};
    const auto run = tailorix::runProgram("echo-args.exe", args, 60000, "echo-args.exe plain ...");
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "[plain]\n[with blank]\n[\"quoted\"]\n[x;touch PWNED]\n[$(touch PWNED2)]\n[]\n");
    EXPECT_FALSE(exists("PWNED"));
    EXPECT_FALSE(exists("PWNED2"));
    Logger::close();
    EXPECT_TRUE(logText().endsWith("[info]:echo-args.exe plain ...\n"));
}

TEST_F(TailorixProcessTest, LookupAndMissingPrograms) {
    EXPECT_EQ(tailorix::findProgram("echo-args.exe"), at("bin/echo-args.exe"));
    EXPECT_TRUE(tailorix::findProgram("no-such-tool.exe").isEmpty());
    const auto run = tailorix::runProgram("no-such-tool.exe", {}, 1000);
    EXPECT_FALSE(run.started);
}

TEST_F(TailorixProcessTest, AWaitThatRunsOutStopsTheProgram) {
    setenv("TAILORIX_TEST_WAIT_SCALE", "100", 1);
    const auto run = tailorix::runProgram("sleeper.exe", {}, 10000);  // 100 ms after scaling
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.finished);
}

TEST_F(TailorixProcessTest, WaitScale) {
    // The wait is divided by the variable: 30000 / 10 gives 3000, while 30000 / 100000 would round
    // to 0 and is held at 1. Empty or non-numeric text leaves it as it is.
    const std::pair<const char *, int> cases[] = {
        {"", 30000}, {"1", 30000}, {"10", 3000}, {"junk", 30000}, {"100000", 1}};
    for (const auto &c : cases) {
        setenv("TAILORIX_TEST_WAIT_SCALE", c.first, 1);
        EXPECT_EQ(tailorix::scaledWait(30000), c.second) << c.first;
    }
}

}  // namespace
