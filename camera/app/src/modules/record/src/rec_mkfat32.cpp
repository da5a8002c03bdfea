// FAT32 formatter of the SD card. Sizes the device, lays out 64 KiB clusters,
// writes both FATs through one 512 KiB window (each piece handed to the device
// before the next, so a card's writes stay large and memory small), the boot
// and FSInfo sectors with
// their copies at sector 6, and a root directory preallocated for as many
// 2 MiB recordings as the card holds.
#include "rec_mkfat32.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/hdreg.h>
#include <mntent.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ipc_board.h"
#include "ipc_byteorder.h"

namespace {

// The unit of the reserved area, the FAT length and the sector totals below; byte offsets on the
// device are these counts times 512.
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kReservedSectors = 32;
constexpr uint32_t kNumFats = 2;
constexpr uint32_t kWindowBytes = 0x80000;
// A FAT32 entry takes four bytes, so one window holds 131072 entries.
constexpr uint32_t kWindowEntries = kWindowBytes / 4;
constexpr uint32_t kRecordFileBytes = 0x200000;
// Only the low 28 bits of an entry count in FAT32, which is why both markers leave the top four
// clear.
constexpr uint32_t kFatEnd = 0x0FFFFFFF;
constexpr uint32_t kFatBad = 0x0FFFFFF7;
constexpr char kLabel[] = "record     ";  // eleven bytes, space padded

// Boot sector up to the end of the FAT32 parameter block.
struct BootHead {
    // Every field of the on-disk structs is a byte or a byte array, so the compiler adds no
    // padding and the structs can be written out as they are. Numbers go in through IPC_PutLe16
    // and IPC_PutLe32, in the little-endian order FAT requires.
    uint8_t au8Jump[3];
    char szOem[8];
    uint8_t au8BytesPerSector[2];
    uint8_t u8SectorsPerCluster;
    uint8_t au8Reserved[2];
    uint8_t u8Fats;
    uint8_t au8RootEntries[2];
    uint8_t au8Sectors16[2];
    uint8_t u8Media;
    uint8_t au8FatLength16[2];
    uint8_t au8SectorsPerTrack[2];
    uint8_t au8Heads[2];
    uint8_t au8Hidden[4];
    uint8_t au8Sectors32[4];
    uint8_t au8FatLength32[4];
    uint8_t au8Flags[2];
    uint8_t au8Version[2];
    uint8_t au8RootCluster[4];
    uint8_t au8FsInfoSector[2];
    uint8_t au8BackupBoot[2];
    uint8_t au8Zero[12];
    uint8_t u8Drive;
    uint8_t u8Zero;
    uint8_t u8ExtSignature;
    uint8_t au8VolumeId[4];
    char szLabel[11];
    char szFsType[8];
};
// Fills the sector after BootHead: 90 bytes there and 422 here make 512, with the signature in the
// last two bytes.
struct BootTail {
    uint8_t au8Code[16];
    uint8_t au8Zero[404];
    uint8_t au8Signature[2];
};
// Sector 1 and its copy in sector 7. It carries the free cluster count and a hint where to look
// for a free one, so that a driver need not scan the whole FAT at mount.
struct FsInfo {
    uint8_t au8LeadSig[4];
    uint8_t au8Zero[480];
    uint8_t au8StructSig[4];
    uint8_t au8FreeCount[4];
    uint8_t au8NextFree[4];
    uint8_t au8Zero2[14];
    uint8_t au8Signature[2];
};
// A 32-byte short-name entry. The formatter fills in just one, the volume label.
struct DirEntry {
    char szName[11];
    uint8_t u8Attr;
    uint8_t au8Zero[10];
    uint8_t au8Time[2];
    uint8_t au8Date[2];
    uint8_t au8Cluster[2];
    uint8_t au8Size[4];
};
// These sizes and offsets are fixed by the FAT32 format; a field added or resized above must stop
// the build here rather than shift everything after it on the card.
static_assert(sizeof(BootHead) == 90, "boot sector head");
static_assert(offsetof(BootHead, au8Sectors32) == 32 && offsetof(BootHead, au8RootCluster) == 44 &&
                  offsetof(BootHead, au8VolumeId) == 67 && offsetof(BootHead, szFsType) == 82,
              "boot sector fields");
static_assert(sizeof(BootHead) + sizeof(BootTail) == kSectorSize, "boot sector");
static_assert(sizeof(FsInfo) == kSectorSize && offsetof(FsInfo, au8FreeCount) == 488, "FSInfo sector");
static_assert(sizeof(DirEntry) == 32 && offsetof(DirEntry, au8Size) == 28, "directory entry");

constexpr uint8_t kBootCode[16] = {0x0E, 0x1F, 0xBE, 0x5B, 0x7C, 0xAC, 0x22, 0xC0,
                                   0x74, 0x0B, 0x56, 0xB4, 0x0E, 0xBB, 0x07, 0x00};

// The state of one format, from the calloc in MkFat32_DoCheck to FreeState. It stays plain data
// because it is zeroed by calloc and released by free, with no constructor or destructor run.
struct MkFat32Global {
    char szDevice[4096];
    int s32BadBlockTest;
    time_t tCreate;
    uint64_t u64Blocks;  // device size in 512 KiB units
    int fd;
    uint32_t u32BadBlocks;
    uint32_t u32NumFats;
    uint32_t u32FatLength;  // sectors
    BootHead stHead;
    BootTail stTail;
    FsInfo stFsInfo;
    uint8_t au8Blank[kSectorSize];
    uint8_t *pu8FatWindow;
    uint32_t u32WindowIndex;
    uint32_t u32WindowUsed;  // entries of the current window written
    bool bMarkFailed;
    uint8_t *pu8RootDir;
    uint32_t u32RootDirLen;
    uint32_t u32ClusterBytes;
};

// Set only while a format runs; MkFat32_MarkCluster finds its window through it and does nothing
// when it is null.
MkFat32Global *g_pGlobalVar = nullptr;
std::mutex g_formatMutex;  // one format at a time: the state is global
// Atomic, so that another thread can poll it while the format runs. A failed format leaves it at
// -1.
std::atomic<int> g_s32Progress{0};
MKFAT32_TEST_HOOKS_S g_stHooks{};

ssize_t ReadAt(int fd, void *buf, size_t len, off_t off) {
    return g_stHooks.pfnRead ? g_stHooks.pfnRead(fd, buf, len, off) : pread(fd, buf, len, off);
}

// Hands a written piece to the device and waits for the one before it only:
// dirty memory stays at about two pieces while the card writes in large
// runs, without a journal commit per piece. The last fsync makes it durable.
void FlushPiece(int fd) {
    // Offset 0 with length 0 covers the whole device. Where the call is not supported, a full
    // fsync takes its place.
    if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE) != 0)
        fsync(fd);
}

