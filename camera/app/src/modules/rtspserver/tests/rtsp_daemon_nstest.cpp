// ipcamd itself in a fresh namespace: the listener on 554, session ends,
// the session limit, and connection churn that must leave nothing behind.
#include "rtsp_client.h"
#include "test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using rtsptest::Client;
using rtsptest::Options;
using rtsptest::Peer;

namespace {

int CountEntries(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

class IpcamdRtsp : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_.path()}}));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 10s)) << daemon_.Output();
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    }
    void TearDown() override {
        daemon_.Signal(SIGTERM);
        EXPECT_NE(daemon_.WaitExit(10s), -1) << "ipcamd did not stop";
        // No password reaches the log.
        EXPECT_EQ(daemon_.Output().find("qelto"), std::string::npos);
    }
    int Fds() { return CountEntries("/proc/" + std::to_string(daemon_.pid()) + "/fd"); }
    int Tasks() { return CountEntries("/proc/" + std::to_string(daemon_.pid()) + "/task"); }
    // Waits for the counts to come back to a level.
    bool SettlesAt(int fds, int tasks, std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            // Other modules open and close descriptors of their own (the SNTP
            // query, program runs), so only a count above the start is a leak.
            if (Fds() <= fds && Tasks() <= tasks)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

TEST_F(IpcamdRtsp, CurlOptionsGetsThePublicLine) {
    std::string out = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(out.find("RTSP/1.0 200 OK\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Server: RTSP-Server/1.0.0\r\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER, "
                 "HEARTBEAT\r\n"),
        std::string::npos)
        << out;
}

TEST_F(IpcamdRtsp, TeardownEndsTheSessionAndKeepsOthers) {
    Client a(554), b(554);
    ASSERT_TRUE(a.ok() && b.ok());
    a.Send(Options("rtsp://127.0.0.1/stream0", 1));
    b.Send(Options("rtsp://127.0.0.1/stream1", 1));
    EXPECT_NE(a.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    EXPECT_NE(b.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    a.Send("TEARDOWN rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    std::string r = a.Read("\r\n\r\n");
    EXPECT_NE(r.find("Connection: Close\r\n"), std::string::npos) << r;
    EXPECT_TRUE(a.WaitClosed(3000));
    b.Send(Options("rtsp://127.0.0.1/stream1", 2));
    EXPECT_NE(b.Read("\r\n\r\n").find("CSeq: 2"), std::string::npos);
}

TEST_F(IpcamdRtsp, SessionsBeyondTheSelectArrayAreRefusedWith503) {
    std::vector<std::unique_ptr<Client>> clients;
    int served = 0, refused = 0;
    for (int i = 0; i < 24; ++i) {
        clients.push_back(std::make_unique<Client>(554));
        ASSERT_TRUE(clients.back()->ok());
        clients.back()->Send(Options("rtsp://127.0.0.1/stream0", i + 1));
        std::string r = clients.back()->Read("\r\n\r\n");
        if (r.find("RTSP/1.0 200 OK") == 0)
            ++served;
        if (r.find("RTSP/1.0 503 Service Unavailable") == 0) {
            ++refused;
            EXPECT_TRUE(clients.back()->WaitClosed(2000));
        }
    }
    EXPECT_EQ(served, 19);
    EXPECT_EQ(refused, 5);
    // The served ones still answer; after one leaves, a newcomer is served.
    clients[3]->Send(Options("rtsp://127.0.0.1/stream0", 100));
    EXPECT_NE(clients[3]->Read("\r\n\r\n").find("CSeq: 100"), std::string::npos);
    clients[0]->Close();
    std::this_thread::sleep_for(300ms);
    Client late(554);
    late.Send(Options("rtsp://127.0.0.1/stream0", 1));
    EXPECT_EQ(late.Read("\r\n\r\n").find("RTSP/1.0 200 OK"), 0u);
}

TEST_F(IpcamdRtsp, ConnectionChurnLeavesNoThreadOrDescriptor) {
    // A first connection settles the lazily opened descriptors.
    {
        Client c(554);
        c.Send(Options("rtsp://127.0.0.1/stream0", 1));
        c.Read("\r\n\r\n");
    }
    std::this_thread::sleep_for(300ms);
    int fds = Fds(), tasks = Tasks();
    ASSERT_GT(fds, 0);
    for (int round = 0; round < 500 / 16 + 1; ++round) {
        std::vector<std::unique_ptr<Client>> batch;
        for (int i = 0; i < 16 && round * 16 + i < 500; ++i) {
            batch.push_back(std::make_unique<Client>(554));
            switch (i % 4) {
                case 0:
                    batch.back()->Send(Options("rtsp://127.0.0.1/stream0", i));
                    break;
                case 1:
                    batch.back()->Send("OPTIONS rtsp://127.0.0.1/stream0 RTSP/1.0\r\nCSeq:");
                    break;  // cut off
                case 2:
                    break;  // silent
                default:
                    batch.back()->Send("GET /stream0 HTTP/1.0\r\nx-sessioncookie: c" + std::to_string(i) +
                                       "\r\n\r\n");
            }
        }
        if (round % 2 == 0)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(SettlesAt(fds, tasks, 10s))
        << "fds " << Fds() << " (was " << fds << "), tasks " << Tasks() << " (was " << tasks << ")";
    std::string out = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(out.find("RTSP/1.0 200 OK"), std::string::npos) << out;
}

TEST_F(IpcamdRtsp, SessionThatNeverPlaysIsClosedAfterThirtyIdlePasses) {
    Client c(554);
    c.Send(Options("rtsp://127.0.0.1/stream0", 1));
    EXPECT_NE(c.Read("\r\n\r\n").find("200 OK"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    // 30 passes of 1 s with nothing readable; generous bound for a loaded machine.
    EXPECT_TRUE(c.WaitClosed(45000));
    auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 28);
    EXPECT_NE(daemon_.Output().find("already stop"), std::string::npos);
}

}  // namespace
