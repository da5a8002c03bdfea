// The pose family's shared library under helgrind and memcheck while a
// second thread changes the parameters of a detecting handle.
#include <string>

#include <gtest/gtest.h>

#include "pose_family_fixture.h"

namespace {

class PoseTools : public nntest::NnTest {
protected:
    void SetUp() override {
        NnTest::SetUp();
        WriteModel("bodypose_v2p0.nb", posetest::PersonsModel({{36, 64}}));
        WriteModel("reid_v2.nb", posetest::ReidModel());
    }
    // The family's own lines are left out: commands send them to /dev/null
    // inside a subshell whose standard error is kept.
    std::string Run(const std::string &command, int *status) {
        return ipctest::Shell("cd " + root_.path() + " && " + command + " 2>&1", status);
    }
};

TEST_F(PoseTools, ParameterChangesDuringDetectionsUnderHelgrind) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    std::string out = Run("(LD_PRELOAD=" QVO_VALGRIND_SHIM
                          " valgrind -q --tool=helgrind --error-exitcode=3 "
                          "--suppressions=" POSE_TEST_DIR "/pose_helgrind.supp " QVO_POSE_ROUNDS
                          " /etc/qvo_nndata/ 1000 >/dev/null)",
                          &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("detections 1000, failed calls 0"), std::string::npos) << out;
    EXPECT_NE(out.find("parameter changes some, live SDK objects 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("Possible data race"), std::string::npos) << out;
}

TEST_F(PoseTools, RoundsLeakNothingUnderMemcheck) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    std::string out = Run("(LD_PRELOAD=" QVO_VALGRIND_SHIM
                          " valgrind -q --leak-check=full "
                          "--errors-for-leak-kinds=definite,indirect --error-exitcode=3 " QVO_POSE_ROUNDS
                          " /etc/qvo_nndata/ 20 >/dev/null)",
                          &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("detections 20, failed calls 0"), std::string::npos) << out;
}

}  // namespace
