// Shared by the configuration store tests: a fresh root per test, the store
// started on it, and readers of the files it writes.
#pragma once

#include "ipc_cfg.h"
#include "ipc_cfg_option.h"
#include "ipc_system.h"

#include "test_support.h"

#include <cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cfgtest {

// What fn logs (the debug log prints on standard output).
inline std::string Logged(const std::function<void()> &fn) {
    ipctest::StdoutCapture cap;
    fn();
    return cap.Take();
}

// One callback in every refresh slot of every group.
inline void RegisterEverywhere(IPC_CFG_REFRESH_FN fn) {
    for (int g : {IPC_CFG_PARAM_REBOOT, IPC_CFG_PARAM_AUDIO, IPC_CFG_PARAM_RECORD})
        IPC_CFG_RegisterRefreshCallback(g, 0, fn);
    for (int s = 1; s <= 4; ++s)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, s, fn);
    for (int s = 1; s <= 8; ++s)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_VIDEO, s, fn);
    for (int s = 1; s <= 4; ++s)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_CVA, s, fn);
    for (int s = 1; s <= 13; ++s)
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_ORVU, s, fn);
}

// The refresh slots, cleared between tests.
inline void ClearCallbacks() {
    RegisterEverywhere(nullptr);
}

// An edit of a record of type T, for tables of cases over several records.
template <typename T>
std::function<void(void *)> Edit(std::function<void(T &)> fn) {
    return [fn](void *p) { fn(*static_cast<T *>(p)); };
}

// One set check: the stored record of (channel, group, sub-id), edited,
// then set; accepted or refused.
struct CheckCase {
    const char *name;
    int chn;
    int group;
    int sub;
    std::function<void(void *)> edit;
    bool accepted;
};

// Runs the cases with owners that accept without storing, so that each case
// starts from the same stored records and only the check decides.
inline void RunCheckCases(const std::vector<CheckCase> &cases) {
    RegisterEverywhere([](int, const void *) { return -2; });
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> rec(64 * 1024);
        IPC_CFG_GetParam(c.chn, c.group, c.sub, rec.data());  // none for a sub-id without a record
        c.edit(rec.data());
        EXPECT_EQ(IPC_CFG_SetParam(c.chn, c.group, c.sub, rec.data()), c.accepted ? 0 : -1);
    }
    ClearCallbacks();
}

// Output of a shell command line (test-owned paths and filters only).
inline std::string Shell(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

inline std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// jq -r over one file (an independent JSON reader); "" when jq fails.
inline std::string Jq(const std::string &expr, const std::string &file) {
    return Shell("jq -r " + Quote(expr) + " " + Quote(file) + " 2>/dev/null");
}

// jq -r over one file with several expressions: one line per expression.
inline std::vector<std::string> JqLines(const std::vector<std::string> &exprs, const std::string &file) {
    std::string joined;
    for (const auto &e : exprs)
        joined += (joined.empty() ? "" : ", ") + std::string("(") + e + ")";
    return ipctest::SplitLines(Jq(joined, file));
}

// The value at a simple path (.Key, ["Key"], [index]) of a file, printed as
// jq -r prints scalars; "" when the file or the path is not there. In-process,
// for the many reads where starting jq each time would dominate the run time.
inline std::string Value(const std::string &path, const std::string &file) {
    std::string text = ipctest::ReadFile(file);
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *node = root;
    size_t i = 0;
    while (node != nullptr && i < path.size()) {
        if (path[i] == '.' && i + 1 < path.size() && path[i + 1] != '[') {
            size_t end = path.find_first_of(".[", i + 1);
            std::string key = path.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            node = cJSON_GetObjectItemCaseSensitive(node, key.c_str());
            i = end == std::string::npos ? path.size() : end;
        } else if (path[i] == '[' && i + 1 < path.size() && path[i + 1] == '"') {
            size_t end = path.find("\"]", i + 2);
            if (end == std::string::npos)
                return "";
            node = cJSON_GetObjectItemCaseSensitive(node, path.substr(i + 2, end - i - 2).c_str());
            i = end + 2;
        } else if (path[i] == '[') {
            size_t end = path.find(']', i);
            if (end == std::string::npos)
                return "";
            node = cJSON_GetArrayItem(node, atoi(path.c_str() + i + 1));
            i = end + 1;
        } else if (path[i] == '.') {
            ++i;
        } else {
            node = nullptr;
        }
    }
    std::string out;
    if (cJSON_IsString(node)) {
        out = node->valuestring;
    } else if (cJSON_IsNumber(node)) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.17g", node->valuedouble);
        out = buf;
    } else if (cJSON_IsBool(node)) {
        out = cJSON_IsTrue(node) ? "true" : "false";
    }
    cJSON_Delete(root);
    return out;
}

// Rewrites a file through a jq filter.
inline bool JqEdit(const std::string &expr, const std::string &file) {
    std::string out = Shell("jq " + Quote(expr) + " " + Quote(file) + " 2>/dev/null");
    return !out.empty() && ipctest::WriteFile(file, out + "\n");
}

inline unsigned FileMode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A new inode means the file was replaced.
inline ino_t Inode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class CfgTest : public ::testing::Test {
protected:
    void SetUp() override {
        IPC_SYSTEM_ResetFlags();
        ClearCallbacks();
    }
    void TearDown() override {
        IPC_CFG_UnInit();
        ClearCallbacks();
        IPC_SYSTEM_ResetFlags();
    }
    void Start() { ASSERT_EQ(IPC_CFG_Init(), 0); }
    void Restart() {
        IPC_CFG_UnInit();
        Start();
    }
    std::string File(const std::string &name) const { return root_(std::string(IPC_CFG_DIR) + name); }

    // Every set fsyncs its file: on tmpfs that costs nothing.
    ipctest::TempRoot root_{"/dev/shm"};
};

}  // namespace cfgtest
