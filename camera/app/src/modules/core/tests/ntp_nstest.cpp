// SNTP client against a real NTP server (chronyd) and against a scripted one,
// inside the test's own network namespace.
#include "ipc_cfg.h"
#include "ipc_ntp.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using ipctest::TempRoot;

namespace {

// Checks that the time client takes the time only from proper answers of the server it asked, and
// that it links the matching zone. Each test changes the stored NTP record through Set, which
// starts, changes or ends the client's task, and then watches the results: the last server time,
// the localtime link, the recorded clock calls and the requests a server has seen. One test runs
// chronyd on the standard port; the others use a scripted UDP server on a free port, which has to
// be set before the client is enabled.
class NtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each file contains its own zone name. These are the three zones the real-server test
        // expects to see linked.
        for (const char *zone : {"GMT-8", "GMT+5", "UTC"}) {
            ipctest::WriteFile(root_("/etc/zoneinfo/posix/Etc/") + zone, zone);
        }
        ASSERT_EQ(IPC_CFG_Init(), 0);
        // A short wait for answers keeps the retry tests quick. It is set before the client starts
        // and applies to the whole process, as does the port, so TearDown restores both once the
        // client has stopped.
        IPC_NTP_SetWaitMs(300);
        ASSERT_EQ(IPC_NTP_Init(), 0);
    }
    void TearDown() override {
        IPC_NTP_Deinit();
        IPC_CFG_UnInit();
        IPC_NTP_SetServerPort(123);
        IPC_NTP_SetWaitMs(10000);
    }
    int Set(const char *server, unsigned enable, int timezone) {
        // Reads the record, changes three fields and writes it back, so the other fields keep
        // their stored values. The result is that of IPC_CFG_SetParam, where an unchanged record
        // also gives 0.
        IPC_CFG_NTP_S cfg;
        EXPECT_EQ(IPC_CFG_GetParam(0, 3, 4, &cfg), 0);
        snprintf(cfg.szServer, sizeof cfg.szServer, "%s", server);
        cfg.u32Enable = enable;
        cfg.s32Timezone = timezone;
        return IPC_CFG_SetParam(0, 3, 4, &cfg);
    }
    std::string ZoneLink() {
        char buf[512] = {0};
        // readlink adds no terminator, so the length it returns is used. A missing link gives -1
        // and thus an empty string, which a later test takes as "no zone set".
        ssize_t n = readlink(root_("/etc/localtime").c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    static bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
        return ipctest::WaitFor(cond, timeout);
    }
    TempRoot root_;
};

TEST_F(NtpTest, RealServerGivesItsTimeAndTheZoneIsLinked) {
    std::string dir = root_("/chrony");
    // "local stratum 8" lets chronyd answer although it has no time source of its own.
    ipctest::WriteFile(dir + "/chrony.conf",
                       "local stratum 8\nallow 127.0.0.1\nbindaddress 127.0.0.1\ncmdport 0\n"
                       "bindcmdaddress /\npidfile " +
                           dir + "/chronyd.pid\n");
    ipctest::Daemon chronyd;
    // With -x chronyd leaves the system clock alone, and -d keeps it in the foreground with its
    // messages on the output shown when a wait fails.
    ASSERT_TRUE(chronyd.Start({"/usr/sbin/chronyd", "-f", dir + "/chrony.conf", "-d", "-x"}));
    std::this_thread::sleep_for(500ms);

    struct {
        int timezone;
        const char *zone;
    } cases[] = {{28800, "GMT-8"}, {-18000, "GMT+5"}, {19800, "UTC"}};
    // Each zone is linked by an update that also took the server's time.
    for (const auto &c : cases) {
        ASSERT_EQ(Set("127.0.0.1", 1, c.timezone), 0);
        ASSERT_TRUE(WaitFor(
            [&] { return IPC_NTP_GetLastServerTime(nullptr) != 0 && ZoneLink().find(c.zone) != std::string::npos; },
            8s))
            << "zone " << ZoneLink() << "\n"
            << chronyd.Output();
        long long local = 0;
        long long server = IPC_NTP_GetLastServerTime(&local);
        // chronyd serves this same machine's clock, so the two times may differ by no more than a
        // second.
        EXPECT_NEAR(static_cast<double>(server), static_cast<double>(local), 1.0);
        EXPECT_EQ(ZoneLink(), root_("/etc/zoneinfo/posix/Etc/") + c.zone);
    }
    // The host's clock is never set; a differing time is recorded under the root only.
    for (const auto &line : root_.BoardCalls())
        EXPECT_EQ(line.rfind("settimeofday ", 0), 0u) << line;
}

