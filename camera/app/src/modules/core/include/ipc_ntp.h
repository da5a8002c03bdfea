/* SNTP client and time zone. */
#ifndef IPC_NTP_H
#define IPC_NTP_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_NTP_Init(void);
int IPC_NTP_Deinit(void);
/* Refresh callback of the time record (3, 4). */
int IPC_NTP_Refresh(int s32Chn, const void *pstNewCfg);
/* One query of the configured server, then the zone link and the clock.
 * 0 success, 1 no socket, 2 send or wait error, 3 no usable answer, 4 clock
 * not settable. */
int IPC_NTP_Update(int s32TimezoneSec);

/* Diagnostics: the Unix time of the last usable answer (0 before any) and,
 * when pllLocal is given, the local clock when it arrived. */
long long IPC_NTP_GetLastServerTime(long long *pllLocal);
/* For tests: the server port (default 123) and the wait per try in ms
 * (default 10000). */
void IPC_NTP_SetServerPort(unsigned short u16Port);
void IPC_NTP_SetWaitMs(int s32WaitMs);

#ifdef __cplusplus
}
#endif

#endif
