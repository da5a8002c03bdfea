// Get, set, options, restore and the refresh registry of the store.
#include "cfg_fixture.h"

#include "../src/ipc_cfg_group.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using cfgtest::CfgTest;
using cfgtest::Inode;
using cfgtest::Logged;
using cfgtest::Value;

namespace {

// What the registered callback answers, and what it saw.
int g_cbResult = 0;
int g_cbCalls = 0;
int g_cbChn = -1;
std::vector<unsigned char> g_cbRecord;
// The callback gets a bare pointer, so a test must put the size of the record here before a set
// that reaches RecordingCallback.
size_t g_cbSize = 0;

int RecordingCallback(int chn, const void *rec) {
    ++g_cbCalls;
    g_cbChn = chn;
    // Takes a copy, so the test can compare the bytes after the set has returned.
    g_cbRecord.assign(static_cast<const unsigned char *>(rec),
                      static_cast<const unsigned char *>(rec) + g_cbSize);
    return g_cbResult;
}

class CfgSetTest : public CfgTest {
protected:
    // Clears what an earlier test left in the globals and starts the store, so each test begins
    // with a callback answer of 0, which accepts.
    void SetUp() override {
        CfgTest::SetUp();
        g_cbResult = 0;
        g_cbCalls = 0;
        g_cbChn = -1;
        Start();
    }
};

// One settable record: how to change it (to a value no earlier change
// gave it) and where the change shows.
struct Target {
    const char *name;
    int group;
    int sub;
    const char *file;
    size_t size;
    std::function<void(void *, int k)> change;
    const char *path;  // the changed field in the file
    // The text the file should show at path after change was applied with the same k.
    std::function<std::string(int k)> changed;
};

std::string Num(int v) {
    return std::to_string(v);
}

// Each pair of lambdas must agree: with k = 1 the reboot entry writes clock 3601 and expects
// "3601". The sntp value is 2 + k % 20, so it repeats after 20 steps; the set test goes up to k =
// 14 and stays clear of that.
const Target kTargets[] = {
    {"reboot", IPC_CFG_PARAM_REBOOT, 0, "auto_reboot.json", sizeof(IPC_CFG_REBOOT_S),
     [](void *p, int k) { static_cast<IPC_CFG_REBOOT_S *>(p)->u32Clock = 3600 + k; }, ".Reboot.Clock",
     [](int k) { return Num(3600 + k); }},
    {"ethernet", IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, "network.json", sizeof(IPC_CFG_ETH_S),
     [](void *p, int k) { static_cast<IPC_CFG_ETH_S *>(p)->s32Ttl = 100 + k; }, ".Eth.Ttl",
     [](int k) { return Num(100 + k); }},
    {"wifi", IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_WIFI, "network.json", sizeof(IPC_CFG_WIFI_S),
     [](void *p, int k) { snprintf(static_cast<IPC_CFG_WIFI_S *>(p)->szSsid, 32, "lab%d", k); }, ".Wifi.Ssid",
     [](int k) { return "lab" + Num(k); }},
    {"protocol", IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, "network.json", sizeof(IPC_CFG_PROTOCOL_S),
     [](void *p, int k) { static_cast<IPC_CFG_PROTOCOL_S *>(p)->u16RtspPort = 8554 + k; },
     ".Protocol.RtspPort", [](int k) { return Num(8554 + k); }},
    {"sntp", IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_NTP, "network.json", sizeof(IPC_CFG_NTP_S),
     [](void *p, int k) { static_cast<IPC_CFG_NTP_S *>(p)->u32RefTime = 2 + k % 20; }, ".NTP.RefTime",
     [](int k) { return Num(2 + k % 20); }},
    {"system", IPC_CFG_PARAM_SYSTEM, 0, "system.json", sizeof(IPC_CFG_SYSTEM_S),
     [](void *p, int k) { snprintf(static_cast<IPC_CFG_SYSTEM_S *>(p)->szDeviceName, 32, "Door%d", k); },
     ".System.DeviceName", [](int k) { return "Door" + Num(k); }},
    {"users", IPC_CFG_PARAM_USERS, 0, "users.json", sizeof(IPC_CFG_USERS_S),
     [](void *p, int k) { snprintf(static_cast<IPC_CFG_USERS_S *>(p)->astUser[0].szPsk, 16, "s3cret%d", k); },
     ".Users.AdminPsk", [](int k) { return "s3cret" + Num(k); }},
};

const Target &TargetNamed(const std::string &name) {
    for (const Target &t : kTargets) {
        if (name == t.name)
            return t;
    }
    // A misspelt name in a case table ends the test with an exception instead of testing the wrong
    // record.
    throw std::runtime_error(name);
}

TEST_F(CfgSetTest, SetStoresOnlyWhatItsOwnerAccepts) {
    constexpr int kNone = 99;  // no callback registered
    // A return of 0 doesn't prove that the record was stored. Callback answer 0 stores it; -2
    // drops it but the set still returns 0; other answers, such as -1 or 7, drop it and are
    // returned as they are. A group that needs a callback but has none also returns 0 and stores
    // nothing.
    struct Case {
        const char *target;
        int callback;
        int result;
        bool stored;
    } cases[] = {
        {"reboot", 0, 0, true},
        {"reboot", -2, 0, false},
        {"reboot", -1, -1, false},
        {"reboot", 7, 7, false},
        {"reboot", kNone, 0, false},
        {"ethernet", 0, 0, true},
        {"ethernet", kNone, 0, false},
        {"wifi", -2, 0, false},
        {"protocol", 0, 0, true},
        {"protocol", kNone, 0, false},
        {"sntp", 3, 3, false},
        {"sntp", kNone, 0, false},
        // No refresh for these groups: a checked record is stored at once.
        {"system", kNone, 0, true},
        {"users", kNone, 0, true},
    };
    int k = 0;
    for (const Case &c : cases) {
        const Target &t = TargetNamed(c.target);
        SCOPED_TRACE(std::string(c.target) + " callback " + std::to_string(c.callback));
        // A new k per case keeps a dropped set visible: the first case stores clock 3601, the
        // second proposes 3602, and the file must still say 3601.
        ++k;
        // Registrations outlast a case, so without this a kNone case would run the callback of the
        // case before it.
        cfgtest::ClearCallbacks();
        g_cbCalls = 0;
        g_cbSize = t.size;
        if (c.callback != kNone) {
            g_cbResult = c.callback;
            IPC_CFG_RegisterRefreshCallback(t.group, t.sub, RecordingCallback);
        }
        std::vector<unsigned char> before(t.size), rec(t.size), after(t.size);
        ASSERT_EQ(IPC_CFG_GetParam(0, t.group, t.sub, before.data()), 0);
        // Changes one field of the current record, so that the rest stays valid and a difference
        // can come from that field alone.
        rec = before;
        t.change(rec.data(), k);
        std::string fileBefore = Value(t.path, File(t.file));
        // A file that is replaced gets another inode, so comparing the number also catches a
        // rewrite with the same contents, which comparing values would miss.
        ino_t inode = Inode(File(t.file));

        EXPECT_EQ(IPC_CFG_SetParam(0, t.group, t.sub, rec.data()), c.result);

        if (c.callback != kNone) {
            EXPECT_EQ(g_cbCalls, 1);
            EXPECT_EQ(g_cbRecord, rec) << "the callback sees the proposed record";
        }
        ASSERT_EQ(IPC_CFG_GetParam(0, t.group, t.sub, after.data()), 0);
        // Compares the whole record byte by byte, so a rejected set may not leave even a partial
        // change in memory.
        EXPECT_EQ(after, c.stored ? rec : before);
        EXPECT_EQ(Value(t.path, File(t.file)), c.stored ? t.changed(k) : fileBefore);
        if (!c.stored) {
            EXPECT_EQ(Inode(File(t.file)), inode) << "the file is left alone";
        }
        EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 0);
    }
}