bool WriteAll(int fd, const void *buf, size_t len) {
    const auto *p = static_cast<const uint8_t *>(buf);
    // A write may take only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated, while a result of 0 counts as failure, since it would
    // otherwise loop forever.
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool Seek(int fd, uint64_t off) {
    return lseek(fd, static_cast<off_t>(off), SEEK_SET) == static_cast<off_t>(off);
}

// A device whose end seek gives 0: the last readable byte, found by doubling
// and bisecting.
uint64_t SizeByReading(int fd) {
    auto readable = [fd](uint64_t off) {
        char c;
        return ReadAt(fd, &c, 1, static_cast<off_t>(off)) == 1;
    };
    if (!readable(0))
        return 0;
    // From here on low is a readable offset, and once the doubling ends high is an unreadable one.
    // With 5 bytes, offsets 1, 2 and 4 can be read and 8 cannot; the bisecting then tries 6 and 5,
    // stops with low at 4, and the result is 5.
    uint64_t low = 0, high = 1;
    while (readable(high)) {
        low = high;
        // Ends the doubling while the offset still fits a signed 64-bit off_t.
        if (high >= (1ULL << 61))
            return high;
        high *= 2;
    }
    while (high - low > 1) {
        uint64_t mid = low + (high - low) / 2;
        (readable(mid) ? low : high) = mid;
    }
    return low + 1;
}

bool SameFile(const char *a, const char *b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0)
        return false;
    // Two device nodes can have different inodes and still name one device, so block devices are
    // compared by device number.
    if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode))
        return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The mount table names board devices ("/dev/mmcblk0p1"): compared as
// written and as the file they stand for under the root.
bool IsMounted(const char *device) {
    char mtab[4096];
    if (IPC_ROOT_Path("/etc/mtab", mtab, sizeof mtab) == nullptr)
        return false;
    FILE *f = setmntent(mtab, "r");
    if (f == nullptr)
        return false;
    bool mounted = false;
    struct mntent ent;
    char buf[4096];
    while (!mounted && getmntent_r(f, &ent, buf, sizeof buf) != nullptr) {
        char host[4096];
        mounted = strcmp(ent.mnt_fsname, device) == 0 ||
                  (IPC_ROOT_Path(ent.mnt_fsname, host, sizeof host) != nullptr && SameFile(host, device));
    }
    endmntent(f);
    return mounted;
}

