// The parameter block of a bootloader image ("bootloader.PARTITION",
// "DDR.USB"): its 80-byte setting header, found through the word at byte 512,
// and the flash partition table it points to, read and rewritten in place.
// One file is open at a time, from read_asc_setting to close_asc_setting.
// Failures are -1 and one line on standard error.
#pragma once

#include <cstdint>

namespace tailorix {

// One flash partition, 40 bytes little-endian in the file.
struct PartitionRecord {
    char name[16];  // NUL-padded
    std::uint64_t size;
    std::uint64_t offset;
    std::uint32_t flag;
    std::uint32_t reserved;  // kept as read
};
static_assert(sizeof(PartitionRecord) == 40, "partition record layout");

constexpr int kMaxPartitions = 16;
// A size of all ones ends the table; that record is read and written too.
constexpr std::uint64_t kPartitionTableEnd = ~std::uint64_t{0};

// Opens the file in place and hands back the header's five 32-bit values in
// header order. Any file still open is closed first.
int read_asc_setting(const char *path, std::uint32_t *value0, std::uint32_t *value1, std::uint32_t *value2,
                     std::uint32_t *value3, std::uint32_t *value4);
// Up to 16 records into `records`, the end record included.
int read_partitions(PartitionRecord *records, int recordLength);
// Writes records up to the end record or the sixteenth. Nothing is written
// when the table would run past the end of the file.
int write_partitions(const PartitionRecord *records);
void close_asc_setting();

// The driver's names for the parameter block and the settings export
// databases.
void registerUbootFunctions();

}  // namespace tailorix
