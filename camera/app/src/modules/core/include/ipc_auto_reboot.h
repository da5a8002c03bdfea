/* Scheduled reboot. */
#ifndef IPC_AUTO_REBOOT_H
#define IPC_AUTO_REBOOT_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_AUTO_REBOOT_Init(void);
int IPC_AUTO_REBOOT_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
