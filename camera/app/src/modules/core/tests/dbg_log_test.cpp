/*
 * Checks the debug log's two outputs, the coloured line on stdout and the plain line in the log
 * file. PrintOne captures what a single Print sends to stdout, while file contents are read back
 * from the temporary root. Levels, file flags and the size limit are global to the log, so the
 * fixture puts them back around each test. The order of SetLevel and Init matters: when the file
 * flag is set before Init, the line that Init logs lands in the file too, and when it is set
 * afterwards the file starts with the test's own lines.
 */
#include "ipc_dbg_log.h"

#include "test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>

using ipctest::ReadFile;
using ipctest::StdoutCapture;
using ipctest::TempRoot;

namespace {

// Gives each test a private root for the log file and the same starting settings.
class DbgLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each module prints its four levels to stdout and writes nothing to the file.
        for (int m = 0; m < IPC_DBG_LOG_MODULE_BUTT; ++m) IPC_DBG_LOG_SetLevel(m, 0xF, 0);
        IPC_DBG_LOG_SetFileLimit(IPC_DBG_LOG_FILE_LIMIT);
    }
    void TearDown() override {
        // The log is closed while the root still exists, since root_ is destroyed after TearDown.
        // The settings are then restored for whichever test runs next.
        IPC_DBG_LOG_UnInit();
        SetUp();
    }
    std::string LogFile() const { return root_(IPC_DBG_LOG_FILE); }

    TempRoot root_;
};

std::string PrintOne(int module, unsigned level, const char *func, int line, const char *msg) {
    StdoutCapture cap;
    // The text goes through "%s", so a percent sign in msg is printed and not taken as a format.
    IPC_DBG_LOG_Print(module, level, func, line, "%s", msg);
    return cap.Take();
}

TEST_F(DbgLogTest, LevelsOutsideTheFourBitsPrintNothing) {
    // A level has to be exactly one of the four bits: 3 and 5 combine two of them, 0xF combines
    // four, 0 has none and 16 lies above them.
    for (unsigned level : {0u, 3u, 5u, 16u, 0xFu}) {
        EXPECT_EQ(PrintOne(IPC_DBG_LOG_MODULE_SYSTEM, level, "f", 1, "x\n"), "") << "level " << level;
    }
    EXPECT_EQ(PrintOne(IPC_DBG_LOG_MODULE_BUTT, IPC_DBG_LOG_LEVEL_ERROR, "f", 1, "x\n"), "");
    EXPECT_EQ(PrintOne(-1, IPC_DBG_LOG_LEVEL_ERROR, "f", 1, "x\n"), "");
}

// The module name is padded with underscores to eight characters before the level, as in
// RTSP____WRN. APP is the exception, with a single underscore.
TEST_F(DbgLogTest, LineFormatTagsAndColours) {
    struct Case {
        int module;
        unsigned level;
        const char *colour;
        const char *tag;
    } cases[] = {
        {IPC_DBG_LOG_MODULE_SYSTEM, IPC_DBG_LOG_LEVEL_ERROR, "\033[1;31m", "SYSTEM__ERR"},
        {IPC_DBG_LOG_MODULE_VIDEO, IPC_DBG_LOG_LEVEL_PRINT, "\033[0;32;32m", "VIDEO___PRI"},
        {IPC_DBG_LOG_MODULE_MBUFFER, IPC_DBG_LOG_LEVEL_DEBUG, "\033[m", "MBUFFER_DBG"},
        {IPC_DBG_LOG_MODULE_RTSP, IPC_DBG_LOG_LEVEL_WARN, "\033[1;33m", "RTSP____WRN"},
        {IPC_DBG_LOG_MODULE_CVA, IPC_DBG_LOG_LEVEL_ERROR, "\033[1;31m", "CVA_____ERR"},
        {IPC_DBG_LOG_MODULE_FBUFFER, IPC_DBG_LOG_LEVEL_PRINT, "\033[0;32;32m", "FBUFFER_PRI"},
        {IPC_DBG_LOG_MODULE_APP, IPC_DBG_LOG_LEVEL_WARN, "\033[1;33m", "APP_WRN"},
        {IPC_DBG_LOG_MODULE_ONVIF, IPC_DBG_LOG_LEVEL_DEBUG, "\033[m", "ONVIF___DBG"},
    };
    for (const auto &c : cases) {
        std::string out = PrintOne(c.module, c.level, "SomeFunction", 7, "hello 42\n");
        // The underscores stand for the time stamp and have its exact width of 22 characters with
        // the trailing space, so sizes can be compared before the real stamp is masked.
        std::string expect = std::string(c.colour) + "[____-__-__ __:__:__] [" + c.tag +
                             "][SomeFunction         0007]: hello 42\n\033[m";
        ASSERT_EQ(out.size(), expect.size()) << out;
        std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
        std::string masked = std::regex_replace(out, stamp, "[____-__-__ __:__:__] ");
        EXPECT_EQ(masked, expect);
    }
}

