// The logo resource and FAT image libraries, loaded as the tool loads them
// and checked against Debian's FAT tools (fsck.fat, fatlabel, mkfs.fat,
// mtools) and 7-Zip's FAT reader.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// exitCode stays at -1 when the command could not be started or was ended by a signal, a value no
// normal exit gives.
struct Shell {
    int exitCode = -1;
    std::string out;
};

// Runs a command in `folder`, standard error joined to the output.
Shell sh(const std::string &command, const fs::path &folder) {
    // The braces make the redirection cover every command in the line, and && keeps them from
    // running in another folder if cd fails. The folder stands in single quotes, so its path must
    // not contain one.
    const std::string line = "cd '" + folder.string() + "' && { " + command + " ; } 2>&1";
    Shell r;
    FILE *p = ::popen(line.c_str(), "r");
    if (!p) {
        return r;
    }
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose, since closing the pipe early could end a command that is
    // still printing.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
        r.out.append(buffer, n);
    }
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before a library or command opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root`, relative, sorted: what a copy may have written.
std::vector<std::string> listing(const fs::path &root) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(e.path(), root).string());
    }
    // The iterator's order is unspecified, and callers compare the list as a whole.
    std::sort(out.begin(), out.end());
    return out;
}

// Owns one dlopen handle. Function pointers taken from it are valid only while the object lives.
class Library {
public:
    // RTLD_NOW resolves the functions at once, so an unresolved one shows up in loaded() and not
    // in the middle of a test. RTLD_LOCAL keeps the library's symbols out of the lookups of
    // others.
    explicit Library(const char *path) : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_) {
            ::dlclose(handle_);
        }
    }
    // F is the function pointer type, and a missing symbol gives null. With a null handle glibc
    // searches the whole program instead, so loaded() has to be checked first, as SetUp does.
    template <typename F>
    F get(const char *name) const {
        return reinterpret_cast<F>(::dlsym(handle_, name));
    }
    bool loaded() const { return handle_ != nullptr; }

private:
    void *handle_;
};

// GoogleTest builds a new fixture for each test, so each one gets its own temporary folder and
// opens both libraries through the members before SetUp runs.
class OutsideLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/outside-libraries-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_TRUE(fat_.loaded() && logo_.loaded()) << ::dlerror();
        // decltype takes the type from the member, so each signature is written once. C symbols
        // carry no types: a declaration below that differs from the library would still load and
        // then be called wrongly.
        make = fat_.get<decltype(make)>("fat_make_image");
        extract = fat_.get<decltype(extract)>("fat_extract_image");
        partitionSize = fat_.get<decltype(partitionSize)>("fat_get_partition_size");
        unpack = logo_.get<decltype(unpack)>("res_img_unpack");
        pack = logo_.get<decltype(pack)>("res_img_pack");
        ASSERT_TRUE(make && extract && partitionSize && unpack && pack);
    }
    // Runs after a failed assertion in the test body too, so images of many megabytes do not pile
    // up.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path at(const std::string &rel) const { return dir_ / rel; }
    std::string p(const std::string &rel) const { return at(rel).string(); }
    Shell run(const std::string &command) const { return sh(command, dir_); }

    // A tree with what a media partition holds: long, non-ASCII and mixed
    // case names, sub-folders, an empty file and an empty folder, files of
    // one and of many clusters.
    void mediaTree(const std::string &rel) {
        writeFile(at(rel + "/A very long file name with spaces.txt"), "long\n");
        writeFile(at(rel + "/Music/Ünïcødé 名前.mp3"), std::string(70000, 'm'));
        writeFile(at(rel + "/Music/Deep/er/still deeper.bin"), std::string(4096, 'd'));
        writeFile(at(rel + "/README.TXT"), "upper\n");
        writeFile(at(rel + "/lower.txt"), "lower\n");
        writeFile(at(rel + "/empty"), "");
        fs::create_directories(at(rel + "/Empty Folder"));
        std::string noise(300000, '\0');
        for (std::size_t i = 0; i < noise.size(); ++i) {
            // Repeatable bytes with little pattern, so clusters copied in the wrong order show up
            // in diff, which they would not in the files of one letter. Byte 0 is 0; for byte 1,
            // 2654435761 >> 13 is 324027, whose low byte is 187.
            noise[i] = static_cast<char>(i * 2654435761u >> 13);
        }
        writeFile(at(rel + "/Pictures/big picture.jpg"), noise);
    }

    int (*make)(const char *, const char *, const char *, const char *, int) = nullptr;
    int (*extract)(const char *, const char *) = nullptr;
    long long (*partitionSize)(const char *) = nullptr;
    int (*unpack)(const char *, const char *, int) = nullptr;
    int (*pack)(const char *, const char *) = nullptr;

private:
    fs::path dir_;
    Library fat_{MKFATIMG_PATH};
    Library logo_{RES_PACK_PATH};
};

TEST_F(OutsideLibraries, FatImagesOfEverySizeRoundTripAndCheckClean) {
    mediaTree("tree");
    struct Case {
        const char *size;
        long long bytes;
        const char *type;  // as fsck.fat -v names the FAT
        const char *label;
    };
    // 511m and 512m stand on both sides of the change from 16 to 32 bit entries. 20000000 is no
    // multiple of 512 (39062 sectors and 256 bytes), and the image must still have exactly that
    // length.
    const std::vector<Case> cases = {
        {"4m", 4 << 20, "2 FATs, 16 bit entries", "MEDIA"},
        {"20000000", 20000000, "2 FATs, 16 bit entries", ""},
        {"511m", 511ll << 20, "2 FATs, 16 bit entries", "DATA 1"},
        {"512m", 512ll << 20, "2 FATs, 32 bit entries", "MEDIA"},
        {"1100m", 1100ll << 20, "2 FATs, 32 bit entries", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Files left from the previous size could hide one that is missing now.
        fs::remove_all(at("x"));
        fs::remove_all(at("ours"));
        // The source folder is given with a trailing slash here and without one in the other
        // tests; both must work.
        ASSERT_EQ(make(p("tree/").c_str(), c.size, p("m.img").c_str(), c.label, 0), 0);
        EXPECT_EQ(partitionSize(p("m.img").c_str()), c.bytes);
        EXPECT_EQ(fs::file_size(at("m.img")), static_cast<std::uintmax_t>(c.bytes));
        const Shell fsck = run("fsck.fat -n -v m.img");
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out;
        EXPECT_NE(fsck.out.find(c.type), std::string::npos) << fsck.out;
        const Shell label = run("fatlabel m.img");
        // No label: none in the root, "NO NAME" in the boot sector, and
        // fatlabel prints nothing.
        EXPECT_EQ(label.out, *c.label ? std::string(c.label) + "\n" : std::string()) << label.out;
        // diff runs only when 7z succeeded, so the exit code covers both. -ox means output into x.
        const Shell seven = run("7z x -ox m.img >/dev/null && diff -r x tree");
        EXPECT_EQ(seven.exitCode, 0) << seven.out;
        ASSERT_EQ(extract(p("m.img").c_str(), p("ours").c_str()), 0);
        // Empty output is enough as a check: differences are printed, and so are diff's own
        // errors, because sh joins standard error.
        EXPECT_EQ(run("diff -r ours tree").out, "");
    }
    // A missing image is reported as -1, which no real size can be.
    EXPECT_EQ(partitionSize(p("none.img").c_str()), -1);
}

TEST_F(OutsideLibraries, TinyImagesAreFat12) {
    writeFile(at("small/a.txt"), "a");
    writeFile(at("small/Sub Folder/b.txt"), "b");
    // 1048576 bytes are 2048 sectors of 512, so even one-sector clusters stay below the 4085 at
    // which FAT16 begins.
    ASSERT_EQ(make(p("small").c_str(), "1048576", p("t.img").c_str(), "T", 0), 0);
    const Shell fsck = run("fsck.fat -n -v t.img");
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out;
    EXPECT_NE(fsck.out.find("2 FATs, 12 bit entries"), std::string::npos) << fsck.out;
    ASSERT_EQ(extract(p("t.img").c_str(), p("out").c_str()), 0);
    EXPECT_EQ(run("diff -r out small").out, "");
}

TEST_F(OutsideLibraries, WhatCannotBeWrittenKeepsTheOldImage) {
    // Not a FAT image at all, so any write to it is noticed.
    writeFile(at("old.img"), "the image before");
    struct Case {
        const char *name;
        const char *size;
        std::string setup;
    };
    // The first case puts 3000000 bytes into 2097152. In the last one each name has lower case and
    // spaces and so needs a long and a short entry: 300 files take 600, while a root of 32 sectors
    // holds 512.
    const std::vector<Case> cases = {
        {"a tree larger than the size", "2m", "head -c 3000000 /dev/zero > t/big"},
        {"a name FAT cannot hold", "8m", "touch 't/what?'"},
        {"a link", "8m", "ln -s /etc/passwd t/link"},
        {"no size", "", "touch t/a"},
        {"a size that is not a number", "12q", "touch t/a"},
        {"more root entries than the root holds", "8m",
         "for i in $(seq 1 300); do touch \"t/long name $i\"; done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("t"));
        fs::create_directories(at("t"));
        // A setup that failed would leave an ordinary tree, and the refusal expected below would
        // then test nothing.
        ASSERT_EQ(run(c.setup).exitCode, 0);
        EXPECT_NE(make(p("t").c_str(), c.size, p("old.img").c_str(), "", 0), 0);
        // Compared inside EXPECT_TRUE, so a failure does not print a whole image.
        EXPECT_TRUE(readFile(at("old.img")) == "the image before");
        EXPECT_FALSE(fs::exists(at("old.img.partial")));
    }
}

TEST_F(OutsideLibraries, ImagesOfOtherWritersReadBack) {
    // Empty file systems as mkfs.fat makes them, of the three kinds.
    for (const char *make : {"mkfs.fat -C -F 12 e.img 1440", "mkfs.fat -C -F 16 e.img 20480",
                             "mkfs.fat -C -F 32 e.img 600000"}) {
        // In this loop `make` is the command line and hides the fixture's function pointer.
        SCOPED_TRACE(make);
        // mkfs.fat -C creates the image itself and refuses a file that exists. Its size argument
        // counts blocks of 1024 bytes.
        fs::remove(at("e.img"));
        fs::remove_all(at("out"));
        ASSERT_EQ(run(std::string(make) + " >/dev/null").exitCode, 0);
        ASSERT_EQ(extract(p("e.img").c_str(), p("out").c_str()), 0);
        EXPECT_TRUE(fs::is_empty(at("out")));
    }
    // Files written by mtools, long names and folders among them.
    mediaTree("tree");
    fs::remove_all(at("tree/Empty Folder"));  // mcopy -s leaves empty folders out
    // Both kinds get the same size, so -F alone decides the type. The 16 bit image is larger than
    // the 512m from which the library's own images are expected to have 32 bit entries.
    for (const char *kind : {"16", "32"}) {
        SCOPED_TRACE(kind);
        fs::remove(at("m.img"));
        fs::remove_all(at("out"));
        const Shell written = run(std::string("mkfs.fat -C -F ") + kind + " m.img 600000 >/dev/null && " +
                                  "MTOOLS_SKIP_CHECK=1 mcopy -s -i m.img tree/* ::/");
        ASSERT_EQ(written.exitCode, 0) << written.out;
        ASSERT_EQ(extract(p("m.img").c_str(), p("out").c_str()), 0);
        EXPECT_EQ(run("diff -r out tree").out, "");
    }
}

// Patches `bytes` at `offset` of the image.
void patch(const fs::path &image, std::uint64_t offset, const std::string &bytes) {
    // Opening for both reading and writing keeps the old contents; out alone would empty the file.
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t le16(const std::string &b, std::size_t at) {
    // char may be signed, so without the casts a byte such as 0xF0 would turn negative and spoil
    // the upper bits. Both bytes must lie within the string.
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

TEST_F(OutsideLibraries, DamagedFatImagesStopWithAnError) {
    writeFile(at("t/A.TXT"), "first");
    writeFile(at("t/file.bin"), std::string(20000, 'f'));
    writeFile(at("t/Sub/inner.txt"), "inner");
    // 4 MiB FAT16 with one-sector clusters: the boot sector, two FATs, 32
    // root sectors; the root starts with the plain entry of A.TXT.
    ASSERT_EQ(make(p("t").c_str(), "4m", p("good.img").c_str(), "", 0), 0);
    // The undamaged image has to extract first, so that the failures below come from the damage.
    ASSERT_EQ(extract(p("good.img").c_str(), p("fine").c_str()), 0);
    const std::string good = readFile(at("good.img"));
    // Byte 13 holds the sectors per cluster. clusterAt counts 512 bytes for each cluster and would
    // be wrong for any other value.
    ASSERT_EQ(good[13], 1);
    // Offset 22 holds the sectors per FAT. With 32 of them the root starts at 512 * 65 = 33280,
    // and the data 16384 bytes later at 49664.
    const std::uint64_t fat = 512, root = 512 * (1 + 2 * le16(good, 22)), data = root + 32 * 512;
    ASSERT_EQ(good.substr(root, 11), "A       TXT");
    // FAT numbers its data clusters from 2: cluster 2 lies at `data`, cluster 5 at data + 1536.
    auto clusterAt = [&](std::uint32_t c) { return data + (c - 2) * 512; };
    // The short entry of Sub, the only folder in the root.
    std::size_t sub = root;
    // Directory entries are 32 bytes with the attributes at byte 11, where 0x10 is a folder. Long
    // name entries carry 0x0F there and are passed over.
    while (good[sub + 11] != 0x10) {
        sub += 32;
    }
    // Bytes 26 and 27 hold the first cluster, which is the whole number on FAT16.
    const std::uint32_t subCluster = le16(good, sub + 26);
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> damage;
    };
    // The lambdas take every offset from `good` and patch only the copy they are given, so no case
    // depends on an earlier one.
    const std::vector<Case> cases = {
        {"cut to half", [&](const fs::path &img) { fs::resize_file(img, good.size() / 2); }},
        {"a file chain that loops",
         [&](const fs::path &img) {
             // file.bin's clusters all lead back to its first.
             std::size_t e = root;
             // 0x20 marks an ordinary file. A.TXT has it too and is skipped by its padded name,
             // which leaves file.bin.
             while (good[e + 11] != 0x20 || good.substr(e, 4) == "A   ") {
                 e += 32;
             }
             const std::uint32_t first = le16(good, e + 26);
             std::string loop;
             // 20000 bytes fill 40 clusters of 512. Their FAT entries, two bytes each, are
             // overwritten from the first one on, which relies on the file lying in consecutive
             // clusters.
             for (int c = 0; c < 40; ++c) {
                 loop += static_cast<char>(first & 0xFF);
                 loop += static_cast<char>(first >> 8);
             }
             patch(img, fat + 2 * first, loop);
         }},
        {"a chain that leaves the file system",
         [&](const fs::path &img) { patch(img, fat + 2 * subCluster, std::string("\xF0\xFF", 2)); }},
        {"a folder that contains itself",
         [&](const fs::path &img) {
             // inner.txt's short entry becomes a folder at Sub's own cluster.
             std::size_t e = clusterAt(subCluster);
             // The entries "." and ".." at the start of Sub are folders, so the first 0x20 belongs
             // to inner.txt.
             while (good[e + 11] != 0x20) {
                 e += 32;
             }
             patch(img, e + 11, std::string("\x10", 1));
             patch(img, e + 26,
                   std::string{static_cast<char>(subCluster & 0xFF), static_cast<char>(subCluster >> 8)});
         }},
        {"a long name that leaves the folder",
         [&](const fs::path &img) {
             // A long entry "../../escaped" (13 units, no terminator) for
             // A.TXT, the root's other entries moved down by one.
             std::string e(32, '\0');
             const std::u16string name = u"../../escaped";
             // Sequence number 1 with the bit 0x40 that marks the last part, so this single entry
             // holds the whole name. Byte 11 then marks it as a long name entry.
             e[0] = 0x41;
             e[11] = 0x0F;
             // A long entry spreads its 13 UTF-16 units over three runs of 5, 6 and 2, around the
             // attribute, checksum and cluster fields.
             const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
             for (int i = 0; i < 13; ++i) {
                 e[offsets[i]] = static_cast<char>(name[i] & 0xFF);
                 e[offsets[i] + 1] = static_cast<char>(name[i] >> 8);
             }
             std::uint8_t sum = 0;
             for (int i = 0; i < 11; ++i) {
                 // Rotates the sum right by one bit and adds the next byte of the short name.
                 // Without a matching checksum a reader may drop the long name and use A.TXT, and
                 // the case would test nothing.
                 sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) +
                                                 static_cast<unsigned char>(good[root + i]));
             }
             e[13] = static_cast<char>(sum);
             // The new entry and the first 15 old ones fill exactly one sector of 512 bytes. The
             // long entry has to stand directly before the short one it names.
             patch(img, root, e + good.substr(root, 32 * 15));
         }},
        {"not a FAT image", [&](const fs::path &img) { patch(img, 11, std::string(20, '\xFF')); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("w"));
        fs::create_directories(at("w/out"));
        writeFile(at("w/bad.img"), good);
        c.damage(at("w/bad.img"));
        // Damage may be found only after some files were copied, so an error is required but not
        // an empty folder.
        EXPECT_NE(extract(p("w/bad.img").c_str(), p("w/out").c_str()), 0);
        // Whatever was copied stayed in the folder.
        for (const std::string &e : listing(at("w"))) {
            EXPECT_TRUE(e == "bad.img" || e == "out" || e.rfind("out/", 0) == 0) << e;
        }
    }
}

TEST_F(OutsideLibraries, LogoContainersRoundTripAndRefuseDamage) {
    std::string picture(150000, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i) {
        // i * 7 alone repeats every 256 bytes; the added i >> 9 makes each block of 512 differ
        // from the next, so byte 0 is 0 and byte 512 is 1.
        picture[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    for (const char *name : {"poweron", "bootup", "bootup_720", "bootup_1080"}) {
        // The appended name makes the four files differ, so contents stored under the wrong name
        // show up in diff.
        writeFile(at(std::string("logo/") + name), picture + name);
    }
    ASSERT_EQ(pack(p("logo").c_str(), p("logo.img").c_str()), 0);
    ASSERT_EQ(unpack(p("logo.img").c_str(), p("back").c_str(), 1), 0);
    EXPECT_EQ(run("diff -r back logo").out, "");
    const std::string good = readFile(at("logo.img"));
    ASSERT_EQ(good.substr(0, 8), "CVXLOGO1");

    // A container with one entry of the given name and data.
    auto container = [](const std::string &name, const std::string &data, std::uint32_t count = 1) {
        // The checksum written at the end is fixed, so `data` has to be "abc"; other data would be
        // refused as damaged, whatever the case meant to test. `count` may differ from the one
        // entry that follows.
        std::string c = "CVXLOGO1";
        auto le = [&c](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) {
                c += static_cast<char>(v >> (8 * i));
            }
        };
        le(count, 4);
        le(static_cast<std::uint32_t>(name.size()), 2);
        c += name;
        le(static_cast<std::uint32_t>(data.size()), 4);
        c += data;
        // CRC-32 of "abc".
        le(0x352441C2, 4);
        return c;
    };
    // A second time into the same folder: an existing folder and existing files are no error.
    ASSERT_EQ(unpack(p("logo.img").c_str(), p("back").c_str(), 1), 0);
    // Shows that the builder makes a valid container, so the refusals below come from the name or
    // the count.
    writeFile(at("ok.img"), container("plain", "abc"));
    EXPECT_EQ(unpack(p("ok.img").c_str(), p("ok").c_str(), 1), 0);
    EXPECT_EQ(readFile(at("ok/plain")), "abc");

    struct Case {
        const char *name;
        std::string bytes;
    };
    std::string flipped = good;
    // Flips one bit in the middle. Of 600120 bytes this is offset 300060, inside the data of the
    // second entry by name, bootup_1080, so its CRC no longer matches.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 1);
    // Ten bytes leave the magic and half of the count. With a count of 2 and one entry, reading
    // the second finds no bytes left.
    const std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() - 100)},
        {"cut inside the header", good.substr(0, 10)},
        {"a flipped data bit", flipped},
        {"bytes after the last entry", good + "x"},
        {"a count past the end", container("a", "abc", 2)},
        {"a name with ..", container("../escape", "abc")},
        {"a name with /", container("a/b", "abc")},
        {"a name with \\", container("a\\b", "abc")},
        {"an empty name", container("", "abc")},
        {"another format", std::string("PK\x03\x04", 4) + good.substr(4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(at("w"));
        // Creates w but not w/out, so the listing below also shows that a refused container does
        // not even make the folder.
        writeFile(at("w/bad.img"), c.bytes);
        EXPECT_NE(unpack(p("w/bad.img").c_str(), p("w/out").c_str(), 1), 0);
        // Checked whole before anything is written.
        EXPECT_EQ(listing(at("w")), std::vector<std::string>{"bad.img"});
    }
}

}  // namespace
