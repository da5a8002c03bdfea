// Twenty video starts and stops in one process: every thread ends, every
// buffer goes (run it under the asan preset for the memory side).
#include <gtest/gtest.h>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_mbuffer.h"
#include "ipc_video.h"
#include "test_support.h"
#include "video_test_util.h"
#include "vxi_sim.h"

using namespace std::chrono_literals;

namespace {

// Starts and stops the whole video module twenty times against one open configuration store, and
// after each stop compares thread and buffer counts with those from before the first start. Names
// only serves the failure message, to show which thread stayed.
std::string Names() {
    std::string s;
    for (const std::string &n : videotest::ThreadNames())
        s += n + " ";
    return s;
}

TEST(VideoCycle, TwentyStartsAndStopsLeaveNoThreadOrBuffer) {
    ipctest::TempRoot root{"/dev/shm"};
    VXI_SIM_Reset();
    cfgtest::ClearCallbacks();
    ASSERT_EQ(IPC_CFG_Init(), 0);
    // Taken after IPC_CFG_Init, so threads of the store, if it has some, belong to the baseline.
    const int threads = videotest::ThreadCount();
    const std::string before = Names();
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        ASSERT_EQ(IPC_VIDEO_Init(), 0);
        ASSERT_EQ(IPC_MBUFFER_GetCount(), 2);
        for (int buf : {0, 1}) {
            bool key = false;
            EXPECT_TRUE(videodump::Follow(
                buf,
                [&](const videodump::Frame &f) {
                    // Returning false ends Follow at the first frame, so key describes exactly
                    // that frame; if none arrives, it stays false.
                    key = f.head.u8FrameKind == 0;
                    return false;
                },
                60s));
            EXPECT_TRUE(key) << "Stream" << buf << " starts with a key frame";
        }
        ASSERT_EQ(IPC_VIDEO_UnInit(), 0);
        EXPECT_EQ(IPC_MBUFFER_GetCount(), 0);
        ASSERT_EQ(videotest::ThreadCount(), threads) << "before: " << before << "\nnow: " << Names();
    }
    IPC_CFG_UnInit();
}

}  // namespace
