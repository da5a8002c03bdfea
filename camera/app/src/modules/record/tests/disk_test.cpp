// The SD-card manager on the simulated card: real FAT32 and exFAT images made
// by Debian's tools, inserted and removed through sdcard-sim's helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>

#include "ipc_board.h"
#include "rec_disk.h"
#include "rec_disk_internal.h"
#include "rec_disk_parse.h"
#include "rec_fakes.h"
#include "rec_log.h"
#include "rec_mkfat32.h"
#include "sdcard_sim.h"
#include "test_support.h"

namespace {

using ipctest::Shell;
using ipctest::WaitFor;

std::mutex g_hookMutex;
std::vector<int> g_statuses, g_progress;

void OnStatus(int s) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_statuses.push_back(s);
}
void OnProgress(int p) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    if (g_progress.empty() || g_progress.back() != p)
        g_progress.push_back(p);
}
std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_statuses;
}

bool Contains(const std::vector<std::string> &lines, const std::string &text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

std::string MountDir() {
    char dir[REC_DISK_MOUNT_DIR_LEN] = "?";
    EXPECT_EQ(REC_DISK_GetMountDir(dir), 0);
    return dir;
}

class DiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        REC_DISK_SetTestTiming(5, 20);
        REC_LOG_SetLevel(REC_LOG_LEVEL_DBG);
        REC_DISK_SetStatusHook(OnStatus);
        MKFAT32_TEST_HOOKS_S hooks{};
        hooks.pfnProgress = OnProgress;
        MkFat32_SetTestHooks(&hooks);
        g_statuses.clear();
        g_progress.clear();
        recfake::ClearCalls();
        for (uint32_t l = 0; l < REC_LIST_NUM; ++l)
            recfake::SetItems(l, 0, 0);
    }
    void TearDown() override {
        recfake::Hold(false);
        REC_DISK_Deinit();
        REC_DISK_SetStatusHook(nullptr);
        MkFat32_SetTestHooks(nullptr);
    }
    std::string Img() const { return root_->path() + "/card.img"; }
    // Makes the card image: size, then the command run on it ("" leaves it blank).
    void MakeCard(const std::string &size, const std::string &mkfs) {
        std::string img = Img();
        unlink(img.c_str());
        int status = -1;
        Shell("truncate -s " + size + " " + img + (mkfs.empty() ? "" : " && " + mkfs + " " + img) +
                  " >/dev/null 2>&1",
              &status);
        ASSERT_EQ(status, 0) << mkfs;
    }
    void Insert(bool whole = false, bool noNode = false) {
        sdcardsim::InsertOptions opt;
        opt.whole = whole;
        opt.noNode = noNode;
        std::string error;
        ASSERT_TRUE(sdcardsim::Insert(Img(), opt, &error)) << error;
    }
    std::vector<std::string> BoardCalls() const { return root_->BoardCalls(); }
    // A root of its own for each case of a table (the old one goes first, so
    // that IPCAM_ROOT ends up the new one's).
    void NewRoot() {
        root_.reset();
        root_ = std::make_unique<ipctest::TempRoot>();
    }
    std::unique_ptr<ipctest::TempRoot> root_ = std::make_unique<ipctest::TempRoot>();
    recfake::LogCapture log_;
};

TEST_F(DiskTest, NoCardAndFormatRefusedOutsideStatusOneAndFive) {
    EXPECT_EQ(REC_DISK_GetStatus(), 0);  // before Init
    ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_NONE);
    EXPECT_EQ(MountDir(), "/record/sd00");
    EXPECT_EQ(REC_DISK_GetFreeSize(), 0u);
    EXPECT_EQ(REC_DISK_GetTotalSize(), 0u);
    for (int status : {0, 2, 3, 4}) {
        SCOPED_TRACE(status);
        if (status != 0) {
            // Statuses 3 and 4 last while the monitor restarts the recorder:
            // the fake recorder holds it there.
            recfake::Hold(true);
            recfake::ClearCalls();
            REC_DISK_SetStatus(static_cast<uint8_t>(status));
            if (status != 2) {
                ASSERT_TRUE(WaitFor([] { return Contains(recfake::Calls(), "recorder stop"); }));
            }
        }
        EXPECT_EQ(REC_DISK_GetStatus(), status);
        EXPECT_EQ(REC_DISK_Format(), -1);
        EXPECT_EQ(REC_DISK_GetFormatPercent(), -1);
        recfake::Hold(false);
        if (status == 3 || status == 4) {
            ASSERT_TRUE(WaitFor([] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY; }));
        }
    }
    EXPECT_NE(log_.Text().find("sd card can not format now\n"), std::string::npos);
}

