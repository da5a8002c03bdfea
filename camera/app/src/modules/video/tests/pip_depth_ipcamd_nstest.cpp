// ipcamd with the depth sensor fitted and a composer on: stream 0 as ffmpeg
// takes it over RTSP, and the display's picture, show the depth picture of
// the sensor's stand-in scene where the layout puts it and sensor 0's picture
// around it. Sensor 0 shows a still picture (grey, white bands along its left
// and top edges), so that where its picture starts can be seen.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ipc_cfg.h"
#include "ipc_cfg_param.h"
#include "ipc_cfg_video.h"
#include "test_support.h"
#include "video_test_util.h"

using namespace std::chrono_literals;

namespace {

const int kGrey[3] = {128, 128, 128}, kWhite[3] = {235, 235, 235};
constexpr int kColourTol = 30, kShareTol = 30;

struct Region {
    const char *what;
    int x0, y0, x1, y1;
    const int *rgb;
};

// Sensor 0's still picture: grey with 64-pixel white bands along the left and top edges.
const Region kSensorRegions1080[] = {
    {"grey", 200, 200, 1500, 800, kGrey},
    {"left band", 8, 200, 56, 1000, kWhite},
    {"top band", 200, 8, 1500, 56, kWhite},
};

class DepthPipIpcamd : public ::testing::Test {
protected:
    ipctest::TempRoot root_{"/dev/shm"};
    ipctest::Daemon daemon_;

    std::string Root(const std::string &p) const { return root_.path() + p; }

    // The stored settings as a front end would leave them, then ipcamd.
    void Start(unsigned char vencPip, unsigned char stitch, unsigned char vout,
               const std::string &faults = "") {
        ASSERT_EQ(IPC_CFG_Init(), 0);
        IPC_CFG_CAPABILITY_S cap{};
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        cap.u8SnsEnable = 3;
        cap.u8TOFSns = 1;
        cap.u8StreamEnable = 15;
        cap.u8VencPicInPic = vencPip;
        cap.u8Stitch = stitch;
        cap.u8VoutEnable = cap.u8VoutPicInPic = vout;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_CAPABILITY, 0, &cap), 0);
        IPC_CFG_VOUT_S v{};
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &v), 0);
        v.u8PicInPicLayer = 1;  // no say with the depth sensor
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_VOUT, &v), 0);
        // No on-screen text over the pictures compared.
        IPC_CFG_OSD_S osd{};
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
        osd.u32TimeEnable = osd.u32BrFrEnable = osd.u32ChnEnable = osd.u32TextEnable = 0;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_OSD, &osd), 0);
        IPC_CFG_UnInit();

        ipctest::MakeDirs(Root("/var/board"));
        ASSERT_EQ(videotest::Run(std::string(TOF_CALIB) + " gen --layout opn8018 --seed 5 " +
                                 Root("/var/board/tof.bin") + " > /dev/null && echo ok"),
                  "ok\n");
        ASSERT_EQ(videotest::Run("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x808080:s=1920x1080 -vf "
                                 "'drawbox=x=0:y=0:w=64:h=ih:color=white:t=fill,"
                                 "drawbox=x=0:y=0:w=iw:h=64:color=white:t=fill' -frames:v 2 -c:v ffv1 '" +
                                 Root("/scene.mkv") + "' && echo ok"),
                  "ok\n");
        ipctest::MakeDirs(Root("/sys/class/gpio/gpio507"));
        ASSERT_TRUE(daemon_.Start({ipctest::IpcamdPath()},
                                  {{"IPCAM_ROOT", root_.path()},
                                   {"IPCAM_BUS_DEVICES", "spi 1.0 FLASH /var/board/tof.bin;i2c 2 OPN8018"},
                                   {"IPCAM_VXI_VIDEO_FILE", Root("/scene.mkv")},
                                   {"IPCAM_VXI_VO_SNAPSHOT", Root("/vo.png")},
                                   {"IPCAM_VXI_FAULTS", faults}}));
        ASSERT_TRUE(daemon_.WaitForOutput("][FactoryTestStart", 60s)) << daemon_.Output();
        EXPECT_EQ(daemon_.Output().find("Tof sns init failed"), std::string::npos) << daemon_.Output();
        if (vencPip) {
            ASSERT_TRUE(ipctest::WaitForTcpPort(554, 20s));
        }
    }
    void TearDown() override {
        if (daemon_.pid() > 0 && daemon_.Running()) {
            daemon_.Signal(SIGTERM);
            EXPECT_NE(daemon_.WaitExit(30s), -1) << "ipcamd did not stop";
        }
    }
    // One frame of stream 0 as ffmpeg takes it, as RGB.
    std::vector<unsigned char> Grab(unsigned *w, unsigned *h) {
        const std::string png = Root("/f.png");
        videotest::Run(
            "timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -i "
            "rtsp://127.0.0.1:554/stream0 -frames:v 1 '" +
            png + "'");
        std::string size =
            videotest::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'");
        *w = *h = 0;
        if (sscanf(size.c_str(), "%u,%u", w, h) != 2)
            return {};
        std::string raw = videotest::Run("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt rgb24 -");
        if (raw.size() != size_t(*w) * *h * 3)
            return {};
        return {raw.begin(), raw.end()};
    }
    static std::string Probe(const std::string &stream) {
        return videotest::Run(
            "timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v "
            "-show_entries stream=width,height -of csv=p=0 rtsp://127.0.0.1:554/" +
            stream + " 2>/dev/null");
    }
};

