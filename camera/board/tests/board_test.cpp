#include "ipc_board.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstring>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using ipctest::FileExists;
using ipctest::ReadFile;
using ipctest::TempRoot;

namespace {

TEST(BoardRoot, BoardPathsGoUnderTheRoot) {
    TempRoot root;
    char buf[256];
    EXPECT_STREQ(IPC_ROOT_Path("/opt/config/system.json", buf, sizeof buf),
                 (root.path() + "/opt/config/system.json").c_str());
    // Relative paths are not board paths.
    EXPECT_STREQ(IPC_ROOT_Path("web/x", buf, sizeof buf), "web/x");
    // Too short a buffer gives a null pointer, not a cut path that might name something else.
    char tiny[8];
    EXPECT_EQ(IPC_ROOT_Path("/opt/config/system.json", tiny, sizeof tiny), nullptr);
    EXPECT_EQ(IPC_ROOT_Path(nullptr, buf, sizeof buf), nullptr);
    EXPECT_EQ(IPC_ROOT_MakeDirs("/a/b/c", 0755), 0);
    EXPECT_TRUE(FileExists(root("/a/b/c")));
}

TEST(BoardRunner, DangerousProgramsReachOnlyTheStandIns) {
    TempRoot root;
    struct {
        const char *cmd;
        const char *recorded;
    } cases[] = {
        {"reboot", "reboot"},
        {"/sbin/reboot -f", "reboot -f"},
        {"ifconfig eth0 192.168.1.2 netmask 255.255.255.0", "ifconfig eth0 192.168.1.2 netmask 255.255.255.0"},
        {"killall -9 wpa_supplicant; sync", "killall -9 wpa_supplicant"},
        {"/usr/sbin/hostapd -B /etc/hostapd.conf", nullptr},
    };
    for (const auto &c : cases) {
        // Removed before each command, so calls[0] belongs to the current one. After the loop the
        // log still holds the hostapd call, whose text contains the temporary root and is
        // therefore compared there.
        unlink(root("/var/board/calls.log").c_str());
        EXPECT_EQ(IPC_RUN_Shell(c.cmd), 0) << c.cmd;
        auto calls = root.BoardCalls();
        ASSERT_FALSE(calls.empty()) << c.cmd;
        if (c.recorded) {
            EXPECT_EQ(calls[0], c.recorded);
        }
    }
    // Board paths in a command line are taken under the root.
    EXPECT_EQ(root.BoardCalls()[0], "hostapd -B " + root.path() + "/etc/hostapd.conf");
    EXPECT_TRUE(FileExists(root("/var/board/rebooted")));
}

TEST(BoardRunner, ArgumentListsAreNeverInterpreted) {
    TempRoot root;
    // If a shell parsed the last argument, the quote would close and touch would run; the checks
    // look for its file under the root and on the host.
    const char *argv[] = {"wpa_cli", "-i", "wlan0", "set_network", "0", "ssid", "\"x\"; touch /tmp/pwned", nullptr};
    EXPECT_EQ(IPC_RUN_Exec(argv), 0);
    EXPECT_FALSE(FileExists(root("/tmp/pwned")));
    EXPECT_FALSE(FileExists("/tmp/pwned"));
    auto calls = root.BoardCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("wpa_cli -i wlan0 set_network 0 ssid ", 0), 0u);

    char out[64];
    const char *echo[] = {"echo", "a;b", nullptr};
    EXPECT_EQ(IPC_RUN_ExecOutput(echo, out, sizeof out), 0);
    EXPECT_STREQ(out, "a;b\n");
    const char *missing[] = {"no-such-program-here", nullptr};
    EXPECT_EQ(IPC_RUN_Exec(missing), -1);
    EXPECT_EQ(IPC_RUN_Exec(nullptr), -1);
}

