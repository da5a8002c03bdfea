// The scene from a video file: post-processing channels carry the file's
// pictures at their own size, on the media clock, looped; the encoder's stream
// of them decodes with ffmpeg; a file that cannot be played falls back to the
// synthetic scene.
//
// The file (made by ffmpeg) is 1.2 s of 320x240 at 25 fps: for its first
// 0.4 s the left half is black and the right half white ("A"), then the other
// way round ("B").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "vxi.h"
#include "vxi_sim.h"
#include "vxi_test_dir.h"

namespace {

using vxitest::Dir;
using vxitest::Shell;

constexpr int64_t kLoopUs = 1200000, kPhaseAUs = 400000;

const char *kScene =
    "color=c=black:s=320x240:r=25:d=1.2,format=yuv420p,"
    "drawbox=x=160:y=0:w=160:h=240:color=white:t=fill:enable='lt(t,0.4)',"
    "drawbox=x=0:y=0:w=160:h=240:color=white:t=fill:enable='gte(t,0.4)'";

class SceneFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new Dir;
        int st = -1;
        Shell("ffmpeg -v error -y -f lavfi -i \"" + std::string(kScene) +
                  "\" -c:v libx264 -g 10 -movflags +faststart " + File() + " 2>&1",
              &st);
        ASSERT_EQ(st, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void TearDown() override {
        unsetenv("IPCAM_VXI_VIDEO_FILE");
        VXI_SIM_Reset();
    }
    static std::string File() { return dir_->path + "/scene.mp4"; }
    static std::string Path(const std::string &name) { return dir_->path + "/" + name; }

    // Pools, system, ISP channel 2 -> PPU (0, 2) at w x h.
    static void Start(uint32_t w, uint32_t h, uint32_t fps) {
        VXI_VBP_CONFIG_S c{};
        c.u32MaxPoolCnt = 1;
        c.astCommPool[0] = {w * h * 3 / 2, 6, 1, {0, 0, 0, 0}};
        ASSERT_EQ(VXI_VBP_SetConfig(&c), 0);
        ASSERT_EQ(VXI_VBP_Init(), 0);
        ASSERT_EQ(VXI_SYS_Init(), 0);
        VXI_ISP_CHN_ATTR_S isp{w, h, VXI_PIXEL_FORMAT_YUV_SP420, {0, 0, 0}, w, h};
        VXI_ISP_FPS_S f{fps, fps};
        ASSERT_EQ(VXI_ISP_SetChnAttr(2, &isp), 0);
        ASSERT_EQ(VXI_ISP_SetChnFps(2, &f), 0);
        ASSERT_EQ(VXI_ISP_EnableChn(2), 0);
        VXI_PPU_CHN_ATTR_S p{w, h, VXI_PIXEL_FORMAT_YUV_SP420, fps, fps};
        ASSERT_EQ(VXI_PPU_SetChnAttr(0, 2, &p), 0);
        VXI_CHN_S s{VXI_ID_ISP, 0, 2}, d{VXI_ID_PPU, 0, 2};
        ASSERT_EQ(VXI_SYS_Bind(&s, &d), 0);
    }

    static Dir *dir_;
};
Dir *SceneFile::dir_ = nullptr;

// Mean of a plane's rectangle.
double Mean(const uint8_t *plane, uint32_t stride, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    double sum = 0;
    for (uint32_t y = y0; y < y0 + h; y++)
        for (uint32_t x = x0; x < x0 + w; x++)
            sum += plane[size_t(y) * stride + x];
    return sum / (double(w) * h);
}

// 'A', 'B', or '?' for a picture that is neither phase of the file (the
// halves sampled away from the middle, where scaling blends them).
char Phase(double left, double right) {
    auto dark = [](double v) { return std::abs(v - 16) < 12; };
    auto bright = [](double v) { return std::abs(v - 235) < 12; };
    if (dark(left) && bright(right))
        return 'A';
    if (bright(left) && dark(right))
        return 'B';
    return '?';
}

char FramePhase(const VXI_VIDEO_FRAME_S &f) {
    const auto *y = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr));
    uint32_t w = f.u32Width, h = f.u32Height, s = f.u32Stride[0];
    return Phase(Mean(y, s, w / 16, h / 8, w * 6 / 16, h * 6 / 8),
                 Mean(y, s, w * 9 / 16, h / 8, w * 6 / 16, h * 6 / 8));
}

