// Read-only ext2/ext3/ext4 reader that turns a partition image into a
// folder tree (symbolic links become lines of "cvx_link_list"), with the
// disk scan that comes first: MBR, EBR chain and LVM2 physical volumes.
// Everything it has to say goes to "ext2explorelog.log"; a bad image gives
// log lines and missing or short files, never a write outside the
// destination folder.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "win32/win32.h"

int extLogOpen();
void extLogClose();
void extLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

struct DiskDevice {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint32_t sectorSize = 512;
};
DiskDevice openDiskDevice(const char *path);
// Bytes read (a short read at the end is no failure), or -1.
long long readSectors(HANDLE handle, void *buffer, std::uint64_t firstSector, std::uint32_t count,
                      std::uint32_t sectorSize);
void closeDiskDevice(HANDLE handle);

class ExtPartition;
struct LvmVolumeGroup;

struct ExtInode {
    std::uint32_t number = 0;
    std::uint8_t fileType = 0;
    std::string name;
    std::uint64_t size = 0;
    unsigned char raw[128] = {};
    ExtPartition *partition = nullptr;

    std::uint16_t mode() const;
    std::uint16_t uid() const;
    std::uint16_t gid() const;
    std::uint32_t flags() const;
    std::uint32_t blockPointer(unsigned index) const;  // i_block as 15 words
    bool isDirectory() const { return (mode() & 0xF000) == 0x4000; }
    bool isRegular() const { return (mode() & 0xF000) == 0x8000; }
    bool isSymlink() const { return (mode() & 0xF000) == 0xA000; }
};

struct ExtDirIterator {
    explicit ExtDirIterator(const ExtInode &directory) : dir(directory) {}
    const ExtInode &dir;
    std::vector<unsigned char> block;
    long current = -1;  // offset of the current entry in the block, -1 before the first
    std::uint64_t blockIndex = 0;
    std::uint64_t bytePosition = 0;
    bool ended = false;
};

class ExtPartition {
public:
    ~ExtPartition();
    void mount(std::uint64_t sectorCount, std::uint64_t startSector, std::uint32_t sectorSize, HANDLE handle,
               LvmVolumeGroup *volume);
    void setDeviceName(const char *prefix, int disk, int index);
    std::unique_ptr<ExtInode> readInode(std::uint32_t number);
    // 0, or negative when the block maps to nothing or cannot be read.
    int readFileBlock(const ExtInode &inode, std::uint64_t logical, unsigned char *buffer);
    // The physical block of a logical block, 0 for none.
    std::uint64_t mapBlock(const ExtInode &inode, std::uint64_t logical);
    int readBlock(std::uint64_t block, unsigned char *buffer, std::uint32_t count = 1);
    std::unique_ptr<ExtInode> nextDirEntry(ExtDirIterator &it);

    bool valid = false;
    bool ownsHandle = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint32_t sectorSize = 512;
    std::uint64_t sectorCount = 0;
    std::uint64_t startSector = 0;
    std::uint64_t deviceBytes = 0;  // what can be read from the start sector on
    std::string name;
    std::uint32_t inodesPerGroup = 0, inodeSize = 0, blockSize = 0, groupCount = 0;
    std::vector<unsigned char> descriptors;
    std::vector<unsigned char> inodeBuffer;
    std::uint64_t inodeBufferBlock = UINT64_MAX;
    std::unique_ptr<ExtInode> root;

private:
    bool readSuperblock();
    std::uint64_t extentLookup(const ExtInode &inode, std::uint64_t logical);
    std::uint64_t indirect(std::uint64_t block, std::uint64_t entry, int level);

    // The last indirect block read per level, and the last extent found:
    // sequential reads then cost one block read each.
    std::uint64_t cachedIndirect_[3] = {0, 0, 0};
    std::vector<unsigned char> indirectBuf_[3];
    std::uint32_t cachedExtentInode_ = 0;
    std::uint64_t cachedExtentFirst_ = 0, cachedExtentCount_ = 0, cachedExtentStart_ = 0;
};

