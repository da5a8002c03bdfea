// Live streaming end to end in this process: the store, the protocol
// start-up and media frame buffers fed from ffmpeg-made clips, with ffprobe
// and ffmpeg as the clients (UDP, TCP, HTTP tunnel, multicast), and a
// resolution change through the store.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_protocol.h"
#include "mbuffer_feeder.h"
#include "rtsp_peers.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <regex>
#include <stdlib.h>
#include <string>

using namespace std::chrono_literals;
using rtsptest::Clip;
using rtsptest::Feeder;
using rtsptest::Peer;
using rtsptest::Probe;

namespace {

std::string g_clipDir;
Clip g_main720, g_main1080, g_sub;
Feeder *g_mainFeeder = nullptr;

// The encoder's side of a stream change: the new size reaches the buffer.
int StreamRefresh(int chn, const void *p) {
    const auto *st = static_cast<const IPC_CFG_STREAM_S *>(p);
    if (chn == 0 && g_mainFeeder != nullptr)
        g_mainFeeder->Use(st->u32Resolution == 5 ? g_main1080 : g_main720);
    return 0;
}

class RtspStreamNs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/dev/shm/rtspclipXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_clipDir = tmpl;
        ASSERT_TRUE(
            rtsptest::MakeClip(g_clipDir, MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 100, 25, &g_main720));
        ASSERT_TRUE(
            rtsptest::MakeClip(g_clipDir, MBUFFER_VIDEO_CODEC_H264, 1920, 1080, 25, 50, 25, &g_main1080));
        ASSERT_TRUE(rtsptest::MakeClip(g_clipDir, MBUFFER_VIDEO_CODEC_H265, 640, 360, 25, 100, 25, &g_sub));
    }
    static void TearDownTestSuite() { system(("rm -rf " + g_clipDir).c_str()); }

    void SetUp() override {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        ASSERT_TRUE(rtsptest::StoreWithoutAudio());
        SetStream(0, 4, 0);
        SetStream(1, 1, 1);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, StreamRefresh);
        main_ = std::make_unique<Feeder>(0, g_main720);
        sub_ = std::make_unique<Feeder>(1, g_sub);
        g_mainFeeder = main_.get();
        main_->Start();
        sub_->Start();
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    }
    void TearDown() override {
        IPC_PROTOCOL_Deinit();
        g_mainFeeder = nullptr;
        main_.reset();
        sub_.reset();
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, nullptr);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
        IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
        IPC_CFG_UnInit();
    }
    static void SetStream(int stream, unsigned res, unsigned codec) {
        ASSERT_TRUE(rtsptest::StoreStream(stream, res, codec, 25));
    }
    ipctest::TempRoot root_{"/dev/shm"};
    std::unique_ptr<Feeder> main_, sub_;
};

TEST_F(RtspStreamNs, FfprobeSeesTheConfiguredStreamOverEveryTransport) {
    for (const char *transport : {"udp", "tcp", "http"}) {
        SCOPED_TRACE(transport);
        EXPECT_EQ(Probe(transport, "stream0"), "h264,1280,720,25/1\n");
        EXPECT_EQ(Probe(transport, "stream1"), "hevc,640,360,25/1\n");
    }
}

TEST_F(RtspStreamNs, FfmpegDecodesTenSecondsWithoutAnError) {
    std::string out = Peer(
        "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i "
        "rtsp://127.0.0.1:554/stream0 -t 10 -f framecrc -");
    EXPECT_GE(rtsptest::FrameLines(out), 240u) << out.substr(0, 2000);
    EXPECT_EQ(out.find("rror"), std::string::npos) << out.substr(0, 2000);
    EXPECT_NE(out.find("#dimensions 0: 1280x720"), std::string::npos);
}

TEST_F(RtspStreamNs, MulticastReachesAReceiverOnEth0) {
    std::string setup = Peer(
        "ip link set eth0 up && ip addr replace 192.168.0.66/24 dev eth0 && "
        "ip route replace 224.0.0.0/4 dev eth0 && echo ok");
    ASSERT_EQ(setup, "ok\n");
    ipctest::StdoutCapture log;
    // Two receivers of one group: one transmission. A receiver that joins the group between two
    // key frames sees slices before any parameter set, which the decoder reports; only what it
    // makes of the stream counts here.
    std::string cmd =
        "{ timeout 30 ffprobe -v error -rtsp_transport udp_multicast -select_streams v "
        "-show_entries stream=codec_name,width,height -of csv=p=0 rtsp://127.0.0.1:554/stream0m "
        "2>/dev/null; }";
    std::string second;
    std::thread other([&] { second = Peer(cmd); });
    std::string first = Peer(cmd);
    other.join();
    std::string text = log.Take();
    EXPECT_EQ(first, "h264,1280,720\n");
    EXPECT_EQ(second, "h264,1280,720\n");
    rtsptest::Client c(554);
    c.Send("DESCRIBE rtsp://127.0.0.1/stream0m RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    std::string sdp = c.Read("a=rtpmap:96 H264/90000\r\n");
    EXPECT_NE(sdp.find("c=IN IP4 234.168.0.66\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("m=video 12340 RTP/AVP 96\r\n"), std::string::npos) << sdp;
    EXPECT_NE(text.find("Multicast process stream(0)"), std::string::npos);
    EXPECT_NE(text.find("Multicast already create transmit refcnt:2"), std::string::npos);
}

TEST_F(RtspStreamNs, ResolutionChangeEndsTheSessionAndANewOneGetsTheNewSize) {
    std::string dir = root_.path();
    // A client that plays until the server ends its session.
    std::string cmd =
        "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
        "-c copy -flush_packets 1 -f framecrc " +
        dir + "/first.txt; echo $? > " + dir + "/first.rc";
    FILE *client = popen(cmd.c_str(), "r");
    ASSERT_NE(client, nullptr);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ipctest::ReadFile(dir + "/first.txt").find("\n0,") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(ipctest::ReadFile(dir + "/first.txt").find("\n0,"), std::string::npos) << "the client plays";
    // An unchanged record keeps the session.
    SetStream(0, 4, 0);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ipctest::ReadFile(dir + "/first.rc"), "");
    ipctest::StdoutCapture log;
    SetStream(0, 5, 0);
    pclose(client);  // returns once the server has ended the session
    EXPECT_NE(log.Take().find("video codec or resolution change, live exit"), std::string::npos);
    EXPECT_NE(ipctest::ReadFile(dir + "/first.rc"), "") << "ffmpeg ended";
    EXPECT_EQ(Probe("tcp", "stream0"), "h264,1920,1080,25/1\n") << "a new session at once";
}

}  // namespace

namespace {

TEST_F(RtspStreamNs, TunnelledStreamOutlivesTheIdleCountdown) {
    // The GET leg of a tunnel carries the media but receives nothing; it must
    // not be closed as idle while its POST leg plays.
    std::string out = Peer(
        "timeout 90 ffmpeg -nostdin -v error -rtsp_transport http -i "
        "rtsp://127.0.0.1:554/stream0 -t 40 -c copy -f framecrc -");
    EXPECT_GE(rtsptest::FramePts(out).size(), 40u * 25 - 2)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_EQ(out.find("rror"), std::string::npos);
}

}  // namespace
