// Records and option tables of the system identity (group 0), capability
// (group 1), scheduled reboot (group 2) and users (group 4).
#include "ipc_cfg_group.h"
#include "ipc_cfg_option.h"

#include <cstddef>
#include <cstdio>

// Build settings.
#ifndef IPC_CFG_ADMIN_USER
#define IPC_CFG_ADMIN_USER "admin"
#endif
#ifndef IPC_CFG_ADMIN_PSK
// An override must be a quoted string, as it becomes the text default of AdminPsk, and must keep
// within that item's limits of 5 to 16.
#define IPC_CFG_ADMIN_PSK "qelto"
#endif
#ifndef IPC_CFG_SOFT_REVISION
// Becomes the part of the software version before the dash, so it too must be a quoted string.
#define IPC_CFG_SOFT_REVISION "V1.0.0"
#endif

// The users record reads as a count and 16 users of the element layout that
// the "USER" type parses into; the front ends rely on both.
static_assert(sizeof(IPC_CFG_USER_S) == 40, "user: name 16, password 16, right, level");
// Offset 4 proves there is no padding between the count and the first user. The whole record is 4
// + 16 * 40 = 644 bytes; a field added to the user type would shift every user after the first and
// stops the build here.
static_assert(offsetof(IPC_CFG_USERS_S, astUser) == 4 && sizeof(IPC_CFG_USERS_S) == 4 + 16 * 40,
              "users: count then 16 users");
// Items reach these types through an untyped address, so the compiler cannot notice a changed
// layout where they are parsed. Fixing the sizes here turns such a change into a build error.
static_assert(sizeof(IPC_CFG_TIME_S) == 12 && sizeof(IPC_CFG_POINT_S) == 8 && sizeof(IPC_CFG_RECT_S) == 12 &&
                  sizeof(IPC_CFG_MASK_AREA_S) == 10,
              "element types");

IPC_CFG_SYSTEM_S g_stCfgSystem;
// Also read by the video group, which derives its sensor count from the enable bits.
IPC_CFG_CAPABILITY_S g_stCfgCapability;
IPC_CFG_REBOOT_S g_stCfgReboot;
// User 0 is the administrator, with one option item for each field; users 1 to 15 are filled by
// the single "CustomUser" item.
IPC_CFG_USERS_S g_stCfgUsers;

namespace {

// Every item is read-only. The limits are stored as doubles, which hold 4294967295, the largest
// 32-bit value, exactly. The build date and software version have no item because FillSoftVersion
// writes them.
IPC_CFG_OPTION_S g_astCfgSystemOpt[] = {
    {"DeviceName", g_stCfgSystem.szDeviceName, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RO, "IPCamera", 1, 32, ""},
    {"Manufacturer", g_stCfgSystem.szManufacturer, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RO, "Corvane", 1, 32,
     ""},
    {"SerialNumber", g_stCfgSystem.szSerialNumber, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RO, "V91QZ-20211221001",
     1, 32, ""},
    {"HardVersion", g_stCfgSystem.szHardVersion, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RO, "V91QZ-TR770", 1, 32,
     ""},
    {"ProductData", &g_stCfgSystem.u32ProductData, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RO, "1640072827", 1,
     4294967295.0, ""},
    {},
};

// The software identity is not in the file: it belongs to the running build.
void FillSoftVersion() {
    // The date must be built first, as the version string below copies it. The compiler's date has
    // 11 characters and its time 8, and they are joined without a space, so the buffer needs 20
    // bytes for the full text; a smaller one would get a cut but terminated string.
    snprintf(g_stCfgSystem.szBuildDate, sizeof g_stCfgSystem.szBuildDate, "%s%s", __DATE__, __TIME__);
    // With the default revision this gives 6 + 1 + 19 = 26 characters before the terminator.
    snprintf(g_stCfgSystem.szSoftVersion, sizeof g_stCfgSystem.szSoftVersion, "%s-%s", IPC_CFG_SOFT_REVISION,
             g_stCfgSystem.szBuildDate);
}

// The default capability has the analytics of bits 0 to 2 off.
void CapabilityExtraDefaults() {
    // The table default of CvaEnable is 7, and 7 & 0xF8 leaves 0. This only has an effect after
    // the table defaults are written; run before them, it would be overwritten by the 7. Bits 3
    // and up are kept.
    g_stCfgCapability.u8CvaEnable &= static_cast<unsigned char>(~0x7u);
}

// This group and the three below hold a single record with id 0 that spans the whole structure, so
// they need no sub-id to choose a record.
const IPC_CFG_RECORD_DESC_S kSystemRecords[] = {
    {0, "System", "get system error\n", 1, &g_stCfgSystem, sizeof g_stCfgSystem, {g_astCfgSystemOpt}, false},
};
const IPC_CFG_RECORD_DESC_S kCapabilityRecords[] = {
    {0,
     "Capability",
     "get capability error\n",
     1,
     &g_stCfgCapability,
     sizeof g_stCfgCapability,
     {g_astCfgCapabilityOpt},
     false},
};
const IPC_CFG_RECORD_DESC_S kRebootRecords[] = {
    {0, "Reboot", "get reboot error\n", 1, &g_stCfgReboot, sizeof g_stCfgReboot, {g_astCfgRebootOpt}, false},
};
// The size covers the count and all 16 users, used or not.
const IPC_CFG_RECORD_DESC_S kUsersRecords[] = {
    {0, "Users", "get Users error\n", 1, &g_stCfgUsers, sizeof g_stCfgUsers, {g_astCfgUsersOpt}, false},
};

}  // namespace

