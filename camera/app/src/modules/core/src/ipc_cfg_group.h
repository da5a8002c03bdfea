// Descriptions of the configuration groups that drive the store.
//
// The store knows no group by name: a group is its records, their option
// tables, its file, its check and a few flags. Adding a group means writing
// its records and tables (ipc_cfg_<group>.cpp), its check, one
// IPC_CFG_GROUP_DESC_S, and listing that in ipc_cfg_groups.cpp.
#pragma once

#include "ipc_cfg.h"

#include <functional>
#include <initializer_list>
#include <stddef.h>

// Most instances of one record (streams).
#define IPC_CFG_MAX_INSTANCES 4
// Most refresh slots of one group (analytics sub-ids 1 to 13, plus 0).
#define IPC_CFG_MAX_SLOTS 14

// One record of a group: one sub-id, one top-level key of the file.
struct IPC_CFG_RECORD_DESC_S {
    int s32SubId;
    const char *pszJsonKey;     // top-level key; an array when u32Instances > 1
    const char *pszMissingMsg;  // logged when the key is missing from the file
    unsigned int u32Instances;  // chosen by the channel; any other channel means 0
    void *pRecord;              // instance 0; instance i at pRecord + i * szSize
    size_t szSize;
    IPC_CFG_OPTION_S *apstTable[IPC_CFG_MAX_INSTANCES];  // per instance
    bool bNetworkSetting;  // a restore resets it only when asked to restore the network
    // Set: every instance read from the file is checked with the group's
    // check (as a set of its channel would be); a refusal logs this and
    // sends the group to its defaults.
    const char *pszCheckFailMsg = nullptr;
};

// Members default to a single-record group without refresh callbacks whose
// file is rewritten at restore and shut-down.
struct IPC_CFG_GROUP_DESC_S {
    int s32ParamId = -1;
    const char *pszFile = nullptr;                      // name under "/opt/config/"
    unsigned int u32FileMode = 0644;                    // 0600 for files holding passwords or keys
    const IPC_CFG_RECORD_DESC_S *pstRecords = nullptr;  // in file order
    unsigned int u32RecordNum = 0;
    // Indexes into pstRecords in the order a file is decoded and checked
    // (a check may read records decoded before it); NULL: file order.
    const unsigned int *pu32LoadOrder = nullptr;
    void *pWhole = nullptr;  // the sub-id 0 record of a multi-record group (get only)
    size_t szWhole = 0;
    bool bIgnoreSubId = true;  // single-record group: every sub-id means the record

    // Refresh dispatch. Groups without refresh store a checked record at once.
    bool bHasRefresh = false;
    int s32SlotFirst = 0;  // sub-ids with a callback slot (0 when bIgnoreSubId)
    int s32SlotLast = 0;
    int s32NoCallbackResult = -2;  // a slot with no callback registered
    int s32NoSlotResult = -2;      // a sub-id without a slot

    bool bRebootOnStore = false;   // a stored change requests a reboot (capability)
    bool bSaveAll = true;          // rewritten by IPC_CFG_UnInit and IPC_CFG_RestoreParam
    bool bRestoreDefaults = true;  // IPC_CFG_RestoreParam loads its defaults

    // Messages for sub-ids without a record ("%d": the sub-id).
    const char *pszGetUnsupportedMsg = nullptr;
    const char *pszOptUnsupportedMsg = nullptr;
    const char *pszSetUnsupportedMsg = nullptr;

    // Set check of a proposed record (may normalise it); NULL always accepts.
    int (*pfnCheck)(int s32Chn, int s32SubId, void *pParam) = nullptr;
    // Check of the live records after a file load; -1 sends the group to its
    // defaults. The check logs its own message.
    int (*pfnLoadCheck)(void) = nullptr;
    // Runs before the file is read (fields that are not in the file).
    void (*pfnPreLoad)(void) = nullptr;
    // Defaults beyond the tables, after them (on a failed load and on restore).
    void (*pfnExtraDefaults)(void) = nullptr;
    // Decided once, right after the capability is loaded; NULL: always present.
    bool (*pfnPresent)(void) = nullptr;
};

// The groups in load order (capability first), which is also the order of
// the rewrites at restore and shut-down.
extern const IPC_CFG_GROUP_DESC_S *const g_apstCfgGroups[];
extern const unsigned int g_u32CfgGroupNum;

// Descriptions defined beside their records.
extern const IPC_CFG_GROUP_DESC_S g_stCfgSystemGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgCapabilityGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgRebootGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgNetworkGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgUsersGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgVideoGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgAudioGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgRecordGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgCvaGroup;
extern const IPC_CFG_GROUP_DESC_S g_stCfgOrvuGroup;