// The record is adjusted before it is stored, so the file differs from what was passed in: sensors
// 2 become 3 (2 | 1) and streams 1 become 5 (1 | 4).
TEST_F(CfgSetTest, ACapabilitySetIsNormalisedStoredAndRequestsAReboot) {
    IPC_CFG_CAPABILITY_S cap;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    cap.u8SnsEnable = 2;  // sensor 0 is always on
    cap.u8StreamEnable = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 1);
    EXPECT_EQ(IPC_SYSTEM_WipeRequested(), 0);
    EXPECT_EQ(Value(".Capability.SnsEnable", File("capability.json")), "3");
    EXPECT_EQ(Value(".Capability.StreamEnable", File("capability.json")), "5");

    // The accepted set above raised the reboot flag; it is cleared so that the check below speaks
    // for the refused set alone.
    IPC_SYSTEM_ResetFlags();
    cap.u8SnsEnable = 1;
    cap.u8VencPicInPic = 1;
    // This combination of sensor and picture-in-picture settings is refused as a whole: no reboot
    // is requested and the file keeps the 3 from the first set.
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), -1);
    EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 0);
    EXPECT_EQ(Value(".Capability.SnsEnable", File("capability.json")), "3");
}

TEST_F(CfgSetTest, AddressingByGroupSubIdAndChannel) {
    IPC_CFG_NETWORK_S net;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ALL, &net), 0);
    EXPECT_STREQ(net.stEth.szIpAddr, "192.168.0.66");
    EXPECT_EQ(net.stProtocol.u16OnvifPort, 8005);
    EXPECT_STREQ(net.stNtp.szServer, IPC_CFG_NTP_SERVER);
    IPC_CFG_PROTOCOL_S proto;
    // Reads the protocol part through its own sub-id and another channel; it must be the same
    // bytes as that part of the full network record.
    ASSERT_EQ(IPC_CFG_GetParam(5, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &proto), 0);
    EXPECT_EQ(memcmp(&proto, &net.stProtocol, sizeof proto), 0);

    // Single-record groups ignore the sub-id and the channel.
    IPC_CFG_REBOOT_S a, b;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_REBOOT, 0, &a), 0);
    ASSERT_EQ(IPC_CFG_GetParam(3, IPC_CFG_PARAM_REBOOT, 9, &b), 0);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    g_cbSize = sizeof a;
    // Registered under sub-id 5 but triggered by a set with sub-id 3, which shows that the
    // registry ignores the sub-id for this group too.
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_REBOOT, 5, RecordingCallback);
    a.u32Enable = 1;
    EXPECT_EQ(IPC_CFG_SetParam(2, IPC_CFG_PARAM_REBOOT, 3, &a), 0);
    EXPECT_EQ(g_cbCalls, 1);
    EXPECT_EQ(g_cbChn, 2) << "a callback outside video gets the channel of the set";

    struct Case {
        const char *name;
        std::function<int(void *)> op;
        int result;
        // nullptr is a strict demand for silence, not a skipped check: getting group 8 must fail
        // without a message, while group 11 must log one.
        const char *log;  // nullptr: nothing logged
    };
    IPC_CFG_OPTION_S *opt = nullptr;
    char buf[sizeof(IPC_CFG_NETWORK_S)];
    // The messages show which stage refuses a call. Setting group 8 or network sub-id 7 fails in
    // the record check, whereas network sub-id 0 gets past it and is refused as an unsupported id.
    const Case cases[] = {
        {"get group 8", [](void *p) { return IPC_CFG_GetParam(0, 8, 0, p); }, -1, nullptr},
        {"options group 8", [&](void *) { return IPC_CFG_GetOptions(0, 8, 0, &opt); }, -1, nullptr},
        {"set group 8", [](void *p) { return IPC_CFG_SetParam(0, 8, 0, p); }, -1,
         "config check failed paramid(8) subid(0)"},
        {"get group 11", [](void *p) { return IPC_CFG_GetParam(0, 11, 0, p); }, -1,
         "config not support param id(11)"},
        {"set group -1", [](void *p) { return IPC_CFG_SetParam(0, -1, 0, p); }, -1,
         "config not support param id(-1)"},
        {"options group 11", [&](void *) { return IPC_CFG_GetOptions(0, 11, 0, &opt); }, -1,
         "config not support param id(11)"},
        {"get network 5", [](void *p) { return IPC_CFG_GetParam(0, 3, 5, p); }, -1,
         "network not support id(5)"},
        {"options network 0", [&](void *) { return IPC_CFG_GetOptions(0, 3, 0, &opt); }, -1,
         "network get options not support id(0)"},
        {"set network 0", [](void *p) { return IPC_CFG_SetParam(0, 3, 0, p); }, -1,
         "network not support id(0)"},
        {"set network 7", [](void *p) { return IPC_CFG_SetParam(0, 3, 7, p); }, -1,
         "config check failed paramid(3) subid(7)"},
        {"get null", [](void *) { return IPC_CFG_GetParam(0, 3, 1, nullptr); }, -1, "Get config is null"},
        {"set null", [](void *) { return IPC_CFG_SetParam(0, 3, 1, nullptr); }, -1, "Set config is null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a zeroed record, so what an earlier case put in the buffer can't
        // affect the result.
        memset(buf, 0, sizeof buf);
        int rc = 0;
        std::string log = Logged([&] { rc = c.op(buf); });
        EXPECT_EQ(rc, c.result);
        if (c.log == nullptr) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        }
    }
}

