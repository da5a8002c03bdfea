// Record, option table and check of the audio group (group 6,
// "audio.json"), owned by the audio module.
#include "ipc_cfg_group.h"

// Holds the live audio record and describes it to the configuration store. The option table points
// at the record's fields, and the group description ties record, table, file and check together. A
// set is checked first, then offered to the refresh callback, and only then copied in here and
// saved.
IPC_CFG_AUDIO_S g_stCfgAudio;

namespace {

// The empty last entry ends the table; the store copies the counted entries plus this one.
IPC_CFG_OPTION_S g_astCfgAudioOpt[] = {
    {"WorkMode", &g_stCfgAudio.u32WorkMode, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 1,
     "0:disable, 1:enable"},
    {"Encodec", &g_stCfgAudio.u32Encodec, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "0", 0, 2,
     "0:g711a, 1:g711u, 2:aac"},
    {"Channel", &g_stCfgAudio.u32Channel, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 1, 2, ""},
    {"SampleRate", &g_stCfgAudio.u32SampleRate, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 3,
     "0:8K, 1:16K, 2:32K, 3:48K"},
    {"BitWidth", &g_stCfgAudio.u32BitWidth, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 1, 1, "1:16bit"},
    {"InVolume", &g_stCfgAudio.u32InVolume, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "14", 1, 14, ""},
    {"OutVolume", &g_stCfgAudio.u32OutVolume, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "31", 1, 31, ""},
    {"VqeEnable", &g_stCfgAudio.u32VqeEnable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 1,
     "0:disable, 1:enable"},
    {},
};

// With one instance, the file holds a plain object under "Audio", not an array.
const IPC_CFG_RECORD_DESC_S kAudioRecords[] = {
    {0, "Audio", "get Audio error\n", 1, &g_stCfgAudio, sizeof g_stCfgAudio, {g_astCfgAudioOpt}, false},
};

int IPC_CFG_CheckAudioCfg(int, int, void *pParam) {
    const auto *p = static_cast<const IPC_CFG_AUDIO_S *>(pParam);
    if (IPC_CFG_CheckRanges(
            g_astCfgAudioOpt, &g_stCfgAudio, p,
            {"WorkMode", "Encodec", "Channel", "SampleRate", "BitWidth", "InVolume", "OutVolume"}) != 0) {
        return -1;
    }
    // A failure here makes the set fail before the refresh callback runs.
    return IPC_CFG_IsBool(p->u32VqeEnable) ? 0 : -1;
}

}  // namespace

// One callback for the group; without it a set changes nothing.
const IPC_CFG_GROUP_DESC_S g_stCfgAudioGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_AUDIO;
    g.pszFile = "audio.json";
    g.pstRecords = kAudioRecords;
    // Has to match the length of kAudioRecords, because the store loops up to this count.
    g.u32RecordNum = 1;
    // Without this the store would ignore the registration of a callback and save sets directly.
    g.bHasRefresh = true;
    g.pfnCheck = IPC_CFG_CheckAudioCfg;
    return g;
}();
