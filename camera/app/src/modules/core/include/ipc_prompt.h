/* Voice prompts of the core modules (reset key, network set-up). Core does
 * not link the audio module: the start-up hands in its player. */
#ifndef IPC_PROMPT_H
#define IPC_PROMPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Queues a WAV file for playing and returns 0, or -1 when refused. NULL: no
 * prompts. */
typedef int (*IPC_PROMPT_PLAY_FN)(const char *pszPath);

void IPC_PROMPT_SetPlayer(IPC_PROMPT_PLAY_FN pfnPlay);
/* The player's result, -1 without one. */
int IPC_PROMPT_Play(const char *pszPath);

#ifdef __cplusplus
}
#endif

#endif
