// The reader's log, sector access, and the filesystem itself: superblock,
// group descriptors, inodes, block maps, extent trees and directories.
// Every field read from the image is checked against what was read.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "tailorix/ext4.h"

namespace {

// While this is null, extLog drops its messages, so logging is optional for all callers.
std::FILE *logFile = nullptr;

// Fields on disk are little-endian. Building them byte by byte works at any alignment and on any
// host: the bytes 53 EF give 0xEF53.
std::uint16_t u16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t u32(const unsigned char *p) {
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 would not fit in an
    // int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint32_t kExtentsFlag = 0x80000;
constexpr std::uint32_t kIncompat64Bit = 0x80;
// Also bounds the loop in extentLookup, which reads at most the node in the inode and five blocks
// below it.
constexpr int kMaxExtentDepth = 5;
// A descriptor table beyond this is no image the tool makes.
constexpr std::uint64_t kMaxDescriptorBytes = 64u << 20;

}  // namespace

// Starts an empty log in the current working directory, closing an open one first. On failure it
// returns -1 and later messages are dropped.
int extLogOpen() {
    extLogClose();
    logFile = std::fopen("ext2explorelog.log", "w+e");
    return logFile ? 0 : -1;
}

void extLogClose() {
    if (logFile) {
        std::fclose(logFile);
        logFile = nullptr;
    }
}

void extLog(const char *format, ...) {
    if (!logFile) {
        return;
    }
    char line[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        // For a message that was cut, n is the length it would have needed, not what is in the
        // buffer. A text of 5000 characters leaves 4095 here, so the length is measured again.
        std::fwrite(line, 1, std::strlen(line), logFile);
        // Flushed each time so that the last messages survive a crash.
        std::fflush(logFile);
    }
}

// The caller must test the handle, and must close it unless a partition takes ownership.
DiskDevice openDiskDevice(const char *path) {
    DiskDevice d;
    d.handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (d.handle == INVALID_HANDLE_VALUE) {
        return d;
    }
    DISK_GEOMETRY g{};
    DWORD got = 0;
    // If the query fails or gives less than 512, the sector size keeps the default from
    // DiskDevice.
    if (DeviceIoControl(d.handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr) &&
        g.BytesPerSector >= 512) {
        d.sectorSize = g.BytesPerSector;
    }
    return d;
}

// Returns the number of bytes read, which may be short or 0 near the end, or -1 on error. The
// buffer must hold count * sectorSize bytes.
long long readSectors(HANDLE handle, void *buffer, std::uint64_t firstSector, std::uint32_t count,
                      std::uint32_t sectorSize) {
    const std::uint64_t offset = firstSector * sectorSize;
    // Dividing back shows whether the product wrapped. A wrapped offset would quietly read from
    // the wrong place.
    if (sectorSize != 0 && offset / sectorSize != firstSector) {
        return -1;
    }
    LONG high = static_cast<LONG>(offset >> 32);
    // INVALID_SET_FILE_POINTER can also be the low half of a real offset just below a 4 GiB
    // boundary. Only the last error tells the two apart.
    if (SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        return -1;
    }
    DWORD got = 0;
    if (!ReadFile(handle, buffer, count * sectorSize, &got, nullptr)) {
        return -1;
    }
    return got;
}

void closeDiskDevice(HANDLE handle) {
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
}

// This and the next accessors decode the 128-byte copy that readInode stored, so they need no
// further disk access.
std::uint16_t ExtInode::mode() const {
    return u16(raw);
}
std::uint16_t ExtInode::uid() const {
    return u16(raw + 2);
}
std::uint16_t ExtInode::gid() const {
    return u16(raw + 24);
}
std::uint32_t ExtInode::flags() const {
    return u32(raw + 32);
}
// Entries 0 to 11 point to data, 12 to 14 to indirect blocks of one, two and three levels. An
// index past 14 gives 0, which mapBlock's callers take as no block.
std::uint32_t ExtInode::blockPointer(unsigned index) const {
    return index < 15 ? u32(raw + 40 + 4 * index) : 0;
}

// A handle that is not owned is left for its owner to close.
ExtPartition::~ExtPartition() {
    if (ownsHandle) {
        closeDiskDevice(handle);
    }
}

void ExtPartition::setDeviceName(const char *prefix, int disk, int index) {
    // Disk 1, index 2 with the prefix sd gives sdb3.
    name = std::string(prefix) + static_cast<char>('a' + disk) + static_cast<char>('1' + index);
}

// Fills in the geometry, then the superblock, then the root. The order matters: readSuperblock and
// readBlock need deviceBytes, and readInode needs the descriptors. valid turns true only when all
// of it worked. A count of 0 means up to the end of the device.
void ExtPartition::mount(std::uint64_t count, std::uint64_t start, std::uint32_t sectors, HANDLE h,
                         LvmVolumeGroup *volume) {
    (void)volume;
    sectorCount = count;
    startSector = start;
    sectorSize = sectors;
    handle = h;
    valid = false;
    // What lies past the end reads as zeros: know where the end is.
    LONG high = 0;
    // This moves the file position, which does no harm because readSectors seeks before each read.
    const DWORD low = SetFilePointer(h, 0, &high, FILE_END);
    const std::uint64_t end = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) | low;
    // A start past the end gives 0 instead of wrapping. A start at sector 2048 of a 10 MiB device
    // leaves 9 MiB.
    deviceBytes = end > start * sectorSize ? end - start * sectorSize : 0;
    if (count != 0 && count * sectorSize < deviceBytes) {
        deviceBytes = count * sectorSize;
    }
    if (!readSuperblock()) {
        return;
    }
    // Inode 2 is the root directory in the ext filesystems.
    root = readInode(2);
    if (!root) {
        extLog("Cannot read the root of %s \n", name.c_str());
        return;
    }
    // copyDirectory takes an empty name to mean the destination folder itself.
    root->name.clear();
    valid = true;
}

