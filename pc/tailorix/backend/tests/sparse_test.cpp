// The sparse expander through `call sparseExpand`: images made by Debian's
// img2simg and small byte-level sparse files, each checked against the raw
// image (and against simg2img where it accepts the file).
#include <string>

#include "test_support.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

std::string le16(unsigned v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// Low half first, so 0xED26FF3A is written as 3A FF 26 ED.
std::string le32(unsigned v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A sparse file header of 28 bytes: the magic word, version 1.0, the header sizes 28 and 12, then
// block size, counts and checksum. The table below leaves both counts at 0 while its chunks hold
// blocks, so expanding must not depend on them.
std::string fileHeader(unsigned blockSize = 4096, unsigned blocks = 0, unsigned chunks = 0) {
    return le32(0xED26FF3A) + le16(1) + le16(0) + le16(28) + le16(12) + le32(blockSize) + le32(blocks) +
           le32(chunks) + le32(0);
}
// The total size field counts the 12-byte chunk header as well as the body: a fill chunk with its
// 4-byte word says 16. The body is not checked against blocks, which lets a test build chunks that
// disagree.
std::string chunk(unsigned type, unsigned blocks, const std::string &body, unsigned reserved = 0) {
    return le16(type) + le16(reserved) + le32(blocks) + le32(12 + static_cast<unsigned>(body.size())) + body;
}
// Steps of 7 run through all 256 byte values before repeating, so data that lands at a wrong
// offset shows unless the shift is a multiple of 256.
std::string pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(seed + i * 7);
    }
    return s;
}

struct Expanded {
    int exitCode = -1;
    QStringList lines;  // standard output
};

class SparseExpandTest : public ToolFolder {
protected:
    Expanded expand(const QString &in, const QString &out) {
        const auto r = run({"call", "sparseExpand", in, out});
        return {r.exitCode, r.out.split('\n', Qt::SkipEmptyParts)};
    }
    std::string path(const char *rel) const { return at(rel).toStdString(); }
    std::string sh(const std::string &cmd, int *status = nullptr) {
        return ipctest::Shell("cd '" + root().toStdString() + "' && " + cmd, status);
    }
};

TEST_F(SparseExpandTest, Img2simgImageOfAnExt4TreeExpandsLikeSimg2img) {
    int st = 0;
    // The steps are joined by &&, so a failure in one stops the rest and reaches st. e.img is the
    // original 64 MiB file system and ref what simg2img makes of the sparse form; the output is
    // compared with both.
    sh("mkdir -p src/bin src/d && printf hi > src/d/a.txt && head -c 700000 /dev/urandom > src/d/big"
       " && ln -s /system/bin/sh src/bin/sh && mke2fs -q -t ext4 -O ^64bit -d src e.img 64M"
       " && img2simg e.img s.img && simg2img s.img ref",
       &st);
    ASSERT_EQ(st, 0);
    const auto r = expand("s.img", "raw");
    ASSERT_EQ(r.exitCode, 0);
    // The length reported is that of the sparse input, not of the expanded output.
    const QString size = QString::number(QFileInfo(at("s.img")).size());
    ASSERT_GE(r.lines.size(), 3);
    EXPECT_EQ(r.lines.mid(r.lines.size() - 3),
              (QStringList{"file is end", "convert complete length:" + size, "true"}));
    sh("cmp raw ref", &st);
    EXPECT_EQ(st, 0);
    sh("cmp raw e.img", &st);
    EXPECT_EQ(st, 0);
}

TEST_F(SparseExpandTest, FillChunkWrittenByPythonExpandsLikeSimg2img) {
    int st = 0;
    // The < in each format means little-endian without padding. The header announces 5 blocks in 3
    // chunks: 1 raw, 3 filled with one word and 1 don't care, so 5 * 4096 = 20480 bytes are
    // expected.
    sh("python3 -c '"
       "import struct,sys\n"
       "f=open(\"f.img\",\"wb\")\n"
       "f.write(struct.pack(\"<IHHHHIIII\",0xED26FF3A,1,0,28,12,4096,5,3,0))\n"
       "f.write(struct.pack(\"<HHII\",0xCAC1,0,1,12+4096)+bytes(range(256))*16)\n"
       "f.write(struct.pack(\"<HHIII\",0xCAC2,0,3,16,0xDEADBEEF))\n"
       "f.write(struct.pack(\"<HHII\",0xCAC3,0,1,12))\n"
       "' && simg2img f.img ref",
       &st);
    ASSERT_EQ(st, 0);
    const auto r = expand("f.img", "raw");
    EXPECT_EQ(r.lines.value(r.lines.size() - 1), "true");
    EXPECT_EQ(QFileInfo(at("raw")).size(), 5 * 4096);
    sh("cmp raw ref", &st);
    EXPECT_EQ(st, 0);
}

