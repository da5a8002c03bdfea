// Writing back: values rewritten in their lines, the annotated source saved
// unchanged otherwise, and the plain source generated with REMOVE and ADD.
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "treeloom.h"
#include "treeloom_test_util.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Changes property values through the parser's model and checks the text that comes out. Init
// parses a source, SetCells and SetTexts take a snapshot with getValue and hand new values to
// setValue, which rewrites the lines held in memory. Saved then writes the annotated source and
// Generated the plain one, both beside the parsed file. The later tests are about the output file
// itself: replacing, links, devices, permissions, failures and names beyond ASCII.
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string &dir) {
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list and no exception, so
    // an empty result does not prove that the folder exists.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        names.push_back(e.path().filename().string());
    }
    // Directory order is not specified, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

class TreeloomWriter : public ::testing::Test {
protected:
    // May be called again within a test: the same parser_ then reads a new source in a new folder.
    // file_ is a member because the tests go on writing beside the source after Init has returned.
    int Init(const std::string &text) {
        file_ = std::make_unique<tltest::SourceFile>(text);
        ipctest::StdoutCapture capture;
        return parser_.init(file_->c_path());
    }
    // The one property of the first device.
    prop *Prop() { return parser_.getModules()->front()->getDevice()->front()->getProps()->front(); }
    // Returns what setValue returns and leaves its messages in output_.
    int SetCells(const std::vector<int> &cells) {
        void *out = nullptr;
        // Called for its side effect, as out is not read: getValue takes the snapshot that
        // setValue compares the new cells with. Without it the rewrite fails.
        Prop()->getValue(&out);
        std::list<int> values(cells.begin(), cells.end());
        ipctest::StdoutCapture capture;
        int rc = Prop()->setValue(&values);
        output_ = capture.Take();
        return rc;
    }
    int SetTexts(const std::vector<std::string> &texts) {
        void *out = nullptr;
        Prop()->getValue(&out);
        // The model takes a list of string pointers, so the strings need a home. The vector is
        // complete before an address is taken and does not grow afterwards, so the pointers stay
        // good through setValue.
        std::vector<std::string> storage(texts);
        std::list<std::string *> values;
        for (std::string &t : storage) {
            values.push_back(&t);
        }
        ipctest::StdoutCapture capture;
        int rc = Prop()->setValue(&values);
        output_ = capture.Take();
        return rc;
    }
    std::string Saved() {
        const std::string out = file_->Sibling("saved.dts");
        // An ASSERT cannot stand in a function that returns a value. After a failed save the test
        // goes on and compares whatever the file holds.
        EXPECT_EQ(parser_.saveFile(out.c_str()), 0);
        return ipctest::ReadFile(out);
    }
    std::string Generated() {
        const std::string out = file_->Sibling("plain.dts");
        // Keeps the generator's messages off the test's own output.
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(parser_.genDtsFile(out.c_str()), 0);
        return ipctest::ReadFile(out);
    }

    std::unique_ptr<tltest::SourceFile> file_;
    dtd_parser parser_;
    std::string output_;
};

// One annotated property; its line is rewritten with the new cells.
TEST_F(TreeloomWriter, CellsAreRewrittenInPlace) {
    // Each case changes one cell, found by position and not by the first equal text: in <10 1> the
    // 1 inside 10 is left alone, and in <1 1> the second 1 becomes 2. A hex cell stays hex, so
    // 0x1f set to 32 gives 0x20. Numbers in a comment behind the value are not touched.
    const struct {
        const char *line;
        std::vector<int> cells;
        const char *expected;
    } cases[] = {
        {"\t\treg = <10 1>;", {10, 2}, "\t\treg = <10 2>;"},
        {"\t\treg = <1 1>;", {1, 2}, "\t\treg = <1 2>;"},
        {"\t\treg = <0x1f>;", {32}, "\t\treg = <0x20>;"},
        {"\t\treg = <0x10 0x100>; /* 0x10 again */",
         {0x11, 0x100},
         "\t\treg = <0x11 0x100>; /* 0x10 again */"},
        {"\t\treg = <2>; // reg2", {3}, "\t\treg = <3>; // reg2"},
        {"\t\treg = <0xffffffff>;", {0}, "\t\treg = <0x0>;"},
        {"\t\treg = <-1>;", {5}, "\t\treg = <-5>;"},  // the model holds 1: the sign is not a value
    };
    for (const auto &c : cases) {
        ASSERT_EQ(
            Init(std::string("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = d\n\t//$$ PROP_U32 1 L1 = reg\n\td {\n") +
                 c.line + "\n\t};\n};\n"),
            0)
            << c.line;
        ASSERT_EQ(SetCells(c.cells), 0) << c.line << "\n" << output_;
        // The property is the sixth line of the source, so index 5 from 0.
        EXPECT_EQ(ipctest::SplitLines(Saved())[5], c.expected) << c.line;
        // Comparing the whole output shows that one rewrite took place: the cell that kept its
        // value caused none.
        EXPECT_EQ(output_, std::string("changed str is:") + c.expected + " \n") << c.line;
    }
}

