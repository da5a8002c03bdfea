// Recordings of ffmpeg-made streams (libx264, libx265, MJPEG, G.711, AAC)
// written through rec-tool and the writer's calls, checked with ffprobe,
// ffmpeg's decoders and the independent box walker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp4_walk.h"
#include "rec_mp4.h"
#include "rec_tool_frames.h"
#include "test_support.h"

namespace {

using ipctest::Shell;

// Temporary directory shared by the whole suite: SetUpTestSuite sets it, the tests build their
// input and output paths from it, and TearDownTestSuite deletes it.
std::string g_dir;

std::string Tool() {
    return ipctest::BinaryDir() + "/camera/app/src/modules/record/rec-tool";
}

// The streams are encoded once for the suite. The tests read them and write MP4 files under names
// of their own, so they can run in any order.
class Mp4Peers : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/mp4file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_dir = tmpl;
        // The cd lets each command name its output relatively. With -v error ffmpeg prints nothing
        // on success, so an empty result after 2>&1 means the stream was made.
        const std::string ff = "cd " + g_dir + " && ffmpeg -nostdin -v error -y ";
        const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 ";
        const char *cmds[] = {
            "-c:v libx264 -bf 0 -g 25 -f h264 v.h264",
            "-c:v libx265 -x265-params log-level=none:bframes=0:keyint=25 -f hevc v.h265",
            "-c:v mjpeg -f mjpeg v.mjpg",
        };
        for (const char *c : cmds)
            ASSERT_EQ(Shell(ff + src + c + " 2>&1"), "") << c;
        // Each entry brings its own input, so src is not added. The last two are H.264 video:
        // small30 feeds the twenty-minute test, and big carries noise at a fixed quantizer, so
        // that its 100 frames (4 s at 25 fps) are large enough to force a flush before the close.
        const char *audio[] = {
            "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -ac 1 -f alaw a.alaw",
            "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -ac 1 -f mulaw a.ulaw",
            "-f lavfi -i sine=frequency=440:sample_rate=16000 -t 2 -ac 1 -c:a aac -f adts a16.aac",
            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac -f adts a48.aac",
            "-f lavfi -i testsrc=size=160x120:rate=30 -t 4 -c:v libx264 -bf 0 -g 30 -f h264 small30.h264",
            "-f lavfi -i testsrc2=size=640x480:rate=25 -t 4 -vf noise=alls=20:allf=t -c:v libx264 -preset "
            "ultrafast "
            "-bf 0 -g 25 -qp 32 -f h264 big.h264",
        };
        for (const char *c : audio)
            ASSERT_EQ(Shell(ff + c + " 2>&1"), "") << c;
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + g_dir + "'"); }

    // p=0 drops the section name and nk=0 keeps the keys, so each stream comes back as one line
    // such as codec_name=h264|width=320.
    static std::string Probe(const std::string &file, const std::string &entries) {
        return Shell("ffprobe -v error -show_entries " + entries + " -of compact=p=0:nk=0 '" + file + "'");
    }
    static std::string Decode(const std::string &file) {
        return Shell("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
    }
};

TEST_F(Mp4Peers, EveryCodecPlays) {
    struct Row {
        const char *vcodec, *video, *acodec, *audio;
        int rate, channels;
        const char *vname, *aname;
    } rows[] = {
        {"h264", "v.h264", "alaw", "a.alaw", 8000, 1, "h264", "pcm_alaw"},
        {"h265", "v.h265", "mulaw", "a.ulaw", 8000, 1, "hevc", "pcm_mulaw"},
        {"mjpeg", "v.mjpg", "aac", "a16.aac", 16000, 1, "mjpeg", "aac"},
        {"h264", "v.h264", "aac", "a48.aac", 48000, 2, "h264", "aac"},
    };
    for (const Row &r : rows) {
        std::string out = g_dir + "/" + r.vcodec + "_" + r.acodec + std::to_string(r.rate) + ".mp4";
        std::string cmd = Tool() + " write --video " + g_dir + "/" + r.video + " --vcodec " + r.vcodec +
                          " --fps 25 --audio " + g_dir + "/" + r.audio + " --acodec " + r.acodec +
                          " --rate " + std::to_string(r.rate) + " --channels " + std::to_string(r.channels) +
                          " " + out;
        // A short recording reports 0; the twenty-minute test gets the file's length in the same
        // place.
        EXPECT_EQ(Shell(cmd), "close 0\n") << cmd;
        std::string v = Probe(out, "stream=codec_name,width,height,r_frame_rate -select_streams v");
        EXPECT_EQ(v, std::string("codec_name=") + r.vname + "|width=320|height=240|r_frame_rate=25/1\n")
            << out;
        std::string a = Probe(out, "stream=codec_name,sample_rate,channels -select_streams a");
        EXPECT_EQ(a, std::string("codec_name=") + r.aname + "|sample_rate=" + std::to_string(r.rate) +
                         "|channels=" + std::to_string(r.channels) + "\n")
            << out;
        EXPECT_EQ(Decode(out), "") << out;

        auto boxes = mp4test::Walk(out);
        auto top = mp4test::TopLevel(boxes);
        ASSERT_EQ(top.size(), 5u) << out;
        // ftyp takes bytes 0 to 23. moov and the free box behind it then fill 0x40008 bytes up to
        // 0x40020, whatever the size of moov, so wide, mdat and the sample data start at fixed
        // offsets.
        EXPECT_EQ(top[0].type + std::to_string(top[0].pos) + "/" + std::to_string(top[0].size), "ftyp0/24");
        EXPECT_EQ(top[1].type + std::to_string(top[1].pos), "moov24");
        EXPECT_EQ(top[2].type, "free");
        EXPECT_EQ(top[2].pos + top[2].size, 0x40020u);
        EXPECT_EQ(top[3].type + std::to_string(top[3].pos), "wide" + std::to_string(0x40020));
        EXPECT_EQ(top[4].type + std::to_string(top[4].pos), "mdat" + std::to_string(0x40028));
        EXPECT_EQ(top[4].pos + top[4].size, static_cast<unsigned long long>(ipctest::ReadFile(out).size()));
        if (std::string(r.acodec) == "alaw") {
            auto e = mp4test::OfType(boxes, "alaw");
            ASSERT_EQ(e.size(), 1u);
            EXPECT_EQ(e[0].Num("channels"), 1u);
            EXPECT_EQ(e[0].Num("bits"), 16u);
            EXPECT_EQ(e[0].Num("rate"), 8000u << 16);
            EXPECT_TRUE(mp4test::OfType(boxes, "esds").empty());
        }
        if (std::string(r.acodec) == "aac") {
            auto e = mp4test::OfType(boxes, "esds");
            ASSERT_EQ(e.size(), 1u);
            // Five bits of object type (2, AAC LC), four of rate index and four of channels: 48000
            // Hz stereo is 00010 0011 0010 000, or 0x1190; 16000 Hz mono has index 8 and one
            // channel, which gives 0x1408.
            EXPECT_EQ(e[0].fields["dsi"], r.rate == 48000 ? "1190" : "1408");
            EXPECT_EQ(e[0].fields["object"], "0x40");
        }
    }
}

