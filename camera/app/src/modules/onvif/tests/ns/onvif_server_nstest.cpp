// The ONVIF server in this process with the configuration store, on port
// 8005 of a fresh namespace: the gate against several users and levels, the
// authentication switch and port changes through the store, and stop rounds.
#include "ipc_cfg.h"
#include "ipc_protocol.h"
#include "onvif_cfg.h"
#include "onvif_server.h"
#include "../onvif_test_util.h"
#include "test_support.h"

#include <atomic>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using onviftest::Gate;

namespace {

int CountEntries(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (readdir(d) != nullptr)
            n++;
        closedir(d);
    }
    return n;
}

IPC_CFG_PROTOCOL_S Protocol() {
    IPC_CFG_PROTOCOL_S p;
    EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p), 0);
    return p;
}

class OnvifServerNs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ipctest::Shell("ip link set eth0 up && ip addr replace 192.168.77.5/24 dev eth0 && "
                                 "ip route replace 224.0.0.0/4 dev eth0 && echo ok"),
                  "ok\n");
        ASSERT_EQ(IPC_CFG_Init(), 0);
        IPC_CFG_USERS_S u;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
        u.u32UserNum = 3;
        AddUser(&u.astUser[1], "oper", "pw1", 1);
        AddUser(&u.astUser[2], "viewer", "pw2", 2);
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_USERS, 0, &u), 0);
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 5s));
    }
    void TearDown() override {
        ONVIF_SetRequestHook(nullptr);
        ONVIF_SetAnnounceHook(nullptr);
        IPC_PROTOCOL_Deinit();
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
        IPC_CFG_UnInit();
    }
    static void AddUser(IPC_CFG_USER_S *u, const char *name, const char *psk, int level) {
        memset(u, 0, sizeof *u);
        snprintf(u->szName, sizeof u->szName, "%s", name);
        snprintf(u->szPsk, sizeof u->szPsk, "%s", psk);
        u->s32Level = level;
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(OnvifServerNs, UsersAndLevels) {
    struct Row {
        const char *args;
        const char *expect;
    } rows[] = {
        {"--mode basic --user oper --password pw1", "200 -"},
        {"--mode basic --user viewer --password pw2", "200 -"},
        {"--mode basic --user viewer --password pw1", "401 - challenge"},
        {"--mode digest --user viewer --password pw2", "200 -"},
        {"--mode wsse --user oper --password pw1", "200 -"},
        // reads for every level, changes by level
        {"--mode basic --user viewer --password pw2 --op SetScopes", "400 ter:NotAuthorized"},
        {"--mode basic --user viewer --password pw2 --op trt:SetVideoEncoderConfiguration", "400 ter:NotAuthorized"},
        {"--mode basic --user oper --password pw1 --op trt:SetVideoEncoderConfiguration", "400 ter:NoConfig"},
        {"--mode basic --user oper --password pw1 --op SetScopes", "400 ter:NotAuthorized"},
        {"--mode basic --user oper --password pw1 --op GetUsers", "400 ter:NotAuthorized"},
        {"--mode wsse --user viewer --password pw2 --op tptz:GotoPreset", "400 ter:NotAuthorized"},
        {"--mode basic --op SetScopes", "200 -"},
        {"--mode basic --op GetUsers", "200 -"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Gate(r.args), r.expect) << r.args;
}

TEST_F(OnvifServerNs, AuthenticationSwitchTakesEffectOnTheNextRequest) {
    EXPECT_EQ(Gate("--mode none"), "401 - challenge");
    IPC_CFG_PROTOCOL_S p = Protocol();
    p.u16OnvifAuth = 0;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p), 0);
    EXPECT_EQ(Gate("--mode none"), "200 -");
    EXPECT_EQ(Gate("--mode none --op SetScopes"), "200 -");
    p.u16OnvifAuth = 1;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p), 0);
    EXPECT_EQ(Gate("--mode none"), "401 - challenge");
}

