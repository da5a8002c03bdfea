// The updater's decisions: the same tables run on Linux and, in the win
// preset, under wine, where std::filesystem applies Windows path rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "updater/core.h"

namespace {

using updater::VersionEntry;

// The lengths reach the different ends of the padding: an empty tail, a short one, one that needs
// a second block, and whole blocks followed by an empty tail. The million bytes are exactly 15625
// blocks, and the 64 NUL bytes are exactly one.
TEST(UpdaterCoreSha256, KnownVectors) {
    const struct {
        // std::string rather than a C string, because the last input consists of NUL bytes and
        // needs its length.
        std::string input;
        const char *hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padding block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, '\0'), "f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a92759fb4b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(updater::sha256Hex(c.input), c.hex) << c.input.size() << " bytes";
    }
}

// Only the form counts here, not whether the digest belongs to anything. The refused rows are one
// digit short, one digit long, 64 characters with a "g", and far too short or empty.
TEST(UpdaterCoreSha256, HexForm) {
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", true},
        {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", true},
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85", false},
        {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b8555", false},
        {"g3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", false},
        {"1", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(updater::isSha256Hex(c.text), c.ok) << c.text;
    }
}

TEST(UpdaterCoreBase64, Vectors) {
    // RFC 4648 section 10, with line breaks and a NUL byte.
    const struct {
        const char *text;
        // The expected bytes need a length: "AP8A" holds the sextets 0, 15, 60, 0, which are the
        // bytes 00 ff 00. "+/+/" covers the two symbols at the end of the alphabet.
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"Zm9v\r\nYmFy\n", "foobar"},
        {"AP8A", std::string("\0\xff\0", 3)},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto &c : cases) {
        std::string out;
        // Stops at a refused text, since out would then hold partial bytes not worth comparing.
        ASSERT_TRUE(updater::base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(UpdaterCoreBase64, RefusesOutsideTheAlphabet) {
    // The first three and "\x80" hold characters outside the alphabet, among them the "-" and "_"
    // of the URL variant. "Z" and "Zm9vY" leave a single sextet over. The others misplace the
    // padding: "Zg=" has 2 + 1 characters instead of 4, "Zg===" has a third "=", and "Zg==Zg=="
    // goes on after the end.
    for (const char *text : {"Zm9v!", "Zm-v", "Zm_v", "Z", "Zm9vY",
                             "Zg=", "Zg===", "Z===", "Zg==Zg==", "Zm=v", "Zm9v\x80", "=Zm9"}) {
        std::string out;
        EXPECT_FALSE(updater::base64Decode(text, out)) << text;
    }
}

TEST(UpdaterCorePaths, Refusals) {
    // Backslashes, drive letters and streams are expected to fail on Linux as well, because
    // joinUnder applies one set of rules everywhere. "/", "" and "/./" are refused for another
    // reason: they name nothing below the base.
    const char *refused[] = {
        "/../evil.dll",   "..",  "/..",   "../x", "/a/../../x", "/a/..", "..\\x",
        "/..\\x",         "\\x", "C:\\x", "C:/x", "/C:/x",      "c:x",   "\\\\host\\share\\x",
        "//host/share/x", "//x", "/a\\b", "/",    "",           "/./",   "/file.txt:stream",
    };
    for (const char *p : refused) {
        EXPECT_FALSE(updater::joinUnder("/tool", p).has_value()) << p;
    }
    // The explicit length of 11 carries the text past the NUL. Without it the view would end at
    // "/a", which is an accepted path.
    EXPECT_FALSE(updater::joinUnder("/tool", std::string_view("/a\0/../../x", 11)).has_value());
}

TEST(UpdaterCorePaths, AcceptedStayUnderTheBase) {
    namespace fs = std::filesystem;
    const struct {
        // Repeated slashes and "." components vanish from the joined text, while "..a" and "b.."
        // stay because they are ordinary names that merely contain dots.
        const char *sub;
        const char *joined;
    } cases[] = {
        {"/a.dll", "base/a.dll"},
        {"a.dll", "base/a.dll"},
        {"/bin/a.dll", "base/bin/a.dll"},
        {"/bin//a.dll", "base/bin/a.dll"},
        {"/./a.dll", "base/a.dll"},
        {"/..a/b..", "base/..a/b.."},
        {"/version_info.json", "base/version_info.json"},
    };
    for (const auto &c : cases) {
        const auto joined = updater::joinUnder("base", c.sub);
        // Must hold before joined is dereferenced below.
        ASSERT_TRUE(joined.has_value()) << c.sub;
        EXPECT_EQ(*joined, c.joined);
        // What this system makes of the joined text stays below the base.
        const fs::path normal = fs::path(*joined).lexically_normal();
        // Works on the text alone, so no such folder has to exist. A path that left the base would
        // give an empty result or one that begins with "..".
        const auto rel = normal.lexically_relative("base");
        EXPECT_FALSE(rel.empty()) << c.sub;
        EXPECT_NE(*rel.begin(), "..") << c.sub;
        // The base is relative, so a root found here could only have come from the server's part
        // of the path.
        EXPECT_FALSE(normal.has_root_name() || normal.has_root_directory()) << c.sub;
    }
}

TEST(UpdaterCoreEntries, ChangedEntries) {
    // The local lists below reuse these entries, so each row differs from them only in the field
    // its name mentions.
    const std::vector<VersionEntry> fresh = {
        {"/a.dll", "h1", "/a.b64"}, {"/b.dll", "h2", "/b.b64"}, {"/c.dll", "h3", "/c.b64"}};
    const struct {
        const char *name;
        std::vector<VersionEntry> local;
        // Positions in fresh, not in local: changing the second entry gives {1}, and an empty
        // local list gives all three.
        std::vector<size_t> changed;
    } cases[] = {
        {"same", fresh, {}},
        {"one hash differs", {fresh[0], {"/b.dll", "hX", "/b.b64"}, fresh[2]}, {1}},
        {"hash matches under another pcPath", {fresh[0], {"/B.dll", "h2", "/b.b64"}, fresh[2]}, {1}},
        {"no local file", {}, {0, 1, 2}},
        {"local order does not count", {fresh[2], fresh[1], fresh[0]}, {}},
        {"serverPath does not count", {{"/a.dll", "h1", "/other"}, fresh[1], fresh[2]}, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(updater::changedEntries(fresh, c.local), c.changed) << c.name;
    }
}

TEST(UpdaterCoreEntries, InstallerNameAndMap) {
    // The second entry is the first with ".exe"; its name loses the folder and the blanks on both
    // sides, and "/b.exe" is not reached. The uppercase extension in the next check does not
    // match.
    EXPECT_EQ(
        updater::installerName({{"/lib/a.dll", "", ""}, {"/setup/ inst.exe ", "", ""}, {"/b.exe", "", ""}}),
        "inst.exe");
    EXPECT_EQ(updater::installerName({{"/A.EXE", "", ""}}), "");
    EXPECT_EQ(updater::installerName({}), "");
    // Two entries share "/s", so the map has one element and it is the later one.
    const auto map = updater::serverPathMap({{"/one", "h1", "/s"}, {"/two", "h2", "/s"}});
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("/s").pcPath, "/two");
}

TEST(UpdaterCoreEntries, Percentage) {
    const struct {
        // The last row goes beyond 32 bits: 2^40 * 100 still fits into int64_t, and dividing by 3
        // * 2^40 gives 33.3, cut to 33. Zero and negative totals give 0 instead of a division.
        int64_t received, total, percent;
    } cases[] = {{0, 100, 0}, {50, 100, 50}, {99, 100, 99}, {100, 100, 100},
                 {10, -1, 0}, {10, 0, 0},    {-1, 10, 0},   {int64_t(1) << 40, int64_t(3) << 40, 33}};
    for (const auto &c : cases) {
        EXPECT_EQ(updater::percentage(c.received, c.total), c.percent) << c.received << "/" << c.total;
    }
}

// "hello" and "world" in Base64, with their hashes.
const std::string kHello = "aGVsbG8=";
const std::string kWorld = "d29ybGQ=";
// Taken over the five decoded bytes, not over the Base64 text, because planInstall hashes after
// decoding.
const std::string kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
const std::string kWorldHash = "486ea46224d1bb4fb680f34f7c9ad96a8f24ec88be73ea8e5a6c65260e9cb8a7";

// Each row is a whole installation into "T". The failing rows expect no writes, even in "one
// differs fails all", where the first file is good and only the second decodes to bytes that do
// not fit its hash.
TEST(UpdaterCoreInstall, Plans) {
    const struct {
        const char *name;
        // Fields are in the order pcPath, hash, serverPath. In "later serverPath wins" only the
        // second entry's hash fits "hello", so keeping the first would fail the plan.
        std::vector<VersionEntry> entries;
        // The "!!" body is not Base64, yet its row succeeds: no entry names that file, so it is
        // skipped before decoding.
        std::vector<updater::DownloadedFile> files;
        bool ok;
        // Pairs, because PlannedWrite defines no comparison; the plan's writes are copied into the
        // same shape below.
        std::vector<std::pair<std::string, std::string>> writes;
    } cases[] = {
        {"both match",
         {{"/a.txt", kHelloHash, "/a.b64"}, {"/sub/b.txt", kWorldHash, "/b.b64"}},
         {{"/a.b64", kHello}, {"/b.b64", kWorld}},
         true,
         {{"T/a.txt", "hello"}, {"T/sub/b.txt", "world"}}},
        {"uppercase hash",
         {{"/a.txt", "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824", "/a.b64"}},
         {{"/a.b64", kHello}},
         true,
         {{"T/a.txt", "hello"}}},
        {"one differs fails all",
         {{"/a.txt", kHelloHash, "/a.b64"}, {"/b.txt", kHelloHash, "/b.b64"}},
         {{"/a.b64", kHello}, {"/b.b64", kWorld}},
         false,
         {}},
        {"hash not hex", {{"/a.txt", "hello-hash", "/a.b64"}}, {{"/a.b64", kHello}}, false, {}},
        {"not Base64", {{"/a.txt", kHelloHash, "/a.b64"}}, {{"/a.b64", "aGVs*bG8="}}, false, {}},
        {"pcPath leaves the target",
         {{"/../evil.dll", kHelloHash, "/a.b64"}},
         {{"/a.b64", kHello}},
         false,
         {}},
        {"folder part of serverPath never installed",
         {{"/a.txt", kHelloHash, "/bin/a.b64"}},
         {{"/bin/a.b64", kHello}},
         true,
         {}},
        {"looked up by bare name",
         {{"/a.txt", kHelloHash, "/a.b64"}},
         {{"/bin/a.b64", kHello}},
         true,
         {{"T/a.txt", "hello"}}},
        {"no entry or empty pcPath skipped",
         {{"", kHelloHash, "/a.b64"}},
         {{"/a.b64", kHello}, {"/x.b64", "!!"}},
         true,
         {}},
        {"later serverPath wins",
         {{"/a.txt", kWorldHash, "/a.b64"}, {"/b.txt", kHelloHash, "/a.b64"}},
         {{"/a.b64", kHello}},
         true,
         {{"T/b.txt", "hello"}}},
    };
    for (const auto &c : cases) {
        const auto plan = updater::planInstall(c.entries, c.files, "T");
        EXPECT_EQ(plan.ok, c.ok) << c.name;
        // Ties the flag to the messages: a failed plan must say why, and a good one must have no
        // errors.
        EXPECT_EQ(plan.ok, plan.errors.empty()) << c.name;
        std::vector<std::pair<std::string, std::string>> writes;
        for (const auto &w : plan.writes) {
            writes.emplace_back(w.destination, w.bytes);
        }
        // Compares the order too, which follows the downloaded files.
        EXPECT_EQ(writes, c.writes) << c.name;
    }
}

}  // namespace