TEST_F(TreeloomWriter, SearchStartsAtTheEqualsSign) {
    // The name itself ends in the old value. A search from the start of the line would turn rate2
    // into rate3 and leave the cell at 2.
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = d\n\t//$$ PROP_U32 1 L1 = rate2\n\td {\n"
                   "\t\trate2 = <2>;\n\t};\n};\n"),
              0);
    ASSERT_EQ(SetCells({3}), 0);
    EXPECT_EQ(ipctest::SplitLines(Saved())[5], "\t\trate2 = <3>;");
}

TEST_F(TreeloomWriter, ValuesOverSeveralLines) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = d\n\t//$$ PROP_STR L1 = compatible\n\td {\n"
                   "\t\tcompatible = \"vendor,a\",\n\t\t\t\"vendor,b\";\n\t};\n};\n"),
              0);
    // Only the second string differs, and its recorded line leads the rewrite to the continuation
    // line.
    ASSERT_EQ(SetTexts({"vendor,a", "vendor,c"}), 0) << output_;
    std::vector<std::string> lines = ipctest::SplitLines(Saved());
    EXPECT_EQ(lines[5], "\t\tcompatible = \"vendor,a\",");
    EXPECT_EQ(lines[6], "\t\t\t\"vendor,c\";");
}

TEST_F(TreeloomWriter, ReferencesAreRewritten) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = d\n\t//$$ PROP_CHOICE L1 \"Panel\" = panel\n\td {\n"
                   "\t\tpanel = <&panel_a>;\n\t};\n};\n"),
              0);
    // The name is given without the ampersand, which stays in the line.
    ASSERT_EQ(SetTexts({"panel_b"}), 0) << output_;
    EXPECT_EQ(ipctest::SplitLines(Saved())[5], "\t\tpanel = <&panel_b>;");
}

// A failed rewrite is reported: the model changed, the text could not follow.
TEST_F(TreeloomWriter, FailedRewritesAreReported) {
    const std::string source =
        "//$$ MODULE = m\n/ {\n\t//$$ DEVICE = d\n\t//$$ PROP_U32 1 L1 = reg\n\td {\n"
        "\t\treg = <0x1F>;\n\t};\n};\n";
    ASSERT_EQ(Init(source), 0);
    // The old value 31 is looked for as lower-case 1f, and the line spells it 1F, so nothing is
    // found.
    EXPECT_EQ(SetCells({32}), TREELOOM_E_REWRITE);
    EXPECT_EQ(output_, "origin val is:1fraw str is \t\treg = <0x1F>;,error!!\n");
    EXPECT_EQ(Saved(), source);

    // Without a getValue there is no snapshot to compare with.
    ASSERT_EQ(Init(source), 0);
    // Calls setValue directly, as SetCells would take the snapshot first.
    std::list<int> values = {7};
    ipctest::StdoutCapture capture;
    EXPECT_EQ(Prop()->setValue(&values), TREELOOM_E_REWRITE);
    EXPECT_EQ(capture.Take(), "this node is not backup!!\n");
}

TEST_F(TreeloomWriter, SecondSetValueNeedsAFreshGetValue) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ DEVICE = d\n\t//$$ PROP_U32 1 L1 = reg\n\td {\n"
                   "\t\treg = <5>;\n\t};\n};\n"),
              0);
    void *out = nullptr;
    Prop()->getValue(&out);
    auto *cells = static_cast<std::list<int> *>(out);
    ipctest::StdoutCapture capture;
    // The list that getValue handed out is edited in place and given back.
    cells->front() = 6;
    EXPECT_EQ(Prop()->setValue(cells), 0);
    cells->front() = 7;
    // The first call turned <5> into <6> but left the snapshot at 5. This one looks for 5 in a
    // line that now holds 6, fails, and the line keeps 6. A getValue between the two calls would
    // renew the snapshot.
    EXPECT_EQ(Prop()->setValue(cells), TREELOOM_E_REWRITE);  // still compares with 5
    EXPECT_NE(capture.Take().find("origin val is:5raw str is \t\treg = <6>;"), std::string::npos);
    EXPECT_EQ(ipctest::SplitLines(Saved())[5], "\t\treg = <6>;");
}

TEST_F(TreeloomWriter, SaveFileRoundTripsEveryFixture) {
    std::vector<std::string> fixtures;
    DIR *dir = opendir(TREELOOM_FIXTURE_DIR);
    ASSERT_NE(dir, nullptr);
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        // Longer than four characters, so that a file called just ".dts" is left out.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dts") == 0) {
            fixtures.push_back(name);
        }
    }
    closedir(dir);
    // Without fixtures the loop below would pass without checking a thing.
    ASSERT_FALSE(fixtures.empty());
    for (const std::string &name : fixtures) {
        const std::string original = ipctest::ReadFile(tltest::Fixture(name));
        // Once as it is, once with the line ends of a Windows editor.
        std::string crlf;
        for (char c : original) {
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        for (const std::string &text : {original, crlf}) {
            ASSERT_EQ(Init(text), 0) << name;
            // Carriage returns are dropped when reading, so both forms are saved with plain
            // newlines. This also needs fixtures that end in a newline, as the save would add a
            // missing one.
            EXPECT_EQ(Saved(), tltest::WithoutCarriageReturns(text)) << name;
        }
    }
}

TEST_F(TreeloomWriter, SaveAddsTheLastLineEnd) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};"), 0);
    EXPECT_EQ(Saved(), "//$$ MODULE = m\n/ {\n};\n");
}

TEST_F(TreeloomWriter, GeneratedSourceAppliesRemoveAndAdd) {
    ASSERT_EQ(Init("//$$ MODULE = m\n"
                   "/ {\n"
                   "\t//$$ DEVICE = d\n"
                   "\t//$$ PROP_STR L1 = serial\n"
                   "\td {\n"
                   "//$$ REMOVE 2\n"
                   "\t\tone = <1>;\n"
                   "\t\ttwo = <2>;\n"
                   "\t\tthree = <3>;\n"
                   "//$$ ADD serial = \"unset\";\n"
                   "\t};\n"
                   "};\n"),
              0);
    // Rewrites the text inside the ADD line, so the new value reaches both the saved and the
    // generated source.
    ASSERT_EQ(SetTexts({"K1-0042"}), 0) << output_;
    EXPECT_EQ(Generated(),
              "/ {\n"
              "\t//$$ DEVICE = d\n"  // only column-0 annotations are dropped
              "\t//$$ PROP_STR L1 = serial\n"
              "\td {\n"
              "\t\tthree = <3>;\n"
              "serial = \"K1-0042\";\n"
              "\t};\n"
              "};\n");
    // The plain save keeps everything, the changed ADD line included.
    EXPECT_NE(Saved().find("\t\tthree = <3>;\n//$$ ADD serial = \"K1-0042\";\n"), std::string::npos);
}

TEST_F(TreeloomWriter, IndentedRemoveIsHonouredByTheParserOnly) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n\t//$$ REMOVE 1\n\tgone = <1>;\n};\n"), 0);
    // The generator looks for annotations at column 0, so with a tab in front both the REMOVE and
    // the line below it are copied as they are.
    EXPECT_EQ(Generated(), "/ {\n\t//$$ REMOVE 1\n\tgone = <1>;\n};\n");
}

// A "//$$REMOVE" without the blank is a comment to the parser; the generator
// sees a REMOVE without a count and fails, keeping what came before.
TEST_F(TreeloomWriter, RemoveWithoutCountFailsTheGeneration) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n//$$REMOVE\n\ta = <1>;\n};\n"), 0);
    const std::string out = file_->Sibling("plain.dts");
    ipctest::StdoutCapture capture;
    EXPECT_EQ(parser_.genDtsFile(out.c_str()), -1);
    EXPECT_EQ(capture.Take(), "failed to parse REMOVE, str_tmp is \n");
    // The output up to the failing line is in the file, so a caller must go by the return value
    // and not by the file's existence. The MODULE line is missing because it is dropped anyway.
    EXPECT_EQ(ipctest::ReadFile(out), "/ {\n");
}

