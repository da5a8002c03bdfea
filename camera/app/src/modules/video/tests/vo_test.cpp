// Local display and its picture-in-picture composer on the simulated media
// library: the order of the display calls, what the display shows (its PNG
// read back by ffmpeg) and the composer's threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "ipc_video.h"
#include "ipc_video_vo.h"
#include "video_fixture.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

// The composer runs as three threads, found by exact name; renaming one in the program makes the
// counts here fall short.
const char *const kPipThreads[] = {"VO_PInP", "VO_PInP_Get0", "VO_PInP_Get1"};

// Counts every match, not just whether a name is present, so a thread left over from an earlier
// start pushes the total above three.
int PipThreads() {
    std::vector<std::string> names = videotest::ThreadNames();
    int n = 0;
    for (const char *t : kPipThreads)
        n += static_cast<int>(std::count(names.begin(), names.end(), t));
    return n;
}

class Vo : public videotest::VideoPipeline {
protected:
    void SetUp() override {
        VideoPipeline::SetUp();
        cap.u8VoutEnable = 1;
        // The panel's power line.
        ipctest::MakeDirs(root("/sys/class/gpio/gpio507"));
        for (const char *f : {"/sys/class/gpio/export", "/sys/class/gpio/unexport",
                              "/sys/class/gpio/gpio507/value", "/sys/class/gpio/gpio507/direction"})
            ASSERT_TRUE(ipctest::WriteFile(root(f), ""));
    }
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            // Runs after each test, including those that stopped the display themselves or never
            // got it started, so a repeated stop has to be harmless.
            IPC_VO_UnInit();
        }
        VideoPipeline::TearDown();
    }
    // A pipeline that does not come up gives -2, which keeps it apart from the -1 of a failed
    // display start that one test expects. The log is emptied in between, so call counts begin
    // with IPC_VO_Init.
    int Start() {
        if (!BringUp())
            return -2;
        VXI_SIM_ResetCalls();
        ipctest::StdoutCapture quiet;
        return IPC_VO_Init(&cap, &video);
    }
    // The display's picture as RGB, once it shows one.
    std::vector<unsigned char> Shown(unsigned *w, unsigned *h) {
        std::vector<unsigned char> px = videotest::DisplayRgb(root("/vo.png"), w, h);
        EXPECT_FALSE(px.empty()) << "the display never showed a picture";
        return px;
    }
    // The next picture composed after this call.
    std::vector<unsigned char> ShownAfterNextFrames(unsigned *w, unsigned *h) {
        // A picture already being composed at the time of the call may still show the old state,
        // so three more frames are awaited. The wait ends after 600 rounds of 50 ms, about 30
        // seconds, and then takes whatever is shown. It suits the composed display only, which
        // sends its frames itself.
        uint32_t sent = VXI_SIM_CallCount("VXI_VO_SendFrame");
        for (int i = 0; i < 600 && VXI_SIM_CallCount("VXI_VO_SendFrame") < sent + 3; i++)
            std::this_thread::sleep_for(50ms);
        return Shown(w, h);
    }
};

TEST_F(Vo, BoundDisplayStartsAndStopsInOrder) {
    ASSERT_EQ(Start(), 0);
    // The bind line reads source, then target: module 8, group 0, channel 3 feeds module 9, device
    // 0, channel 0. It comes last, so frames flow only into an enabled channel.
    EXPECT_EQ(
        videotest::MissingInOrder({"VXI_VO_SetPubAttr 0", "VXI_VO_Enable 0", "VXI_VO_SetVideoLayerAttr 0",
                                   "VXI_VO_EnableVideoLayer 0", "VXI_VO_SetChnAttr 0", "VXI_VO_EnableChn 0",
                                   "VXI_SYS_Bind 8 0 3 9 0 0"}),
        "");
    EXPECT_EQ(ipctest::ReadFile(root("/sys/class/gpio/gpio507/value")), "1") << "panel powered";
    EXPECT_EQ(PipThreads(), 0);

    unsigned w, h;
    std::vector<unsigned char> px = Shown(&w, &h);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 360u);

    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        IPC_VO_UnInit();
    }
    // The source is unbound before the channel, layer and device are switched off, so no frames
    // arrive at a display that is going down.
    EXPECT_EQ(videotest::MissingInOrder({"VXI_SYS_UnBind 8 0 3 9 0 0", "VXI_VO_DisableChn 0",
                                         "VXI_VO_DisableVideoLayer 0", "VXI_VO_Disable 0"}),
              "");
    for (const std::string &c : videotest::Calls()) {
        if (c.rfind("VXI_VO", 0) == 0) {
            EXPECT_NE(c.find("-> 0"), std::string::npos) << c;
        }
    }
    EXPECT_EQ(ipctest::ReadFile(root("/sys/class/gpio/gpio507/value")), "0") << "panel off";
    EXPECT_EQ(ipctest::ReadFile(root("/sys/class/gpio/unexport")), "507");
    EXPECT_NE(VXI_SIM_VoSnapshot(root("/after.png").c_str()), 0) << "nothing shown after the stop";
}

