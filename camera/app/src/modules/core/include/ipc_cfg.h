/*
 * Configuration store: every setting of ipcamd in fixed records addressed by
 * (channel, group, sub-id), each group persisted as one self-describing JSON
 * file under "/opt/config/".
 *
 * Modules read by copy (IPC_CFG_GetParam) and change settings only through
 * IPC_CFG_SetParam, which checks the record against the live option schema,
 * runs the owner's refresh callback under the set mutex, and only when that
 * returns 0 stores the record and rewrites the group's file.
 * Lock order: set mutex, store read-write lock, file-write mutex.
 */
#ifndef IPC_CFG_H
#define IPC_CFG_H

#include "ipc_cfg_param.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPC_CFG_DIR "/opt/config/"

/* ---- option schemas ---- */

typedef enum {
    IPC_CFG_DATA_TYPE_U32 = 0,
    IPC_CFG_DATA_TYPE_U16 = 1,
    IPC_CFG_DATA_TYPE_U8 = 2,
    IPC_CFG_DATA_TYPE_S32 = 3,
    IPC_CFG_DATA_TYPE_S16 = 4,
    IPC_CFG_DATA_TYPE_S8 = 5,
    IPC_CFG_DATA_TYPE_FLOAT = 6,  /* double */
    IPC_CFG_DATA_TYPE_STRING = 7, /* char[max] */
    IPC_CFG_DATA_TYPE_ARRSTR = 8, /* min strings of char[max] */
    IPC_CFG_DATA_TYPE_TIME = 9,   /* max x IPC_CFG_TIME_S */
    IPC_CFG_DATA_TYPE_POINT = 10, /* max x IPC_CFG_POINT_S */
    IPC_CFG_DATA_TYPE_USER = 11,  /* max x IPC_CFG_USER_S */
    IPC_CFG_DATA_TYPE_RECT = 12,  /* max x IPC_CFG_RECT_S */
    IPC_CFG_DATA_TYPE_MASK = 13,  /* max x IPC_CFG_MASK_AREA_S */
    IPC_CFG_DATA_TYPE_BUTT
} IPC_CFG_DATA_TYPE_E;

#define IPC_CFG_RO 0
#define IPC_CFG_RW 1

#define IPC_CFG_DEFAULT_LEN 256
#define IPC_CFG_DESC_LEN 1024

/* One field of a record; a table ends with an item whose name is NULL. */
typedef struct {
    const char *pszName; /* JSON key */
    void *pValue;        /* the live field in the store's record */
    IPC_CFG_DATA_TYPE_E enType;
    unsigned int u32RwMode; /* advisory for front ends; the store writes either */
    char szDefault[IPC_CFG_DEFAULT_LEN];
    double dMin;
    double dMax;
    char szDesc[IPC_CFG_DESC_LEN];
} IPC_CFG_OPTION_S;

/* Refresh callback of the owner of one (group, sub-id): the channel and the
 * proposed record; 0 apply and store, -2 unchanged (the set succeeds and
 * nothing is stored), anything else rejects the set. Runs under the set
 * mutex: it may call IPC_CFG_GetParam but never IPC_CFG_SetParam. */
typedef int (*IPC_CFG_REFRESH_FN)(int s32Chn, const void *pParam);

/* ---- the store ---- */

int IPC_CFG_Init(void);
/* Rewrites every file but the capability file, then runs "sync". */
int IPC_CFG_UnInit(void);

int IPC_CFG_GetParam(int s32Chn, int s32ParamId, int s32SubId, void *pParam);
/* The capability check normalises pParam in place. 0 stored or unchanged;
 * -1 refused or not stored; otherwise the refresh callback's result. */
int IPC_CFG_SetParam(int s32Chn, int s32ParamId, int s32SubId, void *pParam);
/* *ppstOptions NULL: set to the live table (changes through it change the
 * schema in force). Otherwise the items, without the terminator, are copied
 * into the caller's array, which must hold the record's item count. */
int IPC_CFG_GetOptions(int s32Chn, int s32ParamId, int s32SubId, IPC_CFG_OPTION_S **ppstOptions);
/* Factory defaults for every group but the system identity, without
 * callbacks; Ethernet and Wi-Fi only when s32RestoreNetwork is 1. Files are
 * rewritten (not the capability file); s32Reboot 1 requests reboot-and-wipe. */
int IPC_CFG_RestoreParam(int s32RestoreNetwork, int s32Reboot);
/* A later registration replaces an earlier one; addresses without a slot
 * are ignored. Registrations happen during start-up. */
void IPC_CFG_RegisterRefreshCallback(int s32ParamId, int s32SubId, IPC_CFG_REFRESH_FN pfnRefresh);
/* Rewrites "capability.json" from the live capability record. */
int IPC_CFG_SaveCapabilityCfg(void);

/* Debugging aid: the live values of a group on standard output (secrets masked). */
void IPC_CFG_PrintParam(int s32ParamId);

/* Dotted IPv4 text: -1 when it is not one; else 1 to 4 for a first part in
 * 1-126, 128-191, 192-223, 224-239, and 0 for any other first part. */
int IPC_CFG_CheckIpAddr(const char *pszAddr);

#ifdef __cplusplus
}
#endif

#endif