// The card as found at start: the mount, its device and the status.
TEST_F(DiskTest, DetectionAtStart) {
    struct Case {
        const char *name, *size, *mkfs;
        bool whole, noNode;
        int status;
        const char *expect;  // in calls.log, or in the log for status 1
    };
    const Case cases[] = {
        {"fat32", "8G", "/usr/sbin/mkfs.fat -F 32", false, false, 5,
         "mount /dev/mmcblk0p1 /record/sd00 vfat"},
        {"exfat", "8G", "/usr/sbin/mkfs.exfat", false, false, 5, "mount /dev/mmcblk0p1 /record/sd00 exfat"},
        {"fat16", "1G", "/usr/sbin/mkfs.fat -F 16", false, false, 1, "The file system is not support!\n"},
        {"junk", "8G", "head -c 65536 /dev/urandom | dd conv=notrunc of=", false, false, 1,
         "The file system is not support!\n"},
        // Says FAT32 where the mount looks, but holds no boot sector.
        {"truncated", "100", "printf 'FAT32' | dd conv=notrunc bs=1 seek=82 of=", false, false, 1,
         "mount /dev/mmcblk0 to dir /record/sd00 err\n"},
        {"whole card", "8G", "/usr/sbin/mkfs.fat -F 32", true, false, 5,
         "mount /dev/mmcblk0 /record/sd00 vfat"},
        {"4 GiB or less", "3G", "/usr/sbin/mkfs.fat -F 32", false, false, 5,
         "mount /dev/mmcblk0 /record/sd00 vfat"},
        {"no node", "8G", "/usr/sbin/mkfs.fat -F 32", false, true, 5, "mknod /dev/mmcblk0p1 b 179 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NewRoot();
        std::string mkfs = c.mkfs;
        // dd takes its file glued to "of=".
        if (!mkfs.empty() && mkfs.back() == '=') {
            int status = -1;
            Shell("truncate -s " + std::string(c.size) + " " + Img() + " && " + mkfs + Img() + " 2>/dev/null",
                  &status);
            ASSERT_EQ(status, 0);
        } else {
            MakeCard(c.size, mkfs);
        }
        Insert(c.whole, c.noNode);
        ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
        EXPECT_EQ(REC_DISK_GetStatus(), c.status);
        if (c.status == 5) {
            EXPECT_TRUE(Contains(BoardCalls(), c.expect));
            for (const char *dir : {"video", "event", "photo"})
                EXPECT_TRUE(ipctest::FileExists(Img() + ".files/" + dir)) << dir;
            EXPECT_GT(REC_DISK_GetTotalSize(), 0u);
        } else {
            EXPECT_NE(log_.Text().find(c.expect), std::string::npos);
            EXPECT_FALSE(ipctest::FileExists(Img() + ".files/video"));
            EXPECT_EQ(REC_DISK_GetTotalSize(), 0u);
            EXPECT_EQ(REC_DISK_GetFreeSize(), 0u);
        }
        REC_DISK_Deinit();
    }
}

TEST_F(DiskTest, InsertionWhileRunningMountsAndRestartsRecording) {
    ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
    MakeCard("8G", "/usr/sbin/mkfs.fat -F 32");
    ipctest::MakeDirs(Img() + ".files/video");
    ASSERT_TRUE(ipctest::WriteFile(Img() + ".files/video/old.mp4", std::string(100000, 'v')));
    Insert();
    ASSERT_TRUE(WaitFor([] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY; }));
    EXPECT_EQ(Statuses(), (std::vector<int>{0, 4, 5}));
    EXPECT_EQ(recfake::Calls(),
              (std::vector<std::string>{"recorder stop", "lists stop", "lists start", "recorder start"}));
    EXPECT_TRUE(Contains(BoardCalls(), "mount /dev/mmcblk0p1 /record/sd00 vfat"));
    for (const char *dir : {"video", "event", "photo"})
        EXPECT_TRUE(ipctest::FileExists(root_->path() + "/record/sd00/" + dir)) << dir;
    EXPECT_TRUE(ipctest::FileExists(root_->path() + "/record/sd00/video/old.mp4"));

    std::string fsck = Shell("/usr/sbin/fsck.fat -n -v " + Img() + " 2>&1");
    uint64_t dataBytes = ipctest::MatchNumber(fsck, R"(\d+ data clusters \((\d+) bytes\))");
    uint64_t cluster = ipctest::MatchNumber(fsck, R"((\d+) bytes per cluster)");
    EXPECT_EQ(REC_DISK_GetTotalSize(), dataBytes);
    EXPECT_EQ(REC_DISK_GetFreeSize(), dataBytes - (100000 + cluster - 1) / cluster * cluster);
}

