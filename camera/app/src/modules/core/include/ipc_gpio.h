/* GPIO lines and reset key. */
#ifndef IPC_GPIO_H
#define IPC_GPIO_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_GPIO_Init(void);
int IPC_GPIO_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