// What a child inherits: no descriptor of the daemon above stderr, SIGPIPE
// back to its default, and a script without "#!" still runs (under sh).
TEST(BoardRunner, ChildrenStartClean) {
    TempRoot root;
    int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec on purpose
    ASSERT_GE(leaked, 3);
    // An ignored signal stays ignored across exec, so the child sees the default only if the
    // runner resets it.
    auto *previous = signal(SIGPIPE, SIG_IGN);
    char out[512];
    const char *fds[] = {"/bin/sh", "-c", "ls /proc/$$/fd | tr '\\n' ' '; grep SigIgn /proc/$$/status", nullptr};
    ASSERT_EQ(IPC_RUN_ExecOutput(fds, out, sizeof out), 0);
    std::string text = out;
    EXPECT_EQ(text.rfind("0 1 2 ", 0), 0u) << text;
    EXPECT_EQ(text.find(" " + std::to_string(leaked) + " "), std::string::npos) << text;
    // SigIgn is a hex mask in which signal n has bit n - 1; SIGPIPE is 13, hence 0x1000. The 7
    // skips the label, and stoull passes over the tab.
    unsigned long long ignored = std::stoull(text.substr(text.find("SigIgn:") + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << text;
    signal(SIGPIPE, previous);
    close(leaked);

    const std::string script = root("/tmp/plain-script");
    ipctest::WriteFile(script, "echo plain $1\n");
    chmod(script.c_str(), 0755);
    const char *plain[] = {"/tmp/plain-script", "run", nullptr};  // a board path, taken under the root
    ASSERT_EQ(IPC_RUN_ExecOutput(plain, out, sizeof out), 0);
    EXPECT_STREQ(out, "plain run\n");
}

TEST(BoardRunner, CannedAnswersAndStatus) {
    TempRoot root;
    ipctest::WriteFile(root("/var/board/answers/wpa_cli"), "wpa_state=COMPLETED\n");
    ipctest::WriteFile(root("/var/board/answers/wpa_cli.status"), "3");
    char out[128];
    EXPECT_EQ(IPC_RUN_ShellOutput("wpa_cli -i wlan0 status", out, sizeof out), 3);
    EXPECT_STREQ(out, "wpa_state=COMPLETED\n");
    // Output beyond the buffer is cut, never overrun.
    char small[5];
    IPC_RUN_ShellOutput("echo 0123456789", small, sizeof small);
    EXPECT_STREQ(small, "0123");
}

TEST(BoardCalls, SimulatedInterfaceStateRoundTrips) {
    TempRoot root;
    unsetenv("IPCAM_NETNS");
    // Asserted before the first ioctl, so that the test stops here rather than touch a real
    // interface.
    ASSERT_EQ(IPC_BOARD_IsSimulated(), 1);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    strcpy(ifr.ifr_name, "eth0");
    EXPECT_EQ(IPC_BOARD_NetIoctl(fd, SIOCGIFADDR, &ifr), -1);  // not configured yet
    auto *sin = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.88", &sin->sin_addr);
    EXPECT_EQ(IPC_BOARD_NetIoctl(fd, SIOCSIFADDR, &ifr), 0);
    // sin points into ifr, so after this clearing the address printed below must come from the
    // simulated state and not from the value set above.
    memset(&ifr.ifr_addr, 0, sizeof ifr.ifr_addr);
    EXPECT_EQ(IPC_BOARD_NetIoctl(fd, SIOCGIFADDR, &ifr), 0);
    char text[16];
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "192.168.1.88");
    strcpy(ifr.ifr_name, "enp0s3");
    EXPECT_EQ(IPC_BOARD_NetIoctl(fd, SIOCGIFFLAGS, &ifr), -1);

    struct rtentry rt = {};
    reinterpret_cast<struct sockaddr_in *>(&rt.rt_dst)->sin_family = AF_INET;
    char dev[] = "eth0";
    rt.rt_dev = dev;
    EXPECT_EQ(IPC_BOARD_NetIoctl(fd, SIOCADDRT, &rt), 0);
    close(fd);
    auto calls = root.BoardCalls();
    // Only the two changes are logged; the queries, failed or not, leave no entry.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "ioctl SIOCSIFADDR eth0 192.168.1.88");
    EXPECT_EQ(calls[1].rfind("ioctl SIOCADDRT dst 0.0.0.0", 0), 0u);
}

TEST(BoardCalls, ClockIsRecordedNeverApplied) {
    TempRoot root;
    struct timeval before;
    gettimeofday(&before, nullptr);
    // This time lies in 2001, so applying it would make the second reading smaller than the first.
    // The clock file keeps whole seconds, the log also the 5 microseconds, as six digits.
    struct timeval tv = {1000000000, 5};
    EXPECT_EQ(IPC_BOARD_SetTimeOfDay(&tv), 0);
    struct timeval after;
    gettimeofday(&after, nullptr);
    EXPECT_GE(after.tv_sec, before.tv_sec);
    EXPECT_EQ(ReadFile(root("/var/board/clock")), "1000000000\n");
    EXPECT_EQ(root.BoardCalls().at(0), "settimeofday 1000000000.000005");
}

}  // namespace