// Byte-level sparse files against the raw image they describe.
TEST_F(SparseExpandTest, ChunkTable) {
    const std::string raw1 = pattern(4096, 'a');
    const std::string raw2 = pattern(8192, 'q');
    // A raw body whose words look like a don't-care chunk header of many blocks.
    const std::string decoy = chunk(0xCAC3, 100000, "") + pattern(4096 - 12, 'z');
    // raw is what out.raw must hold even when ok is false: a body of 8192 bytes cut at 5000 still
    // leaves those 5000. In the block-size case the header says 1024, yet one don't-care block
    // adds 4096. A non-zero reserved half makes a raw chunk count as unknown, so its body is
    // stepped over.
    struct Case {
        const char *name;
        std::string image;
        std::string raw;
        bool ok;
        const char *lastMessage;
    } cases[] = {
        {"raw and don't care",
         fileHeader() + chunk(0xCAC1, 1, raw1) + chunk(0xCAC3, 2, "") + chunk(0xCAC1, 2, raw2),
         raw1 + std::string(8192, '\0') + raw2, true, nullptr},
        {"header only", fileHeader(), "", true, nullptr},
        {"trailing don't care sets the length", fileHeader() + chunk(0xCAC3, 3, ""),
         std::string(3 * 4096, '\0'), true, nullptr},
        {"declared block size is not used", fileHeader(1024) + chunk(0xCAC1, 4, raw1) + chunk(0xCAC3, 1, ""),
         raw1 + std::string(4096, '\0'), true, nullptr},
        {"fill repeats its word", fileHeader() + chunk(0xCAC2, 2, "\x01\x02\x03\x04"),
         [] {
             // 2048 words of 4 bytes make the two blocks of 4096.
             std::string s;
             for (int i = 0; i < 2048; ++i)
                 s += "\x01\x02\x03\x04";
             return s;
         }(),
         true, nullptr},
        {"zero fill", fileHeader() + chunk(0xCAC2, 1, std::string(4, '\0')) + chunk(0xCAC1, 1, raw1),
         std::string(4096, '\0') + raw1, true, nullptr},
        {"crc and unknown chunks carry nothing",
         fileHeader() + chunk(0xCAC4, 0, "abcd") + chunk(0x1234, 9, pattern(40, 'k')) +
             chunk(0xCAC1, 1, raw1),
         raw1, true, nullptr},
        {"raw body that looks like a header", fileHeader() + chunk(0xCAC1, 1, decoy), decoy, true, nullptr},
        {"reserved half set: not recognised", fileHeader() + chunk(0xCAC1, 1, raw1, 1) + chunk(0xCAC3, 1, ""),
         std::string(4096, '\0'), true, nullptr},
        {"raw body cut short", fileHeader() + chunk(0xCAC1, 2, raw2).substr(0, 12 + 5000),
         raw2.substr(0, 5000), false, "truncated sparse image"},
        {"chunk header cut short", fileHeader() + chunk(0xCAC1, 1, raw1) + le32(0xCAC3) + le32(5), raw1,
         false, "truncated sparse image"},
        {"file header cut short", fileHeader().substr(0, 20), "", false, "truncated sparse image"},
        {"unknown chunk body runs past the end", fileHeader() + le32(0x7777) + le32(0) + le32(100000), "",
         false, "truncated sparse image"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ipctest::WriteFile(path("in.img"), c.image));
        const auto r = expand("in.img", "out.raw");
        // The driver exits with 0 for a failed expansion too; the verdict is the last line
        // printed.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.lines.value(r.lines.size() - 1), c.ok ? "true" : "false");
        if (c.ok) {
            EXPECT_EQ(r.lines.value(r.lines.size() - 2),
                      "convert complete length:" + QString::number(c.image.size()));
            EXPECT_EQ(r.lines.value(r.lines.size() - 3), "file is end");
        } else {
            EXPECT_EQ(r.lines.value(r.lines.size() - 2), c.lastMessage);
        }
        // Plain comparison inside EXPECT_TRUE keeps a mismatch from printing thousands of raw
        // bytes; only the two sizes are shown.
        EXPECT_TRUE(ipctest::ReadFile(path("out.raw")) == c.raw)
            << "size " << ipctest::ReadFile(path("out.raw")).size() << " expected " << c.raw.size();
    }
}

TEST_F(SparseExpandTest, OpenFailuresLeaveNothingOpenAndAnswerFalse) {
    // A valid input, so that the second and third cases can fail only over the output name.
    ASSERT_TRUE(ipctest::WriteFile(path("in.img"), fileHeader() + chunk(0xCAC3, 1, "")));
    struct Case {
        QString in, out, message;
    } cases[] = {
        {"missing.img", "out.raw", "can not open file missing.img"},
        {"in.img", "no/such/folder/out.raw",
         "can not create file no/such/folder/out.raw No such file or directory"},
        {"in.img", "", "source or destination file name error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const auto r = expand(c.in, c.out);
        EXPECT_EQ(r.lines, (QStringList{c.message, "false"}));
    }
    // The first case names out.raw, so a missing input must leave no output file behind.
    EXPECT_FALSE(exists("out.raw"));
}

TEST_F(SparseExpandTest, WindowsPathsAreResolvedInTheToolFolder) {
    mkdirs("tmp/level1");
    mkdirs("tmp/level2");
    ASSERT_TRUE(ipctest::WriteFile(path("tmp/level1/data.PARTITION"), fileHeader() + chunk(0xCAC3, 1, "")));
    // The files sit in lower-case folders and the input is named data.PARTITION, so backslashes
    // have to act as separators and the input has to be found whatever its letter case.
    const auto r = expand(".\\TMP\\level1\\data.partition", ".\\tmp\\level2\\Dataext4");
    EXPECT_EQ(r.lines.value(r.lines.size() - 1), "true");
    EXPECT_EQ(QFileInfo(at("tmp/level2/Dataext4")).size(), 4096);
}

}  // namespace
