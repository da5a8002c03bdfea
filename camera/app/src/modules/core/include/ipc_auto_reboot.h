/* Scheduled reboot, daily or weekly at a second of the day. */
#ifndef IPC_AUTO_REBOOT_H
#define IPC_AUTO_REBOOT_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

int IPC_AUTO_REBOOT_Init(void);
int IPC_AUTO_REBOOT_Deinit(void);
/* Refresh callback of the reboot record (2, 0). */
int IPC_AUTO_REBOOT_RefreshCfg(int s32Chn, const void *pstNewCfg);

/* For tests: the clock the schedule reads (NULL: time()) and the request it
 * makes when due (NULL: IPC_SYSTEM_Reboot). */
void IPC_AUTO_REBOOT_SetClock(time_t (*pfnNow)(void));
void IPC_AUTO_REBOOT_SetRebootHook(void (*pfnReboot)(void));

#ifdef __cplusplus
}
#endif

#endif
