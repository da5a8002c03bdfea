// The encoder's streams checked by independent peers: ffprobe for the codec,
// size, rate and key-frame interval, djpeg for snapshots, ffmpeg for regions
// drawn into the pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using ipctest::Shell;

struct Dir {
    std::string path;
    Dir() {
        char tmpl[] = "/tmp/vxi-stream-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Dir() { Shell("rm -rf '" + path + "'"); }
};

struct StreamCase {
    const char *codec, *ffname;
    unsigned w, h, fps, gop, kbps;
    double seconds;
};

class StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTest, PeerSeesCodecSizeRateAndGop) {
    const StreamCase &c = GetParam();
    Dir dir;
    std::string file = dir.path + "/out." + c.codec;
    std::ostringstream cmd;
    cmd << VXI_RECORD << " --codec " << c.codec << " --size " << c.w << 'x' << c.h << " --fps " << c.fps
        << " --gop " << c.gop << " --kbps " << c.kbps << " --seconds " << c.seconds << " --out " << file;
    int st = -1;
    Shell(cmd.str() + " 2>&1", &st);
    ASSERT_EQ(st, 0) << cmd.str();

    std::string info = Shell(
        "ffprobe -v error -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,r_frame_rate -of default=nw=1 " +
        file);
    EXPECT_NE(info.find(std::string("codec_name=") + c.ffname), std::string::npos) << info;
    EXPECT_NE(info.find("width=" + std::to_string(c.w)), std::string::npos) << info;
    EXPECT_NE(info.find("height=" + std::to_string(c.h)), std::string::npos) << info;
    EXPECT_NE(info.find("r_frame_rate=" + std::to_string(c.fps) + "/1"), std::string::npos) << info;

    // Key frames every GOP frames, from the first frame on.
    std::string keys =
        Shell("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + file);
    std::vector<int> flags;
    for (char ch : keys)
        if (ch == '0' || ch == '1')
            flags.push_back(ch - '0');
    unsigned want = static_cast<unsigned>(c.seconds * c.fps + 0.5);
    ASSERT_GE(flags.size(), want);
    for (size_t i = 0; i < flags.size(); i++)
        EXPECT_EQ(flags[i], i % c.gop == 0 ? 1 : 0) << "frame " << i;

    // The bit rate stays within the set rate (a quarter of slack for the
    // encoder's buffer).
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fclose(f);
    EXPECT_LT(bytes * 8.0, c.kbps * 1000.0 * c.seconds * 1.25) << bytes;
}

INSTANTIATE_TEST_SUITE_P(Encoders, StreamTest,
                         ::testing::Values(StreamCase{"h264", "h264", 1920, 1080, 25, 25, 4096, 10},
                                           StreamCase{"h265", "hevc", 1920, 1080, 25, 50, 4096, 10},
                                           StreamCase{"h264", "h264", 640, 360, 15, 30, 512, 10},
                                           StreamCase{"h265", "hevc", 640, 360, 15, 15, 512, 10}),
                         [](const auto &info) {
                             return std::string(info.param.codec) + "_" + std::to_string(info.param.w) + "x" +
                                    std::to_string(info.param.h) + "_" + std::to_string(info.param.fps);
                         });

TEST(SnapshotTest, JpegPassesDjpegAtItsSize) {
    Dir dir;
    std::string file = dir.path + "/snap.jpg";
    int st = -1;
    Shell(std::string(VXI_RECORD) + " --codec snap --size 1280x720 --out " + file + " 2>&1", &st);
    ASSERT_EQ(st, 0);
    std::string pnm = Shell("djpeg -pnm " + file + " | head -c 20", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(pnm.rfind("P6\n1280 720\n", 0), 0u) << pnm;
}

TEST(SnapshotTest, MjpegStreamDecodes) {
    Dir dir;
    std::string file = dir.path + "/s.mjpeg";
    int st = -1;
    Shell(std::string(VXI_RECORD) + " --codec mjpeg --size 352x288 --fps 10 --seconds 1 --out " + file +
              " 2>&1",
          &st);
    ASSERT_EQ(st, 0);
    std::string n = Shell(
        "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames -of csv=p=0 " + file);
    EXPECT_EQ(n.substr(0, 6), "mjpeg,") << n;
    EXPECT_GE(atoi(n.c_str() + 6), 10) << n;
}

// Pixels of one decoded frame as RGB.
std::vector<unsigned char> DecodeFrame(const std::string &file, unsigned w, unsigned h, int index) {
    std::string raw = Shell("ffmpeg -v error -i " + file + " -vf 'select=eq(n\\," + std::to_string(index) +
                            ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    if (raw.size() != size_t(w) * h * 3)
        return {};
    return {raw.begin(), raw.end()};
}

TEST(RegionTest, BitmapAndCoverAppearWhereTheyArePlaced) {
    Dir dir;
    std::string file = dir.path + "/r.h264";
    int st = -1;
    // An orange bitmap on the encoder channel, a grey cover on the post-processing
    // channel: colours the scene never shows.
    Shell(std::string(VXI_RECORD) + " --codec h264 --size 640x360 --fps 15 --gop 15 --kbps 2048 --seconds 1" +
              " --region 200,120,64,32,ff8000 --cover 400,240,96,48,808080 --out " + file + " 2>&1",
          &st);
    ASSERT_EQ(st, 0);
    auto px = DecodeFrame(file, 640, 360, 5);
    ASSERT_FALSE(px.empty());
    auto at = [&](int x, int y) {
        const unsigned char *p = &px[(size_t(y) * 640 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    auto near = [](std::vector<int> got, std::vector<int> want) {
        for (int i = 0; i < 3; i++)
            if (std::abs(got[i] - want[i]) > 40)
                return false;
        return true;
    };
    // Inside, a few pixels from each edge (the codec blurs the edges).
    for (auto [x, y] : {std::pair{204, 124}, {259, 124}, {204, 147}, {259, 147}, {232, 136}})
        EXPECT_TRUE(near(at(x, y), {255, 128, 0})) << x << "," << y;
    for (auto [x, y] : {std::pair{404, 244}, {491, 283}, {448, 264}})
        EXPECT_TRUE(near(at(x, y), {128, 128, 128})) << x << "," << y;
    // Outside both: the scene, neither orange nor grey.
    for (auto [x, y] : {std::pair{196, 136}, {268, 136}, {232, 116}, {232, 156}, {448, 236}, {448, 292}}) {
        EXPECT_FALSE(near(at(x, y), {255, 128, 0})) << x << "," << y;
        EXPECT_FALSE(near(at(x, y), {128, 128, 128})) << x << "," << y;
    }
}

}  // namespace
