/* SD-card manager: finds, mounts, watches and formats the card and answers
 * its state, mount directory and sizes. */
#ifndef REC_DISK_H
#define REC_DISK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Disk status. */
#define REC_DISK_STATUS_NONE 0 /* no card */
#define REC_DISK_STATUS_BAD 1  /* card present but not usable */
#define REC_DISK_STATUS_FORMATTING 2
#define REC_DISK_STATUS_FORMATTED 3 /* formatted and mounted, recording not yet restarted */
#define REC_DISK_STATUS_INSERTED 4  /* inserted and mounted, recording not yet restarted */
#define REC_DISK_STATUS_READY 5     /* mounted and ready */

#define REC_DISK_MOUNT_DIR_LEN 64

/* Starts the manager for the storage name ("mmcblk0"); a missing card is not
 * a failure. A second call gives 0. */
int REC_DISK_Init(const char *pszDevName);
void REC_DISK_Deinit(void);
/* The card state; 0 (logged "disk not init") before REC_DISK_Init. */
int REC_DISK_GetStatus(void);
/* Copies the mount directory (64 bytes suffice) and gives 0; -1 before
 * REC_DISK_Init. A NULL buffer only gives 0. */
int REC_DISK_GetMountDir(char *pszDir);
/* Bytes free for unprivileged users; 0 unless a card is mounted. */
uint64_t REC_DISK_GetFreeSize(void);
/* Capacity of the mounted file system; 0 while the status is below 3. */
uint64_t REC_DISK_GetTotalSize(void);
/* Starts formatting the card as FAT32 (status 1 or 5 only); 0 when the
 * format thread runs, -1 otherwise (progress -1). */
int REC_DISK_Format(void);
/* Progress of the running format in percent; 100 when done, -1 on failure. */
int REC_DISK_GetFormatPercent(void);

/* Test settings: pauses as a percentage of the real ones (default 100), the
 * idle rounds between space checks (default 3000) and a hook that sees every
 * status change (as it is made). */
void REC_DISK_SetTestTiming(uint32_t u32PausePercent, uint32_t u32SpaceCheckRounds);
void REC_DISK_SetStatusHook(void (*pfnHook)(int s32Status));

#ifdef __cplusplus
}
#endif

#endif
