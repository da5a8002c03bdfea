/*
 * Checks the conversions between ANSI and wide text with GBK chosen as the ANSI code page through
 * an environment variable. The fixture sets that variable before each test and clears it
 * afterwards together with the call log and fault list, so no test inherits another's settings.
 * The tests cover sizes with and without the terminator, a round trip, the error codes, and the
 * recording and forced failure of calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QFile>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

// Two bytes for each character, so four bytes and the terminator.
const char kGbk[] = "\xD6\xD0\xCE\xC4";  // "中文" in GBK

class Win32CodePageTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TAILORIX_ACP", "GBK", 1); }
    void TearDown() override {
        unsetenv("TAILORIX_ACP");
        unsetenv("TAILORIX_WIN32_CALLS");
        unsetenv("TAILORIX_WIN32_FAULTS");
    }
};

TEST_F(Win32CodePageTest, AnsiToWideOnAChineseHost) {
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbk, -1, nullptr, 0), 3);  // two characters and the NUL
    WCHAR wide[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbk, -1, wide, 8), 3);
    EXPECT_EQ(QString::fromUtf16(wide), QString::fromUtf8("中文"));
    // A counted input gets no terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbk, 2, wide, 8), 1);
    EXPECT_EQ(wide[0], u'中');
}

TEST_F(Win32CodePageTest, WideToAnsiAndBack) {
    const QString text = QString::fromUtf8("路径/中文.img");
    const auto *wide = reinterpret_cast<const WCHAR *>(text.utf16());
    // With no output buffer the call only reports the size: 4 + 1 + 4 + 4 bytes and the
    // terminator, 14 in all.
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    ASSERT_GT(n, 0);
    QByteArray bytes(n, '\0');
    // Starts as TRUE so that the check below passes only if the call clears it.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, bytes.data(), n, nullptr, &usedDefault), n);
    EXPECT_FALSE(usedDefault);
    EXPECT_EQ(bytes.mid(5, 4), QByteArray(kGbk, 4));  // after the two characters and "/"
    WCHAR back[32] = {};
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, bytes.constData(), -1, back, 32), 0);
    EXPECT_EQ(QString::fromUtf16(back), text);
    EXPECT_EQ(win32::fromAcp(win32::toAcp(text)), text);
}

TEST_F(Win32CodePageTest, ErrorsOfTheWindowsCalls) {
    WCHAR small[2];
    // The text needs three units with its terminator, one more than the buffer has.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbk, -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(12345, 0, kGbk, -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The byte 0xff cannot occur in UTF-8, and the flag turns that into an error.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xff\xfe", 2, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, small, 2), 0);
}

TEST_F(Win32CodePageTest, CallsAreRecordedAndFailOnRequest) {
    QTemporaryDir dir;
    const QString calls = dir.filePath("calls");
    setenv("TAILORIX_WIN32_CALLS", calls.toLocal8Bit().constData(), 1);
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, wide, 8), 3);
    // The name stands second and after a blank, so the list must be split at commas and trimmed.
    setenv("TAILORIX_WIN32_FAULTS", "CreateDirectoryW, MultiByteToWideChar", 1);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", -1, wide, 8), 0);
    char out[8];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"ab", -1, out, 8, nullptr, nullptr), 3);  // not listed
    QFile f(calls);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Three recorded calls, plus the empty piece after the last newline.
    ASSERT_EQ(lines.size(), 4);
    // Code page, flags, input bytes in hex ("ab" is 61 62) and buffer size. The failed second call
    // leaves the same line, so recording does not depend on success.
    EXPECT_EQ(lines[0], "MultiByteToWideChar 0|0|6162|8");
    EXPECT_EQ(lines[1], "MultiByteToWideChar 0|0|6162|8");
    EXPECT_EQ(lines[2], "WideCharToMultiByte 0|0|ab|8");
}

}  // namespace
