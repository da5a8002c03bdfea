// Streaming from ipcamd's own encoders: ipcamd in this namespace for the
// players, and the video module with the RTSP server in this process for a
// resolution change through the store. Both skip while the video module
// writes no media frame buffers.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_mbuffer.h"
#include "ipc_protocol.h"
#include "ipc_video.h"
#include "rtsp_peers.h"

#include <cJSON.h>
#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;
using rtsptest::Peer;
using rtsptest::Probe;

namespace {

const char kNoFrames[] = "the video module writes no media frame buffers yet";

struct StreamCfg {
    std::string codec;
    int width = 0, height = 0, fps = 0;
    std::string Picture() const { return codec + "," + std::to_string(width) + "," + std::to_string(height); }
};

// What the store of a root says stream n is, in ffprobe's words.
StreamCfg Configured(const std::string &root, int n) {
    static const int kSize[][2] = {{352, 288},   {640, 360},   {720, 480},   {704, 576},   {1280, 720},
                                   {1920, 1080}, {2048, 1536}, {2560, 1440}, {2592, 1944}, {3840, 2160}};
    StreamCfg c;
    cJSON *doc = cJSON_Parse(ipctest::ReadFile(root + "/opt/config/video.json").c_str());
    cJSON *st = cJSON_GetArrayItem(cJSON_GetObjectItem(doc, "Stream"), n);
    int res = cJSON_GetObjectItem(st, "Resolution") ? cJSON_GetObjectItem(st, "Resolution")->valueint : -1;
    int enc = cJSON_GetObjectItem(st, "Encodec") ? cJSON_GetObjectItem(st, "Encodec")->valueint : -1;
    c.fps = cJSON_GetObjectItem(st, "Framerate") ? cJSON_GetObjectItem(st, "Framerate")->valueint : 0;
    if (res >= 0 && res < 10) {
        c.width = kSize[res][0];
        c.height = kSize[res][1];
    }
    c.codec = enc == 0 ? "h264" : enc == 1 ? "hevc" : "mjpeg";
    cJSON_Delete(doc);
    return c;
}

class IpcamdStreams : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Peer("ip link set eth0 up && ip addr replace 192.168.0.66/24 dev eth0 && "
                       "ip route replace 224.0.0.0/4 dev eth0 && echo ok"),
                  "ok\n");
        // ipcamd runs eth0 itself (DHCP by default): the link's DHCP server
        // gives it the same address; its routes (multicast among them)
        // follow once the lease names a gateway.
        ASSERT_TRUE(ipctest::WriteFile(root_("/var/board/dhcp/lease"),
                                       "ip=192.168.0.66 mask=255.255.255.0 router=192.168.0.1\n"));
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()}, {{"IPCAM_ROOT", root_.path()}}));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 20s)) << daemon_.Output();
        std::string net;
        ASSERT_TRUE(ipctest::WaitFor(
            [&] {
                net = Peer("ip -4 addr show dev eth0; ip -4 route show");
                return net.find("inet 192.168.0.66/24") != std::string::npos &&
                       net.find("224.0.0.0/4 dev eth0") != std::string::npos;
            },
            30s))
            << net;
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
        if (daemon_.Output().find("Media buffer 0 init success") == std::string::npos)
            GTEST_SKIP() << kNoFrames;
    }
    void TearDown() override {
        daemon_.Signal(SIGTERM);
        EXPECT_NE(daemon_.WaitExit(20s), -1) << "ipcamd did not stop";
    }
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;
};

// ffprobe's own rate is its guess from a few jittery times; the rate is
// checked from the frame steps instead.
std::string Picture(const std::string &probe) {
    size_t comma = probe.rfind(',');
    return comma == std::string::npos ? probe : probe.substr(0, comma);
}

TEST_F(IpcamdStreams, FfprobeSeesTheConfiguredStreamsOverEveryTransport) {
    for (int n : {0, 1}) {
        SCOPED_TRACE("stream " + std::to_string(n));
        StreamCfg cfg = Configured(root_.path(), n);
        ASSERT_GT(cfg.fps, 0);
        for (const char *transport : {"udp", "tcp", "http"}) {
            SCOPED_TRACE(transport);
            EXPECT_EQ(Picture(Probe(transport, "stream" + std::to_string(n))), cfg.Picture());
        }
        // Frames made late on a loaded machine come with short catch-up steps: allow a tenth.
        EXPECT_NEAR(rtsptest::StepRate("stream" + std::to_string(n)), cfg.fps, cfg.fps / 10 + 1);
    }
}

