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
           " && head -c 4096 /dev/urandom > src/oneblock && head -c 4097 /dev/urandom > "
           "src/etc/deep/er/twoblocks"
           " && head -c 3000000 /dev/urandom > src/big && ln -s /system/bin/sh src/bin/sh && chown -h 0:2000 "
           "src/bin/sh"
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
        EXPECT_TRUE(log.contains("Linux Partition found on disk 1 partition 0"))
            << log.left(2000).toStdString();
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
    sh("mkdir -p src && head -c 2000000 /dev/urandom > src/f && mke2fs -q -t ext4 -O 64bit -d src big64.img "
       "64M"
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
    EXPECT_TRUE(log.contains("Bad Super Block. The drive zero.img is not ext2 formatted."))
        << log.toStdString();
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
        "L=$(debugfs -R 'imap /e/f' e.img 2>/dev/null | sed -n 's/.*located at block \\([0-9]*\\), offset "
        "\\(0x[0-9a-f]*\\).*/\\1 \\2/p');"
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
        {"directory linked into itself and to the root",
         "debugfs -w -R 'link /d /d/loop' e.img && debugfs -w -R 'link / /e/up' e.img",
         "reached again, skipped",
         {"out/d/x", "out/e/f"},
         "test ! -e out/d/loop && test ! -e out/e/up"},
        {"extent index pointing at its own node",
         // depth 1 in the inode, one index to block F; F holds depth 1 with an index to F.
         "patch $((I + 40)) 0af3010004000100 && patch $((I + 52)) 00000000 && "
         "patch $((I + 56)) $(printf '%08x' $F | sed 's/\\(..\\)\\(..\\)\\(..\\)\\(..\\)/\\4\\3\\2\\1/')0000 "
         "&& "
         "patch $((F * B)) 0af3010054000100000000000000 && "
         "patch $((F * B + 16)) $(printf '%08x' $F | sed "
         "'s/\\(..\\)\\(..\\)\\(..\\)\\(..\\)/\\4\\3\\2\\1/')0000",
         "Creating File",
         {"out/d/x", "out/e/f"},
         // The walk stops at the loop: the file's blocks read as holes.
         "test $(stat -c %s out/e/f) = 300000 && cmp -s -n 300000 out/e/f /dev/zero"},
        {"directory record of length 0",
         "patch $((D * B + 4)) 0000",
         "Bad directory entry",
         {"out/e/f"},
         "test ! -e out/d/x"},
        // The entry after "." and ".." of /d is x; its name becomes "/".
        {"a name holding a slash",
         "patch $((D * B + 32)) 2f",
         "Skipping entry \"/\": not a file name",
         {"out/e/f"},
         "test -z \"$(ls out/d)\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int st = 0;
        sh("rm -rf src out e.img && mkdir -p src/d src/e && echo a > src/d/x && head -c 300000 /dev/urandom "
           "> src/e/f"
           " && mke2fs -q -t ext4 -O ^64bit -d src e.img 8M && " +
               patch + c.damage,
           &st);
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
        EXPECT_EQ(sh("find . -maxdepth 1 -newer e.img ! -name . ! -name out ! -name ext2explorelog.log ! "
                     "-name log"),
                  "");
    }
}

// A disk laid out by a script that follows the published MBR, EBR and LVM2
// layouts: a Linux primary, an extended partition with two logical Linux
// partitions, and an LVM physical volume whose group holds two volumes.
const char kDiskScript[] = R"PY(
import struct, sys
loop = len(sys.argv) > 1
def entry(t, start, count):
    return struct.pack('<BBBBBBBBII', 0, 0, 0, 0, t, 0, 0, 0, start, count)
def sector(entries):
    s = bytearray(512)
    for i, e in enumerate(entries):
        s[446 + 16 * i:462 + 16 * i] = e
    s[510:512] = b'\x55\xaa'
    return s
disk = bytearray(open('disk.img', 'rb').read())
def put(sec, data):
    disk[sec * 512:sec * 512 + len(data)] = data
put(0, sector([entry(0x83, 2048, 2048), entry(0x05, 4096, 8192), entry(0x8E, 12288, 2048)]))
put(4096, sector([entry(0x83, 2048, 2048), entry(0x05, 4096, 4096)]))
# The second EBR ends the chain, or points back at the first.
put(8192, sector([entry(0x83, 2048, 2048), entry(0x05 if loop else 0, 0, 4096 if loop else 0)]))
label = bytearray(512)
label[0:8] = b'LABELONE'
label[32:64] = b'abcdefghijklmnopqrstuvwxyz012345'
label[104:112] = struct.pack('<Q', 4096)
put(12289, label)
text = b"""vg0 {
id = "AbCdEf-1234-5678-9abc-defg-hijk-lmnopq"
seqno = 3
physical_volumes {

pv0 {
id = "abcdef-ghij-klmn-opqr-stuv-wxyz-012345"
dev_size = 2048
pe_start = 2048
pe_count = 0
}
}
logical_volumes {

root {
id = "QwErTy-1234-5678-9abc-defg-hijk-lmnopq"
flags = 1
segment1 {
start_extent = 0
extent_count = 7
stripes = [
"pv0", 12
]
}
}
home {
id = "ZxCvBn-1234-5678-9abc-defg-hijk-lmnopq"
flags = 1
segment1 {
start_extent = 7
extent_count = 5
stripes = [
"pv0", 19
]
}
}
}
}
"""
header = bytearray(512)
header[24:32] = struct.pack('<Q', 4096)
header[40:48] = struct.pack('<Q', 512)
header[48:56] = struct.pack('<Q', len(text))
put(12288 + 8, header)
put(12288 + 9, text)
open('disk.img', 'wb').write(disk)
)PY";

TEST_F(Ext4ExtractTest, DiskScanFindsPrimaryLogicalAndLvmVolumes) {
    ipctest::WriteFile(at("disk.py").toStdString(), kDiskScript);
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "EBR chain that points back" : "EBR chain that ends");
        int st = 0;
        sh("rm -f disk.img && mkdir -p src && printf x > src/a && mke2fs -q -t ext2 -F -d src p.img 1M"
           " && truncate -s 8M disk.img"
           " && for s in 2048 6144 10240; do dd if=p.img of=disk.img bs=512 seek=$s conv=notrunc "
           "status=none; done"
           " && python3 disk.py" +
               std::string(loop ? " loop" : ""),
           &st);
        ASSERT_EQ(st, 0);
        const QString log = extract("disk.img");
        for (const char *line :
             {"Linux Partition found on disk 1 partition 0\n",
              "Linux Partition found on disk 1 partition 4\n",
              "Linux Partition found on disk 1 partition 5\n",
              "LVM Physical Volume found disk 1 partition 2\n", "Volgroup found seq 3, extent_size 0\n",
              "Volgroup added \n", "Physical Volume found. start 2048, count 0, size 2048\n",
              "Logical Volume found. Name vg0_root, segments 1\n", "Segment found. start 0, count 7\n",
              "Logical Volume found. Name vg0_home, segments 1\n", "Segment found. start 7, count 5\n"}) {
            EXPECT_TRUE(log.contains(line)) << line << log.toStdString();
        }
        EXPECT_EQ(log.contains("EBR chain loops"), loop);
        EXPECT_TRUE(log.endsWith("No valid Ext2 Partitions found in the disk image."));
        EXPECT_FALSE(exists("out"));
    }
}

}  // namespace