TEST_F(OnvifServerNs, StartStopRoundsLeaveNothingBehind) {
    IPC_CFG_PROTOCOL_S p = Protocol();
    ONVIF_ServerStop();
    int threads = CountEntries("/proc/self/task"), fds = CountEntries("/proc/self/fd");
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(ONVIF_ServerStart(&p), 0);
        if (i % 5 == 0) {
            ASSERT_TRUE(ipctest::WaitForTcpPort(8005, 5s));
        }
        ONVIF_ServerStop();
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
    ASSERT_EQ(ONVIF_ServerStart(&p), 0);
    EXPECT_TRUE(ipctest::WaitForTcpPort(8005, 5s));
}

// A port change made through the store by another thread while a request
// handler waits for the store: the restart runs once the store lets go.
std::atomic<int> g_hookState{0};
void WaitInTheStore() {
    if (g_hookState.exchange(1) != 0)
        return;
    IPC_CFG_REBOOT_S r;
    IPC_CFG_GetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r);
    while (g_hookState.load() != 2)
        std::this_thread::sleep_for(10ms);
    // The stop has begun (listener shut) under the store's set mutex.
    ipctest::WaitFor([] { return !ipctest::WaitForTcpPort(8005, 50ms); }, 10s);
    r.u32Week = (r.u32Week + 1) % 8;
    ONVIF_SetParam(0, IPC_CFG_PARAM_REBOOT, 0, &r);
}

// A handler whose own set changes the port: the service thread must not
// join itself.
void SetPortFromTheHandler() {
    if (g_hookState.exchange(1) != 0)
        return;
    IPC_CFG_PROTOCOL_S p = Protocol();
    p.u16OnvifPort = 8017;
    ONVIF_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p);
}

TEST_F(OnvifServerNs, PortChangeWhileAHandlerWaitsForTheStore) {
    g_hookState = 0;
    ONVIF_SetRequestHook(WaitInTheStore);
    std::thread client([] { Gate("--mode none"); });
    ASSERT_TRUE(ipctest::WaitFor([] { return g_hookState.load() == 1; }, 10s));
    IPC_CFG_PROTOCOL_S p = Protocol();
    p.u16OnvifPort = 8015;
    std::thread setter([&p] {
        g_hookState = 2;  // the handler now sets while this thread holds the store
        EXPECT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p), 0);
    });
    setter.join();
    client.join();
    EXPECT_TRUE(ipctest::WaitForTcpPort(8015, 5s));
    EXPECT_EQ(Gate("--mode none", 8015), "401 - challenge");
    EXPECT_FALSE(ipctest::WaitForTcpPort(8005, 200ms));
}

TEST_F(OnvifServerNs, PortChangeFromAHandler) {
    g_hookState = 0;
    ONVIF_SetRequestHook(SetPortFromTheHandler);
    Gate("--mode none");
    EXPECT_TRUE(ipctest::WaitForTcpPort(8017, 5s));
    ONVIF_SetRequestHook(nullptr);
    EXPECT_EQ(Gate("--mode basic --user viewer --password pw2", 8017), "200 -");
    EXPECT_EQ(Protocol().u16OnvifPort, 8017);
}

// Hello and Bye seen on the group while the listener runs: "time kind
// address xaddrs" lines.
class GroupListener {
public:
    explicit GroupListener(const std::string &dir, int seconds) : file_(dir + "/announce.txt") {
        pid_ = ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                              "/camera/app/src/modules/onvif/tests/wsd_client.py listen --wait " +
                              std::to_string(seconds) + " > " + file_ + " 2>&1 & echo $!");
        // Bound and joined: a loaded host can take seconds to start python.
        EXPECT_TRUE(ipctest::WaitFor([this] { return ipctest::ReadFile(file_).find("listening") != std::string::npos; },
                                     20s));
    }
    ~GroupListener() { ipctest::Shell("kill " + pid_.substr(0, pid_.find('\n')) + " 2>/dev/null"); }
    std::vector<std::string> Lines() { return ipctest::SplitLines(ipctest::ReadFile(file_)); }
    // Lines of kind (or holding that text) seen after since (seconds of the
    // system clock, as the listener stamps them).
    std::vector<std::string> Of(const std::string &kind, double since = 0) {
        std::vector<std::string> out;
        for (const std::string &l : Lines())
            if (l.find(" " + kind) != std::string::npos && std::stod(l) >= since)
                out.push_back(l);
        return out;
    }
    static double Now() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