TEST_F(DiskTest, RemovalWhileReadyStopsAtOnceAndUnmounts) {
    MakeCard("8G", "/usr/sbin/mkfs.fat -F 32");
    Insert();
    ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
    ASSERT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_READY);
    std::string error;
    ASSERT_TRUE(sdcardsim::Remove(&error)) << error;
    ASSERT_TRUE(WaitFor([] { return Contains(recfake::Calls(), "lists stop"); }));
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_NONE);
    EXPECT_EQ(Statuses(), (std::vector<int>{5, 0}));
    EXPECT_EQ(recfake::Calls(), (std::vector<std::string>{"recorder stop", "lists stop"}));
    ASSERT_TRUE(WaitFor([&] { return Contains(BoardCalls(), "umount /record/sd00"); }));
    // The call is recorded before the mount table changes.
    EXPECT_TRUE(WaitFor([&] { return ipctest::ReadFile(root_->path() + "/proc/mounts").empty(); }))
        << ipctest::ReadFile(root_->path() + "/proc/mounts");
    EXPECT_EQ(REC_DISK_GetTotalSize(), 0u);

    // And back in: mounted again through the hot-plug path.
    Insert();
    ASSERT_TRUE(WaitFor([] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY; }));
    EXPECT_EQ(Statuses(), (std::vector<int>{5, 0, 4, 5}));
}

// Only the kernel (sender 0) may announce a card; a message is read only to
// its length.
TEST_F(DiskTest, HotplugMessagesFromOthersArePassedOver) {
    ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
    MakeCard("8G", "/usr/sbin/mkfs.fat -F 32");
    Insert();
    ASSERT_TRUE(WaitFor([] { return REC_DISK_GetStatus() == REC_DISK_STATUS_READY; }));
    // Someone else's removal changes nothing.
    std::string error;
    ASSERT_TRUE(sdcardsim::Event(sdcardsim::kRemoveEvent, 4242, &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return log_.Has("hotplug message from port 4242 passed over\n"); }));
    EXPECT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_READY);
    // A full 1024-byte message, no NUL in it: "mmc0" in its last bytes counts.
    std::string full = "remove@" + std::string(1024 - 7 - 4, 'x') + "mmc0";
    ASSERT_EQ(full.size(), 1024u);
    ASSERT_TRUE(sdcardsim::Event(full, 0, &error)) << error;
    ASSERT_TRUE(WaitFor([] { return REC_DISK_GetStatus() == REC_DISK_STATUS_NONE; }));
}

