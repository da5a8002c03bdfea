// Both picture-in-picture composers with the depth sensor: the depth path's
// colour picture of the stand-in's scene as the display's and the encoder's
// inset and in the stitched layouts, as ffmpeg reads the display's PNG and
// decodes stream 0; what a failing depth input or a failed picture allocation
// does; and what every stop gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "ipc_board_bus.h"
#include "ipc_cfg.h"
#include "ipc_mbuffer.h"
#include "ipc_video_tof.h"
#include "ipc_video_venc.h"
#include "ipc_video_vo.h"
#include "video_fixture.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

using Rgb = std::vector<unsigned char>;

struct Box {
    int x0, y0, x1, y1;
};

// Where the picture at (ox, oy) of px differs most from the colour table over
// the scene, comparing the means of 8 x 8 blocks: the largest channel
// difference and the block's corner in the depth picture.
struct Worst {
    int diff = -1, x = 0, y = 0;
};
Worst DepthPictureDiff(const Rgb &px, unsigned w, int ox, int oy) {
    Worst worst;
    for (int by = 0; by < IPC_TOF_HEIGHT; by += 8)
        for (int bx = 0; bx < IPC_TOF_WIDTH; bx += 8) {
            int got[3] = {}, want[3] = {};
            for (int y = by; y < by + 8; y++)
                for (int x = bx; x < bx + 8; x++) {
                    uint8_t c[3];
                    IPC_TOF_DepthColor(videotest::TofSceneDepth(x, y), c);
                    const unsigned char *p = &px[(size_t(oy + y) * w + ox + x) * 3];
                    for (int i = 0; i < 3; i++) {
                        got[i] += p[i];
                        want[i] += c[i];
                    }
                }
            for (int i = 0; i < 3; i++) {
                int d = std::abs(got[i] - want[i]) / 64;
                if (d > worst.diff)
                    worst = {d, bx, by};
            }
        }
    return worst;
}

const int kBlack[3] = {0, 0, 0};

double BlackShare(const Rgb &px, unsigned w, Box b) {
    return videotest::ShareNear(px, w, b.x0, b.y0, b.x1, b.y1, kBlack, 40);
}

// The layouts; sensor 0's picture is blackened by a cover, so that the
// background is told from anything else.
struct Layout {
    const char *name;
    bool display, encoder;
    unsigned char stitch;
    unsigned res;           // stream 0's resolution
    unsigned char voLayer;  // the display's PicInPicLayer: no say with the depth sensor
    unsigned w, h;          // stream 0 as decoded
    int dx, dy;             // the depth picture in stream 0
    Box sensor0;            // part of sensor 0's picture in stream 0
};

void PrintTo(const Layout &l, std::ostream *os) {
    *os << l.name;
}

// YUV conversion (4:2:0, limited range) both ways on the display; the
// encoder's quantisation on top for stream 0.
constexpr int kDisplayTol = 8, kStreamTol = 12;

class DepthPip : public videotest::VideoPipeline {
protected:
    std::vector<int> covers;
    uint32_t blocks = 0;  // media memory in use before the composers start

