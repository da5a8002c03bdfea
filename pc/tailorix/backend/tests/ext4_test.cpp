// The ext4 extractor and disk scan through `call ext4Extract`, on images
// made by mke2fs -d and sfdisk, each compared with the tree it was made from.
#include <string>
#include <vector>

#include "test_support.h"
#include "tool_fixture.h"

namespace {

using tailorix_test::ToolFolder;

class Ext4ExtractTest : public ToolFolder {
protected:
    std::string sh(const std::string &cmd, int *status = nullptr) {
        return ipctest::Shell("cd '" + root().toStdString() + "' && " + cmd, status);
    }
    void makeTree() {
        int st = 0;
        sh("mkdir -p src/bin src/etc/deep/er && printf hi > src/etc/a.txt && : > src/empty"
           " && head -c 4096 /dev/urandom > src/oneblock && head -c 4097 /dev/urandom > src/etc/deep/er/twoblocks"
           " && head -c 3000000 /dev/urandom > src/big && ln -s /system/bin/sh src/bin/sh && chown -h 0:2000 src/bin/sh"
           " && for i in $(seq 1 150); do : > src/etc/deep/file_with_a_longish_name_$i; done"
           " && mknod src/pipe p",
           &st);
        ASSERT_EQ(st, 0);
    }
    QString extract(const QString &image, const QString &dir = "out") {
        const auto r = run({"call", "ext4Extract", image, dir});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "null\n");
        return QString::fromLatin1(read("ext2explorelog.log"));
    }
    // diff -r output, lost+found and the link list aside.
    std::string differences() {
        return sh("diff -r -x lost+found -x cvx_link_list -x sh -x pipe src out 2>&1");
    }
};