// SnsEnable and StreamEnable are bit masks whose minimum of 1 rules out having nothing enabled: 1
// is sensor 0, 2 is sensor 1, 3 is both. The default stream mask 3 is the main and sub stream of
// sensor 0. Limits judge one item at a time, so the rule that an enabled sensor needs its main
// stream cannot be expressed by them. NNSize accepts only 4 and 5, although its hint lists the
// full scale of sizes.
IPC_CFG_OPTION_S g_astCfgCapabilityOpt[] = {
    {"SnsEnable", &g_stCfgCapability.u8SnsEnable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "1", 1, 3,
     "bit0:sensor0, bit1:sensor1; if sensor enable, main stream must enable"},
    {"StreamEnable", &g_stCfgCapability.u8StreamEnable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "3", 1, 15,
     "bit0:sensor0 main stream, bit1:sensor0 sub stream, bit2:sensor1 main stream, bit3:sensor1 sub stream"},
    {"VoutEnable", &g_stCfgCapability.u8VoutEnable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 3,
     "bit0:video out, bit1 lvgl"},
    {"CvaEnable", &g_stCfgCapability.u8CvaEnable, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "7", 0, 7,
     "bit0:light smart, bit1:psfd, bit2:lpdr"},
    {"NNSize", &g_stCfgCapability.u32NNSize, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "4", 4, 5,
     "0:CIF, 1:360P, 2:480P, 3:D1, 4:720P, 5:1080P, 6:3M, 7:4M, 8:5M, 9:4K"},
    {"AlarmViDev", &g_stCfgCapability.u32AlarmViDev, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 1,
     "0:sensor0, 1:sensor1"},
    {"VencPicInPic", &g_stCfgCapability.u8VencPicInPic, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "need dual sensor."},
    {"VoutPicInPic", &g_stCfgCapability.u8VoutPicInPic, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "need dual sensor."},
    {"TOFSns", &g_stCfgCapability.u8TOFSns, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "0:disable, 1:enable"},
    {"Stitch", &g_stCfgCapability.u8Stitch, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 2,
     "0:disable 1:horizontal stitching 2:vertical stitching"},
    {},
};

// Clock counts seconds since midnight, so 86399 is 23:59:59 and the default 0 is midnight. Week
// has eight values: seven weekdays and 7 for every day.
IPC_CFG_OPTION_S g_astCfgRebootOpt[] = {
    {"Enable", &g_stCfgReboot.u32Enable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 1, "0:disable, 1:enable"},
    {"Week", &g_stCfgReboot.u32Week, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "7", 0, 7, "0-6 sun-sat 7-every day"},
    {"Clock", &g_stCfgReboot.u32Clock, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 86399, ""},
    {},
};

