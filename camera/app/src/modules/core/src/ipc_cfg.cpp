// Configuration store: the in-memory records of every group, addressed by
// (channel, group, sub-id), with get, set, options, restore and the
// refresh-callback registry. Everything group-specific comes from the group
// descriptions (ipc_cfg_group.h).
//
// Locks, always taken in this order: the set mutex (one set or restore at a
// time, held across the owner's refresh callback), the read-write lock
// (records: gets shared, stores exclusive) and the file-write mutex.
#include "ipc_cfg.h"

#include "ipc_board.h"
#include "ipc_cfg_group.h"
#include "ipc_cfg_option.h"
#include "ipc_comm.h"
#include "ipc_dbg_log.h"
#include "ipc_system.h"

#include <cJSON.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::atomic<bool> g_inited{false};
std::mutex g_setMutex;
std::shared_mutex g_rwLock;

// Registered during start-up, read by any set: atomics keep that race-free.
std::atomic<IPC_CFG_REFRESH_FN> g_slots[IPC_CFG_PARAM_BUTT][IPC_CFG_MAX_SLOTS];

// Which groups exist; decided once per start, right after the capability.
bool g_present[IPC_CFG_PARAM_BUTT];

// A refresh callback that calls the set operation would wait for itself.
thread_local bool t_inRefresh = false;

// The built-in tables, taken at the first start: every start begins from
// them, whatever an earlier load took from files.
std::vector<std::pair<IPC_CFG_OPTION_S *, std::vector<IPC_CFG_OPTION_S>>> g_builtinTables;

const IPC_CFG_GROUP_DESC_S *FindGroup(int paramId) {
    for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
        if (g_apstCfgGroups[i]->s32ParamId == paramId)
            return g_apstCfgGroups[i];
    }
    return nullptr;
}

// One addressed record instance.
struct Target {
    const IPC_CFG_RECORD_DESC_S *rec = nullptr;
    int chn = 0;  // the channel after the instance rule
    void *ptr = nullptr;
    IPC_CFG_OPTION_S *table = nullptr;
};

bool Resolve(const IPC_CFG_GROUP_DESC_S *g, int chn, int subId, Target *t) {
    const IPC_CFG_RECORD_DESC_S *rec = nullptr;
    if (g->bIgnoreSubId) {
        rec = &g->pstRecords[0];
    } else {
        for (unsigned i = 0; i < g->u32RecordNum && rec == nullptr; ++i) {
            if (g->pstRecords[i].s32SubId == subId)
                rec = &g->pstRecords[i];
        }
    }
    if (rec == nullptr)
        return false;
    // A channel outside the record's instances means instance 0.
    int inst = (chn >= 0 && static_cast<unsigned>(chn) < rec->u32Instances) ? chn : 0;
    t->rec = rec;
    t->chn = inst;
    t->ptr = static_cast<char *>(rec->pRecord) + static_cast<size_t>(inst) * rec->szSize;
    t->table = rec->apstTable[inst];
    return true;
}

template <typename Fn>
void ForEachTable(const IPC_CFG_GROUP_DESC_S *g, Fn fn) {
    for (unsigned r = 0; r < g->u32RecordNum; ++r) {
        const IPC_CFG_RECORD_DESC_S &rec = g->pstRecords[r];
        for (unsigned i = 0; i < rec.u32Instances; ++i)
            fn(rec, rec.apstTable[i]);
    }
}

void ResetTablesToBuiltin() {
    if (g_builtinTables.empty()) {
        for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
            ForEachTable(g_apstCfgGroups[i], [](const IPC_CFG_RECORD_DESC_S &, IPC_CFG_OPTION_S *table) {
                int n = IPC_CFG_OptionCount(table) + 1;
                g_builtinTables.emplace_back(table, std::vector<IPC_CFG_OPTION_S>(table, table + n));
            });
        }
        return;
    }
    for (auto &t : g_builtinTables)
        std::copy(t.second.begin(), t.second.end(), t.first);
}

// Unsupported address: the group's message, or the store's own.
void LogUnsupported(const char *groupMsg, int paramId, int subId) {
    if (groupMsg != nullptr) {
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_CONFIG, IPC_DBG_LOG_LEVEL_ERROR, __FUNCTION__, __LINE__,
                          groupMsg, subId);
    } else {
        IPC_LOG_ERR(CONFIG, "param id(%d) not support sub id(%d)\n", paramId, subId);
    }
}

