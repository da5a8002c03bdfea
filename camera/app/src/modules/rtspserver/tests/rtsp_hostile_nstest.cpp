// The RTSP server of this process against clients that misbehave, fed from
// a clip on stream 0.
// Multicast sessions sharing one transmission: a session that only set up,
// or that left, never takes the transmission away from the sessions that
// still play it, and no session is used after it is freed (the asan preset
// shows the latter). A receiver in this process joins the stream's group on
// eth0 and counts the RTP packets.
// Slow clients: one that trickles or stops half-way through a request holds
// up nobody else and is closed by its own time-out.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_protocol.h"
#include "mbuffer_feeder.h"
#include "rtsp_client.h"
#include "rtsp_session.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rtsptest::Client;

namespace {

const char kGroup[] = "234.168.0.66";  // the group of stream 0 for the camera address 192.168.0.66
const int kVideoPort = 12340;

// Counts the datagrams sent to the group's video port.
class Receiver {
public:
    Receiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kVideoPort);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ip_mreq m{};
        inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
        inet_pton(AF_INET, "192.168.0.66", &m.imr_interface);
        ok_ = ok_ && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        thread_ = std::thread([this] {
            char buf[2048];
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(fd_, buf, sizeof buf, 0) > 0)
                    ++count_;
            }
        });
    }
    ~Receiver() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool ok() const { return ok_; }
    // Packets keep coming: at least `min` within the time.
    bool Flowing(int min = 20, std::chrono::milliseconds within = 3s) {
        long start = count_;
        return ipctest::WaitFor([&] { return count_ - start >= min; }, within);
    }
    // Nothing arrives for 1.5 s within the time.
    bool Stopped(std::chrono::milliseconds within = 5s) {
        auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            long before = count_;
            std::this_thread::sleep_for(1500ms);
            if (count_ == before)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::thread thread_;
};

