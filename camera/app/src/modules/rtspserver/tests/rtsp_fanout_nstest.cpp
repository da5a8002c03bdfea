// Sixteen interleaved clients at once for 30 s each, fed from a clip in this
// process: every frame written in that time reaches every client, and the
// loopback capture shows a sender report about every 5 s per session.
#include "ipc_cfg.h"
#include "ipc_cfg_video.h"
#include "ipc_protocol.h"
#include "mbuffer_feeder.h"
#include "rtsp_peers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(RtspFanout, SixteenTcpClientsGetEveryFrameAndSenderReports) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark not installed (scripts/deps/rtsp.txt)";
    ipctest::TempRoot root("/dev/shm");
    rtsptest::Clip clip;
    // A light stream keeps the live capture from falling behind on a loaded machine.
    ASSERT_TRUE(
        rtsptest::MakeClip(root.path(), MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 100, 25, &clip, 300));
    ASSERT_EQ(IPC_CFG_Init(), 0);
    ASSERT_TRUE(rtsptest::StoreWithoutAudio());
    ASSERT_TRUE(rtsptest::StoreStream(0, 4, 0, 25));
    {
        rtsptest::Feeder feeder(0, clip);
        feeder.Start();
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
        long before = feeder.Written();
        rtsptest::CheckFanout(root.path(), "stream0", 16, 30, 25, true);
        EXPECT_GE(feeder.Written() - before, 30 * 25) << "the clients' frames were all written meanwhile";
        IPC_PROTOCOL_Deinit();
    }
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
    IPC_CFG_UnInit();
}

}  // namespace
