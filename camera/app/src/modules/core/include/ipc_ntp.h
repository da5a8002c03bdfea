/* SNTP client and time zone. */
#ifndef IPC_NTP_H
#define IPC_NTP_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_NTP_Init(void);
int IPC_NTP_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