// Does nothing without a state, so it also serves the path where the allocation of the state
// itself failed.
void FreeState() {
    MkFat32Global *g = g_pGlobalVar;
    if (g == nullptr)
        return;
    if (g->fd >= 0)
        close(g->fd);
    free(g->pu8FatWindow);
    free(g->pu8RootDir);
    free(g);
    g_pGlobalVar = nullptr;
}

// The common way out of a format that has begun: it closes the device, frees both buffers and
// reports -1, so each error path only prints its reason and returns this result.
int Fail() {
    FreeState();
    MkFat32_SetProgress(-1);
    return -1;
}

// The FATs lie back to back after the 32 reserved sectors. With 2048 sectors each, the first
// starts at byte 16384 and the second at (32 + 2048) * 512 = 1064960. The sum is made in 64 bits
// to hold large offsets.
uint64_t FatOffset(const MkFat32Global *g, uint32_t fat) {
    return (static_cast<uint64_t>(kReservedSectors) + static_cast<uint64_t>(fat) * g->u32FatLength) *
           kSectorSize;
}

// Writes the first len bytes of the window to the same place in each FAT, which keeps the two
// identical. The messages come in pairs of seek and write: entries 0 and 1 for the first FAT, 2
// and 3 for the second, so four suffice for kNumFats.
bool WriteWindow(MkFat32Global *g, size_t len, const char *const msgs[4]) {
    uint64_t off = static_cast<uint64_t>(g->u32WindowIndex) * kWindowBytes;
    for (uint32_t fat = 0; fat < g->u32NumFats; ++fat) {
        if (!Seek(g->fd, FatOffset(g, fat) + off)) {
            printf("%s\n", msgs[fat * 2]);
            return false;
        }
        if (!WriteAll(g->fd, g->pu8FatWindow, len)) {
            printf("%s\n", msgs[fat * 2 + 1]);
            return false;
        }
    }
    return true;
}

void SetupBootSector(MkFat32Global *g, uint32_t totalSectors, uint32_t sectorsPerCluster, uint8_t media,
                     uint16_t heads, uint16_t sectorsPerTrack) {
    BootHead &h = g->stHead;
    memset(&h, 0, sizeof h);
    h.au8Jump[0] = 0xEB;
    h.au8Jump[1] = 0x3C;
    h.au8Jump[2] = 0x90;
    memcpy(h.szOem, "MKFAT32", 8);
    IPC_PutLe16(h.au8BytesPerSector, kSectorSize);
    h.u8SectorsPerCluster = static_cast<uint8_t>(sectorsPerCluster);
    IPC_PutLe16(h.au8Reserved, kReservedSectors);
    h.u8Fats = static_cast<uint8_t>(g->u32NumFats);
    h.u8Media = media;
    IPC_PutLe16(h.au8SectorsPerTrack, sectorsPerTrack);
    IPC_PutLe16(h.au8Heads, heads);
    if (totalSectors < 65536)
        IPC_PutLe16(h.au8Sectors16, static_cast<uint16_t>(totalSectors));
    else
        IPC_PutLe32(h.au8Sectors32, totalSectors);
    IPC_PutLe32(h.au8FatLength32, g->u32FatLength);
    // Data clusters are numbered from 2, so the root directory occupies the very start of the data
    // area. The chain built in MkFat32_DoCheck and the seek before the directory is written rely
    // on the same number.
    IPC_PutLe32(h.au8RootCluster, 2);
    // This sector and the backup at 6 must match the order in which MkFat32_DoCheck writes the
    // reserved area.
    IPC_PutLe16(h.au8FsInfoSector, 1);
    IPC_PutLe16(h.au8BackupBoot, 6);
    // Tells readers that the volume id, label and type string after it are present.
    h.u8ExtSignature = 0x29;
    IPC_PutLe32(h.au8VolumeId, static_cast<uint32_t>(g->tCreate));
    // fsck.fat wants the label of the boot sector and of the root directory
    // to agree.
    memcpy(h.szLabel, kLabel, sizeof h.szLabel);
    memcpy(h.szFsType, "FAT32   ", 8);
    BootTail &t = g->stTail;
    memset(&t, 0, sizeof t);
    memcpy(t.au8Code, kBootCode, sizeof kBootCode);
    t.au8Signature[0] = 0x55;
    t.au8Signature[1] = 0xAA;
}