TEST_F(CfgSetTest, OptionTablesAreHandedOutLiveOrCopied) {
    // Number of options expected for each group and sub-id, the terminator not counted. Adding an
    // option to a schema means changing the number here.
    struct {
        int group, sub, items;
    } tables[] = {{0, 0, 5}, {1, 0, 10}, {2, 0, 3}, {3, 1, 7}, {3, 2, 2}, {3, 3, 16}, {3, 4, 4}, {4, 0, 6}};
    for (const auto &t : tables) {
        // The pointer passed in selects the mode: null is replaced by the address of the live
        // table, non-null is taken as a buffer to copy into.
        IPC_CFG_OPTION_S *live = nullptr;
        ASSERT_EQ(IPC_CFG_GetOptions(0, t.group, t.sub, &live), 0);
        EXPECT_EQ(IPC_CFG_OptionCount(live), t.items) << t.group << "/" << t.sub;
    }

    // A copy fills exactly the items; the terminator is not copied.
    std::vector<IPC_CFG_OPTION_S> copy(17);
    // One slot more than the 16 protocol options; if the terminator were copied too, it would
    // overwrite this name.
    copy[16].pszName = "sentinel";
    IPC_CFG_OPTION_S *dst = copy.data();
    ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &dst), 0);
    EXPECT_EQ(dst, copy.data());
    EXPECT_STREQ(copy[0].pszName, "HttpPort");
    EXPECT_STREQ(copy[15].pszName, "SubMultIP1");
    EXPECT_STREQ(copy[16].pszName, "sentinel");

    // A change through the live table changes the schema in force.
    IPC_CFG_OPTION_S *live = nullptr;
    ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_CAPABILITY, 0, &live), 0);
    // Lowers the maximum from 5 to 4, so an NNSize of 5, valid under the built-in schema, must be
    // refused below.
    IPC_CFG_FindOption(live, "NNSize")->dMax = 4;
    IPC_CFG_CAPABILITY_S cap;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    cap.u32NNSize = 5;
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), -1);
    // Each start begins from the built-in schema.
    Restart();
    ASSERT_EQ(IPC_CFG_GetOptions(0, IPC_CFG_PARAM_CAPABILITY, 0, &live), 0);
    EXPECT_EQ(IPC_CFG_FindOption(live, "NNSize")->dMax, 5);
}