// A card no one can use (an unknown file system) is what the format is for.
TEST_F(DiskTest, FormatOfAnUnusableCard) {
    MakeCard("8G", "");
    Insert();
    ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
    ASSERT_EQ(REC_DISK_GetStatus(), REC_DISK_STATUS_BAD);
    g_progress.clear();
    ASSERT_EQ(REC_DISK_Format(), 0);
    ASSERT_TRUE(WaitFor([] {
        int p = REC_DISK_GetFormatPercent();
        return p < 0 || (p == 100 && REC_DISK_GetStatus() == REC_DISK_STATUS_READY);
    }));
    EXPECT_EQ(REC_DISK_GetFormatPercent(), 100);
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        EXPECT_EQ(g_progress,
                  (std::vector<int>{0, 5, 20, 30, 35, 40, 50, 55, 60, 65, 70, 55, 60, 80, 90, 100}));
    }
    auto s = Statuses();
    EXPECT_EQ(std::vector<int>(s.end() - 3, s.end()), (std::vector<int>{2, 3, 5}));
    int status = -1;
    Shell("/usr/sbin/fsck.fat -n " + Img() + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Shell("/usr/sbin/fatlabel " + Img() + " 2>/dev/null"), "record\n");
    EXPECT_TRUE(Contains(BoardCalls(), "mount /dev/mmcblk0p1 /record/sd00 vfat"));
}

// Space check with the figures fixed: 4,096,000-byte items are 1 % of the
// capacity each.
TEST_F(DiskTest, SpaceCheckDeletesOldestItems) {
    const uint64_t kCapacity = 409600000, kItem = kCapacity / 100;
    struct Case {
        const char *name;
        uint64_t freeBytes;
        size_t items[REC_LIST_NUM];
        size_t left[REC_LIST_NUM];
        std::vector<std::string> calls;  // the first pass of the check
    };
    const std::vector<std::string> eleven(11, "delold 0 2");
    const Case cases[] = {
        {"video at 90 %", 8ULL << 30, {90, 10, 1}, {68, 10, 1}, eleven},
        {"video at 70 %", 8ULL << 30, {70, 19, 4}, {68, 19, 4}, {"delold 0 2"}},
        {"event at 25 %", 8ULL << 30, {10, 25, 0}, {10, 19, 0}, {"delold 1 2", "delold 1 2", "delold 1 2"}},
        {"free below 4 GiB",
         1ULL << 30,
         {5, 3, 4},
         {0, 0, 0},
         {"delold 0 2", "delold 0 2", "delold 0 2", "delold 0 2", "delold 1 2", "delold 1 2", "delold 1 2",
          "delold 2 2", "delold 2 2", "delold 2 2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NewRoot();
        MakeCard("8G", "/usr/sbin/mkfs.fat -F 32");
        std::string error;
        ASSERT_TRUE(
            sdcardsim::Set(static_cast<long long>(kCapacity), static_cast<long long>(c.freeBytes), &error));
        for (uint32_t l = 0; l < REC_LIST_NUM; ++l)
            recfake::SetItems(l, c.items[l], kItem);
        Insert();
        recfake::ClearCalls();
        ASSERT_EQ(REC_DISK_Init("mmcblk0"), 0);
        ASSERT_EQ(REC_DISK_GetTotalSize(), kCapacity);
        ASSERT_TRUE(WaitFor([&] { return recfake::Calls().size() >= c.calls.size(); }));
        // Let a check that deletes too much show itself.
        usleep(300000);
        REC_DISK_Deinit();
        auto calls = recfake::Calls();
        ASSERT_GE(calls.size(), c.calls.size());
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<long>(c.calls.size())),
                  c.calls);
        for (uint32_t l = 0; l < REC_LIST_NUM; ++l)
            EXPECT_EQ(recfake::ItemCount(l), c.left[l]) << l;
    }
}

TEST(DiskParseTest, PartitionLines) {
    struct Case {
        const char *line;
        int result;
        const char *name;
        unsigned blocks;
    };
    const Case cases[] = {
        {" 179        1    7761920 mmcblk0p1\n", 0, "mmcblk0p1", 7761920},
        {"major minor  #blocks  name\n", -1, "", 0},
        {"\n", -1, "", 0},
        {" 179 1 100\n", -1, "", 0},
        {" 179 1 100 abcdefghijklmnopqrstuvwxyz01234\n", 0, "abcdefghijklmnopqrstuvwxyz01234", 100},
        {" 179 1 100 abcdefghijklmnopqrstuvwxyz012345\n", -1, "", 0},  // longer than the field
        {" 179 1 100 mmcblk0p1", 0, "mmcblk0p1", 100},                 // cut at the line limit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        REC_DISK_PART_LINE_S p{};
        ASSERT_EQ(REC_DISK_ParsePartitionLine(c.line, &p), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(p.szName, c.name);
            EXPECT_EQ(p.u32Blocks, c.blocks);
        }
    }
}

