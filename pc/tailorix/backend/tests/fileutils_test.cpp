/*
 * Runs the file helpers on real files in the fixture's tool folder: copying trees, emptying and
 * removing them, and looking names up. Apart from the whitespace count, the tests build a small
 * tree with write, mkdirs and QFile::link, call a helper with a relative path, then check the
 * outcome through at, read and exists. This works because relative paths and at() lead to the same
 * folder. Links to an "outside" folder show whether a helper acts on a link itself or follows it.
 */
#include "tailorix/fileutils.h"
#include "tailorix/logger.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

// The logger is static and keeps its file open between calls, so it is closed on both sides of a
// test. A file left open by an earlier test would otherwise take the lines of the next one.
class TailorixFileUtilsTest : public ToolFolder {
protected:
    void SetUp() override {
        ToolFolder::SetUp();
        Logger::close();
    }
    void TearDown() override {
        Logger::close();
        ToolFolder::TearDown();
    }
};

TEST_F(TailorixFileUtilsTest, CopyDirectoryFilesReplaceFlag) {
    struct Case {
        bool replace;
        bool result;
        QByteArray content;
    };
    // With replace off, the file already in dst stays "old" and the call reports false. With
    // replace on, it becomes "new" and the call reports true.
    const Case cases[] = {{false, false, "old"}, {true, true, "new"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replace);
        // Both trees are built anew for each case, so the second one starts from "old" whatever
        // the first one did.
        QDir(at("src")).removeRecursively();
        QDir(at("dst")).removeRecursively();
        write("src/a/file.txt", "new");
        write("dst/a/file.txt", "old");
        EXPECT_EQ(copyDirectoryFiles("src", "dst", c.replace), c.result);
        EXPECT_EQ(read("dst/a/file.txt"), c.content);
    }
}

TEST_F(TailorixFileUtilsTest, CopyDirectoryFilesSkipsHiddenAndCopiesLinkedFoldersAsLinks) {
    write("src/visible.txt", "v");
    write("src/.hidden", "h");
    write("src/sub/deep.txt", "d");
    // This file can be reached from src only through the link, so following the link would turn
    // dst/linked into a real folder with a copy of it.
    write("outside/secret.txt", "s");
    ASSERT_TRUE(QFile::link(at("outside"), at("src/linked")));
    ASSERT_TRUE(QFile::link(at("src"), at("src/sub/loop")));  // would recurse for ever if followed
    EXPECT_TRUE(copyDirectoryFiles("SRC", "dst", false));     // the source is found whatever its case
    EXPECT_EQ(read("dst/visible.txt"), "v");
    EXPECT_EQ(read("dst/sub/deep.txt"), "d");
    EXPECT_FALSE(exists("dst/.hidden"));
    EXPECT_TRUE(QFileInfo(at("dst/linked")).isSymLink());
    EXPECT_TRUE(QFileInfo(at("dst/sub/loop")).isSymLink());
}

TEST_F(TailorixFileUtilsTest, CopyDirectoryFilesWithAMissingSource) {
    // Onto a missing target: the target is made and the copy succeeds.
    EXPECT_TRUE(copyDirectoryFiles("nothing", "made", false));
    EXPECT_TRUE(QFileInfo(at("made")).isDir());
    // Onto an existing target: making it again fails.
    EXPECT_FALSE(copyDirectoryFiles("nothing", "made", false));
}

TEST_F(TailorixFileUtilsTest, CopySystemPatch) {
    // No patch path means nothing to do, and that counts as success.
    EXPECT_TRUE(copySystemPatch(""));
    EXPECT_FALSE(exists("log"));  // nothing logged

    // A patch folder without a "system" folder inside makes the call fail.
    mkdirs("tmp/level2/patch/other");
    EXPECT_FALSE(copySystemPatch("./tmp/level2/patch"));

    write("tmp/level2/patch/system/build.prop", "patched");
    // The target is the "system" folder beside the patch folder: ./tmp/level2/patch/system goes
    // onto ./tmp/level2/system. Files of the same name are replaced and the others stay, so it is
    // a merge.
    write("tmp/level2/system/build.prop", "original");
    write("tmp/level2/system/keep.txt", "keep");
    EXPECT_TRUE(copySystemPatch("./tmp/level2/patch"));
    EXPECT_EQ(read("tmp/level2/system/build.prop"), "patched");
    EXPECT_EQ(read("tmp/level2/system/keep.txt"), "keep");
    Logger::close();
    // Only the end is compared, which leaves the time stamp in front and any earlier line out of
    // the check.
    EXPECT_TRUE(logText().endsWith("[info]:Copy ./tmp/level2/patch/system to ./tmp/level2/system\n"));
}