TEST_F(SceneFile, ChannelFramesFollowTheFileOnTheMediaClockAndLoop) {
    setenv("IPCAM_VXI_VIDEO_FILE", File().c_str(), 1);
    VXI_SIM_Reset();
    Start(640, 360, 25);
    // An extended channel of another size and the other chroma order shows
    // the same picture.
    VXI_PPU_EXT_CHN_ATTR_S ext{0, 3, 2, 176, 144, VXI_PIXEL_FORMAT_YVU_SP420, 25, 25};
    ASSERT_EQ(VXI_PPU_SetExtChnAttr(0, 3, &ext), 0);

    // Frames until 3 s of the media clock without a gap (a stalled machine
    // starts the window again), bounded against hangs.
    struct Seen {
        uint64_t pts;
        char phase;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < 1500 && (seen.empty() || seen.back().pts - seen.front().pts < 3000000); i++) {
        VXI_VIDEO_FRAME_S f;
        ASSERT_EQ(VXI_PPU_GetChnFrame(0, 2, &f, 2000), 0);
        ASSERT_EQ(f.u32Width, 640u);
        ASSERT_EQ(f.u32Height, 360u);
        if (!seen.empty() && (f.u64PTS <= seen.back().pts || f.u64PTS - seen.back().pts > 500000))
            seen.clear();
        seen.push_back({f.u64PTS, FramePhase(f)});
        ASSERT_EQ(VXI_PPU_ReleaseChnFrame(0, 2, &f), 0);
    }
    ASSERT_GE(seen.back().pts - seen.front().pts, 3000000u);

    // Every frame is a picture of the file; the file starts again every 1.2 s
    // of the media clock, its phase A lasting 0.4 s. A frame within a file
    // frame and a channel frame of a change may still show the phase before.
    std::vector<uint64_t> starts;  // the first frames of phase A after B
    for (size_t i = 0; i < seen.size(); i++) {
        ASSERT_NE(seen[i].phase, '?') << "frame at " << seen[i].pts;
        if (i > 0 && seen[i].phase == 'A' && seen[i - 1].phase == 'B')
            starts.push_back(seen[i].pts);
    }
    ASSERT_GE(starts.size(), 2u);
    for (size_t i = 1; i < starts.size(); i++)
        EXPECT_NEAR(double(starts[i] - starts[i - 1]), double(kLoopUs), 90000.0);
    const int64_t slack = 90000;
    for (const Seen &s : seen) {
        if (s.pts < starts[0])
            continue;
        int64_t at = int64_t(s.pts - starts[0]) % kLoopUs;
        bool nearChange = at < slack || std::abs(at - kPhaseAUs) < slack || kLoopUs - at < slack;
        if (!nearChange) {
            EXPECT_EQ(s.phase, at < kPhaseAUs ? 'A' : 'B') << "at " << at << " us into the loop";
        }
    }

    for (int i = 0; i < 3; i++) {
        VXI_VIDEO_FRAME_S f;
        ASSERT_EQ(VXI_PPU_GetChnFrame(0, 3, &f, 2000), 0);
        EXPECT_EQ(f.u32Width, 176u);
        EXPECT_EQ(f.u32Height, 144u);
        EXPECT_EQ(f.enPixelFormat, uint32_t(VXI_PIXEL_FORMAT_YVU_SP420));
        EXPECT_NE(FramePhase(f), '?');
        // Black and white: no colour in either chroma byte.
        const auto *uv = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(f.u64VirAddr)) +
                         size_t(f.u32Stride[0]) * f.u32Height;
        EXPECT_NEAR(Mean(uv, f.u32Stride[1], 0, 0, 176, 72), 128, 4);
        ASSERT_EQ(VXI_PPU_ReleaseChnFrame(0, 3, &f), 0);
    }
}

