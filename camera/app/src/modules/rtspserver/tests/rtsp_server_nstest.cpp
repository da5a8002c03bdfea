// The protocol start-up and the RTSP server in this process, on port 554 of
// a fresh namespace, against curl, ffprobe and a tunnelling client.
#include "ipc_base64.h"
#include "ipc_cfg.h"
#include "ipc_protocol.h"
#include "rtsp_client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

using namespace std::chrono_literals;
using rtsptest::Client;
using rtsptest::Peer;

namespace {

class RtspServerNs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    }
    void TearDown() override {
        IPC_PROTOCOL_Deinit();
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
        IPC_CFG_UnInit();
    }
    IPC_CFG_PROTOCOL_S Protocol() {
        IPC_CFG_PROTOCOL_S p;
        EXPECT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p), 0);
        return p;
    }
    int SetProtocol(IPC_CFG_PROTOCOL_S p) {
        return IPC_CFG_SetParam(0, IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, &p);
    }
    void SetAuth(int mode) {
        IPC_CFG_PROTOCOL_S p = Protocol();
        p.u16RtspAuth = static_cast<unsigned short>(mode);
        ASSERT_EQ(SetProtocol(p), 0);
    }
    ipctest::TempRoot root_{"/dev/shm"};
};

TEST_F(RtspServerNs, PortChangeThroughTheStoreMovesTheListener) {
    IPC_CFG_PROTOCOL_S p = Protocol();
    EXPECT_EQ(SetProtocol(p), 0) << "an unchanged record is a success";
    EXPECT_TRUE(ipctest::WaitForTcpPort(554, 1s));
    p.u16RtspAuth = 1;
    {
        ipctest::StdoutCapture log;
        ASSERT_EQ(SetProtocol(p), 0);
        std::string text = log.Take();
        EXPECT_EQ(text.find("Stop rtsp server success"), std::string::npos) << "only the mode changed";
        EXPECT_NE(text.find("onvif refresh, auth"), std::string::npos);
    }
    p.u16RtspAuth = 0;
    p.u16RtspPort = 8554;
    p.u16OnvifPort = 8006;
    ipctest::StdoutCapture log;
    ASSERT_EQ(SetProtocol(p), 0);
    std::string text = log.Take();
    size_t rtsp = text.find("Start rtsp server success"),
           onvif = text.find("Start onvif server success");
    ASSERT_NE(rtsp, std::string::npos) << text;
    ASSERT_NE(onvif, std::string::npos) << text;
    EXPECT_LT(rtsp, onvif) << "RTSP restarts before ONVIF";
    ASSERT_TRUE(ipctest::WaitForTcpPort(8554, 5s));
    EXPECT_FALSE(ipctest::WaitForTcpPort(554, 300ms));
    std::string out = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:8554/stream0");
    EXPECT_NE(out.find("RTSP/1.0 200 OK"), std::string::npos) << out;
    EXPECT_EQ(Protocol().u16RtspPort, 8554);
}

