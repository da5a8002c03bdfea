/*
 * Checks folder creation and the shell copy against real files, using Windows paths whose letter
 * case differs from the host's. Each test runs with a fresh temporary folder as its current
 * directory, so the relative paths in the calls and in the checks mean the same place. Forced
 * failures come from an environment variable that the fixture clears afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "win32/win32.h"

namespace {

class Win32FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(temp_.path()));
    }
    void TearDown() override {
        unsetenv("TAILORIX_WIN32_FAULTS");
        // Leaves the temporary folder before the member's destructor removes it.
        QDir::setCurrent(saved_);
    }
    // Creates the parent folders as well, so a test can lay out a tree by naming only its files.
    static void write(const QString &path, const QByteArray &data) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A missing file reads as empty, so only a comparison with non-empty content proves that the
    // file exists.
    static QByteArray read(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Both arguments are lists of zero-terminated names closed by an extra zero. Callers write one
    // "\0" at the end and the literal's own terminator supplies the second.
    static int copy(const char16_t *from, const char16_t *to) {
        SHFILEOPSTRUCTW op{};
        op.wFunc = FO_COPY;
        op.pFrom = from;
        op.pTo = to;
        op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION;
        return SHFileOperationW(&op);
    }
    QTemporaryDir temp_;
    QString saved_;
};

TEST_F(Win32FilesTest, CreateDirectoryW) {
    ASSERT_TRUE(QDir().mkdir("Tmp"));
    EXPECT_TRUE(CreateDirectoryW(u"tmp\\level1", nullptr));  // the parent matches regardless of case
    EXPECT_TRUE(QFileInfo("Tmp/level1").isDir());
    EXPECT_FALSE(CreateDirectoryW(u"TMP\\LEVEL1", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"none\\level1", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Two steps up from a relative start cannot be resolved, which is a bad name and not a missing
    // path.
    EXPECT_FALSE(CreateDirectoryW(u"..\\..\\escape", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    setenv("TAILORIX_WIN32_FAULTS", "CreateDirectoryW", 1);
    EXPECT_FALSE(CreateDirectoryW(u"fresh", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A forced failure must have no effect on the disk.
    EXPECT_FALSE(QFileInfo::exists("fresh"));
}

TEST_F(Win32FilesTest, ShellCopyOfFilesAndTrees) {
    write("src/a.txt", "a");
    write("src/tree/.hidden", "h");
    write("src/tree/deep/b.txt", "b");
    write("outside/secret", "s");
    // The target is relative to src/tree and leads to the "outside" folder, so following the link
    // would copy "secret".
    ASSERT_TRUE(QFile::link("../../outside", "src/tree/out"));
    // An older file at the destination shows that the copy replaces it.
    write("dst/a.txt", "old");

    // Into an existing folder, replacing what is there.
    EXPECT_EQ(copy(u"SRC\\a.txt\0src\\TREE\0", u"dst\0"), 0);
    // Two sources went into the existing "dst", each under its own name and in the host's spelling
    // "tree", not the "TREE" of the call.
    EXPECT_EQ(read("dst/a.txt"), "a");
    EXPECT_EQ(read("dst/tree/.hidden"), "h");
    EXPECT_EQ(read("dst/tree/deep/b.txt"), "b");
    EXPECT_TRUE(QFileInfo("dst/tree/out").isSymLink());  // copied as the link, not followed
    EXPECT_FALSE(QFileInfo::exists("dst/tree/out/secret") && !QFileInfo("dst/tree/out").isSymLink());

    // One folder onto a new name, and wildcards.
    EXPECT_EQ(copy(u"src\\tree\0", u"copy\0"), 0);
    // "copy" did not exist, so the folder took that name instead of being placed inside it.
    EXPECT_EQ(read("copy/deep/b.txt"), "b");
    EXPECT_EQ(copy(u"src\\*.txt\0", u"stars\0"), 0);
    EXPECT_EQ(read("stars"), "a");  // one match onto a new name is that file
}

TEST_F(Win32FilesTest, ShellCopyFailures) {
    EXPECT_NE(copy(u"missing\0", u"dst\0"), 0);
    EXPECT_NE(SHFileOperationW(nullptr), 0);
    write("src/a.txt", "a");
    SHFILEOPSTRUCTW del{};
    // Deletion is refused, and the source must survive the attempt.
    del.wFunc = FO_DELETE;
    del.pFrom = u"src\0";
    EXPECT_NE(SHFileOperationW(&del), 0);
    EXPECT_TRUE(QFileInfo::exists("src/a.txt"));
    setenv("TAILORIX_WIN32_FAULTS", "SHFileOperationW", 1);
    EXPECT_NE(copy(u"src\\a.txt\0", u"b.txt\0"), 0);
    EXPECT_FALSE(QFileInfo::exists("b.txt"));
}

}  // namespace