TEST_F(Vo, ChannelRestartRebindsTheGroup) {
    ASSERT_EQ(Start(), 0);
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_VO_StartChn(), 0) << "already started";
    // The log still holds the start from Start(), so a count of 1 means the second request did
    // nothing. In the same way the two binds at the end are the first start and the restart.
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VO_EnableChn"), 1u);
    EXPECT_EQ(IPC_VO_StopChn(), 0);
    EXPECT_EQ(IPC_VO_StopChn(), 0) << "already stopped";
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VO_DisableChn"), 1u);
    EXPECT_EQ(IPC_VO_StartChn(), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_Bind"), 2u);
}

TEST_F(Vo, FailedLayerLeavesTheDeviceDisabled) {
    // The -1 keeps the call failing until the faults are cleared, so the later start can succeed
    // only after VXI_SIM_ClearFaults. No stop is called in between: the failed start must have
    // cleaned up after itself.
    VXI_SIM_SetFault("VXI_VO_EnableVideoLayer", 0x1234, 0, -1);
    ASSERT_EQ(Start(), -1);
    EXPECT_EQ(videotest::MissingInOrder({"VXI_VO_Enable 0", "VXI_VO_EnableVideoLayer", "VXI_VO_Disable 0"}),
              "");
    EXPECT_EQ(ipctest::ReadFile(root("/sys/class/gpio/gpio507/value")), "0") << "panel off again";
    VXI_SIM_ClearFaults();
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_VO_Init(&cap, &video), 0) << "a later start works";
}

TEST_F(Vo, WithoutDisplayNothingStarts) {
    cap.u8VoutEnable = 0;
    // A disabled display counts as success for the start, but changing its settings is refused
    // below.
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VO_SetPubAttr"), 0u);
    ipctest::StdoutCapture quiet;
    EXPECT_EQ(IPC_VO_SetCfg(&video.stVout), -1) << "vo not enable";
}

// Two sensors, sensor 1 blackened at its display channel by a cover: the
// composed display shows it as the inset at the top-left.
class VoPip : public Vo {
protected:
    void SetUp() override {
        Vo::SetUp();
        videotest::TwoSensors(cap, video);
        // Set again although the base fixture did so, because TwoSensors is handed cap in between
        // and may write to it.
        cap.u8VoutEnable = 1;
        cap.u8VoutPicInPic = 1;
    }
    // Covers the full 640 by 360 of channel 3, the one that feeds the display. The region number
    // is fixed at 100, so this is for one use per test. It is called with the display already
    // running, so earlier frames show the sensor uncovered and the test has to wait for later
    // ones.
    static void Blacken(int grp) {
        VXI_RGN_ATTR_S a{};
        a.enType = VXI_RGN_COVER;
        ASSERT_EQ(VXI_RGN_Create(100, &a), 0);
        VXI_CHN_S chn{VXI_ID_PPU, grp, 3};
        VXI_RGN_CHN_ATTR_S d{};
        d.bShow = 1;
        d.enType = VXI_RGN_COVER;
        d.unAttr.stCover = {0, 0, 0, 640, 360};
        ASSERT_EQ(VXI_RGN_AttachToChn(100, &chn, &d), 0);
    }
    // Black pixels (of those tested) in a rectangle.
    static std::pair<int, int> BlackIn(const std::vector<unsigned char> &px, unsigned w, int x0, int y0,
                                       int x1, int y1) {
        // Every sixth pixel is tested in both directions, with the right and bottom limits
        // excluded. The rectangle 4, 4 to 316, 176 gives 52 columns and 29 rows, 1508 samples. A
        // pixel counts as black when all three colours are below 40, which leaves room for small
        // conversion errors.
        int black = 0, n = 0;
        for (int y = y0; y < y1; y += 6)
            for (int x = x0; x < x1; x += 6) {
                const unsigned char *p = &px[(size_t(y) * w + x) * 3];
                black += p[0] < 40 && p[1] < 40 && p[2] < 40;
                n++;
            }
        return {black, n};
    }
};