TEST_F(DbgLogTest, LongFunctionNameIsCutTo19) {
    // The function name takes at most 19 characters of a 21-wide column. The line number is padded
    // to four digits but not cut, so 12345 stays whole.
    std::string out = PrintOne(IPC_DBG_LOG_MODULE_APP, IPC_DBG_LOG_LEVEL_PRINT, "ABCDEFGHIJKLMNOPQRSTUVWXY", 12345,
                               "m\n");
    EXPECT_NE(out.find("[APP_PRI][ABCDEFGHIJKLMNOPQRS  12345]: m\n"), std::string::npos) << out;
}

TEST_F(DbgLogTest, LevelMaskFiltersBeforePrinting) {
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_AUDIO, IPC_DBG_LOG_LEVEL_ERROR, 0);
    EXPECT_EQ(PrintOne(IPC_DBG_LOG_MODULE_AUDIO, IPC_DBG_LOG_LEVEL_PRINT, "f", 1, "x\n"), "");
    EXPECT_NE(PrintOne(IPC_DBG_LOG_MODULE_AUDIO, IPC_DBG_LOG_LEVEL_ERROR, "f", 1, "x\n"), "");
    // Out-of-range ids are ignored rather than writing past the table.
    IPC_DBG_LOG_SetLevel(12, 0, 1);
    IPC_DBG_LOG_SetLevel(-1, 0, 1);
}

TEST_F(DbgLogTest, LongMessageIsCutAndLineStaysUnder1024) {
    // Set before Init on purpose: the init message then becomes the first of the two lines
    // expected in the file.
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_SYSTEM, 0xF, 1);
    ASSERT_EQ(IPC_DBG_LOG_Init(), 0);
    std::string big(3000, 'z');
    std::string out = PrintOne(IPC_DBG_LOG_MODULE_SYSTEM, IPC_DBG_LOG_LEVEL_PRINT, "f", 1, big.c_str());
    size_t zs = std::count(out.begin(), out.end(), 'z');
    // The stamp, the prefix and the kept text add up to 22 + 42 + 935 = 999 characters, colour
    // codes not counted.
    EXPECT_EQ(zs, 935u);
    IPC_DBG_LOG_UnInit();
    std::string file = ReadFile(LogFile());
    // The file holds the init line and this one, each a whole line of at most 1023.
    auto lines = ipctest::SplitLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("zzz"), std::string::npos);
    EXPECT_LE(lines[1].size(), 1023u);
}

TEST_F(DbgLogTest, DefaultsWriteNothingToTheFile) {
    ASSERT_EQ(IPC_DBG_LOG_Init(), 0);
    for (int m = 0; m < IPC_DBG_LOG_MODULE_BUTT; ++m) {
        PrintOne(m, IPC_DBG_LOG_LEVEL_ERROR, "f", 1, "err\n");
    }
    IPC_DBG_LOG_UnInit();
    struct stat st;
    // The file has to exist although it is empty: Init creates it even when no module writes to
    // it.
    ASSERT_EQ(stat(LogFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(DbgLogTest, ToFileKeepsErrorPrintWarningButNotDebug) {
    ASSERT_EQ(IPC_DBG_LOG_Init(), 0);
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_RTSP, 0xF, 1);
    PrintOne(IPC_DBG_LOG_MODULE_RTSP, IPC_DBG_LOG_LEVEL_ERROR, "f", 1, "one\n");
    PrintOne(IPC_DBG_LOG_MODULE_RTSP, IPC_DBG_LOG_LEVEL_PRINT, "f", 2, "two\n");
    PrintOne(IPC_DBG_LOG_MODULE_RTSP, IPC_DBG_LOG_LEVEL_DEBUG, "f", 3, "three\n");
    PrintOne(IPC_DBG_LOG_MODULE_RTSP, IPC_DBG_LOG_LEVEL_WARN, "f", 4, "four\n");
    PrintOne(IPC_DBG_LOG_MODULE_ONVIF, IPC_DBG_LOG_LEVEL_ERROR, "f", 5, "other module\n");
    IPC_DBG_LOG_UnInit();
    auto lines = ipctest::SplitLines(ReadFile(LogFile()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[RTSP____ERR][f                    0001]: one"), std::string::npos);
    EXPECT_NE(lines[1].find("[RTSP____PRI]"), std::string::npos);
    EXPECT_NE(lines[2].find("[RTSP____WRN]"), std::string::npos);
    // No colour codes in the file.
    EXPECT_EQ(lines[0].find('\033'), std::string::npos);
}

TEST_F(DbgLogTest, FileIsRewoundNotTruncatedPastTheLimit) {
    ASSERT_EQ(IPC_DBG_LOG_Init(), 0);
    // Set after Init, so the init message takes no bytes and the first line starts at offset 0.
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_SYSTEM, 0xF, 1);
    // Each line: 22 stamp + 42 prefix + message; four lines of 75 fill 300 exactly.
    const size_t kLine = 75, kShort = 66;
    IPC_DBG_LOG_SetFileLimit(4 * kLine);
    for (int i = 0; i < 4; ++i) PrintOne(IPC_DBG_LOG_MODULE_SYSTEM, IPC_DBG_LOG_LEVEL_PRINT, "f", i, "AAAAAAAAAA\n");
    // Read while the log is still open, so each line must have reached the file by the time Print
    // returns.
    std::string before = ReadFile(LogFile());
    ASSERT_EQ(before.size(), 4 * kLine) << "a line that ends exactly at the limit is still appended";
    // This line would end at 300 + 66, past the limit, so it is written at offset 0. It covers 66
    // of the first line's 75 bytes, whose last 9 stay behind it.
    PrintOne(IPC_DBG_LOG_MODULE_SYSTEM, IPC_DBG_LOG_LEVEL_PRINT, "f", 9, "B\n");
    IPC_DBG_LOG_UnInit();
    std::string after = ReadFile(LogFile());
    // The new line sits at offset 0; the older tail is still there.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_NE(after.substr(0, kShort).find("0009]: B\n"), std::string::npos) << after;
    EXPECT_EQ(after.substr(kShort), before.substr(kShort));
}

TEST_F(DbgLogTest, ExistingFileIsOverwrittenFromItsStart) {
    ASSERT_TRUE(ipctest::WriteFile(LogFile(), std::string(500, 'o')));
    ASSERT_EQ(IPC_DBG_LOG_Init(), 0);
    IPC_DBG_LOG_SetLevel(IPC_DBG_LOG_MODULE_SYSTEM, 0xF, 1);
    // The line takes 22 + 42 + 6 = 70 bytes, so 430 of the old characters remain after it.
    PrintOne(IPC_DBG_LOG_MODULE_SYSTEM, IPC_DBG_LOG_LEVEL_ERROR, "f", 1, "first\n");
    IPC_DBG_LOG_UnInit();
    std::string after = ReadFile(LogFile());
    EXPECT_EQ(after.size(), 500u);
    EXPECT_EQ(after[0], '[');
    EXPECT_EQ(after.back(), 'o');
}

TEST_F(DbgLogTest, InitCreatesTheFolderAndFailsCleanlyWhenItCannot) {
    ASSERT_EQ(IPC_DBG_LOG_Init(), 0);
    IPC_DBG_LOG_UnInit();
    EXPECT_TRUE(ipctest::FileExists(LogFile()));
    // A file where the folder should be: the log cannot open and says so.
    TempRoot other;
    // The newer root is the one in effect, and a plain file named log there keeps the folder from
    // being created.
    ASSERT_TRUE(ipctest::WriteFile(other("/opt/log"), "not a folder"));
    StdoutCapture cap;
    EXPECT_EQ(IPC_DBG_LOG_Init(), -1);
    EXPECT_NE(cap.Take().find("fopen /opt/log/dbglog.txt err: "), std::string::npos);
}

}  // namespace
