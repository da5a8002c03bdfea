// The factory test service in this process while tests run: a result request
// is answered at once (4 while the test still runs), and a test finishing
// while a result request is handled keeps its result.
#include "smtd.h"

#include "smtd_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using smtdtest::Tool;

namespace {

class SmtdRaceNs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int status = 0;
        ipctest::Shell("ip link set eth0 up && ip -4 addr add 10.68.80.1/24 dev eth0", &status);
        ASSERT_EQ(status, 0);
        root_ = new ipctest::TempRoot();
        const ipctest::TempRoot &root = *root_;
        ipctest::MakeDirs(root("/tmp"));
        ipctest::MakeDirs(root("/data"));
        ASSERT_TRUE(ipctest::WriteFile(root("/sys/class/gpio/gpio504/value"), "0"));
        ASSERT_TRUE(ipctest::WriteFile(root("/dev/mmcblk0p1"), ""));
        ASSERT_EQ(FactoryTestStart(), 0);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::string Root(const std::string &p) { return (*root_)(p); }
    static ipctest::TempRoot *root_;
};
ipctest::TempRoot *SmtdRaceNs::root_ = nullptr;

TEST_F(SmtdRaceNs, ResultRequestDuringKeyPollingAnswersRunningAtOnce) {
    Tool t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(ipctest::WriteFile(Root("/sys/class/gpio/gpio504/value"), "0"));
    CVX_TEST_REQ_S a;
    ASSERT_TRUE(t.Ask(CMD_TEST, ITEM_KEY, &a));
    EXPECT_EQ(a.result, SMTD_RESULT_RUNNING);
    // Six seconds of polling lie ahead; the answer comes long before.
    ASSERT_TRUE(t.Ask(CMD_RESULT, ITEM_KEY, &a, 1500ms)) << "answered without waiting for the test";
    EXPECT_EQ(a.result, SMTD_RESULT_RUNNING);
    ASSERT_TRUE(ipctest::WriteFile(Root("/sys/class/gpio/gpio504/value"), "1"));
    EXPECT_EQ(t.Finished(ITEM_KEY, 5s), SMTD_RESULT_PASS);
}

TEST_F(SmtdRaceNs, TestFinishingDuringAResultRequestKeepsItsResult) {
    Tool t;
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        CVX_TEST_REQ_S a;
        ASSERT_TRUE(t.Ask(CMD_TEST, ITEM_TF, &a));
        // Asked right away, while the queued test runs and finishes.
        ASSERT_EQ(t.Finished(ITEM_TF, 3s), SMTD_RESULT_PASS) << "a finished result was lost";
    }
}

}  // namespace
