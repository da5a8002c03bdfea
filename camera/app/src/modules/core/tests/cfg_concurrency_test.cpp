// Eight threads getting and setting at once: no torn record, no race (run
// under ThreadSanitizer with the tsan preset), and the last set wins.
#include "cfg_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using cfgtest::CfgTest;

namespace {

// Sets made by each setter. The k values stay low enough for all the fields they are written to.
constexpr int kRounds = 150;

// Every field of a users record written by a setter carries the same k.
void FillUsers(IPC_CFG_USERS_S *u, int k) {
    // A count of 2 tells a setter's record from the defaults, which hold one user; UsersWhole
    // relies on it.
    u->u32UserNum = 2;
    snprintf(u->astUser[0].szPsk, sizeof u->astUser[0].szPsk, "pw%d", k);
    snprintf(u->astUser[1].szName, sizeof u->astUser[1].szName, "u%d", k);
    u->astUser[1].u32Right = static_cast<unsigned>(k);
    u->astUser[1].s32Level = 1;
}

// Takes k from the number and rebuilds both strings from it. A mix of rounds 7 and 8, say u32Right
// 7 beside "pw8", does not match and counts as torn.
bool UsersWhole(const IPC_CFG_USERS_S &u) {
    if (u.u32UserNum == 1)
        return true;  // the defaults
    int k = static_cast<int>(u.astUser[1].u32Right);
    return std::string(u.astUser[0].szPsk) == "pw" + std::to_string(k) &&
           std::string(u.astUser[1].szName) == "u" + std::to_string(k);
}

std::atomic<int> g_callbacks{0};

// Reads inside the set mutex, as owners do to spot an unchanged record.
int EthCallback(int, const void *rec) {
    IPC_CFG_ETH_S stored;
    // GetParam has to work while the set that called this function is still going on; if it waited
    // for the same mutex, the test would hang here.
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &stored);
    ++g_callbacks;
    // -2 reports an unchanged record and 0 accepts the new one.
    return static_cast<const IPC_CFG_ETH_S *>(rec)->s32Ttl == stored.s32Ttl ? -2 : 0;
}

int RebootCallback(int, const void *) {
    ++g_callbacks;
    return 0;
}

class CfgConcurrencyTest : public CfgTest {};

TEST_F(CfgConcurrencyTest, EightThreadsGetAndSetAtOnce) {
    Start();
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, EthCallback);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_REBOOT, 0, RebootCallback);
    // The threads count their failures and the main thread checks the totals after the joins, so a
    // failure does not end a thread early.
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    // Holds the threads back until they have all been created, so that their work overlaps.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;

    // Four setters, one per group, and four readers.
    threads.emplace_back([&] {
        while (!go)
            std::this_thread::yield();
        // The get, change and set are not one atomic step. No update is lost because each record
        // has a single setter.
        for (int k = 1; k <= kRounds; ++k) {
            IPC_CFG_USERS_S u;
            IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u);
            FillUsers(&u, k);
            if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u) != 0)
                ++failed;
        }
    });
    threads.emplace_back([&] {
        while (!go)
            std::this_thread::yield();
        for (int k = 1; k <= kRounds; ++k) {
            IPC_CFG_ETH_S e;
            IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &e);
            // Gives 2 to 151 over the 150 rounds, within the accepted range and different each
            // time, so EthCallback sees a change.
            e.s32Ttl = 1 + k % 200;
            if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_ETH, &e) != 0)
                ++failed;
        }
    });
    threads.emplace_back([&] {
        while (!go)
            std::this_thread::yield();
        for (int k = 1; k <= kRounds; ++k) {
            IPC_CFG_REBOOT_S r;
            IPC_CFG_GetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r);
            r.u32Clock = static_cast<unsigned>(k);
            if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r) != 0)
                ++failed;
        }
    });
    threads.emplace_back([&] {
        while (!go)
            std::this_thread::yield();
        for (int k = 1; k <= kRounds; ++k) {
            IPC_CFG_SYSTEM_S s;
            IPC_CFG_GetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &s);
            snprintf(s.szDeviceName, sizeof s.szDeviceName, "cam%d", k);
            if (IPC_CFG_SetParam(0, IPC_CFG_PARAM_SYSTEM, 0, &s) != 0)
                ++failed;
        }
    });
    for (int r = 0; r < 4; ++r) {
        // r is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, r] {
            while (!go)
                std::this_thread::yield();
            // Four times the setters' rounds, to keep reading while they write.
            for (int i = 0; i < kRounds * 4; ++i) {
                IPC_CFG_USERS_S u;
                IPC_CFG_NETWORK_S n;
                IPC_CFG_OPTION_S *opt = nullptr;
                // The first argument runs from 0 to 3 over the readers, and each must get a whole
                // users record.
                if (IPC_CFG_GetParam(r, IPC_CFG_PARAM_USERS, 0, &u) != 0 || !UsersWhole(u))
                    ++torn;
                // Sub-index 0 returns the whole network record. A TTL below 1 is never stored, so
                // seeing one means a bad read.
                if (IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, 0, &n) != 0 || n.stEth.s32Ttl < 1)
                    ++torn;
                if (IPC_CFG_GetOptions(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &opt) != 0)
                    ++torn;
            }
        });
    }
    {
        // The threads log every set; keep that off the test's output.
        ipctest::StdoutCapture quiet;
        // Released only once the capture is in place; until then the threads just spin and log
        // nothing.
        go = true;
        for (auto &t : threads)
            t.join();
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    // Two setters have a callback, which makes 300 sets; the bound of 299 leaves room for one that
    // does not reach it.
    EXPECT_GE(g_callbacks.load(), 2 * kRounds - 1);

    // The last set of each group is what memory and the files hold.
    IPC_CFG_USERS_S u;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
    EXPECT_EQ(u.astUser[1].u32Right, static_cast<unsigned>(kRounds));
    EXPECT_EQ(cfgtest::Value(".Users.AdminPsk", File("users.json")), "pw" + std::to_string(kRounds));
    EXPECT_EQ(cfgtest::Value(".Reboot.Clock", File("auto_reboot.json")), std::to_string(kRounds));
    EXPECT_EQ(cfgtest::Value(".System.DeviceName", File("system.json")), "cam" + std::to_string(kRounds));
    // The last round gives 1 + 150 % 200 = 151.
    EXPECT_EQ(cfgtest::Value(".Eth.Ttl", File("network.json")), std::to_string(1 + kRounds % 200));
}

}  // namespace
