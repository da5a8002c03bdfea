// Random bootloader files through the parameter block: no crash, and a table
// rewritten with the records just read leaves the file exactly as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tailorix/uboot.h"
#include "worktree_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const tailorix_fuzz::InToolFolder inFolder;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    tailorix_fuzz::put(QStringLiteral("tmp/level1/bootloader.PARTITION"), bytes);
    const tailorix_fuzz::Files before = tailorix_fuzz::treeFiles();
    std::uint32_t v[5];
    if (tailorix::read_asc_setting("tmp/level1/bootloader.PARTITION", &v[0], &v[1], &v[2], &v[3], &v[4]) ==
        0) {
        tailorix::PartitionRecord records[tailorix::kMaxPartitions] = {};
        if (tailorix::read_partitions(records, sizeof(tailorix::PartitionRecord)) == 0 &&
            tailorix::write_partitions(records) != 0) {
            std::abort();  // what was read in full fits where it came from
        }
        tailorix::close_asc_setting();
    }
    tailorix_fuzz::expectOnlyChanged(before);
    return 0;
}
