// The configuration groups the store holds, in load order: the capability
// first (it decides which groups exist), then the order in which the files
// are read at start-up and rewritten at restore and shut-down.
#include "ipc_cfg_group.h"

const IPC_CFG_GROUP_DESC_S *const g_apstCfgGroups[] = {
    &g_stCfgCapabilityGroup, &g_stCfgSystemGroup, &g_stCfgRebootGroup, &g_stCfgNetworkGroup,
    // video (5) and audio (6) go here
    &g_stCfgUsersGroup,
    // recording (7), scene checks (9) and analytics (10) go here
};

const unsigned int g_u32CfgGroupNum = sizeof g_apstCfgGroups / sizeof g_apstCfgGroups[0];