// Callbacks run under the set mutex: they may read, never set.
int g_innerGet = 0;
int g_innerSet = 0;
// Keeps the results of the inner calls in globals for the test to check after the outer set has
// returned.
int ReentrantCallback(int, const void *) {
    IPC_CFG_ETH_S eth;
    g_innerGet = IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth);
    g_innerSet = IPC_CFG_SetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &eth);
    // Turns what the callback read into its answer: if it saw the proposed 77 instead of the
    // stored 64, it would return -1 and the outer set would fail.
    return eth.s32Ttl == 64 ? 0 : -1;  // the stored record is still the old one
}

TEST_F(CfgSetTest, ACallbackReadsTheStoredRecordAndCannotSet) {
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, ReentrantCallback);
    IPC_CFG_ETH_S eth;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth), 0);
    eth.s32Ttl = 77;
    EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &eth), 0);
    EXPECT_EQ(g_innerGet, 0);
    EXPECT_EQ(g_innerSet, -1);
    EXPECT_EQ(Value(".Eth.Ttl", File("network.json")), "77");
}

TEST_F(CfgSetTest, RestoreResetsAndRewritesWithoutCallbacks) {
    // 0 keeps the Ethernet and Wi-Fi settings, 1 resets them as well; the other expectations are
    // the same for both.
    for (int network : {0, 1}) {
        SCOPED_TRACE("restore network " + std::to_string(network));
        Restart();
        for (const Target &t : kTargets) {
            std::vector<unsigned char> rec(t.size);
            IPC_CFG_GetParam(0, t.group, t.sub, rec.data());
            t.change(rec.data(), 1);
            // Reboot and network sets need an accepting callback to be stored. Without it the set
            // would still return 0, and the restore would have nothing to undo.
            IPC_CFG_RegisterRefreshCallback(t.group, t.sub, [](int, const void *) { return 0; });
            ASSERT_EQ(IPC_CFG_SetParam(0, t.group, t.sub, rec.data()), 0) << t.name;
        }
        IPC_CFG_CAPABILITY_S cap;
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
        cap.u32NNSize = 5;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        // The capability set just requested a reboot; without the reset the check after the
        // restore would see that request.
        IPC_SYSTEM_ResetFlags();
        g_cbCalls = 0;
        g_cbSize = sizeof(IPC_CFG_ETH_S);
        // Replaces the accepting callbacks on all four network sub-ids with the recording one, so
        // that a call made by the restore would show in g_cbCalls.
        for (int s = 1; s <= 4; ++s)
            IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, s, RecordingCallback);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_REBOOT, 0, RecordingCallback);
        ino_t capInode = Inode(File("capability.json"));

        ASSERT_EQ(IPC_CFG_RestoreParam(network, 0), 0);

        EXPECT_EQ(g_cbCalls, 0);
        EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 0);
        const bool networkReset = network == 1;
        for (const Target &t : kTargets) {
            // The device name survives both kinds of restore, Ethernet and Wi-Fi only the one that
            // keeps the network. Protocol, NTP, reboot and users are reset each time.
            bool kept =
                std::string(t.name) == "system" ||
                (!networkReset && (std::string(t.name) == "ethernet" || std::string(t.name) == "wifi"));
            std::string v = Value(t.path, File(t.file));
            if (kept) {
                EXPECT_EQ(v, t.changed(1)) << t.name;
            } else {
                EXPECT_NE(v, t.changed(1)) << t.name;
            }
        }
        EXPECT_EQ(Value(".Users.AdminPsk", File("users.json")), "qelto");
        EXPECT_EQ(Inode(File("capability.json")), capInode) << "the capability file is not rewritten";
        // Memory and file differ on purpose here: the live record is back at 4 while the file
        // still holds the 5 set above.
        IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap);
        EXPECT_EQ(cap.u32NNSize, 4u) << "the live capability is reset";
        EXPECT_EQ(Value(".Capability.NNSize", File("capability.json")), "5");
    }
    // The second argument asks for a reboot and a wipe; with 0 in the loop above no reboot was
    // requested.
    ASSERT_EQ(IPC_CFG_RestoreParam(1, 1), 0);
    EXPECT_EQ(IPC_SYSTEM_RebootRequested(), 1);
    EXPECT_EQ(IPC_SYSTEM_WipeRequested(), 1);
}