// A scripted server: answers each request with the given datagrams in order,
// some from a socket other than the one asked.
class ScriptedServer {
public:
    struct Reply {
        bool fromOther;
        // Bytes actually sent, at most the 64 of the answer buffer. 48 is a full NTP packet, so 47
        // is one byte too short.
        size_t len;
        unsigned int unixTime;
    };
    explicit ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
        // Bound first, because Bind keeps only the first port it gets and that is the one clients
        // are told. The thread starts last, when both sockets exist.
        sock_ = Bind(0);
        other_ = Bind(0);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        // Meant to end a pending receive early; failing that, the 100 ms timeout lets the loop see
        // stop_. The sockets are closed only after the join, so Run never uses a closed
        // descriptor.
        shutdown(sock_, SHUT_RDWR);
        thread_.join();
        close(sock_);
        close(other_);
    }
    unsigned short Port() const { return port_; }
    int Requests() const { return requests_; }

private:
    int Bind(unsigned short port) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        // Port 0 lets the kernel pick a free port, which has to be read back here.
        getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len);
        if (port_ == 0)
            port_ = ntohs(a.sin_port);
        return s;
    }
    void Run() {
        while (!stop_) {
            unsigned char req[128];
            struct sockaddr_in from = {};
            socklen_t len = sizeof from;
            // The timeout bounds each receive, so stop_ is checked about ten times a second even
            // when no request comes.
            struct timeval tv = {0, 100000};
            setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            ssize_t n = recvfrom(sock_, req, sizeof req, 0, reinterpret_cast<struct sockaddr *>(&from), &len);
            if (n <= 0)
                continue;
            ++requests_;
            for (const auto &r : replies_) {
                unsigned char ans[64] = {0x24};
                // Converts Unix time to NTP seconds: 1700000000 becomes 3908988800, which still
                // fits in 32 bits. It goes out high byte first in bytes 40 to 43; the fraction
                // after it stays zero, hence the ".000000" expected in the clock call.
                unsigned int ntp = r.unixTime + 2208988800u;
                ans[40] = static_cast<unsigned char>(ntp >> 24);
                ans[41] = static_cast<unsigned char>(ntp >> 16);
                ans[42] = static_cast<unsigned char>(ntp >> 8);
                ans[43] = static_cast<unsigned char>(ntp);
                // Both sockets answer to the requester's address, so an answer from the other one
                // differs only in its source port.
                sendto(r.fromOther ? other_ : sock_, ans, r.len, 0,
                       reinterpret_cast<struct sockaddr *>(&from), len);
            }
        }
    }
    std::vector<Reply> replies_;
    int sock_ = -1, other_ = -1;
    unsigned short port_ = 0;
    // Shared between the test and the server thread, so this flag and the counter are atomic.
    // port_ needs no such care, as it is final before the thread starts.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST_F(NtpTest, AnswersFromElsewhereOrTooShortAreIgnored) {
    const unsigned int good = 1700000000u;
    // All three answers follow a single request, and each carries its own time, so a wrongly
    // accepted one would be recognised by its value. The client has to read past the two bad ones
    // within the same wait.
    ScriptedServer server({{true, 48, 1111111111u}, {false, 47, 1222222222u}, {false, 48, good}});
    IPC_NTP_SetServerPort(server.Port());
    ASSERT_EQ(Set("127.0.0.1", 1, 0), 0);
    ASSERT_TRUE(WaitFor([] { return IPC_NTP_GetLastServerTime(nullptr) != 0; }, 5s));
    EXPECT_EQ(IPC_NTP_GetLastServerTime(nullptr), static_cast<long long>(good));
    // The server time is published just before the clock is set.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto &line : root_.BoardCalls())
                if (line == "settimeofday 1700000000.000000")
                    return true;
            return false;
        },
        2s));
}

TEST_F(NtpTest, OnlyBadAnswersLeaveTheClockAloneAndRetry) {
    ScriptedServer server({{true, 48, 1111111111u}, {false, 10, 1222222222u}});
    IPC_NTP_SetServerPort(server.Port());
    ASSERT_EQ(Set("127.0.0.1", 1, 0), 0);
    // Every attempt fails and is retried a second later.
    ASSERT_TRUE(WaitFor([&] { return server.Requests() >= 4; }, 8s));
    EXPECT_EQ(IPC_NTP_GetLastServerTime(nullptr), 0);
    EXPECT_FALSE(ipctest::FileExists(root_("/var/board/clock")));
    EXPECT_EQ(ZoneLink(), "");
}

TEST_F(NtpTest, DisableEndsTheTaskAndUnchangedIsReported) {
    // An empty script: requests are counted but never answered, so the client keeps retrying until
    // it is disabled.
    ScriptedServer server({});
    IPC_NTP_SetServerPort(server.Port());
    ASSERT_EQ(Set("127.0.0.1", 1, 0), 0);
    EXPECT_EQ(Set("127.0.0.1", 1, 0), 0);  // -2 from the callback: success, nothing stored
    ASSERT_TRUE(WaitFor([&] { return server.Requests() >= 1; }, 3s));
    ASSERT_EQ(Set("127.0.0.1", 0, 0), 0);
    // Read after the disabling call has returned; a datagram sent just before may still be counted
    // by the server thread later.
    int seen = server.Requests();
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(server.Requests(), seen + 1);  // at most the one in flight
}

}  // namespace
