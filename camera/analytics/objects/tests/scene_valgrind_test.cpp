// The motion and passenger-count families under valgrind: 1000 frames each
// through the shared library, no errors and nothing lost.
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(MotionPaxcountValgrind, ThousandFramesEachAreClean) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    std::string out = ipctest::Shell(
        "LD_PRELOAD=" QVO_VALGRIND_SHIM
        " valgrind -q --leak-check=full "
        "--errors-for-leak-kinds=definite,indirect --error-exitcode=3 " QVO_SCENE_ROUNDS " 1000 2>&1",
        &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("frames 1000, move failed calls 0, boxes "), std::string::npos) << out;
    EXPECT_NE(out.find(", paxcount failed calls 0, counted "), std::string::npos) << out;
    EXPECT_EQ(out.find("counted 0\n"), std::string::npos) << out;
}

}  // namespace