TEST(DiskParseTest, MountLines) {
    const std::string longField(64, 'd');
    REC_DISK_MOUNT_LINE_S m{};
    ASSERT_EQ(REC_DISK_ParseMountLine("/dev/mmcblk0p1 /record/sd00 vfat rw 0 0\n", &m), 0);
    EXPECT_STREQ(m.szDevice, "/dev/mmcblk0p1");
    EXPECT_STREQ(m.szDir, "/record/sd00");
    EXPECT_STREQ(m.szType, "vfat");
    for (const std::string &line :
         {"/dev/" + longField + " /record/sd00 vfat rw 0 0\n",
          "/dev/mmcblk0p1 /" + longField + " vfat rw 0 0\n", std::string("/dev/x /y\n"), std::string("")}) {
        EXPECT_EQ(REC_DISK_ParseMountLine(line.c_str(), &m), -1) << line;
    }
}

TEST(DiskParseTest, FileSystemAndHotplugClassification) {
    uint8_t sector[256] = {};
    EXPECT_EQ(REC_DISK_DetectFs(sector, sizeof sector), nullptr);
    memcpy(sector + 82, "FAT32", 5);
    EXPECT_STREQ(REC_DISK_DetectFs(sector, sizeof sector), "vfat");
    EXPECT_EQ(REC_DISK_DetectFs(sector, 86), nullptr);  // cut inside the name
    memset(sector, 0, sizeof sector);
    memcpy(sector + 3, "EXFAT", 5);
    EXPECT_STREQ(REC_DISK_DetectFs(sector, sizeof sector), "exfat");

    const std::string add = sdcardsim::kAddEvent, remove = sdcardsim::kRemoveEvent;
    EXPECT_EQ(REC_DISK_ClassifyHotplug(add.data(), add.size(), 0), REC_DISK_HOTPLUG_ADD);
    EXPECT_EQ(REC_DISK_ClassifyHotplug(remove.data(), remove.size(), 0), REC_DISK_HOTPLUG_REMOVE);
    EXPECT_EQ(REC_DISK_ClassifyHotplug(add.data(), add.size(), 77), REC_DISK_HOTPLUG_FOREIGN);
    EXPECT_EQ(REC_DISK_ClassifyHotplug("add@/devices/usb1", 17, 0), REC_DISK_HOTPLUG_NONE);
    EXPECT_EQ(REC_DISK_ClassifyHotplug("change@/mmc0", 12, 0), REC_DISK_HOTPLUG_NONE);
    // "mmc0" past the message's length does not count.
    EXPECT_EQ(REC_DISK_ClassifyHotplug("add@/x/mmc0", 8, 0), REC_DISK_HOTPLUG_NONE);
}

TEST(DiskLogTest, ThresholdTagsAndCutFunctionName) {
    recfake::LogCapture log;
    REC_LOG_SetLevel(REC_LOG_LEVEL_WRN);
    REC_LOG_Print(REC_LOG_LEVEL_DBG, "Func", 1, "hidden\n");
    REC_LOG_Print(REC_LOG_LEVEL_PRI, "Func", 1, "hidden too\n");
    REC_LOG_Print(REC_LOG_LEVEL_WRN, "AVeryLongFunctionNameIndeed", 12, "shown %d\n", 7);
    REC_LOG_SetLevel(REC_LOG_LEVEL_DBG);
    REC_LOG_Print(REC_LOG_LEVEL_DBG, "Func", 3, "%s\n", std::string(2000, 'z').c_str());
    std::string text = log.Text();
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(^\x1b\[1;33m\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )"
                         R"(\[RECORD_WRN\]\[AVeryLongFunctionNa  0012\]: shown 7\n\x1b\[m)")))
        << text;
    // The message is cut to its 936-byte buffer.
    EXPECT_NE(text.find("[RECORD_DBG][Func                 0003]: " + std::string(935, 'z') + "\x1b[m"),
              std::string::npos);
}

}  // namespace