// The group of an operation: NULL (after logging, in the caller's name,
// where that is due) for an address no operation may use.
const IPC_CFG_GROUP_DESC_S *GroupOf(int paramId, const char *caller) {
    if (paramId == IPC_CFG_PARAM_NONE)
        return nullptr;  // fails without a word
    const IPC_CFG_GROUP_DESC_S *g =
        paramId >= 0 && paramId < IPC_CFG_PARAM_BUTT ? FindGroup(paramId) : nullptr;
    if (g == nullptr) {
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_CONFIG, IPC_DBG_LOG_LEVEL_ERROR, caller, __LINE__,
                          "config not support param id(%d)\n", paramId);
        return nullptr;
    }
    return g_present[paramId] ? g : nullptr;
}

// ---- files ----

std::string GroupText(const IPC_CFG_GROUP_DESC_S *g) {
    cJSON *root = cJSON_CreateObject();
    for (unsigned r = 0; r < g->u32RecordNum; ++r) {
        const IPC_CFG_RECORD_DESC_S &rec = g->pstRecords[r];
        if (rec.u32Instances == 1) {
            cJSON_AddItemToObject(root, rec.pszJsonKey, IPC_CFG_DataToJsonByOptions(rec.apstTable[0]));
        } else {
            cJSON *arr = cJSON_CreateArray();
            for (unsigned i = 0; i < rec.u32Instances; ++i) {
                cJSON_AddItemToArray(arr, IPC_CFG_DataToJsonByOptions(rec.apstTable[i]));
            }
            cJSON_AddItemToObject(root, rec.pszJsonKey, arr);
        }
    }
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    std::string out = text ? text : "";
    free(text);
    return out;
}

int SaveGroup(const IPC_CFG_GROUP_DESC_S *g) {
    std::string text = GroupText(g);
    if (text.empty()) {
        IPC_LOG_ERR(CONFIG, "print %s failed\n", g->pszFile);
        return -1;
    }
    return IPC_CFG_WriteToFileMode(g->pszFile, text.c_str(), g->u32FileMode);
}

void LoadDefaults(const IPC_CFG_GROUP_DESC_S *g, bool restoreNetwork) {
    ForEachTable(g, [&](const IPC_CFG_RECORD_DESC_S &rec, IPC_CFG_OPTION_S *table) {
        if (!rec.bNetworkSetting || restoreNetwork)
            IPC_CFG_LoadDefValue(table);
    });
    if (g->pfnExtraDefaults != nullptr)
        g->pfnExtraDefaults();
}

// The node of a record in a parsed file, or NULL (logged) when it is
// missing or of the wrong shape: an object, or an array of exactly one
// object per instance.
const cJSON *RecordNode(const IPC_CFG_RECORD_DESC_S &rec, const cJSON *root) {
    const cJSON *node = cJSON_IsObject(root) ? cJSON_GetObjectItem(root, rec.pszJsonKey) : nullptr;
    bool whole = rec.u32Instances == 1 ? cJSON_IsObject(node) : cJSON_IsArray(node);
    if (!whole) {
        IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_CONFIG, IPC_DBG_LOG_LEVEL_ERROR, __FUNCTION__, __LINE__, "%s",
                          rec.pszMissingMsg);
        return nullptr;
    }
    if (rec.u32Instances == 1)
        return node;
    int n = cJSON_GetArraySize(node);
    if (n != static_cast<int>(rec.u32Instances)) {
        IPC_LOG_ERR(CONFIG, "%s holds %d items, not %u\n", rec.pszJsonKey, n, rec.u32Instances);
        return nullptr;
    }
    for (const cJSON *elem = node->child; elem != nullptr; elem = elem->next) {
        if (!cJSON_IsObject(elem)) {
            IPC_LOG_ERR(CONFIG, "get array item error\n");
            return nullptr;
        }
    }
    return node;
}

