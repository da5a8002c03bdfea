// The PTZ service's preset table and the store it is read from.
#pragma once

#include "onvif_cfg.h"

// One entry of the table (configuration group 8, sub-id 1): entry j's token
// is the profile copy's aszPresetToken[j].
typedef struct {
    short s16Used;  // 1 in use
    char szName[ONVIF_PRESET_LEN];
} ONVIF_PTZ_PRESET_S;

typedef struct {
    ONVIF_PTZ_PRESET_S astPreset[ONVIF_PRESET_NUM];
} ONVIF_PTZ_PRESET_TABLE_S;

// Where the table lives: 0 for success. The configuration store keeps no
// group 8, so with it every preset operation stops at the first read.
typedef struct {
    int (*pfnGet)(ONVIF_PTZ_PRESET_TABLE_S *pstTable);
    int (*pfnSet)(ONVIF_PTZ_PRESET_TABLE_S *pstTable);
} ONVIF_PRESET_STORE_S;

// nullptr puts the configuration store back.
void ONVIF_SetPresetStore(const ONVIF_PRESET_STORE_S *pstStore);
