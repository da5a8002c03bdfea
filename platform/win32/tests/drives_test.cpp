// The drive calls over an injected drive table, and over the host's block
// devices without one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QFile>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

// Each test can write its own drive table. The variables are cleared afterwards, which also lets
// the host test run without a table.
class Win32DrivesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.isValid()); }
    void TearDown() override {
        unsetenv("TAILORIX_DRIVES");
        unsetenv("TAILORIX_WIN32_FAULTS");
        unsetenv("TAILORIX_WIN32_CALLS");
    }
    // Replaces the table file and points TAILORIX_DRIVES at it; the file is closed first so that
    // its content is on disk when a call reads it.
    void table(const QByteArray &lines) {
        const QString path = temp_.filePath("drives");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines);
        f.close();
        setenv("TAILORIX_DRIVES", QFile::encodeName(path).constData(), 1);
    }
    // The drive strings as the call fills a buffer of that many characters.
    static std::u16string strings(DWORD length, DWORD *result) {
        // The filler makes untouched characters visible: whatever is still "#" was not written by
        // the call.
        std::u16string buffer(length, u'#');
        *result = GetLogicalDriveStringsW(length, length ? &buffer[0] : nullptr);
        return buffer;
    }
    // Returns whether the call succeeded. The total is copied out even on failure, so it means
    // something only after true.
    static bool total(const char16_t *path, ULONGLONG *bytes) {
        ULARGE_INTEGER available{}, all{}, free{};
        const BOOL ok = GetDiskFreeSpaceExW(path, &available, &all, &free);
        *bytes = all.QuadPart;
        return ok == TRUE;
    }
    QTemporaryDir temp_;
};

// The table mixes letter cases, an optional backslash, a malformed line, a two-letter drive, a
// drive without a size and an unknown type. The two bad lines vanish, while the unknown type is
// still listed.
TEST_F(Win32DrivesTest, TheTableGivesRootPathsInItsOrderWithTheirTypesAndSizes) {
    table(
        "G: removable 8000\nc: fixed 500107862016\nA:\\ removable 1474560\n"
        "bogus line\nZZ: fixed 1\nE: cdrom\nF: tape 9\n");
    DWORD n = 0;
    const std::u16string got = strings(MAX_PATH, &n);
    // Five roots of four characters each, terminator included, make 20; the closing zero is the
    // 21st and is not counted in the result. The explicit length is needed because the literal
    // contains zeros.
    const std::u16string want(u"G:\\\0C:\\\0A:\\\0E:\\\0F:\\\0\0", 21);
    ASSERT_EQ(n, 20u);
    EXPECT_EQ(got.substr(0, 21), want);

    // A root may lack its backslash and use either case, but "G:\x" is no root and counts as
    // having none.
    const std::pair<const char16_t *, UINT> types[] = {
        {u"G:\\", DRIVE_REMOVABLE},   {u"C:\\", DRIVE_FIXED},        {u"c:", DRIVE_FIXED},
        {u"A:\\", DRIVE_REMOVABLE},   {u"E:\\", DRIVE_CDROM},        {u"F:\\", DRIVE_UNKNOWN},
        {u"H:\\", DRIVE_NO_ROOT_DIR}, {u"G:\\x", DRIVE_NO_ROOT_DIR}, {u"", DRIVE_NO_ROOT_DIR}};
    for (const auto &t : types) {
        EXPECT_EQ(GetDriveTypeW(t.first), t.second)
            << std::string(t.first, t.first + std::char_traits<char16_t>::length(t.first));
    }

    ULONGLONG bytes = 0;
    EXPECT_TRUE(total(u"C:", &bytes));
    EXPECT_EQ(bytes, 500107862016ull);  // beyond 32 bits
    // Only the drive letter matters here; the folders appear nowhere but in this path.
    EXPECT_TRUE(total(u"g:\\some\\folder", &bytes));
    EXPECT_EQ(bytes, 8000u);
    EXPECT_FALSE(total(u"E:", &bytes));  // no size: no medium
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_FALSE(total(u"H:", &bytes));
    EXPECT_FALSE(total(u"relative\\path", &bytes));
}

TEST_F(Win32DrivesTest, ASmallBufferGetsTheSizeNeededAndIsLeftAlone) {
    table("E: removable 1\nG: removable 2\n");
    DWORD n = 0;
    // Two roots take 8 characters and the list needs one more. A result above the given length
    // therefore means too small, whereas the fitting call below returns 8, without the final zero.
    const std::u16string got = strings(8, &n);
    EXPECT_EQ(n, 9u);  // eight characters and the final zero
    EXPECT_EQ(got, std::u16string(8, u'#'));
    strings(0, &n);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(strings(9, &n).substr(0, 9), std::u16string(u"E:\\\0G:\\\0\0", 9));
    EXPECT_EQ(n, 8u);
}

TEST_F(Win32DrivesTest, AnEmptyOrMissingTableHasNoDrives) {
    for (const QByteArray &lines : {QByteArray(), QByteArray("\n\n")}) {
        table(lines);
        // Starts nonzero so that a call that never reports a result would be noticed.
        DWORD n = 7;
        const std::u16string got = strings(MAX_PATH, &n);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(got[0], u'\0');
    }
    // A table that is named but cannot be read must give no drives.
    setenv("TAILORIX_DRIVES", "/nonexistent/drives", 1);
    DWORD n = 7;
    strings(MAX_PATH, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(Win32DrivesTest, CallsAreRecordedAndFaultsFail) {
    table("E: removable 1\n");
    const QString calls = temp_.filePath("calls");
    setenv("TAILORIX_WIN32_CALLS", QFile::encodeName(calls).constData(), 1);
    // GetDriveTypeW is left out of the list and must still answer from the table.
    setenv("TAILORIX_WIN32_FAULTS", "GetLogicalDriveStringsW,GetDiskFreeSpaceExW", 1);
    DWORD n = 1;
    strings(MAX_PATH, &n);
    EXPECT_EQ(n, 0u);
    ULONGLONG bytes = 0;
    EXPECT_FALSE(total(u"E:", &bytes));
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);
    QFile f(calls);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Failed calls are recorded too, in call order. The first line holds the buffer length,
    // MAX_PATH, and the others hold the path exactly as passed.
    EXPECT_EQ(f.readAll(),
              QByteArray("GetLogicalDriveStringsW 260\nGetDiskFreeSpaceExW E:\nGetDriveTypeW E:\\\n"));
}

// The host's own drives: letters from E: on, every one removable and, when
// it holds a medium, sized.
TEST_F(Win32DrivesTest, HostDrivesAreLetteredFromEOn) {
    DWORD n = 0;
    const std::u16string got = strings(MAX_PATH, &n);
    // Each root is "X:\" and a zero, four characters, so the length is a multiple of 4; on a host
    // without drives it is 0 and the loop does not run.
    ASSERT_EQ(n % 4, 0u);
    for (DWORD at = 0; at < n; at += 4) {
        // The roots follow each other without gaps: offset 8 is the third, so its letter is "E" +
        // 2 = "G".
        EXPECT_EQ(got[at], char16_t(u'E' + at / 4));
        EXPECT_EQ(GetDriveTypeW(got.c_str() + at), DRIVE_REMOVABLE);
    }
}

}  // namespace
