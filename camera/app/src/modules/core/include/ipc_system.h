/* Process-wide run, reboot and wipe requests. */
#ifndef IPC_SYSTEM_H
#define IPC_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

void IPC_SYSTEM_SigHandler(int s32Signo);
/* Reboot request: any thread; the run loop acts on it within 500 ms. */
void IPC_SYSTEM_Reboot(void);
/* Reboot-and-wipe request. */
void IPC_SYSTEM_FactoryReboot(void);

int IPC_SYSTEM_IsRunning(void);
int IPC_SYSTEM_RebootRequested(void);
int IPC_SYSTEM_WipeRequested(void);
/* The run loop's one look at the requests: both at once, and later requests
 * are refused (a wipe that came after the reboot decision would run alone). */
void IPC_SYSTEM_TakeRequests(int *ps32Reboot, int *ps32Wipe);
/* Sets the run flag and clears the requests: the state at process start. */
void IPC_SYSTEM_ResetFlags(void);

#ifdef __cplusplus
}
#endif

#endif
