/* GPIO lines and reset key. */
#ifndef IPC_GPIO_H
#define IPC_GPIO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sysfs numbers of the lines. */
#define IPC_GPIO_NET_STATUS0 500
#define IPC_GPIO_NET_STATUS1 501
#define IPC_GPIO_IRCUT_A 502
#define IPC_GPIO_IRCUT_B 503
#define IPC_GPIO_RESET_KEY 504 /* input, 1 while pressed */
#define IPC_GPIO_VO 507
#define IPC_GPIO_SPARE 508

/* Claims the lines (outputs driven to 0) and starts the reset-key thread
 * "ResetProc"; 0 in every case. */
int IPC_GPIO_Init(void);
/* Ends the reset-key thread and releases the lines; -1 when not started. */
int IPC_GPIO_Deinit(void);

/* The long press plays its prompts through IPC_PROMPT_Play; a refused
 * prompt is not waited for. */

/* For tests: the pause between key polls and after prompts (NULL: a real
 * sleep) and the short-press action (NULL: IPC_NETWORK_ClearWifi). */
void IPC_GPIO_SetSleep(void (*pfnSleepMs)(unsigned int u32Ms));
void IPC_GPIO_SetClearWifiHook(int (*pfnClearWifi)(void));

#ifdef __cplusplus
}
#endif

#endif