TEST_F(CfgSetTest, ACheckMayChangeAStoredRecordUnderTheWriteLock) {
    // Writes to the stored record directly, past the checks, the callback and the file write of
    // IPC_CFG_SetParam, which is why the file still shows 0 below.
    IPC_CFG_WithStoreLock(true, [] { g_stCfgReboot.u32Clock = 1234; });
    IPC_CFG_REBOOT_S r;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r), 0);
    EXPECT_EQ(r.u32Clock, 1234u);
    EXPECT_EQ(Value(".Reboot.Clock", File("auto_reboot.json")), "0")
        << "reaches the file with the next write";
    // The restart brings the value from memory into the file, so a change made this way isn't lost
    // when the store stops.
    Restart();
    EXPECT_EQ(Value(".Reboot.Clock", File("auto_reboot.json")), "1234");
}

TEST_F(CfgSetTest, EveryOperationFailsBeforeInit) {
    IPC_CFG_UnInit();
    char buf[sizeof(IPC_CFG_NETWORK_S)] = {};
    IPC_CFG_OPTION_S *opt = nullptr;
    // The lambdas run one by one in the loop below, with the store stopped. The last one shows
    // that a second IPC_CFG_UnInit fails like the rest.
    std::vector<std::function<int()>> ops = {
        [&] { return IPC_CFG_GetParam(0, 0, 0, buf); },    [&] { return IPC_CFG_SetParam(0, 0, 0, buf); },
        [&] { return IPC_CFG_GetOptions(0, 0, 0, &opt); }, [&] { return IPC_CFG_RestoreParam(1, 0); },
        [&] { return IPC_CFG_SaveCapabilityCfg(); },       [&] { return IPC_CFG_UnInit(); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        int rc = 0;
        std::string log = Logged([&] { rc = ops[i](); });
        EXPECT_EQ(rc, -1) << i;
        EXPECT_NE(log.find("config not init"), std::string::npos) << i << log;
    }
    Start();
    // A second init is harmless: it returns 0 and merely logs that the store is already running.
    std::string again = Logged([] { EXPECT_EQ(IPC_CFG_Init(), 0); });
    EXPECT_NE(again.find("config already init"), std::string::npos) << again;
}

}  // namespace