TEST_F(TreeloomWriter, WriteFailuresAreReported) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    EXPECT_EQ(parser_.saveFile(nullptr), -1);
    EXPECT_EQ(parser_.genDtsFile(nullptr), -1);
    // The folders on the way to the target are not created.
    const std::string missing_dir = file_->Sibling("no/such/dir/out.dts");
    EXPECT_EQ(parser_.saveFile(missing_dir.c_str()), -1);
    EXPECT_EQ(parser_.genDtsFile(missing_dir.c_str()), -1);
    // A folder in the way: the write fails and the folder stays.
    const std::string folder = file_->Sibling("taken");
    ipctest::MakeDirs(folder);
    EXPECT_EQ(parser_.saveFile(folder.c_str()), -1);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(TreeloomWriter, SaveReplacesAnExistingFile) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    const std::string out = file_->Sibling("saved.dts");
    // Longer than the new text, so that any rest of the old content would show in the comparison.
    ipctest::WriteFile(out, std::string(10000, 'x'));
#ifndef _WIN32
    // A mode set by hand, so the check below can tell a kept mode from one given to a new file.
    chmod(out.c_str(), 0640);
#endif
    EXPECT_EQ(parser_.saveFile(out.c_str()), 0);
    EXPECT_EQ(ipctest::ReadFile(out), "//$$ MODULE = m\n/ {\n};\n");
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
    // Saving the parsed file over itself works too.
    EXPECT_EQ(parser_.saveFile(file_->path().c_str()), 0);
    EXPECT_EQ(ipctest::ReadFile(file_->path()), "//$$ MODULE = m\n/ {\n};\n");
}

#ifndef _WIN32
TEST_F(TreeloomWriter, LinksAreFollowed) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    const std::string target = file_->Sibling("real.dts");
    const std::string link = file_->Sibling("link.dts");
    ipctest::WriteFile(target, "old\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(parser_.saveFile(link.c_str()), 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and report the target.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ipctest::ReadFile(target), "//$$ MODULE = m\n/ {\n};\n");
}
#endif

// Not replaced by a regular file.
TEST_F(TreeloomWriter, DevicesAreWrittenThrough) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    // The path can be written but must not be swapped for a new file, which is what the type check
    // below is for.
    EXPECT_EQ(parser_.genDtsFile(kNullDevice), 0);
    EXPECT_EQ(parser_.saveFile(kNullDevice), 0);
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(kNullDevice, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
}

// Whatever the write does, the folder holds the target and nothing else: no
// temporary file stays behind, beside the target or anywhere else.
TEST_F(TreeloomWriter, ReplacingLeavesNoTemporaryFile) {
    // The ADD line makes the two outputs differ: saving keeps it as an annotation, generating
    // writes "a = <1>;".
    const std::string source = "//$$ MODULE = m\n/ {\n//$$ ADD a = <1>;\n};\n";
    ASSERT_EQ(Init(source), 0);
    const std::string saved = file_->Sibling("saved.dts");
    const std::string plain = file_->Sibling("plain.dts");
    const struct {
        const char *what;
        std::string path;
        bool gen;
        std::string expected;
    } cases[] = {
        {"save over a longer file", saved, false, source},
        {"generate over a longer file", plain, true, "/ {\na = <1>;\n};\n"},
        {"save over the parsed source", file_->path(), false, source},
    };
    for (const auto &c : cases) {
        // In the last case this overwrites the parsed source itself, so the expected text can only
        // come from the lines the parser holds in memory.
        ipctest::WriteFile(c.path, std::string(100000, 'x') + "\n");
        ipctest::StdoutCapture quiet;
        EXPECT_EQ(c.gen ? parser_.genDtsFile(c.path.c_str()) : parser_.saveFile(c.path.c_str()), 0) << c.what;
        quiet.Take();
        EXPECT_EQ(ipctest::ReadFile(c.path), c.expected) << c.what;
    }
    // board.dts is the source that Init wrote, the other two are the targets.
    EXPECT_EQ(Listing(fs::path(file_->path()).parent_path().string()),
              (std::vector<std::string>{"board.dts", "plain.dts", "saved.dts"}));
}

TEST_F(TreeloomWriter, FailedWritesLeaveNothingBehind) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    const std::string folder = file_->Sibling("taken");
    ipctest::MakeDirs(folder);
    const std::string dir = fs::path(file_->path()).parent_path().string();
    const std::vector<std::string> before = Listing(dir);
    // Two paths lead through folders that do not exist, the third is itself a folder.
    for (const std::string &path :
         {file_->Sibling("no/such/dir/out.dts"), file_->Sibling("missing/out.dts"), folder}) {
        EXPECT_EQ(parser_.saveFile(path.c_str()), -1) << path;
        EXPECT_EQ(parser_.genDtsFile(path.c_str()), -1) << path;
        // The same list as before also shows that none of the missing folders was made.
        EXPECT_EQ(Listing(dir), before) << path;
        // A temporary file could also have been put inside the folder that stands in the way.
        EXPECT_TRUE(Listing(folder).empty()) << path;
    }
}

