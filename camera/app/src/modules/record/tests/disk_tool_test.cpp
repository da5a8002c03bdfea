// rec-tool card and sdcard-sim as a user runs them: the format of a card made
// by mkfs.fat, with the progress and status lines the tool prints.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace {

using ipctest::Shell;

std::string Tool(const std::string &name) {
    return ipctest::BinaryDir() +
           (name == "rec-tool" ? "/camera/app/src/modules/record/" : "/platform/board/") + name;
}

std::vector<std::string> Matching(const std::string &text, const std::string &pattern) {
    std::vector<std::string> out;
    std::regex re(pattern);
    // The log's colour resets end up at the start of the next line.
    std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
    for (const auto &line : ipctest::SplitLines(plain)) {
        if (std::regex_match(line, re))
            out.push_back(line);
    }
    return out;
}

TEST(DiskToolTest, FormatOfAReadyCard) {
    ipctest::TempRoot root;
    std::string img = root.path() + "/card.img";
    int status = -1;
    Shell("truncate -s 8G " + img + " && /usr/sbin/mkfs.fat -F 32 " + img + " >/dev/null", &status);
    ASSERT_EQ(status, 0);
    ipctest::MakeDirs(img + ".files/video");
    ASSERT_TRUE(ipctest::WriteFile(img + ".files/video/old.mp4", "old recording"));
    Shell(Tool("sdcard-sim") + " insert " + img, &status);
    ASSERT_EQ(status, 0);

    std::string out = Shell(Tool("rec-tool") + " card --format", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> progress;
    for (int p : {0, 5, 20, 30, 35, 40, 50, 55, 60, 65, 70, 55, 60, 80, 90, 100})
        progress.push_back("progress " + std::to_string(p));
    EXPECT_EQ(Matching(out, "progress -?\\d+"), progress) << out;
    EXPECT_EQ(Matching(out, "status \\d"),
              (std::vector<std::string>{"status 5", "status 2", "status 3", "status 5"}));
    auto mounts = Matching(out, "mount /record/sd00 total \\d+ free \\d+");
    ASSERT_EQ(mounts.size(), 2u) << out;

    Shell("/usr/sbin/fsck.fat -n " + img + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Shell("/usr/sbin/fatlabel " + img + " 2>/dev/null"), "record\n");
    // Mounted empty: only the record folders, made again (the lists then put
    // a fresh index in each).
    EXPECT_EQ(Shell("cd " + img + ".files && find . ! -name INDEX.dat | sort"), ".\n./event\n./photo\n./video\n");
}

TEST(DiskToolTest, NoCard) {
    ipctest::TempRoot root;
    std::string out = Shell(Tool("rec-tool") + " card --seconds 0.2");
    EXPECT_EQ(Matching(out, "status \\d"), std::vector<std::string>{"status 0"});
    EXPECT_NE(out.find("no sd card"), std::string::npos);
}

}  // namespace
