/* Inside the SD-card manager: its steps, for the monitor, the format thread
 * and the tests. */
#ifndef REC_DISK_INTERNAL_H
#define REC_DISK_INTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int REC_DISK_Scan(void);
int REC_DISK_Mount(void);
int REC_DISK_Umount(void);
int REC_DISK_MakeDirs(void);
int REC_DISK_Hotplug(int s32Sock);
int REC_DISK_ExecCmd(const char *pszCmd);
int REC_DISK_SetStatus(uint8_t u8Status);

#ifdef __cplusplus
}
#endif

#endif