// Decodes a parsed file; false sends the group to its defaults.
bool DecodeGroup(const IPC_CFG_GROUP_DESC_S *g, const cJSON *root) {
    // Every record's place first, except for a group with a load order
    // (video), which finds each record just before it decodes it.
    bool stepwise = g->pu32LoadOrder != nullptr;
    std::vector<const cJSON *> nodes(g->u32RecordNum, nullptr);
    for (unsigned r = 0; r < g->u32RecordNum && !stepwise; ++r) {
        nodes[r] = RecordNode(g->pstRecords[r], root);
        if (nodes[r] == nullptr)
            return false;
    }
    for (unsigned k = 0; k < g->u32RecordNum; ++k) {
        unsigned r = stepwise ? g->pu32LoadOrder[k] : k;
        const IPC_CFG_RECORD_DESC_S &rec = g->pstRecords[r];
        if (stepwise && (nodes[r] = RecordNode(rec, root)) == nullptr)
            return false;
        for (unsigned i = 0; i < rec.u32Instances; ++i) {
            const cJSON *obj =
                rec.u32Instances == 1 ? nodes[r] : cJSON_GetArrayItem(nodes[r], static_cast<int>(i));
            IPC_CFG_JsonToDataByOptions(rec.apstTable[i], obj);
            if (rec.pszCheckFailMsg == nullptr || g->pfnCheck == nullptr)
                continue;
            void *live = static_cast<char *>(rec.pRecord) + static_cast<size_t>(i) * rec.szSize;
            if (g->pfnCheck(static_cast<int>(i), rec.s32SubId, live) != 0) {
                IPC_DBG_LOG_Print(IPC_DBG_LOG_MODULE_CONFIG, IPC_DBG_LOG_LEVEL_ERROR, __FUNCTION__, __LINE__,
                                  "%s", rec.pszCheckFailMsg);
                return false;
            }
        }
    }
    return g->pfnLoadCheck == nullptr || g->pfnLoadCheck() == 0;
}

void LoadGroup(const IPC_CFG_GROUP_DESC_S *g) {
    if (g->pfnPreLoad != nullptr)
        g->pfnPreLoad();
    char *text = IPC_CFG_ReadFromFile(g->pszFile);
    bool ok = false;
    if (text == nullptr) {
        IPC_LOG_ERR(CONFIG, "load cfg %s error, load default cfg\n", g->pszFile);
    } else {
        const char *end = nullptr;
        cJSON *root = cJSON_ParseWithOpts(text, &end, 0);
        if (root == nullptr) {
            // A private file's text may hold a password: only the offset then.
            std::string where;
            if (g->u32FileMode & 044) {
                where = end ? std::string(end, strnlen(end, 32)) : "";
            } else {
                where = "offset " + std::to_string(end ? end - text : 0);
            }
            IPC_LOG_ERR(CONFIG, "error before: (%s)\n", where.c_str());
        } else {
            ok = DecodeGroup(g, root);
            cJSON_Delete(root);
        }
        free(text);
    }
    if (!ok) {
        // The descriptions (defaults, limits) already taken in from the file
        // stay: the defaults loaded are the file's where it changed them.
        LoadDefaults(g, true);
        SaveGroup(g);
    }
}

// Stores a checked record that its owner accepted; the caller holds the set mutex.
int StoreRecord(const IPC_CFG_GROUP_DESC_S *g, int chn, int subId, const void *param) {
    std::unique_lock<std::shared_mutex> lock(g_rwLock);
    Target t;
    if (!Resolve(g, chn, subId, &t)) {
        LogUnsupported(g->pszSetUnsupportedMsg, g->s32ParamId, subId);
        return -1;
    }
    memcpy(t.ptr, param, t.rec->szSize);
    if (SaveGroup(g) != 0)
        return -1;  // applied and held in memory, but not kept
    if (g->bRebootOnStore)
        IPC_SYSTEM_Reboot();
    return 0;
}

int Refresh(const IPC_CFG_GROUP_DESC_S *g, int chn, int subId, const void *param) {
    int sub = g->bIgnoreSubId ? 0 : subId;
    if (sub < g->s32SlotFirst || sub > g->s32SlotLast)
        return g->s32NoSlotResult;
    IPC_CFG_REFRESH_FN fn = g_slots[g->s32ParamId][sub].load();
    if (fn == nullptr)
        return g->s32NoCallbackResult;
    // Video callbacks get the instance the set resolved to; the others the channel of the set.
    Target t;
    int cbChn = g->s32ParamId == IPC_CFG_PARAM_VIDEO && Resolve(g, chn, subId, &t) ? t.chn : chn;
    t_inRefresh = true;
    int rc = fn(cbChn, param);
    t_inRefresh = false;
    return rc;
}

}  // namespace

