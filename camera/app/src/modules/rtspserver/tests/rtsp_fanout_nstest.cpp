// Sixteen interleaved clients at once for 30 s each: every frame written in
// that time reaches every client, and the loopback capture shows a sender
// report about every 5 s per session.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_protocol.h"
#include "mbuffer_feeder.h"
#include "rtsp_client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using rtsptest::Clip;
using rtsptest::Feeder;

namespace {

int Accept(int, const void *) {
    return 0;
}

// Presentation times of the video frames of a framecrc listing (the
// parameter sets of a key frame come as packets of their own, same time).
std::vector<long long> Pts(const std::string &text) {
    std::vector<long long> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0,", 0) != 0)
            continue;
        long long dts = 0, pts = 0;
        if (sscanf(line.c_str(), "0, %lld, %lld", &dts, &pts) == 2 && (out.empty() || out.back() != pts))
            out.push_back(pts);
    }
    return out;
}

TEST(RtspFanout, SixteenTcpClientsGetEveryFrameAndSenderReports) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark not installed (scripts/deps/rtsp.txt)";
    ipctest::TempRoot root("/dev/shm");
    std::string dir = root.path();
    Clip clip;
    ASSERT_TRUE(rtsptest::MakeClip(dir, MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 100, 25, &clip));
    ASSERT_EQ(IPC_CFG_Init(), 0);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, Accept);
    IPC_CFG_AUDIO_S a;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a), 0);
    a.u32WorkMode = 0;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_AUDIO, 0, &a), 0);
    IPC_CFG_STREAM_S st;
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
    st.u32Resolution = 4;
    st.u32Encodec = 0;
    st.u32Framerate = 25;
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &st), 0);
    {
        Feeder feeder(0, clip);
        feeder.Start();
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));

        // Sender reports inside the interleaved RTSP connections, by client port.
        std::string cap =
            "timeout 90 tshark -l -n -i lo -f 'tcp port 554' -Y 'rtcp.pt == 200' -T fields "
            "-e frame.time_epoch -e tcp.dstport > " +
            dir + "/sr.txt 2>" + dir + "/tshark.err & echo $!";
        std::string pid = rtsptest::Peer(cap);
        // tshark says "Capturing on" once it listens.
        auto until = std::chrono::steady_clock::now() + 30s;
        while (ipctest::ReadFile(dir + "/tshark.err").find("Capturing on") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(ipctest::ReadFile(dir + "/tshark.err").find("Capturing on"), std::string::npos)
            << ipctest::ReadFile(dir + "/tshark.err");

        const int kClients = 16;
        std::vector<FILE *> clients;
        for (int i = 0; i < kClients; ++i) {
            std::string cmd =
                "timeout 90 ffmpeg -nostdin -v error -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
                "-t 30 -c copy -f framecrc " +
                dir + "/c" + std::to_string(i) + ".txt 2>" + dir + "/c" + std::to_string(i) + ".err";
            clients.push_back(popen(cmd.c_str(), "r"));
        }
        for (FILE *f : clients)
            EXPECT_EQ(pclose(f), 0);
        std::this_thread::sleep_for(1s);
        rtsptest::Peer("kill -INT " + pid);
        std::this_thread::sleep_for(1s);
        IPC_PROTOCOL_Deinit();

        for (int i = 0; i < kClients; ++i) {
            SCOPED_TRACE("client " + std::to_string(i));
            EXPECT_EQ(ipctest::ReadFile(dir + "/c" + std::to_string(i) + ".err"), "");
            std::vector<long long> pts = Pts(ipctest::ReadFile(dir + "/c" + std::to_string(i) + ".txt"));
            ASSERT_GE(pts.size(), 30u * 25 - 2);
            // One frame per 40 ms of the encoder's clock and none missing.
            for (size_t k = 1; k < pts.size(); ++k)
                ASSERT_EQ(pts[k] - pts[k - 1], 3600) << "after packet " << k;
        }
        EXPECT_GE(feeder.Written(), 30 * 25);

        std::map<std::string, std::vector<double>> reports;
        std::istringstream in(ipctest::ReadFile(dir + "/sr.txt"));
        double t;
        std::string port;
        while (in >> t >> port)
            reports[port].push_back(t);
        EXPECT_EQ(reports.size(), static_cast<size_t>(kClients)) << ipctest::ReadFile(dir + "/sr.txt");
        for (const auto &r : reports) {
            SCOPED_TRACE("client port " + r.first);
            EXPECT_GE(r.second.size(), 5u);
            for (size_t k = 1; k < r.second.size(); ++k) {
                double gap = r.second[k] - r.second[k - 1];
                EXPECT_GT(gap, 4.0);   // whole seconds of the wall clock: 5 s less a fraction
                EXPECT_LT(gap, 15.0);  // frames come every 40 ms; a bound against a stalled sender
            }
        }
    }
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
    IPC_CFG_UnInit();
}

}  // namespace