// A read-only file stays as it is, also for a user (root, say) whom the
// system would let replace it.
TEST_F(TreeloomWriter, ReadOnlyFileIsNotReplaced) {
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    const std::string out = file_->Sibling("locked.dts");
    ipctest::WriteFile(out, "kept\n");
    const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Takes the write bit from owner, group and others alike, so no class of user has it left.
    fs::permissions(out, writable, fs::perm_options::remove);
    EXPECT_EQ(parser_.genDtsFile(out.c_str()), -1);
    EXPECT_EQ(parser_.saveFile(out.c_str()), -1);
    EXPECT_EQ(ipctest::ReadFile(out), "kept\n");
    // The refused writes left no temporary file beside the locked one either.
    EXPECT_EQ(Listing(fs::path(out).parent_path().string()),
              (std::vector<std::string>{"board.dts", "locked.dts"}));
    // Writable again, it is replaced.
    fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(parser_.saveFile(out.c_str()), 0);
    EXPECT_EQ(ipctest::ReadFile(out), "//$$ MODULE = m\n/ {\n};\n");
}

// A name in the system's narrow encoding (the ANSI code page on Windows,
// UTF-8 here): empty when the code page cannot spell it.
std::string NarrowName(const std::wstring &wide, const std::string &utf8) {
#ifdef _WIN32
    (void)utf8;
    BOOL lossy = FALSE;
    // With a length of -1 the text is taken up to its terminator, which n counts too: a name of 5
    // single-byte letters gives 6. lossy is set when a letter had to be replaced by a default
    // character.
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
    // 0 is a failed conversion and 1 an empty name, the terminator alone.
    if (n <= 1 || lossy) {
        return std::string();
    }
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &narrow[0], n, nullptr, nullptr);
    // Cuts off the terminator that the conversion wrote, as a std::string keeps its own.
    narrow.resize(static_cast<size_t>(n - 1));
    return narrow;
#else
    (void)wide;
    return utf8;
#endif
}

// Read, saved and generated under names with letters beyond ASCII; the files
// carry exactly those names (checked through the wide names on Windows).
TEST_F(TreeloomWriter, NonAsciiPaths) {
    // Each name is given twice, wide for Windows and UTF-8 for the rest. Passing a u8 literal as
    // std::string works up to C++17, where its characters are plain char.
    const std::string folder = NarrowName(L"donn\u00e9es", u8"donn\u00e9es");
    const std::string name = NarrowName(L"carte-\u00e9l\u00e8ve.dts", u8"carte-\u00e9l\u00e8ve.dts");
    if (folder.empty() || name.empty()) {
        GTEST_SKIP() << "the ANSI code page has no \u00e9 or \u00e8";
    }
    ASSERT_EQ(Init("//$$ MODULE = m\n/ {\n};\n"), 0);
    const std::string dir = file_->Sibling(folder);
    ipctest::MakeDirs(dir);
    const std::string source = dir + "/" + name;
    // Creates the file under the non-ASCII name, which the second parser then reads.
    ASSERT_EQ(parser_.saveFile(source.c_str()), 0);

    dtd_parser again;
    // init takes a char pointer without const, hence the cast.
    ASSERT_EQ(again.init(const_cast<char *>(source.c_str())), 0);
    const std::string plain = dir + "/plain-" + name;
    ASSERT_EQ(again.genDtsFile(plain.c_str()), 0);
    EXPECT_EQ(ipctest::ReadFile(plain), "/ {\n};\n");
#ifdef _WIN32
    // Starts from the wide form of the parent folder, so the check does not pass through the
    // narrow names it is meant to prove.
    const fs::path wide_dir = fs::path(fs::path(file_->path()).parent_path().wstring()) / L"donn\u00e9es";
    EXPECT_TRUE(fs::exists(wide_dir / L"carte-\u00e9l\u00e8ve.dts"));
    EXPECT_TRUE(fs::exists(wide_dir / L"plain-carte-\u00e9l\u00e8ve.dts"));
    std::vector<std::wstring> names;
    for (const auto &e : fs::directory_iterator(wide_dir)) {
        names.push_back(e.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"carte-\u00e9l\u00e8ve.dts", L"plain-carte-\u00e9l\u00e8ve.dts"}));
#else
    // The exact list also shows that no second file with a garbled name was made.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{name, "plain-" + name}));
#endif
}

}  // namespace
