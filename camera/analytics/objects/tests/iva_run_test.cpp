// iva_run person on image files, as a new user would run it.
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "carperson_fixture.h"

namespace {

class IvaRunPerson : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        std::vector<float> feature(256, 0.0f);
        feature[3] = 2.0f;
        vontuk::ModelBuilder reid;
        vontuk::TensorSpec out;
        out.channels = 256;
        out.packed_format = NN_TENSOR_FLOAT32;
        reid.Input(nntest::ImageSpec(3, 160, 64, NN_TENSOR_UINT8)).Output(out, {feature});
        WriteModel("reid_v2.nb", reid);
        WriteModel("carperson_detectv2.nb", cptest::Model({{{2, 1, 8, 4, {0, 0, 0, 0, 3, -3, 3}}}}));
        for (int f = 0; f < 8; ++f)
            cv::imwrite(root_("/f" + std::to_string(f) + ".png"),
                        cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20 * f, 60, 90)));
    }
    std::string Run(const std::string &args, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " IVA_RUN " " + args + " 2>&1", status);
    }
};

// The box the runner must report, from the numpy reference of the decoder:
// the 512 x 288 corners scaled by 2.5 to the 1280 x 720 frame.
TEST(IvaRunPersonReference, FixtureCellGivesTheReportedBox) {
    // Output scale 0.1, zero point 0: logits 3 are stored as 30.
    std::string out = ipctest::Shell("printf '2 1 8 4 0.1 0 0 0 0 0 30 -30 30\\n' | /usr/bin/python3 " CARPERSON_REFERENCE);
    std::istringstream in(out);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ASSERT_TRUE(in >> x1 >> y1 >> x2 >> y2) << out;
    EXPECT_EQ(static_cast<int>(x1 * 2.5), 485);
    EXPECT_EQ(static_cast<int>(y1 * 2.5), 112);
    EXPECT_EQ(static_cast<int>((x2 - x1) * 2.5), 390);
    EXPECT_EQ(static_cast<int>((y2 - y1) * 2.5), 495);
}

TEST_F(IvaRunPerson, NodesFromTheFifthFrame) {
    for (const char *hw : {"0", "2"}) {
        SetHw(hw);
        int status = -1;
        Run(std::string("person --models /etc/qvo_nndata/ --out r.json f0.png f1.png f2.png f3.png f4.png f5.png "
                        "f6.png f7.png"),
            &status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/r.json")));
        ASSERT_EQ(lines.size(), 8u);
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(lines[f], "{\"frame\":" + std::to_string(f) + ",\"result\":0,\"nodes\":[]}");
        for (int f = 4; f < 8; ++f)
            EXPECT_NE(lines[f].find("\"box\":[485, 112, 390, 495]"), std::string::npos) << lines[f];
        std::string id = lines[4].substr(lines[4].find("\"track_id\":"), 14);
        EXPECT_NE(lines[7].find(id), std::string::npos);
    }
}

TEST_F(IvaRunPerson, ExitCodes) {
    int status = -1;
    Run("person --models /nowhere/ --set person_tracking_enable=0 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0);  // no network: detect fails per frame, the run goes on
    Run("person --set no_such_field=1 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    Run("nofamily f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string out = Run("person --set person_detect_enable=0 --set region_points='0,0;100,0;100,100' f0.png", &status);
    // Detection off at init: no network, every frame reports the failure.
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("{\"frame\":0,\"result\":-1,\"nodes\":[]}"), std::string::npos) << out;
}

}  // namespace

namespace {

// The fixture generator reads a value list from a file as from the command
// line (line breaks and blanks as separators).
TEST(VontukMkmodel, ValueListFromAFile) {
    ipctest::TempRoot root;
    ipctest::WriteFile(root("/v.txt"), "1, 2\n3\n/\n4,5,6\n");
    int a = -1, b = -1;
    ipctest::Shell(std::string(VONTUK_MKMODEL " ") + root("/a.nb") + " --input 3x2x2 --output 3x1x1:float32=@" +
                       root("/v.txt"),
                   &a);
    ipctest::Shell(std::string(VONTUK_MKMODEL " ") + root("/b.nb") + " --input 3x2x2 --output 3x1x1:float32=1,2,3/4,5,6",
                   &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(ipctest::ReadFile(root("/a.nb")), ipctest::ReadFile(root("/b.nb")));
    EXPECT_FALSE(ipctest::ReadFile(root("/a.nb")).empty());
    int c = -1;
    ipctest::Shell(std::string(VONTUK_MKMODEL " ") + root("/c.nb") + " --input 3x2x2 --output 3x1x1=@/no/file 2>/dev/null", &c);
    EXPECT_NE(c, 0);
}

}  // namespace