TEST_F(TailorixFileUtilsTest, ClearDirectoryFilesKeepsFoldersHiddenFilesAndLinkTargets) {
    write("tmp/level1/a.img", "a");
    write("tmp/level1/.hidden", "h");
    write("tmp/level1/sub/b.img", "b");
    write("outside/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(at("outside"), at("tmp/level1/link")));
    clearDirectoryFiles("./tmp/level1");
    EXPECT_FALSE(exists("tmp/level1/a.img"));
    EXPECT_FALSE(exists("tmp/level1/sub/b.img"));
    // The link's target still exists, so false here can only mean that the link itself was
    // removed.
    EXPECT_FALSE(exists("tmp/level1/link"));
    EXPECT_TRUE(QFileInfo(at("tmp/level1/sub")).isDir());
    EXPECT_TRUE(exists("tmp/level1/.hidden"));
    EXPECT_EQ(read("outside/keep.txt"), "keep");
}

TEST_F(TailorixFileUtilsTest, RemoveDirectoryTreeRemovesEmptyParentsAndLeavesLinkTargets) {
    write("a/b/c/file.txt", "x");
    write("a/b/c/.hidden", "h");
    // A read-only file inside the tree must not stop the removal.
    QFile::setPermissions(at("a/b/c/file.txt"), QFile::ReadOwner);
    write("outside/keep.txt", "keep");
    // Setting permissions through a link changes the file it names. If the removal made the link
    // writable before deleting it, this file would gain the owner's write bit, which the
    // permission check below would show.
    QFile::setPermissions(at("outside/keep.txt"), QFile::ReadOwner);
    ASSERT_TRUE(QFile::link(at("outside/keep.txt"), at("a/b/c/link")));
    removeDirectoryTree("a/b/c");
    EXPECT_FALSE(exists("a"));  // b and then a were left empty
    EXPECT_EQ(read("outside/keep.txt"), "keep");
    EXPECT_EQ(QFileInfo(at("outside/keep.txt")).permissions() & QFile::WriteOwner, 0);

    write("d/e/f.txt", "x");
    write("d/sibling.txt", "y");
    // Once e is gone, d still holds sibling.txt, so the climb through empty parents stops there.
    removeDirectoryTree("d/e");
    EXPECT_FALSE(exists("d/e"));
    EXPECT_TRUE(exists("d/sibling.txt"));
}

TEST_F(TailorixFileUtilsTest, RemoveDirectoryChecked) {
    // An empty or missing name is a failure here, whereas deleteDirectory reports success for a
    // missing folder.
    EXPECT_FALSE(removeDirectoryChecked(""));
    EXPECT_FALSE(removeDirectoryChecked("missing"));

    write("t/sub/file.txt", "x");
    write("t/top.txt", "y");
    EXPECT_TRUE(removeDirectoryChecked("t"));
    EXPECT_FALSE(exists("t"));

    // A hidden file is not listed, so the folder cannot go.
    write("h/.hidden", "x");
    EXPECT_FALSE(removeDirectoryChecked("h"));
}

TEST_F(TailorixFileUtilsTest, DeleteDirectoryRemovesTheTreeNativelyAndNothingOutside) {
    // Put between double quotes in a shell command, this name would close the quotes and run
    // touch. No PWNED file afterwards shows that the name was used purely as a path.
    const QString name = "x\";touch PWNED;\"";
    write(name + "/inner/file.txt", "x");
    write("outside/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(at("outside"), at(name + "/inner/link")));
    EXPECT_TRUE(deleteDirectory(name));
    EXPECT_FALSE(exists(name));
    EXPECT_FALSE(exists("PWNED"));
    EXPECT_EQ(read("outside/keep.txt"), "keep");

    // A link in the folder's place: the link goes, what it names stays.
    ASSERT_TRUE(QFile::link(at("outside"), at("linked")));
    EXPECT_TRUE(deleteDirectory("linked"));
    EXPECT_FALSE(exists("linked"));
    EXPECT_EQ(read("outside/keep.txt"), "keep");

    // A folder that is already absent counts as deleted.
    EXPECT_TRUE(deleteDirectory("missing"));
    // Names that come down to the tool's own folder leave it alone.
    for (const QString &self : {QString("."), QString("tmp/.."), QString(".\\")}) {
        // The results differ although all three helpers leave the folder alone: deleteDirectory
        // says true and removeDirectoryChecked says false. The backend's own file still being
        // there is the real proof.
        EXPECT_TRUE(deleteDirectory(self));
        removeDirectoryTree(self);
        EXPECT_FALSE(removeDirectoryChecked(self));
        EXPECT_TRUE(exists("tailorix-backend")) << self.toStdString();
    }
    EXPECT_TRUE(deleteDirectory("../../../.."));  // climbs out: nothing is done
    EXPECT_TRUE(exists("outside/keep.txt"));
}

TEST_F(TailorixFileUtilsTest, DirContainsFileIsCaseSensitive) {
    write("f/Name.txt", "x");
    write("f/.hidden", "x");
    mkdirs("f/folder");
    EXPECT_TRUE(dirContainsFile(QDir("f"), "Name.txt"));
    // Folders count as entries, not just files.
    EXPECT_TRUE(dirContainsFile(QDir("f"), "folder"));
    EXPECT_FALSE(dirContainsFile(QDir("f"), "name.txt"));
    // Both ".hidden" and "." exist on disk, yet neither is reported.
    EXPECT_FALSE(dirContainsFile(QDir("f"), ".hidden"));
    EXPECT_FALSE(dirContainsFile(QDir("f"), "."));
}

TEST_F(TailorixFileUtilsTest, FindKernelAndRamdisk) {
    struct Case {
        QStringList files;
        bool found;
        QString kernel;
        QString ramdisk;
    };
    // Letter case does not matter and text may stand in front, so boot.UIMAGE counts as a kernel.
    // The result is true only when both files are found, but a single find still fills its own
    // output and leaves the other empty. RAMDISK.IMG.bak is not taken as the ramdisk.
    const Case cases[] = {
        {{"boot.UIMAGE", "root-ramdisk.img"}, true, "boot.UIMAGE", "root-ramdisk.img"},
        {{"uImage"}, false, "uImage", ""},
        {{"ramdisk.img", "RAMDISK.IMG.bak"}, false, "", "ramdisk.img"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.files.join(' ').toStdString());
        QDir(at("k")).removeRecursively();
        mkdirs("k");
        for (const QString &f : c.files) {
            write("k/" + f, "x");
        }
        // Fresh strings for each case, so an expected empty output cannot be hidden by the name
        // found in the case before.
        QString kernel;
        QString ramdisk;
        EXPECT_EQ(findKernelAndRamdisk("k", kernel, ramdisk), c.found);
        EXPECT_EQ(kernel, c.kernel);
        EXPECT_EQ(ramdisk, c.ramdisk);
    }
    QString k;
    QString r;
    EXPECT_FALSE(findKernelAndRamdisk("missing", k, r));
}

TEST_F(TailorixFileUtilsTest, LeadingWhitespaceCount) {
    // Space, tab and newline count, while a carriage return ends the run: "\t\n x" gives 3, "\r x"
    // gives 0 and " \r" gives 1. A text made only of counted characters gives 0, not its length,
    // as "   " shows.
    const std::pair<QString, int> cases[] = {
        {"  text", 2}, {"text", 0}, {"   ", 0}, {"", 0}, {"\t\n x", 3}, {"\r x", 0}, {" \r", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(leadingWhitespaceCount(c.first), c.second) << c.first.toStdString();
    }
}

TEST_F(TailorixFileUtilsTest, ShellCopyFilesCopiesTreesIntoAFolder) {
    write("from/a.txt", "a");
    write("from/sub/.hidden", "h");
    mkdirs("to");
    // The names are separated by a NUL and the list ends with two: the written \0 and the one the
    // literal adds. A name starting with a digit from 0 to 7 could not follow \0 directly, because
    // the digit would join the octal escape. Capitals and backslashes still find from/a.txt.
    const char16_t source[] = u"FROM\\a.txt\0from\\sub\0";
    const char16_t target[] = u"TO\0";
    EXPECT_TRUE(shellCopyFiles(source, target));
    EXPECT_EQ(read("to/a.txt"), "a");
    // Hidden files are copied here, unlike in copyDirectoryFiles.
    EXPECT_EQ(read("to/sub/.hidden"), "h");

    const char16_t missing[] = u"nothing\0";
    EXPECT_FALSE(shellCopyFiles(missing, target));
}

}  // namespace
