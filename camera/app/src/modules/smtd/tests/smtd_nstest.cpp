// The factory test service in this process, inside the test's own namespaces, driven on
// TCP 6880 by an independent Python tool.
#include "smtd.h"

#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

// Runs the factory test service in the test process against a seeded file tree and lets a separate
// Python client judge it over TCP. The address and the fake device files are set up before
// FactoryTestStart, and the client gets the same address and root path. The verdict combines the
// client's exit status with files left in the tree.
const char kResultJson[] = R"({
  "test_result": [
    {"name": "url", "result": 0, "info": ""},
    {"name": "whitelight", "result": 0, "info": ""}
  ],
  "devinfo": {"mac": "", "usid": ""}
})";

TEST(SmtdNs, PythonToolDrivesTheService) {
    const char *ns = getenv("IPCAM_NETNS");
    if (ns == nullptr || strcmp(ns, "1") != 0)
        GTEST_SKIP() << "needs the test's own namespaces (nsrun.sh)";
    ipctest::TempRoot root;
    int status = 0;
    ipctest::Shell("ip link set eth0 up && ip -4 addr add 10.68.80.1/24 dev eth0", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(ipctest::WriteFile(root("/etc/test_result.json"), kResultJson));
    // The script's only effect is a marker file; touch cannot create directories, so /tmp is made
    // below before the service starts.
    ASSERT_TRUE(
        ipctest::WriteFile(root("/etc/default_settings.sh"), "touch \"$IPCAM_ROOT/tmp/defaults_ran\"\n"));
    ipctest::MakeDirs(root("/tmp"));
    ipctest::MakeDirs(root("/data"));
    ASSERT_TRUE(ipctest::WriteFile(root("/sys/class/vornlocks/read"), "AA:BB:CC:00:11:22"));
    ASSERT_TRUE(ipctest::WriteFile(root("/sys/class/gpio/gpio502/value"), "0"));
    ASSERT_TRUE(ipctest::WriteFile(root("/sys/class/gpio/gpio504/value"), "1"));
    ASSERT_TRUE(ipctest::WriteFile(root("/dev/mmcblk0p1"), ""));
    ASSERT_TRUE(ipctest::WriteFile(root("/sys/bus/iio/devices/iio:device0/in_voltage2_input"), "800\n"));
    ASSERT_TRUE(ipctest::WriteFile(root("/sys/bus/iio/devices/iio:device0/in_voltage3_input"), "50\n"));

    ASSERT_EQ(FactoryTestStart(), 0);
    std::string script = ipctest::SourceDir() + "/camera/app/src/modules/smtd/tests/smtd_client.py";
    std::string out =
        ipctest::Shell("/usr/bin/python3 " + script + " 10.68.80.1 " + root.path() + " 2>&1", &status);
    // The status is a wait status, so a client killed by a signal fails here too, and its stderr
    // is part of the message.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(ipctest::FileExists(root("/tmp/defaults_ran")))
        << "exittest runs the default-settings script";
    // The setup seeds only read in this directory, so name must have been written during the run.
    EXPECT_EQ(ipctest::ReadFile(root("/sys/class/vornlocks/name")), "mac");
}

}  // namespace
