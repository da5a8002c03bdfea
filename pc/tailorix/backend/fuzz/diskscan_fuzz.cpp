// Random first sectors, EBR chains and LVM metadata through the disk scan:
// the input is a disk image whose first sector always carries the boot
// signature, and its text is also scraped as LVM metadata.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDir>

#include "tailorix/ext4.h"

namespace {

const std::string &folder() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/tailorix-diskscan-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) {
            std::abort();
        }
        static std::string removeAtExit = pattern;
        std::atexit([] { QDir(QString::fromStdString(removeAtExit)).removeRecursively(); });
        if (chdir(pattern) != 0) {
            std::abort();
        }
        return removeAtExit;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    folder();
    std::vector<std::uint8_t> disk(data, data + size);
    if (disk.size() < 512) {
        disk.resize(512, 0);
    }
    disk[510] = 0x55;
    disk[511] = 0xAA;
    std::FILE *f = std::fopen("disk", "wb");
    if (!f) {
        std::abort();
    }
    std::fwrite(disk.data(), 1, disk.size(), f);
    std::fclose(f);
    extLogOpen();
    {
        ExtDiskRegistry registry;
        registry.scanPartitionTable("disk", 1);
        LvmPhysicalVolumeReader reader(INVALID_HANDLE_VALUE, 0, registry);
        reader.parseMetadata(std::string(reinterpret_cast<const char *>(data), size));
    }
    extLogClose();
    return 0;
}
