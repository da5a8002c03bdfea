// iva_run on the head and e-bike families, as a new user would run them:
// the model each detect mode opens (seen by strace), eight frames of one
// constant head with its track, and the e-bike record.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "detector_fixture.h"
#include "head_fixture.h"

namespace {

class IvaRunHead : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        for (int f = 0; f < 8; ++f)
            cv::imwrite(root_("/f" + std::to_string(f) + ".png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 60, 90)));
        SetHw("2");
    }
    std::string Run(const std::string &args, int *status, const std::string &wrapper = "") {
        return ipctest::Shell("cd " + root_.path() + " && " + wrapper + IVA_RUN " " + args + " 2>&1", status);
    }
    static std::string Frames() {
        std::string s;
        for (int f = 0; f < 8; ++f)
            s += " f" + std::to_string(f) + ".png";
        return s;
    }
};

// Modes 1, 2 and -1 open the 768 model, 0 the 512 model.
TEST_F(IvaRunHead, ModeOpensItsModel) {
    WriteModel("head_detect512_v2p0.nb", headtest::Model(512, 288, {{headtest::Centred(0, 2, 10, 10, 3)}}));
    WriteModel("head_detect768_v2p0.nb", headtest::Model(768, 432, {{headtest::Centred(0, 2, 10, 10, 3)}}));
    if (ipctest::Shell("command -v strace").empty())
        GTEST_SKIP() << "strace not installed";
    for (int mode : {0, 1, 2, -1}) {
        SCOPED_TRACE(mode);
        int status = -1;
        std::string out = Run("head --models /etc/qvo_nndata/ --set tracking_enable=0 --set detect_mode=" +
                                  std::to_string(mode) + " --out r.json f0.png",
                              &status, "strace -f -e trace=openat ");
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        const bool opened512 = out.find("head_detect512_v2p0.nb\", O_RDONLY") != std::string::npos;
        const bool opened768 = out.find("head_detect768_v2p0.nb\", O_RDONLY") != std::string::npos;
        EXPECT_EQ(opened512, mode == 0) << out;
        EXPECT_EQ(opened768, mode != 0) << out;
    }
}

// One constant head on eight frames: one node a frame, its track from the
// second frame on, the same id throughout, and its head-and-shoulder box.
TEST_F(IvaRunHead, EightFramesOneTrackedHead) {
    WriteModel("head_detect512_v2p0.nb", headtest::Model(512, 288, {{headtest::Centred(1, 1, 8, 8, 3)}}));
    WriteModel("head_reid_v1p0.nb", headtest::ReidModel(128, {std::vector<float>(128, 0.25f)}));
    int status = -1;
    std::string out = Run("head --models /etc/qvo_nndata/ --out r.json" + Frames(), &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/r.json")));
    ASSERT_EQ(lines.size(), 8u) << out;
    // Anchor (23, 30) centred on (136, 136) of the 512 input, times 2.5; the
    // rows lose a little in their way through fractions of 288.
    const std::string boxes = "\"box\":[311.25, 302.4999695, 57.5, 74.99998474],";
    const std::string shoulder = "\"shoulder_box\":[292.0833333, 302.4999695, 95.83333333, 124.9999746]";
    for (int f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const std::string &l = lines[f];
        EXPECT_EQ(l.find("{\"frame\":" + std::to_string(f) + ",\"result\":0,\"nodes\":[{\"score\":0.952574,"), 0u)
            << l;
        EXPECT_NE(l.find(boxes), std::string::npos) << l;
        EXPECT_NE(l.find(shoulder), std::string::npos) << l;
        EXPECT_NE(l.find(f == 0 ? "\"track_id\":-1," : "\"track_id\":1,"), std::string::npos) << l;
        EXPECT_EQ(l.find("},{"), std::string::npos) << l;  // one node
    }
}

TEST_F(IvaRunHead, EbikeRecord) {
    WriteModel("Ebike_detect_v1p0.nb",
               dettest::Model(kEbikeMember, 2, {{{2, 2, 14, 7, {4.4f, 0, 0, 0.35f, 3, -5, 3, -5}}}}));
    int status = -1;
    std::string out = Run("ebike --models /etc/qvo_nndata/ --set tracking_enable=0 --set border_filter_enable=1 "
                          "--out r.json f0.png",
                          &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(ipctest::ReadFile(root_("/r.json")),
              "{\"frame\":0,\"result\":0,\"nodes\":[{\"label\":1,\"score\":0.907398,\"box\":[250, 100, 100, 100],"
              "\"track_id\":-1}]}\n");
    Run("ebike --set no_such_field=1 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    Run("head --set detect_enable=0 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
