/*
 * Option schemas and configuration files: the engine that turns an option
 * table into defaults, into the JSON object of its record and back, and the
 * whole-file reads and writes under "/opt/config/".
 *
 * A value in a file sits next to its description object "<Name>Property"
 * (type, mode, limits, default, description); loading takes that description
 * back into the live table, so a file can move the limits in force. It can
 * never change a field's type or grow the storage a field has.
 */
#ifndef IPC_CFG_OPTION_H
#define IPC_CFG_OPTION_H

#include "ipc_cfg.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cJSON;

/* "U32", "U16", ... "MASK"; NULL for a value out of range. */
const char *IPC_CFG_DataTypeName(int s32Type);
int IPC_CFG_OptionCount(const IPC_CFG_OPTION_S *pstTable);
IPC_CFG_OPTION_S *IPC_CFG_FindOption(IPC_CFG_OPTION_S *pstTable, const char *pszName);

/* Defaults into the live fields. */
void IPC_CFG_LoadDefValueItem(IPC_CFG_OPTION_S *pstItem);
void IPC_CFG_LoadDefValue(IPC_CFG_OPTION_S *pstTable);

/* Live fields to JSON: "<Name>" and "<Name>Property" for each item. */
int IPC_CFG_DataToJsonByOptionsItem(const IPC_CFG_OPTION_S *pstItem, struct cJSON *pstObj);
struct cJSON *IPC_CFG_DataToJsonByOptions(const IPC_CFG_OPTION_S *pstTable);

/* JSON to the live table and fields, item by item; a missing item gets its
 * default. Always 0: a bad value costs only that value. */
void IPC_CFG_JsonToOptionsItem(IPC_CFG_OPTION_S *pstItem, const struct cJSON *pstProp);
void IPC_CFG_JsonToDataByOptionsItem(IPC_CFG_OPTION_S *pstItem, const struct cJSON *pstValue);
int IPC_CFG_JsonToDataByOptions(IPC_CFG_OPTION_S *pstTable, const struct cJSON *pstObj);

/* Debugging aid: every item's live value on standard output; passwords and
 * keys are shown masked. */
void IPC_CFG_PrintOptionsItem(const IPC_CFG_OPTION_S *pstTable);

/* 0 when the number at pRecord (a record laid out like the one the item's
 * field lives in, whose start is pLiveRecord) lies within the item's
 * limits, compared at the field's own width and signedness; -1 otherwise.
 * Numeric items only. */
int IPC_CFG_ItemInLimits(const IPC_CFG_OPTION_S *pstItem, const void *pLiveRecord, const void *pRecord);
/* The number held by a numeric item's field in pRecord (see above). */
double IPC_CFG_ItemNumber(const IPC_CFG_OPTION_S *pstItem, const void *pLiveRecord, const void *pRecord);

/* ---- files of "/opt/config/" (board paths through the root helper) ---- */

/* Creates "/opt/config/" when missing; 0 or -1. */
int IPC_CFG_CheckCfgDir(void);
/* The whole file as a NUL-terminated text the caller frees; NULL on failure. */
char *IPC_CFG_ReadFromFile(const char *pszName);
/* Replaces the file atomically (temporary file in the same folder, fsync,
 * rename), so a power cut leaves the old or the new content, never a part.
 * A file that already holds the text with that mode is left alone.
 * IPC_CFG_WriteToFile creates files mode 0644. */
int IPC_CFG_WriteToFile(const char *pszName, const char *pszText);
int IPC_CFG_WriteToFileMode(const char *pszName, const char *pszText, unsigned int u32Mode);
/* Copies one file of the folder onto another (atomically, as above). */
int IPC_CFG_CopyFile(const char *pszSrcName, const char *pszDstName);

#ifdef __cplusplus
}
#endif

#endif