struct LvmSegment {
    std::uint32_t startExtent = 0, extentCount = 0, stripe = 0, stripeOffset = 0;
};
struct LvmLogicalVolume {
    std::string id;
    std::uint32_t segmentCount = 0;
    LvmVolumeGroup *group = nullptr;
    std::string name;
    std::vector<LvmSegment> segments;
};
struct LvmPhysicalVolume {
    std::uint64_t deviceSize = 0;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint32_t peStart = 0, peCount = 0;
    std::uint64_t startSector = 0;
    std::string id;
};
struct LvmVolumeGroup {
    std::string id, name;
    std::uint32_t sequence = 0, extentSize = 0;
    std::vector<LvmPhysicalVolume> physicalVolumes;
    std::vector<std::unique_ptr<LvmLogicalVolume>> logicalVolumes;
};

class ExtDiskRegistry;

// The first match of `pattern` in `text` at or after `from`, or -1.
long regexFindFrom(const std::string &text, const char *pattern, long from);

class LvmPhysicalVolumeReader {
public:
    LvmPhysicalVolumeReader(HANDLE handle, std::uint64_t startSector, ExtDiskRegistry &registry)
        : handle_(handle), startSector_(startSector), registry_(registry) {}
    int scanLabel();
    int parseMetadata(const std::string &text);
    const std::string &physicalVolumeId() const { return pvId_; }

private:
    HANDLE handle_;
    std::uint64_t startSector_;
    std::string pvId_;
    std::string metadata_;
    ExtDiskRegistry &registry_;
};

class ExtDiskRegistry {
public:
    ~ExtDiskRegistry();
    int addImage(const char *path);
    int scanPartitionTable(const char *path, int disk);
    int scanExtendedPartitions(HANDLE handle, std::uint64_t firstSector, std::uint32_t sectorSize, int disk);
    LvmVolumeGroup *findVolumeGroup(const std::string &id);
    LvmVolumeGroup *addVolumeGroup(const std::string &id, const std::string &name, std::uint32_t sequence,
                                   std::uint32_t extentSize);

    int diskCounter = 0;
    std::vector<std::unique_ptr<ExtPartition>> partitions;
    std::vector<std::unique_ptr<LvmVolumeGroup>> volumeGroups;

private:
    void mountInto(HANDLE handle, std::uint64_t count, std::uint64_t start, std::uint32_t sectorSize,
                   int disk, int index);
    std::vector<HANDLE> handles_;
};

class ProgressListener {
public:
    virtual ~ProgressListener() = default;
    virtual void reportFileProgress(const QString &path, int block, int blockCount) = 0;
    virtual void reportDone() = 0;
};

class ShowProcess : public ProgressListener {
public:
    void reportFileProgress(const QString &, int, int) override {}
    void reportDone() override {}
};

class ExtFileCopier {
public:
    ExtFileCopier(const std::string &destination, std::uint32_t blockSize, ProgressListener *listener);
    // `hostDir` is the host folder of `winPath`, the Windows form the log shows.
    bool copyDirectory(const std::string &winPath, const std::string &hostDir, const ExtInode &dir,
                       int depth = 0);
    bool copyFile(const std::string &hostPath, const ExtInode &inode);
    void recordLink(const std::string &winDir, const ExtInode &link);
    // Bounds the bytes written over the whole copy; unlimited unless set.
    std::uint64_t outputLimit = UINT64_MAX;

private:
    std::string destination_;  // as given, for the link list's relative folders
    std::string hostDestination_;
    std::vector<unsigned char> buffer_;
    std::uint32_t blockSize_;
    ProgressListener *listener_;
    std::set<std::uint32_t> copiedDirectories_;
    std::uint64_t written_ = 0;
};

class ExtImageExtractor {
public:
    void init();
    void extract(const char *imagePath, const char *destinationFolder, ProgressListener *listener);
    void release();
    // Bytes the copy may write; unset, four times the image and 1 GiB more.
    std::uint64_t outputLimit = UINT64_MAX;

private:
    void copyRoot(ProgressListener *listener);
    const char *destination_ = nullptr;
    ExtInode *root_ = nullptr;
    std::unique_ptr<ExtDiskRegistry> registry_;
};