void SetupRootLabel(MkFat32Global *g) {
    auto *e = reinterpret_cast<DirEntry *>(g->pu8RootDir);
    memcpy(e->szName, kLabel, sizeof e->szName);
    // Marks the entry as the volume label rather than a file.
    e->u8Attr = 0x08;
    struct tm tm;
    localtime_r(&g->tCreate, &tm);
    // Hours, minutes and two-second units packed into 16 bits: 13:45:30 gives 13 * 2048 + 45 * 32
    // + 15 = 28079.
    IPC_PutLe16(e->au8Time, static_cast<uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2));
    // FAT dates count years from 1980, so a clock set earlier would give a negative year; it is
    // raised to 1980 instead.
    int year = tm.tm_year + 1900 < 1980 ? 1980 : tm.tm_year + 1900;
    IPC_PutLe16(e->au8Date, static_cast<uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday));
    // A label owns no clusters: its size is 0.
}

// Reads the data area back in 512 KiB blocks and marks the clusters of an
// unreadable block bad in both FATs (the root directory's are kept). Returns
// the clusters marked, or -1 when a FAT write fails.
long MarkBadBlocks(MkFat32Global *g, uint32_t firstDataSector, uint32_t dataClusters, uint32_t rootClusters) {
    uint64_t dataStart = static_cast<uint64_t>(firstDataSector) * kSectorSize;
    uint64_t dataEnd = dataStart + static_cast<uint64_t>(dataClusters) * g->u32ClusterBytes;
    long marked = 0;
    // The window doubles as the read buffer here, so its contents are lost. That is possible
    // because both FATs have already been written from it.
    for (uint64_t off = dataStart; off < dataEnd; off += kWindowBytes) {
        size_t len = static_cast<size_t>(dataEnd - off < kWindowBytes ? dataEnd - off : kWindowBytes);
        // A short read counts as a failure too: the whole block is then treated as bad.
        if (ReadAt(g->fd, g->pu8FatWindow, len, static_cast<off_t>(off)) == static_cast<ssize_t>(len))
            continue;
        ++g->u32BadBlocks;
        // Turns the block into the range of clusters it touches, counted from the start of the
        // data area. With 64 KiB clusters the second block, at 512 KiB, covers 8 to 15, which are
        // clusters 10 to 17 in the FAT because numbering starts at 2.
        uint32_t first = static_cast<uint32_t>((off - dataStart) / g->u32ClusterBytes);
        uint32_t last = static_cast<uint32_t>((off + len - 1 - dataStart) / g->u32ClusterBytes);
        for (uint32_t c = first; c <= last; ++c) {
            uint32_t cluster = c + 2;
            // The root directory's chain must stay whole; a bad marker in it would cut the
            // directory off.
            if (c < rootClusters)
                continue;
            uint8_t entry[4];
            IPC_PutLe32(entry, kFatBad);
            for (uint32_t fat = 0; fat < g->u32NumFats; ++fat) {
                if (!Seek(g->fd, FatOffset(g, fat) + static_cast<uint64_t>(cluster) * 4) ||
                    !WriteAll(g->fd, entry, sizeof entry)) {
                    printf("write failed whilst marking bad clusters\n");
                    return -1;
                }
            }
            ++marked;
        }
    }
    printf("%u bad blocks\n", g->u32BadBlocks);
    return marked;
}

}  // namespace

extern "C" void MkFat32_SetProgress(int s32Percent) {
    // Stored before the hook runs, so that a hook which asks for the progress sees the new value.
    g_s32Progress = s32Percent;
    if (g_stHooks.pfnProgress)
        g_stHooks.pfnProgress(s32Percent);
}

extern "C" int MkFat32_GetProgress(void) {
    return g_s32Progress;
}

extern "C" void MkFat32_SetTestHooks(const MKFAT32_TEST_HOOKS_S *pstHooks) {
    // The hooks are read without a lock throughout a format, so they must not be changed while one
    // runs. Null clears them all, and the real calls are used again.
    g_stHooks = pstHooks ? *pstHooks : MKFAT32_TEST_HOOKS_S{};
}

