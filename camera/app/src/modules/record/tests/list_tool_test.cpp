// rec-tool card, query and days on a simulated card (mkfs.fat image inserted
// with sdcard-sim), with an index written by Python from the file layout.
#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace {

using ipctest::Shell;

// The name rec-tool resolves to the record module's build directory, and other names, such as
// sdcard-sim, resolve to platform/board.
std::string Tool(const std::string &name) {
    return ipctest::BinaryDir() +
           (name == "rec-tool" ? "/camera/app/src/modules/record/" : "/platform/board/") + name;
}

std::string Plain(const std::string &text) {
    return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

// Lines of the tool's own output (the log lines carry a time stamp).
std::vector<std::string> Own(const std::string &text) {
    // Colour codes go first, since an escape sequence at the start of a log line would hide its
    // '[' from the filter. The empty check must come before l[0].
    std::vector<std::string> out;
    for (const std::string &l : ipctest::SplitLines(Plain(text)))
        if (!l.empty() && l[0] != '[' && l.compare(0, 4, "===>") != 0 && l != "continue")
            out.push_back(l);
    return out;
}

// Fixture with a blank 8 GiB FAT32 image already inserted. A failed ASSERT in SetUp makes gtest
// skip the test body.
class ListTool : public ::testing::Test {
protected:
    void SetUp() override {
        img_ = root_.path() + "/card.img";
        int status = -1;
        Shell("truncate -s 8G " + img_ + " && /usr/sbin/mkfs.fat -F 32 " + img_ + " >/dev/null", &status);
        ASSERT_EQ(status, 0);
        // The card's files live beside the image in card.img.files, not inside it, so tests can
        // read and replace an index directly.
        for (const char *d : {"video", "event", "photo"})
            ipctest::MakeDirs(img_ + ".files/" + d);
        Shell(Tool("sdcard-sim") + " insert " + img_, &status);
        ASSERT_EQ(status, 0);
    }
    std::string Run(const std::string &args, int *status) { return Shell(Tool("rec-tool") + " " + args, status); }
    ipctest::TempRoot root_;
    std::string img_;
};

TEST_F(ListTool, FreshCard) {
    int status = -1;
    std::string out = Run("card --seconds 2", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(Plain(out).find("lists ready video:0 event:0 photo:0\n"), std::string::npos) << out;
    for (const char *d : {"video", "event", "photo"}) {
        std::string idx = ipctest::ReadFile(img_ + ".files/" + d + "/INDEX.dat");
        // 2097152 bytes is 2 MiB. The check is fatal because back() on an empty string is
        // undefined.
        ASSERT_EQ(idx.size(), 2097152u) << d;
        EXPECT_EQ(idx.back(), 'y');
        // The stop saved the magic and zero counts.
        EXPECT_EQ(idx.substr(0, 24), std::string("xvc\0", 4) + std::string(20, '\0'));
    }
}

TEST_F(ListTool, QueryAndDays) {
    const long begin = 1735689600;  // a day's start
    int status = -1;
    Shell("/usr/bin/python3 " + ipctest::SourceDir() + "/camera/app/src/modules/record/tests/make_index.py " + img_ +
              ".files/video 25 " + std::to_string(begin),
          &status);
    ASSERT_EQ(status, 0);
    // Two whole days, because the last of the 25 records starts on the second one.
    const std::string range = "--list 0 --chn 0 --begin " + std::to_string(begin) + " --end " +
                              std::to_string(begin + 2 * 86400);
    std::vector<std::string> lines = Own(Run("query " + range + " --count 25", &status));
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 21u);
    // A reply holds at most 20 records here although 25 were asked for. Newest come first, so 24
    // down to 5 are listed and 4 is where the next page starts.
    EXPECT_EQ(lines[0], "total 25 count 20 next 4");
    EXPECT_EQ(lines[1], "20250101-000024-00-00-24.mp4 " + std::to_string(begin + 86400 + 60 * 24) + " 60 1024 0 0");
    lines = Own(Run("query " + range + " --count 25 --pos 4", &status));
    // Passing that position back yields records 4 to 0: one header and five lines, with total 0 on
    // this later page.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "total 0 count 5 next 0");
    EXPECT_EQ(lines[5].substr(0, 28), "20250101-000000-00-00-0.mp4 ");
    lines = Own(Run("query " + range + " --count 3 --oldest", &status));
    ASSERT_EQ(lines.size(), 4u);
    // Oldest first counts upwards: records 0, 1 and 2 are listed and the next position is 3.
    EXPECT_EQ(lines[0], "total 25 count 3 next 3");
    EXPECT_EQ(lines[1].substr(0, 28), "20250101-000000-00-00-0.mp4 ");

    lines = Own(Run("days --list 0 --chn 0 --begin " + std::to_string(begin), &status));
    EXPECT_EQ(status, 0);
    // The map is 32 characters wide with one per day. Record 24 starts at begin + 87840 seconds,
    // which sets the second.
    EXPECT_EQ(lines, std::vector<std::string>{"11" + std::string(30, '0')});
    std::string out = Run("days --list 0 --chn 0 --days 32 --begin " + std::to_string(begin), &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("rec inq time error\n"), std::string::npos) << out;
}

TEST_F(ListTool, NotReady) {
    // Five bytes in place of the 2 MiB index. The query must fail outright and not answer with an
    // empty list.
    ipctest::WriteFile(img_ + ".files/video/INDEX.dat", "short");
    int status = -1;
    std::string out = Run("query --list 0 --chn 0 --begin 0 --end 10", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("lists not ready\n"), std::string::npos);
}

}  // namespace
