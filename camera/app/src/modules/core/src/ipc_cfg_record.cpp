// Record, option table and check of the recording group (group 7,
// "record.json"), owned by recording.
#include "ipc_cfg_group.h"
#include "ipc_cfg_option.h"

IPC_CFG_RECORD_S g_stCfgRecord;

namespace {

constexpr unsigned int kLastSecond = 86399;

IPC_CFG_OPTION_S g_astCfgRecordOpt[] = {
    {"Enable", &g_stCfgRecord.u32Enable, IPC_CFG_DATA_TYPE_U32, IPC_CFG_RW, "1", 0, 3,
     "bit0:sensor0, bit1:sensor1"},
    {"AudioRec", &g_stCfgRecord.u8AudioRec, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "0", 0, 1,
     "0:disable, 1:enable"},
    {"PackTime", &g_stCfgRecord.u8PackTime, IPC_CFG_DATA_TYPE_U8, IPC_CFG_RW, "5", 5, 20, ""},
    {"Timing", g_stCfgRecord.astTiming, IPC_CFG_DATA_TYPE_TIME, IPC_CFG_RW, "0", 0, IPC_CFG_RECORD_TIMING_NUM,
     ""},
    {},
};

// Every weekday recorded all day, whatever a file narrowed the count to.
void RecordExtraDefaults() {
    for (IPC_CFG_TIME_S &t : g_stCfgRecord.astTiming)
        t = {1, 0, kLastSecond};
}

const IPC_CFG_RECORD_DESC_S kRecordRecords[] = {
    {0, "Record", "get Record error\n", 1, &g_stCfgRecord, sizeof g_stCfgRecord, {g_astCfgRecordOpt}, false},
};

int IPC_CFG_CheckRecordCfg(int, int, void *pParam) {
    const auto *p = static_cast<const IPC_CFG_RECORD_S *>(pParam);
    if (IPC_CFG_CheckRanges(g_astCfgRecordOpt, &g_stCfgRecord, p, {"Enable", "AudioRec", "PackTime"}) != 0)
        return -1;
    for (const IPC_CFG_TIME_S &t : p->astTiming) {
        if (!IPC_CFG_IsBool(t.u32Enable) || t.u32Start > kLastSecond || t.u32End > kLastSecond ||
            t.u32Start == t.u32End) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// One callback for the group; without it a set changes nothing.
const IPC_CFG_GROUP_DESC_S g_stCfgRecordGroup = [] {
    IPC_CFG_GROUP_DESC_S g;
    g.s32ParamId = IPC_CFG_PARAM_RECORD;
    g.pszFile = "record.json";
    g.pstRecords = kRecordRecords;
    g.u32RecordNum = 1;
    g.bHasRefresh = true;
    g.pfnCheck = IPC_CFG_CheckRecordCfg;
    g.pfnExtraDefaults = RecordExtraDefaults;
    return g;
}();