bool ExtPartition::readSuperblock() {
    unsigned char sb[1024] = {};
    // The superblock begins 1024 bytes into the partition, which is sector 2 only when sectors
    // have 512 bytes. 0xEF53 is the ext magic number.
    if (sectorSize != 512 || readSectors(handle, sb, startSector + 2, 2, sectorSize) < 1024 ||
        u16(sb + 56) != 0xEF53) {
        extLog("Bad Super Block. The drive %s is not ext2 formatted.\n", name.c_str());
        return false;
    }
    const std::uint32_t incompat = u32(sb + 96);
    if (incompat & 1) {
        extLog("File system compression is used which is not supported.\n");
    }
    // The table size and readInode both count on 32-byte descriptors, while this feature allows
    // larger ones.
    if (incompat & kIncompat64Bit) {
        extLog("64-bit group descriptors are not supported\n");
        return false;
    }
    const std::uint32_t logBlock = u32(sb + 24);
    inodesPerGroup = u32(sb + 40);
    // Revision 0 has no inode size field; its inodes are 128 bytes.
    inodeSize = u32(sb + 76) != 0 ? u16(sb + 88) : 128;
    // A value of 2 gives 4096. Values over 6 become 0 and are refused below, which also keeps the
    // shift in range.
    blockSize = logBlock <= 6 ? 1024u << logBlock : 0;
    extLog("Block size %d, inp %d, inodesize %d\n", static_cast<int>(blockSize),
           static_cast<int>(inodesPerGroup), static_cast<int>(inodeSize));
    const std::uint32_t blocks = u32(sb + 4);
    const std::uint32_t perGroup = u32(sb + 32);
    // Each zero ruled out here would be a divisor later on.
    if (blockSize == 0 || inodesPerGroup == 0 || perGroup == 0 || inodeSize < 128 || inodeSize > blockSize) {
        extLog("Bad Super Block. The drive %s is not ext2 formatted.\n", name.c_str());
        return false;
    }
    // Rounds up without adding first, which could overflow. 20000 blocks at 8192 per group give 2
    // full groups and a partial one, so 3.
    groupCount = blocks / perGroup + (blocks % perGroup ? 1 : 0);
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(groupCount) * 32;
    if (groupCount == 0 || tableBytes > deviceBytes) {
        extLog("Group descriptor table of %u groups does not fit in %s\n", groupCount, name.c_str());
        return false;
    }
    if (tableBytes > kMaxDescriptorBytes) {
        extLog("Not enough Memory: mount: desc: Exiting\n");
        return false;
    }
    const std::uint32_t perBlock = blockSize / sectorSize;
    // The extra sector covers a remainder. 3 groups need 96 bytes, so one sector is read.
    const std::uint32_t tableSectors = static_cast<std::uint32_t>(tableBytes / sectorSize + 1);
    // The table starts in the block after the superblock. With 1024-byte blocks the superblock
    // fills block 1, so the table is at block 2, sector 2 + 2 = 4. With 4096-byte blocks it is at
    // block 1, sector 8.
    const std::uint64_t first = startSector + perBlock + (perBlock <= 2 ? 2 : 0);
    std::vector<unsigned char> tmp;
    try {
        descriptors.assign(tableBytes, 0);
        tmp.assign(static_cast<std::size_t>(tableSectors) * sectorSize, 0);
    } catch (const std::bad_alloc &) {
        // descriptors is allocated first, so if it is still empty, that allocation was the one
        // that failed.
        extLog(descriptors.empty() ? "Not enough Memory: mount: desc: Exiting\n"
                                   : "Not enough Memory: mount: tmpbuf: Exiting\n");
        return false;
    }
    if (readSectors(handle, tmp.data(), first, tableSectors, sectorSize) < 0) {
        return false;
    }
    // Only whole sectors can be read, so the table goes through tmp, which is larger than
    // descriptors.
    std::memcpy(descriptors.data(), tmp.data(), tableBytes);
    return true;
}

// Returns 0 or a negative error, never a byte count. The buffer must hold count * blockSize bytes,
// and all of them are filled on success.
int ExtPartition::readBlock(std::uint64_t block, unsigned char *buffer, std::uint32_t count) {
    const std::uint32_t perBlock = blockSize / sectorSize;
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * blockSize;
    long long got = 0;
    // Tested before multiplying, so a wild block number from the image skips the read and gives
    // zeros. Equality is let through for a partial last block: a 10000-byte image with 4096-byte
    // blocks still has 1808 bytes in block 2.
    if (block <= deviceBytes / blockSize) {
        got = readSectors(handle, buffer, block * perBlock + startSector, count * perBlock, sectorSize);
        if (got < 0) {
            return static_cast<int>(got);
        }
    }
    // What lies past the end of the image reads as zeros.
    if (static_cast<std::uint64_t>(got) < bytes) {
        std::memset(buffer + got, 0, bytes - static_cast<std::uint64_t>(got));
    }
    return 0;
}

// Inode numbers start at 1, and 0 means none. The result points back to this partition and must
// not outlive it.
std::unique_ptr<ExtInode> ExtPartition::readInode(std::uint32_t n) {
    if (n == 0) {
        return nullptr;
    }
    const std::uint32_t group = (n - 1) / inodesPerGroup;
    if (group >= groupCount) {
        extLog("Error Reading Inode %X. Invalid Inode Number\n", n);
        return nullptr;
    }
    const std::uint64_t offset = static_cast<std::uint64_t>((n - 1) % inodesPerGroup) * inodeSize;
    // The descriptor gives the group's first inode table block. With 2000 inodes per group,
    // 256-byte inodes and 4096-byte blocks, inode 2018 is index 17 of group 1: offset 4352, so the
    // table's second block, byte 256.
    const std::uint64_t block = offset / blockSize + u32(descriptors.data() + group * 32 + 8);
    if (inodeBuffer.size() != blockSize) {
        inodeBuffer.assign(blockSize, 0);
        inodeBufferBlock = UINT64_MAX;
    }
    // Neighbouring inodes share a block, so the last one is kept. After a failed read the number
    // is reset, because the buffer's content can no longer be relied on.
    if (block != inodeBufferBlock) {
        if (readBlock(block, inodeBuffer.data()) < 0) {
            inodeBufferBlock = UINT64_MAX;
            return nullptr;
        }
        inodeBufferBlock = block;
    }
    auto inode = std::make_unique<ExtInode>();
    inode->number = n;
    std::memcpy(inode->raw, inodeBuffer.data() + offset % blockSize, 128);
    inode->size = u32(inode->raw + 4) | static_cast<std::uint64_t>(u32(inode->raw + 108)) << 32;
    inode->partition = this;
    if (inode->size == 0) {
        extLog("Inode %d with file size 0\n", static_cast<int>(n));
    }
    return inode;
}

