// The person family under valgrind: what init/detect/deinit rounds leave behind.
#include <string>

#include "person_rounds_fixture.h"

namespace {

using prtest::PersonRounds;

TEST_F(PersonRounds, HundredRoundsAreCleanUnderValgrind) {
    if (ipctest::Shell("command -v valgrind").empty())
        GTEST_SKIP() << "valgrind not installed";
    for (const char *hw : {"0", "2"}) {
        SCOPED_TRACE(hw);
        SetHw(hw);
        int status = -1;
        // With --error-exitcode=3 a memory error or a definitely or indirectly lost block makes
        // the exit status 3. Blocks that are possibly lost or still reachable do not, which is why
        // the program's own tally is checked as well.
        std::string out = Run("LD_PRELOAD=" QVO_VALGRIND_SHIM " valgrind -q --leak-check=full "
                              "--errors-for-leak-kinds=definite,indirect --error-exitcode=3",
                              "100 1 1", &status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("rounds 100, failed calls 0, nodes 0, live SDK objects 0"), std::string::npos) << out;
    }
}

}  // namespace