TEST_F(VoPip, InsetOfTheOtherSensorAtTheTopLeft) {
    ASSERT_EQ(Start(), 0);
    Blacken(1);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_Bind"), 0u) << "composed, not bound";
    unsigned w, h;
    std::vector<unsigned char> px = ShownAfterNextFrames(&w, &h);
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 360u);
    // The rectangles keep a few pixels away from x 320 and y 180, the inset's edges, where scaling
    // may blend the two pictures. Equal counts mean black throughout; for the background one
    // lighter sample is enough.
    auto inset = BlackIn(px, w, 4, 4, 316, 176);
    EXPECT_EQ(inset.first, inset.second);
    auto right = BlackIn(px, w, 330, 4, 636, 356), below = BlackIn(px, w, 4, 186, 316, 356);
    EXPECT_LT(right.first, right.second);
    EXPECT_LT(below.first, below.second);

    // An inset wider than the display is half the display wide: here the
    // whole picture's width.
    IPC_CFG_VOUT_S v = video.stVout;
    v.stPicInPicSize.u16Width = 2000;
    // The new size is applied to the running display. Only the width changes: the black area now
    // reaches across to x 636 but still ends above y 186.
    ASSERT_EQ(IPC_VO_SetCfg(&v), 0);
    px = ShownAfterNextFrames(&w, &h);
    auto top = BlackIn(px, w, 4, 4, 636, 176);
    EXPECT_EQ(top.first, top.second);
    below = BlackIn(px, w, 4, 186, 636, 356);
    EXPECT_LT(below.first, below.second);
}

TEST_F(VoPip, LayerOneSwapsTheSensors) {
    // Sensor 1 is blackened just as in the test before, so the black area moving from the inset to
    // the background shows that the roles were exchanged.
    video.stVout.u8PicInPicLayer = 1;
    ASSERT_EQ(Start(), 0);
    Blacken(1);
    unsigned w, h;
    std::vector<unsigned char> px = ShownAfterNextFrames(&w, &h);
    ASSERT_EQ(w, 640u);
    // Sensor 1 is the background now; sensor 0 the inset.
    auto inset = BlackIn(px, w, 4, 4, 316, 176);
    EXPECT_LT(inset.first, inset.second);
    auto right = BlackIn(px, w, 330, 4, 636, 356);
    EXPECT_EQ(right.first, right.second);
}

TEST_F(VoPip, StartAndStopRepeatedLeaveNoThread) {
    ASSERT_TRUE(BringUp());
    for (int i = 0; i < 3; i++) {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VO_Init(&cap, &video), 0);
        // The threads come up and go away in their own time, so both counts are polled for up to 6
        // seconds instead of being read once.
        for (int k = 0; k < 600 && PipThreads() < 3; k++)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(PipThreads(), 3);
        IPC_VO_UnInit();
        for (int k = 0; k < 600 && PipThreads() > 0; k++)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(PipThreads(), 0);
    }
}

}  // namespace

namespace {

// Through the store: a new PpuGrp moves the display to the other sensor.
using VoRefresh = videotest::VideoStore;

TEST_F(VoRefresh, NewGroupIsBoundInPlaceOfTheOld) {
    IPC_CFG_CAPABILITY_S cap{};
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    cap.u8SnsEnable = 3;
    cap.u8StreamEnable = 0xF;
    cap.u8VoutEnable = 1;
    // The capability has to be in the store before IPC_VIDEO_Init, which is given no configuration
    // of its own.
    ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VIDEO_Init(), 0);
    }
    IPC_CFG_VOUT_S v{};
    ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &v), 0);
    // The test depends on starting from group 0; otherwise storing 1 below might not be a change.
    ASSERT_EQ(v.s32PpuGrp, 0);
    VXI_SIM_ResetCalls();
    v.s32PpuGrp = 1;
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &v), 0);
    }
    // Storing the setting is all the test does; the display follows without a direct call to it.
    // The old bind is removed before the channel restarts, and the new one differs in the group
    // number only, 8 1 3 in place of 8 0 3.
    EXPECT_EQ(videotest::MissingInOrder({"VXI_SYS_UnBind 8 0 3 9 0 0 -> 0", "VXI_VO_DisableChn 0 -> 0",
                                         "VXI_VO_EnableChn 0 -> 0", "VXI_SYS_Bind 8 1 3 9 0 0 -> 0"}),
              "");
}

}  // namespace