TEST_F(Ext4ExtractTest, ImagesOfEveryLayoutGiveBackTheirTree) {
    makeTree();
    struct Case {
        const char *name;
        const char *mkfs;
    } cases[] = {
        {"ext4, 4 KiB blocks, extents", "mke2fs -q -t ext4 -O ^64bit -d src e.img 64M"},
        {"ext2, 1 KiB blocks, block map", "mke2fs -q -t ext2 -b 1024 -d src e.img 64M"},
        {"ext3, 4 KiB blocks", "mke2fs -q -t ext3 -d src e.img 64M"},
        {"ext4, 1 KiB blocks", "mke2fs -q -t ext4 -O ^64bit -b 1024 -d src e.img 64M"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int st = 0;
        sh(std::string("rm -rf out e.img && ") + c.mkfs, &st);
        ASSERT_EQ(st, 0);
        const QString log = extract("e.img");
        EXPECT_TRUE(log.contains("Linux Partition found on disk 1 partition 0")) << log.left(2000).toStdString();
        EXPECT_EQ(differences(), "");
        EXPECT_EQ(read("out/cvx_link_list"), "/system/bin/sh bin/ sh 0 2000 41471\r\n");
        EXPECT_FALSE(exists("out/pipe"));
        EXPECT_FALSE(exists("out/bin/sh"));
        EXPECT_TRUE(log.contains("Inode ")) << "the empty file's size-0 line";
    }
}

TEST_F(Ext4ExtractTest, DoubleIndirectBlocksAndLongLinkTargets) {
    int st = 0;
    const std::string target(70, 'x');
    sh("mkdir -p src && head -c 20971520 /dev/urandom > src/f20m && ln -s /" + target.substr(1) +
           " src/long && mke2fs -q -t ext2 -b 1024 -d src e.img 64M",
       &st);
    ASSERT_EQ(st, 0);
    extract("e.img");
    sh("cmp src/f20m out/f20m", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(read("out/cvx_link_list").toStdString(), "/" + target.substr(1) + " / long 0 0 41471\r\n");
}

TEST_F(Ext4ExtractTest, RefusedAndDamagedImages) {
    int st = 0;
    sh("mkdir -p src && head -c 2000000 /dev/urandom > src/f && mke2fs -q -t ext4 -O 64bit -d src big64.img 64M"
       " && mke2fs -q -t ext4 -O ^64bit -d src e.img 16M && head -c 8388608 e.img > half.img"
       " && head -c 4096 /dev/zero > zero.img",
       &st);
    ASSERT_EQ(st, 0);
    QString log = extract("big64.img");
    EXPECT_TRUE(log.contains("64-bit group descriptors are not supported")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("No valid Ext2 Partitions found in the disk image."));
    EXPECT_FALSE(exists("out"));

    log = extract("half.img", "cut");
    EXPECT_TRUE(log.contains("Linux Partition found on disk 1 partition 0")) << log.toStdString();

    log = extract("zero.img", "z");
    EXPECT_TRUE(log.contains("Bad Super Block. The drive zero.img is not ext2 formatted.")) << log.toStdString();
    EXPECT_FALSE(exists("z"));
}

TEST_F(Ext4ExtractTest, PartitionedDiskIsScannedButNotExtracted) {
    int st = 0;
    sh("mkdir -p src && printf x > src/a && mke2fs -q -t ext2 -d src p.img 8M"
       " && truncate -s 12M disk.img && echo 'start=2048, size=16384, type=83' | sfdisk -q disk.img"
       " && dd if=p.img of=disk.img bs=512 seek=2048 conv=notrunc status=none",
       &st);
    ASSERT_EQ(st, 0);
    const QString log = extract("disk.img");
    EXPECT_TRUE(log.contains("Linux Partition found on disk 1 partition 0")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("No valid Ext2 Partitions found in the disk image.")) << log.toStdString();
    EXPECT_FALSE(exists("out"));
}

// Hostile images made from a real one: debugfs links and byte patches that
// make directories loop, an extent node point at itself, a record stand still.
TEST_F(Ext4ExtractTest, LoopingAndCorruptImagesEndWithoutHangOrEscape) {
    // patch OFFSET_EXPRESSION HEX: writes bytes into e.img; B is the block
    // size, I the byte offset of /e/f's inode, D the first block of /d.
    const std::string patch =
        "B=$(dumpe2fs -h e.img 2>/dev/null | sed -n 's/^Block size: *//p');"
        "L=$(debugfs -R 'imap /e/f' e.img 2>/dev/null | sed -n 's/.*located at block \\([0-9]*\\), offset \\(0x[0-9a-f]*\\).*/\\1 \\2/p');"
        "I=$(( ${L% *} * B + ${L#* } ));"
        "F=$(debugfs -R 'blocks /e/f' e.img 2>/dev/null | cut -d' ' -f1);"
        "D=$(debugfs -R 'blocks /d' e.img 2>/dev/null | cut -d' ' -f1);"
        "patch() { python3 -c 'import sys; f=open(\"e.img\",\"r+b\"); f.seek(int(sys.argv[1])); "
        "f.write(bytes.fromhex(sys.argv[2]))' \"$1\" \"$2\"; };";
    struct Case {
        const char *name;
        std::string damage;
        const char *logLine;
        std::vector<const char *> present;
        const char *check;  // a shell check of the output, when given
    } cases[] = {
        {"directory linked into itself and to the root", "debugfs -w -R 'link /d /d/loop' e.img && debugfs -w -R 'link / /e/up' e.img",
         "reached again, skipped", {"out/d/x", "out/e/f"}, "test ! -e out/d/loop && test ! -e out/e/up"},
        {"extent index pointing at its own node",
         // depth 1 in the inode, one index to block F; F holds depth 1 with an index to F.
         "patch $((I + 40)) 0af3010004000100 && patch $((I + 52)) 00000000 && "
         "patch $((I + 56)) $(printf '%08x' $F | sed 's/\\(..\\)\\(..\\)\\(..\\)\\(..\\)/\\4\\3\\2\\1/')0000 && "
         "patch $((F * B)) 0af3010054000100000000000000 && "
         "patch $((F * B + 16)) $(printf '%08x' $F | sed 's/\\(..\\)\\(..\\)\\(..\\)\\(..\\)/\\4\\3\\2\\1/')0000",
         "Creating File", {"out/d/x", "out/e/f"},
         // The walk stops at the loop: the file's blocks read as holes.
         "test $(stat -c %s out/e/f) = 300000 && cmp -s -n 300000 out/e/f /dev/zero"},
        {"directory record of length 0", "patch $((D * B + 4)) 0000", "Bad directory entry", {"out/e/f"},
         "test ! -e out/d/x"},
        // The entry after "." and ".." of /d is x; its name becomes "/".
        {"a name holding a slash", "patch $((D * B + 32)) 2f", "Skipping entry \"/\": not a file name", {"out/e/f"},
         "test -z \"$(ls out/d)\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int st = 0;
        sh("rm -rf src out e.img && mkdir -p src/d src/e && echo a > src/d/x && head -c 300000 /dev/urandom > src/e/f"
           " && mke2fs -q -t ext4 -O ^64bit -d src e.img 8M && " + patch + c.damage, &st);
        ASSERT_EQ(st, 0);
        const QString log = extract("e.img");
        EXPECT_TRUE(log.contains(c.logLine)) << log.toStdString();
        for (const char *file : c.present) {
            EXPECT_TRUE(exists(file)) << file;
        }
        if (c.check) {
            sh(c.check, &st);
            EXPECT_EQ(st, 0) << c.check;
        }
        // Nothing beside the destination, and nothing in it but what the image holds.
        EXPECT_EQ(sh("find . -maxdepth 1 -newer e.img ! -name . ! -name out ! -name ext2explorelog.log ! -name log"), "");
    }
}

}  // namespace
