// The configuration groups the store holds, in load order: the capability
// first (it decides which groups exist), then the order in which the files
// are read at start-up and rewritten at restore and shut-down.
#include "ipc_cfg_group.h"

const IPC_CFG_GROUP_DESC_S *const g_apstCfgGroups[] = {
    &g_stCfgCapabilityGroup, &g_stCfgSystemGroup, &g_stCfgRebootGroup, &g_stCfgNetworkGroup,
    &g_stCfgVideoGroup,      &g_stCfgAudioGroup,  &g_stCfgUsersGroup,  &g_stCfgRecordGroup,
    &g_stCfgCvaGroup,        &g_stCfgOrvuGroup,
};

const unsigned int g_u32CfgGroupNum = sizeof g_apstCfgGroups / sizeof g_apstCfgGroups[0];
