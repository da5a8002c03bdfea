// The encoder's picture-in-picture composer: stream 0 carries an inset of
// the other sensor, or both pictures stitched, as ffmpeg decodes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ipc_cfg.h"
#include "ipc_video_venc.h"
#include "ipc_video_vo.h"
#include "video_fixture.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

// Blackens the main picture of sensor 1 with a region cover and checks by colour where that black
// lands in the decoded stream 0. The fixture sets up two sensors; each test then calls BringUp
// before starting the encoder, because the composer reads channels that must already run. Encoded
// frames go into one file, ffmpeg turns the last of them into RGB, and BlackIn samples the boxes
// named by the PipCase. A second test repeats start and stop and looks only at thread names and a
// few frames.
struct Box {
    int x0, y0, x1, y1;
};

// Boxes are in pixels of the decoded stream 0, with x1 and y1 exclusive. Width and height also fix
// the size expected of the raw picture, three bytes a pixel.
struct PipCase {
    const char *name;
    unsigned char stitch;
    unsigned width, height; /* of stream 0 */
    Box black;              /* sensor 1, blackened */
    Box scene;              /* sensor 0 */
};

class VencPipTest : public videotest::VideoPipeline, public ::testing::WithParamInterface<PipCase> {
protected:
    void SetUp() override {
        VideoPipeline::SetUp();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        videotest::TwoSensors(cap, video);
        // Must follow TwoSensors, which rewrites all the stream records with 1080P main streams.
        // Streams 0 and 2 become 720P, 1 and 3 become 360P.
        for (int k = 0; k < 4; k++)
            video.astStream[k].u32Resolution = k % 2 ? IPC_VIDEO_RES_360P : IPC_VIDEO_RES_720P;
    }
    void TearDown() override {
        {
            // The encoder stops first, while the channels it reads still exist; the base TearDown
            // removes those. The inner scope ends this capture before the base opens its own.
            ipctest::StdoutCapture quiet;
            IPC_VENC_UnInit();
            VXI_RGN_DetachFromChn(100, &kSns1);
            VXI_RGN_Destroy(100);
        }
        VideoPipeline::TearDown();
        IPC_CFG_UnInit();
    }
    // Sensor 1's main picture black, with a cover over all of it.
    static void Blacken() {
        VXI_RGN_ATTR_S a{};
        a.enType = VXI_RGN_COVER;
        ASSERT_EQ(VXI_RGN_Create(100, &a), 0);
        VXI_RGN_CHN_ATTR_S d{};
        d.bShow = 1;
        d.enType = VXI_RGN_COVER;
        // Covers 1280 x 720, the main picture size chosen in SetUp, so no edge of the scene shows
        // through.
        d.unAttr.stCover = {0, 0, 0, 1280, 720};
        ASSERT_EQ(VXI_RGN_AttachToChn(100, &kSns1, &d), 0);
    }
    static constexpr VXI_CHN_S kSns1{VXI_ID_PPU, 1, 2};
};

// Samples each 8th pixel in both directions and returns {black samples, all samples}. Black means
// R, G and B all below 40, which leaves room for coding noise. The box {4, 4, 1276, 716} gives 159
// x 89 = 14151 samples.
std::pair<int, int> BlackIn(const std::vector<unsigned char> &px, unsigned w, Box b) {
    int black = 0, n = 0;
    for (int y = b.y0; y < b.y1; y += 8)
        for (int x = b.x0; x < b.x1; x += 8) {
            const unsigned char *p = &px[(size_t(y) * w + x) * 3];
            black += p[0] < 40 && p[1] < 40 && p[2] < 40;
            n++;
        }
    return {black, n};
}

TEST_P(VencPipTest, StreamZeroCarriesTheComposedPicture) {
    const PipCase &c = GetParam();
    cap.u8VencPicInPic = 1;
    cap.u8Stitch = c.stitch;
    video.stPicInPic = {0, {0, 0, 640, 360}};
    ASSERT_TRUE(BringUp());
    Blacken();
    {
        ipctest::StdoutCapture quiet;
        ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
    }
    std::vector<videodump::Frame> frames = videodump::Take(0, 40, 60s);
    ASSERT_EQ(frames.size(), 40u);
    std::vector<uint8_t> bytes;
    for (const auto &f : frames)
        bytes.insert(bytes.end(), f.data.begin(), f.data.end());
    std::string path = root("/s0.h264");
    ASSERT_TRUE(videotest::WriteAll(path, bytes));
    // The filter counts from 0, so 39 is the last of the 40 frames taken. The backslash keeps
    // ffmpeg from reading the comma as the end of the filter.
    std::string raw = videotest::Run("ffmpeg -v error -f h264 -i '" + path +
                                     "' -vf 'select=eq(n\\,39)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), size_t(c.width) * c.height * 3);
    std::vector<unsigned char> px(raw.begin(), raw.end());
    auto black = BlackIn(px, c.width, c.black), scene = BlackIn(px, c.width, c.scene);
    // Sensor 1's box must be black in all its samples; for sensor 0 a single brighter sample is
    // enough, as its scene may have dark parts.
    EXPECT_EQ(black.first, black.second) << "sensor 1's picture";
    EXPECT_LT(scene.first, scene.second) << "sensor 0's picture";
}

// Boxes stay a few pixels inside their picture so that scaling and coding blur at the edges do not
// count. The inset begins at 1280 - 424 = 856 and 720 - 240 = 480, its box at 860 and 484.
INSTANTIATE_TEST_SUITE_P(
    Layouts, VencPipTest,
    ::testing::Values(
        // 640 x 360 of 1920 x 1080 on 1280 x 720: 424 x 240, flush with the bottom-right corner.
        PipCase{"Inset", 0, 1280, 720, {860, 484, 1276, 716}, {4, 4, 848, 716}},
        PipCase{"SideBySide", 1, 2560, 720, {4, 4, 1276, 716}, {1284, 4, 2556, 716}},
        PipCase{"Stacked", 2, 1280, 1440, {4, 4, 1276, 716}, {4, 724, 1276, 1436}}),
    [](const ::testing::TestParamInfo<PipCase> &i) { return std::string(i.param.name); });

TEST_F(VencPipTest, StartAndStopRepeatedLeaveNoThread) {
    cap.u8VencPicInPic = 1;
    video.stPicInPic = {0, {0, 0, 640, 360}};
    ASSERT_TRUE(BringUp());
    ipctest::StdoutCapture quiet;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(IPC_VENC_Init(&cap, &video), 0);
        std::vector<std::string> names;
        // Threads may take a moment to start and take their names, so this polls for up to 600 x
        // 10 ms = 6 s. On a timeout the checks below report it.
        for (int k = 0; k < 600; k++) {
            names = videotest::ThreadNames();
            if (std::count(names.begin(), names.end(), "VENC_PInP") == 1 &&
                std::count(names.begin(), names.end(), "PicInPic_Get0") == 1 &&
                std::count(names.begin(), names.end(), "PicInPic_Get1") == 1)
                break;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(std::count(names.begin(), names.end(), "VENC_PInP"), 1);
        EXPECT_EQ(videodump::Take(0, 3, 60s).size(), 3u);
        IPC_VENC_UnInit();
        // Read right after the stop without polling: the three threads must have ended by the time
        // IPC_VENC_UnInit returns.
        names = videotest::ThreadNames();
        for (const char *t : {"VENC_PInP", "PicInPic_Get0", "PicInPic_Get1"})
            EXPECT_EQ(std::count(names.begin(), names.end(), t), 0) << t;
    }
}

}  // namespace
