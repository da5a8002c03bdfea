// The card's hot-plug messages over a real kernel-object-event netlink socket,
// in the test's own network namespace: a message from another netlink socket
// (a non-zero port id) is passed over; the kernel's (sender 0, simulated by
// sdcard-sim) mounts the card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rec_disk.h"
#include "rec_fakes.h"
#include "rec_log.h"
#include "sdcard_sim.h"
#include "test_support.h"

namespace {

TEST(DiskNetlinkTest, OnlyTheKernelsMessagesCount) {
    ipctest::TempRoot root;
    setenv("IPCAM_HOTPLUG", "netlink", 1);
    recfake::LogCapture log;
    REC_LOG_SetLevel(REC_LOG_LEVEL_DBG);
    REC_DISK_SetTestTiming(5, 3000);
    ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
    ASSERT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_NONE);
    // The card is in, but no message announced it yet.
    std::string img = root.path() + "/card.img", error;
    int status = -1;
    ipctest::Shell("truncate -s 8G " + img + " && /usr/sbin/mkfs.fat -F 32 " + img + " >/dev/null", &status);
    ASSERT_EQ(status, 0);
    sdcardsim::InsertOptions opt;
    opt.event = false;
    ASSERT_TRUE(sdcardsim::Insert(img, opt, &error)) << error;

    // The monitor's netlink port is its process id.
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(fd, 0);
    struct sockaddr_nl self {};
    self.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&self), sizeof self), 0);
    socklen_t len = sizeof self;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<struct sockaddr *>(&self), &len), 0);
    ASSERT_NE(self.nl_pid, 0u);
    struct sockaddr_nl to {};
    to.nl_family = AF_NETLINK;
    to.nl_pid = static_cast<uint32_t>(getpid());
    const std::string add = sdcardsim::kAddEvent;
    ASSERT_EQ(sendto(fd, add.data(), add.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(add.size()))
        << strerror(errno);
    close(fd);
    std::string passed = "hotplug message from port " + std::to_string(self.nl_pid) + " passed over\n";
    ASSERT_TRUE(ipctest::WaitFor([&] { return log.Has(passed); })) << log.Text();
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_NONE);
    EXPECT_FALSE(log.Has("Add sd card"));

    ASSERT_TRUE(sdcardsim::Event(add, 0, &error)) << error;
    ASSERT_TRUE(ipctest::WaitFor([] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY; }));
    REC_DISK_Deinit();
    unsetenv("IPCAM_HOTPLUG");
}

}  // namespace