// One RTSP client of the multicast stream.
class McastClient {
public:
    McastClient() : c_(554) {}
    bool Describe() {
        c_.Send("DESCRIBE rtsp://127.0.0.1/stream0m RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                "\r\nAccept: application/sdp\r\n\r\n");
        std::string r = c_.Read("a=rtpmap:96 H264/90000\r\n");
        return r.rfind("RTSP/1.0 200 OK\r\n", 0) == 0;
    }
    bool Setup() {
        c_.Send("SETUP rtsp://127.0.0.1/stream0m/trackID=0 RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                "\r\nTransport: RTP/AVP;multicast\r\n\r\n");
        std::string r = c_.Read("\r\n\r\n");
        std::smatch m;
        if (!std::regex_search(r, m, std::regex("Session: (\\d+);")))
            return false;
        id_ = m[1];
        return r.rfind("RTSP/1.0 200 OK\r\n", 0) == 0 && r.find(";multicast;destination=") != std::string::npos;
    }
    bool Request(const std::string &method) {
        c_.Send(method + " rtsp://127.0.0.1/stream0m RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                "\r\nSession: " + id_ + "\r\n\r\n");
        std::string r = c_.Read("\r\n\r\n");
        return r.rfind("RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq_) + "\r\n", 0) == 0;
    }
    bool Play() { return Describe() && Setup() && Request("PLAY"); }
    bool SetupOnly() { return Describe() && Setup(); }
    // The server still serves the session on its connection.
    bool Alive() { return Request("GET_PARAMETER"); }
    bool Teardown() { return Request("TEARDOWN"); }
    Client &conn() { return c_; }

private:
    Client c_;
    int cseq_ = 0;
    std::string id_;
};

class RtspHostileNs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string setup = ipctest::Shell(
            "ip link set eth0 up && ip addr replace 192.168.0.66/24 dev eth0 && "
            "ip route replace 224.0.0.0/4 dev eth0 && echo ok");
        ASSERT_EQ(setup, "ok\n");
        char tmpl[] = "/dev/shm/rtsphostileXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        clipDir_ = tmpl;
        ASSERT_TRUE(
            rtsptest::MakeClip(clipDir_, MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 50, 25, &clip_, 300));
    }
    static void TearDownTestSuite() { ipctest::Shell("rm -rf " + clipDir_); }
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_TRUE(rtsptest::StoreWithoutAudio());
        ASSERT_TRUE(rtsptest::StoreStream(0, 4, 0, 25));
        feeder_ = std::make_unique<rtsptest::Feeder>(0, clip_);
        feeder_->Start();
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
        ASSERT_TRUE(rx_.ok());
    }
    void TearDown() override {
        IPC_PROTOCOL_Deinit();
        feeder_.reset();
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
        IPC_CFG_UnInit();
    }
    static std::string clipDir_;
    static rtsptest::Clip clip_;
    ipctest::TempRoot root_{"/dev/shm"};
    std::unique_ptr<rtsptest::Feeder> feeder_;
    Receiver rx_;
};
std::string RtspHostileNs::clipDir_;
rtsptest::Clip RtspHostileNs::clip_;

// B's TEARDOWN after a SETUP used to take the count to 0 and
// free A while A was still listed.
TEST_F(RtspHostileNs, SetupOnlySessionsLeavingKeepThePlayingOne) {
    McastClient a;
    ASSERT_TRUE(a.Play());
    ASSERT_TRUE(rx_.Flowing());
    {
        McastClient b;
        ASSERT_TRUE(b.SetupOnly());
        EXPECT_TRUE(b.Teardown());
    }
    {
        McastClient b;  // another that only sets up and then drops its connection
        ASSERT_TRUE(b.SetupOnly());
    }
    std::this_thread::sleep_for(2500ms);  // a few passes of the listener over the list
    EXPECT_TRUE(rx_.Flowing()) << "A's transmission goes on";
    EXPECT_TRUE(a.Alive());
    EXPECT_TRUE(a.Teardown());
    EXPECT_TRUE(rx_.Stopped()) << "nobody plays: the transmission ends";
}

TEST_F(RtspHostileNs, SetupOnlySessionThatIdlesOutKeepsThePlayingOne) {
    McastClient a;
    ASSERT_TRUE(a.Play());
    McastClient b;
    ASSERT_TRUE(b.SetupOnly());
    // 30 idle passes of the listener, one a second.
    EXPECT_TRUE(b.conn().WaitClosed(45000)) << "B idled out";
    EXPECT_TRUE(rx_.Flowing());
    EXPECT_TRUE(a.Alive());
    EXPECT_TRUE(a.Teardown());
    EXPECT_TRUE(rx_.Stopped());
}

TEST_F(RtspHostileNs, MasterLeavingFirstKeepsTheTransmissionForTheOthers) {
    auto a = std::make_unique<McastClient>();
    ASSERT_TRUE(a->Play());
    McastClient c;
    ASSERT_TRUE(c.Play());
    McastClient b;
    ASSERT_TRUE(b.SetupOnly());
    ASSERT_TRUE(rx_.Flowing());
    EXPECT_TRUE(a->Teardown()) << "the master's client leaves first";
    a.reset();
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(rx_.Flowing()) << "C still watches";
    EXPECT_TRUE(c.Alive());
    EXPECT_TRUE(b.Teardown());
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(rx_.Flowing()) << "B never joined: its leaving changes nothing";
    EXPECT_TRUE(c.Alive());
    c.conn().Close();  // the last one goes without a TEARDOWN
    EXPECT_TRUE(rx_.Stopped());
    // A new client starts a new transmission.
    McastClient d;
    ASSERT_TRUE(d.Play());
    EXPECT_TRUE(rx_.Flowing());
    EXPECT_TRUE(d.Teardown());
    EXPECT_TRUE(rx_.Stopped());
}

TEST_F(RtspHostileNs, ServerStopWithAnUnlistedMasterFreesEverything) {
    McastClient a;
    ASSERT_TRUE(a.Play());
    McastClient c;
    ASSERT_TRUE(c.Play());
    EXPECT_TRUE(a.Teardown());
    EXPECT_TRUE(rx_.Flowing());
    // TearDown stops the server with C listed and A's session kept for it;
    // the asan build reports a leak or a second free if either is wrong.
}

TEST_F(RtspHostileNs, SlowClientsHoldUpNobodyAndAreClosedByTheirOwnTimeOut) {
    rtsptest::CheckSlowClients("rtsp://127.0.0.1/stream0");
}

TEST_F(RtspHostileNs, ConnectionsWaitingForTheirFirstRequestAreBounded) {
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < RTSP_CONN_THREADS_MAX; ++i) {
        silent.push_back(std::make_unique<Client>(554));
        ASSERT_TRUE(silent.back()->ok());
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    Client over(554);
    over.Send(rtsptest::Options("rtsp://127.0.0.1/stream0", 1));
    EXPECT_TRUE(over.WaitClosed(5000)) << "refused beyond the bound";
    EXPECT_EQ(over.Read("\r\n", 10), "");
    silent.clear();  // their threads see the close and end
    EXPECT_TRUE(ipctest::WaitFor([] {
        Client c(554);
        c.Send(rtsptest::Options("rtsp://127.0.0.1/stream0", 9));
        return c.Read("\r\n\r\n", 1000).find("CSeq: 9") != std::string::npos;
    }, 10s));
}

// ffmpeg plays and closes the session (PAUSE, TEARDOWN) and finds every reply well-formed.
TEST_F(RtspHostileNs, FfmpegPlaysAndClosesWithoutAnError) {
    for (const char *transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        std::string out = ipctest::Shell(std::string("timeout 60 ffmpeg -nostdin -v error -rtsp_transport ") +
                                         transport +
                                         " -i rtsp://127.0.0.1:554/stream0 -t 5 -f null - 2>&1; echo rc=$?");
        EXPECT_EQ(out, "rc=0\n");
    }
}

}  // namespace