private:
    std::string file_, pid_;
};

std::string Probe() {
    std::string out = ipctest::Shell("/usr/bin/python3 " + ipctest::SourceDir() +
                                     "/camera/app/src/modules/onvif/tests/wsd_client.py probe --wait 1 2>&1");
    return out.substr(0, out.find_first_of(" \n"));
}

// When each announcement left, by the sender's clock.
std::mutex g_sentMutex;
std::vector<std::chrono::steady_clock::time_point> g_sent;
void RecordSent(int) {
    std::lock_guard<std::mutex> lock(g_sentMutex);
    g_sent.push_back(std::chrono::steady_clock::now());
}

TEST_F(OnvifServerNs, DiscoveryModeAndPacing) {
    ASSERT_TRUE(ipctest::WaitFor([] { return Probe() == "match"; }, 10s));
    GroupListener group(root_.path(), 60);
    double t0 = GroupListener::Now();
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        g_sent.clear();
    }
    ONVIF_SetAnnounceHook(RecordSent);
    ONVIF_RequestHello();
    ONVIF_RequestHello();
    ONVIF_RequestHello();
    // Each Hello looks at the interfaces through the board's programs first,
    // which a loaded host runs slowly: the bound is generous, the pacing is
    // what is checked.
    ASSERT_TRUE(ipctest::WaitFor([&] { return group.Of("Hello", t0).size() == 3; }, 30s))
        << ipctest::ReadFile(root_.path() + "/announce.txt");
    // The hook records a Hello once its send returned, which may be after the group saw it.
    EXPECT_TRUE(ipctest::WaitFor(
        [] {
            std::lock_guard<std::mutex> lock(g_sentMutex);
            return g_sent.size() >= 3;
        },
        10s));
    {
        std::lock_guard<std::mutex> lock(g_sentMutex);
        ASSERT_EQ(g_sent.size(), 3u);
        for (size_t i = 1; i < g_sent.size(); i++)
            EXPECT_GE(g_sent[i] - g_sent[i - 1], 100ms) << "one per 100 ms cycle";
    }
    ONVIF_SetAnnounceHook(nullptr);

    ONVIF_SetDiscoveryMode(1);
    EXPECT_EQ(Probe(), "none");
    ONVIF_RequestHello();
    ONVIF_RequestBye();
    ASSERT_TRUE(ipctest::WaitFor([&] { return group.Of("Bye").size() == 1; }, 20s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(group.Of("Hello", t0).size(), 3u) << "a Hello while not discoverable is dropped";
    ONVIF_SetDiscoveryMode(0);
    EXPECT_EQ(Probe(), "match");
}

TEST_F(OnvifServerNs, NewPortInTheNextBurstAndNoByeAtStop) {
    GroupListener group(root_.path(), 60);
    IPC_CFG_PROTOCOL_S p = Protocol();
    p.u16OnvifPort = 8015;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p), 0);
    // (The listener may also see the end of the burst of the start before.)
    auto newPort = [&] { return group.Of("http://192.168.77.5:8015/onvif/device_service").size(); };
    ASSERT_TRUE(ipctest::WaitFor([&] { return newPort() >= 3; }, 30s)) << ipctest::ReadFile(root_.path() + "/announce.txt");
    EXPECT_EQ(newPort(), 3u);
    ONVIF_ServerStop();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(group.Of("Bye").empty());
}

}  // namespace
