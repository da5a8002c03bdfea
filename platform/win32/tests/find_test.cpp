/*
 * Checks folder searches by running them to the end and comparing names, attributes, sizes and
 * error codes. Each test works in its own temporary folder, made the current directory, so
 * patterns can stay relative. One helper drives the whole sequence of first, next and close and
 * returns the entries as a list; the last test also makes the calls itself to see a search fail
 * midway.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

class Win32FindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(temp_.path()));
    }
    void TearDown() override {
        unsetenv("TAILORIX_WIN32_FAULTS");
        // The folder is deleted when the fixture is destroyed, so the process must have left it by
        // then.
        QDir::setCurrent(saved_);
    }
    // The default content is one byte; a test that checks sizes passes its own.
    static void touch(const QString &path, const QByteArray &data = "x") {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    struct Found {
        QString name;
        DWORD attributes;
        quint64 size;
    };
    // Every entry the pattern lists, or none with the error of the first call.
    static QList<Found> list(const QString &pattern, DWORD *error = nullptr) {
        const std::u16string wide = pattern.toStdU16String();
        WIN32_FIND_DATAW data{};
        QList<Found> out;
        HANDLE h = FindFirstFileW(wide.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            // Read at once, before another call can replace the last error.
            if (error) {
                *error = GetLastError();
            }
            return out;
        }
        // The first call has already filled the record, so it is stored before the next one is
        // asked for.
        do {
            out << Found{QString::fromUtf16(data.cFileName), data.dwFileAttributes,
                         quint64(data.nFileSizeHigh) << 32 | data.nFileSizeLow};
            EXPECT_EQ(data.cAlternateFileName[0], 0);
        } while (FindNextFileW(h, &data));
        // The loop also stops on an error; this makes sure that it stopped because the list was
        // finished.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_EQ(FindClose(h), TRUE);
        return out;
    }
    static QStringList names(const QList<Found> &found) {
        QStringList out;
        for (const Found &f : found) {
            out << f.name;
        }
        return out;
    }

private:
    QTemporaryDir temp_;
    QString saved_;
};

TEST_F(Win32FindTest, ListsAFolderInByteOrderWithoutFollowingLinks) {
    touch("T/b.txt", "12345");
    touch("T/A.TXT");
    touch("T/\xc3\xa9t\xc3\xa9");  // "été"
    QDir().mkpath("T/sub");
    // The target is a folder, so following the link would wrongly add the directory attribute.
    ASSERT_EQ(::symlink("/etc", "T/link"), 0);
    ASSERT_EQ(::symlink("missing", "T/dangling"), 0);
    const QList<Found> found = list("T\\*");
    // Byte order puts "A" (0x41) before "b" (0x62), and the accented name last because it starts
    // with 0xc3. The two dot entries come first by rule.
    EXPECT_EQ(names(found), QStringList({".", "..", "A.TXT", "b.txt", "dangling", "link", "sub",
                                         QString::fromUtf8("\xc3\xa9t\xc3\xa9")}));
    for (const Found &f : found) {
        SCOPED_TRACE(f.name.toStdString());
        if (f.name == "sub" || f.name == "." || f.name == "..") {
            EXPECT_TRUE(f.attributes & FILE_ATTRIBUTE_DIRECTORY);
        } else if (f.name == "link" || f.name == "dangling") {
            // Both bits are masked so that the check fails if the directory bit is set beside the
            // reparse bit.
            EXPECT_EQ(f.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
                      FILE_ATTRIBUTE_REPARSE_POINT);
        } else {
            EXPECT_FALSE(f.attributes & FILE_ATTRIBUTE_DIRECTORY);
        }
    }
    // Index 3 is "b.txt", after the two dot entries and "A.TXT", and it was written with five
    // bytes.
    EXPECT_EQ(found[3].size, 5u);
    // The same through "/" and "*.*", and a folder named in another letter case.
    EXPECT_EQ(names(list("t/*.*")), names(found));
}

TEST_F(Win32FindTest, PatternsAndFailures) {
    touch("T/init.rc");
    touch("T/INIT");
    touch("T/default.prop");
    // Matching ignores case but sorting does not: "I" (0x49) comes before "i" (0x69).
    EXPECT_EQ(names(list("T/init*")), QStringList({"INIT", "init.rc"}));
    EXPECT_EQ(names(list("T/*.PROP")), QStringList({"default.prop"}));
    // "?" stands for exactly one character, so "init.rc" is too long to match.
    EXPECT_EQ(names(list("T/?NIT")), QStringList({"INIT"}));
    // One failing search: the pattern, the calls forced to fail, or null for none, and the error
    // expected from the first call.
    struct Case {
        const char *pattern;
        const char *faults;
        DWORD error;
    };
    // A missing folder and a file used as a folder share one error, while an existing folder
    // without a match has its own. An empty filter and a climb above the start are bad names.
    const Case cases[] = {
        {"missing/*", nullptr, ERROR_PATH_NOT_FOUND},
        {"T/init.rc/*", nullptr, ERROR_PATH_NOT_FOUND},
        {"T/nothing*", nullptr, ERROR_FILE_NOT_FOUND},
        {"T/", nullptr, ERROR_INVALID_NAME},
        {"../../*", nullptr, ERROR_INVALID_NAME},
        {"T/*", "CreateDirectoryW,FindFirstFileW", ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        if (c.faults) {
            setenv("TAILORIX_WIN32_FAULTS", c.faults, 1);
        }
        DWORD error = 0;
        EXPECT_TRUE(list(c.pattern, &error).isEmpty());
        EXPECT_EQ(error, c.error);
        // Cleared in each round, or a forced failure would carry over into the next case.
        unsetenv("TAILORIX_WIN32_FAULTS");
    }
    // A listing that breaks off says so instead of ending quietly.
    setenv("TAILORIX_WIN32_FAULTS", "FindNextFileW", 1);
    const std::u16string wide = u"T/*";
    WIN32_FIND_DATAW data{};
    HANDLE h = FindFirstFileW(wide.c_str(), &data);
    // Only the following call is listed as failing, so the search itself must open.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindNextFileW(h, &data), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A failed step does not end the search; the handle is still valid and has to be closed.
    EXPECT_EQ(FindClose(h), TRUE);
    EXPECT_EQ(FindClose(INVALID_HANDLE_VALUE), FALSE);
}

}  // namespace