extern "C" void MkFat32_MarkCluster(uint32_t u32Cluster, uint32_t u32Value) {
    MkFat32Global *g = g_pGlobalVar;
    // A failed window write is remembered, and later calls do nothing. This function returns no
    // status, so MkFat32_DoCheck looks at the flag once the chain is complete.
    if (g == nullptr || g->pu8FatWindow == nullptr || g->bMarkFailed)
        return;
    // Reaching the first entry of a new window hands the full one to both FATs. Cluster 131072
    // writes window 0 and then lands at position 0 of window 1. Clusters must therefore be marked
    // in rising order, as a finished window is not loaded again.
    if (u32Cluster > 0 && u32Cluster % kWindowEntries == 0) {
        static const char *const kMsgs[4] = {
            "seek 1 failed whilst mark FAT cluster", "write 1 failed mark FAT cluster",
            "seek 2 failed whilst mark FAT cluster", "write 2 failed mark FAT cluster"};
        if (!WriteWindow(g, kWindowBytes, kMsgs)) {
            g->bMarkFailed = true;
            return;
        }
        ++g->u32WindowIndex;
        // The buffer is not cleared and still holds the previous window's entries. This count
        // keeps them off the card, because the final write stops at the last entry marked.
        g->u32WindowUsed = 0;
        fsync(g->fd);
        usleep(10000);
    }
    // Positions are relative to the window: entries past the first 512 KiB
    // land in their own window, not past the buffer's end.
    uint32_t pos = u32Cluster % kWindowEntries;
    IPC_PutLe32(g->pu8FatWindow + pos * 4, u32Value & 0x0FFFFFFF);
    if (pos + 1 > g->u32WindowUsed)
        g->u32WindowUsed = pos + 1;
}