// The luma of the decoded stream's pictures, 8 columns of one row band per
// picture (ffmpeg averages each column), in the stream's own 16 to 235 range
// (ffmpeg's grey is full range).
std::vector<std::vector<int>> DecodedColumns(const std::string &file, const std::string &band) {
    std::string raw =
        Shell("ffmpeg -v error -i " + file + " -vf '" + band + ",scale=8:1' -pix_fmt gray -f rawvideo -");
    std::vector<std::vector<int>> rows;
    for (size_t i = 0; i + 8 <= raw.size(); i += 8) {
        std::vector<int> row;
        for (size_t k = i; k < i + 8; k++)
            row.push_back(16 + (static_cast<unsigned char>(raw[k]) * 219 + 127) / 255);
        rows.push_back(row);
    }
    return rows;
}

std::string Record(const std::string &video, const std::string &out, double seconds, int *status) {
    return Shell("IPCAM_VXI_VIDEO_FILE='" + video +
                     "' " VXI_RECORD " --codec h264 --size 640x360 --fps 25 --gop 25 --kbps 2048 --seconds " +
                     std::to_string(seconds) + " --out " + out + " 2>&1",
                 status);
}

TEST_F(SceneFile, EncodedStreamOfTheFileDecodes) {
    std::string out = Path("file.h264");
    int st = -1;
    std::string log = Record(File(), out, 2.5, &st);
    ASSERT_EQ(st, 0) << log;
    EXPECT_EQ(log.find("vxi: video file"), std::string::npos) << log;
    std::string info = Shell(
        "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,"
        "nb_read_frames -of csv=p=0 " +
        out);
    EXPECT_EQ(info.rfind("h264,640,360,", 0), 0u) << info;
    EXPECT_GE(atoi(info.c_str() + 13), 60) << info;

    auto rows = DecodedColumns(out, "crop=iw:ih/2:0:ih/4");
    ASSERT_GE(rows.size(), 60u);
    std::string phases;
    for (const auto &r : rows)
        phases += Phase(r[1], r[6]);
    EXPECT_EQ(phases.find('?'), std::string::npos) << phases;
    // 2.5 s of a 1.2 s loop: A B A B A at least.
    size_t changes = 0;
    for (size_t i = 1; i < phases.size(); i++)
        changes += phases[i] != phases[i - 1];
    EXPECT_GE(changes, 4u) << phases;
}

struct BadFile {
    const char *name;
    const char *make;  // shell command writing $F
};

void PrintTo(const BadFile &c, std::ostream *os) {
    *os << c.name;
}

class SceneFileFallback : public SceneFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(SceneFileFallback, GivesOneLineAndTheSyntheticScene) {
    const BadFile &c = GetParam();
    std::string video = Path(std::string("bad-") + c.name);
    int st = -1;
    Shell("F='" + video + "' G='" + File() + "'; " + c.make, &st);
    ASSERT_EQ(st, 0) << c.make;

    std::string out = Path(std::string("bad-") + c.name + ".h264");
    std::string log = Record(video, out, 1, &st);
    ASSERT_EQ(st, 0) << log;
    EXPECT_NE(log.find("vxi: video file \"" + video + "\": "), std::string::npos) << log;
    EXPECT_NE(log.find("the channels show the synthetic scene"), std::string::npos) << log;

    // The drifting bars: a row below the clock shows many levels, not two.
    auto rows = DecodedColumns(out, "crop=iw:8:0:ih*3/4");
    ASSERT_GE(rows.size(), 20u);
    for (size_t i = 0; i < rows.size(); i += 10) {
        std::vector<int> v = rows[i];
        std::sort(v.begin(), v.end());
        int levels = 1;
        for (size_t k = 1; k < v.size(); k++)
            levels += v[k] - v[k - 1] > 20;
        EXPECT_GE(levels, 5) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SceneFileFallback,
    ::testing::Values(BadFile{"missing", "rm -f \"$F\""}, BadFile{"empty", ": > \"$F\""},
                      // The same bytes every run, so that no run meets noise a demuxer takes.
                      BadFile{"noise",
                              "/usr/bin/python3 -c \"import random, sys; random.seed(7); "
                              "open(sys.argv[1], 'wb').write(random.randbytes(65536))\" \"$F\""},
                      // Headers intact, cut before the first picture's data.
                      BadFile{"cut",
                              "/usr/bin/python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
                              "open(sys.argv[2],'wb').write(d[:d.find(b'mdat')+20])\" \"$G\" \"$F\""},
                      BadFile{"sound", "ffmpeg -v error -y -f lavfi -i sine=d=0.5 -f wav \"$F\""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