// Returns one 4-byte pointer out of an indirect block. entry must be below blockSize / 4, which
// mapBlock ensures. Block 0 gives 0, so a gap high in a chain passes through the nested calls as a
// hole.
std::uint64_t ExtPartition::indirect(std::uint64_t block, std::uint64_t entry, int level) {
    if (block == 0) {
        return 0;
    }
    // Each level has its own buffer, so reading a lower block does not push out the one above it,
    // and a sequential copy rereads little.
    std::vector<unsigned char> &buf = indirectBuf_[level];
    if (buf.size() != blockSize || cachedIndirect_[level] != block) {
        buf.assign(blockSize, 0);
        if (readBlock(block, buf.data()) < 0) {
            // 0 can serve as the empty mark because block 0 never gets this far.
            cachedIndirect_[level] = 0;
            return 0;
        }
        cachedIndirect_[level] = block;
    }
    return u32(buf.data() + entry * 4);
}

std::uint64_t ExtPartition::extentLookup(const ExtInode &inode, std::uint64_t logical) {
    // Reading in order mostly stays in one extent, so the last one found is tried before walking
    // the tree again.
    if (cachedExtentInode_ == inode.number && logical >= cachedExtentFirst_ &&
        logical < cachedExtentFirst_ + cachedExtentCount_) {
        return cachedExtentStart_ + (logical - cachedExtentFirst_);
    }
    // The top node is the 60-byte area inside the inode. Nodes below it fill a whole block.
    std::vector<unsigned char> node(inode.raw + 40, inode.raw + 100);
    int expectDepth = -1;
    for (int level = 0; level <= kMaxExtentDepth; ++level) {
        const unsigned char *h = node.data();
        if (u16(h) != 0xF30A) {
            extLog("Invalid magic in Extent Header: %X\n", u16(h));
            return 0;
        }
        // Header and entries take 12 bytes each: 4 entries fit in the inode and 340 in a 4096-byte
        // block. The stored count is cut to this, so the loops stay inside the node.
        const std::uint32_t capacity = static_cast<std::uint32_t>((node.size() - 12) / 12);
        const std::uint32_t entries = std::min<std::uint32_t>(u16(h + 2), capacity);
        const int depth = u16(h + 6);
        // Each level is one shallower than its parent: a node cannot lead back up.
        if (depth > kMaxExtentDepth || (expectDepth >= 0 && depth != expectDepth)) {
            return 0;
        }
        if (depth == 0) {
            for (std::uint32_t i = 0; i < entries; ++i) {
                const unsigned char *e = h + 12 + 12 * i;
                const std::uint64_t first = u32(e);
                const std::uint64_t len = u16(e + 4);
                // An extent that starts at 100 with length 8 and physical start 5000 maps 103 to
                // 5003. It does not cover 108, and if no other extent does, the answer is 0, a
                // hole.
                if (logical >= first && logical < first + len) {
                    const std::uint64_t start = static_cast<std::uint64_t>(u16(e + 6)) << 32 | u32(e + 8);
                    cachedExtentInode_ = inode.number;
                    cachedExtentFirst_ = first;
                    cachedExtentCount_ = len;
                    cachedExtentStart_ = start;
                    return start + (logical - first);
                }
            }
            return 0;
        }
        if (entries == 0 || logical < u32(h + 12)) {
            return 0;
        }
        std::uint32_t pick = 0;
        // Entries are in ascending order, and the last one not beyond the wanted block leads to
        // it. With starts of 0, 500 and 900, block 700 takes the second.
        for (std::uint32_t i = 1; i < entries && u32(h + 12 + 12 * i) <= logical; ++i) {
            pick = i;
        }
        const unsigned char *ix = h + 12 + 12 * pick;
        // An index entry has its low half first and the high half after it, the reverse of a leaf
        // entry.
        const std::uint64_t child = static_cast<std::uint64_t>(u16(ix + 8)) << 32 | u32(ix + 4);
        std::vector<unsigned char> next(blockSize, 0);
        if (child == 0 || readBlock(child, next.data()) < 0) {
            return 0;
        }
        node.swap(next);
        expectDepth = depth - 1;
    }
    return 0;
}

