// The FAT32 formatter against Debian's fsck.fat, on sparse image files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "rec_mkfat32.h"
#include "test_support.h"

namespace {

using ipctest::Shell;

// The 64-bit type matters: sizes up to 3 TiB are built from these and would overflow 32 bits.
constexpr uint64_t kMiB = 1ULL << 20, kGiB = 1ULL << 30;

// The layout recomputed from the card size alone (512-byte sectors, 32
// reserved, two FATs, 64 KiB clusters).
struct Layout {
    // Sizes are in 512-byte sectors, except that dataClusters and rootClusters count 64 KiB
    // clusters and files counts files.
    uint64_t totalSectors, fatLength, firstDataSector, dataClusters, files, rootClusters;
};

// Every division rounds down, so the order of the steps matters. For 32 GiB the results are
// 67108864 sectors, a FAT of 4096, first data sector 8224, 524223 data clusters, 16365 files and 8
// root clusters.
Layout Expected(uint64_t bytes) {
    Layout l{};
    // The size is cut to whole 512 KiB blocks of 1024 sectors: 100 MiB gives 200 blocks, or 204800
    // sectors.
    l.totalSectors = ((bytes + 1) >> 19) * 1024;
    // A cluster is charged 65536 bytes of data plus 4 bytes for its entry in one FAT.
    uint64_t clusters = (l.totalSectors - 32) * 512 / (65536 + 4);
    l.fatLength = (clusters * 4 + 513) / 512;
    l.firstDataSector = 32 + 2 * l.fatLength;
    l.dataClusters = (l.totalSectors - l.firstDataSector) / 128;
    uint64_t avail = l.totalSectors - 2 * l.fatLength;
    // One thousandth of the space and the 32 reserved sectors are set aside, and the rest is split
    // into files of 4096 sectors, or 2 MiB.
    l.files = (avail - (avail - 32) / 1000 - 32) / 4096;
    // A directory entry takes 32 bytes and the sum is rounded up to clusters: 16365 files need
    // 523680 bytes, so 8 clusters.
    l.rootClusters = (l.files * 32 + 65535) / 65536;
    return l;
}

// O_TRUNC matters when a test reuses the path: old contents are dropped, and ftruncate then
// extends the file with zeros without taking disk space.
bool MakeImage(const std::string &path, uint64_t bytes) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Little-endian 32-bit words of the image at the given offsets, read by
// python3 so that the check does not share our reader.
std::vector<uint64_t> Words(const std::string &img, const std::vector<uint64_t> &offsets) {
    // The script prints one decimal number per offset, so results keep the order of the offsets.
    // If python fails the vector comes back short, which is why callers assert its size before
    // indexing.
    std::string cmd =
        "/usr/bin/python3 -c 'import sys,struct\n"
        "f=open(sys.argv[1],\"rb\")\n"
        "for o in sys.argv[2:]:\n"
        "    f.seek(int(o)); print(struct.unpack(\"<I\", f.read(4))[0])' " +
        img;
    for (uint64_t o : offsets)
        cmd += " " + std::to_string(o);
    std::vector<uint64_t> out;
    for (const auto &line : ipctest::SplitLines(Shell(cmd)))
        out.push_back(std::stoull(line));
    return out;
}

// With -n the image is not modified, and -v prints the layout figures that the size test parses.
std::string Fsck(const std::string &img, int *status) {
    return Shell("/usr/sbin/fsck.fat -n -v " + img + " 2>&1", status);
}

// A global, because the progress hook is a plain function pointer and cannot carry the fixture
// with it.
std::vector<int> g_progress;
void RecordProgress(int p) {
    g_progress.push_back(p);
}

class MkFat32Test : public ::testing::Test {
protected:
    void SetUp() override {
        img_ = root_.path() + "/card.img";
        // Value initialisation leaves the other hooks zero, so a test starts with progress
        // recording alone.
        MKFAT32_TEST_HOOKS_S hooks{};
        hooks.pfnProgress = RecordProgress;
        MkFat32_SetTestHooks(&hooks);
        g_progress.clear();
    }
    void TearDown() override { MkFat32_SetTestHooks(nullptr); }
    // Replaces the hooks for one test. The progress recorder is filled in again here, so a test
    // sets just the field it is about.
    void Hooks(MKFAT32_TEST_HOOKS_S hooks) {
        hooks.pfnProgress = RecordProgress;
        MkFat32_SetTestHooks(&hooks);
    }
    ipctest::TempRoot root_;
    std::string img_;
};

TEST_F(MkFat32Test, SizesPassFsckWithTheComputedLayout) {
    // The first two sizes stay below 65525 clusters (100 MiB has 1599), and the sizes from 8 GiB
    // up lie above it.
    for (uint64_t bytes : {100 * kMiB, 1 * kGiB, 8 * kGiB, 32 * kGiB, 64 * kGiB, 128 * kGiB}) {
        SCOPED_TRACE(bytes);
        ASSERT_TRUE(MakeImage(img_, bytes));
        ASSERT_EQ(MkFat32_DoCheck(img_.c_str(), 0), 0);
        int status = -1;
        std::string out = Fsck(img_, &status);
        EXPECT_EQ(status, 0) << out;
        Layout l = Expected(bytes);
        EXPECT_EQ(ipctest::MatchNumber(out, R"((\d+) bytes per cluster)"), 65536u);
        EXPECT_EQ(ipctest::MatchNumber(out, R"((\d+) reserved sectors)"), 32u);
        EXPECT_EQ(ipctest::MatchNumber(out, R"(bytes per FAT \(= (\d+) sectors\))"), l.fatLength);
        EXPECT_EQ(ipctest::MatchNumber(out, R"(Data area starts at byte \d+ \(sector (\d+)\))"),
                  l.firstDataSector);
        EXPECT_EQ(ipctest::MatchNumber(out, R"((\d+) data clusters)"), l.dataClusters);
        EXPECT_EQ(ipctest::MatchNumber(out, R"((\d+) sectors total)"), l.totalSectors);
        EXPECT_EQ(ipctest::MatchNumber(out, R"(Root directory start at cluster (\d+))"), 2u);
        // No remark after the boot sector: only the checks and the summary.
        std::string tail = out.substr(out.find("sectors total"));
        EXPECT_EQ(ipctest::SplitLines(tail).size(), 4u) << tail;
        // One file and only the root directory's clusters in use: a fresh card must hold no other
        // allocation.
        EXPECT_NE(tail.find("1 files, " + std::to_string(l.rootClusters) + "/"), std::string::npos) << tail;
        // Below 65525 clusters fsck.fat warns about the type, nothing else.
        if (l.dataClusters >= 65525) {
            EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        }
        EXPECT_EQ(Shell("/usr/sbin/fatlabel " + img_ + " 2>/dev/null"), "record\n");
    }
}

TEST_F(MkFat32Test, ThirtyTwoGiBLayoutOnDisk) {
    ASSERT_TRUE(MakeImage(img_, 32 * kGiB));
    ipctest::StdoutCapture cap;
    ASSERT_EQ(MkFat32_DoCheck(img_.c_str(), 0), 0);
    std::string printed = cap.Take();
    EXPECT_NE(printed.find("count block 65536\n"), std::string::npos);
    EXPECT_NE(
        printed.find("total sec 67108864 part file num 16365 rootdir clust 8 index clust 0 file clust 32 "
                     "fat length 4096 cluster size 128\n"),
        std::string::npos)
        << printed;
    // Worked out by hand for 32 GiB, without Expected: the FATs start at sectors 32 and 4128, and
    // the root directory at 32 + 2 * 4096 = 8224.
    const uint64_t fat1 = 32 * 512, fat2 = fat1 + 4096 * 512, root = 8224ULL * 512;
    // The total sector count in the boot sector, the free count and next-free hint in FSInfo, then
    // the size and attribute byte of the first root entry. The FAT words follow from index 5.
    std::vector<uint64_t> offs = {32, 488 + 512, 492 + 512, root + 28, root + 11};
    for (uint64_t fat : {fat1, fat2}) {
        for (uint64_t c = 0; c <= 10; ++c)
            offs.push_back(fat + c * 4);
    }
    auto w = Words(img_, offs);
    ASSERT_EQ(w.size(), offs.size());
    EXPECT_EQ(w[0], 67108864u);
    EXPECT_EQ(w[1], 524215u);  // data clusters less the root directory's
    EXPECT_EQ(w[2], 2u);
    EXPECT_EQ(w[3], 0u);            // the label's size
    EXPECT_EQ(w[4] & 0xFF, 0x08u);  // its attribute
    // Each FAT contributes 11 words, for clusters 0 to 10, and both copies must agree.
    for (size_t f = 0; f < 2; ++f) {
        const uint64_t *e = &w[5 + f * 11];
        EXPECT_EQ(e[0], 0x0FFFFFF8u);
        EXPECT_EQ(e[1], 0x0FFFFFFFu);
        // The root directory's 8 clusters form a chain from 2 to 9: cluster 8 points to 9, 9 ends
        // the chain and 10 is free.
        for (uint64_t c = 2; c < 9; ++c)
            EXPECT_EQ(e[c], c + 1);
        EXPECT_EQ(e[9], 0x0FFFFFFFu);
        EXPECT_EQ(e[10], 0u);
    }
    // The copies of boot sector and FSInfo at sectors 6 and 7.
    EXPECT_EQ(Shell("cmp -n 1024 -i 0:3072 " + img_ + " " + img_ + " && echo same"), "same\n");
    // Fixed FAT32 boot sector fields: the type string at 82, the space-padded 11-byte label at 71
    // and the signature at 510.
    EXPECT_EQ(Shell("dd if=" + img_ + " bs=1 skip=82 count=8 2>/dev/null"), "FAT32   ");
    EXPECT_EQ(Shell("dd if=" + img_ + " bs=1 skip=" + std::to_string(root) + " count=11 2>/dev/null"),
              "record     ");
    EXPECT_EQ(Shell("dd if=" + img_ + " bs=1 skip=71 count=11 2>/dev/null"), "record     ");
    EXPECT_EQ(Shell("dd if=" + img_ + " bs=1 skip=510 count=2 2>/dev/null | od -An -tx1"), " 55 aa\n");
}

TEST_F(MkFat32Test, ProgressRunsInOrder) {
    ASSERT_TRUE(MakeImage(img_, 8 * kGiB));
    ASSERT_EQ(MkFat32_DoCheck(img_.c_str(), 0), 0);
    // The values are not monotonic: after 70 they fall back to 55 before ending at 80. The exact
    // sequence is compared, so added or reordered steps show up here.
    EXPECT_EQ(g_progress, (std::vector<int>{35, 40, 50, 55, 60, 65, 70, 55, 60, 80}));
    EXPECT_EQ(MkFat32_GetProgress(), 80);
}

TEST_F(MkFat32Test, ToolPrintsProgressAndResult) {
    ASSERT_TRUE(MakeImage(img_, 8 * kGiB));
    std::string tool = ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool";
    int status = -1;
    // The grep keeps other messages of the formatter out of the comparison.
    std::string out = Shell(tool + " mkfat32 " + img_ + " | grep -E '^(progress|result) '", &status);
    EXPECT_EQ(out,
              "progress 35\nprogress 40\nprogress 50\nprogress 55\nprogress 60\nprogress 65\nprogress 70\n"
              "progress 55\nprogress 60\nprogress 80\nresult 0\n");
}

// Each failure prints its message, leaves the device untouched and reports -1.
TEST_F(MkFat32Test, FailuresWriteNothing) {
    // Fills the first eight sectors, which include the boot sector and FSInfo, so a write there
    // before the refusal would show.
    const std::string marker(4096, 'x');
    struct Case {
        const char *name;
        // Zero means that no image is created and the marker check is skipped.
        uint64_t bytes;
        // Sets up the case and returns the path to format. The lambdas capture nothing, which lets
        // them convert to this function pointer.
        std::string (*prepare)(const ipctest::TempRoot &root, const std::string &img);
        const char *message;
    };
    const Case cases[] = {
        {"missing", 0, [](const ipctest::TempRoot &, const std::string &img) { return img + ".none"; },
         ".none: No such file or directory"},
        {"directory", 0,
         [](const ipctest::TempRoot &, const std::string &img) {
             ipctest::MakeDirs(img + ".d");
             return img + ".d";
         },
         ".d: Is a directory"},
        {"too small", 16 * kMiB, [](const ipctest::TempRoot &, const std::string &img) { return img; },
         "Too few blocks for viable file system\n"},
        {"in mtab", 8 * kGiB,
         [](const ipctest::TempRoot &root, const std::string &img) {
             ipctest::WriteFile(root("/etc/mtab"), img + " /record/sd00 vfat rw 0 0\n");
             return img;
         },
         "card.img contains a mounted file system\n"},
        {"in mtab by board name", 8 * kGiB,
         [](const ipctest::TempRoot &root, const std::string &img) {
             ipctest::MakeDirs(root("/dev"));
             // The mount table names the board's device while the formatter is given the image
             // path. The link ties the two together, so a plain comparison of names would miss the
             // mount.
             symlink(img.c_str(), root("/dev/mmcblk0p1").c_str());
             ipctest::WriteFile(root("/etc/mtab"), "/dev/mmcblk0p1 /record/sd00 vfat rw 0 0\n");
             return img;
         },
         "contains a mounted file system\n"},
        {"too large", 3 * 1024 * kGiB, [](const ipctest::TempRoot &, const std::string &img) { return img; },
         "File system too large for FAT32\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ipctest::MakeDirs(root_("/etc"));
        // The cases share one root, so a mount entry or device link left by an earlier case would
        // make a later one fail for the wrong reason.
        unlink(root_("/etc/mtab").c_str());
        unlink(root_("/dev/mmcblk0p1").c_str());
        if (c.bytes) {
            // The two extremes are 16 MiB, just 32 blocks, and 3 TiB, whose 6442450944 sectors do
            // not fit a 32-bit count.
            ASSERT_TRUE(MakeImage(img_, c.bytes));
            int fd = open(img_.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), 0), static_cast<ssize_t>(marker.size()));
            close(fd);
        }
        std::string path = c.prepare(root_, img_);
        // Cleared per case, so that the last value checked below belongs to this run.
        g_progress.clear();
        ipctest::StdoutCapture cap;
        EXPECT_EQ(MkFat32_DoCheck(path.c_str(), 0), -1);
        std::string out = cap.Take();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(MkFat32_GetProgress(), -1);
        ASSERT_FALSE(g_progress.empty());
        EXPECT_EQ(g_progress.back(), -1);
        if (c.bytes) {
            char head[4096];
            int fd = open(img_.c_str(), O_RDONLY);
            ASSERT_EQ(pread(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
            close(fd);
            EXPECT_EQ(std::string(head, sizeof head), marker);
        }
    }
}

// A file the formatter may read but not write (as a user without rights).
TEST_F(MkFat32Test, ReadOnlyFileIsRefused) {
    // A directory of its own with open permissions, since the tool may run as another user who
    // must be able to reach the image.
    std::string dir = "/tmp/mkfat32-ro-" + std::to_string(getpid());
    ipctest::MakeDirs(dir);
    chmod(dir.c_str(), 0755);
    std::string img = dir + "/card.img";
    ASSERT_TRUE(MakeImage(img, 8 * kGiB));
    chmod(img.c_str(), 0444);
    std::string tool = ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool";
    // Root ignores file modes, so the tool is started under an unprivileged id. That is also why
    // this test runs the tool and does not call the formatter in-process.
    std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string out = Shell(as + tool + " mkfat32 " + img);
    // Removed before the checks, so a failed expectation leaves nothing behind.
    Shell("rm -rf " + dir);
    EXPECT_NE(out.find("unable to open " + img + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("progress -1\nresult -1\n"), std::string::npos) << out;
}

TEST_F(MkFat32Test, SetClusterSizeThatCannotHoldTheClusters) {
    // 1 TiB in 512-byte clusters would need about 2^31 of them, far beyond the 28-bit cluster
    // numbers of FAT32.
    ASSERT_TRUE(MakeImage(img_, 1024 * kGiB));
    MKFAT32_TEST_HOOKS_S hooks{};
    hooks.u32SectorsPerCluster = 1;
    Hooks(hooks);
    ipctest::StdoutCapture cap;
    EXPECT_EQ(MkFat32_DoCheck(img_.c_str(), 0), -1);
    EXPECT_NE(cap.Take().find("Too many clusters for file system - try more sectors per cluster\n"),
              std::string::npos);
    EXPECT_EQ(MkFat32_GetProgress(), -1);
}

// A device whose end seek says nothing is sized by reading single bytes.
TEST_F(MkFat32Test, SizeByReadingMatchesSeek) {
    // The extra 1000 bytes put the end off a block boundary. They do not fill another 512 KiB
    // block, so the count stays 200.
    ASSERT_TRUE(MakeImage(img_, 100 * kMiB + 1000));
    MKFAT32_TEST_HOOKS_S hooks{};
    hooks.bNoSeekSize = 1;
    Hooks(hooks);
    ipctest::StdoutCapture cap;
    ASSERT_EQ(MkFat32_DoCheck(img_.c_str(), 0), 0);
    EXPECT_NE(cap.Take().find("count block 200\n"), std::string::npos);
    int status = -1;
    std::string out = Fsck(img_, &status);
    EXPECT_EQ(status, 0) << out;
}

// Entries from cluster 131,072 on belong to the second FAT window.
TEST_F(MkFat32Test, RootChainPastTheFirstWindow) {
    ASSERT_TRUE(MakeImage(img_, 16 * kGiB));
    MKFAT32_TEST_HOOKS_S hooks{};
    // A window covers 131072 four-byte entries, or 512 KiB of FAT. This chain is long enough to
    // cross into the second by ten entries.
    hooks.u32RootChainClusters = 131080;  // clusters 2 .. 131081
    Hooks(hooks);
    ASSERT_EQ(MkFat32_DoCheck(img_.c_str(), 0), 0);
    const uint64_t fatLength = Expected(16 * kGiB).fatLength;
    std::vector<uint64_t> clusters = {2, 131070, 131071, 131072, 131073, 131080, 131081, 131082};
    std::vector<uint64_t> offs;
    // Zero selects the first FAT and fatLength the second, which directly follows it.
    for (uint64_t fat : {uint64_t{0}, fatLength}) {
        for (uint64_t c : clusters)
            offs.push_back((32 + fat) * 512 + c * 4);
    }
    auto w = Words(img_, offs);
    ASSERT_EQ(w.size(), offs.size());
    for (size_t f = 0; f < 2; ++f) {
        // The first six sampled clusters point to their successor, including 131071 to 131072
        // across the window edge. The last two samples are the chain's end and the free cluster
        // after it.
        for (size_t i = 0; i + 2 < clusters.size(); ++i)
            EXPECT_EQ(w[f * clusters.size() + i], clusters[i] + 1) << clusters[i];
        EXPECT_EQ(w[f * clusters.size() + 6], 0x0FFFFFFFu);
        EXPECT_EQ(w[f * clusters.size() + 7], 0u);
    }
}

// Bad-block pass: the clusters of an unreadable 512 KiB block are marked bad
// and left out of the free count; fsck.fat accepts the result.
off_t g_badOffset = -1;
// Fails only a read that starts exactly at the bad offset, so the test relies on the pass reading
// a block from its first byte.
ssize_t FailingRead(int fd, void *buf, size_t len, off_t off) {
    if (off == g_badOffset)
        return -1;
    return pread(fd, buf, len, off);
}

TEST_F(MkFat32Test, BadBlockPassMarksUnreadableClusters) {
    ASSERT_TRUE(MakeImage(img_, 100 * kMiB));
    Layout l = Expected(100 * kMiB);
    // Four blocks of 8 clusters precede the bad one and cluster numbers start at 2, so it begins
    // at 2 + 4 * 8 = 34.
    g_badOffset = static_cast<off_t>(l.firstDataSector * 512 + 4 * 0x80000);  // clusters 34 .. 41
    MKFAT32_TEST_HOOKS_S hooks{};
    hooks.pfnRead = FailingRead;
    Hooks(hooks);
    ASSERT_EQ(MkFat32_DoCheck(img_.c_str(), 1), 0);
    // Samples both ends of the bad range and the neighbours 33 and 42, then cluster 38 in the
    // second FAT and the FSInfo free count.
    auto w = Words(img_, {32 * 512 + 33 * 4, 32 * 512 + 34 * 4, 32 * 512 + 41 * 4, 32 * 512 + 42 * 4,
                          (32 + l.fatLength) * 512 + 38 * 4, 512 + 488});
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0], 0u);  // cluster 33
    EXPECT_EQ(w[1], 0x0FFFFFF7u);
    EXPECT_EQ(w[2], 0x0FFFFFF7u);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[4], 0x0FFFFFF7u);
    // For 100 MiB this is 1599 - 1 - 8 = 1590.
    EXPECT_EQ(w[5], l.dataClusters - l.rootClusters - 8);
    int status = -1;
    std::string out = Fsck(img_, &status);
    EXPECT_EQ(status, 0) << out;
}

}  // namespace
