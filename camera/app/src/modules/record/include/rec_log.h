/* The record module's log: console only, one flushed line per message. */
#ifndef REC_LOG_H
#define REC_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

#define REC_LOG_LEVEL_ERR 0
#define REC_LOG_LEVEL_WRN 1
#define REC_LOG_LEVEL_PRI 2
#define REC_LOG_LEVEL_DBG 3

/* Prints when s32Level is not above the threshold (0 until set). */
void REC_LOG_Print(int s32Level, const char *pszFunc, int s32Line, const char *pszFmt, ...)
    __attribute__((format(printf, 4, 5)));
void REC_LOG_SetLevel(int s32Level);
/* Tools and tests: a hook that sees every message, printed or not (NULL: none). */
typedef void (*REC_LOG_HOOK_FN)(int s32Level, const char *pszFunc, const char *pszMsg);
void REC_LOG_SetHook(REC_LOG_HOOK_FN pfnHook);

#define REC_LOG_ERR(...) REC_LOG_Print(REC_LOG_LEVEL_ERR, __FUNCTION__, __LINE__, __VA_ARGS__)
#define REC_LOG_WRN(...) REC_LOG_Print(REC_LOG_LEVEL_WRN, __FUNCTION__, __LINE__, __VA_ARGS__)
#define REC_LOG_PRI(...) REC_LOG_Print(REC_LOG_LEVEL_PRI, __FUNCTION__, __LINE__, __VA_ARGS__)
#define REC_LOG_DBG(...) REC_LOG_Print(REC_LOG_LEVEL_DBG, __FUNCTION__, __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
