// The bootloader's parameter block. The header is read once at open; the
// table operations seek to the table offset it gives. Records are decoded
// field by field so the file stays little-endian whatever the host is.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tailorix/uboot.h"

namespace tailorix {

namespace {

constexpr long kHeaderWordOffset = 512;
constexpr int kHeaderSize = 80;
constexpr int kRecordSize = 40;

// State of the one open image, shared by all functions here. A null file means nothing is open,
// and the table functions then refuse to work. The offsets are taken from the header at open and
// stay fixed until close.
struct OpenBlock {
    std::FILE *file = nullptr;
    unsigned char header[kHeaderSize] = {};
    std::uint16_t ddrOffset = 0;
    std::uint16_t pllOffset = 0;
    std::uint16_t tableOffset = 0;
};

OpenBlock block;

// Each byte is widened to 32 bits before the shift; as a plain int, a top byte of 0x80 or more
// would overflow when shifted by 24.
std::uint32_t le32(const unsigned char *p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint16_t le16(const unsigned char *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint64_t le64(const unsigned char *p) {
    return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32;
}

void put32(unsigned char *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

// The low half goes first, matching le64.
void put64(unsigned char *p, std::uint64_t v) {
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// The name is copied as 16 raw bytes, so one that fills the field has no terminating NUL. The
// numbers follow at 16, 24, 32 and 36, which adds up to 40 bytes.
void decode(const unsigned char *raw, PartitionRecord &r) {
    std::memcpy(r.name, raw, sizeof r.name);
    r.size = le64(raw + 16);
    r.offset = le64(raw + 24);
    r.flag = le32(raw + 32);
    r.reserved = le32(raw + 36);
}

void encode(const PartitionRecord &r, unsigned char *raw) {
    std::memcpy(raw, r.name, sizeof r.name);
    put64(raw + 16, r.size);
    put64(raw + 24, r.offset);
    put32(raw + 32, r.flag);
    put32(raw + 36, r.reserved);
}

// A short read leaves errno alone; say so rather than print "Success".
const char *readError() {
    return errno ? std::strerror(errno) : "unexpected end of file";
}

// Clears errno first, so that readError can tell a system error from a short read. On failure the
// buffer may be partly filled.
bool readAt(long offset, void *buffer, size_t length) {
    errno = 0;
    return std::fseek(block.file, offset, SEEK_SET) == 0 &&
           std::fread(buffer, 1, length, block.file) == length;
}

// Leaves the position at the end of the file; the other accesses seek for themselves.
long fileSize() {
    if (std::fseek(block.file, 0, SEEK_END) != 0) {
        return -1;
    }
    return std::ftell(block.file);
}

}  // namespace

int read_asc_setting(const char *path, std::uint32_t *value0, std::uint32_t *value1, std::uint32_t *value2,
                     std::uint32_t *value3, std::uint32_t *value4) {
    // Closing comes first, so a failed open leaves no earlier image open for the table functions.
    close_asc_setting();
    std::FILE *file = path ? std::fopen(path, "rb+") : nullptr;
    if (!file) {
        std::fprintf(stderr, "read_asc_setting: open u-boot.bin failed [%s] \n",
                     std::strerror(path ? errno : EINVAL));
        return -1;
    }
    block.file = file;
    unsigned char word[4];
    if (!readAt(kHeaderWordOffset, word, sizeof word)) {
        std::fprintf(stderr, "read asc_addr failed [%s]\n", readError());
        close_asc_setting();
        return -1;
    }
    unsigned char header[kHeaderSize];
    // Four bytes were read but only the low two are used, so the header is looked for within the
    // first 64 KB.
    if (!readAt(le16(word), header, sizeof header)) {
        std::fprintf(stderr, "read asc_setting failed [%s]\n", readError());
        close_asc_setting();
        return -1;
    }
    std::memcpy(block.header, header, sizeof header);
    block.ddrOffset = le16(header + 28);
    block.pllOffset = le16(header + 44);
    block.tableOffset = le16(header + 60);
    std::uint32_t *const out[] = {value0, value1, value2, value3, value4};
    const int places[] = {4, 8, 20, 36, 52};
    for (int i = 0; i < 5; ++i) {
        // Callers may pass null for values they do not want.
        if (out[i]) {
            *out[i] = le32(header + places[i]);
        }
    }
    return 0;
}

// recordLength lets the caller's record size be checked against the 40 bytes used here. If a read
// fails partway, the records before it are already filled in.
int read_partitions(PartitionRecord *records, int recordLength) {
    if (!block.file || !records || recordLength != kRecordSize) {
        std::fprintf(stderr, "[0]read partitions failed [%s]\n", std::strerror(block.file ? EINVAL : EBADF));
        return -1;
    }
    for (int i = 0; i < kMaxPartitions; ++i) {
        unsigned char raw[kRecordSize];
        if (!readAt(block.tableOffset + long{i} * kRecordSize, raw, sizeof raw)) {
            std::fprintf(stderr, "[%d]read partitions failed [%s]\n", i, readError());
            return -1;
        }
        decode(raw, records[i]);
        // Tested after decoding, so the caller receives the end record too; entries behind it are
        // left untouched.
        if (records[i].size == kPartitionTableEnd) {
            break;
        }
    }
    return 0;
}

int write_partitions(const PartitionRecord *records) {
    if (!block.file || !records) {
        std::fprintf(stderr, "[0]write partitions failed [%s]\n", std::strerror(block.file ? EINVAL : EBADF));
        return -1;
    }
    int count = 0;
    // The increment sits inside the test, so the end record is counted: two partitions and an end
    // record give 3. Without an end record it stops at 16 and does not read past the array.
    while (count < kMaxPartitions && records[count++].size != kPartitionTableEnd) {
    }
    // A table that would grow the file is not the image's table: refuse it
    // whole instead of appending to the image.
    const long end = fileSize();
    // With the table at 1000, three records need 1120 bytes, so a file of 1119 is refused before
    // anything is written.
    if (end < 0 || block.tableOffset + long{count} * kRecordSize > end) {
        std::fprintf(stderr, "[0]write partitions failed [%s]\n",
                     end < 0 ? std::strerror(errno) : "table runs past the end of the file");
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        unsigned char raw[kRecordSize];
        encode(records[i], raw);
        errno = 0;
        // Flushing after each record ties a write error to its index. Records written before the
        // failure stay in the file.
        if (std::fseek(block.file, block.tableOffset + long{i} * kRecordSize, SEEK_SET) != 0 ||
            std::fwrite(raw, 1, sizeof raw, block.file) != sizeof raw || std::fflush(block.file) != 0) {
            std::fprintf(stderr, "[%d]write partitions failed [%s]\n", i, std::strerror(errno ? errno : EIO));
            return -1;
        }
    }
    return 0;
}

// Also works with nothing open, as on the first read_asc_setting. Resetting the whole block clears
// the file pointer and the old offsets together.
void close_asc_setting() {
    if (block.file) {
        std::fclose(block.file);
    }
    block = OpenBlock{};
}

}  // namespace tailorix
