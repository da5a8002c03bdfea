/* Audio module. */
#ifndef IPC_AUDIO_H
#define IPC_AUDIO_H

#ifdef __cplusplus
extern "C" {
#endif

int IPC_AUDIO_Init(void);
int IPC_AUDIO_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