    void SetUp() override {
        VideoPipeline::SetUp();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        cap.u8SnsEnable = 3;
        cap.u8TOFSns = 1;
        cap.u8StreamEnable = 15;
        video.s32SnsNum = 2;
        for (const char *f : {"/sys/class/gpio/export", "/sys/class/gpio/unexport",
                              "/sys/class/gpio/gpio507/value", "/sys/class/gpio/gpio507/direction"}) {
            ipctest::MakeDirs(root("/sys/class/gpio/gpio507"));
            ASSERT_TRUE(ipctest::WriteFile(root(f), ""));
        }
        ipctest::MakeDirs(root("/var/board"));
        ASSERT_EQ(std::system((std::string(TOF_CALIB) + " gen --layout opn8018 --seed 5 " +
                               root("/var/board/tof.bin") + " > /dev/null")
                                  .c_str()),
                  0);
        IPC_BOARD_BusReset();
        setenv("IPCAM_BUS_DEVICES", "spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018", 1);
    }
    void TearDown() override {
        {
            ipctest::StdoutCapture quiet;
            IPC_VO_UnInit();
            IPC_VENC_UnInit();
            for (int h : covers)
                VXI_RGN_Destroy(h);
        }
        VideoPipeline::TearDown();
        IPC_CFG_UnInit();
        unsetenv("IPCAM_BUS_DEVICES");
        IPC_BOARD_BusReset();
    }
    // Sensor 0's post-processing channel black.
    void Blacken(int chn, unsigned w, unsigned h) {
        int handle = 100 + chn;
        VXI_RGN_ATTR_S a{};
        a.enType = VXI_RGN_COVER;
        ASSERT_EQ(VXI_RGN_Create(handle, &a), 0);
        covers.push_back(handle);
        VXI_CHN_S c{VXI_ID_PPU, 0, chn};
        VXI_RGN_CHN_ATTR_S d{};
        d.bShow = 1;
        d.enType = VXI_RGN_COVER;
        d.unAttr.stCover = {0, 0, 0, w, h};
        ASSERT_EQ(VXI_RGN_AttachToChn(handle, &c, &d), 0);
    }
    // Display and encoder composers as the layout has them.
    void Start(const Layout &l) {
        cap.u8VoutEnable = l.display;
        cap.u8VoutPicInPic = l.display;
        cap.u8VencPicInPic = l.encoder;
        cap.u8Stitch = l.stitch;
        video.astStream[0].u32Resolution = l.res;
        video.stVout.u8PicInPicLayer = l.voLayer;
        ASSERT_TRUE(BringUp());
        blocks = VXI_SIM_PmzBlocks();
        ipctest::StdoutCapture quiet;
        if (l.display) {
            ASSERT_EQ(IPC_VO_Init(&cap, &video), 0);
        }
        if (l.encoder) {
            ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
        }
    }
    void Stop() {
        ipctest::StdoutCapture quiet;
        IPC_VO_UnInit();
        IPC_VENC_UnInit();
    }
    // Stream 0's n-th frame from its start, decoded by ffmpeg as RGB.
    Rgb StreamFrame(size_t n, unsigned w, unsigned h) {
        std::vector<videodump::Frame> frames = videodump::Take(0, n + 1, 60s);
        if (frames.size() != n + 1)
            return {};
        std::vector<uint8_t> bytes;
        for (const auto &f : frames)
            bytes.insert(bytes.end(), f.data.begin(), f.data.end());
        const std::string path = root("/s0.h264");
        if (!videotest::WriteAll(path, bytes))
            return {};
        std::string raw = videotest::Run("ffmpeg -v error -f h264 -i '" + path + "' -vf 'select=eq(n\\," +
                                         std::to_string(n) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        if (raw.size() != size_t(w) * h * 3)
            return {};
        return {raw.begin(), raw.end()};
    }
    static bool Until(const std::function<bool()> &cond) {
        for (int i = 0; i < 1200; i++) {
            if (cond())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return cond();
    }
};

const char *const kComposerThreads[] = {"VO_PInP",   "VO_PInP_Get0",  "VO_PInP_Get1",
                                        "VENC_PInP", "PicInPic_Get0", "PicInPic_Get1"};

bool ComposerThreadsLeft() {
    std::vector<std::string> now = videotest::ThreadNames();
    for (const char *t : kComposerThreads)
        if (std::count(now.begin(), now.end(), t))
            return true;
    return false;
}

class DepthPipLayouts : public DepthPip, public ::testing::WithParamInterface<Layout> {};

TEST_P(DepthPipLayouts, TheDepthPictureShowsTheScene) {
    const Layout &l = GetParam();
    Start(l);
    if (l.display)
        Blacken(3, 640, 360);
    if (l.encoder)
        Blacken(2, l.res == IPC_VIDEO_RES_1080P ? 1920 : 1280, l.res == IPC_VIDEO_RES_1080P ? 1080 : 720);
    if (l.encoder) {
        SCOPED_TRACE("stream 0");
        EXPECT_EQ(IPC_MBUFFER_GetCount(), 2) << "no buffer of streams 2 and 3 with the depth sensor";
        // Frames past the cover's first picture and the encoder's first key frame.
        Rgb px = StreamFrame(11, l.w, l.h);
        ASSERT_FALSE(px.empty()) << l.w << " x " << l.h;
        Worst d = DepthPictureDiff(px, l.w, l.dx, l.dy);
        EXPECT_LE(d.diff, kStreamTol) << "block at " << d.x << "," << d.y;
        EXPECT_EQ(videotest::DepthSceneColoursDiffer(px, l.w, l.dx, l.dy, kStreamTol), "");
        EXPECT_GT(BlackShare(px, l.w, l.sensor0), 0.97) << "sensor 0's picture";
    }
    if (l.display) {
        SCOPED_TRACE("display");
        uint32_t sent = VXI_SIM_CallCount("VXI_VO_SendFrame");
        ASSERT_TRUE(Until([&] { return VXI_SIM_CallCount("VXI_VO_SendFrame") >= sent + 3; }));
        unsigned w, h;
        Rgb px = videotest::DisplayRgb(root("/vo.png"), &w, &h);
        ASSERT_EQ(w, 640u);
        ASSERT_EQ(h, 360u);
        Worst d = DepthPictureDiff(px, w, 0, 0);
        EXPECT_LE(d.diff, kDisplayTol) << "block at " << d.x << "," << d.y;
        EXPECT_EQ(videotest::DepthSceneColoursDiffer(px, w, 0, 0, kDisplayTol), "");
        EXPECT_GT(BlackShare(px, w, {324, 4, 636, 356}), 0.97) << "sensor 0 right of the inset";
        EXPECT_GT(BlackShare(px, w, {4, 244, 316, 356}), 0.97) << "sensor 0 below the inset";
    }
    Stop();
    EXPECT_FALSE(ComposerThreadsLeft());
    EXPECT_EQ(VXI_SIM_PmzBlocks(), blocks) << "media memory given back";
}

INSTANTIATE_TEST_SUITE_P(
    All, DepthPipLayouts,
    ::testing::Values(
        // The display's layer would make sensor 1 the background: with the depth sensor it does not.
        Layout{"DisplayInset", true, false, 0, IPC_VIDEO_RES_720P, 1, 0, 0, 0, 0, {}},
        Layout{"EncoderInset1080",
               false,
               true,
               0,
               IPC_VIDEO_RES_1080P,
               0,
               1920,
               1080,
               1600,
               840,
               {4, 4, 1596, 1076}},
        Layout{
            "EncoderInset720", false, true, 0, IPC_VIDEO_RES_720P, 0, 1280, 720, 960, 480, {4, 4, 956, 716}},
        // Stitched: the depth picture at the top-left, sensor 0's whole picture after it.
        Layout{"SideBySide", false, true, 1, IPC_VIDEO_RES_720P, 0, 2560, 720, 0, 0, {324, 4, 1596, 716}},
        Layout{"Stacked", false, true, 2, IPC_VIDEO_RES_720P, 0, 1280, 1440, 0, 0, {4, 244, 1276, 956}},
        // Both grabbers 0 fetch depth frames at once.
        Layout{"BothComposers", true, true, 0, IPC_VIDEO_RES_720P, 0, 1280, 720, 960, 480, {4, 4, 956, 716}}),
    [](const ::testing::TestParamInfo<Layout> &i) { return std::string(i.param.name); });

// Depth frames that never come: nothing is composed or sent, and the stop
// still joins every thread.
TEST_F(DepthPip, FailingDepthFramesComposeNothing) {
    cap.u8VoutEnable = cap.u8VoutPicInPic = cap.u8VencPicInPic = 1;
    video.astStream[0].u32Resolution = IPC_VIDEO_RES_720P;
    ASSERT_TRUE(BringUp());
    blocks = VXI_SIM_PmzBlocks();
    VXI_SIM_SetFault("VXI_VI_GetChnFrame", int32_t(0xA0108041), 0, -1);
    VXI_SIM_ResetCalls();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VO_Init(&cap, &video), 0);
        ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    }
    // Both grabbers 0 keep asking; the background grabbers have frames.
    ASSERT_TRUE(Until([] { return VXI_SIM_CallCount("VXI_VI_GetChnFrame") >= 40; }));
    ASSERT_TRUE(Until([] { return VXI_SIM_CallCount("VXI_PPU_GetChnFrame") >= 4; }));
    EXPECT_TRUE(videodump::Take(0, 1, 1s).empty()) << "a frame in stream 0";
    EXPECT_EQ(VXI_SIM_CallCount("VXI_GE2D_QuickCopy"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VO_SendFrame"), 0u);
    EXPECT_EQ(VXI_SIM_CallCount("VXI_VENC_SendFrame"), 0u);
    Stop();
    EXPECT_FALSE(ComposerThreadsLeft());
    EXPECT_EQ(VXI_SIM_HeldFrames(0, 2), 0u);
    EXPECT_EQ(VXI_SIM_HeldFrames(0, 3), 0u);
    EXPECT_EQ(VXI_SIM_PmzBlocks(), blocks);
}

// A depth picture without memory: said once, grabber 0 waits (no depth frame
// is fetched, nothing is shown), and the stop frees the other picture.
TEST_F(DepthPip, FailedPictureAllocationLeavesTheGrabberWaiting) {
    cap.u8VoutEnable = cap.u8VoutPicInPic = 1;
    ASSERT_TRUE(BringUp());
    for (int which : {0, 1}) {
        SCOPED_TRACE(which == 0 ? "colour picture" : "YUV picture");
        blocks = VXI_SIM_PmzBlocks();
        VXI_SIM_ResetCalls();
        VXI_SIM_SetFault("VXI_SYS_PmzAlloc", int32_t(0xA002800C), which, 1);
        std::string log;
        {
            ipctest::StdoutCapture out;
            ASSERT_EQ(IPC_VO_Init(&cap, &video), 0);
            log = out.Take();
        }
        VXI_SIM_ClearFaults();
        EXPECT_EQ(VXI_SIM_CallCount("VXI_SYS_PmzAlloc"), 2u);
        EXPECT_NE(log.find("VXI_SYS_PmzAlloc fail with 0xa002800c\n"), std::string::npos) << log;
        EXPECT_EQ(VXI_SIM_PmzBlocks(), blocks + 1);
        // Time passes on the background grabber's frames (each handed back alone).
        ASSERT_TRUE(Until([] { return VXI_SIM_CallCount("VXI_PPU_GetChnFrame") >= 3; }));
        EXPECT_EQ(VXI_SIM_CallCount("VXI_VI_GetChnFrame"), 0u);
        EXPECT_EQ(VXI_SIM_CallCount("VXI_VO_SendFrame"), 0u);
        Stop();
        EXPECT_FALSE(ComposerThreadsLeft());
        EXPECT_EQ(VXI_SIM_PmzBlocks(), blocks);
    }
}

// Ten starts and stops of each composer, each stopped while composing: no
// copy from a depth picture once it is freed, no thread and no media memory
// left behind (the asan build also checks for leaks). One composer at a time,
// so that every copy in the record is the stopped composer's.
TEST_F(DepthPip, StartAndStopCyclesLeaveNothingBehind) {
    cap.u8VoutEnable = cap.u8VoutPicInPic = cap.u8VencPicInPic = 1;
    video.astStream[0].u32Resolution = IPC_VIDEO_RES_720P;
    ASSERT_TRUE(BringUp());
    const int threads = videotest::ThreadCount();
    blocks = VXI_SIM_PmzBlocks();
    for (const char *sent : {"VXI_VO_SendFrame", "VXI_VENC_SendFrame"}) {
        const bool display = std::string(sent) == "VXI_VO_SendFrame";
        for (int i = 0; i < 10; i++) {
            SCOPED_TRACE(std::string(display ? "display" : "encoder") + " cycle " + std::to_string(i));
            const uint32_t before = VXI_SIM_CallCount(sent);
            {
                ipctest::StdoutCapture quiet;
                ASSERT_EQ(display ? IPC_VO_Init(&cap, &video) : IPC_VENC_Init(&cap, &video), 0);
            }
            EXPECT_TRUE(Until([&] { return VXI_SIM_CallCount(sent) > before; }));
            VXI_SIM_ResetCalls();
            {
                ipctest::StdoutCapture quiet;
                display ? IPC_VO_UnInit() : IPC_VENC_UnInit();
            }
            int lastCopy = -1, firstFree = -1, at = 0;
            for (const std::string &c : videotest::Calls()) {
                if (c.rfind("VXI_GE2D_QuickCopy", 0) == 0)
                    lastCopy = at;
                if (c.rfind("VXI_SYS_PmzFree", 0) == 0 && firstFree < 0)
                    firstFree = at;
                at++;
            }
            EXPECT_GE(firstFree, 0);
            EXPECT_LT(lastCopy, firstFree) << "a copy after the depth pictures were freed";
            EXPECT_FALSE(ComposerThreadsLeft());
            EXPECT_EQ(videotest::ThreadCount(), threads);
            EXPECT_EQ(VXI_SIM_PmzBlocks(), blocks);
        }
    }
}

}  // namespace