// UserNum includes the administrator, which is why it starts at 1 and why "CustomUser" allows 15
// elements: 1 + 15 fills the 16 places. CustomUser must point at user 1, or it would overwrite the
// administrator set by the items before it. The default AdminRight has all 32 bits set.
IPC_CFG_OPTION_S g_astCfgUsersOpt[] = {
    {"UserNum", &g_stCfgUsers.u32UserNum, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 1, 16, ""},
    {"AdminUser", g_stCfgUsers.astUser[0].szName, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RO, IPC_CFG_ADMIN_USER, 5,
     16, ""},
    {"AdminPsk", g_stCfgUsers.astUser[0].szPsk, IPC_CFG_DATA_TYPE_STRING, IPC_CFG_RW, IPC_CFG_ADMIN_PSK, 5,
     16, ""},
    {"AdminRight", &g_stCfgUsers.astUser[0].u32Right, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RO, "4294967295", 1,
     4294967295.0, ""},
    {"AdminLevel", &g_stCfgUsers.astUser[0].s32Level, IPC_CFG_DATA_TYPE_S32, IPC_CFG_RO, "0", 0, 4,
     "0:highest level (the first user), 1:operator, 2:user, 3:anonymous, 4:extended"},
    {"CustomUser", &g_stCfgUsers.astUser[1], IPC_CFG_DATA_TYPE_USER, IPC_CFG_RW, "", 0, 15, ""},
    {},
};

const IPC_CFG_GROUP_DESC_S g_stCfgSystemGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_SYSTEM;
    g.pszFile = "system.json";
    g.pstRecords = kSystemRecords;
    // The count is written by hand here and in the groups below; a second record in the array is
    // not seen until it is raised.
    g.u32RecordNum = 1;
    g.bRestoreDefaults = false;  // the identity survives a factory reset
    // The loaded items do not touch the version fields, so filling them before the load is enough.
    g.pfnPreLoad = FillSoftVersion;
    return g;
}();

// A stored change reboots; the file is written only by a capability set,
// a failed load and sensor detection.
const IPC_CFG_GROUP_DESC_S g_stCfgCapabilityGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_CAPABILITY;
    g.pszFile = "capability.json";
    g.pstRecords = kCapabilityRecords;
    g.u32RecordNum = 1;
    // The video group counts its sensors as a step of its own load, so a changed sensor mask
    // reaches that count only when the group is loaded again.
    g.bRebootOnStore = true;
    g.bSaveAll = false;
    g.pfnCheck = IPC_CFG_CheckCapabilityCfg;
    g.pfnLoadCheck = IPC_CFG_CheckCapabilityLoad;
    // Turns the table's CvaEnable default of 7 into 0; without it the defaults would switch all
    // three analytics on.
    g.pfnExtraDefaults = CapabilityExtraDefaults;
    return g;
}();

// Owned by the scheduled reboot: one callback for the group.
const IPC_CFG_GROUP_DESC_S g_stCfgRebootGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_REBOOT;
    g.pszFile = "auto_reboot.json";
    g.pstRecords = kRebootRecords;
    g.u32RecordNum = 1;
    // No slot range follows, unlike in the network group, because one callback serves the only
    // record.
    g.bHasRefresh = true;
    g.pfnCheck = IPC_CFG_CheckRebootCfg;
    return g;
}();

// users.json holds the passwords: private to the daemon.
const IPC_CFG_GROUP_DESC_S g_stCfgUsersGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_USERS;
    g.pszFile = "users.json";
    // Octal, as for network.json: only the owner may read or write.
    g.u32FileMode = 0600;
    g.pstRecords = kUsersRecords;
    g.u32RecordNum = 1;
    g.pfnCheck = IPC_CFG_CheckUsersCfg;
    g.pfnLoadCheck = IPC_CFG_CheckUsersLoad;
    return g;
}();
