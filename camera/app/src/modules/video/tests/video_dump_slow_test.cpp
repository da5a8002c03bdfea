// The dump tool (video-dump) runs the store and the video module as ipcamd
// does and writes ten seconds of stream 0; ffprobe reads the file back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "../../core/tests/cfg_fixture.h"
#include "ipc_cfg.h"
#include "test_support.h"
#include "video_test_util.h"

namespace {

struct DumpCase {
    const char *name;
    unsigned encodec;
    const char *codec; /* ffprobe's name, also the raw format */
};

class VideoDump : public ::testing::TestWithParam<DumpCase> {};

TEST_P(VideoDump, TenSecondsOfStreamZeroAsConfigured) {
    const DumpCase &c = GetParam();
    ipctest::TempRoot root{"/dev/shm"};
    if (c.encodec != 0) {  // the configuration the camera would find on its flash
        cfgtest::ClearCallbacks();
        ASSERT_EQ(IPC_CFG_Init(), 0);
        IPC_CFG_STREAM_S s;
        ASSERT_EQ(IPC_CFG_GetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &s), 0);
        s.u32Encodec = c.encodec;
        ASSERT_EQ(IPC_CFG_SetParam(0, IPC_CFG_PARAM_VIDEO, IPC_CFG_VIDEO_STREAM, &s), 0);
        IPC_CFG_UnInit();
    }
    const std::string tool = ipctest::BinaryDir() + "/camera/app/src/modules/video/video-dump";
    const std::string out = root("/stream0." + std::string(c.codec));
    std::string cmd = "IPCAM_ROOT='" + root.path() + "' '" + tool + "' --stream 0 --seconds 10 --out '" +
                      out + "' 2>&1 >/dev/null | grep '^video-dump'";
    std::string said = videotest::Run(cmd);
    ASSERT_NE(said.find("1920x1080"), std::string::npos) << said;

    auto probe = videotest::Probe(out, c.codec);
    EXPECT_EQ(probe["codec_name"], c.codec) << probe["error"];
    EXPECT_EQ(probe["width"], "1920");
    EXPECT_EQ(probe["height"], "1080");
    EXPECT_EQ(probe["r_frame_rate"], "30/1");
    // A loaded machine encodes fewer pictures in those ten seconds; every one must decode.
    unsigned frames = 0;
    size_t at = said.find(": ", said.find("fps"));
    ASSERT_NE(at, std::string::npos) << said;
    sscanf(said.c_str() + at, ": %u frames", &frames);
    EXPECT_GT(frames, 10u) << said;
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames)) << "every frame decodes";
    std::string types = videotest::PictTypes(out);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], 'I');
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoDump,
                         ::testing::Values(DumpCase{"H264", 0, "h264"}, DumpCase{"H265", 1, "hevc"}),
                         [](const auto &i) { return std::string(i.param.name); });

}  // namespace
