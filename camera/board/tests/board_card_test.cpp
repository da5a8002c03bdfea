// The simulated SD card behind the board's mount, statvfs and hot-plug calls,
// on images made by Debian's mkfs.fat and mkfs.exfat; figures checked against
// fsck.fat and dump.exfat.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "ipc_board.h"
#include "ipc_board_card.h"
#include "sdcard_sim.h"
#include "test_support.h"

namespace {

using ipctest::Shell;

class BoardCardTest : public ::testing::Test {
protected:
    void Card(const std::string &size, const std::string &mkfs) {
        int status = -1;
        // truncate leaves a sparse file, so an 8G card costs little disk space; && makes status
        // cover both commands.
        Shell("truncate -s " + size + " " + img_ + " && " + mkfs + " " + img_ + " >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        sdcardsim::InsertOptions opt;
        opt.event = false;
        std::string error;
        ASSERT_TRUE(sdcardsim::Insert(img_, opt, &error)) << error;
        ipctest::MakeDirs(root_("/record/sd00"));
    }
    ipctest::TempRoot root_;
    // Declared after root_, because members are initialised in that order and this one uses the
    // root's path.
    std::string img_ = root_.path() + "/card.img";
};

TEST_F(BoardCardTest, Fat32FiguresAndFiles) {
    Card("8G", "/usr/sbin/mkfs.fat -F 32");
    // The type must match what is on the card, so exfat is refused on a FAT32 image. Neither this
    // call nor the repeated mount below may leave a line in /proc/mounts.
    EXPECT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "exfat", 0, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "vfat", 0, nullptr), 0);
    EXPECT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "vfat", 0, nullptr), -1);
    EXPECT_EQ(ipctest::ReadFile(root_("/proc/mounts")), "/dev/mmcblk0p1 /record/sd00 vfat rw,relatime 0 0\n");
    EXPECT_EQ(ipctest::ReadFile(root_("/etc/mtab")), ipctest::ReadFile(root_("/proc/mounts")));

    ASSERT_TRUE(ipctest::WriteFile(root_("/record/sd00/a.bin"), std::string(5000, 'a')));
    ipctest::MakeDirs(root_("/record/sd00/video"));
    ASSERT_TRUE(ipctest::WriteFile(root_("/record/sd00/video/b.bin"), std::string(10, 'b')));
    // Files written through the mount point land in a directory named after the image plus
    // ".files", where they outlast the unmount.
    EXPECT_TRUE(ipctest::FileExists(img_ + ".files/video/b.bin"));

    std::string fsck = Shell("/usr/sbin/fsck.fat -n -v " + img_ + " 2>&1");
    uint64_t cluster = ipctest::MatchNumber(fsck, R"((\d+) bytes per cluster)");
    uint64_t clusters = ipctest::MatchNumber(fsck, R"((\d+) data clusters)");
    struct statvfs st;
    ASSERT_EQ(IPC_BOARD_Statvfs("/record/sd00", &st), 0);
    EXPECT_EQ(st.f_bsize, cluster);
    EXPECT_EQ(st.f_blocks, clusters);
    // Used clusters are 5000 bytes rounded up plus one for the 10-byte file; the video directory
    // counts for nothing. With 4096-byte clusters that is (5000 + 4095) / 4096 = 2, plus 1, so 3
    // fewer than the total.
    EXPECT_EQ(st.f_bavail, clusters - (5000 + cluster - 1) / cluster - 1);

    ASSERT_EQ(IPC_BOARD_Umount("/record/sd00"), 0);
    EXPECT_EQ(ipctest::ReadFile(root_("/proc/mounts")), "");
    struct stat dir;
    // lstat does not follow links, so this proves that unmounting leaves a real directory and not
    // a link to the card's files.
    ASSERT_EQ(lstat(root_("/record/sd00").c_str(), &dir), 0);
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_FALSE(ipctest::FileExists(root_("/record/sd00/a.bin")));
    EXPECT_EQ(IPC_BOARD_Umount("/record/sd00"), -1);

    // The files stay with the card, until a format gives it a new volume id.
    ASSERT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "vfat", 0, nullptr), 0);
    EXPECT_TRUE(ipctest::FileExists(root_("/record/sd00/a.bin")));
    ASSERT_EQ(IPC_BOARD_Umount("/record/sd00"), 0);
    Shell("/usr/sbin/mkfs.fat -F 32 " + img_ + " >/dev/null 2>&1");
    ASSERT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "vfat", 0, nullptr), 0);
    EXPECT_FALSE(ipctest::FileExists(root_("/record/sd00/a.bin")));
    EXPECT_FALSE(ipctest::FileExists(root_("/record/sd00/video")));
}

TEST_F(BoardCardTest, ExfatFiguresAndSetFigures) {
    Card("8G", "/usr/sbin/mkfs.exfat");
    EXPECT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "vfat", 0, nullptr), -1);
    ASSERT_EQ(IPC_BOARD_Mount("/dev/mmcblk0p1", "/record/sd00", "exfat", 0, nullptr), 0);
    std::string dump = Shell("/usr/sbin/dump.exfat " + img_ + " 2>&1");
    struct statvfs st;
    ASSERT_EQ(IPC_BOARD_Statvfs("/record/sd00", &st), 0);
    EXPECT_EQ(st.f_bsize, ipctest::MatchNumber(dump, R"(Cluster size:\s+(\d+))"));
    EXPECT_EQ(st.f_blocks, ipctest::MatchNumber(dump, R"(Cluster Count:\s+(\d+))"));
    std::string error;
    // Takes total and free bytes and overrides the image's own figures even while mounted. The
    // checks compare bytes, as the block counts depend on the block size: 32768-byte blocks would
    // give 32768 in total and 32 free.
    ASSERT_TRUE(sdcardsim::Set(1ULL << 30, 1ULL << 20, &error)) << error;
    ASSERT_EQ(IPC_BOARD_Statvfs("/record/sd00", &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.f_blocks) * st.f_bsize, 1ULL << 30);
    EXPECT_EQ(static_cast<uint64_t>(st.f_bavail) * st.f_bsize, 1ULL << 20);
}

TEST_F(BoardCardTest, HotplugCarriesTheSender) {
    const char *failed = nullptr;
    int fd = IPC_BOARD_HotplugOpen(&failed);
    ASSERT_GE(fd, 0) << failed;
    ASSERT_EQ(IPC_BOARD_HotplugSend(77, "add@x/mmc0", 10), 0);
    char buf[1024];
    uint32_t sender = 0;
    // The receive does not block, so it is polled until the message is there. The message is 10
    // bytes without a terminating NUL, hence the string built from buf and a count.
    ASSERT_TRUE(ipctest::WaitFor([&] {
        ssize_t n = IPC_BOARD_HotplugRecv(fd, buf, sizeof buf, &sender);
        return n == 10 && std::string(buf, 10) == "add@x/mmc0";
    }));
    EXPECT_EQ(sender, 77u);
    // The first receive took the message; an empty queue reports EAGAIN instead of waiting.
    EXPECT_EQ(IPC_BOARD_HotplugRecv(fd, buf, sizeof buf, &sender), -1);
    EXPECT_EQ(errno, EAGAIN);
    IPC_BOARD_HotplugClose(fd);
}

}  // namespace
