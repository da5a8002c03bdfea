/* Debug log: the one log call of ipcamd. */
#ifndef IPC_DBG_LOG_H
#define IPC_DBG_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IPC_DBG_LOG_MODULE_SYSTEM = 0,
    IPC_DBG_LOG_MODULE_CONFIG = 1,
    IPC_DBG_LOG_MODULE_VIDEO = 2,
    IPC_DBG_LOG_MODULE_AUDIO = 3,
    IPC_DBG_LOG_MODULE_MBUFFER = 4,
    IPC_DBG_LOG_MODULE_RTSP = 5,
    IPC_DBG_LOG_MODULE_WEBS = 6,
    IPC_DBG_LOG_MODULE_ONVIF = 7,
    IPC_DBG_LOG_MODULE_CVA = 8,
    IPC_DBG_LOG_MODULE_ORVU = 9,
    IPC_DBG_LOG_MODULE_FBUFFER = 10,
    IPC_DBG_LOG_MODULE_APP = 11,
    IPC_DBG_LOG_MODULE_BUTT
} IPC_DBG_LOG_MODULE_E;

typedef enum {
    IPC_DBG_LOG_LEVEL_ERROR = 1,
    IPC_DBG_LOG_LEVEL_PRINT = 2,
    IPC_DBG_LOG_LEVEL_DEBUG = 4,
    IPC_DBG_LOG_LEVEL_WARN = 8,
} IPC_DBG_LOG_LEVEL_E;

typedef struct {
    unsigned int u32LevelMask; /* OR of the level bits printed */
    unsigned int u32ToFile;    /* non-zero: error, print and warning lines also go to the file */
    char aszTag[4][16];        /* error, print, debug, warning */
} IPC_DBG_LOG_MODULE_S;

#define IPC_DBG_LOG_FILE "/opt/log/dbglog.txt"
#define IPC_DBG_LOG_DIR "/opt/log/"
#define IPC_DBG_LOG_FILE_LIMIT 0x63fffff

void IPC_DBG_LOG_Print(int module, unsigned int level, const char *func, int line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
int IPC_DBG_LOG_Init(void);
int IPC_DBG_LOG_UnInit(void);
void IPC_DBG_LOG_SetLevel(int module, unsigned int levelMask, unsigned int toFile);

/* For tests: the file size past which the file is rewound (default
 * IPC_DBG_LOG_FILE_LIMIT). */
void IPC_DBG_LOG_SetFileLimit(unsigned long limit);

#define IPC_LOG_ERR(mod, fmt, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_##mod, IPC_DBG_LOG_LEVEL_ERROR, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define IPC_LOG_PRI(mod, fmt, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_##mod, IPC_DBG_LOG_LEVEL_PRINT, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define IPC_LOG_DBG(mod, fmt, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_##mod, IPC_DBG_LOG_LEVEL_DEBUG, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
#define IPC_LOG_WRN(mod, fmt, ...) \
    IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_##mod, IPC_DBG_LOG_LEVEL_WARN, __FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif
