// iva_run on the detector families, with a fixture model made by
// vontuk_mkmodel from value files, as a new user would run it.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "detector_fixture.h"

namespace {

// Builds a model file for a detector family out of plain text values, runs iva_run on one 1280 x
// 720 frame and compares the JSON record with a box worked out by hand. MakeModel has to follow
// SetHw with the same hardware type, because the order of the outputs depends on it. The model and
// the r.json results are rewritten from case to case, so each run must be checked before the next.
class IvaRunDetectors : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        cv::imwrite(root_("/f0.png"), cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 60, 90)));
    }
    std::string Run(const std::string &args, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " IVA_RUN " " + args + " 2>&1", status);
    }
    // The model file through vontuk_mkmodel: one value file per output, in
    // the order the hardware type returns them.
    void MakeModel(const DetectorMember &m, int hw, const std::vector<dettest::SetCell> &cells) {
        std::string cmd = std::string(VONTUK_MKMODEL " ") + root_(nntest::kModelDir) + m.model_file + " --input 3x" +
                          std::to_string(m.height) + "x" + std::to_string(m.width);
        for (int o = 0; o < m.levels; ++o) {
            // Hardware type 2 takes the levels in reverse: with three levels, outputs 0, 1, 2
            // carry levels 2, 1, 0.
            const int l = hw == 2 ? m.levels - 1 - o : o;
            std::vector<float> v = dettest::LevelFrame(m, l, cells);
            const std::string file = root_("/out" + std::to_string(o) + ".txt");
            // The stream is closed at the end of each pass, so every value file is complete before
            // the command below reads it.
            std::ofstream out(file);
            for (float x : v)
                out << x << '\n';
            // At a scale of 0.05 a logit of 3 is stored as 60, and int8 reaches from -6.4 to 6.35.
            cmd += " --output " + std::to_string(3 * m.Channels()) + "x" + std::to_string(m.Rows(l)) + "x" +
                   std::to_string(m.Columns(l)) + ":int8:0.05:0=@" + file;
        }
        int status = -1;
        std::string text = ipctest::Shell(cmd + " 2>&1", &status);
        // ASSERT_EQ needs a void function and returns only from this one, so a calling test still
        // goes on to its own checks.
        ASSERT_EQ(status, 0) << text;
    }
};

// The 16 x 9 level's cell (8, 4), anchor 0 (142, 110), at dq 0: the network
// box (201, 89, 343, 199), scaled by 2.5 to the 1280 x 720 frame.
TEST_F(IvaRunDetectors, MouseNodeOnA1280x720Frame) {
    for (int hw : {0, 2}) {
        SCOPED_TRACE(hw);
        SetHw(hw == 0 ? "0" : "2");
        MakeModel(kMouseMember, hw, {{0, 0, 8, 4, {0, 0, 0, 0, 3, 3}}});
        int status = -1;
        std::string out = Run("mouse --models /etc/qvo_nndata/ --set score_thresh=0.5 --out r.json f0.png", &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/r.json")));
        ASSERT_EQ(lines.size(), 1u) << out;
        // The score is the product of two sigmoids of 3, 0.952574 squared. The box is printed as
        // x, y, width, height: 201 and 89 times 2.5, then 142 and 110 times 2.5.
        EXPECT_EQ(lines[0], "{\"frame\":0,\"result\":0,\"nodes\":[{\"label\":0,\"score\":0.907398,"
                            "\"box\":[502.5, 222.5, 355, 275]}]}");
        // Above the node's score: none.
        Run("mouse --models /etc/qvo_nndata/ --set score_thresh=0.95 --out r.json f0.png", &status);
        EXPECT_EQ(ipctest::ReadFile(root_("/r.json")), "{\"frame\":0,\"result\":0,\"nodes\":[]}\n");
    }
}

// The other four families run from the same runner, each with its model.
TEST_F(IvaRunDetectors, EveryFamily) {
    struct Case {
        const char *family;
        const DetectorMember &m;
        dettest::SetCell cell;
        const char *sets;
        const char *box;
    };
    // Cigarette as an example: cell (16, 9) at stride 16 has its centre at (264, 152), and the 78
    // x 99 anchor around it starts at (225, 102.5). Times 2.5 that gives 562.5, 256.25, 195,
    // 247.5. The quotes around the fire region keep the shell from ending the command at a
    // semicolon.
    const Case cases[] = {
        {"cigarette", kCigaretteMember, {0, 0, 16, 9, {0, 0, 0, 0, 3, 3}}, "", "[562.5, 256.25, 195, 247.5]"},
        {"catdog", kCatdogMember, {0, 0, 8, 4, {0, 0, 0, 0, 3, -3, 3}}, "", "[502.5, 222.5, 355, 275]"},  // label 1
        {"phone", kPhoneMember, {0, 0, 8, 4, {0, 0, 0, 0, 3, 3}}, "", "[615, 270, 130, 180]"},
        {"fire", kFireMember, {0, 0, 16, 9, {0, 0, 0, 0, 3, 3, -3}},
         "--set nms_thresh=0.3 --set 'region=0,0;1279,0;1279,719;0,719'", "[571.25, 311.25, 177.5, 137.5]"},
    };
    SetHw("2");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        MakeModel(c.m, 2, {c.cell});
        int status = -1;
        std::string out = Run(std::string(c.family) + " --models /etc/qvo_nndata/ " + c.sets + " --out r.json f0.png",
                              &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        std::string line = ipctest::ReadFile(root_("/r.json"));
        EXPECT_NE(line.find(std::string("\"box\":") + c.box), std::string::npos) << line;
    }
    int status = -1;
    Run("mouse --set no_such_field=1 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // Three numbers do not make up whole x,y points, so the region is refused as a usage error.
    Run("fire --set region=1,2,3 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
