/* ipcamd's start-up, run loop and shut-down. */
#ifndef IPC_MAIN_H
#define IPC_MAIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the whole life of the process; returns its exit status (0). */
int IPC_SYSTEM_Main(void);

#ifdef __cplusplus
}
#endif

#endif
