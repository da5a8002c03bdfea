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

int Accept(int, const void *) {
    return 0;
}

TEST(RtspFanout, SixteenTcpClientsGetEveryFrameAndSenderReports) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark not installed (scripts/deps/rtsp.txt)";
    ipctest::TempRoot root("/dev/shm");
    rtsptest::Clip clip;
    ASSERT_TRUE(rtsptest::MakeClip(root.path(), MBUFFER_VIDEO_CODEC_H264, 1280, 720, 25, 100, 25, &clip));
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
        rtsptest::Feeder feeder(0, clip);
        feeder.Start();
        ASSERT_EQ(IPC_PROTOCOL_Init(), 0);
        ASSERT_TRUE(ipctest::WaitForTcpPort(554, 5s));
        long before = feeder.Written();
        rtsptest::CheckFanout(root.path(), "stream0", 16, 30, 25);
        EXPECT_GE(feeder.Written() - before, 30 * 25) << "the clients' frames were all written meanwhile";
        IPC_PROTOCOL_Deinit();
    }
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_AUDIO, 0, nullptr);
    IPC_CFG_RegisterRefreshCallback(IPC_CFG_PARAM_NETWORK, IPC_CFG_NETWORK_PROTOCOL, nullptr);
    IPC_CFG_UnInit();
}

}  // namespace