TEST_F(DepthPipIpcamd, EncoderInsetAtTheBottomRight) {
    ASSERT_NO_FATAL_FAILURE(Start(1, 0, 0));
    EXPECT_EQ(Probe("stream0"), "1920,1080\n");
    unsigned w, h;
    std::vector<unsigned char> px = Grab(&w, &h);
    ASSERT_EQ(w, 1920u);
    ASSERT_EQ(h, 1080u);
    EXPECT_EQ(videotest::DepthSceneColoursDiffer(px, w, 1600, 840, kColourTol), "");
    for (const Region &r : kSensorRegions1080)
        EXPECT_GT(videotest::ShareNear(px, w, r.x0, r.y0, r.x1, r.y1, r.rgb, kShareTol), 0.9) << r.what;
    // Right of and above the inset: sensor 0's grey to the picture's edges.
    EXPECT_GT(videotest::ShareNear(px, w, 1600, 100, 1912, 832, kGrey, kShareTol), 0.9);
    EXPECT_GT(videotest::ShareNear(px, w, 100, 840, 1592, 1072, kGrey, kShareTol), 0.9);
    // Only streams 0 and 1 exist with the depth sensor.
    const std::string out = daemon_.Output();
    EXPECT_NE(out.find("Media buffer 0 init success"), std::string::npos);
    EXPECT_NE(out.find("Media buffer 1 init success"), std::string::npos);
    EXPECT_EQ(out.find("Media buffer 2 init success"), std::string::npos);
    EXPECT_EQ(out.find("Media buffer 3 init success"), std::string::npos);
}

// Depth frames that never come: stream 0 has no picture for a player, and
// ipcamd still stops, every composer thread with it.
TEST_F(DepthPipIpcamd, FailingDepthFramesLeaveStreamZeroEmpty) {
    ASSERT_NO_FATAL_FAILURE(Start(1, 0, 0, "VXI_VI_GetChnFrame=0xa0108041"));
    std::string out = videotest::Run(
        "timeout 20 ffmpeg -nostdin -v error -y -rtsp_transport tcp -i rtsp://127.0.0.1:554/stream0 "
        "-frames:v 1 -f rawvideo - | wc -c");
    EXPECT_EQ(out, "0\n");
    daemon_.Signal(SIGTERM);
    EXPECT_NE(daemon_.WaitExit(30s), -1) << "ipcamd did not stop";
    const std::string log = daemon_.Output();
    for (const char *exit :
         {"VENC Pic in Pic thread exit!", "VENC GetFrame0 thread exit!", "VENC GetFrame1 thread exit!"})
        EXPECT_NE(log.find(exit), std::string::npos) << exit;
}

struct StitchCase {
    const char *name;
    unsigned char stitch;
    unsigned w, h;
    int sx, sy;  // where sensor 0's picture starts
};

class DepthPipIpcamdStitch : public DepthPipIpcamd, public ::testing::WithParamInterface<StitchCase> {};

TEST_P(DepthPipIpcamdStitch, DepthPictureFirstThenSensorZero) {
    const StitchCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(1, c.stitch, 0));
    EXPECT_EQ(Probe("stream0"), std::to_string(c.w) + "," + std::to_string(c.h) + "\n");
    unsigned w, h;
    std::vector<unsigned char> px = Grab(&w, &h);
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    EXPECT_EQ(videotest::DepthSceneColoursDiffer(px, w, 0, 0, kColourTol), "");
    for (const Region &r : kSensorRegions1080)
        EXPECT_GT(
            videotest::ShareNear(px, w, r.x0 + c.sx, r.y0 + c.sy, r.x1 + c.sx, r.y1 + c.sy, r.rgb, kShareTol),
            0.9)
            << r.what;
}

INSTANTIATE_TEST_SUITE_P(Layouts, DepthPipIpcamdStitch,
                         ::testing::Values(StitchCase{"SideBySide", 1, 3840, 1080, 320, 0},
                                           StitchCase{"Stacked", 2, 1920, 2160, 0, 240}),
                         [](const ::testing::TestParamInfo<StitchCase> &i) {
                             return std::string(i.param.name);
                         });

TEST_F(DepthPipIpcamd, DisplayInsetAtTheTopLeftWhateverTheLayer) {
    ASSERT_NO_FATAL_FAILURE(Start(0, 0, 1));
    const std::string png = Root("/vo.png");
    ASSERT_TRUE(ipctest::WaitFor([&] { return ipctest::FileExists(png); }, 60s)) << daemon_.Output();
    unsigned w = 0, h = 0;
    std::string size =
        videotest::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'");
    ASSERT_EQ(sscanf(size.c_str(), "%u,%u", &w, &h), 2) << size;
    ASSERT_GE(w, 400u);
    ASSERT_GE(h, 300u);
    std::string raw = videotest::Run("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(raw.size(), size_t(w) * h * 3);
    std::vector<unsigned char> px(raw.begin(), raw.end());
    EXPECT_EQ(videotest::DepthSceneColoursDiffer(px, w, 0, 0, kColourTol), "");
    // Sensor 0's picture, scaled to the display: grey right of and below the
    // inset, its top band to the right.
    const int band = int(64 * h / 1080);
    EXPECT_GT(videotest::ShareNear(px, w, 340, band + 8, w - 8, h - 8, kGrey, kShareTol), 0.9);
    EXPECT_GT(videotest::ShareNear(px, w, band + 8, 250, 316, h - 8, kGrey, kShareTol), 0.9);
    EXPECT_GT(videotest::ShareNear(px, w, 340, 2, w - 8, band - 4, kWhite, kShareTol), 0.9);
}

}  // namespace
