/* FAT32 formatter of the SD card: writes boot sector, FSInfo, both FATs and a
 * root directory holding the label "record" onto a partition device (or, on a
 * host, an image file). Progress is shared with the SD-card manager. */
#ifndef REC_MKFAT32_H
#define REC_MKFAT32_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Formats pszDevice; s32BadBlockTest non-zero reads the device back and marks
 * unreadable clusters bad. 0, or -1 with progress -1. */
int MkFat32_DoCheck(const char *pszDevice, int s32BadBlockTest);
void MkFat32_SetProgress(int s32Percent);
int MkFat32_GetProgress(void);
/* One FAT entry in the current 512 KiB window (flushed to both FATs when the
 * entry opens the next window); only valid while a format runs. */
void MkFat32_MarkCluster(uint32_t u32Cluster, uint32_t u32Value);

/* Test hooks; all zero (NULL) is the normal behaviour. */
typedef struct {
    /* Reads of the bad-block pass and the size search (pread contract). */
    ssize_t (*pfnRead)(int fd, void *pBuf, size_t len, off_t off);
    /* Sees every progress value as it is set. */
    void (*pfnProgress)(int s32Percent);
    /* Take the size by reading single bytes, as for a device whose end seek gives 0. */
    int bNoSeekSize;
    /* Root directory chain length in clusters instead of the computed one. */
    uint32_t u32RootChainClusters;
    /* A set cluster size: no doubling past it. */
    uint32_t u32SectorsPerCluster;
} MKFAT32_TEST_HOOKS_S;
void MkFat32_SetTestHooks(const MKFAT32_TEST_HOOKS_S *pstHooks);

#ifdef __cplusplus
}
#endif

#endif