// Turns a block number within a file into one within the partition. 0 means no block: a hole, a
// number out of range, or a map that could not be read. The caches belong to this partition, so
// inodes of another one are turned away.
std::uint64_t ExtPartition::mapBlock(const ExtInode &inode, std::uint64_t L) {
    if (inode.partition != this || blockSize == 0) {
        return 0;
    }
    if (inode.flags() & kExtentsFlag) {
        return extentLookup(inode, L);
    }
    // Pointers per block, 1024 for 4096-byte blocks. L is then reduced by the range of each level
    // passed. L = 5000 becomes 4988, then 3964, which falls in the double range: entry 3 of the
    // upper block, entry 892 of the lower.
    const std::uint64_t n = blockSize / 4;
    if (L < 12) {
        return inode.blockPointer(static_cast<unsigned>(L));
    }
    L -= 12;
    if (L < n) {
        return indirect(inode.blockPointer(12), L, 0);
    }
    L -= n;
    if (L < n * n) {
        return indirect(indirect(inode.blockPointer(13), L / n, 0), L % n, 1);
    }
    L -= n * n;
    if (L >= n * n * n) {
        return 0;
    }
    return indirect(indirect(indirect(inode.blockPointer(14), L / (n * n), 0), (L / n) % n, 1), L % n, 2);
}

// A hole is an error here, unlike in copyFile, where it becomes zeros. For a directory it ends the
// listing.
int ExtPartition::readFileBlock(const ExtInode &inode, std::uint64_t logical, unsigned char *buffer) {
    const std::uint64_t physical = mapBlock(inode, logical);
    if (physical == 0) {
        return -1;
    }
    return readBlock(physical, buffer);
}

// Gives the next usable entry with its inode loaded, or null at the end or at damage, after which
// the iterator stays ended. The iterator holds its own block, so copyDirectory can recurse between
// calls without losing its place.
std::unique_ptr<ExtInode> ExtPartition::nextDirEntry(ExtDirIterator &it) {
    while (!it.ended) {
        if (it.block.empty()) {
            it.block.assign(blockSize, 0);
            if (readFileBlock(it.dir, 0, it.block.data()) < 0) {
                it.ended = true;
                return nullptr;
            }
            // The next block to load, not the current one.
            it.blockIndex = 1;
        }
        // A negative position means no entry has been looked at yet, so the first one is taken
        // without stepping.
        if (it.current < 0) {
            it.current = 0;
        } else {
            // This length passed the checks below on the previous round, so the step is at least 8
            // and ends no further than the block's end.
            it.current += u16(it.block.data() + it.current + 4);
            if (static_cast<std::uint64_t>(it.current) >= blockSize) {
                if (it.bytePosition >= it.dir.size ||
                    it.blockIndex >= (it.dir.size + blockSize - 1) / blockSize) {
                    it.ended = true;
                    return nullptr;
                }
                if (readFileBlock(it.dir, it.blockIndex, it.block.data()) < 0) {
                    it.ended = true;
                    return nullptr;
                }
                ++it.blockIndex;
                it.current = 0;
            }
        }
        const unsigned char *e = it.block.data() + it.current;
        // Fewer than 8 bytes left cannot hold an entry header. The length then counts as 0, and
        // the test below refuses it.
        const std::uint32_t recLen = blockSize - it.current >= 8 ? u16(e + 4) : 0;
        const std::uint32_t nameLen = recLen ? e[6] : 0;
        // A record that stands still or runs past its block ends the listing.
        if (recLen < 8 || recLen > blockSize - it.current || nameLen + 8u > recLen) {
            extLog("Bad directory entry in inode %u at byte %llu\n", it.dir.number,
                   static_cast<unsigned long long>(it.bytePosition));
            it.ended = true;
            return nullptr;
        }
        it.bytePosition += recLen;
        const std::uint32_t number = u32(e);
        const std::string entryName(reinterpret_cast<const char *>(e + 8), nameLen);
        // Inode 0 marks an unused slot. Returning the two dot entries would send the walk back to
        // the same folder or its parent.
        if (number == 0 || entryName == "." || entryName == "..") {
            continue;
        }
        auto child = readInode(number);
        if (!child) {
            extLog("Error reading Inode %d parent inode %d.\n", static_cast<int>(number),
                   static_cast<int>(it.dir.number));
            // One unreadable inode ends the whole listing, and entries after it are not returned.
            it.ended = true;
            return nullptr;
        }
        child->fileType = e[7];
        child->name = entryName;
        return child;
    }
    return nullptr;
}