// The check step of a set; *group is the addressed group when it exists.
static int IPC_CFG_CheckParam(int paramId, int chn, int subId, void *param,
                              const IPC_CFG_GROUP_DESC_S **group) {
    const IPC_CFG_GROUP_DESC_S *g = GroupOf(paramId, __FUNCTION__);
    *group = g;
    if (g == nullptr)
        return -1;
    if (g->pfnCheck == nullptr)
        return 0;
    Target t;
    int checkChn = Resolve(g, chn, subId, &t) ? t.chn : chn;
    return g->pfnCheck(checkChn, subId, param);
}

extern "C" int IPC_CFG_Init(void) {
    if (g_inited.load()) {
        IPC_LOG_PRI(CONFIG, "config already init\n");
        return 0;
    }
    ResetTablesToBuiltin();
    IPC_CFG_CheckCfgDir();
    for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
        // A temporary file is what a power cut mid-write leaves behind.
        unlink(ipc::RootPath(std::string(IPC_CFG_DIR) + g_apstCfgGroups[i]->pszFile + ".tmp").c_str());
    }
    for (bool &p : g_present)
        p = false;
    for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
        const IPC_CFG_GROUP_DESC_S *g = g_apstCfgGroups[i];
        if (g->s32ParamId == IPC_CFG_PARAM_CAPABILITY) {
            LoadGroup(g);
            g_present[g->s32ParamId] = true;
            for (unsigned j = 0; j < g_u32CfgGroupNum; ++j) {
                const IPC_CFG_GROUP_DESC_S *o = g_apstCfgGroups[j];
                if (o != g)
                    g_present[o->s32ParamId] = o->pfnPresent == nullptr || o->pfnPresent();
            }
            continue;
        }
        if (g_present[g->s32ParamId])
            LoadGroup(g);
    }
    g_inited.store(true);
    IPC_LOG_PRI(CONFIG, "Config module init success\n");
    return 0;
}

extern "C" int IPC_CFG_UnInit(void) {
    if (!g_inited.load()) {
        IPC_LOG_ERR(CONFIG, "config not init\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> set(g_setMutex);
        std::shared_lock<std::shared_mutex> rd(g_rwLock);
        for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
            const IPC_CFG_GROUP_DESC_S *g = g_apstCfgGroups[i];
            if (g_present[g->s32ParamId] && g->bSaveAll)
                SaveGroup(g);
        }
        g_inited.store(false);
    }
    IPC_COMM_ExecCmd("sync");
    IPC_LOG_PRI(CONFIG, "Config module uninit success\n");
    return 0;
}

extern "C" int IPC_CFG_GetParam(int s32Chn, int s32ParamId, int s32SubId, void *pParam) {
    if (!g_inited.load()) {
        IPC_LOG_ERR(CONFIG, "config not init\n");
        return -1;
    }
    if (pParam == nullptr) {
        IPC_LOG_ERR(CONFIG, "Get config is null\n");
        return -1;
    }
    const IPC_CFG_GROUP_DESC_S *g = GroupOf(s32ParamId, __FUNCTION__);
    if (g == nullptr)
        return -1;
    std::shared_lock<std::shared_mutex> lock(g_rwLock);
    if (!g->bIgnoreSubId && s32SubId == 0 && g->pWhole != nullptr) {
        memcpy(pParam, g->pWhole, g->szWhole);
        return 0;
    }
    Target t;
    if (!Resolve(g, s32Chn, s32SubId, &t)) {
        LogUnsupported(g->pszGetUnsupportedMsg, s32ParamId, s32SubId);
        return -1;
    }
    memcpy(pParam, t.ptr, t.rec->szSize);
    return 0;
}

extern "C" int IPC_CFG_SetParam(int s32Chn, int s32ParamId, int s32SubId, void *pParam) {
    if (!g_inited.load()) {
        IPC_LOG_ERR(CONFIG, "config not init\n");
        return -1;
    }
    if (pParam == nullptr) {
        IPC_LOG_ERR(CONFIG, "Set config is null\n");
        return -1;
    }
    if (t_inRefresh) {
        IPC_LOG_ERR(CONFIG, "set config from a refresh callback paramid(%d) subid(%d)\n", s32ParamId,
                    s32SubId);
        return -1;
    }
    const IPC_CFG_GROUP_DESC_S *g = nullptr;
    if (IPC_CFG_CheckParam(s32ParamId, s32Chn, s32SubId, pParam, &g) != 0) {
        IPC_LOG_ERR(CONFIG, "config check failed paramid(%d) subid(%d)\n", s32ParamId, s32SubId);
        return -1;
    }

    std::lock_guard<std::mutex> set(g_setMutex);
    if (g->bHasRefresh) {
        int rc = Refresh(g, s32Chn, s32SubId, pParam);
        if (rc == -2)
            return 0;
        if (rc != 0) {
            IPC_LOG_ERR(CONFIG, "config refresh failed paramid(%d) subid(%d)\n", s32ParamId, s32SubId);
            return rc;
        }
    }
    return StoreRecord(g, s32Chn, s32SubId, pParam);
}