TEST_F(RtspServerNs, DigestWithCurlAndFfprobe) {
    SetAuth(2);
    std::string none = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_TRUE(
        std::regex_search(none, std::regex("RTSP/1.0 401 Unauthorized\r\n(.*\r\n)*"
                                           "WWW-Authenticate: Digest realm=\"@\", nonce=\"\\d{15}\"\r\n")))
        << none;
    std::string good =
        Peer("curl -s -i -m 5 --digest -u admin:qelto -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(good.find("RTSP/1.0 200 OK"), std::string::npos) << good;
    EXPECT_NE(good.find("Public: OPTIONS, DESCRIBE"), std::string::npos) << good;
    std::string bad = Peer("curl -s -i -m 5 --digest -u admin:nope -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_EQ(bad.find("200 OK"), std::string::npos) << bad;
    EXPECT_NE(bad.find("401 Unauthorized"), std::string::npos) << bad;

    // ffprobe passes the challenge and gets the description (no encoder feeds it here).
    std::string probe = Peer("timeout 10 ffprobe -v debug rtsp://admin:qelto@127.0.0.1:554/stream0");
    EXPECT_NE(probe.find("m=video 0 RTP/AVP 96"), std::string::npos) << probe;
    std::string wrong = Peer("timeout 10 ffprobe -v debug rtsp://admin:nope@127.0.0.1:554/stream0");
    EXPECT_NE(wrong.find("401 Unauthorized"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("m=video"), std::string::npos) << wrong;
}

TEST_F(RtspServerNs, BasicWithCurlAndFfprobe) {
    SetAuth(1);
    std::string none = Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(none.find("RTSP/1.0 401 Unauthorized\r\n"), std::string::npos) << none;
    EXPECT_NE(none.find("WWW-Authenticate: Basic realm=\"@\"\r\n\r\n"), std::string::npos) << none;
    std::string good = Peer("curl -s -i -m 5 --basic -u admin:qelto -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(good.find("RTSP/1.0 200 OK"), std::string::npos) << good;
    std::string bad = Peer("curl -s -i -m 5 --basic -u admin:nope -X OPTIONS rtsp://127.0.0.1:554/stream0");
    EXPECT_NE(bad.find("401 Unauthorized"), std::string::npos) << bad;
    EXPECT_EQ(bad.find("200 OK"), std::string::npos) << bad;
    std::string probe = Peer("timeout 10 ffprobe -v debug rtsp://admin:qelto@127.0.0.1:554/stream1");
    EXPECT_NE(probe.find("m=video 0 RTP/AVP 96"), std::string::npos) << probe;
    // Changing only the mode restarts nothing: the listener stayed up throughout.
    SetAuth(0);
    EXPECT_NE(Peer("curl -s -i -m 5 -X OPTIONS rtsp://127.0.0.1:554/stream0").find("200 OK"),
              std::string::npos);
}

std::string B64(const std::string &s) {
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    Base64_Encode(&out[0], reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()));
    out.resize(out.size() - 1);
    return out;
}

TEST_F(RtspServerNs, HttpTunnelCarriesBase64RequestsOnThePost) {
    SetAuth(1);
    ipctest::StdoutCapture log;
    const std::string auth = "Authorization: Basic " + B64("admin:qelto") + "\r\n";
    Client get(554);
    ASSERT_TRUE(get.ok());
    get.Send(
        "GET /stream1 HTTP/1.0\r\nx-sessioncookie: Zk9vQmFy42\r\nAccept: application/x-rtsp-tunnelled\r\n"
        "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
    std::string head = get.Read("\r\n\r\n");
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n");

    Client post(554);
    ASSERT_TRUE(post.ok());
    // Header and first message in one write, as players send them.
    post.Send(
        "POST /stream1 HTTP/1.0\r\nx-sessioncookie: Zk9vQmFy42\r\nContent-Type: "
        "application/x-rtsp-tunnelled\r\n"
        "Pragma: no-cache\r\nContent-Length: 32767\r\nExpires: Sun, 9 Jan 1972 00:00:00 GMT\r\n\r\n" +
        B64("OPTIONS rtsp://127.0.0.1/stream1 RTSP/1.0\r\nCSeq: 1\r\n" + auth + "\r\n"));
    std::string r1 = get.Read("\r\n\r\n");
    EXPECT_EQ(r1.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << r1;
    EXPECT_NE(r1.find("Public: OPTIONS"), std::string::npos) << r1;
    // A later message on the POST leg, also answered on the GET leg.
    std::this_thread::sleep_for(50ms);
    post.Send(B64("GET_PARAMETER rtsp://127.0.0.1/stream1 RTSP/1.0\r\nCSeq: 2\r\n" + auth + "\r\n"));
    std::string r2 = get.Read("\r\n\r\n");
    EXPECT_EQ(r2.rfind("RTSP/1.0 200 OK\r\nCSeq: 2\r\n", 0), 0u) << r2;
    EXPECT_NE(r2.find(";timeout=60\r\n"), std::string::npos) << r2;
    // Text that is not Base64 is dropped; the tunnel stays usable.
    post.Send("!!!!");
    std::this_thread::sleep_for(50ms);
    post.Send(B64(rtsptest::Options("rtsp://127.0.0.1/stream1", 3)));
    std::string r3 = get.Read("\r\n\r\n");
    EXPECT_EQ(r3.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n", 0), 0u) << r3;
    // Neither the tunnelled credentials nor their decoded form reach the log.
    std::this_thread::sleep_for(100ms);
    std::string text = log.Take();
    EXPECT_NE(text.find("base64 decode msg"), std::string::npos);
    EXPECT_EQ(text.find("qelto"), std::string::npos);
    EXPECT_EQ(text.find(B64("admin:qelto")), std::string::npos);
}

}  // namespace