extern "C" int MkFat32_DoCheck(const char *pszDevice, int s32BadBlockTest) {
    if (pszDevice == nullptr) {
        MkFat32_SetProgress(-1);
        return -1;
    }
    // Held until the function returns, so a second caller waits for the running format to end and
    // free its state.
    std::lock_guard<std::mutex> lock(g_formatMutex);
    g_pGlobalVar = static_cast<MkFat32Global *>(calloc(1, sizeof(MkFat32Global)));
    MkFat32Global *g = g_pGlobalVar;
    if (g == nullptr) {
        printf("malloc g_pGlobalVar error\n");
        return Fail();
    }
    // After calloc the field is 0, which is a valid descriptor; without this, an early failure
    // would make FreeState close it.
    g->fd = -1;
    snprintf(g->szDevice, sizeof g->szDevice, "%s", pszDevice);
    g->s32BadBlockTest = s32BadBlockTest;
    g->u32NumFats = kNumFats;
    g->tCreate = time(nullptr);
    MkFat32_SetProgress(35);

    // ---- size ----
    g->fd = open(g->szDevice, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // The assignment to errno is deliberate: it is non-zero, so the condition holds for a
    // directory, and it gives the message below its text.
    if (g->fd < 0 || (fstat(g->fd, &st) == 0 && S_ISDIR(st.st_mode) && (errno = EISDIR))) {
        printf("%s: %s\n", g->szDevice, strerror(errno));
        return Fail();
    }
    off_t end = g_stHooks.bNoSeekSize ? 0 : lseek(g->fd, 0, SEEK_END);
    uint64_t bytes = end > 0 ? static_cast<uint64_t>(end) : SizeByReading(g->fd);
    // The size is kept in whole 512 KiB blocks, and a smaller remainder at the end of the device
    // is left unused.
    g->u64Blocks = (bytes + 1) >> 19;
    printf("count block %lld\n", static_cast<long long>(g->u64Blocks));
    close(g->fd);
    g->fd = -1;

    if (IsMounted(g->szDevice)) {
        printf("%s contains a mounted file system\n", g->szDevice);
        return Fail();
    }
    // Opened for writing only now that the mount check has passed; the descriptor used for sizing
    // was read-only and is already closed.
    g->fd = open(g->szDevice, O_RDWR | O_CLOEXEC);
    if (g->fd < 0) {
        printf("unable to open %s\n", g->szDevice);
        return Fail();
    }
    if (fstat(g->fd, &st) != 0) {
        printf("unable to stat\n");
        return Fail();
    }
    MkFat32_SetProgress(40);

    // ---- geometry ----
    uint8_t media = 0xF8;
    uint32_t sectorsPerCluster = 128;
    uint16_t heads = 255, sectorsPerTrack = 63;
    // Major number 2 is the floppy driver, which reports its geometry through a call of its own.
    // The sizes below are in sectors, so 1440 is a 720 KiB disk.
    if (S_ISBLK(st.st_mode) && major(st.st_rdev) == 2) {
        struct floppy_struct param;
        if (ioctl(g->fd, FDGETPRM, &param) != 0) {
            printf("unable to get diskette geometry\n");
            return Fail();
        }
        heads = static_cast<uint16_t>(param.head);
        sectorsPerTrack = static_cast<uint16_t>(param.sect);
        switch (param.size) {
            case 720:
                media = 0xFD, sectorsPerCluster = 2;
                break;
            case 1440:
                media = 0xF9, sectorsPerCluster = 2;
                break;
            case 2400:
                media = 0xF9, sectorsPerCluster = 1;
                break;
            case 5760:
                media = 0xF0, sectorsPerCluster = 2;
                break;
            default:
                media = 0xF0, sectorsPerCluster = 1;
                break;
        }
    } else {
        struct hd_geometry geo;
        // An image file or a driver without geometry ends up here, and the defaults of 255 heads
        // and 63 sectors stay in place.
        if (ioctl(g->fd, HDIO_GETGEO, &geo) != 0 || geo.heads == 0 || geo.sectors == 0) {
            printf("unable to get drive geometry, using default 255/63\n");
        } else {
            heads = geo.heads;
            sectorsPerTrack = geo.sectors;
        }
    }
    MkFat32_SetProgress(50);

    // ---- cluster size ----
    // Sector numbers are 32-bit: a device past 2 TiB would wrap around.
    if (g->u64Blocks * 1024 > 0xFFFFFFFFULL) {
        printf("File system too large for FAT32\n");
        return Fail();
    }
    uint32_t totalSectors = static_cast<uint32_t>(g->u64Blocks * 1024);
    bool sizeSet = g_stHooks.u32SectorsPerCluster != 0;
    if (sizeSet)
        sectorsPerCluster = g_stHooks.u32SectorsPerCluster;
    uint64_t clusters;
    for (;;) {
        g->u32ClusterBytes = sectorsPerCluster * kSectorSize;
        // Each cluster costs its own bytes plus four for one FAT entry. On a 16 GiB card with
        // 33554432 sectors and 64 KiB clusters this gives 262127 clusters and a FAT of 2048
        // sectors. It is an estimate; the real number is worked out from the finished layout
        // further down.
        clusters = totalSectors > kReservedSectors
                       ? (static_cast<uint64_t>(totalSectors - kReservedSectors) * kSectorSize) /
                             (g->u32ClusterBytes + 4)
                       : 0;
        g->u32FatLength = static_cast<uint32_t>((clusters * 4 + 513) / kSectorSize);
        // The limit is what the FAT has entries for, here 2048 * 128 = 262144, but never more than
        // 0x0FFFFFF6, so that no cluster number can equal the bad cluster marker.
        uint64_t maxClusters = static_cast<uint64_t>(g->u32FatLength) * kSectorSize > 0x3FFFFFDB
                                   ? 0x0FFFFFF6
                                   : static_cast<uint64_t>(g->u32FatLength) * (kSectorSize / 4);
        if (clusters > 0 && clusters <= maxClusters)
            break;
        // A size set by the test hooks is tried as it is and never enlarged.
        if (sizeSet) {
            printf("Too many clusters for file system - try more sectors per cluster\n");
            return Fail();
        }
        sectorsPerCluster <<= 1;
        // The boot sector keeps this number in one byte, and 128 is the largest power of two that
        // fits.
        if (sectorsPerCluster >= 256) {
            printf("File system too large for FAT32\n");
            return Fail();
        }
    }

    // ---- layout ----
    uint32_t fats = g->u32NumFats * g->u32FatLength;
    uint32_t firstDataSector = kReservedSectors + fats;
    uint64_t avail = totalSectors > fats + kReservedSectors ? totalSectors - fats : kReservedSectors;
    // Estimates how many 2 MiB recordings, 4096 sectors each, fit once the FATs, the reserved
    // sectors and a thousandth of the space are taken off. The 16 GiB card gives 8182.
    uint32_t files =
        static_cast<uint32_t>((avail - (avail - kReservedSectors) / 1000 - kReservedSectors) / 4096);
    // One 32-byte entry per recording, rounded up to whole clusters: 8182 entries need 261824
    // bytes, which is four clusters of 64 KiB.
    uint32_t rootClusters = (files * 32 + g->u32ClusterBytes - 1) / g->u32ClusterBytes;
    if (rootClusters == 0)
        rootClusters = 1;
    uint32_t fileClusters = (kRecordFileBytes + g->u32ClusterBytes - 1) / g->u32ClusterBytes;
    printf(
        "total sec %lld part file num %d rootdir clust %d index clust %d file clust %d fat length %d cluster "
        "size %d\n",
        static_cast<long long>(totalSectors), static_cast<int>(files), static_cast<int>(rootClusters), 0,
        static_cast<int>(fileClusters), static_cast<int>(g->u32FatLength),
        static_cast<int>(sectorsPerCluster));
    MkFat32_SetProgress(55);

    // Asks for the FATs and reserved sectors, rounded up to whole blocks, plus 32 blocks or 16
    // MiB. With a FAT of 2048 sectors that is 5 + 32 = 37 blocks. It also keeps the subtraction
    // for dataClusters from going below zero.
    if (g->u64Blocks < (2ULL * g->u32FatLength + 1055) / 1024 + 32) {
        printf("Too few blocks for viable file system\n");
        return Fail();
    }
    uint32_t dataClusters = (totalSectors - firstDataSector) / sectorsPerCluster;
    // The chain length can be set by the test hooks apart from the directory's size, which allows
    // a chain long enough to cross a window boundary without a huge card.
    uint32_t chainClusters = g_stHooks.u32RootChainClusters ? g_stHooks.u32RootChainClusters : rootClusters;
    if (rootClusters > dataClusters || chainClusters > dataClusters) {
        printf("Too few blocks for viable file system\n");
        return Fail();
    }
    SetupBootSector(g, totalSectors, sectorsPerCluster, media, heads, sectorsPerTrack);

    // ---- FAT head and root directory chain ----
    g->pu8FatWindow = static_cast<uint8_t *>(calloc(1, kWindowBytes));
    if (g->pu8FatWindow == nullptr) {
        printf("unable to allocate space for FAT image in memory\n");
        return Fail();
    }
    MkFat32_MarkCluster(0, 0x0FFFFF00u | media);
    // Entries 0 and 1 belong to no cluster: the first repeats the media type, the second holds an
    // end marker.
    MkFat32_MarkCluster(1, kFatEnd);
    // With four clusters the last is 5: the loop links 2 to 3, 3 to 4 and 4 to 5, and the end
    // marker then closes the chain at 5.
    uint32_t lastRoot = 2 + chainClusters - 1;
    for (uint32_t c = 2; c < lastRoot; ++c)
        MkFat32_MarkCluster(c, c + 1);
    MkFat32_MarkCluster(lastRoot, kFatEnd);
    if (g->bMarkFailed)
        return Fail();

    g->u32RootDirLen = rootClusters * g->u32ClusterBytes;
    // The zeros matter: a directory entry whose name starts with a zero byte ends the directory,
    // so it reads as empty after the label.
    g->pu8RootDir = static_cast<uint8_t *>(calloc(1, g->u32RootDirLen));
    if (g->pu8RootDir == nullptr) {
        printf("unable to allocate space for root directory in memory\n");
        return Fail();
    }
    SetupRootLabel(g);

    static const char *const kSetupMsgs[4] = {
        "seek 1 failed whilst setup tables", "write 1 failed whilst setup tables",
        "seek 2 failed whilst setup tables", "write 2 failed whilst setup tables"};
    // Only the entries marked in the current window are written. For the four-cluster chain that
    // is entries 0 to 5, or 24 bytes, and the zero fill below goes on from there.
    size_t used = static_cast<size_t>(g->u32WindowUsed) * 4;
    if (!WriteWindow(g, used, kSetupMsgs))
        return Fail();
    printf("write fat %d*512k end len %d\n", static_cast<int>(g->u32WindowIndex), static_cast<int>(used));
    MkFat32_SetProgress(60);

    // ---- the rest of both FATs ----
    memset(g->pu8FatWindow, 0, kWindowBytes);
    uint64_t fatBytes = static_cast<uint64_t>(g->u32FatLength) * kSectorSize;
    // A zero entry means a free cluster. The fill starts right after the last entry marked, so it
    // cannot overwrite the chain, and it advances both FATs by the same piece.
    for (uint64_t off = static_cast<uint64_t>(g->u32WindowIndex) * kWindowBytes + used; off < fatBytes;) {
        size_t len = static_cast<size_t>(fatBytes - off < kWindowBytes ? fatBytes - off : kWindowBytes);
        for (uint32_t fat = 0; fat < g->u32NumFats; ++fat) {
            if (!Seek(g->fd, FatOffset(g, fat) + off)) {
                printf("seek %d failed whilst setup tables\n", 3 + static_cast<int>(fat));
                return Fail();
            }
            if (!WriteAll(g->fd, g->pu8FatWindow, len)) {
                printf("write %d failed whilst setup tables\n", 3 + static_cast<int>(fat));
                return Fail();
            }
        }
        FlushPiece(g->fd);
        off += len;
    }
    MkFat32_SetProgress(65);

    // ---- FSInfo ----
    FsInfo &fi = g->stFsInfo;
    memset(&fi, 0, sizeof fi);
    memcpy(fi.au8LeadSig, "RRaA", 4);
    memcpy(fi.au8StructSig, "rrAa", 4);
    IPC_PutLe32(fi.au8NextFree, 2);
    fi.au8Signature[0] = 0x55;
    fi.au8Signature[1] = 0xAA;
    MkFat32_SetProgress(70);

    uint32_t freeClusters = dataClusters - rootClusters;
    // Has to come after the zero fill, which would wipe the bad markers, and before the free count
    // is stored, because marked clusters are taken off it.
    if (g->s32BadBlockTest) {
        long bad = MarkBadBlocks(g, firstDataSector, dataClusters, chainClusters);
        if (bad < 0)
            return Fail();
        freeClusters -= static_cast<uint32_t>(bad);
    }
    IPC_PutLe32(fi.au8FreeCount, freeClusters);

    // ---- boot sectors ----
    if (!Seek(g->fd, 0)) {
        printf("seek 1 failed whilst writing tables\n");
        return Fail();
    }
    if (!WriteAll(g->fd, g->au8Blank, kSectorSize)) {
        printf("write 1 failed whilst blanking boot sector\n");
        return Fail();
    }
    // The blanking moved the file offset to 512, so it goes back to 0 for the real sector.
    if (!Seek(g->fd, 0)) {
        printf("seek 2 failed whilst writing tables\n");
        return Fail();
    }
    const auto *head = reinterpret_cast<const uint8_t *>(&g->stHead);
    // The writes follow one another without a seek. Each pass puts out the boot sector, FSInfo and
    // four blank sectors, six in all, and so the second copy lands at sector 6, where the boot
    // sector says the backup is. Adding or dropping a write here would move it.
    for (int copy = 0; copy < 2; ++copy) {
        // The sector goes out in three parts of 64, 26 and 422 bytes, which together make 512.
        if (!WriteAll(g->fd, head, 64)) {
            printf("write 2 %d failed whilst writing boot sector\n", copy);
            return Fail();
        }
        if (!WriteAll(g->fd, head + 64, sizeof(BootHead) - 64)) {
            printf("write 3 %d failed whilst writing boot sector\n", copy);
            return Fail();
        }
        if (!WriteAll(g->fd, &g->stTail, sizeof g->stTail)) {
            printf("write 4 %d failed whilst writing boot sector\n", copy);
            return Fail();
        }
        if (!WriteAll(g->fd, &g->stFsInfo, sizeof g->stFsInfo)) {
            printf("write 5 %d failed whilst writing boot sector\n", copy);
            return Fail();
        }
        for (int i = 0; i < 4; ++i) {
            if (!WriteAll(g->fd, g->au8Blank, kSectorSize)) {
                printf("write 6 %d %d failed whilst blanking boot sector\n", copy, i);
                return Fail();
            }
        }
    }

    // ---- root directory ----
    MkFat32_SetProgress(55);
    if (!Seek(g->fd, static_cast<uint64_t>(firstDataSector) * kSectorSize)) {
        printf("seek 3 failed whilst writing tables\n");
        return Fail();
    }
    if (!WriteAll(g->fd, g->pu8RootDir, g->u32RootDirLen)) {
        printf("write 7 failed whilst writing root directory\n");
        return Fail();
    }
    MkFat32_SetProgress(60);
    fsync(g->fd);
    // The device is closed before success is reported, so whoever reacts to the final progress
    // value finds it released.
    FreeState();
    printf("mk fat32 format success\n");
    fflush(stdout);
    MkFat32_SetProgress(80);
    return 0;
}