extern "C" int IPC_CFG_GetOptions(int s32Chn, int s32ParamId, int s32SubId, IPC_CFG_OPTION_S **ppstOptions) {
    if (!g_inited.load()) {
        IPC_LOG_ERR(CONFIG, "config not init\n");
        return -1;
    }
    if (ppstOptions == nullptr) {
        IPC_LOG_ERR(CONFIG, "Get options is null\n");
        return -1;
    }
    const IPC_CFG_GROUP_DESC_S *g = GroupOf(s32ParamId, __FUNCTION__);
    if (g == nullptr)
        return -1;
    Target t;
    if (!Resolve(g, s32Chn, s32SubId, &t)) {
        LogUnsupported(g->pszOptUnsupportedMsg, s32ParamId, s32SubId);
        return -1;
    }
    if (*ppstOptions == nullptr) {
        *ppstOptions = t.table;
    } else {
        memcpy(*ppstOptions, t.table,
               sizeof(IPC_CFG_OPTION_S) * static_cast<size_t>(IPC_CFG_OptionCount(t.table)));
    }
    return 0;
}

extern "C" int IPC_CFG_RestoreParam(int s32RestoreNetwork, int s32Reboot) {
    if (!g_inited.load()) {
        IPC_LOG_ERR(CONFIG, "config not init\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> set(g_setMutex);
        std::unique_lock<std::shared_mutex> lock(g_rwLock);
        for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
            const IPC_CFG_GROUP_DESC_S *g = g_apstCfgGroups[i];
            if (g_present[g->s32ParamId] && g->bRestoreDefaults)
                LoadDefaults(g, s32RestoreNetwork == 1);
        }
        for (unsigned i = 0; i < g_u32CfgGroupNum; ++i) {
            const IPC_CFG_GROUP_DESC_S *g = g_apstCfgGroups[i];
            if (g_present[g->s32ParamId] && g->bSaveAll)
                SaveGroup(g);
        }
    }
    if (s32Reboot == 1)
        IPC_SYSTEM_FactoryReboot();
    return 0;
}

extern "C" void IPC_CFG_RegisterRefreshCallback(int s32ParamId, int s32SubId, IPC_CFG_REFRESH_FN pfnRefresh) {
    const IPC_CFG_GROUP_DESC_S *g = FindGroup(s32ParamId);
    if (g == nullptr || !g->bHasRefresh)
        return;
    int sub = g->bIgnoreSubId ? 0 : s32SubId;
    if (sub < g->s32SlotFirst || sub > g->s32SlotLast || sub >= IPC_CFG_MAX_SLOTS)
        return;
    g_slots[s32ParamId][sub].store(pfnRefresh);
}

extern "C" int IPC_CFG_SaveCapabilityCfg(void) {
    if (!g_inited.load()) {
        IPC_LOG_ERR(CONFIG, "config not init\n");
        return -1;
    }
    std::shared_lock<std::shared_mutex> lock(g_rwLock);
    return SaveGroup(FindGroup(IPC_CFG_PARAM_CAPABILITY));
}

extern "C" void IPC_CFG_PrintParam(int s32ParamId) {
    const IPC_CFG_GROUP_DESC_S *g = FindGroup(s32ParamId);
    if (g == nullptr)
        return;
    std::shared_lock<std::shared_mutex> lock(g_rwLock);
    ForEachTable(
        g, [](const IPC_CFG_RECORD_DESC_S &, IPC_CFG_OPTION_S *table) { IPC_CFG_PrintOptionsItem(table); });
}

void IPC_CFG_WithStoreLock(bool bExclusive, const std::function<void()> &fn) {
    if (bExclusive) {
        std::unique_lock<std::shared_mutex> lock(g_rwLock);
        fn();
    } else {
        std::shared_lock<std::shared_mutex> lock(g_rwLock);
        fn();
    }
}
