/* Parsers of what the SD-card manager reads from outside: partition and
 * mount-table lines, the card's first bytes and hot-plug messages. No side
 * effects, so that the fuzz target runs them alone. */
#ifndef REC_DISK_PARSE_H
#define REC_DISK_PARSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t u16Major;
    uint16_t u16Minor;
    uint32_t u32Blocks; /* 1 KiB blocks */
    char szName[32];
} REC_DISK_PART_LINE_S;

/* A "/proc/partitions" line; -1 when it does not give four fields or the name
 * is longer than the field. */
int REC_DISK_ParsePartitionLine(const char *pszLine, REC_DISK_PART_LINE_S *pstPart);

typedef struct {
    char szDevice[64];
    char szDir[64];
    char szType[64];
} REC_DISK_MOUNT_LINE_S;

/* Device, directory and type of a "/proc/mounts" line; -1 when a field is
 * missing or longer than 63 characters. */
int REC_DISK_ParseMountLine(const char *pszLine, REC_DISK_MOUNT_LINE_S *pstMount);

/* The mount type of the card's first u32Len bytes: "vfat" for FAT32, "exfat"
 * for exFAT, NULL for anything else. */
const char *REC_DISK_DetectFs(const uint8_t *pu8Buf, size_t u32Len);

#define REC_DISK_HOTPLUG_NONE 0
#define REC_DISK_HOTPLUG_ADD 1
#define REC_DISK_HOTPLUG_REMOVE 2
#define REC_DISK_HOTPLUG_FOREIGN 3 /* not from the kernel: passed over */

/* Classifies a hot-plug message of u32Len bytes (not NUL-terminated). */
int REC_DISK_ClassifyHotplug(const char *pszMsg, size_t u32Len, uint32_t u32Sender);

#ifdef __cplusplus
}
#endif

#endif
