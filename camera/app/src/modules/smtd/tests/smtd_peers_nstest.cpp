// The factory test service's settings: with a list of allowed peers, any
// other peer is closed without an answer and nothing it asks for runs.
#include "smtd.h"
#include "smtd_tool.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using smtdtest::Tool;

namespace {

TEST(SmtdPeersNs, APeerOutsideTheListIsClosedUnansweredAndNothingRuns) {
    int status = 0;
    ipctest::Shell("ip link set eth0 up && ip -4 addr add 10.68.80.1/24 dev eth0", &status);
    ASSERT_EQ(status, 0);
    ipctest::TempRoot root;
    ipctest::MakeDirs(root("/tmp"));
    ASSERT_TRUE(ipctest::WriteFile(root("/etc/default_settings.sh"), "touch \"$IPCAM_ROOT/tmp/defaults_ran\"\n"));
    const std::string access = root("/opt/config/factory_test.json");
    ASSERT_TRUE(ipctest::WriteFile(access, R"({"Enable": 1, "Peers": ["10.68.80.9"]})"));
    ASSERT_EQ(FactoryTestStart(), 0);
    {
        Tool outsider;  // its address is 10.68.80.1
        ASSERT_TRUE(outsider.ok());
        CVX_TEST_REQ_S a;
        EXPECT_FALSE(outsider.Ask(CMD_TEST, ITEM_EXIT, &a, 2s)) << "no answer to a peer outside the list";
    }
    // A refusal gives no event to wait for, so a script started by mistake gets this long to leave
    // its marker.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ipctest::FileExists(root("/tmp/defaults_ran"))) << "exittest must not run for it";
    // Rewritten without a second FactoryTestStart, so the running service has to pick up the new
    // list.
    ASSERT_TRUE(ipctest::WriteFile(access, R"({"Enable": 1, "Peers": ["10.68.80.9", "10.68.80.1"]})"));
    Tool station;
    ASSERT_TRUE(station.ok());
    CVX_TEST_REQ_S a;
    ASSERT_TRUE(station.Ask(CMD_TEST, ITEM_EXIT, &a, 5s)) << "a listed peer is served";
    // The answer may come before the script has finished, hence the polling.
    EXPECT_TRUE(ipctest::WaitFor([&] { return ipctest::FileExists(root("/tmp/defaults_ran")); }, 10s));
}

}  // namespace
