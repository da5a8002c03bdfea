// The pose family from outside: iva_run pose on image files as a new user
// would run it, and the shared library under helgrind and memcheck while a
// second thread changes the parameters of a detecting handle.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "pose_family_fixture.h"

namespace {

class PoseTools : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        WriteModel("bodypose_v2p0.nb", posetest::PersonsModel({{36, 64}}));
        WriteModel("reid_v2.nb", posetest::ReidModel());
    }
    std::string Run(const std::string &command, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " + command + " 2>&1", status);
    }
};

TEST_F(PoseTools, IvaRunReportsOnePersonWithAStableTrack) {
    std::string inputs;
    for (int f = 0; f < 8; ++f) {
        cv::imwrite(root_("/f" + std::to_string(f) + ".png"),
                    cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20 * f, 60, 90)));
        inputs += " f" + std::to_string(f) + ".png";
    }
    // Hardware type 2: the multi-person wrapper reads its grid from the
    // input description as type 2 lays it out.
    {
        int status = -1;
        std::string out = Run("POSE_N_INIT=2 " IVA_RUN
                              " pose --models /etc/qvo_nndata/ --set tracking_enable=1 "
                              "--set fall_det_enable=1 --out r.json" +
                                  inputs,
                              &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/r.json")));
        ASSERT_EQ(lines.size(), 8u) << out;
        std::string id;
        for (int f = 0; f < 8; ++f) {
            SCOPED_TRACE(lines[f]);
            const std::string &l = lines[f];
            EXPECT_EQ(l.rfind("{\"frame\":" + std::to_string(f) + ",\"result\":0,\"nodes\":[{", 0), 0u);
            EXPECT_EQ(l.find("\"track_id\"", l.find("\"track_id\"") + 1), std::string::npos);  // one node
            // 17 keypoints of three numbers, then the head top.
            const size_t kp = l.find("\"keypoints\":[");
            ASSERT_NE(kp, std::string::npos);
            const std::string points = l.substr(kp, l.find("],\"head_top\"") - kp);
            size_t opens = 0;
            for (char ch : points)
                opens += ch == '[';
            EXPECT_EQ(opens, 18u);  // the list and its 17 entries
            EXPECT_NE(l.find("\"fall_state\":-1"), std::string::npos);
            EXPECT_NE(l.find("\"box\":["), std::string::npos);
            const size_t at = l.find("\"track_id\":");
            const std::string this_id = l.substr(at, l.find(',', at) - at);
            if (f == 0) {
                EXPECT_EQ(this_id, "\"track_id\":-1");
            } else if (f == 1) {
                id = this_id;
                EXPECT_NE(id, "\"track_id\":-1");
            } else {
                EXPECT_EQ(this_id, id);
            }
        }
    }
    int status = -1;
    Run(IVA_RUN " pose --set detect_mode=3 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);  // init refused
    Run(IVA_RUN " pose --set no_such_field=1 f0.png", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