// The live records of the groups (the store's memory).
extern IPC_CFG_SYSTEM_S g_stCfgSystem;
extern IPC_CFG_CAPABILITY_S g_stCfgCapability;
extern IPC_CFG_REBOOT_S g_stCfgReboot;
extern IPC_CFG_NETWORK_S g_stCfgNetwork;
extern IPC_CFG_USERS_S g_stCfgUsers;
extern IPC_CFG_VIDEO_S g_stCfgVideo;
extern IPC_CFG_AUDIO_S g_stCfgAudio;
extern IPC_CFG_RECORD_S g_stCfgRecord;
extern IPC_CFG_CVA_S g_stCfgCva;
extern IPC_CFG_ORVU_S g_stCfgOrvu;

// Live tables the checks read their limits from.
extern IPC_CFG_OPTION_S g_astCfgCapabilityOpt[];
extern IPC_CFG_OPTION_S g_astCfgRebootOpt[];
extern IPC_CFG_OPTION_S g_astCfgEthOpt[];
extern IPC_CFG_OPTION_S g_astCfgProtocolOpt[];
extern IPC_CFG_OPTION_S g_astCfgNtpOpt[];
extern IPC_CFG_OPTION_S g_astCfgUsersOpt[];
// Video tables of each instance (the items of a per-sensor or per-stream
// record address that instance's own fields).
#define IPC_CFG_VIN_OPT_NUM 4
#define IPC_CFG_STREAM_OPT_NUM 16
#define IPC_CFG_OSD_OPT_NUM 12
#define IPC_CFG_IMAGE_OPT_NUM 25
extern IPC_CFG_OPTION_S g_astCfgVinOpt[IPC_CFG_SNS_NUM][IPC_CFG_VIN_OPT_NUM + 1];
extern IPC_CFG_OPTION_S g_astCfgStreamOpt[IPC_CFG_STREAM_NUM][IPC_CFG_STREAM_OPT_NUM + 1];
extern IPC_CFG_OPTION_S g_astCfgCaptureOpt[];
extern IPC_CFG_OPTION_S g_astCfgOsdOpt[IPC_CFG_SNS_NUM][IPC_CFG_OSD_OPT_NUM + 1];
extern IPC_CFG_OPTION_S g_astCfgImageOpt[IPC_CFG_SNS_NUM][IPC_CFG_IMAGE_OPT_NUM + 1];
extern IPC_CFG_OPTION_S g_astCfgVoutOpt[];
extern IPC_CFG_OPTION_S g_astCfgPicInPicOpt[];

// Checks (ipc_cfg_check.cpp).
int IPC_CFG_CheckCapabilityCfg(int s32Chn, int s32SubId, void *pParam);
int IPC_CFG_CheckCapabilityLoad(void);
int IPC_CFG_CheckRebootCfg(int s32Chn, int s32SubId, void *pParam);
int IPC_CFG_CheckNetworkCfg(int s32Chn, int s32SubId, void *pParam);
int IPC_CFG_CheckUsersCfg(int s32Chn, int s32SubId, void *pParam);
int IPC_CFG_CheckUsersLoad(void);

// Check helper: 0 when the named item of the live table holds a value within
// its limits in pParam (a record laid out like pLive); -1 otherwise.
int IPC_CFG_CheckRange(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam,
                       const char *pszName);

// Check of the video records (ipc_cfg_video_check.cpp).
int IPC_CFG_CheckVideoCfg(int s32Chn, int s32SubId, void *pParam);

// Runs fn under the store's read-write lock, shared to read stored records
// of other addresses, exclusive to adjust one (a stream check resets the
// stored image rotation). For checks only: they run without the store's locks
// (a set checks before it locks; loads are locked by nothing), so the lock
// order holds. No file is written; a change reaches the file with the group's
// next write.
void IPC_CFG_WithStoreLock(bool bExclusive, const std::function<void()> &fn);

// Check helpers over the live table of a record (see IPC_CFG_CheckRange):
// 0 when each named item is within its limits, not above its max, not below
// its min; -1 otherwise.
int IPC_CFG_CheckRanges(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam,
                        std::initializer_list<const char *> names);
int IPC_CFG_CheckMax(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam, const char *pszName);
int IPC_CFG_CheckMin(IPC_CFG_OPTION_S *pstTable, const void *pLive, const void *pParam, const char *pszName);

// A flag field: 0 or 1.
template <typename T>
inline bool IPC_CFG_IsBool(T v) {
    return v == 0 || v == 1;
}
// Every named flag 0 or 1.
template <typename T>
inline bool IPC_CFG_AreBool(std::initializer_list<T> flags) {
    for (T v : flags) {
        if (!IPC_CFG_IsBool(v))
            return false;
    }
    return true;
}