// The file as a power cut would leave it: copied after the first flush,
// before the close.
TEST_F(Mp4Peers, CopyAfterTheFirstFlushPlays) {
    rectool::Bytes in;
    ASSERT_TRUE(rectool::ReadAll((g_dir + "/big.h264").c_str(), &in));
    auto frames = rectool::SplitAnnexB(in, IPC_ANNEXB_H264);
    ASSERT_GT(frames.size(), 50u);
    std::string path = g_dir + "/growing.mp4", copy = g_dir + "/cut.mp4";
    REC_MP4_WRITER *w = REC_MP4_Open(path.c_str());
    ASSERT_NE(w, nullptr);
    // The first frame serves as the codec header, since it starts with the SPS and PPS, and is
    // written again as sample 0 below.
    REC_MP4_VIDEO_INFO_S vi{REC_MP4_VCODEC_H264,  640, 480, 25, static_cast<uint32_t>(frames[0].data.size()),
                            frames[0].data.data()};
    ASSERT_EQ(REC_MP4_AddVideo(w, &vi), 0);
    size_t flushedAt = 0, written = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto &f = frames[i];
        ASSERT_GE(REC_MP4_Write(w, f.data.data(), static_cast<uint32_t>(f.data.size()),
                                static_cast<int64_t>(i) * 40,
                                f.key ? REC_MP4_FRAME_VIDEO_KEY : REC_MP4_FRAME_VIDEO),
                  0);
        written += f.data.size();
        // 0x40024 is the type field of the wide box at 0x40020, which shows up with the first
        // flush. The file is read again after each frame until then, so the copy is taken right
        // after the write that flushed.
        if (flushedAt == 0 && ipctest::ReadFile(path).substr(0x40024, 4) == "wide") {
            flushedAt = i;  // frames 0 .. i-1 are on disk
            ASSERT_EQ(Shell("cp '" + path + "' '" + copy + "' && echo ok"), "ok\n");
        }
    }
    REC_MP4_Close(w);
    ASSERT_GT(flushedAt, 0u) << "no flush in " << written << " bytes";
    // Frame i triggered the flush and is not yet in the file, so its index equals the number of
    // frames in the copy.
    EXPECT_EQ(Probe(copy, "stream=codec_name,width,height,nb_frames"),
              "codec_name=h264|width=640|height=480|nb_frames=" + std::to_string(flushedAt) + "\n");
    EXPECT_EQ(Decode(copy), "");
    // grep exits with 1 when it counts no lines; the trailing true hides that status and leaves
    // the printed 0.
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + copy + "' -f null - 2>&1 | grep -c .; true"), "0\n");
    EXPECT_EQ(Probe(path, "stream=nb_frames"), "nb_frames=" + std::to_string(frames.size()) + "\n");
}

TEST_F(Mp4Peers, TwentyMinutesOutgrowTheReservedArea) {
    std::string out = g_dir + "/long.mp4";
    std::string cmd = Tool() + " write --video " + g_dir + "/small30.h264 --vcodec h264 --fps 30 --audio " +
                      g_dir + "/a.alaw --acodec alaw --rate 8000 --channels 1 --seconds 1200 " + out;
    // The tool prints "close ", the length and a newline; the part from the seventh character on
    // is compared with the size on disk.
    std::string res = Shell(cmd);
    EXPECT_EQ(res.substr(0, 6), "close ") << res;
    EXPECT_EQ(std::to_string(ipctest::ReadFile(out).size()) + "\n", res.substr(6));
    EXPECT_EQ(Probe(out, "format=duration"), "duration=1200.000000\n");
    EXPECT_EQ(Decode(out), "");
    auto boxes = mp4test::Walk(out);
    EXPECT_EQ(mp4test::OfType(boxes, "moov").size(), 1u);
    auto top = mp4test::TopLevel(boxes);
    ASSERT_GE(top.size(), 5u);
    // The tables for 36,000 video frames plus the audio no longer fit ahead of the data, so the
    // whole reserved area from 24 to 0x40020 becomes one free box and moov goes behind mdat.
    EXPECT_EQ(top[1].type + "/" + std::to_string(top[1].size), "free/" + std::to_string(0x40008));
    EXPECT_EQ(top[4].type, "moov");
}

}  // namespace