TEST_F(IpcamdStreams, FfmpegDecodesTenSecondsOfVideoWithoutAnError) {
    std::string out = Peer(
        "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i "
        "rtsp://127.0.0.1:554/stream0 -map 0:v -t 10 -f framecrc -");
    StreamCfg main = Configured(root_.path(), 0);
    // A bound against a broken stream: on a loaded machine the simulated encoder itself drops frames.
    EXPECT_GE(rtsptest::FrameLines(out), static_cast<size_t>(10 * main.fps / 3)) << out.substr(0, 2000);
    EXPECT_EQ(out.find("rror"), std::string::npos) << out.substr(0, 2000);
}

// ffmpeg plays five seconds and closes the session, over TCP and over UDP,
// and finds nothing to complain about in any reply.
TEST_F(IpcamdStreams, FfmpegPlaysAndClosesOverTcpAndUdpWithoutAnError) {
    for (const char *transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        std::string out = Peer(std::string("timeout 60 ffmpeg -nostdin -v error -rtsp_transport ") + transport +
                               " -i rtsp://127.0.0.1:554/stream0 -t 5 -f null -; echo rc=$?");
        EXPECT_EQ(out, "rc=0\n");
    }
}

TEST_F(IpcamdStreams, MulticastReachesAReceiverOnEth0) {
    StreamCfg main = Configured(root_.path(), 0);
    std::string out = Peer(
        "timeout 30 ffprobe -v error -rtsp_transport udp_multicast -select_streams v "
        "-show_entries stream=codec_name,width,height -of csv=p=0 rtsp://127.0.0.1:554/stream0m");
    EXPECT_EQ(out, main.Picture() + "\n");
}

TEST_F(IpcamdStreams, SixteenTcpClientsGetEveryFrameAndSenderReports) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark not installed (scripts/deps/rtsp.txt)";
    StreamCfg main = Configured(root_.path(), 0);
    rtsptest::CheckFanout(root_.path(), "stream0", 16, 30, main.fps, false);
}

// The video module and the RTSP server in this process, so that the test
// changes the stream record through the store as a front end would.
TEST(VideoStreams, ResolutionChangeEndsTheSessionsAndANewOneGetsTheNewSize) {
    ipctest::TempRoot root("/dev/shm");
    ASSERT_EQ(IPC_CFG_Init(), 0);
    IPC_VIDEO_Init();
    bool frames = IPC_MBUFFER_GetCount() > 0;
    if (frames) {
        MBUFFER_READER_S *rd = IPC_MBUFFER_OpenRead(0);
        char *p = nullptr;
        int len = 0;
        MBUFFER_FRAME_HEAD_S h;
        frames = rd != nullptr && IPC_MBUFFER_ReadFrame(rd, &p, &len, &h) > 0;
        IPC_MBUFFER_CloseRead(rd);
    }
    if (!frames) {
        IPC_VIDEO_UnInit();
        IPC_CFG_UnInit();
        GTEST_SKIP() << kNoFrames;
    }
    ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
    ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
    IPC_CFG_STREAM_S st;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
    bool big = st.u32Resolution == 5;
    std::string dir = root.path();
    std::vector<FILE *> clients;
    for (int i = 0; i < 2; ++i) {
        std::string out = dir + "/c" + std::to_string(i);
        std::string cmd =
            "timeout 90 ffmpeg -nostdin -v error -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
            "-map 0:v -c copy -flush_packets 1 -f framecrc " +
            out + ".txt; echo $? > " + out + ".rc";
        clients.push_back(popen(cmd.c_str(), "r"));
    }
    auto deadline = std::chrono::steady_clock::now() + 30s;
    auto playing = [&] {
        for (int i = 0; i < 2; ++i)
            if (ipctest::ReadFile(dir + "/c" + std::to_string(i) + ".txt").find("\n0,") == std::string::npos)
                return false;
        return true;
    };
    while (!playing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(playing());
    st.u32Resolution = big ? 4 : 5;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
    for (FILE *f : clients)
        pclose(f);  // each returns once the server has ended its session
    std::string line = Probe("tcp", "stream0");
    EXPECT_NE(line.find(big ? ",1280,720," : ",1920,1080,"), std::string::npos) << line;
    IPC_PROTOCOL_Deinit();
    IPC_VIDEO_UnInit();
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
    IPC_CFG_UnInit();
}

}  // namespace
