// The car family under valgrind: 500 frames in selection mode 1, whose nodes
// own their crops and stay across frames.
#include <string>

#include "iva_run_car_fixture.h"

namespace {

using ivacar::IvaRunCar;

TEST_F(IvaRunCar, FiveHundredFramesInSelectionModeOneAreClean) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    int status = -1;
    const std::string printed =
        Run("LD_PRELOAD=" QVO_VALGRIND_SHIM
            " valgrind -q --leak-check=full "
            "--errors-for-leak-kinds=definite,indirect --error-exitcode=3",
            "--set opt_mode=1 --set car_direction_enable=1 --out c.json" + Frames(500), &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    const auto lines = ipctest::SplitLines(ipctest::ReadFile(root_("/c.json")));
    ASSERT_EQ(lines.size(), 500u);
    for (const std::string &l : lines)
        EXPECT_NE(l.find(",\"result\":0,\"cars\":[{"), std::string::npos) << l;
}

}  // namespace
